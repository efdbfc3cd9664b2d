#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lateral/gwflow.h"
#include "lateral/surfrout.h"
#include "tests/support/submodelfixture.h"

namespace
{

class LateralTest : public tarnutest::SubModelTest
{
protected:
    SubModelArguments WithSubSteps()
    {
        SubModelArguments args = Arguments();
        args.subSteps = 2;
        return args;
    }
    std::unique_ptr<surfaceroutingclass> MakeSurfaceRouting(int& status)
    {
        return std::make_unique<surfaceroutingclass>(status, WithSubSteps(), "SurfaceRoutingModel");
    }
    std::unique_ptr<gwflowclass> MakeGroundwater(int& status)
    {
        return std::make_unique<gwflowclass>(status, WithSubSteps(), "groundwater_flow");
    }
    std::vector<tarnutest::SubModelKind> Kinds();
};

std::vector<tarnutest::SubModelKind> LateralTest::Kinds()
{
    return {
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
    };
}

TEST_F(LateralTest, InertWithoutSectionOrWithControlFlagZero)
{
    CheckInertInterfaces(Kinds());
}

TEST_F(LateralTest, SwitchedOnSurfaceRoutingIsRefusedUntilBuilt)
{
    CheckRefusedWhenSwitchedOn({Kinds().front()});
}

// The surface routing switched on as a built one would be after construction.
class ActiveSurfaceRouting : public surfaceroutingclass
{
public:
    using surfaceroutingclass::surfaceroutingclass;
    void SwitchOn() { controlFlag = 1; }
};

// The surface routing's runoff arrays exist only after its tracer set-up: asked for earlier by
// the application, an active surface routing reports the wiring error.
TEST_F(LateralTest, RunoffArraysOfAnActiveSurfaceRoutingAskedForTooEarlyAreFatal)
{
    WriteControlFile("[SurfaceRoutingModel]\n0 flow control\n60 minutes\n");
    int status = -1;
    auto model =
        std::make_unique<ActiveSurfaceRouting>(status, WithSubSteps(), "SurfaceRoutingModel");
    ASSERT_EQ(status, 0);
    model->SwitchOn();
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
