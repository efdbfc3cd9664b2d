/*
 * Builds three meteorological submodels from short control files and checks how each reports a bad
 * section and whether it stays inert when switched off. The radiation and precipitation
 * corrections report through the status argument, whereas the superposition throws an int code and
 * leaves status alone. Each fixture factory makes one submodel from the shared Arguments(), and
 * the tests then look at the log, at whether the control file was closed and at which grids remain
 * in the pool.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "meteo/expokorr.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "tests/support/submodelfixture.h"

namespace
{

// Turns a thrown int into a return value that can be compared. 0 stands for no throw, so an action
// throwing 0 would look like success; exceptions of other types pass through and fail the test.
int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

class MeteoSubModelTest : public tarnutest::SubModelTest
{
protected:
    std::unique_ptr<expokorrklasse> MakeRadiationCorrection(int& status)
    {
        return std::make_unique<expokorrklasse>(status, Arguments(), "radiation_correction");
    }
    std::unique_ptr<RegionalSuperposition> MakeSuperposition(int& status)
    {
        // The superposition needs a region description besides the common arguments: one region
        // with code 1. regionRank_ is lent as a pointer, so it is a fixture member and outlives
        // the models made inside a test.
        SubModelArguments args = Arguments();
        args.regionCount = 1;
        args.maxRegionCode = 1;
        args.regionIndex = regionRank_;
        return std::make_unique<RegionalSuperposition>(status, args, "RegionalSuperposition");
    }
    std::unique_ptr<precicorrclass> MakePrecipitationCorrection(int& status)
    {
        return std::make_unique<precicorrclass>(status, Arguments(), nullptr, meteoNames_, 1);
    }

    int regionRank_[2] = {0, 1};
    // The single name stands at index 1, matching the count of 1 passed with the array; element 0
    // is a placeholder.
    const char* meteoNames_[2] = {nullptr, "precipitation"};
};

TEST_F(MeteoSubModelTest, RadiationCorrectionInertWithoutSectionOrWithControlFlagZero)
{
    // The last function of the entry gets the model as its base class; the cast down is valid
    // because the factory beside it makes exactly that type.
    CheckInertInterfaces({
        {"radiation_correction", false,
         [&](int& status) { return MakeRadiationCorrection(status); },
         [](teilmodellklasse& base)
         { EXPECT_EQ(static_cast<expokorrklasse&>(base).GetCorrectionGrid(), nullptr); }},
    });
}

// The superposition's section is required, and it throws its code instead of reporting it.
TEST_F(MeteoSubModelTest, SuperpositionRequiresItsSectionAndThrows)
{
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        int controlFlag;
        const char* message;
    };
    const Case kCases[] = {
        {"no section", "[coordinates]\n47.5 latitude\n", 17, 0,
         "error in control file, [RegionalSuperposition]; (EOF)not found!"},
        {"unreadable control flag", "[RegionalSuperposition]\non\n60\n", 17, 0,
         "flow control parameter for "},
        {"control flag 0", "[RegionalSuperposition]\n0 flow control\n60 minutes\n", 0, 0, ""},
        {"control flag 1 without an entity count",
         "[RegionalSuperposition]\n1 flow control\n60 minutes\n[end]\n", 133, 0,
         "could not read \"NumberOfEntities\" keyword in section "
         "[RegionalSuperposition]\n\n"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        WriteControlFile(c.text);
        // A start value that no case expects to change: failures arrive as a thrown code, and even
        // the successful construction leaves -1 in place.
        int status = -1;
        std::unique_ptr<RegionalSuperposition> model;
        // When the constructor throws, the assignment never happens and model stays null, which is
        // what the check for null further down relies on.
        EXPECT_EQ(ThrownCode([&] { model = MakeSuperposition(status); }), c.code);
        EXPECT_EQ(status, -1);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_FALSE(ControlFileIsOpen());
        if (model != nullptr)
        {
            EXPECT_EQ(model->GetControlFlag(), c.controlFlag);
            // Reached with control flag 0, where no entities were read: the output and closing
            // calls must still work and must add no grid to the pool.
            model->WriteEntities();
            model->FlushStatistics();
            model->CloseTracers();
            EXPECT_TRUE(PoolHoldsOnlyTheZoneGrid());
        }
    }
}

// Every value of the section is read, also when the correction is off.
TEST_F(MeteoSubModelTest, PrecipitationCorrectionReadsItsSection)
{
    struct Case
    {
        const char* name;
        std::string text;
        int status;
        const char* message;
    };
    // With do_it 1 a value outside its range gives status 17. With do_it 0 the same kind of fault,
    // such as a snow constant of -1.3, is only logged and the status is 0. A value that is not a
    // number, such as "warm", gives 17 even when the correction is off.
    const Case kCases[] = {
        {"no section", "[coordinates]\n47.5 latitude\n", 17,
         "error in control file, [precipitation_correction]; (EOF)not found!"},
        {"unreadable switch", "[precipitation_correction]\nyes do_it\n", 17,
         "error in control file, do_it fuer ; precipitation_correctionnot found!"},
        {"off", "[precipitation_correction]\n0 do_it\n0.5\n1.1\n0.01\n1.3\n0.02\n", 0, ""},
        {"bad threshold", "[precipitation_correction]\n0 do_it\nwarm\n1.1\n0.01\n1.3\n0.02\n", 17,
         "error in control file, Grenztemperatur fuer ; precipitation_correctionnot found!"},
        {"snow slope missing", "[precipitation_correction]\n1 do_it\n0.5\n1.1\n0.01\n1.3\n", 17,
         "Anstieg Schnee fuer "},
        {"rain constant 0", "[precipitation_correction]\n1 do_it\n0.5\n0\n0.01\n1.3\n0.02\n", 17,
         "error in control file, [precipitation_correction]: rain factor constant 0 lies outside "
         "its range above 0"},
        {"snow slope negative", "[precipitation_correction]\n1 do_it\n0.5\n1.1\n0.01\n1.3\n-0.02\n",
         17, "snow factor per m/s of wind speed -0.02 lies outside its range 0 or more s/m"},
        {"threshold 150 degC", "[precipitation_correction]\n1 do_it\n150\n1.1\n0.01\n1.3\n0.02\n",
         17, "threshold temperature 150 lies outside its range -100 to 100 °C"},
        {"off, snow constant negative",
         "[precipitation_correction]\n0 do_it\n0.5\n1.1\n0.01\n-1.3\n0.02\n", 0,
         "snow factor constant -1.3 lies outside its range above 0; do_it 0 does not read it"},
        {"off, rain constant beyond any gauge",
         "[precipitation_correction]\n0 do_it\n0.5\n15\n0.01\n1.3\n0.02\n", 0,
         "rain factor constant 15 lies outside its range 0 to 10 (0 excluded); do_it 0 does not "
         "read it"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        WriteControlFile(c.text);
        int status = -1;
        // Faults come back in status and the constructor does not throw, so there is an object in
        // each case, also after a 17. The calls below therefore run on failed objects too and must
        // leave the pool as it was.
        auto model = MakePrecipitationCorrection(status);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_FALSE(model->correctAfterInterpolation);
        EXPECT_FALSE(ControlFileIsOpen());
        model->SetTopAltitude(2500.0);
        model->CorrectStations();
        model->CorrectGrid();
        EXPECT_TRUE(PoolHoldsOnlyTheZoneGrid());
    }

    // The file of the last case is still there; it has to go so that opening it fails, which has
    // its own status, 28.
    std::remove(kControlFile);
    int status = -1;
    MakePrecipitationCorrection(status);
    EXPECT_EQ(status, 28);
    EXPECT_TRUE(Logged("error opening control.txt"));
}

}  // namespace
