#include "lateral/gwflow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gridpool.h"
#include "framework/tracerdefinition.h"
#include "tests/lateral/densesolve.h"
#include "tests/lateral/gwfixture.h"
#include "tests/support/thrown.h"

namespace
{

using gwtest::Basin;
using gwtest::GroundwaterWorld;
using gwtest::kNodata;
using gwtest::Section;

const Basin kRectangle = {"1111", "1111", "1111"};

class GroundwaterTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    static const GridPoolEntry* Entry(GroundwaterWorld& world, const std::string& name)
    {
        const int index = world.Index(name);
        return index > 0 ? &world.Pool()[index] : nullptr;
    }
    static std::string FileName(GroundwaterWorld& world, const std::string& name)
    {
        const GridPoolEntry* entry = Entry(world, name);
        return entry != nullptr && entry->fileName != nullptr ? entry->fileName : "";
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// ---- Construction ----

TEST_F(GroundwaterTest, ConstructionRegistersTheLayerGridsWithTheirStartValues)
{
    GroundwaterWorld world(diag_, kRectangle);
    world.Set("groundwater_distance", [](int r, int c) { return -0.5 * r - 0.1 * c; });
    Section section;
    section.headsCode = 3;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    EXPECT_TRUE(Logged("file gwflow, compiled at"));
    EXPECT_TRUE(Logged("no POND-Grid will be used because Use-Pond-Flag is not present"));

    // "_old" before the extension; grids without a file of their own carry their pool name.
    EXPECT_EQ(FileName(world, "gw_head_1"), "heads1.asc");
    EXPECT_EQ(FileName(world, "gw_head_old_1"), "heads1_old.asc");
    EXPECT_EQ(FileName(world, "gw_head_old_2"), "heads2_old.asc");
    EXPECT_EQ(Entry(world, "gw_head_old_2")->onesDigit, 3);
    EXPECT_EQ(FileName(world, "gw_flow_x_2"), "flow_x_2.asc");
    EXPECT_EQ(FileName(world, "gw_balance2"), "balance_2.asc");
    EXPECT_EQ(FileName(world, "gw_transmissivity_y_1"), "gw_transmissivity_y_1");
    EXPECT_EQ(Entry(world, "gw_transmissivity_y_1")->writeCode, 0);
    for (const char* name : {"gw_head_old_old_2", "gw_leakage_1", "aquifer_upper_limit2"})
    {
        EXPECT_NE(Entry(world, name), nullptr) << name;
    }
    // Registration order: heads of every layer first, then nine grids per layer.
    EXPECT_EQ(world.Index("gw_head_old_1"), world.Index("gw_head_1") + 1);
    EXPECT_EQ(world.Index("gw_head_2"), world.Index("gw_head_1") + 2);
    EXPECT_EQ(world.Index("gw_head_old_old_1"), world.Index("gw_head_1") + 4);
    EXPECT_EQ(world.Index("aquifer_upper_limit2"), world.Index("gw_head_1") + 4 + 17);

    const Matrix upper1 = world.Grid("aquifer_upper_limit1");
    const Matrix upper2 = world.Grid("aquifer_upper_limit2");
    for (int r = 1; r <= 3; ++r)
    {
        for (int c = 1; c <= 4; ++c)
        {
            const double elevation = 400.0 + 50.0 * r + c;
            const double table = elevation - 0.5 * r - 0.1 * c;
            EXPECT_DOUBLE_EQ(world.Head(1)[r][c], table);
            EXPECT_DOUBLE_EQ(world.Head(2)[r][c], table);
            EXPECT_DOUBLE_EQ(world.HeadOld(2)[r][c], table);
            EXPECT_DOUBLE_EQ(upper1[r][c], elevation);
            // The first layer is the soil profile of 0.5 + 1.0 + 0.5 m.
            EXPECT_DOUBLE_EQ(upper2[r][c], elevation - 2.0);
            EXPECT_DOUBLE_EQ(world.Model().layers_[1].thickness[r][c], 2.0);
        }
    }
    // The pool's thickness grid stays as given: it only marks where a first layer exists.
    EXPECT_DOUBLE_EQ(world.Grid("aquifer_thickness_1")[2][2], 20.0);
}

// The first layer's given thickness is replaced by the soil's depth, as its storage coefficient
// is by the soil's: a WARNING says so. Without a fixed head, a drawing well or a river the soil
// exchanges with, nothing takes water out of the aquifer: a WARNING at set-up says so too.
TEST_F(GroundwaterTest, SetUpWarnsOfIgnoredThicknessesAndAnAquiferWithoutOutlet)
{
    const char* kThickness = "the values given for aquifer_thickness_1 are replaced by the depth";
    const char* kNoOutlet = "no cell can take water out of the aquifer";
    struct Case
    {
        const char* name;
        const char* grid;  // set at cell (2, 3), nodata elsewhere
        double value;
        bool river;  // the soil exchanges with its rivers
        bool warned;
    };
    const Case kCases[] = {
        {"closed", "", 0.0, false, true},
        {"recharge alone", "gw_boundary_fix_q_2", 1e-8, false, true},
        {"a drawing well", "gw_boundary_fix_q_2", -1e-8, false, false},
        {"a fixed head", "gw_boundary_fix_h_1", 480.0, false, false},
        {"the soil's rivers", "", 0.0, true, false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        GroundwaterWorld world(diag_, kRectangle);
        if (*c.grid != '\0')
        {
            const double value = c.value;
            world.Set(c.grid,
                      [value](int r, int col) { return r == 2 && col == 3 ? value : kNodata; });
        }
        ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
        EXPECT_TRUE(Logged(kThickness)) << console_.str();
        world.Model().WarnWithoutOutlet(c.river);
        EXPECT_EQ(Logged(kNoOutlet), c.warned) << console_.str();
    }
}

TEST_F(GroundwaterTest, PondOrSiltingStorageRaisesATableAtTheSurface)
{
    struct Case
    {
        const char* name;
        const char* pondFlag;
        bool pondGrid;
        bool silting;
        double expected;  // head above the elevation at the table cell (m)
        const char* log;
    };
    const Case cases[] = {
        {"flag 1 with pond grid", "1 use ponds", true, true, 0.25,
         "Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"},
        {"flag 1 without pond grid: the silting-up storage", "1", false, true, 0.04,
         "Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model"},
        {"flag 0 with a label", "0 no ponds", true, false, 0.0,
         "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        GroundwaterWorld world(diag_, kRectangle);
        world.Set("groundwater_distance",
                  [](int r, int col) { return r == 2 && col == 2 ? 0.0 : -1.0; });
        if (c.pondGrid)
        {
            world.Add("ponding_storage", tarnutest::Constant(250.0));
        }
        if (c.silting)
        {
            world.Add("SurfStorSiltingUp", tarnutest::Constant(40.0));
        }
        Section section;
        section.pondFlag = c.pondFlag;
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        EXPECT_TRUE(Logged(c.log)) << console_.str();
        EXPECT_NEAR(world.Head(2)[2][2] - (400.0 + 100.0 + 2.0), c.expected, 1e-12);
        EXPECT_NEAR(world.Head(2)[1][1] - (400.0 + 50.0 + 1.0), -1.0, 1e-12);
        // The first heads file name is read whatever the flag line was.
        EXPECT_EQ(FileName(world, "gw_head_1"), "heads1.asc");
    }
}

// A line that is not the flag "0" or "1" names the first layer's heads, also when it begins with
// a 1.
TEST_F(GroundwaterTest, AHeadsFileBeginningWithOneIsNoPondFlag)
{
    GroundwaterWorld world(diag_, kRectangle);
    Section section;
    section.heads = "1heads";
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    EXPECT_TRUE(Logged("no POND-Grid will be used because Use-Pond-Flag is not present"));
    EXPECT_EQ(FileName(world, "gw_head_1"), "1heads1.asc");
    EXPECT_EQ(FileName(world, "gw_flow_x_1"), "flow_x_1.asc");
    EXPECT_EQ(FileName(world, "gw_head_2"), "1heads2.asc");
}

TEST_F(GroundwaterTest, OneLayerReadsNoKolmationGrid)
{
    GroundwaterWorld world(diag_, kRectangle, false, 1);
    Section section;
    section.layers = 1;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    world.Run(2);
    EXPECT_EQ(world.Index("gw_head_2"), 0);
}

TEST_F(GroundwaterTest, ControlCellNoneOrOnTheLastRow)
{
    {
        GroundwaterWorld world(diag_, kRectangle);
        Section section;
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        world.Run(1);
        world.Model().FlushStatistics();
        world.Release();
        EXPECT_FALSE(std::filesystem::exists("control_point.txt"));
    }
    GroundwaterWorld world(diag_, kRectangle);
    Section section;
    section.controlCell = "3 4";
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    // Activated as the application does: the release writes what is buffered.
    world.Model().SetActive(1);
    world.Run(2);
    const double h = world.Head(2)[3][4];
    const double north = world.Head(2)[2][4];
    const double west = world.Head(2)[3][3];
    const double baseflow = world.Grid("baseflow")[3][4];
    world.Release();
    const std::string text = tarnutest::ReadTextFile("control_point.txt");
    std::istringstream lines(text);
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header,
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[3][4][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t"
              "[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t"
              "[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t");
    std::string line;
    int records = 0;
    std::string last;
    while (std::getline(lines, line))
    {
        ++records;
        last = line;
    }
    EXPECT_EQ(records, 2);
    // Layer 2 of the last record: its head, -8888 where the grid ends (east, south), the west
    // and north heads and the control cell's own baseflow.
    std::istringstream fields(last);
    std::vector<double> values;
    double value = 0.0;
    while (fields >> value)
    {
        values.push_back(value);
    }
    ASSERT_EQ(values.size(), 4u + 12u);
    EXPECT_EQ(values[0], 2000.0);
    EXPECT_EQ(values[1], 6.0);
    EXPECT_EQ(values[2], 2.0);
    EXPECT_EQ(values[3], 24.0);
    const double* layer2 = values.data() + 4 + 6;
    EXPECT_NEAR(layer2[0], h, 1e-3);
    EXPECT_NEAR(layer2[1], north, 1e-3);
    EXPECT_EQ(layer2[2], -8888.0);
    EXPECT_EQ(layer2[3], -8888.0);
    EXPECT_NEAR(layer2[4], west, 1e-3);
    EXPECT_NE(baseflow, 0.0);
    EXPECT_NEAR(layer2[5], baseflow, 1e-5 * std::fabs(baseflow));
}

// ---- Bad input ----

TEST_F(GroundwaterTest, BadInputEndsWithItsCodeNamingTheFault)
{
    struct Case
    {
        const char* name;
        std::function<void(Section&, GroundwaterWorld&)> change;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"control row -1", [](Section& s, GroundwaterWorld&) { s.controlCell = "-1 2"; }, 8,
         "error in control file, [groundwater_flow]: control row -1 lies outside its range 1 to 3 "
         "(a row of the grid), or 0 0 for none"},
        {"control row beyond the grid",
         [](Section& s, GroundwaterWorld&) { s.controlCell = "4 2"; }, 8,
         "[groundwater_flow]: control row 4 lies outside its range 1 to 3"},
        {"control column -1", [](Section& s, GroundwaterWorld&) { s.controlCell = "2 -1"; }, 9,
         "error in control file, [groundwater_flow]: control column -1 lies outside its range 1 "
         "to 4 (a column of the grid), or 0 0 for none"},
        {"control column 0 with a row",
         [](Section& s, GroundwaterWorld&) { s.controlCell = "2 0"; }, 9,
         "[groundwater_flow]: control column 0 lies outside its range 1 to 4"},
        {"control row 0 with a column",
         [](Section& s, GroundwaterWorld&) { s.controlCell = "0 2"; }, 8,
         "[groundwater_flow]: control row 0 lies outside its range 1 to 3"},
        {"method 3", [](Section& s, GroundwaterWorld&) { s.method = 3; }, 17,
         "error in control file, [groundwater_flow]: method 3 lies outside its range 1 (point "
         "iteration) or 2 (row solution)"},
        {"no layer", [](Section& s, GroundwaterWorld&) { s.layers = 0; }, 17,
         "[groundwater_flow]: number of layers 0 lies outside its range 1 to 55"},
        {"alpha 0", [](Section& s, GroundwaterWorld&) { s.alpha = 0.0; }, 17,
         "[groundwater_flow]: alpha 0 lies outside its range 0 to 1 (0 excluded)"},
        {"alpha 1.5", [](Section& s, GroundwaterWorld&) { s.alpha = 1.5; }, 17,
         "[groundwater_flow]: alpha 1.5 lies outside its range 0 to 1 (0 excluded)"},
        {"storage 0 in a basin cell",
         [](Section&, GroundwaterWorld& w) {
             w.Set("gw_storage_coeff_2", [](int r, int c) { return r == 2 && c == 3 ? 0.0 : 0.1; });
         },
         10,
         "error in grid gw_storage_coeff_2 (gw_storage_coeff_2), cell row 2 column 3: storage "
         "coefficient 0 lies outside "
         "its range 0 to 1 (0 excluded)"},
        {"storage 1.5",
         [](Section&, GroundwaterWorld& w)
         { w.Set("gw_storage_coeff_1", tarnutest::Constant(1.5)); },
         10,
         "gw_storage_coeff_1 (gw_storage_coeff_1), cell row 1 column 1: storage coefficient 1.5 "
         "lies outside"},
        {"layers beyond the pool", [](Section& s, GroundwaterWorld&) { s.layers = 100000000; }, 17,
         "[groundwater_flow]: number of layers 100000000 lies outside its range 1 to 55 (each "
         "layer "
         "takes 11 grids of its own and 7 input grids of the pool of 999 grids)"},
        {"maxiter 2e9 with error 0",
         [](Section& s, GroundwaterWorld&)
         {
             s.maxiter = 2000000000;
             s.maxerror = 0.0;
         },
         17, "[groundwater_flow]: maxiter 2000000000 lies outside its range 1 to 100000"},
        {"maxiter 0", [](Section& s, GroundwaterWorld&) { s.maxiter = 0; }, 17,
         "[groundwater_flow]: maxiter 0 lies outside its range 1 to 100000"},
        {"maxerror -1", [](Section& s, GroundwaterWorld&) { s.maxerror = -1.0; }, 17,
         "[groundwater_flow]: maxerror_allowed -1 lies outside its range 0 to 1000 m"},
        {"sor 2", [](Section& s, GroundwaterWorld&) { s.sor = 2.0; }, 17,
         "[groundwater_flow]: sor-parameter 2 lies outside its range below 2"},
        {"pond flag 2", [](Section& s, GroundwaterWorld&) { s.pondFlag = "2 Use-Pond-Flag"; }, 17,
         "[groundwater_flow]: Use-Pond-Flag 2 lies outside its range 0 or 1"},
        {"time step 7 minutes", [](Section& s, GroundwaterWorld&) { s.timeStep = 7; }, 17,
         "[groundwater_flow]: time step 7 lies outside its range a whole fraction of a day"},
        {"well 1e300",
         [](Section&, GroundwaterWorld& w) {
             w.Set("gw_boundary_fix_q_2",
                   [](int r, int c) { return r == 3 && c == 4 ? 1e300 : kNodata; });
         },
         10,
         "gw_boundary_fix_q_2 (gw_boundary_fix_q_2), cell row 3 column 4: fixed inflow 1e+300 lies "
         "outside its range "
         "nodata (none) or -1 to 1 m/s"},
        {"well NaN",
         [](Section&, GroundwaterWorld& w) {
             w.Set("gw_boundary_fix_q_2",
                   [](int r, int c) { return r == 2 && c == 2 ? NAN : kNodata; });
         },
         10,
         "gw_boundary_fix_q_2 (gw_boundary_fix_q_2), cell row 2 column 2: fixed inflow nan lies "
         "outside"},
        {"conductivity -1",
         [](Section&, GroundwaterWorld& w) { w.Set("gw_k_y_2", tarnutest::Constant(-1.0)); }, 10,
         "gw_k_y_2 (gw_k_y_2), cell row 1 column 1: hydraulic conductivity -1 lies outside its "
         "range 0 to 1 "
         "m/s"},
        {"thickness 0",
         [](Section&, GroundwaterWorld& w) {
             w.Set("aquifer_thickness_2",
                   [](int r, int c) { return r == 2 && c == 4 ? 0.0 : 20.0; });
         },
         10,
         "aquifer_thickness_2 (aquifer_thickness_2), cell row 2 column 4: aquifer thickness 0 lies "
         "outside"},
        {"kolmation 1e12",
         [](Section&, GroundwaterWorld& w) { w.Set("gw_kolmation_1", tarnutest::Constant(1e12)); },
         10,
         "gw_kolmation_1 (gw_kolmation_1), cell row 1 column 1: leakage coefficient 1000000000000 "
         "lies outside its "
         "range 0 to 1 1/s"},
        {"fixed head 1e12",
         [](Section&, GroundwaterWorld& w)
         { w.Set("gw_boundary_fix_h_1", tarnutest::Constant(1e12)); },
         10,
         "gw_boundary_fix_h_1 (gw_boundary_fix_h_1), cell row 1 column 1: fixed head 1000000000000 "
         "lies outside"},
        // A negative write code has no digit that writes, a fifth digit would be dropped.
        {"heads write code -7", [](Section& s, GroundwaterWorld&) { s.headsCode = -7; }, 17,
         "error in control file, [groundwater_flow]: Writegrid (hydraulic heads) of layer 1 -7 "
         "lies outside its range 0 to 9999"},
        {"balance write code of five digits",
         [](Section& s, GroundwaterWorld&) { s.balanceCode = 12345; }, 17,
         "[groundwater_flow]: Writegrid balances of layer 1 12345 lies outside its range 0 to "
         "9999"},
        // Sub-steps of a millisecond: a day's run of millions of sub-steps.
        {"sub-steps shorter than a second",
         [](Section&, GroundwaterWorld& w) { w.Args().subSteps = 86401; }, 17,
         "error in control file, [soil_surface_groundwater_substeps]: number of sub-steps 86401 "
         "lies outside its range 86400 or less; a groundwater sub-step lasts at least 1 s, and "
         "the step of groundwater_flow is 1440 min"},
        {"missing grid", [](Section& s, GroundwaterWorld&) { s.layers = 3; }, 33,
         "aquifer_thickness_3 not found in memory"},
        {"control point file not created",
         [](Section& s, GroundwaterWorld&)
         {
             s.controlCell = "2 2";
             s.controlFile = "no_dir/cp.txt";
         },
         62,
         "error opening file for gw-fluxes (single point) \n-> check disk space or user rights"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        GroundwaterWorld world(diag_, kRectangle);
        Section section;
        c.change(section, world);
        EXPECT_EQ(world.Build(section.Text()), c.code) << console_.str();
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(world.Model().GetControlFlag(), 0);
        // Nothing half-built stays in the pool.
        EXPECT_EQ(world.Index("gw_head_1"), 0);
    }
}

// Write code digits that write nothing (or as another digit does) keep that meaning: the run goes
// on and says what the digit does; the digits that write something pass without a word.
TEST_F(GroundwaterTest, WriteCodeDigitsThatWriteNothingRunWithAWarning)
{
    struct Case
    {
        const char* name;
        int headsCode;
        int balanceCode;
        const char* warning;  // none for nullptr
    };
    const Case cases[] = {
        {"ones 9", 9, 0,
         "WARNING: control file, [groundwater_flow]: Writegrid (hydraulic heads) of layer 1 9: its "
         "ones digit 9 writes the grid never, as 0 does"},
        {"tens 9, hundreds 4", 0, 490,
         "WARNING: control file, [groundwater_flow]: Writegrid balances of layer 1 490: its tens "
         "digit 9 sums the grid and never writes the sum; its hundreds digit 4 keeps no minimum "
         "or maximum (1 minimum, 2 maximum, 3 both)"},
        {"thousands 3", 3002, 0,
         "Writegrid (hydraulic heads) of layer 1 3002: its thousands digit 3 sums over the "
         "vegetation period as 1 does"},
        {"digits that write", 2, 2385, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        GroundwaterWorld world(diag_, kRectangle);
        Section section;
        section.headsCode = c.headsCode;
        section.balanceCode = c.balanceCode;
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        if (c.warning != nullptr)
        {
            EXPECT_TRUE(Logged(c.warning)) << console_.str();
        }
        else
        {
            EXPECT_FALSE(Logged("Writegrid")) << console_.str();
        }
    }
}

TEST_F(GroundwaterTest, AnUnreadableValueNamesItsLabel)
{
    GroundwaterWorld world(diag_, kRectangle);
    Section section;
    std::string text = section.Text();
    text.replace(text.find("2000 maxiter"), 4, "many");
    EXPECT_EQ(world.Build(text), 17);
    EXPECT_TRUE(Logged("error in control file, maxiter in ; groundwater_flownot found!"))
        << console_.str();
}

TEST_F(GroundwaterTest, LakesNeedThePondFlagAndAValidMethod)
{
    struct Case
    {
        const char* name;
        const char* pondFlag;
        bool pondGrid;
        const char* lakeSection;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"lakes off: nothing needed", "", false, "[lake_model]\n0 flow control\n", 0, ""},
        {"lakes without the flag", "", true, "[lake_model]\n1 flow control\n1 method\n", 214,
         "Error in initialization method for [lake_model].\npond_use must be set in "
         "groundwater_flow\nfor using the [lake_model]"},
        {"lakes with flag 0", "0", true, "[lake_model]\n1 flow control\n1 method\n", 214,
         "pond_use must be set in groundwater_flow"},
        {"lakes with method 3", "1", true, "[lake_model]\n1 flow control\n3 method\n", 214,
         "Lake initialization method (3) not valid."},
        {"lakes without pond grid", "1", false, "[lake_model]\n1 flow control\n2 method\n", 28,
         "LAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be present."},
        {"lakes with method 2", "1", true, "[lake_model]\n1 flow control\n2 method\n", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        GroundwaterWorld world(diag_, kRectangle);
        world.Add("lake_codes", tarnutest::Constant(kNodata));
        if (c.pondGrid)
        {
            world.Add("ponding_storage", tarnutest::Constant(0.0));
        }
        Section section;
        section.pondFlag = c.pondFlag;
        section.others = c.lakeSection;
        EXPECT_EQ(world.Build(section.Text()), c.code) << console_.str();
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
    // Without a lake grid the lake section is not read.
    console_.str("");
    GroundwaterWorld world(diag_, kRectangle);
    Section section;
    section.others = "[lake_model]\n1 flow control\n7 method\n";
    EXPECT_EQ(world.Build(section.Text()), 0);
    EXPECT_TRUE(
        Logged("no LAKE-grid was found in groundwater_flow\nLake modelling is switched "
               "off for groundwater_flow.\n"))
        << console_.str();
}

TEST_F(GroundwaterTest, AFullPoolEndsTheConstruction)
{
    GroundwaterWorld world(diag_, kRectangle);
    std::vector<std::string> names;
    for (int i = world.NextEntry(); i < kNoFreeGridIndex; ++i)
    {
        names.push_back("filler" + std::to_string(i));
    }
    for (const std::string& name : names)
    {
        world.Register(name, world.Grid("zones"));
    }
    Section section;
    EXPECT_EQ(world.Build(section.Text()), 12);
    EXPECT_TRUE(Logged("no free grid (gridmaxanzahl must be larger than 1000)!\n"))
        << console_.str();
}

TEST_F(GroundwaterTest, AControlPointFileThatCannotBeAppendedToEndsTheRun)
{
    std::filesystem::create_directory("cp");
    GroundwaterWorld world(diag_, kRectangle);
    Section section;
    section.controlCell = "2 2";
    section.controlFile = "cp/points.txt";
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    world.Model().SetActive(1);
    world.Run(1);
    std::filesystem::remove_all("cp");
    EXPECT_EQ(tarnutest::ThrownCode([&] { world.Model().FlushStatistics(); }), 65);
    EXPECT_TRUE(Logged("error opening file cp/points.txt")) << console_.str();
    // The release would try again.
    world.Model().SetActive(0);
}

// ---- Closed forms: layer 2 of two, layer 1 re-imposed and uncoupled (kolmation 0) ----

// A flat world of one row whose second layer lies 2 m below the surface at 500 m.
std::unique_ptr<GroundwaterWorld> Strip(DiagStream& diag, int columns)
{
    auto world = std::make_unique<GroundwaterWorld>(diag, Basin{std::string(columns, '1')});
    world->Set("[elevation_model]", tarnutest::Constant(500.0));
    return world;
}

TEST_F(GroundwaterTest, ConfinedFlowBetweenFixedHeadsIsLinear)
{
    struct Case
    {
        int method;
        double sor;  // 0: adaptive
    };
    for (const Case& each : {Case{1, 0.0}, Case{1, 1.0}, Case{1, 1.6}, Case{2, 0.0}})
    {
        SCOPED_TRACE("method " + std::to_string(each.method) + ", sor " + std::to_string(each.sor));
        auto world = Strip(diag_, 12);
        world->Set("gw_storage_coeff_2", tarnutest::Constant(1e-8));
        world->Set("gw_boundary_fix_h_2",
                   [](int, int c) { return c == 1    ? 510.0
                                           : c == 12 ? 505.0
                                                     : kNodata; });
        Section section;
        section.method = each.method;
        section.sor = each.sor;
        ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
        world->Run(20);
        for (int col = 1; col <= 12; ++col)
        {
            EXPECT_NEAR(world->Head(2)[1][col], 510.0 - 5.0 * (col - 1) / 11.0, 1e-8) << col;
        }
    }
}

// Steady unconfined flow with recharge N between two fixed heads h0 over the aquifer's bottom:
// (h - bottom)^2 = h0^2 + N / k x (L - x). The transmissivities between cells (harmonic means of
// the cells' own) follow it to O(dx^2): 0.07 % of the rise at these 41 cells.
TEST_F(GroundwaterTest, UnconfinedFlowWithRechargeFollowsTheParabolaOfSquaredHeads)
{
    const double bottom = 498.0 - 100.0;  // the layer's top less its thickness
    const double h0 = 40.0;
    const double recharge = 1e-8;  // m/s
    const double k = 1e-3;         // m/s
    const double length = 40000.0;
    for (int method : {1, 2})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        auto world = Strip(diag_, 41);
        world->Set("aquifer_thickness_2", tarnutest::Constant(100.0));
        world->Set("gw_k_x_2", tarnutest::Constant(k));
        world->Set("gw_storage_coeff_1", tarnutest::Constant(1e-6));
        world->Set("gw_storage_coeff_2", tarnutest::Constant(1e-6));
        world->Set("gw_boundary_fix_h_2",
                   [&](int, int c) { return c == 1 || c == 41 ? bottom + h0 : kNodata; });
        world->Set("gw_boundary_fix_q_2",
                   [&](int, int c) { return c == 1 || c == 41 ? kNodata : recharge; });
        Section section;
        section.method = method;
        section.maxerror = 1e-11;
        ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
        world->Run(60);
        const double rise = std::sqrt(h0 * h0 + recharge / k * length * length / 4.0) - h0;
        for (int c = 1; c <= 41; ++c)
        {
            const double x = (c - 1) * 1000.0;
            const double expected = std::sqrt(h0 * h0 + recharge / k * x * (length - x));
            EXPECT_NEAR(world->Head(2)[1][c] - bottom, expected, 0.002 * rise) << c;
        }
    }
}

// Steady drawdown of a well pumping Q from a confined layer held at a fixed head on the square's
// edge: h(r2) - h(r1) = Q / (2 pi T) ln(r2 / r1). The five-point cells and the square edge give
// 1.3 % at 3 and 8 cells from the well.
TEST_F(GroundwaterTest, SteadyWellDrawdownFollowsThiem)
{
    const int n = 41;
    const int centre = 21;
    Basin basin(n, std::string(n, '1'));
    GroundwaterWorld world(diag_, basin);
    world.Set("[elevation_model]", tarnutest::Constant(500.0));
    world.Set("gw_storage_coeff_2", tarnutest::Constant(1e-9));
    const double q = 0.001;  // m3/s
    world.Set("gw_boundary_fix_h_2",
              [&](int r, int c) { return r == 1 || c == 1 || r == n || c == n ? 499.0 : kNodata; });
    world.Set("gw_boundary_fix_q_2",
              [&](int r, int c) { return r == centre && c == centre ? -q / 1e6 : kNodata; });
    Section section;
    section.maxerror = 1e-13;
    section.maxiter = 20000;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    world.Run(3);
    const double transmissivity = 1e-4 * 20.0;
    for (auto [r1, r2] : {std::pair{3, 8}, std::pair{4, 10}})
    {
        const double expected =
            q / (2.0 * std::numbers::pi * transmissivity) * std::log(double(r2) / r1);
        for (auto [dr, dc] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{0, -1}})
        {
            const double drawdown = world.Head(2)[centre + dr * r2][centre + dc * r2] -
                                    world.Head(2)[centre + dr * r1][centre + dc * r1];
            EXPECT_NEAR(drawdown, expected, 0.02 * expected) << r1 << " " << r2;
        }
    }
}

// A head step of dH at the end of a long confined strip spreads as dH erfc(x / (2 sqrt(D t)))
// with D = T / S. Method 1 with alpha 0.5 (Crank-Nicolson) meets it to 1.3e-4 dH, the implicit
// schemes (alpha 1, and the row solution) to 2.8e-3 dH (T dt / (S dx^2) = 2, 50 steps).
TEST_F(GroundwaterTest, AHeadStepSpreadsAsTheComplementaryErrorFunction)
{
    struct Case
    {
        int method;
        double alpha;
        double tolerance;  // of the step
    };
    const Case cases[] = {{1, 0.5, 5e-4}, {1, 1.0, 4e-3}, {2, 1.0, 4e-3}};
    const double transmissivity = 2e-3;
    const double storage = transmissivity * 86400.0 / (2.0 * 1e6);
    for (const Case& c : cases)
    {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", alpha " + std::to_string(c.alpha));
        auto world = Strip(diag_, 200);
        world->Set("gw_storage_coeff_2", tarnutest::Constant(storage));
        world->Set("gw_boundary_fix_h_2", [](int, int col) { return col == 1 ? 500.0 : kNodata; });
        Section section;
        section.method = c.method;
        section.alpha = c.alpha;
        ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
        world->Run(50);
        const double time = 50 * 86400.0;
        const double d = transmissivity / storage;
        for (int col = 2; col <= 60; ++col)
        {
            const double x = (col - 1) * 1000.0;
            const double expected = 499.0 + std::erfc(x / (2.0 * std::sqrt(d * time)));
            EXPECT_NEAR(world->Head(2)[1][col], expected, c.tolerance) << col;
        }
    }
}

// One row solution of a row cut by a fixed head into two segments, against the cells' balances
// over the sub-step, dx S (h - h0) / dt = Tw (hw - h) / dx + Te (he - h) / dx + dx q, with the
// transmissivities the model computed, solved as one dense system.
TEST_F(GroundwaterTest, ARowSolutionClosesEveryCellBalanceOfItsSegments)
{
    auto world = Strip(diag_, 8);
    world->Set("gw_k_x_2", [](int, int c) { return 1e-4 * (1.0 + 0.5 * c); });
    world->Set("gw_storage_coeff_2", [](int, int c) { return 1e-3 * (1.0 + (c % 3)); });
    world->Set("gw_boundary_fix_h_2", [](int, int c) { return c == 5 ? 503.0 : kNodata; });
    world->Set("gw_boundary_fix_q_2",
               [](int, int c) { return c == 2   ? 4e-8
                                       : c == 7 ? -2e-8
                                                : kNodata; });
    Section section;
    section.method = 2;
    section.timeStep = 720;
    ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
    world->Run(2);
    const Matrix head = world->Head(2);
    const Matrix old = world->HeadOld(2);
    const Matrix tx = world->Grid("gw_transmissivity_x_2");
    const Matrix storage = world->Grid("gw_storage_coeff_2");
    const Matrix fixQ = world->Grid("gw_boundary_fix_q_2");
    const double dt = 720.0 * 60.0;
    const double dx = 1000.0;
    // Unknowns: the seven cells other than the fixed one; the fixed head enters the right side.
    std::vector<int> cells = {1, 2, 3, 4, 6, 7, 8};
    const int n = static_cast<int>(cells.size());
    std::vector<std::vector<double>> m(n, std::vector<double>(n, 0.0));
    std::vector<double> rhs(n, 0.0);
    auto position = [&](int c)
    {
        for (int i = 0; i < n; ++i)
        {
            if (cells[i] == c)
            {
                return i;
            }
        }
        return -1;
    };
    for (int i = 0; i < n; ++i)
    {
        const int c = cells[i];
        const double q = fixQ[1][c] > kNodata ? fixQ[1][c] : 0.0;
        m[i][i] = dx * storage[1][c] / dt;
        rhs[i] = dx * storage[1][c] / dt * old[1][c] + dx * q;
        for (int nb : {c - 1, c + 1})
        {
            if (nb < 1 || nb > 8)
            {
                continue;
            }
            const double t = tx[1][std::min(c, nb)] / dx;
            m[i][i] += t;
            if (position(nb) >= 0)
            {
                m[i][position(nb)] -= t;
            }
            else
            {
                rhs[i] += t * 503.0;
            }
        }
    }
    const std::vector<double> x = gwtest::DenseSolve(m, rhs);
    for (int i = 0; i < n; ++i)
    {
        EXPECT_NEAR(head[1][cells[i]], x[i], 1e-9) << cells[i];
    }
    EXPECT_DOUBLE_EQ(head[1][5], 503.0);
    EXPECT_GT(tx[1][4], 0.0);
}

// A glacier on a cell, or with control flag 3 another zone next to it, stops lateral flow.
TEST_F(GroundwaterTest, GlaciersAndZoneBordersStopLateralFlow)
{
    struct Case
    {
        const char* name;
        Basin basin;
        int controlFlag;
        bool glacier;
        bool flows;
    };
    const Case cases[] = {
        {"one zone", {"11"}, 1, false, true},
        {"two zones, control flag 1", {"12"}, 1, false, true},
        {"two zones, control flag 3", {"12"}, 3, false, false},
        {"glacier 0.5 on the first cell", {"11"}, 1, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int method : {1, 2})
        {
            SCOPED_TRACE("method " + std::to_string(method));
            GroundwaterWorld world(diag_, c.basin);
            if (c.glacier)
            {
                world.Add("GlacierizedCells", [](int, int col) { return col == 1 ? 0.5 : 0.0; });
            }
            Section section;
            section.controlFlag = c.controlFlag;
            section.method = method;
            ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
            const double before = world.Head(2)[1][1];
            world.Run(1);
            EXPECT_EQ(world.Grid("gw_transmissivity_x_2")[1][1] > 0.0, c.flows);
            // The first cell lies lower (elevation 451 against 452): it gains where water flows.
            EXPECT_EQ(world.Head(2)[1][1] > before, c.flows);
            EXPECT_EQ(world.Head(2)[1][1] == before, !c.flows);
        }
    }
}

TEST_F(GroundwaterTest, TheSolversWarnWhereTheirHeadsCannotBeTrusted)
{
    {
        auto world = Strip(diag_, 30);
        world->Set("gw_storage_coeff_2", tarnutest::Constant(1e-9));
        world->Set("gw_boundary_fix_h_2", [](int, int c) { return c == 1 ? 510.0 : kNodata; });
        Section section;
        section.maxiter = 2;
        ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
        world->Run(3);
        EXPECT_TRUE(
            Logged("layer 2 did not converge within maxiter (2) iterations on 1.6.2000 24 h"))
            << console_.str();
        world->Release();
        EXPECT_TRUE(Logged("layer 2 ended 3 of 3 sub-steps at maxiter (2) without convergence"))
            << console_.str();
    }
    console_.str("");
    const Basin basin = {"111", "111", "111"};
    GroundwaterWorld world(diag_, basin);
    // T dt / (S dy^2) = 2e-3 * 86400 / (1e-5 * 1e6) = 17.28 in the middle row.
    world.Set("gw_storage_coeff_2", tarnutest::Constant(1e-5));
    Section section;
    section.method = 2;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    world.Run(2);
    EXPECT_TRUE(
        Logged("method 2 takes the north-south flow from the heads of the sub-step start, "
               "and in layer 2 at cell (row 2, column 1) T dt / (S dy^2) reaches 17.28"))
        << console_.str();
}

// ---- Balances ----

// A layer without fixed heads gains what its fixed inflows and the leakage bring:
// sum S dh A = sum (q + net leakage) A dt, and with alpha 1 every cell's balance error is 0.
TEST_F(GroundwaterTest, SecondLayerGainsWhatInflowsAndLeakageBring)
{
    const Basin basin = {"111111", "111111", "111111", "111111", "111111"};
    for (int method : {1, 2})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        GroundwaterWorld world(diag_, basin);
        // Gentle slopes: the second layer stays confined (heads above its top, 2 m below the
        // surface), where its own storage coefficient holds.
        world.Set("[elevation_model]", [](int r, int c) { return 500.0 + 0.2 * r + 0.1 * c; });
        world.Set("groundwater_distance",
                  [](int r, int c) { return -0.3 - 0.1 * ((r * 3 + c) % 5); });
        world.Set("gw_k_x_2", [](int r, int c) { return 1e-4 * (1 + (r + 2 * c) % 4); });
        world.Set("gw_k_y_2", [](int r, int c) { return 2e-4 * (1 + (2 * r + c) % 3); });
        world.Set("gw_storage_coeff_2", [](int r, int c) { return 1e-3 * (1 + (r * c) % 4); });
        world.Set("gw_kolmation_1", [](int r, int c) { return 1e-7 * (1 + (r + c) % 2); });
        world.Set("gw_boundary_fix_q_2",
                  [](int r, int c) {
                      return (r + c) % 4 == 0 ? 3e-8 : (r * c) % 7 == 0 ? -2e-8 : kNodata;
                  });
        Section section;
        section.method = method;
        section.timeStep = 60;
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        // The layers start equal: a first step gives the leakage its head differences.
        world.Run(1);
        for (int step = 2; step <= 4; ++step)
        {
            world.Run(1, step);
            const Matrix head = world.Head(2);
            const Matrix old = world.HeadOld(2);
            const Matrix leakage = world.Grid("gw_leakage_1");
            const Matrix storage = world.Grid("gw_storage_coeff_2");
            const Matrix fixQ = world.Grid("gw_boundary_fix_q_2");
            double stored = 0.0;
            double brought = 0.0;
            double scale = 0.0;
            for (int r = 1; r <= 5; ++r)
            {
                for (int c = 1; c <= 6; ++c)
                {
                    const double q = fixQ[r][c] > kNodata ? fixQ[r][c] : 0.0;
                    ASSERT_GE(old[r][c], world.Grid("aquifer_upper_limit2")[r][c]);
                    stored += storage[r][c] * (head[r][c] - old[r][c]) * 1e6;
                    brought += (q - leakage[r][c]) * 1e6 * 3600.0;
                    scale += std::fabs(storage[r][c] * (head[r][c] - old[r][c]) * 1e6);
                    // The balance shows the fixed inflow (mm of the step) and nothing else.
                    if (method == 1)
                    {
                        EXPECT_NEAR(world.Grid("gw_balance2")[r][c], q * 3600.0 * 1000.0, 1e-6)
                            << r << " " << c;
                    }
                }
            }
            EXPECT_GT(scale, 1.0);
            EXPECT_NEAR(stored, brought, 1e-8 * scale) << "step " << step;
        }
    }
}

// ---- Leakage ----

// A flat world of 2 x 2 cells whose layers are uniform: nothing flows sideways, and the layers
// exchange water with each other alone (layer 1 also with the soil, through "baseflow"). The
// soil's table stands 1 m below the surface at 500 m; layer 2 has its top 2 m below it.
std::unique_ptr<GroundwaterWorld> Column(DiagStream& diag, int layers)
{
    auto world = std::make_unique<GroundwaterWorld>(diag, Basin{"11", "11"}, false, layers);
    world->Set("[elevation_model]", tarnutest::Constant(500.0));
    return world;
}

// Sets layer k's head in every cell the model holds.
void SetHead(GroundwaterWorld& world, int k, double head)
{
    for (int r = 1; r <= 2; ++r)
    {
        for (int c = 1; c <= 2; ++c)
        {
            world.Head(k)[r][c] = head;
        }
    }
}

// Layer 2 (S2 = 0.15) starts 0.8 m above layer 1 (S1 = 0.3): over one sub-step of an hour their
// difference closes as exp(-kolmation dt (1/S1 + 1/S2)), the water the first layer gains it hands
// to the soil as baseflow below 0, and the second loses as much. The exchange at the start's rate
// would have carried the heads 0.4 m past each other at kolmation dt / S2 = 1, 119 m at 100.
// Under a glacierized share g the first layer is the soil column of the share beside the glacier:
// the water passes through that share's floor, the column's table closing on layer 2 as
// exp(-kolmation dt (1/S1 + (1 - g)/S2)), and the baseflow is per that share, so that the column
// gives over its share what layer 2 gains over the cell. The whole cell's exchange had made
// g times layer 2's gain.
TEST_F(GroundwaterTest, LeakageClosesTwoLayersAsTheirClosedFormForAnyKolmation)
{
    const double s1 = 0.3;
    const double s2 = 0.15;
    const double dt = 3600.0;
    for (const double g : {0.0, 0.6})
    {
        for (const int method : {1, 2})
        {
            for (const double ratio : {0.1, 1.0, 100.0})
            {
                SCOPED_TRACE("glacierized share " + std::to_string(g) + ", method " +
                             std::to_string(method) + ", kolmation dt / S2 " +
                             std::to_string(ratio));
                auto world = Column(diag_, 2);
                const double kolmation = ratio * s2 / dt;
                world->Set("gw_storage_coeff_1", tarnutest::Constant(s1));
                world->Set("gw_storage_coeff_2", tarnutest::Constant(s2));
                world->Set("gw_kolmation_1", tarnutest::Constant(kolmation));
                if (g > 0.0)
                {
                    world->Add("GlacierizedCells", tarnutest::Constant(g));
                }
                Section section;
                section.method = method;
                section.timeStep = 60;
                ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
                SetHead(*world, 2, 499.8);
                world->Run(1);
                const double closed = 0.8 * std::exp(-kolmation * dt * (1.0 / s1 + (1.0 - g) / s2));
                for (int r = 1; r <= 2; ++r)
                {
                    for (int c = 1; c <= 2; ++c)
                    {
                        const double upper = world->Head(1)[r][c];
                        const double lower = world->Head(2)[r][c];
                        // m of water over the share beside the glacier: what its soil got.
                        const double toSoil = -world->Grid("baseflow")[r][c] * dt;
                        EXPECT_NEAR(lower - (499.0 + toSoil / s1), closed, 1e-10);
                        // Over the cell: what layer 2 lost, what the first layer gained.
                        EXPECT_NEAR((1.0 - g) * toSoil, s2 * (499.8 - lower), 1e-11);
                        EXPECT_NEAR((1.0 - g) * toSoil, s1 * (upper - 499.0), 1e-11);
                    }
                }
            }
        }
    }
}

// The basin of a user's report: layer 2 of 10 m (S2 = 0.15) under a first layer of drainable
// porosity 0.3, a kolmation of 1e-4 /s, hourly sub-steps, and a dry day on which the soil's table
// falls by 1 cm an hour from 1 m below the surface, every layer having started at it (a cold
// start). Layer 2 drains into the first and on to the soil, its head falling towards the first
// layer's and never below it; what the soil gets, hour by hour, is what layer 2 loses. At the
// start's rate the exchange carried the heads 2.6 times their difference past each other every
// hour, and the basin made water.
TEST_F(GroundwaterTest, ADryDayDrainsTheSecondLayerWithoutOvershoot)
{
    const double s1 = 0.3;
    const double s2 = 0.15;
    const double dt = 3600.0;
    for (const int subSteps : {1, 12})
    {
        SCOPED_TRACE(std::to_string(subSteps) + " sub-steps an hour");
        auto world = Column(diag_, 2);
        world->Set("aquifer_thickness_2", tarnutest::Constant(10.0));
        world->Set("gw_storage_coeff_1", tarnutest::Constant(s1));
        world->Set("gw_storage_coeff_2", tarnutest::Constant(s2));
        world->Set("gw_kolmation_1", tarnutest::Constant(1e-4));
        Section section;
        section.timeStep = 60 / subSteps;
        ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
        const double start = world->Head(2)[1][1];
        ASSERT_EQ(start, 499.0);
        double toSoil = 0.0;  // m
        double before = start;
        for (int step = 1; step <= 24 * subSteps; ++step)
        {
            world->Set("groundwater_distance", tarnutest::Constant(-1.0 - 0.01 * step / subSteps));
            world->Run(1, step);
            const double upper = world->Head(1)[1][1];
            const double lower = world->Head(2)[1][1];
            ASSERT_LE(lower, before) << "step " << step;
            ASSERT_GE(lower, upper) << "step " << step;
            toSoil -= world->Grid("baseflow")[1][1] * dt / subSteps;
            before = lower;
        }
        EXPECT_NEAR(toSoil, s2 * (start - before), 1e-9);
        // The table fell 0.24 m below the start; layer 2 follows within a few centimetres.
        EXPECT_GT(start - before, 0.15);
    }
}

// The exchange is driven from the first layer's head as the sub-step before left it (499 m), but
// the soil's table has fallen since to 0.2 m above the layer's floor, the top of layer 2 at 498 m,
// and layer 2 lies below that top. The soil holds S1 x 0.2 m above its floor and gives no more: the
// exchange drained the first layer 0.8 m below its floor before, asking the soil for 0.3 m of water
// it did not have, and layer 2 kept all of it.
TEST_F(GroundwaterTest, TheFirstLayerGivesNoMoreThanTheSoilHoldsAboveItsFloor)
{
    const double s1 = 0.3;
    const double s2 = 0.15;
    const double dt = 3600.0;
    for (const int method : {1, 2})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        auto world = Column(diag_, 2);
        world->Set("gw_storage_coeff_1", tarnutest::Constant(s1));
        world->Set("gw_storage_coeff_2", tarnutest::Constant(s2));
        world->Set("gw_kolmation_1", tarnutest::Constant(1e-3));
        Section section;
        section.method = method;
        section.timeStep = 60;
        ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
        world->Run(1);
        ASSERT_NEAR(world->Head(1)[1][1], 499.0, 1e-9);
        const double floor = world->Grid("aquifer_upper_limit2")[1][1];
        ASSERT_EQ(floor, 498.0);
        SetHead(*world, 2, 497.0);
        world->Set("groundwater_distance", tarnutest::Constant(-1.8));
        world->Run(1, 2);
        // Below its top layer 2 stores by the first layer's coefficient in the point iteration.
        const double lowerStorage = method == 1 ? s1 : s2;
        for (int r = 1; r <= 2; ++r)
        {
            for (int c = 1; c <= 2; ++c)
            {
                const double fromSoil = world->Grid("baseflow")[r][c] * dt;  // m
                EXPECT_NEAR(fromSoil, s1 * 0.2, 1e-9);
                EXPECT_NEAR(world->Head(1)[r][c], floor, 1e-9);
                EXPECT_NEAR(lowerStorage * (world->Head(2)[r][c] - 497.0), fromSoil, 1e-9);
            }
        }
    }
}

// The dry day above at one sub-step an hour: the leakage coupled with the first layer's table
// over an hour left the day's runoff 75 % low (1e-4 and 1e-2 1/s alike, three layers too) without
// a word. Set-up names the pairs of layers whose heads relax fast against the sub-step, the
// relaxation time 1 / (kolmation (1/S1 + 1/S2)) (1000 s and 10 s here by hand), and the count of
// sub-steps of 60 s that was within 5 %; weak leakage and sub-steps of a minute pass silently.
TEST_F(GroundwaterTest, ALongSubStepAgainstFastLeakageIsNamedAtSetUp)
{
    struct Case
    {
        const char* name;
        int layers;
        double kolmation;  // 1/s
        int stepMinutes;
        const char* expected;  // empty: no WARNING
    };
    const Case kCases[] = {
        {"two layers, 1e-4 1/s, hourly", 2, 1e-4, 60,
         "the leakage between layers 1 and 2 relaxes their heads within 1000 s (1 / (kolmation "
         "(1/S1 + 1/S2)), storage coefficients as given) against a sub-step of 3600 s (1 per "
         "step)"},
        {"two layers, 1e-2 1/s, hourly", 2, 1e-2, 60, "relaxes their heads within 10 s"},
        {"three layers, 1e-4 1/s, hourly", 3, 1e-4, 60, "between layers 1 and 2, 2 and 3 relaxes"},
        {"two layers, 1e-4 1/s, a minute", 2, 1e-4, 1, ""},
        {"two layers, 1e-6 1/s, hourly", 2, 1e-6, 60, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        auto world = Column(diag_, c.layers);
        world->Set("gw_storage_coeff_1", tarnutest::Constant(0.3));
        for (int k = 2; k <= c.layers; ++k)
        {
            world->Set("gw_storage_coeff_" + std::to_string(k), tarnutest::Constant(0.15));
        }
        for (int k = 1; k < c.layers; ++k)
        {
            world->Set("gw_kolmation_" + std::to_string(k), tarnutest::Constant(c.kolmation));
        }
        Section section;
        section.layers = c.layers;
        section.timeStep = c.stepMinutes;
        ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
        if (std::string(c.expected).empty())
        {
            EXPECT_FALSE(Logged("the leakage between layers")) << console_.str();
            continue;
        }
        EXPECT_TRUE(Logged(c.expected)) << console_.str();
        // A sub-step of 60 s: 60 per hourly step.
        EXPECT_TRUE(Logged("Within 5 % of the converged result takes 60 sub-steps per step"))
            << console_.str();
    }
}

// A thin layer between two others (S2 = 0.001 against 0.2) under a strong kolmation: each
// exchange alone would bring its heads together, both together would carry the middle head past
// both neighbours (to 498.6 m from 499.9 m between 499 m and 499.5 m). It settles between them,
// the three layers keeping their water.
TEST_F(GroundwaterTest, AThinMiddleLayerStaysBetweenItsNeighbours)
{
    const double storage[] = {0.0, 0.2, 0.001, 0.2};
    const double start[] = {0.0, 499.0, 499.9, 499.5};
    for (const int method : {1, 2})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        auto world = Column(diag_, 3);
        for (int k = 1; k <= 3; ++k)
        {
            world->Set("gw_storage_coeff_" + std::to_string(k), tarnutest::Constant(storage[k]));
        }
        world->Set("gw_kolmation_1", tarnutest::Constant(1e-3));
        world->Set("gw_kolmation_2", tarnutest::Constant(1e-3));
        Section section;
        section.method = method;
        section.layers = 3;
        section.timeStep = 60;
        ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
        SetHead(*world, 2, start[2]);
        SetHead(*world, 3, start[3]);
        world->Run(1);
        double water = 0.0;  // m gained by the three layers
        for (int k = 1; k <= 3; ++k)
        {
            const double head = world->Head(k)[2][2];
            EXPECT_GE(head, 499.0 - 1e-12) << "layer " << k;
            EXPECT_LE(head, 499.9 + 1e-12) << "layer " << k;
            water += storage[k] * (head - start[k]);
        }
        EXPECT_NEAR(water, 0.0, 1e-12);
    }
}

// ---- Tracers ----

TracerDefinition Tracer(int radioactive, double halfTime, double initial)
{
    TracerDefinition t;
    t.name = "tri";
    t.radioactive = radioactive;
    t.halfTime = halfTime;
    t.gwIni = initial;
    t.statExt = "stat";
    t.gridExt = "asc";
    return t;
}

TEST_F(GroundwaterTest, ARadioactiveTracerHalvesOverOneHalfTimeWhereNothingFlows)
{
    GroundwaterWorld world(diag_, kRectangle);
    world.Set("[elevation_model]", tarnutest::Constant(500.0));
    Section section;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    std::vector<TracerDefinition> tracers = {TracerDefinition{}, Tracer(1, 1.0, 2.0),
                                             Tracer(0, -9999.0, 3.0)};
    tracers[2].name = "sta";
    int status = -1;
    world.Model().InitTracers(status, 2, tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_EQ(FileName(world, "concstor_tracer_1_layer_2_groundwater_flow"), "tri2grou.asc");
    EXPECT_NE(world.Index("concflux_tracer_2_groundwater_flow"), 0);
    world.Run(1);
    for (int k : {1, 2})
    {
        const Matrix radioactive =
            world.Grid("concstor_tracer_1_layer_" + std::to_string(k) + "_groundwater_flow");
        const Matrix stable =
            world.Grid("concstor_tracer_2_layer_" + std::to_string(k) + "_groundwater_flow");
        EXPECT_NEAR(radioactive[2][3], 1.0, 1e-9);
        EXPECT_NEAR(stable[2][3], 3.0, 1e-12);
    }
    // The shared definition keeps what the user gave.
    EXPECT_EQ(tracers[1].decayFactor, 0.0);
    world.Model().CloseTracers();
    EXPECT_EQ(world.Index("concflux_tracer_1_groundwater_flow"), 0);
}

// Daily steps of two sub-steps, a half time of a day and nothing flowing: the concentration halves
// every step, 3 x 2^-d after day d, and each step writes its line, showing its last sub-step. An
// interval started at every sub-step was never due: the file kept its header alone.
TEST_F(GroundwaterTest, TracerStatisticsWriteALinePerStepOfSeveralSubSteps)
{
    GroundwaterWorld world(diag_, kRectangle);
    world.Set("[elevation_model]", tarnutest::Constant(500.0));
    world.Args().subSteps = 2;
    Section section;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    std::vector<TracerDefinition> tracers = {TracerDefinition{}, Tracer(1, 1.0, 3.0)};
    tracers[1].statCode = 1001;
    tracers[1].path = "stat_";
    int status = -1;
    world.Model().InitTracers(status, 1, tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << console_.str();
    for (long day = 1; day <= 3; ++day)
    {
        world.Model().BeginTimeStep(24, day, 6, 2000);
        world.Model().Run(24, day, 6, 2000);
        world.Model().Run(24, day, 6, 2000);
        world.Model().WriteOutputs(24, day, 6, 2000);
    }
    world.Model().CloseTracers();
    for (const char* file : {"stat_trigrou1.stat", "stat_trigrou2.stat"})
    {
        SCOPED_TRACE(file);
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
        {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 6u);
        for (int day = 1; day <= 3; ++day)
        {
            std::istringstream fields(lines[2 + day]);
            long yy = 0, mm = 0, dd = 0, hh = 0;
            double mean = 0.0;
            fields >> yy >> mm >> dd >> hh >> mean;
            EXPECT_EQ(dd, day);
            EXPECT_NEAR(mean, 3.0 * std::pow(2.0, -day), 1e-6) << "day " << day;
        }
    }
}

// A lone cell of the second layer with a fixed inflow and nothing else flowing: the head moves by
// q dt / S, the balance shows the fixed inflow q dt (0.864 mm), as it shows what a fixed head
// brings, and the tracer mixes with what the inflow brings (no tracer) into V0 + q A dt,
// V0 = A S1 b2: recharge dilutes it, a well that draws keeps it.
TEST_F(GroundwaterTest, AFixedInflowShowsAsBalanceAndIsPartOfTheMixing)
{
    struct Case
    {
        const char* name;
        double q;  // m/s
        double concentration;
    };
    const double v0 = 1e6 * 0.1 * 20.0;  // m3: cell area, first layer's coefficient, thickness
    // Shares of the concentration at the start.
    const Case cases[] = {
        {"recharge", 1e-8, v0 / (v0 + 1e-8 * 1e6 * 86400.0)},
        {"well", -1e-8, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int method : {1, 2})
        {
            SCOPED_TRACE("method " + std::to_string(method));
            GroundwaterWorld world(diag_, {"1"});
            const double q = c.q;
            world.Set("gw_boundary_fix_q_2", [q](int, int) { return q; });
            Section section;
            section.method = method;
            ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
            std::vector<TracerDefinition> tracers = {TracerDefinition{}, Tracer(0, -9999.0, 2.0)};
            int status = -1;
            world.Model().InitTracers(status, 1, tracers.data(), nullptr, 0);
            ASSERT_EQ(status, 0) << console_.str();
            const Matrix conc = world.Grid("concstor_tracer_1_layer_2_groundwater_flow");
            const double start = conc[1][1];
            ASSERT_GT(start, 0.0);
            const double before = world.Head(2)[1][1];
            world.Run(1);
            EXPECT_NEAR(world.Head(2)[1][1] - before, q * 86400.0 / 0.1, 1e-12);
            EXPECT_NEAR(world.Grid("gw_balance2")[1][1], q * 86400.0 * 1000.0, 1e-9);
            EXPECT_NEAR(conc[1][1], start * c.concentration, 1e-12 * start);
            world.Model().CloseTracers();
        }
    }
}

// Water entering a cell brings the concentration of where it comes from: a tracer held at the
// western end of a strip through which the layer drains eastwards moves east as a front.
TEST_F(GroundwaterTest, MixingCarriesTheTracerWithTheFlow)
{
    auto world = Strip(diag_, 10);
    world->Set("gw_storage_coeff_1", tarnutest::Constant(0.2));
    world->Set("gw_storage_coeff_2", tarnutest::Constant(1e-4));
    world->Set("gw_k_x_2", tarnutest::Constant(1e-2));
    world->Set("gw_boundary_fix_h_2",
               [](int, int c) { return c == 1    ? 502.0
                                       : c == 10 ? 496.0
                                                 : kNodata; });
    Section section;
    ASSERT_EQ(world->Build(section.Text()), 0) << console_.str();
    std::vector<TracerDefinition> tracers = {TracerDefinition{}, Tracer(0, -9999.0, 0.0)};
    int status = -1;
    world->Model().InitTracers(status, 1, tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0);
    const Matrix conc = world->Grid("concstor_tracer_1_layer_2_groundwater_flow");
    conc[1][1] = 1.0;
    world->Run(1);
    // After the first step the heads are steady: the fixed-head cell at 1 keeps feeding.
    for (int s = 2; s <= 6; ++s)
    {
        conc[1][1] = 1.0;
        world->Run(1, s);
    }
    // The front moves east, falling from 1 with the distance.
    EXPECT_GT(conc[1][2], conc[1][3]);
    EXPECT_GT(conc[1][3], conc[1][4]);
    EXPECT_GT(conc[1][4], 0.0);
    EXPECT_LE(conc[1][2], 1.0);
}

// Three layers over one cell: a recharge into the second layer dilutes it while it leaks to the
// third. What the third layer gains is what the second had when the water left it, so the tracer
// of the two, each layer's concentration times its water (A S1 b, plus the sub-step's gain
// S dh A), stays what the second layer held at the start: the recharge brings none. Taken at the
// concentration the second layer had after its mixing, the water left at one and arrived at
// another.
TEST_F(GroundwaterTest, LeakageDownwardsCarriesTheConcentrationItLeftWith)
{
    GroundwaterWorld world(diag_, {"1"}, false, 3);
    world.Set("gw_boundary_fix_q_2", tarnutest::Constant(1e-6));
    world.Set("gw_kolmation_2", tarnutest::Constant(1e-6));
    Section section;
    section.layers = 3;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    std::vector<TracerDefinition> tracers = {TracerDefinition{}, Tracer(0, -9999.0, 0.0)};
    int status = -1;
    world.Model().InitTracers(status, 1, tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << console_.str();
    // The first day raises the second layer above the third.
    world.Run(1);
    Matrix conc[4] = {nullptr};
    double start[4] = {0.0};
    for (int k = 2; k <= 3; ++k)
    {
        conc[k] = world.Grid("concstor_tracer_1_layer_" + std::to_string(k) + "_groundwater_flow");
        start[k] = world.Head(k)[1][1];
    }
    conc[2][1][1] = 1.0;
    conc[3][1][1] = 0.0;
    world.Run(1, 2);
    const double area = 1e6;
    const double base = area * 0.1 * 20.0;  // m3: the first layer's coefficient, the thickness
    ASSERT_LT(world.Model().layers_[2].leakage.data[1][1], 0.0);
    ASSERT_LT(conc[2][1][1], 0.99);  // the recharge diluted it
    double held = 0.0;
    for (int k = 2; k <= 3; ++k)
    {
        held += conc[k][1][1] * (base + 0.1 * (world.Head(k)[1][1] - start[k]) * area);
    }
    EXPECT_NEAR(held, base, 1e-9 * base);
    EXPECT_GT(conc[3][1][1], 0.0);
    world.Model().CloseTracers();
}

}  // namespace
