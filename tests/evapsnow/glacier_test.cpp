// The glaciers and permafrost of the snow sub-model: set-up faults, melt by hand, the firn, the
// reservoirs, the yearly step, the thaw depth and the model-state section.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/snowmod.h"
#include "framework/gridpool.h"
#include "tests/evapsnow/glacierfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using snowtest::AddInputs;
using snowtest::Constant;
using snowtest::IceFirn;
using snowtest::kNodata;
using snowtest::Permafrost;
using snowtest::Section;
using snowtest::SnowWorld;

// Subbasin 1 on the left, 2 on the right; the glacier of code 1 lies in subbasin 2.
const tarnutest::Basin kBasin = {"112.", "1122", ".222"};

// Glacierized shares of the dynamic glacier: (1, 3) whole, (2, 3) half, (2, 4) a quarter.
double DynamicShare(int r, int c)
{
    if (r == 1 && c == 3)
    {
        return 1.0;
    }
    if (r == 2 && c == 3)
    {
        return 0.5;
    }
    return r == 2 && c == 4 ? 0.25 : 0.0;
}

class GlacierTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // The snow model with its glacier grids: dynamic ones for methods 11 to 13, "ice_firn" (1 ice
    // at (1, 3), 2 firn at (2, 3)) else.
    int Build(SnowWorld& world, const IceFirn& iceFirn, const std::string& extra = "",
              const Section& section = Section())
    {
        AddInputs(world, landuse_);
        if (iceFirn.Dynamic())
        {
            world.Add("GlacierizedCells", DynamicShare);
            world.Add("GlacierCodes",
                      [](int r, int c) { return DynamicShare(r, c) > 0.0 ? 1.0 : kNodata; });
        }
        else
        {
            world.Add("ice_firn", [](int r, int c)
                      { return r == 1 && c == 3 ? 1.0 : (r == 2 && c == 3 ? 2.0 : 0.0); });
        }
        const int status = world.Build(section.Text() + iceFirn.Text() + extra);
        if (status == 0)
        {
            world.Model().SelectWaterInputGrid(false);
            runoff_.assign(3, 0.0);
            runoffRows_ = {runoff_.data()};
            world.Model().SetQgArray(runoffRows_.data());
        }
        return status;
    }
    // One step of the given weather on every cell.
    static void Step(SnowWorld& world, double t, double p, long hour, long day, long month)
    {
        world.Fill(world.Grid("temperature"), Constant(t));
        world.Fill(world.Grid("temperature_night"), Constant(t));
        world.Fill(world.Grid("precipitation"), Constant(p));
        world.Model().Run(hour, day, month, 2001);
    }
    double Qg(int subbasin) const { return runoff_[static_cast<std::size_t>(subbasin)]; }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<LanduseRecord> landuse_;
    std::vector<double> runoff_;
    std::vector<double*> runoffRows_;
};

TEST_F(GlacierTest, SetUpFaultsNameTheirLineOrGrid)
{
    struct Case
    {
        const char* name;
        std::function<void(IceFirn&, Permafrost&)> change;
        std::function<void(SnowWorld&)> grids;  // after the glacier grids
        bool permafrost;
        int status;
        const char* message;
    };
    const auto none = [](SnowWorld&) {};
    const auto setGrid = [](const char* name, const tarnutest::CellFunction& value)
    { return [name, value](SnowWorld& world) { world.Fill(world.Grid(name), value); }; };
    const Case kCases[] = {
        {"glacier method 3", [](IceFirn& s, Permafrost&) { s.method = "3"; }, none, false, 80,
         "error in control file, [ice_firn]: Glacier-Method 3 lies outside its range 1 to 13 (1 "
         "or 11"},
        {"unreadable factor", [](IceFirn& s, Permafrost&) { s.factors.replace(0, 1, "x"); }, none,
         false, 17, "error in control file, DDFice  for ; snow_modelnot found!"},
        {"negative recession constant",
         [](IceFirn& s, Permafrost&) { s.reservoirs.replace(0, 1, "-2"); }, none, false, 80,
         "[ice_firn]: kice_els -2 lies outside its range 0 to 1000000 (0 excluded) time steps"},
        {"recession constant 0",
         [](IceFirn& s, Permafrost&) { s.reservoirs = "2 k\n5 k\n0 k\n0\n0\n0\n"; }, none, false,
         80, "[ice_firn]: ksnow_els 0 lies outside its range 0 to 1000000 (0 excluded)"},
        {"negative ice factor", [](IceFirn& s, Permafrost&) { s.factors.replace(0, 1, "-6"); },
         none, false, 80,
         "[ice_firn]: DDFice -6 lies outside its range 0 to 100 mm per °C and day"},
        {"Aice_max beyond what radiation melts",
         [](IceFirn& s, Permafrost&) { s.factors.replace(s.factors.find("0.0006"), 6, "0.02"); },
         none, false, 80,
         "[ice_firn]: Aice_max 0.02 lies outside its range 0 to 0.0108 mm per °C and Wh/m²"},
        {"radiation factors taken for albedos",
         [](IceFirn& s, Permafrost&)
         {
             s.method = "2";
             s.factors =
                 "0 DDFice\n0 DDFfirn\n0 DDFsnow\n2 MF\n0.2 Aice_min\n0.4 Aice_max\n"
                 "0.5 Asnow_min\n0.9 Asnow_max\n";
         },
         none, false, 80,
         "[ice_firn]: Aice_min 0.2 lies outside its range 0 to 0.0108 mm per °C and Wh/m²; a "
         "radiation factor, melt per °C above T0 and per Wh/m² of radiation in the step, no "
         "albedo"},
        {"negative initial outflow",
         [](IceFirn& s, Permafrost&) { s.reservoirs = "2 k\n5 k\n3 k\n-1\n0\n0\n"; }, none, false,
         80, "[ice_firn]: Qice_els -1 lies outside its range 0 to 2000 mm per step"},
        {"initial outflow 1e300",
         [](IceFirn& s, Permafrost&) { s.reservoirs = "2 k\n5 k\n3 k\n0\n1e300\n0\n"; }, none,
         false, 80, "[ice_firn]: Qfirn_els 1e+300 lies outside its range 0 to 2000 mm per step"},
        {"recession constant 1e300",
         [](IceFirn& s, Permafrost&) { s.reservoirs = "1e300 k\n5 k\n3 k\n0\n0\n0\n"; }, none,
         false, 80,
         "[ice_firn]: kice_els 1e+300 lies outside its range 0 to 1000000 (0 excluded) time steps"},
        {"firn levels 1e8", [](IceFirn& s, Permafrost&) { s.firnLine = "100000000 2000 5"; }, none,
         false, 80, "[ice_firn]: firn_levels 100000000 lies outside its range 1 to 1000"},
        {"elevation bands 1e9",
         [](IceFirn& s, Permafrost&) { s.vaLine = "28.5 1.36 1000000000 0"; }, none, false, 80,
         "numElevBands 1000000000 exceeds the 12 cells of the grid"},
        {"band weight 2e9", [](IceFirn& s, Permafrost&) { s.vaLine = "28.5 1.36 3 2000000000"; },
         none, false, 80, "extraWeightFactorBand0 2000000000 lies outside its range 0 to 10000"},
        {"negative debris scaling",
         [](IceFirn& s, Permafrost&)
         { s.dynamicOutputs.replace(s.dynamicOutputs.find("1 debris"), 8, "-1 debris"); },
         none, false, 80,
         "[ice_firn]: global debris scaling factor -1 lies outside its range 0 or more"},
        {"glacier share 1.5", [](IceFirn&, Permafrost&) {},
         [](SnowWorld& world) { world.Grid("GlacierizedCells")[2][3] = 1.5; }, false, 80,
         "GlacierizedCells (GlacierizedCells): the value 1.5 at row 2, column 3 is no glacierized "
         "share of the cell (0 to 1)"},
        {"glacier share -1", [](IceFirn&, Permafrost&) {},
         [](SnowWorld& world) { world.Grid("GlacierizedCells")[3][4] = -1.0; }, false, 80,
         "the value -1 at row 3, column 4 is no glacierized share"},
        {"glacier share NaN", [](IceFirn&, Permafrost&) {},
         [](SnowWorld& world) { world.Grid("GlacierizedCells")[3][4] = std::nan(""); }, false, 80,
         "the value nan at row 3, column 4 is no glacierized share"},
        {"ice_firn 3", [](IceFirn& s, Permafrost&) { s.method = "1"; },
         [](SnowWorld& world) { world.Grid("ice_firn")[2][2] = 3.0; }, false, 80,
         "ice_firn (ice_firn): the value 3 at row 2, column 2 is neither 1 (ice) nor 2 (firn)"},
        {"negative snow age", [](IceFirn&, Permafrost& p) { p.rest.replace(0, 1, "-5"); }, none,
         true, 80, "[permafrost]: Min_Snow_Age_Refreeze -5 lies outside its range 0 or more"},
        {"reduced k_sat 1e300",
         [](IceFirn&, Permafrost& p) { p.rest.replace(p.rest.find("1e-9"), 4, "1e300"); }, none,
         true, 80, "[permafrost]: reduced k_sat 1e+300 lies outside its range 0 to 1 m/s"},
        {"glacierized cell without code", [](IceFirn&, Permafrost&) {},
         setGrid("GlacierCodes",
                 [](int r, int c) { return DynamicShare(r, c) > 0.0 && r == 1 ? 1.0 : kNodata; }),
         false, 80,
         "GlacierCodes (must be an integer ID for each separate glacier) at row 2 and col 3"},
        {"no glacierized cell", [](IceFirn&, Permafrost&) {},
         setGrid("GlacierizedCells", Constant(0.0)), false, 80,
         "There are no glacierized cells in GlacierizedCells-grid"},
        {"no glacier code", [](IceFirn&, Permafrost&) {}, setGrid("GlacierCodes", Constant(0.0)),
         false, 80, "The GlacierCodes grid (GlacierCodes)contains nodata values only."},
        {"short firn line", [](IceFirn& s, Permafrost&) { s.firnLine = "2 2000"; }, none, false, 80,
         "Could not read the three parameters firn_levels (int),"},
        {"short date line", [](IceFirn& s, Permafrost&) { s.dateLine = "30"; }, none, false, 80,
         "Could not read the two parameters GMBEvalDay (int 1...31)"},
        {"no day of the year", [](IceFirn& s, Permafrost&) { s.dateLine = "31 9"; }, none, false,
         80, "[ice_firn]: GMBEvalDay 31 lies outside its range 1 to 30"},
        {"short volume-area line", [](IceFirn& s, Permafrost&) { s.vaLine = "28.5 1.36 3"; }, none,
         false, 80, "Could not read the four parameters VAscaling, VAexponent"},
        {"glacier in two subbasins", [](IceFirn&, Permafrost&) {},
         [](SnowWorld& world)
         {
             world.Grid("GlacierizedCells")[2][2] = 0.5;
             world.Grid("GlacierCodes")[2][2] = 1.0;
         },
         false, 84, "glacier 1 is located in more than one subbasin"},
        {"qglac without extension",
         [](IceFirn& s, Permafrost&)
         {
             s.method = "1";
             s.outputs.replace(s.outputs.find("qglac.stat"), 10, "qglacstat");
         },
         none, false, 103, "\"qglacstat\" has no \".\""},
        {"radiation missing", [](IceFirn& s, Permafrost&) { s.method = "12"; }, none, false, 33,
         "neither global_radiation nor Ieff_max found in memory"},
        {"permafrost method 2", [](IceFirn&, Permafrost& p) { p.method = "2"; }, none, true, 80,
         "[permafrost]: Permafrost-Method 2 lies outside its range 1 to 1"},
        {"write code of seven digits",
         [](IceFirn& s, Permafrost&) { s.outputs.replace(s.outputs.find('\n') + 1, 1, "6000000"); },
         none, false, 17,
         "[ice_firn]: write code for firn grid 6000000 lies outside its range 0 to 9999"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SnowWorld world(diag_, kBasin, "snow_model", true);
        IceFirn iceFirn;
        Permafrost permafrost;
        c.change(iceFirn, permafrost);
        AddInputs(world, landuse_);
        if (iceFirn.Dynamic())
        {
            world.Add("GlacierizedCells", DynamicShare);
            world.Add("GlacierCodes", [](int r, int column)
                      { return DynamicShare(r, column) > 0.0 ? 1.0 : kNodata; });
        }
        else
        {
            world.Add("ice_firn", Constant(1.0));
        }
        c.grids(world);
        if (c.permafrost)
        {
            world.Add("ThawCoeffPermaFrost", Constant(0.1));
            world.Add("PermafrostThawDepth", Constant(0.0));
            world.Add("root_depth1", Constant(1.0));
        }
        const int before = world.NextEntry();
        EXPECT_EQ(world.Build(Section().Text() + iceFirn.Text() +
                              (c.permafrost ? permafrost.Text() : "")),
                  c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(world.Model().GetControlFlag(), 0);
        // Nothing half-built stays in the pool.
        EXPECT_EQ(world.NextEntry(), before);
    }
}

TEST_F(GlacierTest, MissingSectionsAndGridsAreFatal)
{
    struct Case
    {
        const char* name;
        const char* glacierGrid;  // in the pool
        std::string text;
        bool permafrostGrids;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"method 1 without ice_firn", "GlacierizedCells", IceFirn{.method = "1"}.Text(), false, 33,
         "ice_firn not found in memory"},
        {"no [ice_firn]", "ice_firn", "", false, 17, "[ice_firn]"},
        {"no [permafrost]", "ice_firn", IceFirn{.method = "1"}.Text(), true, 17, "[permafrost]"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SnowWorld world(diag_, kBasin, "snow_model", true);
        AddInputs(world, landuse_);
        world.Add(c.glacierGrid, Constant(1.0));
        if (c.permafrostGrids)
        {
            world.Add("ThawCoeffPermaFrost", Constant(0.1));
            world.Add("PermafrostThawDepth", Constant(0.0));
            world.Add("root_depth1", Constant(1.0));
        }
        const int before = world.NextEntry();
        EXPECT_EQ(world.Build(Section().Text() + c.text), c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(world.NextEntry(), before);
    }
}

// Method 1 on daily steps, T0 0: ice melts 6 mm and firn 4 mm per degree and day once free of
// snow, less the snow's melt of the same step; snow melts 3 mm per degree and day.
// Only 1 reads the glacier state; every other value means the cold start of 0.
TEST_F(GlacierTest, ReadFlagOtherThanOneStartsColdWithAWarning)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    ASSERT_EQ(Build(world, IceFirn{.readGrids = 2}), 0) << console_.str();
    EXPECT_TRUE(
        Logged("control file, [ice_firn]: read grid parameter 2: only 1 reads "
               "the glacier grids"))
        << console_.str();
}

// The debris scaling factor multiplies the ice melt also without a debris grid: 0 runs, as the
// rules give it that meaning, and says that no ice melts.
TEST_F(GlacierTest, DebrisScalingZeroRunsWithAWarningThatNoIceMelts)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    IceFirn s;
    s.dynamicOutputs.replace(s.dynamicOutputs.find("1 debris"), 8, "0 debris");
    ASSERT_EQ(Build(world, s), 0) << console_.str();
    EXPECT_TRUE(
        Logged("WARNING: control file, [ice_firn]: global debris scaling factor 0: it "
               "multiplies the ice melt, so no ice melts"))
        << console_.str();
}

// The optional line of new glaciers may be left out: its defaults hold, and the WARNING says so on
// its own line.
TEST_F(GlacierTest, NewGlacierDefaultsWithAWarning)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    ASSERT_EQ(Build(world, IceFirn{.newGlacierLine = ""}), 0) << console_.str();
    EXPECT_TRUE(
        Logged("WARNING: Could not read the two optional parameters "
               "maxSnowPackToCreateGlacier (double),\n"))
        << console_.str();
}

// The glaciers are computed by the snow model: with it off a glacier grid does nothing, and the
// set-up says so.
TEST_F(GlacierTest, GlaciersWithTheSnowModelOffAreWarnedOf)
{
    const char* const kWarning =
        "WARNING: control file, [snow_model]: the snow model is switched off";
    for (const char* grid : {"ice_firn", "GlacierizedCells", ""})
    {
        SCOPED_TRACE(grid);
        console_.str("");
        SnowWorld world(diag_, kBasin, "snow_model", true);
        AddInputs(world, landuse_);
        if (*grid != '\0')
        {
            world.Add(grid, Constant(1.0));
        }
        Section off;
        off.controlFlag = 0;
        ASSERT_EQ(world.Build(off.Text() + IceFirn{.method = "1"}.Text()), 0) << console_.str();
        EXPECT_EQ(world.Model().GetControlFlag(), 0);
        EXPECT_EQ(Logged(kWarning), *grid != '\0') << console_.str();
        if (*grid != '\0')
        {
            EXPECT_TRUE(Logged(std::string("the glacier grid \"") + grid + "\" is given"));
        }
    }
}

TEST_F(GlacierTest, StaticGlacierMeltsByHand)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    ASSERT_EQ(Build(world, IceFirn{.method = "1"}), 0) << console_.str();
    Step(world, 5.0, 0.0, 24, 1, 3);
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_ice")[1][3], 30.0);
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_firn")[2][3], 20.0);
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_ice")[2][2], 0.0);
    // Subbasin 2: 6 cells, 2 of them glacier (a = 1/3); inputs over the glacier 15 and 10 mm.
    const double ice = (1.0 - std::exp(-1.0 / 2.0)) * 15.0;
    const double firn = (1.0 - std::exp(-1.0 / 5.0)) * 10.0;
    EXPECT_NEAR(Qg(2), (ice + firn) / 3.0, 1e-12);
    EXPECT_EQ(Qg(1), 0.0);

    Step(world, -5.0, 10.0, 24, 2, 3);  // 10 mm of snow on the glaciers
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_ice")[1][3], 0.0);
    EXPECT_DOUBLE_EQ(world.Grid("snowstorage_solid")[1][3], 10.0);
    Step(world, 2.0, 0.0, 24, 3, 3);  // 6 mm of snow melt: the ice stays covered
    EXPECT_DOUBLE_EQ(world.Grid("snowstorage_solid")[1][3], 4.0);
    EXPECT_NEAR(world.Grid("snowcover_outflow")[1][3], 5.6, 1e-12);
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_ice")[1][3], 0.0);
    Step(world, 4.0, 0.0, 24, 4, 3);  // the last 4 mm go, then the ice: 24 - 4 and 16 - 4
    EXPECT_NEAR(world.Grid("snowcover_outflow")[1][3], 4.4, 1e-12);
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_ice")[1][3], 20.0);
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_firn")[2][3], 12.0);
}

// Method 2 by hand on 21 March, where the seasonal factors are their means (Aice 0.0004, Asnow
// 0.0002): a day of 5000 Wh/m² at 5 °C melts 5 (2.4 + 5000 x 0.0004) = 22 mm of ice and
// 5 (2.4 + 5000 x 0.0002) = 17 mm of firn, below the 54 mm that all of the radiation could melt.
TEST_F(GlacierTest, RadiationMethodMeltsByHand)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    world.Add("global_radiation", Constant(5000.0));
    ASSERT_EQ(Build(world, IceFirn{.method = "2"}), 0) << console_.str();
    Step(world, 5.0, 0.0, 24, 21, 3);
    EXPECT_NEAR(world.Grid("melt_from_ice")[1][3], 22.0, 1e-12);
    EXPECT_NEAR(world.Grid("melt_from_firn")[2][3], 17.0, 1e-12);
}

// The snow statistics show what left the snow as water, each part of a cell by its share. 10 mm
// of snow fall on every part; the snow evaporation of the evapotranspiration then takes 1.359 mm
// from the glacier's snow of (1, 3) and (2, 3) and 0.5 mm from the snow beside the glacier of
// (2, 3). At +4 deg C (12 mm of melt) all snow leaves: (1, 3), all glacier, gives 8.641 mm, (2, 3),
// half glacier, 0.5 x 9.5 + 0.5 x 8.641 = 9.0705 mm, every other cell 10 mm: the basin mean of
// the eight cells is 77.7115 / 8 mm, both for the outflow and for the outflow of steps with melt.
TEST_F(GlacierTest, SnowStatisticsShowWhatLeftBothPartsAsWater)
{
    SnowWorld world(diag_, {"1111", "1111"}, "snow_model", true);
    Section section;
    for (const char* name : {"snowout.stat 0", "meltout.stat 0"})
    {
        section.outputs.replace(section.outputs.find(name) + std::string(name).size() - 1, 1,
                                "1001");
    }
    ASSERT_EQ(Build(world, IceFirn(), "", section), 0) << console_.str();
    Step(world, -5.0, 10.0, 24, 1, 3);
    const Matrix glacierSolid = world.Grid("SolidSnowStorage_onGlacier");
    ASSERT_DOUBLE_EQ(glacierSolid[1][3], 10.0);
    glacierSolid[1][3] = 10.0 - 1.359;
    glacierSolid[2][3] = 10.0 - 1.359;
    world.Grid("snowstorage_solid")[2][3] = 9.5;
    Step(world, 4.0, 0.0, 24, 2, 3);
    world.Model().FlushStatistics();
    EXPECT_DOUBLE_EQ(world.Grid("SnowMelt_onGlacier")[1][3], 8.641);
    const double mean = (6 * 10.0 + 8.641 + 0.5 * 9.5 + 0.5 * 8.641) / 8.0;
    for (const char* file : {"snowout.stat", "meltout.stat"})
    {
        SCOPED_TRACE(file);
        EXPECT_NEAR(tarnutest::LastStatisticValue(file), mean, 1e-4);
    }
}

// Method 11: 5 mm per layer and 100 m above the firn base, two layers; firn melts youngest first,
// the rest of the melt comes from the ice, and the mass balance loses all of it once.
TEST_F(GlacierTest, FirnMeltsLayerByLayerThenTheIce)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    IceFirn iceFirn;
    iceFirn.firnLine = "2 0 5";
    ASSERT_EQ(Build(world, iceFirn), 0) << console_.str();
    const Matrix3D layers = world.Pool()[world.Index("firn_WE_stack")].stack;
    // Cell (2, 3) lies 400 + 50 * 2 + 3 m high: 25.15 mm per layer.
    EXPECT_NEAR(layers[2][3][1], 25.15, 1e-12);
    EXPECT_NEAR(world.Grid("firn_WE_stack")[2][3], 50.3, 1e-12);
    EXPECT_EQ(world.Grid("firn_WE_stack")[2][2], kNodata);

    Step(world, 10.0, 0.0, 24, 1, 6);  // 40 mm of firn melt
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_firn")[2][3], 40.0);
    EXPECT_NEAR(layers[2][3][1], 0.0, 1e-12);
    EXPECT_NEAR(layers[2][3][2], 10.3, 1e-12);
    Step(world, 10.0, 0.0, 24, 2, 6);  // 10.3 mm of firn left, 29.7 mm from the ice below
    EXPECT_NEAR(world.Grid("melt_from_firn")[2][3], 10.3, 1e-12);
    EXPECT_NEAR(world.Grid("melt_from_ice")[2][3], 29.7, 1e-12);
    EXPECT_NEAR(world.Grid("firn_WE_stack")[2][3], 0.0, 1e-12);
    Step(world, 10.0, 0.0, 24, 3, 6);  // ice alone: 60 mm
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_ice")[2][3], 60.0);
    EXPECT_NEAR(world.Grid("GlacierMassBalance")[2][3], -140.0, 1e-12);
    EXPECT_DOUBLE_EQ(world.Grid("GlacierizedCellsOld")[2][3], 0.5);
}

// On the day of the yearly step: snow above 1000 mm of a glacier cell moves onto its glacier and
// becomes the youngest firn with the glacier's snow, the deepest layer turns to ice; deep snow
// without glacier starts one of share 0.25. Each cell keeps its water.
TEST_F(GlacierTest, YearlyStepKeepsEveryCellsWater)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    IceFirn iceFirn;
    iceFirn.firnLine = "2 0 5";
    ASSERT_EQ(Build(world, iceFirn), 0) << console_.str();
    world.Grid("snowstorage_solid")[2][3] = 1400.0;
    world.Grid("snowstorage_liquid")[2][3] = 100.0;
    world.Grid("SolidSnowStorage_onGlacier")[2][3] = 200.0;
    world.Grid("LiquidSnowStorage_onGlacier")[2][3] = 20.0;
    world.Grid("snowstorage_solid")[1][1] = 1300.0;
    const Matrix3D layers = world.Pool()[world.Index("firn_WE_stack")].stack;
    const double layer = 25.15;  // mm, each of the two layers of (2, 3)
    const double before = 0.5 * 1500.0 + 0.5 * (220.0 + 2 * layer);

    Step(world, -10.0, 0.0, 24, 30, 9);
    const double open =
        world.Grid("snowstorage_solid")[2][3] + world.Grid("snowstorage_liquid")[2][3];
    EXPECT_NEAR(open, 1000.0, 1e-9);
    EXPECT_NEAR(layers[2][3][1], 220.0 + 500.0, 1e-9);
    EXPECT_NEAR(layers[2][3][2], layer, 1e-12);
    EXPECT_NEAR(0.5 * open + 0.5 * (layers[2][3][1] + layers[2][3][2]) + 0.5 * layer, before, 1e-9);
    EXPECT_EQ(world.Grid("SolidSnowStorage_onGlacier")[2][3], 0.0);
    // The liquid share of the open pack stays 1/15.
    EXPECT_NEAR(world.Grid("snowstorage_liquid")[2][3], 1000.0 / 15.0, 1e-9);

    // The new glacier: 1000 mm stay on the open part, 300 mm times 3 join the 1300 mm.
    EXPECT_EQ(world.Grid("GlacierizedCells")[1][1], 0.25);
    EXPECT_EQ(world.Grid("GlacierCodes")[1][1], 2.0);
    EXPECT_NEAR(world.Grid("snowstorage_solid")[1][1], 1000.0, 1e-9);
    EXPECT_NEAR(layers[1][1][1], 2200.0, 1e-9);
    EXPECT_EQ(layers[1][1][2], 0.0);
    EXPECT_NEAR(0.75 * 1000.0 + 0.25 * layers[1][1][1], 1300.0, 1e-9);
    EXPECT_NEAR(world.Grid("GlacierMassBalance")[1][1], 2200.0, 1e-9);
    EXPECT_NEAR(world.Grid("OldGlacierMassBalance")[1][1], 2200.0, 1e-9);

    // Subbasin 1 has its first glacier: its firn melt reaches the runoff.
    EXPECT_EQ(Qg(1), 0.0);
    Step(world, 10.0, 0.0, 24, 1, 10);
    EXPECT_DOUBLE_EQ(world.Grid("melt_from_firn")[1][1], 40.0);
    EXPECT_GT(Qg(1), 0.0);
}

// A subbasin whose glaciers are gone after the yearly step holds no glacier water any more.
TEST_F(GlacierTest, ReservoirsEmptyOnceTheGlaciersAreGone)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    ASSERT_EQ(Build(world, IceFirn()), 0) << console_.str();
    Step(world, 10.0, 0.0, 24, 29, 9);
    const double before = Qg(2);
    EXPECT_GT(before, 0.0);
    // The glacier melted away during the last day.
    world.Fill(world.Grid("GlacierizedCells"), Constant(0.0));
    world.Fill(world.Grid("GlacierCodes"), Constant(kNodata));
    Step(world, -10.0, 0.0, 24, 30, 9);
    // Its reservoirs still ran off in the step of the yearly update, without new melt.
    EXPECT_GT(Qg(2), 0.0);
    EXPECT_LT(Qg(2), before);
    Step(world, -10.0, 0.0, 24, 1, 10);
    EXPECT_EQ(Qg(2), 0.0);
    EXPECT_EQ(world.Grid("GlacierizedCells")[1][3], 0.0);
}

// The yearly step comes with the step that ends the configured day: the daily step of hour 24,
// the hourly step of hour 24, or with hours stamped 0 to 23 the first step of the next day.
TEST_F(GlacierTest, YearlyStepComesAtTheEndOfTheDay)
{
    struct Case
    {
        const char* name;
        double stepMinutes;
        std::vector<std::vector<long>> steps;  // hour, day, month
        int firesAt;                           // index of the step that fires
    };
    const Case kCases[] = {
        {"daily", 1440.0, {{24, 29, 9}, {24, 30, 9}, {24, 1, 10}}, 1},
        {"hourly", 60.0, {{22, 30, 9}, {23, 30, 9}, {24, 30, 9}, {1, 1, 10}}, 2},
        {"hours 0 to 23", 60.0, {{22, 30, 9}, {23, 30, 9}, {0, 1, 10}, {1, 1, 10}}, 2},
        {"other day", 1440.0, {{24, 29, 8}, {24, 30, 8}}, -1},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        SnowWorld world(diag_, kBasin, "snow_model", true);
        Section section;
        section.timeStep = c.stepMinutes;
        ASSERT_EQ(Build(world, IceFirn(), "", section), 0) << console_.str();
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            world.Grid("snowstorage_solid")[1][1] = 1300.0;
            Step(world, -10.0, 0.0, c.steps[i][0], c.steps[i][1], c.steps[i][2]);
            EXPECT_EQ(world.Grid("GlacierizedCells")[1][1] > 0.0,
                      c.firesAt >= 0 && static_cast<int>(i) >= c.firesAt)
                << i;
        }
    }
}

// Snow-free days thaw the ground by 0.1 m per square root of a day and bound the root depth;
// five days of snow cover freeze it again.
TEST_F(GlacierTest, ThawDepthFollowsSnowFreeDays)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    world.Add("ThawCoeffPermaFrost", [](int r, int) { return r == 3 ? kNodata : 0.1; });
    world.Add("PermafrostThawDepth", Constant(0.0));
    world.Add("root_depth1", Constant(1.5));
    ASSERT_EQ(Build(world, IceFirn(), Permafrost().Text()), 0) << console_.str();
    // Created where the pool held none: 0 inside the zones.
    EXPECT_EQ(world.Grid("SnowCoverDaysGrid")[2][2], 0.0);
    EXPECT_EQ(world.Grid("SnowCoverDaysGrid")[1][4], kNodata);
    // The land-use update sets the root depth anew each day.
    const auto step = [&](double t, double p, int day)
    {
        world.Fill(world.Grid("root_depth1"), Constant(1.5));
        Step(world, t, p, 24, day, 7);
    };
    for (int day = 1; day <= 4; ++day)
    {
        step(5.0, 0.0, day);
    }
    EXPECT_NEAR(world.Grid("PermafrostThawDepth")[2][2], 0.2, 1e-15);
    EXPECT_NEAR(world.Grid("root_depth1")[2][2], 0.2, 1e-15);
    EXPECT_DOUBLE_EQ(world.Grid("SnowFreeDaysGrid")[2][2], 4.0);
    // A cell without coefficient keeps its depths.
    EXPECT_EQ(world.Grid("root_depth1")[3][2], 1.5);
    for (int day = 5; day <= 9; ++day)
    {
        step(-5.0, day == 5 ? 20.0 : 0.0, day);
        EXPECT_NEAR(world.Grid("PermafrostThawDepth")[2][2], day < 9 ? 0.2 : 0.0, 1e-15) << day;
    }
    EXPECT_EQ(world.Grid("SnowFreeDaysGrid")[2][2], 0.0);
    EXPECT_EQ(world.Grid("root_depth1")[2][2], 0.0);
}

TEST_F(GlacierTest, SeasonalRadiationFactors)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    ASSERT_EQ(Build(world, IceFirn()), 0) << console_.str();
    // Day 80 (21 March) is the mean, day 171 (20 June) within a ten-thousandth of the maximum.
    EXPECT_NEAR(world.Model().GetIceRadiationFactor(21, 3), 0.0004, 1e-18);
    EXPECT_NEAR(world.Model().GetSnowRadiationFactor(21, 3), 0.0002, 1e-18);
    EXPECT_NEAR(world.Model().GetIceRadiationFactor(20, 6), 0.0006, 1e-8);
}

// A glacier of the southern hemisphere gives each pair the other way round: its factors are
// largest in December and smallest in June, as the sine of the day of the year takes them.
TEST_F(GlacierTest, RadiationFactorsOfTheSouthernHemisphereRunWithAWarning)
{
    SnowWorld world(diag_, kBasin, "snow_model", true);
    world.Add("global_radiation", Constant(500.0));
    IceFirn iceFirn;
    iceFirn.method = "12";
    iceFirn.factors =
        "0 DDFice\n0 DDFfirn\n0 DDFsnow\n2.4 MF\n0.0006 Aice_min\n0.0002 Aice_max\n"
        "0.0003 Asnow_min\n0.0001 Asnow_max\n";
    ASSERT_EQ(Build(world, iceFirn), 0) << console_.str();
    EXPECT_TRUE(
        Logged("WARNING: control file, [ice_firn]: Aice_min 6e-04: above Aice_max 2e-04: "
               "the factor runs from 6e-04 in December to 2e-04 in June"))
        << console_.str();
    EXPECT_TRUE(Logged("[ice_firn]: Asnow_min 3e-04: above Asnow_max 1e-04"));
    EXPECT_NEAR(world.Model().GetIceRadiationFactor(21, 3), 0.0004, 1e-18);
    EXPECT_NEAR(world.Model().GetIceRadiationFactor(20, 6), 0.0002, 1e-8);
    EXPECT_NEAR(world.Model().GetSnowRadiationFactor(20, 6), 0.0001, 1e-8);
}

// The value of the label's line of subbasin i in a state section, -1 when there is none.
double StoredValue(const std::string& text, int i, const std::string& label)
{
    std::istringstream lines(text);
    std::string line;
    const std::string start = std::to_string(i) + "\t";
    while (std::getline(lines, line))
    {
        if (line.rfind(start, 0) == 0 && line.find(label) != std::string::npos)
        {
            return std::stod(line.substr(start.size()));
        }
    }
    return -1.0;
}

// The reservoirs go into the section with all their digits and come back from it: a warm step
// starts from the stored outflows.
TEST_F(GlacierTest, StateSectionRoundTrip)
{
    const double ice = (1.0 - std::exp(-1.0 / 2.0)) * 15.0;
    const double firn = (1.0 - std::exp(-1.0 / 5.0)) * 10.0;
    {
        SnowWorld world(diag_, kBasin, "snow_model", true);
        ASSERT_EQ(Build(world, IceFirn{.method = "1"}), 0) << console_.str();
        world.Model().ReadStorageFile("state.txt", 0);
        world.Model().SetActive(1);
        Step(world, 5.0, 0.0, 24, 1, 3);
        world.Model().ReleaseModule();
    }
    const std::string text = tarnutest::ReadTextFile("state.txt");
    EXPECT_EQ(
        text.rfind("[snow_model]\n2 (number of subasins)\n1\t0(TG code and Qice_slr value)\n", 0),
        0u)
        << text;
    EXPECT_NEAR(StoredValue(text, 2, "Qice_slr"), ice, 1e-14);
    EXPECT_NEAR(StoredValue(text, 2, "Qfirn_slr"), firn, 1e-14);
    EXPECT_EQ(StoredValue(text, 2, "Qsnow_slr"), 0.0);
    EXPECT_EQ(text.substr(text.size() - 3), ")\n\n");

    // A cold day: the stored outflows recede.
    SnowWorld world(diag_, kBasin, "snow_model", true);
    ASSERT_EQ(Build(world, IceFirn{.method = "1"}), 0) << console_.str();
    world.Model().ReadStorageFile("state.txt", 1);
    Step(world, -5.0, 0.0, 24, 2, 3);
    EXPECT_NEAR(Qg(2), (ice * std::exp(-1.0 / 2.0) + firn * std::exp(-1.0 / 5.0)) / 3.0, 1e-14);
}

TEST_F(GlacierTest, StateSectionFaultsAndColdStarts)
{
    const std::string block =
        "1\t0(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr "
        "value)\n1\t0(TG code and Qsnow_slr value)\n";
    const std::string second =
        "2\t1.5(TG code and Qice_slr value)\n2\t0(TG code and Qfirn_slr "
        "value)\n2\t0(TG code and Qsnow_slr value)\n\n";
    struct Case
    {
        const char* name;
        const char* file;  // null: no file
        std::string text;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"other subbasin count", "state.txt",
         "[unsatzon_model]\n[snow_model]\n3 (number of subasins)\n" + block + second, 71,
         "(snow model) error in storage file content reading number of subbasins in state.txt:\n"
         "value in actual control is:   2\nbut value in storage file is: 3"},
        {"subbasin out of its place", "state.txt",
         "[snow_model]\n2 (number of subasins)\n" + second + block, 71,
         "reading subbasin code in state.txt:\nvalue in actual control is:   1"},
        {"cut short", "state.txt", "[snow_model]\n2 (number of subasins)\n" + block, 71,
         "reading subbasin 2 (TG code and Qice_slr value): the section [snow_model] of state.txt "
         "ends or holds no number there"},
        {"no section", "state.txt", "[routing_model]\nsnow_model (a label)\n", 0,
         "in snow/glacier model: [snow_model] not found in storage content file state.txt"},
        {"no file", nullptr, "", 0,
         "in snow/glacier model: error opening storage content file state.txt"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        std::remove("state.txt");
        if (c.file != nullptr)
        {
            tarnutest::WriteTextFile(c.file, c.text);
        }
        SnowWorld world(diag_, kBasin, "snow_model", true);
        ASSERT_EQ(Build(world, IceFirn{.method = "1"}), 0) << console_.str();
        int status = 0;
        try
        {
            world.Model().ReadStorageFile("state.txt", 1);
        }
        catch (int code)
        {
            status = code;
        }
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        if (status == 0)
        {
            EXPECT_TRUE(Logged("glacier model will be run with cold start initialization values"));
            // The control file's start values: 0.
            Step(world, -5.0, 0.0, 24, 2, 3);
            EXPECT_EQ(Qg(2), 0.0);
        }
    }
}

// Read control 2 writes no section; a snow model without glaciers writes one of zeros.
TEST_F(GlacierTest, StateSectionWrittenOrLeftOut)
{
    struct Case
    {
        const char* name;
        bool glaciers;
        int readControl;
        bool written;
    };
    const Case kCases[] = {
        {"read control 2", true, 2, false},
        {"read control 4", true, 4, false},
        {"no glaciers", false, 0, true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::remove("state.txt");
        {
            SnowWorld world(diag_, kBasin, "snow_model", true);
            if (c.glaciers)
            {
                ASSERT_EQ(Build(world, IceFirn{.method = "1"}), 0) << console_.str();
            }
            else
            {
                AddInputs(world, landuse_);
                ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
                world.Model().SelectWaterInputGrid(false);
                runoffRows_ = {runoff_.data()};
                world.Model().SetQgArray(runoffRows_.data());
            }
            world.Model().ReadStorageFile("state.txt", c.readControl);
            world.Model().SetActive(1);
            Step(world, 5.0, 0.0, 24, 1, 3);
        }
        const std::string text = tarnutest::ReadTextFile("state.txt");
        EXPECT_EQ(!text.empty(), c.written);
        if (c.written)
        {
            EXPECT_EQ(text,
                      "[snow_model]\n2 (number of subasins)\n"
                      "1\t0(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n"
                      "1\t0(TG code and Qsnow_slr value)\n2\t0(TG code and Qice_slr value)\n"
                      "2\t0(TG code and Qfirn_slr value)\n2\t0(TG code and Qsnow_slr value)\n"
                      "\n");
        }
    }
}

}  // namespace
