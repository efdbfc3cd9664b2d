#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "tests/support/submodelfixture.h"

namespace
{

class RoutingTest : public tarnutest::SubModelTest
{
protected:
    std::unique_ptr<abflussmodellklasse> MakeRouting(int& status)
    {
        return std::make_unique<abflussmodellklasse>(status, Arguments(), "routing_model", 0,
                                                     nullptr, 0);
    }
    std::vector<tarnutest::SubModelKind> Kinds();
};

std::vector<tarnutest::SubModelKind> RoutingTest::Kinds()
{
    return {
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
    };
}

TEST_F(RoutingTest, InertWithoutSectionOrWithControlFlagZero)
{
    CheckInertInterfaces(Kinds());
}

TEST_F(RoutingTest, SwitchedOnSectionsAreRefusedUntilBuilt)
{
    CheckRefusedWhenSwitchedOn(Kinds());
}

}  // namespace
