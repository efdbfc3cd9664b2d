/*
 * Checks the routing model at its two extremes: switched off, where its interface must do nothing,
 * and switched on without runoff, where the set-up must end with an error. The first test hands a
 * factory and a list of calls to the fixture's shared check; the second builds a model itself and
 * drives it up to InitRouting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "tests/routing/routingfixture.h"

namespace
{

class RoutingInterfacesTest : public tarnutest::RoutingTest
{
protected:
    // The lambdas capture the fixture, not locals of this method, so they may be returned but must
    // not outlive the test object.
    std::vector<tarnutest::SubModelKind> Kinds()
    {
        return {
            {"routing_model", true,
             [&](int& status)
             {
                 return std::make_unique<abflussmodellklasse>(status, Arguments(), "routing_model",
                                                              0, nullptr, 0);
             },
             [&](teilmodellklasse& base)
             {
                 // The unchecked cast holds because the factory above creates exactly this class.
                 auto& model = static_cast<abflussmodellklasse&>(base);
                 EXPECT_EQ(model.GetMaxIrrig(), nullptr);
                 EXPECT_EQ(model.GetMaxIrrigFromReservoirs(), nullptr);
                 EXPECT_EQ(model.GetRoutingTargets(), nullptr);
                 EXPECT_EQ(model.GetAbfrel(), nullptr);
                 model.SetQgArray(nullptr);
                 model.InitLakeCells(false);
                 // An inert model must get through this call even after a null runoff array; a
                 // switched-on one throws 43 here.
                 model.InitRouting();
                 model.SetIrrigationDemand(nullptr);
                 model.SetRiverLinkRecords(nullptr);
                 model.ReadStorageFile(nullptr, 1);
                 model.FlushStatistics();
                 model.ReleaseModule();
             }},
        };
    }
};

TEST_F(RoutingInterfacesTest, InertWithoutSectionOrWithControlFlagZero)
{
    CheckInertInterfaces(Kinds());
}

// A switched-on routing has nothing to route without the runoff of the soil model or the surface
// routing: the set-up ends, whether the arrays are handed over empty or not at all.
TEST_F(RoutingInterfacesTest, ASwitchedOnRoutingNeedsRunoffArrays)
{
    for (const bool handedOver : {true, false})
    {
        SCOPED_TRACE(handedOver);
        int status = -1;
        std::unique_ptr<abflussmodellklasse> model = Build(Parts{}, status);
        // The build succeeds without runoff; the lack is noticed only in InitRouting.
        ASSERT_EQ(status, 0) << console_.str();
        EXPECT_EQ(tarnutest::ThrownCode(
                      [&]
                      {
                          if (handedOver)
                          {
                              model->SetQgArray(nullptr);
                          }
                          model->InitRouting();
                      }),
                  43);
        EXPECT_TRUE(
            Logged("No valid discharges for discharge routing!\nYou have to run the "
                   "model including at least precipitation interpolation and soil "
                   "model\nif discharges are wished."))
            << console_.str();
        // Releasing must also work after the aborted set-up, and the pool is checked while the
        // model object still exists, so its destructor cannot do the tidying.
        model->ReleaseModule();
        EXPECT_TRUE(PoolHoldsOnlyTheZoneGrid());
    }
}

}  // namespace
