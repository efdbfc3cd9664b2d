#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "evapsnow/etpetr.h"
#include "evapsnow/interzep.h"
#include "evapsnow/snowmod.h"
#include "framework/diagstream.h"
#include "lateral/gwflow.h"
#include "lateral/surfrout.h"
#include "meteo/expokorr.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "soil/irrigate.h"
#include "soil/siltingup.h"
#include "soil/unsatzon.h"
#include "tests/support/tempdir.h"

namespace
{

using Log = std::vector<std::string>;

// A basin of two zones on 10 x 6 cells of 500 m, no meteorological input, every sub-model off.
constexpr const char* kZones = R"(ncols 10
nrows 6
xllcorner 2740000
yllcorner 1230000
cellsize 500
NODATA_value -9999
-9999 -9999 1 1 1 1 2 2 -9999 -9999
-9999 1 1 1 1 2 2 2 2 -9999
1 1 1 1 1 2 2 2 2 -9999
1 1 1 1 2 2 2 2 2 2
-9999 1 1 1 2 2 2 2 2 -9999
-9999 -9999 1 1 2 2 2 -9999 -9999 -9999
)";

// The zone grid also serves as the elevation model, so one grid file is enough for the basin. The
// model time runs from hour 24 of 1 January to hour 24 of 3 January 2000; Replace sets the same
// start for the step.
constexpr const char* kControl = R"([output_interval]
24 message interval (h)
0 station warnings
0 unused
0 min_to_int_end
[output_list]
0
[coordinates]
47.3 latitude
9.4 longitude
15 reference meridian
0 time shift
[meteo_data_count]
0
[meteo_names]
[model_time]
24 start hour
1 start day
1 start month
2000 start year
24 end hour
3 end day
1 end month
2000 end year
[zone_grid]
zones.asc
[elevation_model]
zones.asc
[standard_grids]
0
[landuse_table]
0
[soil_table]
0
[irrigation]
0
1440
[region_transition_distance]
0
[radiation_correction]
0
1440
[variable_grids]
0
[precipitation_correction]
0
0.5
1
0
1
0
[RegionalSuperposition]
0
1440
[unsatzon_model]
0
1440
[routing_model]
0
1440
[substance_transport]
0
)";

// Each stand-in records its step operations as "<module>.<operation>"; unconfigured, it reads
// nothing.
struct RadiationCorrection : expokorrklasse
{
    // The empty braces give the base no configuration. The status is passed on by reference, and
    // the log is only borrowed from the application.
    RadiationCorrection(int& s, Log* l) : expokorrklasse(s, {}, "r"), log(l) {}
    void Run(long, long, long, long) override { log->push_back("radiation.Run"); }
    Log* log;
};
// This sub-model is called at five separate points of the step, so each operation gets its own
// entry. One entry for all would hide a call that moved to the wrong place.
struct Evapotranspiration : verdunstungsmodellklasse
{
    Evapotranspiration(int& s, Log* l) : verdunstungsmodellklasse(s, {}, "e"), log(l) {}
    void RunPotentialEvapotranspiration(long, long, long, long) override
    {
        log->push_back("et.RunPotentialEvapotranspiration");
    }
    void RunSnowEvaporation(long, long, long, long) override
    {
        log->push_back("et.RunSnowEvaporation");
    }
    void BeginRealEvapotranspiration(long, long, long, long) override
    {
        log->push_back("et.BeginRealEvapotranspiration");
    }
    // Appears once for each sub-step, unlike the other four operations, which appear once for each
    // step.
    void RunSubStep(long, long, long, long) override { log->push_back("et.RunSubStep"); }
    void SumEvapotranspiration(long, long, long, long) override
    {
        log->push_back("et.SumEvapotranspiration");
    }
    Log* log;
};
// Snow and interception change places with the application's interceptionFirst flag; their two
// entries show which one ran first.
struct Snow : schneemodellklasse
{
    Snow(int& s, Log* l) : schneemodellklasse(s, {}, "s"), log(l) {}
    void Run(long, long, long, long) override { log->push_back("snow.Run"); }
    Log* log;
};
struct Interception : interzeptionsmodellklasse
{
    Interception(int& s, Log* l) : interzeptionsmodellklasse(s, {}, "i"), log(l) {}
    void Run(long, long, long, long) override { log->push_back("interception.Run"); }
    Log* log;
};
struct SiltingUp : siltingupclass
{
    SiltingUp(int& s, Log* l) : siltingupclass(s, {}, "u"), log(l) {}
    void Run(long, long, long, long) override { log->push_back("siltingUp.Run"); }
    Log* log;
};
struct Soil : unsatzonmodellklasse
{
    Soil(int& s, Log* l) : unsatzonmodellklasse(s, {}, "o"), log(l) {}
    void BeginTimeStep(long, long, long, long) override { log->push_back("soil.BeginTimeStep"); }
    void Run(long, long, long, long) override { log->push_back("soil.Run"); }
    void RouteSubbasinRunoff(long, long, long, long) override
    {
        log->push_back("soil.RouteSubbasinRunoff");
    }
    // Takes no time arguments, unlike the other recorded soil operations. It is expected once,
    // right after the last sub-step.
    void ComputeMaxPumping() override { log->push_back("soil.ComputeMaxPumping"); }
    Log* log;
};
// Follows the same pattern as the soil: a start, a run in each sub-step and a routing of the
// subbasin runoff after the loop.
struct SurfaceRouting : surfaceroutingclass
{
    SurfaceRouting(int& s, Log* l) : surfaceroutingclass(s, {}, "f"), log(l) {}
    void BeginTimeStep(long, long, long, long) override { log->push_back("surface.BeginTimeStep"); }
    void Run(long, long, long, long) override { log->push_back("surface.Run"); }
    void RouteSubbasinRunoff(long, long, long, long) override
    {
        log->push_back("surface.RouteSubbasinRunoff");
    }
    Log* log;
};
struct Irrigation : irrigationclass
{
    Irrigation(int& s, Log* l) : irrigationclass(s, {}, "g"), log(l) {}
    void Run(long, long, long, long) override { log->push_back("irrigation.Run"); }
    Log* log;
};
// BeginTimeStep and WriteOutputs enclose the sub-steps, while Run closes each of them.
struct Groundwater : gwflowclass
{
    Groundwater(int& s, Log* l) : gwflowclass(s, {}, "w"), log(l) {}
    void BeginTimeStep(long, long, long, long) override
    {
        log->push_back("groundwater.BeginTimeStep");
    }
    void Run(long, long, long, long) override { log->push_back("groundwater.Run"); }
    void WriteOutputs(long, long, long, long) override
    {
        log->push_back("groundwater.WriteOutputs");
    }
    Log* log;
};
struct Routing : abflussmodellklasse
{
    // This base takes three more arguments than the others; zeros and a null pointer leave them
    // empty.
    Routing(int& s, Log* l) : abflussmodellklasse(s, {}, "q", 0, nullptr, 0), log(l) {}
    void Run(long, long, long, long) override { log->push_back("routing.Run"); }
    Log* log;
};
// Both operations are expected ahead of all other entries, since the sub-models work on the
// superposed grids.
struct Superposition : RegionalSuperposition
{
    Superposition(int& s, Log* l) : RegionalSuperposition(s, {}, "p"), log(l) {}
    void Run(long, long, long, long) override { log->push_back("superposition.Run"); }
    void WriteEntities() override { log->push_back("superposition.WriteEntities"); }
    Log* log;
};

// The application built from the basin, its sub-models then replaced by stand-ins.
class RecordingApplication : public ModellApplication
{
public:
    using ModellApplication::RunStep;

    void Replace(bool interceptionRunsFirst, int soilSubSteps)
    {
        int status = 0;
        radiationCorrection = std::make_unique<RadiationCorrection>(status, &log);
        evapotranspiration = std::make_unique<Evapotranspiration>(status, &log);
        snow = std::make_unique<Snow>(status, &log);
        interception = std::make_unique<Interception>(status, &log);
        siltingUp = std::make_unique<SiltingUp>(status, &log);
        soil = std::make_unique<Soil>(status, &log);
        soil->SetSubSteps(soilSubSteps);
        surfaceRouting = std::make_unique<SurfaceRouting>(status, &log);
        irrigation = std::make_unique<Irrigation>(status, &log);
        groundwater = std::make_unique<Groundwater>(status, &log);
        routing = std::make_unique<Routing>(status, &log);
        superposition = std::make_unique<Superposition>(status, &log);
        interceptionFirst = interceptionRunsFirst;
        // RunStep takes no arguments, so the time of the step is set in these members beforehand.
        hour = 24;
        day = 1;
        month = 1;
        year = 2000;
    }

    Log log;
};

class TimeStepTest : public tarnutest::TempDirTest
{
protected:
    // Has to precede diag_, which keeps to this stream's address from its construction on.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(TimeStepTest, SubModelsRunInTheirOrderWithTheSubStepsBetween)
{
    tarnutest::WriteTextFile("zones.asc", kZones);
    tarnutest::WriteTextFile("control.ctl", kControl);
    tarnutest::WriteTextFile("MpiSpeedFactor.dat", "1\n");
    // argv needs writable characters, so the words are arrays and not string literals. As in main,
    // a null pointer closes the list and is not part of the count of 2.
    char program[] = "tarnu";
    char control[] = "control.ctl";
    char* argv[] = {program, control, nullptr};

    const Log start = {"radiation.Run", "et.RunPotentialEvapotranspiration", "irrigation.Run",
                       "et.RunSnowEvaporation"};
    // The group that repeats. The modules alternate inside each sub-step; none of them runs
    // through all its sub-steps on its own.
    const Log subStep = {"soil.Run", "surface.Run", "et.RunSubStep", "groundwater.Run"};
    const Log beforeSubSteps = {"siltingUp.Run", "soil.BeginTimeStep", "surface.BeginTimeStep",
                                "et.BeginRealEvapotranspiration", "groundwater.BeginTimeStep"};
    const Log end = {"soil.ComputeMaxPumping",      "soil.RouteSubbasinRunoff",
                     "surface.RouteSubbasinRunoff", "et.SumEvapotranspiration",
                     "groundwater.WriteOutputs",    "routing.Run"};
    struct Case
    {
        const char* name;
        bool interceptionFirst;
        int subSteps;
        Log snowAndInterception;
    };
    // The two cases differ in the flag and in the sub-step count. Their logs have 2 + 4 + 2 + 5 +
    // 4 + 6 = 23 entries with one sub-step and 31 with three.
    const Case kCases[] = {
        {"snow first, one sub-step", false, 1, {"snow.Run", "interception.Run"}},
        {"interception first, three sub-steps", true, 3, {"interception.Run", "snow.Run"}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // A new application for each case starts with an empty log.
        RecordingApplication application;
        try
        {
            application.init(&diag_, 2, argv, 1);
        }
        catch (int code)
        {
            // FAIL leaves the test function, so no step runs on an application that is only partly
            // initialised.
            FAIL() << "init failed with " << code << ":\n" << console_.str();
        }
        application.Replace(c.interceptionFirst, c.subSteps);
        application.RunStep();

        // The station values are corrected before the interpolation when the superposition is
        // off; the superposed grids are formed and written before any sub-model runs.
        Log expected = {"superposition.Run", "superposition.WriteEntities"};
        expected.insert(expected.end(), start.begin(), start.end());
        expected.insert(expected.end(), c.snowAndInterception.begin(), c.snowAndInterception.end());
        expected.insert(expected.end(), beforeSubSteps.begin(), beforeSubSteps.end());
        // Only this group depends on the count; the groups before and after it appear once however
        // many sub-steps there are.
        for (int k = 1; k <= c.subSteps; ++k)
        {
            expected.insert(expected.end(), subStep.begin(), subStep.end());
        }
        expected.insert(expected.end(), end.begin(), end.end());
        // Comparing whole vectors catches a missing, an additional and a misplaced call alike.
        EXPECT_EQ(application.log, expected);
        application.ClearMemory();
    }
}

}  // namespace
