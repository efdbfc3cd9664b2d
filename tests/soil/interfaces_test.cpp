/*
 * Checks that the soil sub-models can be called through their interfaces while they are switched
 * off. Each has a row with its name, a flag, a factory and a function that calls its methods, and
 * the test hands the rows to the check inherited from the fixture. The array getters have to give
 * null, and calls without an expectation only have to come back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "soil/irrigate.h"
#include "soil/siltingup.h"
#include "soil/unsatzon.h"
#include "tests/support/submodelfixture.h"

namespace
{

class SoilTest : public tarnutest::SubModelTest
{
protected:
    std::unique_ptr<unsatzonmodellklasse> MakeSoil(int& status)
    {
        // Two sub-steps are set in the local arguments so that the check can find the value again
        // through GetSubSteps, even in an inert model.
        SubModelArguments args = Arguments();
        args.subSteps = 2;
        return std::make_unique<unsatzonmodellklasse>(status, args, "unsatzon_model");
    }
    std::unique_ptr<irrigationclass> MakeIrrigation(int& status)
    {
        return std::make_unique<irrigationclass>(status, Arguments(), "irrigation");
    }
    std::unique_ptr<siltingupclass> MakeSiltingUp(int& status)
    {
        return std::make_unique<siltingupclass>(status, Arguments(), "SiltingUpModel");
    }
    std::vector<tarnutest::SubModelKind> Kinds();
};

// The lambdas capture the fixture itself, not copies of its data, so the rows must not outlive the
// test object that made them.
std::vector<tarnutest::SubModelKind> SoilTest::Kinds()
{
    return {
        {"unsatzon_model", true, [&](int& status) { return MakeSoil(status); },
         [&](teilmodellklasse& base)
         {
             // The cast is unchecked: it holds only because the factory in the same row makes this
             // type.
             auto& model = static_cast<unsatzonmodellklasse&>(base);
             EXPECT_EQ(model.GetQgArray(), nullptr);
             EXPECT_EQ(model.GetQBArray(), nullptr);
             EXPECT_EQ(model.GetQDArray(), nullptr);
             EXPECT_EQ(model.GetQIArray(), nullptr);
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
             // Starts at -1 so that the 0 expected below must have been written by InitTracers.
             int status = -1;
             model.InitTracers(status, 0, nullptr, nullptr, 0);
             EXPECT_EQ(status, 0);
             model.BeginTimeStep(24, 1, 1, 2000);
             model.Run(24, 1, 1, 2000);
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
             // An inert model has to accept null here, whereas one with an active section ends
             // with code 60 when SetMaxIrrigation, SetRoutingTargets or SetAbfrel gets null.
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
    };
}

TEST_F(SoilTest, InertWithoutSectionOrWithControlFlagZero)
{
    CheckInertInterfaces(Kinds());
}

}  // namespace
