/*
 * Sets up the surface routing model on basins of a few cells and compares its grids, log messages,
 * status codes and flows with values worked out by hand. A SurfaceWorld supplies the grid pool and
 * a Section the control lines; a test changes either of them first, then calls Build, which hands
 * back the model and a status, and reads the model's members directly. Flow tests put water on the
 * cells after Build and then run whole sub-steps or single stages of one. Messages gather in the
 * fixture's console_, so loops over cases empty it before they build again.
 */
#include "lateral/surfrout.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "tests/lateral/surfacefixture.h"
#include "tests/support/tempdir.h"

namespace
{

using surfacetest::kNodata;
using surfacetest::Section;
using surfacetest::SurfaceProbe;
using surfacetest::SurfaceWorld;

// Twelve cells in a 4 x 5 grid, a ring of nodata around three of them.
const tarnutest::Basin kBasin = {
    ".111.",
    "11111",
    "11112",
    ".1122",
};
// A 5 x 5 basin without holes for the geometry.
const tarnutest::Basin kSquare = {"11111", "11111", "11111", "11111", "11111"};

// Gives the tests one diagnostic stream that writes to a string they can search and to a file in
// the temporary directory. The stream outlives the worlds, which are local to a test body or a
// loop pass and are built on a reference to it.
class SurfaceRoutingTest : public tarnutest::TempDirTest
{
protected:
    // Searches the text gathered since console_ was last emptied, not just the latest message. A
    // loop that did not empty it would find the messages of an earlier case and pass or fail for
    // the wrong reason.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // The pool holds nothing beyond the world's own grids.
    static bool NothingLeftBehind(SurfaceWorld& world, int worldEntries)
    {
        // Starts at the caller's entry count, so the world's own grids are skipped and what a
        // model registered after them is examined. An entry counts as free only if both its name
        // and its file name are null.
        for (int i = worldEntries; i < kGridPoolSize; ++i)
        {
            if (world.Pool()[i].internalName != nullptr || world.Pool()[i].fileName != nullptr)
            {
                return false;
            }
        }
        return true;
    }

    // Must stay declared before diag_: members are initialised in the order of their declaration,
    // and diag_ takes the address of this stream in its initialiser. Destruction runs the other
    // way round, so the stream is still there when diag_ goes.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(SurfaceRoutingTest, ConstructionRegistersItsGridsInOrderAndReleasesThem)
{
    SurfaceWorld world(diag_, kBasin);
    // Land use 2 (Strickler 20) in the third column.
    world.Fill(world.Grid("landuse1"), [](int, int c) { return c == 3 ? 2.0 : 1.0; });
    // Taken before Build, so it is the index the model's first grid should get; the expected
    // positions below are offsets from it.
    const int first = world.NextEntry();
    // Starts at a value that no test expects, so a Build that left the status untouched would not
    // pass for a success.
    int status = -1;
    auto model = world.Build(Section().Text(), status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_TRUE(Logged("file surfrout, compiled at "));
    const char* const names[] = {
        "SurfaceRoutingVelocity",   "SurfaceRoutingFluxes",       "SurfaceRoutingWeights",
        "SurfaceRoutingHead",       "SurfaceRoutingHeadOld",      "SurfaceRoutingRoughnessX",
        "SurfaceRoutingRoughnessY", "SurfaceRoutingManningCoeff", "Plancurvature",
        "SurfaceRoutingQIn",        "SurfaceRoutingQOut",         "CriticalShearStress"};
    // Pins the order of registration as well as the names: "SurfaceRoutingVelocity" has to sit at
    // first, "Plancurvature" at first + 8 and "CriticalShearStress" at first + 11. A grid added to
    // the model in between moves the later ones and needs its place in this list.
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(world.Index(names[i]), first + i);
    }
    // The count is the index of the last level, not the number of levels: level 0 exists too, and
    // velocity_[r][c][9] is read below.
    EXPECT_EQ(world.Pool()[first].levelCount, 9);
    EXPECT_STREQ(world.Pool()[first].fileName, "velocity.stk");
    for (int r = 1; r <= 4; ++r)
    {
        for (int c = 1; c <= 5; ++c)
        {
            const bool basin = world.InBasin(r, c);
            // Land use 2 shows up only in strickler_, 20 in column 3; roughnessX_ is 10 there as
            // in the other columns. Outside the basin the two coefficient grids hold 0, whereas
            // shear stress, head and velocity hold nodata, so code that looks for nodata cannot
            // use the coefficients to recognise the basin.
            EXPECT_EQ(model->roughnessX_[r][c], basin ? 10.0 : 0.0);
            EXPECT_EQ(model->strickler_[r][c], basin ? (c == 3 ? 20.0 : 10.0) : 0.0);
            EXPECT_EQ(model->criticalShear_[r][c], basin ? 0.9 : kNodata);
            EXPECT_EQ(model->head_[r][c], basin ? 0.0 : kNodata);
            EXPECT_EQ(model->velocity_[r][c][9], basin ? 0.0 : kNodata);
        }
    }
    // Release has to empty the entries from first onwards, names and file names alike, and leave a
    // line in the log.
    model->ReleaseModuleAndSave(0);
    EXPECT_TRUE(NothingLeftBehind(world, first));
    EXPECT_TRUE(Logged("deleting module SurfaceRoutingModel"));
}

TEST_F(SurfaceRoutingTest, APlanCurvatureInThePoolIsShared)
{
    SurfaceWorld world(diag_, kBasin);
    // Registered before first is read, so this entry counts as the world's and lies below the
    // range that NothingLeftBehind examines.
    Matrix shared = world.Add("Plancurvature", tarnutest::Constant(-0.5));
    const int first = world.NextEntry();
    int status = -1;
    auto model = world.Build(Section().Text(), status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_EQ(model->curvature_, shared);
    // "SurfaceRoutingQIn" takes the entry that "Plancurvature" would have taken.
    EXPECT_EQ(world.Index("SurfaceRoutingQIn"), first + 8);
    model->ReleaseModuleAndSave(0);
    EXPECT_TRUE(NothingLeftBehind(world, first));
    // NothingLeftBehind cannot see this entry, so the lookup shows separately that the release
    // left the shared grid in the pool under its name.
    EXPECT_EQ(world.Grid("Plancurvature"), shared);
}

// A limit is fitted by dividing the soil sub-step T by a whole number, namely T / limit rounded
// down and at least 1. For 700 s in 3600 s the quotient 5.14 gives 5 and so 720 s; for 70 s in
// 1800 s the quotient 25.7 gives 25 and so 72 s, where rounding to the nearest would give 26. A
// fitted limit is therefore longer than the one asked for unless T itself caps it.
TEST_F(SurfaceRoutingTest, SubStepLimitsAreFittedToTheSoilSubStep)
{
    struct Case
    {
        const char* name;
        std::string minimum;
        std::string maximum;
        // Number of soil sub-steps in the hour. It sets the T that the limits have to divide: 3600
        // s for 1 and 1800 s for 2.
        int subSteps;
        double fittedMinimum;
        double fittedMaximum;
        const char* logged;  // none: nothing logged about the limits
    };
    // One hour in one soil sub-step: 700 s fits five times (720 s); a longest sub-step beyond the
    // hour becomes the hour; with two soil sub-steps T is 1800 s.
    const Case cases[] = {
        {"divisors", "60", "600", 1, 60.0, 600.0, nullptr},
        {"longest fitted", "60", "700", 1, 60.0, 720.0,
         "longest allowed subtimestep changed from 700 to 720. Must be integer fraction of time "
         "step in seconds."},
        {"longest beyond the soil sub-step", "60", "3000", 2, 60.0, 1800.0,
         "changed from 3000 to 1800"},
        // Not above 0: the whole soil sub-step, with the WARNING.
        {"shortest 0", "0", "3600", 1, 3600.0, 3600.0,
         "shortest allowed subtimestep changed from 0 to 3600"},
        {"shortest fitted", "70", "1800", 2, 1800.0 / 25, 1800.0,
         "shortest allowed subtimestep changed from 70 to 72"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SurfaceWorld world(diag_, kBasin);
        Section section;
        section.minSubStep = c.minimum;
        section.maxSubStep = c.maximum;
        int status = -1;
        auto model = world.Build(section.Text(), status, c.subSteps);
        ASSERT_EQ(status, 0) << console_.str();
        EXPECT_DOUBLE_EQ(model->section_.minSubStep, c.fittedMinimum);
        EXPECT_DOUBLE_EQ(model->section_.maxSubStep, c.fittedMaximum);
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(Logged(c.logged)) << console_.str();
        }
        else
        {
            // Looks for the part of the message that the shortest and the longest limit have in
            // common, so a change to either one would be caught.
            EXPECT_FALSE(Logged("allowed subtimestep changed")) << console_.str();
        }
    }
}

// Values to which the routing gives a meaning run on with the WARNING that says what it makes of
// them; a longest sub-step beyond the hour becomes the hour, a shortest above the longest keeps
// both.
TEST_F(SurfaceRoutingTest, SurprisingValuesWithAMeaningRunWithAWarning)
{
    struct Case
    {
        const char* name;
        // Gets the control lines and the world, because some cases change a line and others a
        // grid. It has to run before Build, which reads both.
        std::function<void(Section&, SurfaceWorld&)> spoil;
        double fittedMinimum;
        double fittedMaximum;
        std::string warning;
    };
    // Makes the basin cells of the first row river cells and then overwrites depth and width in
    // column 3 alone with the values of the case; the other river cells keep 1. The message can
    // therefore name only row 1, column 3. PlaceRivers comes first so that the two fills have the
    // last word.
    const auto rivers = [](SurfaceWorld& w, double depth, double width)
    {
        w.PlaceRivers([](int r, int) { return r == 1; });
        w.Fill(w.Grid("river_depth"),
               [=](int r, int c) { return r == 1 ? (c == 3 ? depth : 1.0) : kNodata; });
        w.Fill(w.Grid("river_width"),
               [=](int r, int c) { return r == 1 ? (c == 3 ? width : 1.0) : kNodata; });
    };
    // The numbers in the messages follow from the 3600 s of the soil sub-step. A longest sub-step
    // of 600 s gives 3600 / 600 = 6 passes, and a shortest of 0.01 s gives 3600 / 0.01 = 360000
    // passes plus one. A shortest of 0 is first fitted to 3600 s and only then compared with the
    // longest of 600 s, which is why the warning speaks of 3600 although the line says 0.
    const Case cases[] = {
        {"shortest 0 becomes the hour, above the longest",
         [](Section& s, SurfaceWorld&) { s.minSubStep = "0"; }, 3600.0, 600.0,
         "control file, [SurfaceRoutingModel]: minimum sub time step 0: the shortest "
         "routing sub-step of 3600 s is longer than the longest of 600 s"},
        {"shortest above the longest, both given",
         [](Section& s, SurfaceWorld&)
         {
             s.minSubStep = "900";
             s.maxSubStep = "600";
         },
         900.0, 600.0,
         "control file, [SurfaceRoutingModel]: minimum sub time step 900: the shortest routing "
         "sub-step of 900 s is longer than the longest of 600 s: a routing sub-step takes the "
         "shortest where the flow needs a shorter one, else the longest (6 passes in a soil "
         "sub-step of 3600 s)"},
        {"shortest below a second", [](Section& s, SurfaceWorld&) { s.minSubStep = "0.01"; }, 0.01,
         600.0,
         "minimum sub time step 0.01: routing sub-steps of 0.01 s are allowed: where the flow is "
         "fast a soil sub-step of 3600 s may take up to 360001 passes"},
        {"longest 1e300 becomes the hour",
         [](Section& s, SurfaceWorld&) { s.maxSubStep = "1e300"; }, 60.0, 3600.0,
         "maximum sub time step 1e+300: longer than the time step of 3600 s: it becomes the soil "
         "sub-step of 3600 s"},
        {"concentration 0.5 acts as 1", [](Section& s, SurfaceWorld&) { s.concentration = "0.5"; },
         60.0, 600.0,
         "error in control file, [SurfaceRoutingModel]: concentration factor 0.5 lies "
         "outside its range 1 to 1000; it acts as 1"},
        {"read grids 2 acts as 0", [](Section& s, SurfaceWorld&) { s.readGrids = "2"; }, 60.0,
         600.0, "read control parameter for storage grids 2: it acts as 0"},
        {"control flag 2 acts as 1", [](Section& s, SurfaceWorld&) { s.controlFlag = "2"; }, 60.0,
         600.0, "flow control parameter 2: it is none of 0 (off), 1 (on) and 3"},
        {"river depth 0 under a width", [&](Section&, SurfaceWorld& w) { rivers(w, 0.0, 2.0); },
         60.0, 600.0,
         "cell row 1 column 3: river depth 0: river width 2: a cell of the channel network but no "
         "river cell"},
        {"river width nodata under a depth",
         [&](Section&, SurfaceWorld& w) { rivers(w, 1.0, kNodata); }, 60.0, 600.0,
         "cell row 1 column 3: river depth 1: river width -9999: with one of them nodata the cell "
         "is no channel"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SurfaceWorld world(diag_, kBasin);
        Section section;
        c.spoil(section, world);
        int status = -1;
        auto model = world.Build(section.Text(), status);
        ASSERT_EQ(status, 0) << console_.str();
        // A warning must not switch the module off: the control flag stays different from 0,
        // whereas input that is refused leaves it at 0.
        EXPECT_NE(model->GetControlFlag(), 0);
        EXPECT_DOUBLE_EQ(model->section_.minSubStep, c.fittedMinimum);
        EXPECT_DOUBLE_EQ(model->section_.maxSubStep, c.fittedMaximum);
        EXPECT_TRUE(Logged(c.warning)) << console_.str();
    }
}

// Methods 5 and 6 read none of the iteration, crop and rill lines, which the section must still
// hold: 0 in them runs without a word, a value names itself as unread.
TEST_F(SurfaceRoutingTest, LinesTheMethodDoesNotReadWarnOnlyForAValue)
{
    struct Case
    {
        const char* name;
        const char* method;
        // True puts 0 into the lines the method does not read; false leaves the values that
        // Section brings along, which the warning then lists one by one.
        bool zeros;          // 0 in the six lines
        const char* warned;  // nullptr: no WARNING of the section at all
    };
    const Case cases[] = {
        {"method 6, zeros", "6", true, nullptr},
        {"method 5, zeros", "5", true, nullptr},
        {"method 6, the values of method 2", "6", false,
         "SurfaceRoutingModel: method 6 does not use the maximum iteration error for A_NL 0.001, "
         "maximum iteration steps for A_NL 20, maximum iteration error for velocity 1e-09, "
         "maximum iteration steps for velocity 100, minimum flow depth for crop roughness 0.01, "
         "concentration factor 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SurfaceWorld world(diag_, kBasin);
        Section section;
        section.method = c.method;
        if (c.zeros)
        {
            // Goes through the addresses of the fields, so the assignment changes the section
            // itself and not copies of its strings.
            for (std::string* line :
                 {&section.maxErrorANL, &section.maxStepsANL, &section.maxErrorVelocity,
                  &section.maxStepsVelocity, &section.minCropFlowDepth, &section.concentration})
            {
                *line = "0";
            }
        }
        int status = -1;
        auto model = world.Build(section.Text(), status);
        ASSERT_EQ(status, 0) << console_.str();
        if (c.warned != nullptr)
        {
            EXPECT_TRUE(Logged(c.warned)) << console_.str();
        }
        else
        {
            // Searches for the bare word, so a warning from another part of the set-up fails the
            // case as well. The world used here has to be one that gives no cause for any.
            EXPECT_FALSE(Logged("WARNING")) << console_.str();
        }
    }
}

TEST_F(SurfaceRoutingTest, StorageStatisticLineIsOptional)
{
    SurfaceWorld world(diag_, kBasin);
    Section section;
    // The next section's header and its control flag are no statistic.
    for (const char* next : {"[next_section]", "[next_section]\n1 control flag"})
    {
        SCOPED_TRACE(next);
        console_.str("");
        section.storage = next;
        int status = -1;
        auto model = world.Build(section.Text(), status);
        ASSERT_EQ(status, 0) << console_.str();
        // Code 0 and an empty file name show that neither the header nor the 1 below it was taken
        // over; the log still says that the statistic is absent.
        EXPECT_EQ(model->section_.storageStatistic.code, 0);
        EXPECT_TRUE(model->section_.storageStatistic.fileName.empty());
        EXPECT_TRUE(Logged("no name and code of the surface storage statistic")) << console_.str();
    }
}

TEST_F(SurfaceRoutingTest, BadInputEndsTheSetUpAndLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        std::function<void(Section&, SurfaceWorld&)> spoil;
        // The status tells the kinds of refusal apart: 10 for the method, 2 for an active glacier
        // model, 33 for a grid that is not in the pool, 17 for a control line, 22 for a value in a
        // grid or the land use table, 31 for a cell without a land use and 12 for a full pool.
        int code;
        std::string message;
    };
    // A missing grid is staged by renaming its pool entry in place: the entry stays occupied, but
    // a lookup by the old name fails. The new names "river" and "Surf" are shorter than the old
    // ones, so they fit the buffer strcpy writes to. Where a message names a cell, it is the first
    // bad one: Strickler 0 concerns the whole of land use 1, and row 1, column 2 is the first
    // basin cell, as column 1 of that row lies outside.
    const Case cases[] = {
        {"method 0", [](Section& s, SurfaceWorld&) { s.method = "0"; }, 10,
         "error in control file, [SurfaceRoutingModel]: method for flowpath-calculation 0 lies "
         "outside its range 1 to 6"},
        {"method 7", [](Section& s, SurfaceWorld&) { s.method = "7"; }, 10,
         "[SurfaceRoutingModel]: method for flowpath-calculation 7 lies outside its range 1 to 6"},
        {"glacier grid in the pool",
         [](Section&, SurfaceWorld& w) { w.Add("GlacierCodes", tarnutest::Constant(1.0)); }, 2,
         "Surface routing module cannot be used when glacier model is active"},
        {"missing grid",
         [](Section&, SurfaceWorld& w)
         { std::strcpy(w.Pool()[w.Index("river_width")].internalName, "river"); },
         33, "river_width not found in memory"},
        {"missing surface storage",
         [](Section&, SurfaceWorld& w)
         { std::strcpy(w.Pool()[w.Index("SurfStorSiltingUp")].internalName, "Surf"); },
         33, "SurfStorSiltingUp not found in memory"},
        {"unreadable value", [](Section& s, SurfaceWorld&) { s.maxErrorVelocity = "fast"; }, 17,
         "maximum iteration error [m/s] for velocity in ; SurfaceRoutingModelnot found!"},
        {"unreadable statistic", [](Section& s, SurfaceWorld&) { s.statistics[1] = "qisr.stat"; },
         17, "(QISR)"},
        {"longest nan", [](Section& s, SurfaceWorld&) { s.maxSubStep = "nan"; }, 17,
         "maximum sub time step [s] in ; SurfaceRoutingModel: nan is not a finite number"},
        {"velocity iterations 2e9",
         [](Section& s, SurfaceWorld&)
         {
             // With an error bound of 0, itself inside its range of 0 to 10, the step count is the
             // only thing that could end the iteration. The count is the value the set-up has to
             // refuse.
             s.maxStepsVelocity = "2000000000";
             s.maxErrorVelocity = "0";
         },
         17,
         "error in control file, [SurfaceRoutingModel]: maximum iteration steps for velocity "
         "2000000000 lies outside its range 0 to 1000"},
        {"wake-length iterations -1", [](Section& s, SurfaceWorld&) { s.maxStepsANL = "-1"; }, 17,
         "[SurfaceRoutingModel]: maximum iteration steps for A_NL -1 lies outside its range 0 to "
         "1000"},
        {"velocity error negative", [](Section& s, SurfaceWorld&) { s.maxErrorVelocity = "-1e-6"; },
         17,
         "[SurfaceRoutingModel]: maximum iteration error for velocity -1e-06 lies outside its "
         "range 0 to 10 m/s"},
        {"wake-length error inf", [](Section& s, SurfaceWorld&) { s.maxErrorANL = "inf"; }, 17,
         "maximum iteration error for A_NL [m] in ; SurfaceRoutingModel: inf is not a finite "
         "number"},
        {"crop flow depth negative",
         [](Section& s, SurfaceWorld&) { s.minCropFlowDepth = "-0.01"; }, 17,
         "[SurfaceRoutingModel]: minimum flow depth for crop roughness -0.01 lies outside its "
         "range "
         "0 to 10 m"},
        {"concentration 1e300", [](Section& s, SurfaceWorld&) { s.concentration = "1e300"; }, 17,
         "[SurfaceRoutingModel]: concentration factor 1e+300 lies outside its range 1000 or less"},
        {"statistic code negative",
         [](Section& s, SurfaceWorld&) { s.statistics[2] = "qbsr.stat -3"; }, 17,
         "[SurfaceRoutingModel]: code of the statistics for baseflow from surface routing (QBSR) "
         "-3 "
         "lies outside its range -1 to 1000 (none)"},
        {"statistic every 0 intervals",
         [](Section& s, SurfaceWorld&) { s.storage = "storage.stat 2000"; }, 17,
         "code of the surface storage statistic 2000 lies outside its range -1 to 1000 (none) or "
         "mode * 1000 + 1 to 999 intervals per line"},
        {"stack write code negative", [](Section& s, SurfaceWorld&) { s.fluxes = "f.stk\n-3"; }, 17,
         "write code of the surface-routing-fluxes-stack -3 lies outside its range 0 or more"},
        {"time step 61 minutes", [](Section& s, SurfaceWorld&) { s.timeStep = "61"; }, 17,
         "error in control file, [SurfaceRoutingModel]: time step 61 lies outside its range a "
         "whole fraction of a day"},
        {"elevation 1e12",
         [](Section&, SurfaceWorld& w)
         {
             // A single cell is out of range and the rest stay near 400 m, so the row and column
             // in the message show that the check finds the cell and does not merely notice a bad
             // grid.
             w.Fill(w.Grid("[elevation_model]"),
                    [](int r, int c) { return r == 2 && c == 3 ? 1e12 : 400.0 + r; });
         },
         22,
         "error in grid elevation model ([elevation_model]), cell row 2 column 3: elevation "
         "1000000000000 lies outside its range -1000 to 9000 m"},
        {"river width -1",
         [](Section&, SurfaceWorld& w)
         {
             // Width -1 differs from nodata, which the rows without a river hold and which is
             // allowed. Only the negative value in column 2 may be reported.
             w.PlaceRivers([](int r, int) { return r == 1; });
             w.Fill(w.Grid("river_width"),
                    [](int r, int c) { return r == 1 ? (c == 2 ? -1.0 : 1.0) : kNodata; });
         },
         22,
         "error in grid river_width (river_width), cell row 1 column 2: river width -1 lies "
         "outside its range nodata or 0 to 100000 m"},
        {"Strickler 0", [](Section&, SurfaceWorld& w) { w.landuses_[1].SR_K_ST = 0.0; }, 22,
         "error in grid SurfaceRoutingManningCoeff, cell row 1 column 2: Strickler coefficient of "
         "the land use 0 lies outside its range 0 to 100 (0 excluded) m^(1/3)/s"},
        {"cell without land use",
         [](Section&, SurfaceWorld& w) {
             w.Fill(w.Grid("landuse1"),
                    [](int r, int c) { return r == 3 && c == 2 ? -9999.0 : 1.0; });
         },
         31, "cell row 3, column 2 of the model area has no land use"},
        {"land use beyond the table",
         [](Section&, SurfaceWorld& w)
         { w.Fill(w.Grid("landuse1"), [](int r, int c) { return r == 2 && c == 4 ? 5.0 : 1.0; }); },
         31, "cell row 2, column 4 of the model area has no land use"},
        {"no free pool entry",
         [](Section&, SurfaceWorld& w)
         {
             // Uses up the pool by registering the same grid again and again under one name, until
             // the next entry is the index that stands for no free grid. The model's first own
             // registration then has nowhere to go.
             while (w.NextEntry() < kNoFreeGridIndex)
             {
                 w.Register("filler", w.Grid("zones"));
             }
         },
         12, "no free grid anymore, allowed number of grids is 1000!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SurfaceWorld world(diag_, kBasin);
        Section section;
        c.spoil(section, world);
        // Read after the spoiling step, because some cases add pool entries themselves. Those
        // belong to the world and must not count as something the model left behind.
        const int entries = world.NextEntry();
        int status = -1;
        auto model = world.Build(section.Text(), status);
        EXPECT_EQ(status, c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        // Build returns a model even when it fails, and that model reports itself as switched off.
        // The pool must also be free of the grids it had registered before the error, which
        // matters most for errors found late, such as those in grid values.
        EXPECT_EQ(model->GetControlFlag(), 0);
        EXPECT_TRUE(NothingLeftBehind(world, entries));
    }
}

// The static glacier's reservoirs hand their outflow to the runoff the routing does not read
// beside the surface routing, as the dynamic one's do: refused where the snow model computes it
// ("melt_from_ice" in the pool) and it holds ice or firn on a cell of the basin, and only there.
TEST_F(SurfaceRoutingTest, StaticGlacierIsRefusedOnlyWithIceOrFirnOnTheBasin)
{
    struct Case
    {
        const char* name;
        double onBasin;   // "ice_firn" at row 3, column 4, a cell of the basin
        double offBasin;  // at row 1, column 1, outside it
        bool computed;    // the snow model melts the glacier
        int status;
    };
    // One condition is taken away at a time. With firn on a basin cell and the melt computed, the
    // set-up ends with status 2; moving the ice outside the basin or leaving out the melt grid is
    // enough for it to succeed.
    const Case cases[] = {
        {"firn on the basin", 2.0, 0.0, true, 2},
        {"ice off the basin alone", 0.0, 1.0, true, 0},
        {"ice on the basin, the snow model off", 1.0, 0.0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SurfaceWorld world(diag_, kBasin);
        Matrix glacier = world.Add(
            "ice_firn", [&c](int r, int col) { return r == 3 && col == 4 ? c.onBasin : 0.0; });
        // Row 1, column 1 is a nodata cell of kBasin. It is written after the grid was registered,
        // through the matrix that Add returned, so the model meets the value when it looks the
        // grid up.
        glacier[1][1] = c.offBasin;
        if (c.computed)
        {
            // The values in this grid are 0 throughout, so its presence in the pool alone has to
            // tell the model that the glacier is being melted.
            world.Add("melt_from_ice", tarnutest::Constant(0.0));
        }
        int status = -1;
        auto model = world.Build(Section().Text(), status);
        EXPECT_EQ(status, c.status) << console_.str();
        // Compares two truth values, so it demands the message when the case is refused and also
        // its absence when the case is accepted.
        EXPECT_EQ(
            Logged("error in grid ice_firn (ice_firn), cell row 3 column 4: glacier (1 ice, 2 "
                   "firn) beside the surface routing 2 lies outside its range 0 or nodata: "
                   "the glacier reservoirs hand their outflow"),
            c.status != 0)
            << console_.str();
    }
}

TEST_F(SurfaceRoutingTest, PlanCurvatureOfABowlFillsTheBasinEdgeFromItsNeighbours)
{
    // z = (x^2 + y^2) / 2000 on cells of 1000 m: the bowl's contours curve by 2 / 2000 per m in
    // every cell whose window is complete; the edge cells take the mean of their neighbours.
    SurfaceWorld world(diag_, kBasin);
    world.Fill(world.Grid("[elevation_model]"),
               [](int r, int c)
               {
                   // The bottom of the bowl lies halfway between columns 2 and 3, so no cell
                   // centre falls on the point where the slope is zero and a contour has no
                   // direction. Row 2, column 2, for example, has x = -500 and y = 0 and lies at
                   // 125 m.
                   const double x = 1000.0 * (c - 2.5);
                   const double y = 1000.0 * (2.0 - r);
                   return (x * x + y * y) / 2000.0;
               });
    int status = -1;
    auto model = world.Build(Section().Text(), status);
    ASSERT_EQ(status, 0) << console_.str();
    for (int r = 1; r <= 4; ++r)
    {
        for (int c = 1; c <= 5; ++c)
        {
            SCOPED_TRACE(testing::Message() << r << " " << c);
            // An edge cell averages neighbours that hold 0.001 themselves and so gets 0.001 too,
            // which lets one expectation serve the whole basin. Cells outside have to stay nodata.
            EXPECT_NEAR(model->curvature_[r][c], world.InBasin(r, c) ? 0.001 : kNodata, 1e-12);
        }
    }
}

TEST_F(SurfaceRoutingTest, SectorRuleAtAspectTenDegreesSendsMoreToTheNorthWest)
{
    // Terrain falling to the north: N, NE and NW lie below the cell.
    SurfaceWorld world(diag_, kSquare);
    Section section;
    section.method = "1";
    int status = -1;
    auto model = world.Build(section.Text(), status);
    ASSERT_EQ(status, 0) << console_.str();
    // The factor from degrees to radians is rounded to 0.017453 on purpose: a more exact one would
    // shift the angles by about 1e-5 and miss the tolerance of 1e-12, so it has to agree with the
    // factor behind the model's shares.
    const double c = std::cos(10.0 * 0.017453);
    // With the aspect at 10 degrees, the north-west side gets the cosine of 45 - 10 = 35 degrees
    // and the north-east side the sine. The common factor c cancels in the shares, which come to 1
    // / 2.393 = 0.418 for north, 0.342 for north-west and 0.240 for north-east.
    const double p = std::cos(35.0 * 0.017453) * c;
    const double q = std::sin(35.0 * 0.017453) * c;
    // Overwrites the curvature that Build derived, because its sign decides whether the side
    // sectors take part: below 0 they share the outflow, above 0 they get none.
    model->curvature_[3][3] = -0.001;
    int kind = SurfaceProbe::kInteriorCell;
    model->DistributeOutflow(3, 3, kind, 0, 0.05, 10.0);
    // Points into the model's weights, so after the second call to DistributeOutflow it shows the
    // new shares without being fetched again.
    const double* shares = model->weights_[3][3];
    // Level 0 of the velocity holds the number of the main direction. Directions count clockwise
    // from 1 for north, so 2 is north-east, 5 south and 8 north-west.
    EXPECT_EQ(model->velocity_[3][3][0], 1.0);
    EXPECT_NEAR(shares[1], c / (c + p + q), 1e-12);
    EXPECT_NEAR(shares[8], p / (c + p + q), 1e-12);
    EXPECT_NEAR(shares[2], q / (c + p + q), 1e-12);
    EXPECT_GT(shares[8], shares[2]);
    // Where the terrain bulges the sides get nothing.
    model->curvature_[3][3] = 0.001;
    model->DistributeOutflow(3, 3, kind, 0, 0.05, 10.0);
    EXPECT_EQ(shares[1], 1.0);
    EXPECT_EQ(shares[8] + shares[2], 0.0);
}

TEST_F(SurfaceRoutingTest, ACellWhoseNeighboursAllLieHigherHasNoOutflow)
{
    SurfaceWorld world(diag_, kSquare);
    // Sinks the middle cell to 390 m while its neighbours lie at 403 m or more. The 20 mm of water
    // put on later cannot turn that order around, so the cell stays a pit for the whole pass.
    world.Fill(world.Grid("[elevation_model]"),
               [](int r, int c) { return r == 3 && c == 3 ? 390.0 : 400.0 + r + 0.5 * c; });
    int status = -1;
    auto model = world.Build(Section().Text(), status);
    ASSERT_EQ(status, 0) << console_.str();
    model->PutWater([](int, int) { return 20.0; });
    model->ExplicitPass(0, 0, 60.0);
    // Direction 0 means that the cell has no outflow at all. The loop includes level 0 of weights
    // and fluxes, the one that holds the total, so no leftover sum may remain there either.
    EXPECT_EQ(model->velocity_[3][3][0], 0.0);
    for (int d = 0; d <= 8; ++d)
    {
        EXPECT_EQ(model->weights_[3][3][d], 0.0);
        EXPECT_EQ(model->fluxes_[3][3][d], 0.0);
    }
    // Its neighbour to the north sends it water.
    EXPECT_EQ(model->velocity_[2][3][0], 5.0);
    EXPECT_GT(model->fluxes_[2][3][5], 0.0);
}

TEST_F(SurfaceRoutingTest, VelocityOnAPlaneFollowsManningStrickler)
{
    // The world's terrain falls 50 m per 1000 m cell to the north: S = 0.05, k = 10.
    struct Case
    {
        double depth;  // mm
        double velocity;
    };
    // For 10 mm the velocity is 10 * 0.0464 * 0.2236 = 0.104 m/s, and for 80 mm it is 0.415 m/s.
    // The film of 0.05 mm is 5e-5 m deep, half the depth at which flow begins. Its expected
    // velocity of 0 also makes the tolerance 0, so the result has to be exactly 0.
    const Case cases[] = {
        {10.0, 10.0 * std::pow(0.01, 2.0 / 3.0) * std::sqrt(0.05)},
        {80.0, 10.0 * std::pow(0.08, 2.0 / 3.0) * std::sqrt(0.05)},
        {0.05, 0.0},  // below 1e-4 m nothing moves
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.depth);
        SurfaceWorld world(diag_, kSquare);
        int status = -1;
        auto model = world.Build(Section().Text(), status);
        ASSERT_EQ(status, 0) << console_.str();
        model->PutWater([&](int, int) { return k.depth; });
        model->ExplicitPass(0, 0, 60.0);
        const double* velocity = model->velocity_[3][3];
        const double* flux = model->fluxes_[3][3];
        EXPECT_EQ(velocity[0], 1.0);
        // The model's depth exponent 0.66667 for 2/3 allows 1e-4 relative.
        EXPECT_NEAR(velocity[1], k.velocity, 1e-4 * k.velocity);
        // Discharge is velocity times the cell width of 1000 m times the depth, turned from mm
        // into m: 10 mm gives 0.104 * 1000 * 0.01 = 1.04 m3/s. As north is the only direction with
        // flow on this plane, the total in level 0 equals it exactly.
        EXPECT_NEAR(flux[1], velocity[1] * 1000.0 * k.depth / 1000.0, 1e-12);
        EXPECT_EQ(flux[0], flux[1]);
        for (int d = 2; d <= 8; ++d)
        {
            EXPECT_EQ(flux[d], 0.0);
        }
    }
}

TEST_F(SurfaceRoutingTest, ImplicitLevelsOfTwoCellsWithTheirConductanceFixed)
{
    // Flat terrain at 0, 0.2 m in cell 1, none in cell 2, the face between them fixed at C with
    // C dt / A = 0.2 (the conductance of the method follows the levels, so the test holds it):
    // the implicit step gives H1 = 0.1 + 0.1 / 1.4 and H2 = 0.1 - 0.1 / 1.4.
    SurfaceWorld world(diag_, {"11"});
    world.Fill(world.Grid("[elevation_model]"), tarnutest::Constant(0.0));
    Section section;
    section.method = "6";
    int status = -1;
    auto model = world.Build(section.Text(), status);
    ASSERT_EQ(status, 0) << console_.str();
    model->PutWater([](int, int c) { return c == 1 ? 200.0 : 0.0; });
    const double dt = 60.0;
    // In method 6 the roughness grids hold the conductance of cell faces, and roughnessX_[r][c]
    // belongs to the face between columns c and c + 1. With a cell area of 1e6 m2 and 60 s the
    // value is 3333 m2/s. The other faces are set to 0 so that the two cells exchange water with
    // each other only. ImplicitStart is left out here, since it would compute the faces anew.
    model->roughnessX_[1][1] = 0.2 * 1e6 / dt;
    model->roughnessX_[1][2] = 0.0;
    model->roughnessY_[1][1] = 0.0;
    model->roughnessY_[1][2] = 0.0;
    double change = 1.0;
    // Repeats the iteration until the levels hardly move, with 500 rounds as an upper bound so
    // that a case that does not settle ends in a failed expectation and not in an endless loop.
    for (int i = 0; i < 500 && change > 1e-15; ++i)
    {
        change = model->ImplicitIteration(dt);
    }
    // The level difference d obeys d = 0.2 - 2 * 0.2 * d, so d = 0.2 / 1.4 = 0.142857, and the sum
    // of the levels stays 0.2. That gives 0.171429 and 0.028571; the rounded decimals need the
    // wider tolerance of 1e-6, the fraction further down is held to 1e-12.
    EXPECT_NEAR(model->head_[1][1], 0.171429, 1e-6);
    EXPECT_NEAR(model->head_[1][2], 0.028571, 1e-6);
    EXPECT_NEAR(model->head_[1][1], 0.1 + 0.1 / 1.4, 1e-12);
}

TEST_F(SurfaceRoutingTest, ControlFlagThreeKeepsZonesApart)
{
    // Cells 1 and 2 in zone 1, cell 3 in zone 2; water in cell 2.
    for (const char* flag : {"1", "3"})
    {
        SCOPED_TRACE(flag);
        SurfaceWorld world(diag_, {"112"});
        world.Fill(world.Grid("[elevation_model]"), tarnutest::Constant(0.0));
        Section section;
        section.controlFlag = flag;
        section.method = "6";
        int status = -1;
        auto model = world.Build(section.Text(), status);
        ASSERT_EQ(status, 0) << console_.str();
        // On flat ground the water in the middle cell stands higher than on either side, so both
        // of its faces would conduct. Whatever closes the second face under flag 3 can only be the
        // zone border.
        model->PutWater([](int, int c) { return c == 2 ? 100.0 : 0.0; });
        model->ImplicitStart();
        // The face between cells 1 and 2 lies inside zone 1 and has to stay open under both flags;
        // otherwise a model that closed every face would pass as well.
        EXPECT_GT(model->roughnessX_[1][1], 0.0);
        if (std::string(flag) == "3")
        {
            EXPECT_EQ(model->roughnessX_[1][2], 0.0);
        }
        else
        {
            EXPECT_GT(model->roughnessX_[1][2], 0.0);
        }
    }
}

// Terrain falling to the north-west; river cells along the first row.
double Tilted(int r, int c)
{
    // Each row further north lies 20 m lower and each column further west 7 m lower. In kBasin the
    // lowest cell is therefore row 1, column 2, at 434 m, because row 1, column 1 is outside.
    return 400.0 + 20.0 * r + 7.0 * c;
}

TEST_F(SurfaceRoutingTest, ExplicitSubStepsKeepTheWater)
{
    struct Case
    {
        const char* method;
        double length;  // s
        double water;   // mm per row
    };
    // Method 5 ignores the storage in its discharges: over an hour its cells would send two to
    // five times what they hold.
    const Case cases[] = {{"1", 60.0, 5.0},
                          {"2", 60.0, 5.0},
                          {"3", 120.0, 5.0},
                          {"4", 60.0, 5.0},
                          {"5", 3600.0, 100.0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.method);
        SurfaceWorld world(diag_, kBasin);
        world.Fill(world.Grid("[elevation_model]"), Tilted);
        // Places the river on the lowest cell of the basin, so that water running downhill reaches
        // it within the six sub-steps.
        world.PlaceRivers([](int r, int c) { return r == 1 && c == 2; });
        Section section;
        section.method = k.method;
        int status = -1;
        auto model = world.Build(section.Text(), status);
        ASSERT_EQ(status, 0) << console_.str();
        // The depth differs from cell to cell, 203 mm for example in row 2, column 3 under method
        // 5, so water that was credited to the wrong cell would not go unnoticed behind equal
        // values.
        model->PutWater([&](int r, int c) { return k.water * r + c; });
        // The total has to include what the river has already received as direct runoff. Otherwise
        // it would fall as soon as water reaches the river cell, and the comparison after each
        // sub-step could not hold.
        const double before = model->WaterOfInstance();
        for (int i = 0; i < 6; ++i)
        {
            model->SubStep(i, k.length);
            EXPECT_NEAR(model->WaterOfInstance(), before, 1e-12 * before);
        }
        double river = 0.0;
        for (int r = 1; r <= 4; ++r)
        {
            for (int c = 1; c <= 5; ++c)
            {
                if (!world.InBasin(r, c))
                {
                    continue;
                }
                if (r == 1 && c == 2)
                {
                    // A river cell keeps nothing on its surface: what arrives goes over to
                    // "directflow", so storage and head are exactly 0 afterwards.
                    river = world.Grid("directflow")[r][c];
                    EXPECT_EQ(world.Grid("SurfStorSiltingUp")[r][c], 0.0);
                    EXPECT_EQ(model->head_[r][c], 0.0);
                }
                else
                {
                    EXPECT_EQ(world.Grid("directflow")[r][c], 0.0);
                    // Storage may reach 0 but not go below it. For method 5, whose discharges ask
                    // for more than the cells hold, this means that the outflow has to be cut to
                    // the water that is there; the total alone would not show a negative cell
                    // balanced by another.
                    EXPECT_GE(world.Grid("SurfStorSiltingUp")[r][c], 0.0);
                }
            }
        }
        EXPECT_GT(river, 0.0);
    }
}

TEST_F(SurfaceRoutingTest, ImplicitSubStepsHandTheLossToTheRivers)
{
    // Subbasin 2 drains across subbasin 1 into its river: the water crossing is subbasin 1's
    // hand-over, not a loss of subbasin 2 as well.
    const tarnutest::Basin basin = {"11111", "11111", "22222", "22222"};
    struct Case
    {
        const char* flag;
        // Repeating a row, as in {1, 1}, yields a single river cell, because the condition that
        // places the rivers joins the two rows with "or".
        int riverRows[2];  // rows of the river cells in column 1
        double tolerance;  // of the water, relative
    };
    // With zones kept apart and a river in each, each subbasin's loss is handed over exactly;
    // across a border the crossing measured by the face discharges differs from the levels'
    // change by the iteration's tolerance.
    const Case cases[] = {{"3", {1, 3}, 1e-12}, {"1", {1, 1}, 1e-9}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.flag);
        SurfaceWorld world(diag_, basin);
        world.Fill(world.Grid("[elevation_model]"), Tilted);
        world.PlaceRivers([&](int r, int c)
                          { return c == 1 && (r == k.riverRows[0] || r == k.riverRows[1]); });
        Section section;
        section.method = "6";
        section.controlFlag = k.flag;
        int status = -1;
        auto model = world.Build(section.Text(), status);
        ASSERT_EQ(status, 0) << console_.str();
        // The deeper water lies in subbasin 2, uphill of the border. Under flag 1, without a river
        // of its own, it can leave only across subbasin 1; under flag 3 the border is closed and
        // its own river in row 3 takes the water.
        model->PutWater([](int r, int) { return r >= 3 ? 300.0 : 50.0; });
        const double before = model->WaterOfInstance();
        for (int i = 0; i < 5; ++i)
        {
            model->SubStep(i, 60.0);
        }
        EXPECT_GT(world.Grid("directflow")[1][1], 0.0);
        EXPECT_EQ(world.Grid("SurfStorSiltingUp")[1][1], 0.0);
        EXPECT_NEAR(model->WaterOfInstance(), before, k.tolerance * before);
    }
}

TEST_F(SurfaceRoutingTest, ImplicitDischargesBalanceTheLevelsOfNonSquareCells)
{
    // Cells 500 m wide and 2000 m long: once the levels have settled, each cell's discharges over
    // the sub-step equal the change of its volume A (H - H_old).
    SurfaceWorld world(diag_, {"1111", "1111", "1111"});
    world.Add("RelCellArea", tarnutest::Constant(1.0));
    // The two sizes differ by a factor of 4, so exchanging width and length somewhere in the face
    // discharges upsets the balance. The area alone would not reveal it: 500 * 2000 is 1e6 m2, the
    // same as for square cells of 1000 m. The grids have to be in the pool before Build.
    world.Add("CellSizeX", tarnutest::Constant(500.0));
    world.Add("CellSizeY", tarnutest::Constant(2000.0));
    world.Fill(world.Grid("[elevation_model]"), [](int r, int c) { return 0.01 * r + 0.02 * c; });
    Section section;
    section.method = "6";
    int status = -1;
    auto model = world.Build(section.Text(), status);
    ASSERT_EQ(status, 0) << console_.str();
    // With 400 mm on it, the surface of row 2, column 2 stands at 0.46 m, while its four
    // neighbours stand between 0.06 and 0.10 m. Water therefore leaves through faces in both
    // directions, and the long and the short sides are both put to use.
    model->PutWater([](int r, int c) { return r == 2 && c == 2 ? 400.0 : 20.0; });
    const double dt = 300.0;
    // The order matters: ImplicitStart prepares the conductances of the faces, the iteration
    // settles the levels, and only after ImplicitFinish are the discharges read. Stopping the
    // iteration early would leave discharges and levels that do not match.
    model->ImplicitStart();
    double change = 1.0;
    for (int i = 0; i < 2000 && change > 1e-15; ++i)
    {
        change = model->ImplicitIteration(dt);
    }
    model->ImplicitFinish();
    const double area = 500.0 * 2000.0;
    for (int r = 1; r <= 3; ++r)
    {
        for (int c = 1; c <= 4; ++c)
        {
            SCOPED_TRACE(testing::Message() << r << " " << c);
            // A positive value means flow to the south or to the east, so a face counts as outflow
            // for one cell and as inflow for the next with the same sign.
            const double* q = model->fluxes_[r][c];
            // Levels 1 and 7 count inwards, 3 and 5 outwards.
            const double net = q[1] + q[7] - q[3] - q[5];
            const double stored = area * (model->head_[r][c] - model->headOld_[r][c]) / dt;
            // The absolute part of the tolerance is for cells whose volume hardly changes, where a
            // purely relative bound would shrink to almost nothing.
            EXPECT_NEAR(net, stored, 1e-9 * std::fabs(stored) + 1e-9);
        }
    }
}

TEST_F(SurfaceRoutingTest, TracerMixesAndClosesOverTwoSubSteps)
{
    // A column of three 10 m cells draining north into a river cell: the south cell (20 mm at
    // concentration 5) sends 1e-3 m3/s, the middle one (10 mm at 2) 5e-4 m3/s, over two sub-steps
    // of 100 s: 1 mm in and 0.5 mm out of the middle cell each. By hand, its concentration is
    // (1 * 5 + 9.5 * 2) / 10.5 = 16 / 7 after the first and (1 * 5 + 10 * 16 / 7) / 11 = 195 / 77
    // after the second; the river cell takes 0.5 mm at 2, then at 16 / 7. With 4 mm of direct
    // runoff at concentration 9 still to enter the middle cell, half in each sub-step:
    // (20 + 5 - 1 + 18) / 12.5 = 3.36, then (42 + 5 - 1.68 + 18) / 15 = 63.32 / 15.
    struct Case
    {
        const char* name;
        double pending;  // mm entering the middle cell over the two sub-steps
        double middle[2];
        double routed;  // tracer the river takes, mm x concentration
        double stored;  // water left on the middle cell, mm
    };
    const Case cases[] = {
        {"all on the surface", 0.0, {16.0 / 7.0, 195.0 / 77.0}, 0.5 * 2.0 + 0.5 * 16.0 / 7.0, 11.0},
        {"runoff entering", 4.0, {3.36, 63.32 / 15.0}, 0.5 * 2.0 + 0.5 * 3.36, 15.0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SurfaceWorld world(diag_, tarnutest::Basin(3, "1"));
        // Cells of 10 m have 100 m2, so 1e-3 m3/s over 100 s are 0.1 m3 or 1 mm. The depths in the
        // case table rest on this size.
        world.Args().cellsize = 10.0;
        world.Fill(world.Grid("[elevation_model]"), [](int r, int) { return 100.0 + r; });
        world.PlaceRivers([](int r, int) { return r == 1; });
        world.Add("_CONC_QD_1_", tarnutest::Constant(0.0));
        world.Add("_CONC_QI_1_", tarnutest::Constant(0.0));
        int status = -1;
        auto model = world.Build(Section().Text(), status);
        ASSERT_EQ(status, 0) << console_.str();
        // Tracers count from 1: the model is told of one tracer and the test fills and reads index
        // 1, so the vector needs a second element and its first stays blank.
        std::vector<TracerDefinition> tracers(2);
        tracers[1].name = "tr1";
        tracers[1].statExt = "sta";
        tracers[1].gridExt = "asc";
        model->InitTracers(status, 1, tracers.data(), nullptr, 0);
        ASSERT_EQ(status, 0) << console_.str();
        const double depth[4] = {0.0, 0.0, 10.0, 20.0};  // mm
        const double concentration[4] = {0.0, 0.0, 2.0, 5.0};
        const double discharge[4] = {0.0, 0.0, 5e-4, 1e-3};  // m3/s to the north
        constexpr double kPendingConcentration = 9.0;
        model->PutWater([&](int r, int) { return depth[r]; });
        Matrix c = model->tracerRecords[1].storage;
        double input = 0.0;  // tracer mass, mm x concentration
        // In a run with several processes each one holds only part of the rows. Own confines the
        // writing and the sums to a process's own cells, so that rows which also exist as halo
        // copies elsewhere are not counted twice.
        for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
        {
            if (world.Own(r, 1))
            {
                c[r][1] = concentration[r];
                input += depth[r] * concentration[r];
                if (r == 2)
                {
                    model->pendingRunoff_[r][1] = k.pending;
                    model->pendingConc_[1][r][1] = kPendingConcentration;
                    input += k.pending * kPendingConcentration;
                }
            }
        }
        for (int step = 0; step < 2; ++step)
        {
            SCOPED_TRACE(step);
            for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
            {
                if (world.Own(r, 1))
                {
                    // Sets the discharges by hand in place of a flow computation, so the mixing is
                    // tested with known numbers. Level 1 carries the flow to the north and level 0
                    // the total; both have to be set and have to agree.
                    std::fill(model->fluxes_[r][1], model->fluxes_[r][1] + 9, 0.0);
                    model->fluxes_[r][1][1] = discharge[r];
                    model->fluxes_[r][1][0] = discharge[r];
                }
            }
            // The middle cell takes its inflow from the cell to the south, which may belong to
            // another process. The exchange has to come before FinishPass, so that the new
            // discharges are known there, and again after it, so that the next step starts from
            // the updated water and concentrations.
            model->ExchangeRoutingHalos();
            // The second argument is the share of the runoff still waiting that enters in this
            // pass, not of the original amount: 0.5 of 4 mm is 2 mm, and then 1.0 of the remaining
            // 2 mm takes the rest.
            model->FinishPass(100.0, step == 0 ? 0.5 : 1.0);
            model->ExchangeRoutingHalos();
            if (world.Own(2, 1))
            {
                EXPECT_NEAR(c[2][1], k.middle[step], 1e-12);
            }
        }
        double stored = 0.0;
        double routed = 0.0;
        for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
        {
            if (world.Own(r, 1))
            {
                stored += world.Grid("SurfStorSiltingUp")[r][1] * c[r][1];
                // Adds up the tracer handed to the river. The river receives 0.5 mm twice, exactly
                // 1 mm, so amount and mean concentration happen to have the same number here; with
                // other discharges they would part.
                routed += model->concQD_[1][r][1];
            }
        }
        if (world.Own(1, 1))
        {
            EXPECT_NEAR(routed, k.routed, 1e-12);
            EXPECT_NEAR(world.Grid("directflow")[1][1], 1.0, 1e-12);
        }
        if (world.Own(2, 1))
        {
            EXPECT_NEAR(world.Grid("SurfStorSiltingUp")[2][1], k.stored, 1e-12);
            EXPECT_EQ(model->pendingRunoff_[2][1], 0.0);
        }
        double sums[3] = {input, stored, routed};
        // Every process contributes the sums over its own cells and gets back the totals, which is
        // why the balance can be checked on each of them while the single cells are checked only
        // by their owner. The first case has 10 * 2 + 20 * 5 = 120 going in, the second 36 more
        // from the 4 mm at concentration 9.
        MPI_Allreduce(MPI_IN_PLACE, sums, 3, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
        // Nothing leaves the column but through the river: input = stored + routed.
        EXPECT_NEAR(sums[1] + sums[2], sums[0], 1e-12 * sums[0]);
        model->CloseTracers();  // the release frees them in a run
    }
}

}  // namespace
