#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lateral/gwflow.h"
#include "lateral/surfrout.h"
#include "tests/support/submodelfixture.h"

namespace
{

class LateralTest : public tarnutest::SubModelTest
{
protected:
    // The arguments of the application for a 4 x 3 grid on one instance: the common sub-model
    // arguments and the sub-steps last, for groundwater with the irrigation rules after the
    // multilayer land-use table.
    std::unique_ptr<surfaceroutingclass> MakeSurfaceRouting(int& status)
    {
        return std::make_unique<surfaceroutingclass>(
            status, &diag_, nullptr, 200, "SurfaceRoutingModel", 47.5, 10.0, 15.0, 0.0, 0.0, 0.0,
            1000.0, -9999.0, kControlFile, 24, 0, nullptr, pool_.data(), zoneIndex_, nullptr,
            nullptr, 1, 1, 4, 3, 1, 3, 24, 31, 12, 2000, 0.0, nullptr, nullptr, nullptr, false,
            false, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 2);
    }
    std::unique_ptr<gwflowclass> MakeGroundwater(int& status)
    {
        return std::make_unique<gwflowclass>(
            status, &diag_, nullptr, 200, "groundwater_flow", 47.5, 10.0, 15.0, 0.0, 0.0, 0.0,
            1000.0, -9999.0, kControlFile, 24, 0, nullptr, pool_.data(), zoneIndex_, nullptr,
            nullptr, 1, 1, 4, 3, 1, 3, 24, 31, 12, 2000, 0.0, nullptr, nullptr, nullptr, nullptr,
            false, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 2);
    }
};

TEST_F(LateralTest, InertWithoutSectionOrWithControlFlagZero)
{
    CheckInertInterfaces({
        {"SurfaceRoutingModel", false, [&](int& status) { return MakeSurfaceRouting(status); },
         [&](teilmodellklasse& base)
         {
             auto& model = static_cast<surfaceroutingclass&>(base);
             EXPECT_EQ(model.GetQgArray(), nullptr);
             EXPECT_EQ(model.GetSubSteps(), 2);
             model.SetQBArray(nullptr);
             model.SetKelsqd(nullptr);
             model.SetKelsqi(nullptr);
             model.ReadStorageFile(nullptr, 0);
             model.BeginTimeStep(24, 1, 1, 2000);
             model.RouteSubbasinRunoff(24, 1, 1, 2000);
             model.FlushStatistics();
         }},
        {"groundwater_flow", false, [&](int& status) { return MakeGroundwater(status); },
         [&](teilmodellklasse& base)
         {
             auto& model = static_cast<gwflowclass&>(base);
             EXPECT_EQ(model.GetSubSteps(), 2);
             model.SetRiverLinkRecords(nullptr);
             model.SetQgArray(nullptr);
             model.BeginTimeStep(24, 1, 1, 2000);
             model.WriteOutputs(24, 1, 1, 2000);
             model.FlushStatistics();
         }},
    });
}

// The surface routing's runoff arrays exist only after its tracer set-up: asked for earlier by
// the application, an active surface routing reports the wiring error.
TEST_F(LateralTest, RunoffArraysOfAnActiveSurfaceRoutingAskedForTooEarlyAreFatal)
{
    WriteControlFile("[SurfaceRoutingModel]\n1 flow control\n60 minutes\n");
    int status = -1;
    auto model = MakeSurfaceRouting(status);
    ASSERT_EQ(status, 0);
    int code = 0;
    try
    {
        model->GetQgArray();
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 57);
    EXPECT_TRUE(
        Logged("Qg (surface routing) not initialized (may be, tracer module not linked? "
               "-> programmers error!)"));
    console_.str("");
    model->ReleaseModuleAndSave(1);
    EXPECT_TRUE(Logged("deleting module SurfaceRoutingModel"));
}

}  // namespace
