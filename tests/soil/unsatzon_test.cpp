#include "soil/unsatzon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "soil/soilstart.h"
#include "tests/soil/soilfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using soiltest::HeatSection;
using soiltest::kNodata;
using soiltest::LoggedNumber;
using soiltest::LogLine;
using soiltest::Section;
using soiltest::SoilWorld;

// Subbasins 1 and 2 and a cell of code 0 (row 3, column 1).
const tarnutest::Basin kBasin = {
    ".1122",
    "11122",
    "01122",
    "..12.",
};

constexpr double kPi = 3.141592653;

// The grids registered after the state grids, in order: from "q_down" to the root-zone moisture,
// from "GWTableExtern" to the macropore infiltration, and the fluxes.
const std::vector<std::string> kMoistureGrids = {"q_down", "q_downext", "SB_1_grid",
                                                 "MeanThetaInRootZone"};
const std::vector<std::string> kCommonGrids = {"GWTableExtern", "Balance", "tangens_beta",
                                               "SB_2_grid", "macropore_infiltration"};
const std::vector<std::string> kFluxGrids = {"ROOTgrid",
                                             "groundwater_recharge",
                                             "Capillar_Uprise",
                                             "Percolation",
                                             "directflow",
                                             "interflow",
                                             "infiltration_excess",
                                             "total_infiltration",
                                             "infiltration_saturation"};

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class UnsatzonTest : public tarnutest::TempDirTest
{
protected:
    // Takes every pool entry but the last free ones.
    static void FillPool(SoilWorld& world, int free)
    {
        static char filler[] = "filler";
        for (int i = world.NextEntry(); i < kNoFreeGridIndex - free; ++i)
        {
            world.Pool()[i].fileName = filler;
            world.Pool()[i].internalName = filler;
            world.Pool()[i].data = world.Grid("zones");
        }
    }
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // The internal names of the pool entries from first on, up to the first free one.
    static std::vector<std::string> NamesFrom(SoilWorld& world, int first)
    {
        std::vector<std::string> names;
        for (int i = first; world.Pool()[i].internalName != nullptr; ++i)
        {
            names.emplace_back(world.Pool()[i].internalName);
        }
        return names;
    }
    // The grids every option asks for.
    void AddOptionInputs(SoilWorld& world)
    {
        world.Add("max_ponding_storage", tarnutest::Constant(0.05));
        world.Add("drainage_depth", tarnutest::Constant(0.76));
        world.Add("drainage_distance", tarnutest::Constant(10.0));
        world.Add("clay_depth", tarnutest::Constant(2.0));
        world.Add("temperature", tarnutest::Constant(5.0));
        world.Add("gw_k_x_1", tarnutest::Constant(1e-4));
        world.Add("gw_k_y_1", tarnutest::Constant(1e-4));
        world.Add("irrigation_codes", [](int, int c) { return c == 1 ? 0.0 : (c <= 3 ? 1 : 2); });
        rules_.assign(3, IrrigationRule{});
        rules_[0].code = 2;
        for (int k = 1; k <= 2; ++k)
        {
            rules_[k].code = 10 * k;
            rules_[k].method = k == 1 ? 1 : 4;
            rules_[k].psi_dry = 20.0;
            rules_[k].psi_wet = 3.45;
        }
        world.Args().irrigationTable = rules_.data();
    }
    static Section AllOptions()
    {
        Section section;
        section.method = 3;
        section.ponding = 1;
        section.drainage = 1;
        section.clay = 1;
        section.others = HeatSection();
        return section;
    }
    static double Value(SoilWorld& world, const std::string& name, int r, int c)
    {
        return world.Grid(name)[r][c];
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<IrrigationRule> rules_;
};

TEST_F(UnsatzonTest, RegistersItsGridsInOrderAndFreesThemAtItsEnd)
{
    struct Case
    {
        const char* name;
        bool options;
        int readGrids;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"cold start", false, 0,
         Joined({{"groundwater_distance", "geodetic_heads", "theta", "hydraulic_heads", "baseflow",
                  "groundwater_level", "Theta_in_GWLEVEL"},
                 kMoistureGrids,
                 kCommonGrids,
                 kFluxGrids})},
        {"cold start with every option", true, 0,
         Joined({{"groundwater_distance", "ponding_storage", "geodetic_heads", "theta",
                  "hydraulic_heads", "T_Lower_Boundary_Condition", "Soil_Temperature_Stack",
                  "baseflow", "groundwater_level", "Theta_in_GWLEVEL"},
                 kMoistureGrids,
                 {"irrigation_amounts", "Max_Pumping", "SBLOW_grid", "SBHIGH_grid", "ETR2ETP"},
                 kCommonGrids,
                 {"number_of_substeps"},
                 kFluxGrids,
                 {"frozenSoilInGroundwater", "ThawDepthTMod", "drainage_flow", "drainage_level"}})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoilWorld world(diag_, kBasin);
        Section section = c.options ? AllOptions() : Section();
        if (c.options)
        {
            AddOptionInputs(world);
        }
        const int first = world.NextEntry();
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        EXPECT_EQ(NamesFrom(world, first), c.expected);
        // Files and write codes from the section; the fixed grids are named by themselves.
        const GridPoolEntry& theta = world.Pool()[world.Index("theta")];
        EXPECT_STREQ(theta.fileName, "theta.stk");
        EXPECT_EQ(theta.levelCount, 3);
        EXPECT_NE(theta.stack, nullptr);
        EXPECT_NE(theta.data, nullptr);
        EXPECT_STREQ(world.Pool()[world.Index("Balance")].fileName, "Balance");
        EXPECT_EQ(world.Pool()[world.Index("q_downext")].levelCount, 3);
        world.Release();
        EXPECT_EQ(world.Pool()[first].internalName, nullptr);
        EXPECT_EQ(world.Pool()[first].data, nullptr);
    }
}

TEST_F(UnsatzonTest, ColdStartStateOfEveryOwnCell)
{
    SoilWorld world(diag_, kBasin);
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    const Matrix3D theta = world.Stack("theta");
    const Matrix3D geodetic = world.Stack("geodetic_heads");
    const Matrix3D heads = world.Stack("hydraulic_heads");
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            SCOPED_TRACE(testing::Message() << "cell " << r << ", " << c);
            if (!world.Own(r, c))
            {
                EXPECT_EQ(theta[r][c][1], kNodata);
                EXPECT_EQ(geodetic[r][c][3], kNodata);
                EXPECT_EQ(heads[r][c][2], kNodata);
                for (const char* name : {"groundwater_distance", "groundwater_level",
                                         "Theta_in_GWLEVEL", "directflow", "tangens_beta"})
                {
                    EXPECT_EQ(Value(world, name, r, c), kNodata) << name;
                }
                EXPECT_EQ(Value(world, "GWTableExtern", r, c), 0.0);
                continue;
            }
            const SoilRecord& soil = world.SoilAt(r, c);
            const double surface = 400.0 + 50.0 * r + c;
            const double expectedGeodetic[] = {surface, surface - 0.25, surface - 0.75,
                                               surface - 1.5};
            for (int k = 0; k <= 3; ++k)
            {
                EXPECT_DOUBLE_EQ(geodetic[r][c][k], expectedGeodetic[k]);
            }
            // ini_gw_level 2 of three layers: layers 1 and 2 above the middle of layer 3.
            EXPECT_EQ(theta[r][c][1], soil.GetWaterContent(1, 1.0));
            EXPECT_EQ(theta[r][c][2], soil.GetWaterContent(2, 0.625));
            EXPECT_EQ(theta[r][c][3], soil.theta_sat[3]);
            EXPECT_DOUBLE_EQ(heads[r][c][3], surface - 1.125);
            EXPECT_EQ(Value(world, "groundwater_level", r, c), 3.0);
            EXPECT_DOUBLE_EQ(Value(world, "groundwater_distance", r, c), -0.75);
            EXPECT_EQ(Value(world, "Theta_in_GWLEVEL", r, c), theta[r][c][2]);
            EXPECT_EQ(Value(world, "baseflow", r, c), 0.0);
            EXPECT_EQ(Value(world, "directflow", r, c), 0.0);
            EXPECT_DOUBLE_EQ(Value(world, "tangens_beta", r, c), 10.0 * r * kPi / 180.0);
        }
    }
    // The soil model ranks its own subbasins: codes 0, 1 and 2.
    EXPECT_EQ(world.Model().zoneCount, 3);
    EXPECT_EQ(world.Model().maxZoneCode, 2);
    EXPECT_EQ(world.Model().zoneIndex[0], 1);
    EXPECT_EQ(world.Model().GetKelsqd()[1], 180.0);
    EXPECT_EQ(world.Model().GetKelsqi()[3], 480.0);
    EXPECT_STREQ(world.Model().GetStorageFileName(), "state.txt_0");
    EXPECT_EQ(world.Model().GetReadGridsFlag(), 0);
    EXPECT_TRUE(Logged("Warning! There was no flow travel time grid for surface runoff read in"));
}

// Until the runoff arrays are built a run with the soil model stops where they are asked for.
TEST_F(UnsatzonTest, RunoffArraysAskedForAfterConstructionStopTheRun)
{
    SoilWorld world(diag_, kBasin);
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    EXPECT_EQ(soiltest::ThrownCode([&] { world.Model().GetQgArray(); }), 57);
    EXPECT_TRUE(
        Logged("Qg not initialized (may be, tracer module not linked? -> programmers error!)"));
    EXPECT_EQ(soiltest::ThrownCode([&] { world.Model().GetQBArray(); }), 57);
    EXPECT_TRUE(Logged("QBb not initialized"));
    const int first = world.Index("groundwater_distance");
    world.Model().EndOfRunBalance(0);
    EXPECT_TRUE(Logged("deleting module unsatzon_model"));
    EXPECT_EQ(world.Pool()[first].internalName, nullptr);
}

TEST_F(UnsatzonTest, StartBalanceEqualsTheWaterOfTheWrittenStack)
{
    SoilWorld world(diag_, kBasin);
    world.Args().writeDoubleGrids = true;
    Section section;
    section.writeCodes[kThetaStack] = 1;
    section.controlCell = "2 2";
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    world.Model().WriteStackOutput(world.Index("theta"));
    const std::vector<double> values = soiltest::ReadDoubleStack("theta.stk");
    ASSERT_EQ(values.size(), static_cast<std::size_t>(4 * 5 * 4));
    double water = 0.0;  // m
    int cells = 0;
    double controlWater = 0.0;
    for (int r = 1; r <= 4; ++r)
    {
        for (int c = 1; c <= 5; ++c)
        {
            const double* theta = &values[((r - 1) * 5 + (c - 1)) * 4];
            const double column = 0.25 * theta[1] + 0.5 * theta[2] + 0.75 * theta[3];
            controlWater += r == 2 && c == 2 ? column : 0.0;
            // Cells of code 0 are left out.
            if (kBasin[r - 1][c - 1] > '0')
            {
                water += column;
                ++cells;
            }
        }
    }
    const std::string log = tarnutest::ReadTextFile("modell_0.log");
    const std::string open = LogLine(log, "mean soil water content for unglacierized");
    EXPECT_NEAR(LoggedNumber(open), water / cells, 5e-7) << log;
    EXPECT_NE(open.find("cells at model-start: "), std::string::npos);
    EXPECT_EQ(LoggedNumber(LogLine(log, "mean soil water content for all cells at model-start: ")),
              LoggedNumber(open));
    EXPECT_EQ(LogLine(log, "mean soil water content for partly or completely glacierized"),
              "mean soil water content for partly or completely glacierized cells at "
              "model-start: 0.000000 m^3/m^2");
    EXPECT_NEAR(LoggedNumber(LogLine(
                    log, "soil water content (for control point r=2 c=2) at model-start: ")),
                1000.0 * controlWater, 5e-7)
        << log;
}

TEST_F(UnsatzonTest, AModelLogThatCannotBeWrittenIsFatal)
{
    SoilWorld world(diag_, kBasin);
    std::filesystem::create_directory("modell_0.log");
    const int first = world.NextEntry();
    EXPECT_EQ(world.Build(Section().Text()), 5);
    EXPECT_TRUE(Logged("error opening log file modell_0.log")) << console_.str();
    EXPECT_EQ(world.Pool()[first].internalName, nullptr);
}

TEST_F(UnsatzonTest, ControlCellFilesHaveTheirHeaders)
{
    SoilWorld world(diag_, kBasin);
    // Two land-use layers.
    std::vector<MultiLayerLanduseRecord> multiLayer(2);
    multiLayer[0].Code = 1;
    multiLayer[1].LayerCount = 2;
    world.Args().multiLayerTable = multiLayer.data();
    for (const char* name :
         {"landuse2", "root_depth2", "vegetation_coverage_degree2", "leaf_area_index2",
          "SurfaceCanopyResistance2", "SurfaceIntercepResistance2", "RoughnessLength2",
          "pot_transpiration2", "real_transpiration2"})
    {
        world.Add(name, tarnutest::Constant(1.0));
    }
    world.Add("temperature", tarnutest::Constant(5.0));
    Section section;
    section.controlCell = "2 3";
    section.others = HeatSection();
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    const std::string dates = "YY\tMM\tDD\tHH\t";
    const std::string layers = "[1]\t[2]\t[3]\t\n";
    struct Case
    {
        const char* file;
        std::string header;
    };
    const Case cases[] = {
        {"hhyd.txt", dates + "hhyd[2][3]" + layers},
        {"theta.txt", dates + "theta[2][3]" + layers},
        {"qbottom.txt", dates + "q_bottom[2][3]" + layers},
        {"etr.txt", dates + "etr[2][3](etr[0] is evaporation from first layer)[0]\t" + layers},
        {"interflow.txt", dates + "interflow_per_layer[2][3]" + layers},
        {"temper.txt", dates + "temper[2][3]" + layers},
        {"other.txt",
         dates + "otherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\t"
                 "QDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\t"
                 "RSI_1\tROOT_1\tZ0_1\tLAI_2\tVCF_2\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(tarnutest::ReadTextFile(c.file), c.header);
    }
    // Lines of 2 MiB buffers: four values for three layers, 31 values for two land-use layers.
    const auto& files = world.Model().pointFiles_;
    EXPECT_EQ(files[kThetaFile].valuesPerLine, 4);
    EXPECT_EQ(files[kThetaFile].capacity, 2097152 / (4 * 8 + 32));
    EXPECT_EQ(files[kOtherDataFile].valuesPerLine, 31);
    EXPECT_EQ(files[kOtherDataFile].capacity, 2097152 / (31 * 8 + 32));
    EXPECT_EQ(world.Model().temperatureFile_.capacity, 32768);
    EXPECT_EQ(files[kEtrFile].count, 0);
}

TEST_F(UnsatzonTest, ControlCellFileThatCannotBeCreatedIsFatal)
{
    struct Case
    {
        int file;  // SoilPointFile; -1 the temperature file
        const char* message;
    };
    const Case cases[] = {
        {kHydraulicHeadFile,
         "error opening file for hydraulic head (single point) \n-> check disk space or user "
         "rights"},
        {kOtherDataFile, "error opening file for other detail data (single point) \n"},
        {kThetaFile, "error opening file for soil theta (single point) \n"},
        {kBottomFluxFile,
         "error opening file for the flux at the bottom of each layer (single point) \n"},
        {kEtrFile, "error opening file for transpiration/evaporation per layer (single point)"},
        {kInterflowFile, "error opening file for interflow (single point) \n"},
        {-1, "error opening file for soil temperatures (single point details) \n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        SoilWorld world(diag_, kBasin);
        world.Add("temperature", tarnutest::Constant(5.0));
        Section section;
        section.controlCell = "2 3";
        section.others = HeatSection();
        if (c.file >= 0)
        {
            section.pointFiles[c.file] = "missing/file.txt";
        }
        else
        {
            section.others.replace(section.others.find("temper.txt"), 10, "missing/t.txt");
        }
        const int first = world.NextEntry();
        console_.str("");
        EXPECT_EQ(world.Build(section.Text()), 62);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(world.Pool()[first].internalName, nullptr);
    }
}

TEST_F(UnsatzonTest, OptionTagsOfTheProgressLine)
{
    struct Case
    {
        const char* name;
        std::function<void(Section&, SoilWorld&)> set;
        const char* tags;
    };
    const Case cases[] = {
        {"none", [](Section&, SoilWorld&) {}, ""},
        {"interaction 1 and ponding",
         [](Section& s, SoilWorld& w)
         {
             s.surfaceInteraction = 1;
             s.ponding = 1;
             w.Add("max_ponding_storage", tarnutest::Constant(0.01));
         },
         "+srf1,+po,"},
        {"flow times, drains, clay, interaction 2",
         [](Section& s, SoilWorld& w)
         {
             s.surfaceInteraction = 2;
             s.drainage = 1;
             s.clay = 1;
             w.Add("flow_times", tarnutest::Constant(3600.0));
             w.Add("drainage_depth", tarnutest::Constant(1.0));
             w.Add("drainage_distance", tarnutest::Constant(10.0));
             w.Add("clay_depth", tarnutest::Constant(2.0));
         },
         "+ft,+srf2,+dr,+cl,"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoilWorld world(diag_, kBasin);
        Section section;
        c.set(section, world);
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        EXPECT_EQ(world.Model().optionTags_, c.tags);
    }
    SoilWorld world(diag_, kBasin);
    AddOptionInputs(world);
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    EXPECT_EQ(world.Model().optionTags_, "+ir,");
}

TEST_F(UnsatzonTest, HeatModelSetsUpTheLowerBoundaryAndCompletesTheSoilTable)
{
    SoilWorld world(diag_, kBasin);
    world.Add("temperature", tarnutest::Constant(5.0));
    world.Fill(world.Grid("[elevation_model]"), [](int r, int) { return r == 2 ? 1000.0 : 0.0; });
    world.Soils()[2].DryDensity[1] = 1800.0;
    world.Soils()[1].KMinFrozenSoil = 2e-9;
    Section section;
    section.others = HeatSection();
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    EXPECT_EQ(Value(world, "T_Lower_Boundary_Condition", 2, 2), 5.0);
    EXPECT_EQ(Value(world, "T_Lower_Boundary_Condition", 3, 3), 12.0);
    EXPECT_EQ(Value(world, "T_Lower_Boundary_Condition", 1, 1), kNodata);
    EXPECT_FALSE(tarnutest::ReadTextFile("T_Lower_Boundary_Condition").empty());
    EXPECT_TRUE(world.Model().initialTemperaturesPending_);
    EXPECT_EQ(Value(world, "ThawDepthTMod", 2, 2), 0.0);
    // No groundwater layer grids: no frozen depth for the groundwater model.
    EXPECT_EQ(world.Index("frozenSoilInGroundwater"), 0);

    const SoilRecord& first = world.Soils()[1];
    const SoilRecord& second = world.Soils()[2];
    EXPECT_EQ(first.DryDensity[1], 1500.0);
    EXPECT_EQ(second.DryDensity[1], 1800.0);
    EXPECT_EQ(second.DryHeatCapacity[3], 800.0);
    EXPECT_EQ(second.DryThermalConduct[2], 0.58);
    EXPECT_EQ(first.KMinFrozenSoil, 2e-9);
    EXPECT_EQ(second.KMinFrozenSoil, 1e-10);
    EXPECT_DOUBLE_EQ(second.logKMinFrozenSoil, std::log(1e-10));
    // Tabulated with 1.22 m per K: a shift at every saturation below 1.
    EXPECT_GT(second.GetFreezingPointShift(3, 0.5), 0.0);

    // A lower boundary given in the pool is taken, not made.
    SoilWorld given(diag_, kBasin);
    given.Add("temperature", tarnutest::Constant(5.0));
    given.Add("T_Lower_Boundary_Condition", tarnutest::Constant(3.0));
    given.Add("HeatFlux_Lower_Boundary_Condition", tarnutest::Constant(0.1));
    std::remove("T_Lower_Boundary_Condition");
    const int before = given.NextEntry();
    ASSERT_EQ(given.Build(section.Text()), 0) << console_.str();
    EXPECT_EQ(given.Model().poolIndices_["T_Lower_Boundary_Condition"],
              -given.Index("T_Lower_Boundary_Condition"));
    EXPECT_LT(given.Index("T_Lower_Boundary_Condition"), before);
    EXPECT_TRUE(tarnutest::ReadTextFile("T_Lower_Boundary_Condition").empty());
    EXPECT_TRUE(given.Model().lowerBoundaryHeatFluxPresent_);
}

TEST_F(UnsatzonTest, PondingCapacityFromMetresToMillimetres)
{
    SoilWorld world(diag_, kBasin);
    world.Add("max_ponding_storage", [](int, int c) { return c == 5 ? kNodata : 0.05; });
    Section section;
    section.ponding = 1;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    EXPECT_DOUBLE_EQ(Value(world, "max_ponding_storage", 2, 2), 50.0);
    EXPECT_EQ(Value(world, "max_ponding_storage", 2, 5), kNodata);
    EXPECT_EQ(Value(world, "max_ponding_storage", 1, 1), kNodata);
    EXPECT_EQ(Value(world, "ponding_storage", 2, 2), 0.0);
}

TEST_F(UnsatzonTest, IrrigationThresholdsAndRootZoneMoisture)
{
    SoilWorld world(diag_, kBasin);
    AddOptionInputs(world);
    world.Fill(world.Grid("root_depth1"), [](int r, int) { return r == 4 ? 0.0 : 0.4; });
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    const Matrix3D theta = world.Stack("theta");
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            SCOPED_TRACE(testing::Message() << "cell " << r << ", " << c);
            if (!world.Own(r, c))
            {
                EXPECT_EQ(Value(world, "SBLOW_grid", r, c), kNodata);
                EXPECT_EQ(Value(world, "ETR2ETP", r, c), kNodata);
                continue;
            }
            const SoilRecord& soil = world.SoilAt(r, c);
            EXPECT_EQ(Value(world, "ETR2ETP", r, c), 1.0);
            EXPECT_EQ(Value(world, "irrigation_amounts", r, c), 0.0);
            if (c == 1)
            {
                // Code 0: no irrigation.
                EXPECT_EQ(Value(world, "SBLOW_grid", r, c), kNodata);
                EXPECT_EQ(Value(world, "SBHIGH_grid", r, c), kNodata);
            }
            else
            {
                EXPECT_EQ(Value(world, "SBLOW_grid", r, c), soil.GetWaterContent(2, 20.0));
                // The rule by evapotranspiration ratio stops at the land use's HReduDry.
                const double wet = c <= 3 ? 3.45 : 5.0;
                EXPECT_EQ(Value(world, "SBHIGH_grid", r, c), soil.GetWaterContent(2, wet));
            }
            const double expected =
                r == 4 ? theta[r][c][1] : (0.25 * theta[r][c][1] + 0.15 * theta[r][c][2]) / 0.4;
            EXPECT_DOUBLE_EQ(Value(world, "SB_1_grid", r, c), expected);
            EXPECT_EQ(Value(world, "MeanThetaInRootZone", r, c), soil.GetSuction(1, expected));
        }
    }

    // A ratio grid of another module is shared, not made again.
    SoilWorld shared(diag_, kBasin);
    AddOptionInputs(shared);
    shared.Add("ETR2ETP", tarnutest::Constant(0.7));
    const int before = shared.NextEntry();
    ASSERT_EQ(shared.Build(Section().Text()), 0) << console_.str();
    EXPECT_LT(shared.Index("ETR2ETP"), before);
    EXPECT_EQ(shared.Model().poolIndices_["ETR2ETP"], -shared.Index("ETR2ETP"));
    EXPECT_EQ(Value(shared, "ETR2ETP", 2, 2), 0.7);
}

TEST_F(UnsatzonTest, MaxPumpingFollowsTheGroundwaterLevel)
{
    SoilWorld world(diag_, kBasin);
    AddOptionInputs(world);
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    // Levels 0..3 by column; the last layer is never pumped, and a level of 0 counts from layer 1.
    world.Fill(world.Grid("groundwater_level"), [](int, int c) { return (c - 1) % 4; });
    world.Model().ComputeMaxPumping();
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            SCOPED_TRACE(testing::Message() << "cell " << r << ", " << c);
            if (!world.Own(r, c))
            {
                EXPECT_EQ(Value(world, "Max_Pumping", r, c), kNodata);
                continue;
            }
            const double thetaSat = world.SoilAt(r, c).theta_sat[1];
            const double wilting =
                0.05 + (thetaSat - 0.05) / std::pow(1.0 + std::pow(6.9, 1.5), 1.0 - 1.0 / 1.5);
            const double layers[] = {0.75, 0.75, 0.5, 0.0};  // m of layers l..L-1 by level
            EXPECT_NEAR(Value(world, "Max_Pumping", r, c),
                        (thetaSat - wilting) * 1000.0 * layers[(c - 1) % 4], 1e-9);
        }
    }
}

TEST_F(UnsatzonTest, ExternalTableBooksTheWaterItMoves)
{
    SoilWorld world(diag_, kBasin);
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    world.Model().UseExternalGroundwaterTable(true);
    // Per column: no value, within layer 1, across layers 2 and 3, below the profile, above the
    // surface (m below the surface; the surface lies at 400 + 50 r + c).
    const double depths[] = {0.0, 0.1, 1.2, 5.0, -2.0};
    const Matrix3D theta = world.Stack("theta");
    const Matrix3D geodetic = world.Stack("geodetic_heads");
    world.Fill(world.Grid("GWTableExtern"), [&](int r, int c)
               { return (c - 1) % 5 == 0 ? kNodata : 400.0 + 50.0 * r + c - depths[(c - 1) % 5]; });
    std::vector<double> before;  // layers 1..3 of every own cell in row order
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            for (int k = 1; world.Own(r, c) && k <= 3; ++k)
            {
                before.push_back(theta[r][c][k]);
            }
        }
    }
    world.Model().ApplyExternalGroundwaterTable(60);
    std::size_t i = 0;  // position in before: three layers per own cell
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            SCOPED_TRACE(testing::Message() << "cell " << r << ", " << c);
            if (!world.Own(r, c))
            {
                if (!world.InBasin(r, c))
                {
                    EXPECT_EQ(Value(world, "Balance", r, c), kNodata);
                    EXPECT_EQ(Value(world, "baseflow", r, c), kNodata);
                    EXPECT_EQ(Value(world, "groundwater_distance", r, c), kNodata);
                }
                continue;
            }
            double change = 0.0;  // mm
            for (int k = 1; k <= 3; ++k)
            {
                change += (theta[r][c][k] - before[i++]) * 1000.0 * soiltest::kThicknesses[k - 1];
                EXPECT_LE(theta[r][c][k], world.SoilAt(r, c).theta_sat[k]);
            }
            EXPECT_NEAR(Value(world, "Balance", r, c), change, 1e-9);
            const int which = (c - 1) % 5;
            if (which == 0)
            {
                EXPECT_EQ(Value(world, "Balance", r, c), 0.0);
                continue;
            }
            const double depth = std::clamp(depths[which], 0.0, 1.5);
            EXPECT_NEAR(Value(world, "groundwater_distance", r, c), -depth, 1e-9);
            EXPECT_EQ(Value(world, "baseflow", r, c), 0.0);
            const double levels[] = {0, 1, 3, 3, 1};
            EXPECT_EQ(Value(world, "groundwater_level", r, c), levels[which]);
            EXPECT_NE(Value(world, "Balance", r, c), 0.0);
            EXPECT_DOUBLE_EQ(geodetic[r][c][0] - depth,
                             Value(world, "groundwater_distance", r, c) + geodetic[r][c][0]);
        }
    }
}

TEST_F(UnsatzonTest, DrainLayersByHand)
{
    SoilWorld world(diag_, kBasin);
    // Bottoms at 0.25, 0.75 and 1.5 m; a drain counts for the layer reaching to 1 cm above it.
    const double depths[] = {0.0, 0.005, 0.76, 0.3, 1.51, kNodata};
    world.Add("drainage_depth", [&](int, int c) { return depths[c]; });
    world.Add("drainage_distance", tarnutest::Constant(10.0));
    Section section;
    section.drainage = 1;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    const double layers[] = {0.0, 0.0, 2.0, 2.0, 3.0, 0.0};
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            EXPECT_EQ(Value(world, "drainage_level", r, c), world.Own(r, c) ? layers[c] : 0.0)
                << "cell " << r << ", " << c;
        }
    }
    EXPECT_EQ(Value(world, "drainage_flow", 2, 2), 0.0);
}

TEST_F(UnsatzonTest, StartStateReadFromStacksAndGrids)
{
    SoilWorld world(diag_, kBasin);
    world.Args().writeDoubleGrids = true;
    Section section;
    for (SoilGridEntry stack : {kThetaStack, kHydraulicHeadStack, kGeodeticHeadStack})
    {
        section.writeCodes[stack] = 1;
    }
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads"})
    {
        world.Model().WriteStackOutput(world.Index(name));
    }
    std::vector<double> coldTheta;
    std::vector<double> coldHeads;
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            for (int k = 1; k <= 3; ++k)
            {
                coldTheta.push_back(world.Own(r, c) ? world.Stack("theta")[r][c][k] : kNodata);
                coldHeads.push_back(world.Own(r, c) ? world.Stack("hydraulic_heads")[r][c][k]
                                                    : kNodata);
            }
        }
    }
    world.Release();
    // Values of every cell that a state of the model can hold: the table within the profile of
    // 1.5 m, a layer 0 to 3, a water content.
    const std::vector<std::pair<const char*, std::function<double(int, int)>>> grids = {
        {"groundwater_distance", [](int r, int c) { return -0.1 * (0.5 * r + c); }},
        {"groundwater_level", [](int r, int c) { return (r + c) % 4; }},
        {"Theta_in_GWLEVEL", [](int r, int c) { return 0.05 * (0.5 * r + c); }},
        {"baseflow", [](int r, int c) { return 0.5 * r + c; }},
        {"ponding_storage", [](int r, int c) { return 0.5 * r + c; }},
    };
    const char* const files[] = {"gwstand.asc", "gwlevel.asc", "gwtheta.asc", "deltagw.asc",
                                 "pond.asc"};
    for (std::size_t g = 0; g < grids.size(); ++g)
    {
        soiltest::WriteAsciiGrid(files[g], 4, 5, grids[g].second);
    }
    // The elevation model has changed since the stacks were written.
    world.Fill(world.Grid("[elevation_model]"), tarnutest::Constant(700.0));
    world.Add("max_ponding_storage", tarnutest::Constant(0.01));
    section.readGrids = 1;
    section.ponding = 1;
    const int first = world.NextEntry();
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    EXPECT_EQ(NamesFrom(world, first),
              Joined({{"theta", "geodetic_heads", "hydraulic_heads", "groundwater_distance",
                       "groundwater_level", "Theta_in_GWLEVEL", "baseflow", "ponding_storage"},
                      kMoistureGrids,
                      kCommonGrids,
                      kFluxGrids}));
    std::size_t i = 0;
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            SCOPED_TRACE(testing::Message() << "cell " << r << ", " << c);
            for (int k = 1; k <= 3; ++k, ++i)
            {
                if (world.Own(r, c))
                {
                    EXPECT_EQ(world.Stack("theta")[r][c][k], coldTheta[i]);
                    EXPECT_EQ(world.Stack("hydraulic_heads")[r][c][k], coldHeads[i]);
                }
            }
            if (world.Own(r, c))
            {
                EXPECT_EQ(world.Stack("geodetic_heads")[r][c][3], 698.5);
                for (const auto& [name, value] : grids)
                {
                    EXPECT_NEAR(Value(world, name, r, c), value(r, c), 1e-12) << name;
                }
            }
        }
    }

    // Stacks of three levels against soil types of four layers.
    world.Release();
    world.SetLayers({0.25, 0.5, 0.75, 1.0});
    EXPECT_EQ(world.Build(section.Text()), 13);
    EXPECT_TRUE(
        Logged("wrong number of levels in stack theta.stk (there are 3 level, it must be 4"))
        << console_.str();
    EXPECT_EQ(world.Pool()[first].internalName, nullptr);
}

TEST_F(UnsatzonTest, StartStateFromAGroundwaterTableGrid)
{
    SoilWorld world(diag_, kBasin);
    soiltest::WriteAsciiGrid("gwstand.asc", 4, 5, [](int, int) { return -0.5; });
    Section section;
    section.readGrids = 2;
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    const Matrix3D theta = world.Stack("theta");
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            if (!world.Own(r, c))
            {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "cell " << r << ", " << c);
            const SoilRecord& soil = world.SoilAt(r, c);
            // The table in layer 2: layer 1 above the middle of layer 2, the others saturated.
            EXPECT_EQ(theta[r][c][1], soil.GetWaterContent(1, 0.375));
            EXPECT_EQ(theta[r][c][2], soil.theta_sat[2]);
            EXPECT_EQ(Value(world, "groundwater_level", r, c), 2.0);
            EXPECT_EQ(Value(world, "groundwater_distance", r, c), -0.5);
            EXPECT_EQ(Value(world, "Theta_in_GWLEVEL", r, c), theta[r][c][1]);
        }
    }
}

// A warm start's state is input: a value that no state of this model holds ends the set-up with
// 71 naming the file, the cell (and the layer) and the range; one a hair past a bound, as the
// model itself may leave it, runs. Cell (2, 3) has soil type 2: theta_res 0.05, theta_sat 0.40,
// so that its water contents lie within 0 to 0.401 (0.001 of rounding and of the model's own
// margin above saturation; below theta_res the model itself takes a layer by frost and
// evaporation); the profile is 1.5 m deep.
TEST_F(UnsatzonTest, WarmStartStateOutsideItsRangeIsFatal)
{
    struct Case
    {
        const char* name;
        std::function<void(SoilWorld&)> spoil;  // the state before it is written
        const char* gridFile;                   // a grid written anew, with value at (2, 3)
        double value;
        const char* message;  // "" runs
    };
    const Case cases[] = {
        {"a water content of 1.5", [](SoilWorld& w) { w.Stack("theta")[2][3][2] = 1.5; }, "", 0,
         "error in grid theta (theta.stk), cell row 2 column 3: water content of layer 2 1.5 "
         "lies outside its range 0 to 0.401 m3/m3"},
        {"pressure heads in place of water contents",
         [](SoilWorld& w)
         {
             for (int k = 1; k <= 3; ++k)
             {
                 w.Stack("theta")[2][3][k] = w.Stack("hydraulic_heads")[2][3][k];
             }
         },
         "", 0, "water content of layer 1 "},
        {"a layer dried below its residual content",
         [](SoilWorld& w) { w.Stack("theta")[2][3][3] = 0.04; }, "", 0, ""},
        {"a negative water content", [](SoilWorld& w) { w.Stack("theta")[2][3][3] = -0.01; }, "", 0,
         "water content of layer 3 -0.01 lies outside its range 0 to 0.401 m3/m3"},
        {"a hair above saturation", [](SoilWorld& w) { w.Stack("theta")[2][3][1] = 0.4005; }, "", 0,
         ""},
        {"a head that is none", [](SoilWorld& w) { w.Stack("hydraulic_heads")[2][3][1] = kNodata; },
         "", 0, "hydraulic head of layer 1 -9999 lies outside its range any finite number m"},
        {"a groundwater table of nodata", [](SoilWorld&) {}, "gwstand.asc", kNodata,
         "error in grid groundwater_distance (gwstand.asc), cell row 2 column 3: groundwater "
         "table -9999 lies outside its range -1.500015 to 0 m"},
        {"a groundwater table above the surface", [](SoilWorld&) {}, "gwstand.asc", 0.5,
         "groundwater table 0.5 lies outside"},
        {"a groundwater layer below the profile", [](SoilWorld&) {}, "gwlevel.asc", 4,
         "groundwater layer 4 lies outside its range 0 to 3"},
        {"a water content in percent above the table", [](SoilWorld&) {}, "gwtheta.asc", 35,
         "water content above the groundwater table 35 lies outside its range 0 to 1 m3/m3"},
        {"negative ponding", [](SoilWorld&) {}, "pond.asc", -2,
         "ponding storage -2 lies outside its range 0 or more mm"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoilWorld world(diag_, kBasin);
        world.Args().writeDoubleGrids = true;
        Section section;
        for (SoilGridEntry stack : {kThetaStack, kHydraulicHeadStack, kGeodeticHeadStack})
        {
            section.writeCodes[stack] = 1;
        }
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        c.spoil(world);
        for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads"})
        {
            world.Model().WriteStackOutput(world.Index(name));
        }
        world.Release();
        const std::pair<const char*, double> files[] = {{"gwstand.asc", -0.5},
                                                        {"gwlevel.asc", 2},
                                                        {"gwtheta.asc", 0.3},
                                                        {"deltagw.asc", 0.1},
                                                        {"pond.asc", 0.0}};
        for (const auto& [file, good] : files)
        {
            const bool spoilt = std::string(file) == c.gridFile;
            soiltest::WriteAsciiGrid(file, 4, 5,
                                     [&](int r, int col)
                                     { return spoilt && r == 2 && col == 3 ? c.value : good; });
        }
        world.Add("max_ponding_storage", tarnutest::Constant(0.01));
        section.readGrids = 1;
        section.ponding = 1;
        console_.str("");
        const int code = world.Build(section.Text());
        if (*c.message == '\0')
        {
            EXPECT_EQ(code, 0) << console_.str();
            continue;
        }
        EXPECT_EQ(code, 71);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// A start state whose groundwater table or drain would lie below the soil profile, and irrigation
// thresholds without the layer they are taken from.
TEST_F(UnsatzonTest, StartStatesBeyondTheProfileAreFatal)
{
    const std::vector<double> oneLayer = {1.0};
    struct Case
    {
        const char* name;
        std::function<void(Section&, SoilWorld&)> set;
        int code;
        const char* message;
    };
    const auto coldStart = [](const char* iniGwLevel)
    { return [iniGwLevel](Section& s, SoilWorld&) { s.iniGwLevel = iniGwLevel; }; };
    const Case cases[] = {
        {"ini_gw_level 0", coldStart("0"), 10,
         "ini_gw_level  (actual value: 0) must be above 1 for a cold start"},
        {"ini_gw_level 1", coldStart("1"), 10, "ini_gw_level  (actual value: 1) must be above 1"},
        {"ini_gw_level -3", coldStart("-3"), 10, "(actual value: -3) must be above 1"},
        {"one layer",
         [&](Section& s, SoilWorld& w)
         {
             s.iniGwLevel = "4";
             w.SetLayers(oneLayer);
         },
         10, "and the soil must have at least 2 layers (it has 1)"},
        {"table below the profile",
         [](Section& s, SoilWorld&)
         {
             s.readGrids = 2;
             soiltest::WriteAsciiGrid("gwstand.asc", 4, 5,
                                      [](int r, int c) { return r == 2 && c == 4 ? -1.6 : -0.5; });
         },
         22,
         "the groundwater table of cell (row 2, column 4) in gwstand.asc lies below the soil "
         "profile of the cell"},
        {"drain below the profile",
         [](Section& s, SoilWorld& w)
         {
             s.drainage = 1;
             w.Add("drainage_depth", [](int r, int c) { return r == 3 && c == 4 ? 2.0 : 1.0; });
             w.Add("drainage_distance", tarnutest::Constant(10.0));
         },
         22, "the drain of cell (row 3, column 4) in drainage_depth lies below the soil profile"},
        {"irrigation thresholds of a soil of one layer",
         [&](Section& s, SoilWorld& w)
         {
             AddOptionInputs(w);
             w.SetLayers(oneLayer);
             s.readGrids = 2;
             soiltest::WriteAsciiGrid("gwstand.asc", 4, 5, [](int, int) { return -0.2; });
         },
         30, "are water contents of soil layer 2, but the soil types of [soil_table] have 1 layer"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoilWorld world(diag_, kBasin);
        Section section;
        c.set(section, world);
        const int first = world.NextEntry();
        console_.str("");
        EXPECT_EQ(world.Build(section.Text()), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(world.Pool()[first].internalName, nullptr);
    }
}

TEST_F(UnsatzonTest, GlacierSharesPerSubbasin)
{
    struct Case
    {
        const char* name;
        const char* sb2Statistic;
        bool dynamic;  // GlacierizedCells with GlacierMassBalance, else ice_firn
        const char* immobilisedFile;
    };
    const Case cases[] = {
        {"dynamic glaciers", "stats/sb2.v1.stat 2001", true, "stats/sb2.v1_immo.stat"},
        {"statistics name without extension", "sb2 2001", true, "sb2_immo"},
        {"ice and firn", "sb2.stat 2001", false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoilWorld world(diag_, kBasin);
        const auto fraction = [](int, int column)
        { return column >= 4 ? 0.25 : (column == 3 ? -1.0 : 0.0); };
        if (c.dynamic)
        {
            world.Add("GlacierMassBalance", tarnutest::Constant(0.0));
            world.Add("GlacierizedCells", fraction);
            world.Add("GlacierizedCellsOld", fraction);
        }
        else
        {
            world.Add("ice_firn", fraction);
        }
        Section section;
        section.statistics[kProfileMoistureStatistic] = c.sb2Statistic;
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        const std::vector<SubbasinGlacierShare>& shares = world.Model().glacierShares_;
        ASSERT_EQ(shares.size(), 4u);
        // Code 0 (position 1) has one cell, subbasin 1 (position 2) eight cells free of glacier,
        // subbasin 2 (position 3) seven cells, each a quarter glacier.
        EXPECT_FALSE(shares[1].hasGlacier);
        EXPECT_EQ(shares[1].iceFreeCells, 1.0);
        EXPECT_FALSE(shares[2].hasGlacier);
        EXPECT_EQ(shares[2].iceFreeCells, 8.0);
        EXPECT_EQ(shares[2].glacierizedCells, 0.0);
        EXPECT_TRUE(shares[3].hasGlacier);
        EXPECT_EQ(shares[3].glacierizedCells, 7 * 0.25);
        EXPECT_EQ(shares[3].iceFreeCells, 7 * 0.75);
        if (c.immobilisedFile != nullptr)
        {
            EXPECT_NE(tarnutest::ReadTextFile(c.immobilisedFile)
                          .find("immobilised or mobilised soil water by glacier resizing "
                                "0..profile depth per zone _submodel:unsatzon_model"),
                      std::string::npos);
        }

        // The balance weighs glacier cells by their saturated profile.
        const Matrix3D theta = world.Stack("theta");
        double open = 0.0;
        double openWeight = 0.0;
        double glacier = 0.0;
        double glacierWeight = 0.0;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int col = 1; col <= world.Columns(); ++col)
            {
                if (!world.Own(r, col) || kBasin[r - 1][col - 1] == '0')
                {
                    continue;
                }
                const SoilRecord& soil = world.SoilAt(r, col);
                const double g = std::max(fraction(r, col), 0.0);
                open += soilkernel::ProfileWater(soil.thickness.data(), theta[r][col], 3) * (1 - g);
                glacier += 1.5 * soil.theta_sat[1] * g;
                openWeight += 1.0;
                glacierWeight += 1.0;
            }
        }
        const std::string log = tarnutest::ReadTextFile("modell_0.log");
        EXPECT_NEAR(LoggedNumber(LogLine(log, "mean soil water content for partly or completely")),
                    glacier / glacierWeight, 5e-7);
        EXPECT_NEAR(LoggedNumber(LogLine(log, "mean soil water content for unglacierized")),
                    open / openWeight, 5e-7);
        std::remove("modell_0.log");
    }

    SoilWorld world(diag_, kBasin);
    world.Add("GlacierMassBalance", tarnutest::Constant(0.0));
    world.Add("GlacierizedCells", tarnutest::Constant(0.5));
    EXPECT_EQ(world.Build(Section().Text()), 33);
    EXPECT_TRUE(Logged("GlacierizedCellsOld not found in memory"));
}

TEST_F(UnsatzonTest, MissingGridsAreFatalAndLeaveNothingBehind)
{
    struct Case
    {
        const char* grid;
        bool options;
    };
    const Case cases[] = {
        {"zonegrid_soilmodel", false},  {"landuse1", false},
        {"RoughnessLength1", false},    {"pot_transpiration0", false},
        {"real_transpiration1", false}, {"soil_types", false},
        {"slope_angle", false},         {"[elevation_model]", false},
        {"max_ponding_storage", true},  {"drainage_distance", true},
        {"clay_depth", true},           {"temperature", true},
        {"irrigation_codes", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.grid);
        SoilWorld world(diag_, kBasin);
        if (c.options)
        {
            AddOptionInputs(world);
        }
        // Out of sight under another name.
        static char hidden[] = "hidden";
        world.Pool()[world.Index(c.grid)].internalName = hidden;
        const int first = world.NextEntry();
        console_.str("");
        EXPECT_EQ(world.Build((c.options ? AllOptions() : Section()).Text()), 33);
        EXPECT_TRUE(Logged(std::string(c.grid) +
                           " not found in memory,\nThese data are needed within unsatzon_model"))
            << console_.str();
        EXPECT_EQ(world.Pool()[first].internalName, nullptr);
        EXPECT_EQ(world.Model().GetControlFlag(), 0);
    }
}

TEST_F(UnsatzonTest, AFullPoolIsFatal)
{
    for (const int free : {0, 5})
    {
        SCOPED_TRACE(free);
        SoilWorld world(diag_, kBasin);
        FillPool(world, free);
        console_.str("");
        EXPECT_EQ(world.Build(Section().Text()), 12);
        EXPECT_TRUE(Logged(free == 0 ? "no more free grids in memeory, (max. 1000)!"
                                     : "no free grid in memory,(max. 1000)!"))
            << console_.str();
        EXPECT_EQ(world.Pool()[kNoFreeGridIndex - free].internalName, nullptr);
    }
}

TEST_F(UnsatzonTest, FurtherSections)
{
    struct Case
    {
        const char* name;
        std::function<void(SoilWorld&)> add;
        std::string others;
        int status;
        const char* logged;
        double maxIterations = 100.0;
        double permafrostKsat = 1e-9;  // m/s
    };
    const auto permafrost = [](SoilWorld& w)
    {
        for (const char* name : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"})
        {
            w.Add(name, tarnutest::Constant(-0.5));
        }
    };
    const auto lakes = [](SoilWorld& w) { w.Add("lake_codes", tarnutest::Constant(-1.0)); };
    const Case cases[] = {
        {"tuning", [](SoilWorld&) {}, "[unsatzon_tuning]\nmax_iterations = 50\n", 0, "", 50.0},
        {"heat switched off", [](SoilWorld&) {}, HeatSection(0), 0, ""},
        {"permafrost without its section", permafrost, "", 17,
         "error in control file, [permafrost]; (EOF)not found!"},
        {"permafrost", permafrost, "[permafrost]\n1\n0.5\n0.2\npf.stat 0\n3e-9\n", 0, "", 100.0,
         3e-9},
        // A conductivity in mm/h and one typed with its sign lost have no meaning; 0 is ground
        // that passes no water.
        {"permafrost k_sat in mm/h", permafrost, "[permafrost]\n1\n0.5\n0.2\npf.stat 0\n10.8\n", 17,
         "error in control file, [permafrost]: reduced k_sat (in m/s) 10.8 lies outside its range "
         "0 to 1 m/s"},
        {"permafrost k_sat negative", permafrost, "[permafrost]\n1\n0.5\n0.2\npf.stat 0\n-1e-9\n",
         17, "reduced k_sat (in m/s) -1e-09 lies outside its range 0 to 1 m/s"},
        {"permafrost k_sat 0", permafrost, "[permafrost]\n1\n0.5\n0.2\npf.stat 0\n0\n", 0, "",
         100.0, 0.0},
        {"no lake grid", [](SoilWorld&) {}, "", 0,
         "no LAKE-grid was found in unsatzon_model\nLake modelling is switched off for "
         "unsatzon_model."},
        {"lakes switched off", lakes, "[lake_model]\n0 flow control\n", 0, ""},
        {"lakes without their section", lakes, "", 17, "[lake_model]; (EOF)not found!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoilWorld world(diag_, kBasin);
        c.add(world);
        Section section;
        section.others = c.others;
        console_.str("");
        EXPECT_EQ(world.Build(section.Text()), c.status) << console_.str();
        EXPECT_TRUE(Logged(c.logged)) << console_.str();
        if (c.status == 0)
        {
            EXPECT_EQ(world.Model().tuning_.maxIterations, c.maxIterations);
            EXPECT_EQ(world.Model().permafrostKsat_, c.permafrostKsat);
            EXPECT_FALSE(world.Model().heat_.On());
        }
    }
}

TEST_F(UnsatzonTest, LakeCellsStartSaturatedAndMethodTwoLowersTheSurface)
{
    struct Case
    {
        const char* name;
        int ponding;
        int method;
        int status;
        const char* logged;
    };
    const Case cases[] = {
        {"method 1", 1, 1, 0, ""},
        {"method 2", 1, 2, 0, ""},
        {"without ponds", 0, 1, 215,
         "Error in initialization method for [lake_model].\npond_use must be set in "
         "unsatzon_model\nfor using the [lake_model]"},
        {"method 3", 1, 3, 215,
         "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN)."},
    };
    // Hydraulic heads (m) by cell and layer with method 1, against which method 2 lies lower.
    std::map<std::pair<int, int>, std::vector<double>> headsOfMethodOne;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoilWorld world(diag_, kBasin);
        AddOptionInputs(world);
        // Lake cells: code 0 in column 2, and 3 in cell (2, 3); -1 is no lake.
        world.Add("lake_codes", [](int r, int col)
                  { return col == 2 ? 0.0 : (r == 2 && col == 3 ? 3.0 : -1.0); });
        Section section;
        section.ponding = c.ponding;
        section.others = "[lake_model]\n1 flow control\n" + std::to_string(c.method) + " method\n";
        const std::vector<double> surface = [&]
        {
            std::vector<double> v;
            const Matrix dem = world.Grid("[elevation_model]");
            for (int r = 1; r <= world.Rows(); ++r)
            {
                for (int col = 1; col <= world.Columns(); ++col)
                {
                    v.push_back(dem[r][col]);
                }
            }
            return v;
        }();
        console_.str("");
        ASSERT_EQ(world.Build(section.Text()), c.status) << console_.str();
        EXPECT_TRUE(Logged(c.logged)) << console_.str();
        if (c.status != 0)
        {
            continue;
        }
        const Matrix3D theta = world.Stack("theta");
        const Matrix dem = world.Grid("[elevation_model]");
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int col = 1; col <= world.Columns(); ++col)
            {
                SCOPED_TRACE(testing::Message() << "cell " << r << ", " << col);
                if (!world.Own(r, col))
                {
                    continue;
                }
                const bool lake = col == 2 || (r == 2 && col == 3);
                const bool filled = lake;
                const SoilRecord& soil = world.SoilAt(r, col);
                if (filled)
                {
                    EXPECT_EQ(Value(world, "groundwater_distance", r, col), 0.0);
                    EXPECT_EQ(Value(world, "groundwater_level", r, col), 1.0);
                    EXPECT_EQ(theta[r][col][1], soil.theta_sat[1]);
                    EXPECT_EQ(theta[r][col][2], soil.theta_sat[2]);
                    EXPECT_EQ(Value(world, "slope_angle", r, col) == 0.0, c.method == 2);
                }
                else
                {
                    EXPECT_LT(Value(world, "groundwater_distance", r, col), 0.0);
                }
                // The capacity of 0.05 m (50 mm) lowers every lake cell with method 2.
                const double lowered = lake && c.method == 2 ? 0.05 : 0.0;
                EXPECT_DOUBLE_EQ(dem[r][col],
                                 surface[(r - 1) * world.Columns() + col - 1] - lowered);
                // The layers hang from the surface the lake leaves, and the heads of the start
                // move with them.
                const double* geodetic = world.Stack("geodetic_heads")[r][col];
                const double* heads = world.Stack("hydraulic_heads")[r][col];
                EXPECT_EQ(geodetic[0], dem[r][col]);
                EXPECT_DOUBLE_EQ(geodetic[2], dem[r][col] - soil.thickness[1] - soil.thickness[2]);
                std::vector<double>& one = headsOfMethodOne[{r, col}];
                for (int k = 1; k <= soil.layerCount; ++k)
                {
                    if (c.method == 1)
                    {
                        one.push_back(heads[k]);
                    }
                    else
                    {
                        EXPECT_NEAR(heads[k], one[k - 1] - lowered, 1e-9) << "layer " << k;
                    }
                }
            }
        }
    }
}

TEST_F(UnsatzonTest, StatisticsHeadings)
{
    SoilWorld world(diag_, kBasin);
    AddOptionInputs(world);
    Section section = AllOptions();
    for (std::string& s : section.statistics)
    {
        s.replace(s.find(" 0"), 2, " 2001");
    }
    section.methodThree = "60\nsubsteps.stat 2001\nsubsteps.asc\n0\n";
    section.others.replace(section.others.find("thaw.stat 0"), 11, "thaw.stat 2001");
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    struct Case
    {
        const char* file;
        const char* heading;
    };
    const Case cases[] = {
        {"gwstand.stat", "groundwater level [m below surface] (GWSTAND)"},
        {"gwn.stat", "groundwater recharge per zone [mm] (GWN)"},
        {"sb1.stat", "rel. soil moisture 0..root depth per zone "},
        {"sb2.stat", "abs. soil moisture 0..profile depth per zone "},
        {"root.stat", "root depth [mm per zone] "},
        {"infex.stat", "Infiltration excess [mm per zone]  "},
        {"qd.stat", "direct discharge [mm per Zone] (QD)"},
        {"qi.stat", "Interflow [mm per zone]"},
        {"qb.stat", "base flow [mm per Zone]"},
        {"qg.stat", "total runoff [mm per zone] (sum of QB, QI und QD)"},
        {"macro.stat", "macropore_infiltration_per_zone_[mm] "},
        {"infilt.stat", "total_infiltration_per_zone_[mm] "},
        {"substeps.stat", "Number_of_Substeps_per_Time_Step[-] "},
        {"thaw.stat", "soil thaw depth [m] "},
        {"qdrain.stat", "drainage discharge [mm per zone] (QDRAIN)"},
        {"pond.stat", "ponding water storage content [mm per zone]  "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        EXPECT_NE(tarnutest::ReadTextFile(c.file).find(std::string(c.heading) +
                                                       "_submodel:unsatzon_model"),
                  std::string::npos);
    }
    // The river exchange statistics belong to the tracer set-up.
    EXPECT_TRUE(tarnutest::ReadTextFile("gwin.stat").empty());
}

TEST_F(UnsatzonTest, ResponseUnitsAndSiltingUpLinks)
{
    SoilWorld world(diag_, kBasin);
    world.Args().spinUp = 1;
    EXPECT_EQ(world.Build(Section().Text()), 33);
    EXPECT_TRUE(Logged("HydrologicResponseUnits not found in memory"));
    world.Add("HydrologicResponseUnits", tarnutest::Constant(1.0));
    world.Add("MasterHydrologicResponseUnits", tarnutest::Constant(1.0));
    world.Add("SurfStorSiltingUp", tarnutest::Constant(0.0));
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    EXPECT_EQ(world.Model().siltingUpSource_, 1);
    world.Release();
    world.Add("DirectRunoffSiltingUp", tarnutest::Constant(0.0));
    ASSERT_EQ(world.Build(Section().Text()), 0) << console_.str();
    EXPECT_EQ(world.Model().siltingUpSource_, 0);
}

}  // namespace

namespace
{

// Pre-SpinUp over three days of 5 degC air: no freezing degree days, 15 thawing ones, and a thawed
// profile that starts at the mean annual temperature and rises by G dz / lambda_t layer by layer.
// Without heat transfer the pass is refused.
TEST_F(UnsatzonTest, PreSpinUpSetsAThawedProfileFromTheAirTemperature)
{
    SoilWorld world(diag_, kBasin);
    world.Add("temperature", tarnutest::Constant(5.0));
    Section section;
    section.others = HeatSection();
    ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
    soiltest::SoilProbe& model = world.Model();
    for (int day = 1; day <= 3; ++day)
    {
        model.BeginPreSpinUp(24, day, 1, 2001);
    }
    EXPECT_EQ(world.Grid("FreezingDegreeDays")[2][1], 0.0);
    EXPECT_EQ(world.Grid("thawingDegreeDays")[2][1], 15.0);
    EXPECT_EQ(world.Grid("AnnualTemperature")[2][1], 15.0);
    EXPECT_EQ(world.Grid("FreezingDegreeDays")[1][1], kNodata);
    model.EndPreSpinUp();
    EXPECT_FALSE(model.initialTemperaturesPending_);
    for (const char* name :
         {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"})
    {
        EXPECT_EQ(world.Index(name), 0) << name;  // released
    }
    for (const char* file :
         {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature", "temper.stk"})
    {
        EXPECT_FALSE(tarnutest::ReadTextFile(file).empty()) << file;
    }

    const SoilRecord& soil = world.Soils()[2];  // odd columns
    const double* theta = world.Stack("theta")[2][1];
    const double* T = world.Stack("Soil_Temperature_Stack")[2][1];
    EXPECT_DOUBLE_EQ(T[1], 5.0);
    for (int l = 2; l <= soil.layerCount; ++l)
    {
        // Thawed conductivity of the layer: d = theta + 1 - theta_s of 0.58^((1 - theta_s) / d)
        // and 0.5562^(theta / d), beside the air of the open pores.
        const double d = theta[l] + 1.0 - soil.theta_sat[l];
        const double lambda =
            0.0262 * (soil.theta_sat[l] - theta[l]) +
            d * std::pow(0.58, (1.0 - soil.theta_sat[l]) / d) * std::pow(0.5562, theta[l] / d);
        EXPECT_NEAR(T[l] - T[l - 1], 0.06 * soil.thickness[l] / lambda, 1e-12) << l;
    }

    SoilWorld off(diag_, kBasin);
    off.Add("temperature", tarnutest::Constant(5.0));
    ASSERT_EQ(off.Build(Section().Text()), 0) << console_.str();
    console_.str("");
    EXPECT_EQ(tarnutest::ThrownCode([&] { off.Model().BeginPreSpinUp(24, 1, 1, 2001); }), 1040);
    EXPECT_NE(console_.str().find("heat transfer model not active in unsatzon_model. This is "
                                  "required for pre-SpinUp!"),
              std::string::npos)
        << console_.str();
}

// The pre-SpinUp registers its four grids on the first step: with three free pool entries it stops
// with 12 before it counts anything, with four it runs (heat carried by water, method 12).
TEST_F(UnsatzonTest, PreSpinUpNeedsFourFreePoolEntries)
{
    for (const int free : {3, 4})
    {
        SCOPED_TRACE(free);
        SoilWorld world(diag_, kBasin);
        world.Add("temperature", tarnutest::Constant(-4.0));
        Section section;
        section.others = HeatSection(1, 12);
        ASSERT_EQ(world.Build(section.Text()), 0) << console_.str();
        FillPool(world, free);
        console_.str("");
        const int code =
            tarnutest::ThrownCode([&] { world.Model().BeginPreSpinUp(24, 1, 1, 2001); });
        if (free == 3)
        {
            EXPECT_EQ(code, 12);
            EXPECT_TRUE(Logged("no more free grids in memory, (max. 1000)!")) << console_.str();
            EXPECT_EQ(world.Index("FreezingDegreeDays"), 0);
        }
        else
        {
            EXPECT_EQ(code, tarnutest::kNoFailure) << console_.str();
            EXPECT_EQ(world.Grid("FreezingDegreeDays")[2][1], 4.0);
        }
    }
}

}  // namespace
