#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "soil/irrigate.h"
#include "soil/siltingup.h"
#include "soil/unsatzon.h"
#include "tests/support/submodelfixture.h"

namespace
{

class SoilTest : public tarnutest::SubModelTest
{
protected:
    // The arguments of the application for a 4 x 3 grid on one instance: the common sub-model
    // arguments, for the soil model with the irrigation rules after the multilayer land-use table
    // and the sub-steps last, for irrigation with the irrigation rules only.
    std::unique_ptr<unsatzonmodellklasse> MakeSoil(int& status)
    {
        return std::make_unique<unsatzonmodellklasse>(
            status, &diag_, nullptr, 200, "unsatzon_model", 47.5, 10.0, 15.0, 0.0, 0.0, 0.0, 1000.0,
            -9999.0, kControlFile, 24, 0, nullptr, pool_.data(), zoneIndex_, nullptr, nullptr, 1, 1,
            4, 3, 1, 3, 24, 31, 12, 2000, 0.0, nullptr, nullptr, nullptr, nullptr, false, false,
            nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 2);
    }
    std::unique_ptr<irrigationclass> MakeIrrigation(int& status)
    {
        return std::make_unique<irrigationclass>(
            status, &diag_, nullptr, 200, "irrigation", 47.5, 10.0, 15.0, 0.0, 0.0, 0.0, 1000.0,
            -9999.0, kControlFile, 24, 0, nullptr, pool_.data(), zoneIndex_, nullptr, nullptr, 1, 1,
            4, 3, 1, 3, 24, 31, 12, 2000, 0.0, nullptr, nullptr, nullptr, nullptr, false, false,
            nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    }
    std::unique_ptr<siltingupclass> MakeSiltingUp(int& status)
    {
        return std::make_unique<siltingupclass>(
            status, &diag_, nullptr, 200, "SiltingUpModel", 47.5, 10.0, 15.0, 0.0, 0.0, 0.0, 1000.0,
            -9999.0, kControlFile, 24, 0, nullptr, pool_.data(), zoneIndex_, nullptr, nullptr, 1, 1,
            4, 3, 1, 3, 24, 31, 12, 2000, 0.0, nullptr, nullptr, nullptr, false, false, nullptr,
            nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    }
};

int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

TEST_F(SoilTest, InertWithoutSectionOrWithControlFlagZero)
{
    CheckInertInterfaces({
        {"unsatzon_model", true, [&](int& status) { return MakeSoil(status); },
         [&](teilmodellklasse& base)
         {
             auto& model = static_cast<unsatzonmodellklasse&>(base);
             EXPECT_EQ(model.GetQgArray(), nullptr);
             EXPECT_EQ(model.GetQBArray(), nullptr);
             EXPECT_EQ(model.GetKelsqd(), nullptr);
             EXPECT_EQ(model.GetKelsqi(), nullptr);
             EXPECT_EQ(model.GetRiverLinkRecords(), nullptr);
             EXPECT_EQ(model.GetStorageFileName(), nullptr);
             EXPECT_EQ(model.GetReadGridsFlag(), 0);
             EXPECT_EQ(model.GetSubSteps(), 2);
             // The application hands the soil model's zone data on.
             EXPECT_EQ(model.zoneIndex, zoneIndex_);
             EXPECT_EQ(model.zoneCount, 1);
             model.groundwaterSwitch = 1;
             model.ComputeMaxPumping();
             model.SelectWaterInputGrid(true);
             model.SetDumpMode(true, false, true, 5);
             model.SetNoRetention(1);
             model.BeginTimeStep(24, 1, 1, 2000);
             model.RouteSubbasinRunoff(24, 1, 1, 2000);
             model.ApplyExternalGroundwaterTable(60);
             model.BeginPreSpinUp(24, 1, 1, 2000);
             model.EndPreSpinUp();
             model.FlushStatistics();
         }},
        {"irrigation", false, [&](int& status) { return MakeIrrigation(status); },
         [&](teilmodellklasse& base)
         {
             auto& model = static_cast<irrigationclass&>(base);
             EXPECT_EQ(model.GetIrrigationDemand(), nullptr);
             model.SetRiverLinkRecords(nullptr);
             model.SetQgArray(nullptr);
             model.LinkTracerStorage();
             model.SetMaxIrrigation(nullptr, nullptr);
             model.SetRoutingTargets(nullptr);
             model.SetAbfrel(nullptr);
             model.FlushStatistics();
         }},
        {"SiltingUpModel", false, [&](int& status) { return MakeSiltingUp(status); },
         [&](teilmodellklasse& base)
         {
             auto& model = static_cast<siltingupclass&>(base);
             model.SelectWaterInputGrid(false);
             model.FlushStatistics();
         }},
    });
}

// The runoff arrays exist only after the soil model's tracer set-up: an active soil model asked
// for them earlier reports the wiring error instead of handing out nothing.
TEST_F(SoilTest, RunoffArraysOfAnActiveSoilModelAskedForTooEarlyAreFatal)
{
    WriteControlFile("[unsatzon_model]\n1 flow control\n60 minutes\n");
    int status = -1;
    auto model = MakeSoil(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(model->GetControlFlag(), 1);
    EXPECT_EQ(ThrownCode([&] { model->GetQgArray(); }), 57);
    EXPECT_TRUE(
        Logged("Qg not initialized (may be, tracer module not linked? -> programmers "
               "error!)"));
    EXPECT_EQ(ThrownCode([&] { model->GetQBArray(); }), 57);
    EXPECT_TRUE(
        Logged("QBb not initialized (may be, tracer module not linked? -> programmers "
               "error!)"));
    console_.str("");
    model->EndOfRunBalance(0);
    EXPECT_TRUE(Logged("deleting module unsatzon_model"));
}

}  // namespace
