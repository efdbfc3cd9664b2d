/*
 * Builds the evapotranspiration, snow and interception sub-models through one fixture and checks
 * how they behave when switched off or wrongly configured. The first test hands
 * CheckInertInterfaces a table of sections, each with a factory and a list of calls that a
 * switched-off model has to survive. The second writes a control file by hand and checks that a
 * fault in the method line stops the interception constructor before it registers a grid.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "evapsnow/etpetr.h"
#include "evapsnow/interzep.h"
#include "evapsnow/snowmod.h"
#include "tests/support/submodelfixture.h"

namespace
{

class EvapSnowTest : public tarnutest::SubModelTest
{
protected:
    // The constructor reports through status instead of throwing, so the caller gets an object
    // even after a failure and can still query its flag and method.
    template <typename Model>
    std::unique_ptr<Model> Make(int& status, const char* section)
    {
        return std::make_unique<Model>(status, Arguments(), section);
    }
};

TEST_F(EvapSnowTest, InertWithoutSectionOrWithControlFlagZero)
{
    // The array itself is valid but its four entries are null, so a setter or step that touched a
    // cell would dereference a null pointer.
    double* grid[4] = {};
    const auto steps = [](auto& model)
    {
        model.RunPotentialEvapotranspiration(24, 1, 1, 2000);
        model.RunSnowEvaporation(24, 1, 1, 2000);
        model.BeginRealEvapotranspiration(24, 1, 1, 2000);
        model.RunSubStep(24, 1, 1, 2000);
        model.SumEvapotranspiration(24, 1, 1, 2000);
    };
    CheckInertInterfaces({
        {"evapotranspiration", false,
         [&](int& status) { return Make<verdunstungsmodellklasse>(status, "evapotranspiration"); },
         [&](teilmodellklasse& base)
         {
             // The cast is unchecked: it relies on base being the object that the factory of the
             // same table entry made.
             auto& model = static_cast<verdunstungsmodellklasse&>(base);
             model.SetRadiationCorrection(grid);
             model.SetSnowStorage(grid);
             model.SetSnowMethod(3);
             model.SetSubSteps(4);
             // The number of sub-steps is kept even by a model that does nothing else.
             EXPECT_EQ(model.GetSubSteps(), 4);
             model.ReadLakeSettings("[lake_model]");
             steps(model);
             model.FlushStatistics();
         }},
        {"snow_model", false,
         [&](int& status) { return Make<schneemodellklasse>(status, "snow_model"); },
         [&](teilmodellklasse& base)
         {
             auto& model = static_cast<schneemodellklasse&>(base);
             EXPECT_EQ(model.GetSnowStorage(), nullptr);
             EXPECT_EQ(model.GetMethod(), 0);
             model.SetRadiationCorrection(grid);
             model.SelectWaterInputGrid(true);
             model.InitLakesAndPonds("[lake_model]");
             model.SetQgArray(nullptr);
             model.ReadStorageFile(nullptr, 0);
             model.FlushStatistics();
         }},
        {"interception_model", false,
         [&](int& status) { return Make<interzeptionsmodellklasse>(status, "interception_model"); },
         [&](teilmodellklasse& base)
         {
             auto& model = static_cast<interzeptionsmodellklasse&>(base);
             EXPECT_EQ(model.GetMethod(), 0);
             model.FlushStatistics();
         }},
    });
}

// The application orders snow and interception by the interception method right after
// construction, so interception reads it first in its section and refuses a number it does not
// know: with it, water would be stored and passed on but never evaporate.
TEST_F(EvapSnowTest, InterceptionReadsAndChecksItsMethodFirst)
{
    struct Case
    {
        const char* name;
        std::string methodLine;  // the line after the time step
        const char* message;
    };
    const Case kCases[] = {
        {"interception method missing", "",
         "error in control file,  method for ; interception_modelnot found!"},
        {"interception method 3", "3 method\n",
         "error in control file, [interception_model]: method 3 lies outside its range 1 to 12 (1 "
         "or 2 after snow, 11 or 12 before snow)"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Flow control 1 switches the model on, so that the constructor reads on to the method
        // line; 1440 minutes is a step of one day.
        WriteControlFile(std::string("[interception_model]\n1 flow control\n1440 minutes\n") +
                         c.methodLine);
        int status = -1;
        auto model = Make<interzeptionsmodellklasse>(status, "interception_model");
        EXPECT_EQ(status, 17);
        // Method 0 is none of the valid 1, 2, 11 and 12, so a failed model claims neither place in
        // the order with snow.
        EXPECT_EQ(model->GetMethod(), 0);
        // The failed sub-model has closed its control file and is left off.
        EXPECT_FALSE(ControlFileIsOpen());
        EXPECT_EQ(model->GetControlFlag(), 0);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_TRUE(PoolHoldsOnlyTheZoneGrid());
    }
}

}  // namespace
