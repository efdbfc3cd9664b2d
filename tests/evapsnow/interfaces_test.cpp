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
    // The common sub-model arguments of the application for a 4 x 3 grid on one instance.
    template <typename Model>
    std::unique_ptr<Model> Make(int& status, const char* section)
    {
        return std::make_unique<Model>(
            status, &diag_, nullptr, 200, section, 47.5, 10.0, 15.0, 0.0, 0.0, 0.0, 1000.0, -9999.0,
            kControlFile, 24, 0, nullptr, pool_.data(), zoneIndex_, nullptr, nullptr, 1, 1, 4, 3, 1,
            3, 24, 31, 12, 2000, 0.0, nullptr, nullptr, nullptr, false, false, nullptr, nullptr,
            nullptr, nullptr, nullptr, 0, nullptr);
    }
};

TEST_F(EvapSnowTest, InertWithoutSectionOrWithControlFlagZero)
{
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
             auto& model = static_cast<verdunstungsmodellklasse&>(base);
             model.SetRadiationCorrection(grid);
             model.SetSnowStorage(grid);
             model.SetSnowMethod(3);
             model.SetSubSteps(4);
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

// The application orders snow and interception by the interception method and hands the snow
// method to evapotranspiration right after construction, so both read it from an active section.
TEST_F(EvapSnowTest, ActiveSectionsGiveTheirMethod)
{
    struct Case
    {
        const char* name;
        const char* section;
        std::string methodLine;  // the line after the time step
        int status;
        int method;
        const char* message;
    };
    const Case kCases[] = {
        {"snow", "snow_model", "4 method\n", 0, 4, ""},
        {"interception first", "interception_model", "11 method\n", 0, 11, ""},
        {"snow method unreadable", "snow_model", "degree-day\n", 17, 0,
         "error in control file, method for ; snow_modelnot found!"},
        {"interception method missing", "interception_model", "", 17, 0,
         "error in control file,  method for ; interception_modelnot found!"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        WriteControlFile(std::string("[") + c.section + "]\n1 flow control\n1440 minutes\n" +
                         c.methodLine);
        int status = -1;
        int method = -1;
        int flag = -1;
        if (std::string(c.section) == "snow_model")
        {
            auto model = Make<schneemodellklasse>(status, c.section);
            method = model->GetMethod();
            flag = model->GetControlFlag();
        }
        else
        {
            auto model = Make<interzeptionsmodellklasse>(status, c.section);
            method = model->GetMethod();
            flag = model->GetControlFlag();
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(method, c.method);
        // Read or failed, the sub-model has closed its control file; a failed one is left off.
        EXPECT_FALSE(ControlFileIsOpen());
        EXPECT_EQ(flag, c.status == 0 ? 1 : 0);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

}  // namespace
