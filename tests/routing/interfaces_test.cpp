#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "routing/abfluss.h"
#include "tests/support/submodelfixture.h"

namespace
{

class RoutingTest : public tarnutest::SubModelTest
{
protected:
    // The arguments of the application for a 4 x 3 grid on one instance: the common sub-model
    // arguments with the start of the run in place of its end, the tracers after the multilayer
    // land-use table and the soil model's read-grids value last.
    std::unique_ptr<abflussmodellklasse> MakeRouting(int& status)
    {
        return std::make_unique<abflussmodellklasse>(
            status, &diag_, nullptr, 200, "routing_model", 47.5, 10.0, 15.0, 0.0, 0.0, 0.0, 1000.0,
            -9999.0, kControlFile, 24, 0, nullptr, pool_.data(), zoneIndex_, nullptr, nullptr, 1, 1,
            4, 3, 1, 3, 24, 1, 1, 2000, 0.0, nullptr, nullptr, nullptr, 0, nullptr, false, false,
            nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0);
    }
};

TEST_F(RoutingTest, InertWithoutSectionOrWithControlFlagZero)
{
    CheckInertInterfaces({
        {"routing_model", true, [&](int& status) { return MakeRouting(status); },
         [&](teilmodellklasse& base)
         {
             auto& model = static_cast<abflussmodellklasse&>(base);
             EXPECT_EQ(model.GetMaxIrrig(), nullptr);
             EXPECT_EQ(model.GetMaxIrrigFromReservoirs(), nullptr);
             EXPECT_EQ(model.GetRoutingTargets(), nullptr);
             EXPECT_EQ(model.GetAbfrel(), nullptr);
             model.SetQgArray(nullptr);
             model.InitLakeCells(false);
             model.SetIrrigationDemand(nullptr);
             model.SetRiverLinkRecords(nullptr);
             model.ReadStorageFile(nullptr, 1);
             model.FlushStatistics();
         }},
    });
}

}  // namespace
