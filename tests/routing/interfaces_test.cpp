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
                 auto& model = static_cast<abflussmodellklasse&>(base);
                 EXPECT_EQ(model.GetMaxIrrig(), nullptr);
                 EXPECT_EQ(model.GetMaxIrrigFromReservoirs(), nullptr);
                 EXPECT_EQ(model.GetRoutingTargets(), nullptr);
                 EXPECT_EQ(model.GetAbfrel(), nullptr);
                 model.SetQgArray(nullptr);
                 model.InitLakeCells(false);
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

// The network is built, but a switched-on routing must not run without routing its runoff: the
// set-up ends where the routing in time would begin.
TEST_F(RoutingInterfacesTest, SwitchedOnRoutingIsRefusedBeforeItWouldRoute)
{
    for (const int flag : {1, 2})
    {
        SCOPED_TRACE(flag);
        Parts parts;
        parts.controlFlag = flag;
        int status = -1;
        std::unique_ptr<abflussmodellklasse> model = Build(parts, status);
        EXPECT_EQ(status, 0) << console_.str();
        EXPECT_EQ(model->GetControlFlag(), flag);
        EXPECT_FALSE(ControlFileIsOpen());
        EXPECT_EQ(tarnutest::ThrownCode([&] { model->InitRouting(); }), 1100);
        EXPECT_TRUE(Logged("the section [routing_model] is switched on (control flag " +
                           std::to_string(flag) +
                           "), but the module routing_model is not available in this build: the "
                           "routing in time"))
            << console_.str();
        model->ReleaseModule();
        EXPECT_TRUE(PoolHoldsOnlyTheZoneGrid());
    }
}

}  // namespace
