#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lateral/gwflow.h"
#include "lateral/surfrout.h"
#include "tests/framework/mpi/gridfixtures.h"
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
    // The grids a switched-on surface routing links: every one of the 4 x 3 grid, outside the
    // model area (the zone grid holds no row).
    void AddSurfaceRoutingInputs()
    {
        for (const char* name : {"[elevation_model]", "landuse1", "vegetation_coverage_degree1",
                                 "soil_types", "SurfStorSiltingUp", "directflow", "interflow",
                                 "river_depth", "river_width", "river_links"})
        {
            inputs_.push_back(std::make_unique<tarnutest::TestMatrix>(3, 4, 1, 3, -9999.0));
            names_.push_back(name);
        }
        for (std::size_t i = 0; i < names_.size(); ++i)
        {
            pool_[2 + i].fileName = names_[i].data();
            pool_[2 + i].internalName = names_[i].data();
            pool_[2 + i].data = inputs_[i]->Rows();
        }
    }

    // The internal names of the pool's entries from 1 on ("" for a free entry).
    std::vector<std::string> PoolNames() const
    {
        std::vector<std::string> names;
        for (int i = 1; i < kGridPoolSize; ++i)
        {
            names.push_back(pool_[i].internalName != nullptr ? pool_[i].internalName : "");
        }
        return names;
    }

    std::vector<std::unique_ptr<tarnutest::TestMatrix>> inputs_;
    std::vector<std::string> names_;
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

// A switched-on surface routing is built: its runoff arrays exist once its tracer set-up has run,
// and its release leaves the pool as it found it.
TEST_F(LateralTest, SwitchedOnSurfaceRoutingIsBuilt)
{
    AddSurfaceRoutingInputs();
    WriteControlFile(
        "[SurfaceRoutingModel]\n1 flow control\n1440 minutes\n2 method\nqdsr.stat 0\n"
        "qisr.stat 0\nqbsr.stat 0\nqgsr.stat 0\nvelocity.stk\n0\nfluxes.stk\n0\n0.001\n20\n1e-6\n"
        "50\n60 min\n600 max\n0.01\n1\n0 read grids\n");
    const std::vector<std::string> before = PoolNames();
    int status = -1;
    auto model = MakeSurfaceRouting(status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_EQ(model->GetControlFlag(), 1);
    EXPECT_FALSE(ControlFileIsOpen());
    model->InitTracers(status, 0, nullptr, nullptr, 0);
    ASSERT_EQ(status, 0) << console_.str();
    ASSERT_NE(model->GetQgArray(), nullptr);
    EXPECT_EQ(model->GetQgArray()[0][1], 0.0);
    model->ReleaseModuleAndSave(1);
    EXPECT_EQ(PoolNames(), before);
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
