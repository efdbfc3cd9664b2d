/*
 * Checks how the soil table reader turns control-file text into SoilRecord entries, and how it
 * refuses or warns about bad text. A test hands a table, beginning with its row count, to the
 * fixture and inspects the returned records, or parses a single row straight into a record of its
 * own. Two row forms are covered: one-line rows with positional values, and brace blocks with
 * named keys given per horizon. Faulty input is judged by the thrown code and by text in the
 * fixture's log, which collects over a whole test. The tests that loop over many log cases
 * therefore empty console_ before each read.
 */
#include "tables/soiltable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/tables/tablefixture.h"

namespace
{

using tabletest::TableTest;

// Adds two shortcuts to the shared fixture. Both go through diag_, so whatever a read reports can
// afterwards be looked up with Log() or Logged() in the same test.
class SoilTableTest : public TableTest
{
protected:
    // Starts at the rows reader, so the text begins with the row count and carries no
    // "[soil_table]" header. Finding the section is tested separately through ReadSoilTable.
    std::vector<SoilRecord> Read(const std::string& rows)
    {
        return ReadSoilTableRows(Open(rows), diag_);
    }
    // Gives the code thrown while reading the rows. The records are dropped, so a test that needs
    // them has to call Read itself.
    int ReadFails(const std::string& rows)
    {
        return ThrownCode([&] { Read(rows); });
    }
};

// FCap mSB ksat_topmodel suction method theta_sat theta_res alpha n layers thickness maxratio
// k-reduction
constexpr const char* kLoamLine = "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5 1000 0.8\n";

// Two horizons with 2 and 3 layers, five in total. The lists mix both forms the tests rely on:
// "layers" is separated by commas, the other lists by blanks, and theta_res has one value for both
// horizons. Changing a number here also changes the expected arrays of the block row test and the
// layer count mismatch of 5 against 10 among the faulty rows.
constexpr const char* kTwoHorizons = R"(2 clay { method = MultipleHorizons;
  layers = 2, 3; ksat = 1e-5 2e-6; theta_sat = 0.4 0.35; theta_res = 0.05;
  alpha = 2 1; Par_n = 1.5 1.3; thickness = 0.1 0.2;
}
)";

// Compares per-layer arrays whose index 0 is an extra entry in front of layers 1 to n, so the
// expected list has one value more than there are layers.
void ExpectLayers(const std::vector<double>& actual, const std::vector<double>& expected)
{
    // A size mismatch leaves this helper before the loop could index past the shorter vector. It
    // ends only the helper: the calling test goes on with its next check.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        // The relative part scales with the value and the absolute part keeps an expected 0
        // comparable. For 800 the margin is about 8e-10; for a conductivity of 2e-6 the absolute
        // 1e-15 dominates, which is still only 5e-10 of the value.
        EXPECT_NEAR(actual[i], expected[i], 1e-15 + 1e-12 * std::fabs(expected[i]));
    }
}

// Traces a full one-line row. The name, the soil parameters, the layer count and the thickness are
// read from the line, while layer thicknesses, depth, conductivities, Par_m and the lookup tables
// are derived from them.
TEST_F(SoilTableTest, OneLineRowDerivesThicknessesAndConductivities)
{
    const std::vector<SoilRecord> table = Read(std::string("1\n") + kLoamLine);
    // One row gives two records: index 0 holds the row count in its code field, and the soils
    // start at index 1.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].code, 1);
    const SoilRecord& s = table[1];
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.name, "loam");
    EXPECT_EQ(s.method, 1);
    // The difference of mSB and FCap as a fraction: (35 - 25) / 100 = 0.1.
    EXPECT_DOUBLE_EQ(s.storageDifference, 0.1);
    EXPECT_EQ(s.layerCount, 10);
    EXPECT_EQ(s.maxratio, 1000.0);
    // Index 0 keeps the thickness as given. The first 0.5 m is split into a top layer of 0.05 and
    // a second layer of 0.45, and the other eight layers take 0.5 each. The depth sums layers 1 to
    // 10 without index 0: 0.05 + 0.45 + 8 * 0.5 = 4.5.
    ExpectLayers(s.thickness, {0.5, 0.05, 0.45, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
    EXPECT_NEAR(s.totalSoilDepth, 4.5, 1e-12);

    // Layer centres 0.025, 0.275, then 0.75, 1.25, 1.75 m; from 2.25 m on the value of layer 5.
    const double k = 1e-5;
    // Conductivity falls by the k reduction to the power of the depth of the layer centre in
    // metres. Layer 5 spans 1.5 to 2.0 m, so its exponent is 1.75 and its value about 6.77e-6.
    // Layer 6 has its centre at 2.25 m, beyond the 2 m limit, and repeats layer 5 instead of
    // falling further.
    const double l5 = k * std::pow(0.8, 1.75);
    ExpectLayers(s.ksat,
                 {k * std::pow(0.8, 0.025), k * std::pow(0.8, 0.025), k * std::pow(0.8, 0.275),
                  k * std::pow(0.8, 0.75), k * std::pow(0.8, 1.25), l5, l5, l5, l5, l5, l5});
    // Runs from 0 to 10 inclusive, because entry 0 has to be filled just like the ten real layers.
    for (int layer = 0; layer <= 10; ++layer)
    {
        SCOPED_TRACE(layer);
        EXPECT_EQ(s.theta_sat[layer], 0.43);
        // Par_m is not a column of the one-line row; it follows from the van Genuchten n as 1 -
        // 1/n, here about 0.359.
        EXPECT_NEAR(s.Par_m[layer], 1.0 - 1.0 / 1.56, 1e-15);
        EXPECT_EQ(s.Par_tau[layer], 0.5);
        // Lookup tables are built from the row's parameters.
        EXPECT_EQ(s.suctionWaterContents[layer][1], 0.43);
        // The table entries in use run from 1 to kSoilTableSize: the wet end holds theta_sat and
        // the dry end theta_res.
        EXPECT_EQ(s.suctionWaterContents[layer][kSoilTableSize], 0.078);
    }
    EXPECT_EQ(s.conductivityTableSize, kSoilTableSize);
}

// Everything a block row always sets is defined after a one-line row too, with the value a block
// row takes when its key is absent.
TEST_F(SoilTableTest, OneLineRowLeavesNothingABlockRowSetsUndefined)
{
    // The fields are first given -5, a value the parser is not expected to produce, so a field the
    // one-line parser forgets to set shows up as -5 instead of passing by the luck of its initial
    // value.
    SoilRecord s;
    s.MaxInterflowDepth = -5.0;
    s.ThicknessScaling = -5.0;
    s.siltingUpParameters.fill(-5.0);
    ParseSoilTableEntry(s, diag_, kLoamLine, 1);
    EXPECT_EQ(s.MaxInterflowDepth, 2.0);
    EXPECT_EQ(s.ThicknessScaling, 1.0);
    for (double p : s.siltingUpParameters)
    {
        EXPECT_EQ(p, 0.0);
    }
    // Eleven entries are the row's ten layers plus index 0. A recession of 1 leaves conductivity
    // unchanged with depth, and -1 is what the dry properties hold when no value is given.
    ExpectLayers(s.k_recession, std::vector<double>(11, 1.0));
    ExpectLayers(s.DryHeatCapacity, std::vector<double>(11, -1.0));
    ExpectLayers(s.DryDensity, std::vector<double>(11, -1.0));
    ExpectLayers(s.DryThermalConduct, std::vector<double>(11, -1.0));
}

// Covers the limits of splitting the first thickness into a 0.05 m top layer and a remainder in
// layer 2.
TEST_F(SoilTableTest, OneLineRowEdgesOfThicknessAndLayerCount)
{
    struct Case
    {
        const char* name;
        const char* line;
        std::vector<double> thickness;
    };
    // At 0.1, the smallest thickness accepted, the remainder 0.1 - 0.05 equals the top layer. With
    // 5.0 and two layers the remainder is 4.95 and no further layer follows. With a single layer
    // only the 0.05 m top layer exists and the other 0.45 m belongs to no layer, while index 0
    // still holds 0.5.
    const std::vector<Case> cases = {
        {"thickness 0.1",
         "1 a 25 35 1e-5 300 1 0.4 0.05 2 1.5 3 0.1 1000 1\n",
         {0.1, 0.05, 0.05, 0.1}},
        {"two layers, deep",
         "1 a 25 35 1e-5 300 1 0.4 0.05 2 1.5 2 5.0 1000 1\n",
         {5.0, 0.05, 4.95}},
        {"one layer", "1 a 25 35 1e-5 300 1 0.4 0.05 2 1.5 1 0.5 1000 1\n", {0.5, 0.05}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoilRecord s;
        ParseSoilTableEntry(s, diag_, c.line, 1);
        ExpectLayers(s.thickness, c.thickness);
        // k reduction 1: every layer has the top conductivity, also beyond 2 m.
        ExpectLayers(s.ksat, std::vector<double>(c.thickness.size(), 1e-5));
    }
}

// Layers are numbered through the horizons: layers 1 and 2 belong to the first, 3 to 5 to the
// second. Index 0 of each per-layer array repeats the value of the first horizon.
TEST_F(SoilTableTest, BlockRowSpreadsHorizonValuesOverTheirLayers)
{
    const std::vector<SoilRecord> table = Read(std::string("1\n") + kTwoHorizons);
    const SoilRecord& s = table[1];
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.name, "clay");
    EXPECT_EQ(s.layerCount, 5);
    EXPECT_EQ(s.horizonCount, 2);
    // Entry 0 is the sum over the horizons, 2 + 3 = 5, and the horizons' own counts follow from
    // index 1.
    EXPECT_EQ(s.layersPerHorizon, (std::vector<int>{5, 2, 3}));
    ExpectLayers(s.thickness, {0.1, 0.1, 0.1, 0.2, 0.2, 0.2});
    // The values stay as given although the interflow depth defaults to 2 m, because the recession
    // defaults to 1 and 1 to any power is 1.
    ExpectLayers(s.ksat, {1e-5, 1e-5, 1e-5, 2e-6, 2e-6, 2e-6});
    ExpectLayers(s.theta_sat, {0.4, 0.4, 0.4, 0.35, 0.35, 0.35});
    // A single value serves every horizon.
    ExpectLayers(s.theta_res, std::vector<double>(6, 0.05));
    ExpectLayers(s.Par_m,
                 {1 - 1 / 1.5, 1 - 1 / 1.5, 1 - 1 / 1.5, 1 - 1 / 1.3, 1 - 1 / 1.3, 1 - 1 / 1.3});
    // Layer 4 lies in the second horizon, so its lookup table has to start from 0.35 and not from
    // the first horizon's 0.4.
    EXPECT_EQ(s.suctionWaterContents[4][1], 0.35);

    // Defaults of the keys not given.
    EXPECT_NEAR(s.totalSoilDepth, 0.8, 1e-12);
    EXPECT_EQ(s.EvapMaxDepth, 0.1);
    EXPECT_EQ(s.ThicknessScaling, 1.0);
    // The key is given in mm/h and stored in m/s, hence the division by 3.6e6. The default is 1000
    // mm/h, about 2.78e-4 m/s.
    EXPECT_DOUBLE_EQ(s.PMacroThresh, 1000.0 / 3.6e6);
    EXPECT_EQ(s.MacroCapacity, 0.0);
    EXPECT_EQ(s.CapacityRedu, 1.0);
    EXPECT_EQ(s.MacroDepth, 1.0);
    EXPECT_EQ(s.KMinFrozenSoil, -1.0);
    // With KMinFrozenSoil at its default of -1 there is no logarithm to take, so the record holds
    // the fixed value -20 instead.
    EXPECT_EQ(s.logKMinFrozenSoil, -20.0);
    EXPECT_EQ(s.maxratio, 1000.0);
    EXPECT_EQ(s.FCap, 25.0);
    EXPECT_EQ(s.mSB, 35.0);
    EXPECT_DOUBLE_EQ(s.storageDifference, 0.1);
    EXPECT_EQ(s.ksat_topmodel, 1e-5);
    EXPECT_EQ(s.suction, 300.0);
    EXPECT_EQ(s.MaxInterflowDepth, 2.0);
    EXPECT_EQ(s.sand, 0.3333);
    ExpectLayers(s.Par_tau, std::vector<double>(6, 0.5));
    ExpectLayers(s.k_recession, std::vector<double>(6, 1.0));
    ExpectLayers(s.DryDensity, std::vector<double>(6, -1.0));
    // The scaling of layers is announced only when a factor is given. With the default of 1 the
    // row must leave no INFO message.
    EXPECT_FALSE(Logged("INFO"));
}

// Gives each optional key a value different from its default, so a key that is read wrongly or not
// at all cannot pass by coincidence.
TEST_F(SoilTableTest, BlockRowReadsItsOptionalKeys)
{
    const std::string row = R"(4 sand { method = MultipleHorizons; layers = 1 1;
  ksat = 1e-4; theta_sat = 0.4; theta_res = 0.05; alpha = 3; Par_n = 2; thickness = 0.1 0.3;
  ThicknessScaling = 2; EvapMaxDepth = 0.15; GrainSizeDist = 0.5 0.3 0.2;
  SU_PAR03 = 4; SU_PAR10 = 7; Par_tau = 0.4 0.6; PMacroThresh = 36; MacroCapacity = 7.2;
  CapacityRedu = 0.5; MacroDepth = 0.8; DryHeatCapacity = 800 900; DryDensity = 1500;
  DryThermalConduct = 0.3 0.4; KMinFrozenSoil = 1e-9; maxratio = 50; FCap = 20; mSB = 40;
  ksat_topmodel = 3e-5; suction = 100; Par_m = 0.45; MaxInterflowDepth = 0; }
)";
    SoilRecord s;
    // Parses the block directly into a record, without a row count or a table around it.
    ParseSoilBlock(s, diag_, row, 1);
    // ThicknessScaling multiplies each layer: 0.1 becomes 0.2 and 0.3 becomes 0.6. The depth is
    // summed after scaling, 0.2 + 0.6 = 0.8, while EvapMaxDepth stays at the 0.15 given.
    ExpectLayers(s.thickness, {0.2, 0.2, 0.6});
    EXPECT_NEAR(s.totalSoilDepth, 0.8, 1e-12);
    EXPECT_EQ(s.EvapMaxDepth, 0.15);
    EXPECT_TRUE(Logged("Soil layers for landuse 4 will be scaled by a factor of 2")) << Log();
    EXPECT_EQ(s.sand, 0.5);
    EXPECT_EQ(s.silt, 0.3);
    EXPECT_EQ(s.clay, 0.2);
    // Three of the seven fractions are given; those left out count as 0.
    EXPECT_EQ(s.stones1, 0.0);
    // The two digits of the key are the array index: SU_PAR03 goes to entry 3 and SU_PAR10 to
    // entry 10. Entries without a key stay 0.
    EXPECT_EQ(s.siltingUpParameters[3], 4.0);
    EXPECT_EQ(s.siltingUpParameters[10], 7.0);
    EXPECT_EQ(s.siltingUpParameters[1], 0.0);
    ExpectLayers(s.Par_tau, {0.4, 0.4, 0.6});
    // Both macropore values are converted from mm/h to m/s: 36 / 3.6e6 = 1e-5 and 7.2 / 3.6e6 =
    // 2e-6.
    EXPECT_DOUBLE_EQ(s.PMacroThresh, 1e-5);
    EXPECT_DOUBLE_EQ(s.MacroCapacity, 2e-6);
    EXPECT_EQ(s.CapacityRedu, 0.5);
    EXPECT_EQ(s.MacroDepth, 0.8);
    ExpectLayers(s.DryHeatCapacity, {800, 800, 900});
    ExpectLayers(s.DryDensity, {1500, 1500, 1500});
    ExpectLayers(s.DryThermalConduct, {0.3, 0.3, 0.4});
    EXPECT_EQ(s.KMinFrozenSoil, 1e-9);
    EXPECT_DOUBLE_EQ(s.logKMinFrozenSoil, std::log(1e-9));
    EXPECT_EQ(s.maxratio, 50.0);
    EXPECT_DOUBLE_EQ(s.storageDifference, 0.2);
    EXPECT_EQ(s.ksat_topmodel, 3e-5);
    EXPECT_EQ(s.suction, 100.0);
    // A given Par_m takes precedence over the derived one, which would be 1 - 1/2 = 0.5 for this
    // Par_n.
    ExpectLayers(s.Par_m, {0.45, 0.45, 0.45});
    // MaxInterflowDepth 0: no layer's conductivity changes.
    ExpectLayers(s.ksat, {1e-4, 1e-4, 1e-4});
}

// A minimum of 0 is accepted as it stands, but its logarithm would be minus infinity. The record
// therefore gets a fixed finite floor, which also differs from the -20 used when the key is
// absent.
TEST_F(SoilTableTest, FrozenSoilMinimumOfZeroGetsTheFloorLogarithm)
{
    SoilRecord s;
    ParseSoilBlock(s, diag_,
                   "1 a { MultipleHorizons layers = 1; ksat = 1; theta_sat = 0.4; theta_res = 0; "
                   "alpha = 1; Par_n = 2; thickness = 1; KMinFrozenSoil = 0; }",
                   1);
    EXPECT_EQ(s.KMinFrozenSoil, 0.0);
    EXPECT_EQ(s.logKMinFrozenSoil, -27.631);
}

// The per-layer "ksat" list and the single "ksat_topmodel" are two keys, in either order.
TEST_F(SoilTableTest, KsatIsNotTakenFromKsatTopmodel)
{
    // "ksat" is also the beginning of "ksat_topmodel". A search that accepts a mere prefix would
    // go wrong only when the longer key comes first, giving 3e-5 for the layers, so both orders
    // are run.
    const char* const orders[] = {"ksat = 2e-6; ksat_topmodel = 3e-5;",
                                  "ksat_topmodel = 3e-5; ksat = 2e-6;"};
    for (const char* order : orders)
    {
        SCOPED_TRACE(order);
        SoilRecord s;
        ParseSoilBlock(s, diag_,
                       std::string("1 a { MultipleHorizons layers = 2; ") + order +
                           " theta_sat = 0.4; theta_res = 0; alpha = 1; Par_n = 2; thickness = "
                           "0.1; MaxInterflowDepth = 0; }",
                       1);
        ExpectLayers(s.ksat, {2e-6, 2e-6, 2e-6});
        EXPECT_EQ(s.ksat_topmodel, 3e-5);
    }
}

// The depth in the exponent restarts at each horizon's top, and layers centred below
// MaxInterflowDepth, 2 m by default, keep the value given. Layer 2 has 0.5^0.75, about 0.595.
// Layer 3 starts the second horizon at 1.0 m with its centre at 1.5 m, so it has 0.25^0.5 = 0.5.
// Layer 4, centred at 2.5 m, stays at 1. Index 0 also keeps the given value, unlike in a one-line
// row, where it follows layer 1.
TEST_F(SoilTableTest, ConductivityRecedesWithinEachHorizonDownToTheInterflowDepth)
{
    SoilRecord s;
    ParseSoilBlock(s, diag_,
                   "1 a { MultipleHorizons layers = 2 2; ksat = 1; theta_sat = 0.4; theta_res = 0; "
                   "alpha = 1; Par_n = 2; thickness = 0.5 1.0; k_recession = 0.5 0.25; }",
                   1);
    // Centres 0.25, 0.75, 1.5, 2.5 m; depths below the horizon top 0.25, 0.75, 0.5 (1.5).
    ExpectLayers(s.ksat, {1.0, std::pow(0.5, 0.25), std::pow(0.5, 0.75), std::pow(0.25, 0.5), 1.0});
}

// The row's first line ends at the opening brace. The reader has to recognise a block from that
// and collect lines up to the closing brace before it can judge the method.
TEST_F(SoilTableTest, BlockRecognisedWhenItsMethodFollowsOnALaterLine)
{
    const std::vector<SoilRecord> table = Read(
        "1\n3 silt {\n method = MultipleHorizons; layers = 1; ksat = 1e-6; theta_sat = 0.45;\n"
        " theta_res = 0.1; alpha = 1; Par_n = 1.4; thickness = 2;\n}\n");
    EXPECT_EQ(table[1].code, 3);
    EXPECT_EQ(table[1].layerCount, 1);
}

// Even without rows the table has its entry 0, so callers can read the count from it. Words after
// the number on the count line do no harm.
TEST_F(SoilTableTest, EmptyTableHasOnlyItsCount)
{
    const std::vector<SoilRecord> table = Read("0 soil types\n");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].code, 0);
}

TEST_F(SoilTableTest, SectionIsFoundInTheControlFile)
{
    // Another section stands first, so its lines have to be passed over before the soil table's
    // own count is read.
    Open(std::string("[landuse_table]\n0\n[soil_table]\n1\n") + kLoamLine);
    const std::vector<SoilRecord> table = ReadSoilTable(owner_, owner_.File(), diag_);
    EXPECT_EQ(table[1].name, "loam");

    Open("[landuse_table]\n0\n");
    // A missing section has its own code, 17, apart from the 29 and 30 of rows that cannot be
    // read.
    EXPECT_EQ(ThrownCode([&] { ReadSoilTable(owner_, owner_.File(), diag_); }), 17);
    EXPECT_TRUE(Logged("error in control file, [soil_table]; (EOF)not found!")) << Log();
}

// Each case holds one fault and expects its code and messages. Faults inside a block give 29.
// Those of one-line rows give 30, and so do those of the table as a whole: a bad count, too few
// rows, or layer counts that differ between soils, even if the differing row is a block.
TEST_F(SoilTableTest, FaultyRowsFailWithTheirMessagesAndCodes)
{
    // A valid start of a block that still lacks thickness and the closing brace. Each case appends
    // its own ending, so the fault it adds is the only one. Left without thickness, or without the
    // brace, it serves as a fault itself.
    const std::string block =
        "2 clay { method = MultipleHorizons; layers = 2; ksat = 1e-5; "
        "theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5; ";
    struct Case
    {
        const char* name;
        std::string rows;
        int code;
        std::vector<std::string> messages;  // in the order logged
    };
    // Positions in the messages count the row's code as value 1 and the name as value 2, which
    // makes theta_sat value 8 and the thickness value 13. Some ranges depend on other values: the
    // lower limit of mSB is the row's FCap, so it is 35 in the one-line case, but 25 in the block,
    // where FCap has its default. Numbers have to be readable to their last character, so "0,43"
    // is refused and not taken as 0.
    const std::vector<Case> cases = {
        {"method other than 1",
         "1\n1 loam 25 35 1e-5 300 2 0.43 0.078 3.6 1.56 10 0.5 1000 0.8\n",
         30,
         {"error in control file, [soil_table] row 1 (code 1, name loam): method 2 lies outside "
          "its range 1 (van Genuchten parameters; other soils are block rows of method "
          "MultipleHorizons)",
          "soil table code 1: some values could not be read\n1 loam 25 35"}},
        {"thin layers",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.09 1000 0.8\n",
         30,
         {"error in control file, [soil_table] row 1 (code 1, name loam): layer thickness 0.09 "
          "lies outside its range 0.1 to 1000 m; a layer has to be at least twice as thick as the "
          "top layer (0.05 m)",
          "soil table code 1: some values"}},
        {"thickness unreadable",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 x 1000 0.8\n",
         30,
         {"value 13 (layer thickness) is not a number: \"x\"", "soil table code 1: some values"}},
        {"maxratio missing",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5\n",
         30,
         {"value 14 (maxratio) is missing", "soil table code 1: some values"}},
        {"k reduction unreadable",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5 1000 0,8\n",
         30,
         {"value 15 (k reduction) is not a number: \"0,8\"", "soil table code 1: some values"}},
        {"decimal comma",
         "1\n1 loam 25 35 1e-5 300 1 0,43 0.078 3.6 1.56 10 0.5 1000 0.8\n",
         30,
         {"value 8 (theta_sat) is not a number: \"0,43\"", "soil table code 1: some values"}},
        {"one-line field capacity above 100 %",
         "1\n1 loam 250 350 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5 1000 0.8\n",
         30,
         {"(code 1, name loam): FCap 250 lies outside its range 0 to 100 %",
          "soil table code 1: some values"}},
        {"one-line porosity below the field capacity",
         "1\n1 loam 35 25 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5 1000 0.8\n",
         30,
         {"mSB 25 lies outside its range 35 to 100 %"}},
        {"one-line maxratio below 1",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5 0.5 0.8\n",
         30,
         {"maxratio 0.5 lies outside its range 1 or more"}},
        {"one-line k reduction 0",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5 1000 0\n",
         30,
         {"k reduction 0 lies outside its range 0 to 100 (0 excluded) per m"}},
        {"one-line layers 1e300 m thick",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 1e300 1000 0.8\n",
         30,
         {"layer thickness 1e+300 lies outside its range 0.1 to 1000 m",
          "soil table code 1: some values"}},
        {"negative recession",
         "1\n" + block + "thickness = 0.1; k_recession = -0.5; }\n",
         29,
         {"(code 2, name clay): k_recession of layer 1 -0.5 lies outside"}},
        {"tortuosity 1e300",
         "1\n" + block + "thickness = 0.1; Par_tau = 1e300; }\n",
         29,
         {"Par_tau of layer 1 1e+300 lies outside its range -20 to 20"}},
        {"van Genuchten m of 1",
         "1\n" + block + "thickness = 0.1; Par_m = 1; }\n",
         29,
         {"Par_m of layer 1 1 lies outside its range 0 to 1 (0 and 1 excluded)"}},
        {"evaporation depth not finite",
         "1\n" + block + "thickness = 0.1; EvapMaxDepth = inf; }\n",
         29,
         {"value of \"EvapMaxDepth\" is not a number: \"inf\""}},
        {"interflow depth 1e300",
         "1\n" + block + "thickness = 0.1; MaxInterflowDepth = 1e300; }\n",
         29,
         {"MaxInterflowDepth 1e+300 lies outside its range 0 to 1000 m"}},
        {"block porosity above 100 %",
         "1\n" + block + "thickness = 0.1; mSB = 350; }\n",
         29,
         {"(code 2, name clay): mSB 350 lies outside its range 25 to 100 %"}},
        {"block surface conductivity 5 m/s",
         "1\n" + block + "thickness = 0.1; ksat_topmodel = 5; }\n",
         29,
         {"ksat_topmodel 5 lies outside its range 0 to 1 (0 excluded) m/s"}},
        {"dry density 1e300",
         "1\n" + block + "thickness = 0.1; DryDensity = 1e300; }\n",
         29,
         {"(code 2, name clay): DryDensity of layer 1 1e+300 lies outside its range 10000 or less "
          "kg/m^3"}},
        {"dry heat capacity 1e6",
         "1\n" + block + "thickness = 0.1; DryHeatCapacity = 1e6; }\n",
         29,
         {"DryHeatCapacity of layer 1 1000000 lies outside its range 10000 or less J/(kg K)"}},
        {"dry thermal conductivity 1e300",
         "1\n" + block + "thickness = 0.1; DryThermalConduct = 1e300; }\n",
         29,
         {"DryThermalConduct of layer 1 1e+300 lies outside its range 100 or less W/(m K)"}},
        {"frozen minimum conductivity 5 m/s",
         "1\n" + block + "thickness = 0.1; KMinFrozenSoil = 5; }\n",
         29,
         {"KMinFrozenSoil 5 lies outside its range 1 or less m/s"}},
        {"block maxratio 0",
         "1\n" + block + "thickness = 0.1; maxratio = 0; }\n",
         29,
         {"maxratio 0 lies outside its range 1 or more"}},
        {"no layers",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 0 0.5 1000 0.8\n",
         30,
         {"(code 1, name loam): number of layers 0 lies outside its range 1 to 1000"}},
        {"unreadable code",
         "1\nx loam 25\n",
         30,
         {"[soil_table] row 1 (code 1): the code is not an integer: \"x\"",
          "soil table code 1: some values could not be read\nx loam 25\n"}},
        {"layer counts differ",
         std::string("2\n") + kLoamLine + kTwoHorizons,
         30,
         {"control file, [soil_table] row 2 (code 2, name clay): the numbers of soil "
          "layers has to be equal for all soil types\n(here: soil type 2: 5 layers, but soil type "
          "1: 10 layers)\n\n"}},
        {"block of another method",
         "1\n2 clay { method = SingleHorizon; layers = 1; }\n",
         29,
         {"[soil_table] row 1 (code 2, name clay): method: soil table definition method unknown 2 "
          "clay { method = SingleHorizon;"}},
        {"required key missing",
         "1\n" + block + "}\n",
         29,
         {"[soil_table] row 1 (code 2, name clay): key \"thickness\" not found",
          "Soil table code 2: some values could not be read\n2 clay {"}},
        {"per-horizon value unreadable",
         "1\n" + block + "thickness = abc; }\n",
         29,
         {"value 1 of \"thickness\" is not a number: \"abc\""}},
        {"per-horizon decimal comma",
         "1\n" + block + "thickness = 0.1; Par_tau = 0,5; }\n",
         29,
         {"value 1 of \"Par_tau\" is not a number: \"0,5\""}},
        {"comma-separated grain sizes",
         "1\n" + block + "thickness = 0.1; GrainSizeDist = 0.5, 0.3, 0.2; }\n",
         29,
         {"value 1 of \"GrainSizeDist\" is not a number: \"0.5,\""}},
        {"a layer 1e300 m thick",
         "1\n" + block + "thickness = 1e300; }\n",
         29,
         {"error in control file, [soil_table] row 1 (code 2, name clay): thickness of layer 1 "
          "1e+300 lies outside its range 0 to 1000 (0 excluded) m"}},
        {"ksat 0",
         "1\n" + std::string(block).replace(block.find("ksat = 1e-5"), 11, "ksat = 0") +
             "thickness = 0.1; }\n",
         29,
         {"[soil_table] row 1 (code 2, name clay): ksat of layer 1 0 lies outside its range 0 to "
          "1 (0 excluded) m/s"}},
        {"per-horizon value empty",
         "1\n" + block + "thickness = ; }\n",
         29,
         {"key \"thickness\" has no value"}},
        {"negative layer count",
         "1\n2 clay { MultipleHorizons layers = 3 -1; }\n",
         29,
         {"a layer count of \"layers\" is not a non-negative integer: \"-1\""}},
        {"single value unreadable",
         "1\n" + block + "thickness = 0.1; FCap = 2O; }\n",
         29,
         {"value of \"FCap\" is not a number: \"2O\""}},
        {"sand missing from grain sizes",
         "1\n" + block + "thickness = 0.1; GrainSizeDist = 0 0.5 0.5; }\n",
         29,
         {"error in control file, [soil_table] row 1 (code 2, name clay): GrainSizeDist (sand) 0 "
          "lies outside its range above 0",
          "Soil table code 2: some values"}},
        {"negative grain size",
         "1\n" + block + "thickness = 0.1; GrainSizeDist = 0.5 0.6 -0.1; }\n",
         29,
         {"GrainSizeDist (clay) -0.1 lies outside its range 0 or more",
          "Soil table code 2: some values"}},
        {"grain sizes not summing to 1",
         "1\n" + block + "thickness = 0.1; GrainSizeDist = 0.5 0.3 0.3; }\n",
         29,
         {"GrainSizeDist (sum of the fractions) 1.1",
          "lies outside its range 0.9999 to 1.0001; "
          "sand, silt, clay and stones1 to stones4 are the shares of the whole",
          "Soil table code 2: some values"}},
        {"no closing brace",
         "1\n" + block + "thickness = 0.1;\n",
         29,
         {"[soil_table] row 1 (code 2, name clay): the file ends before the closing \"}\"",
          "Soil table code 2: some values could not be read"}},
        {"fewer rows than counted",
         std::string("2\n") + kLoamLine,
         30,
         {"[soil_table]: the section ends after 1 of its 2 rows"}},
        {"unreadable count",
         "two\n",
         30,
         {"[soil_table]: the count of rows is not a non-negative integer: \"two\""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Empties the log, so that a message left by the previous case cannot satisfy this one.
        console_.str("");
        EXPECT_EQ(ReadFails(c.rows), c.code);
        std::size_t at = 0;
        for (const std::string& message : c.messages)
        {
            const std::size_t found = Log().find(message, at);
            EXPECT_NE(found, std::string::npos) << message << "\nin\n" << Log();
            // The next search starts where this message was found, which enforces the order. After
            // a miss the position stays, so the remaining messages are still checked and reported
            // on their own.
            at = found == std::string::npos ? at : found;
        }
        // One FATAL names the fault; the row's general message may follow it.
        std::size_t fatals = 0;
        for (std::size_t f = Log().find("FATAL"); f != std::string::npos;
             f = Log().find("FATAL", f + 1))
        {
            ++fatals;
        }
        // Allows the specific message plus the row's general one. A third would mean that one
        // fault was reported again further up or set off follow-up errors.
        EXPECT_LE(fatals, 2u) << Log();
    }
}

// The fractions add up to 1.00005, inside the accepted 0.9999 to 1.0001. The seven values also
// fill the list to its end, so the last one has to arrive in stones4 unchanged.
TEST_F(SoilTableTest, GrainSizesSummingToOneWithinTheTolerancePass)
{
    SoilRecord s;
    ParseSoilBlock(s, diag_,
                   "1 a { MultipleHorizons layers = 1; ksat = 1; theta_sat = 0.4; theta_res = 0; "
                   "alpha = 1; Par_n = 2; thickness = 1; GrainSizeDist = 0.4 0.3 0.2 0.05 0.05 0 "
                   "0.00005; }",
                   1);
    EXPECT_EQ(s.stones4, 0.00005);
}

// Entries the table reads one way and a user may have meant another run as the table reads
// them, each with a WARNING naming row, key and line (the count is line 1, a row starts on line 2).
TEST_F(SoilTableTest, EntriesReadOneOfTwoWaysRunWithTheirWarning)
{
    const std::string head = "1\n2 clay { method = MultipleHorizons; layers = 2;\n";
    const std::string rest =
        "theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness = 0.1; ";
    const std::string place = "WARNING: control file, [soil_table] row 1 (code 2, name clay): ";
    std::string crlf = head + "ksat = 1e-5;\n" + rest + "\nksat = 2e-5; }\n";
    // Turns each "\n" into "\r\n". After the insertion the line feed sits at at + 1, so the search
    // resumes at at + 2; starting one earlier would find the same line feed again and never end.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    {
        crlf.insert(at, "\r");
    }
    struct Case
    {
        const char* name;
        std::string rows;
        std::function<void(const SoilRecord&)> check;
        std::vector<std::string> warnings;  // every WARNING logged, in order
    };
    // Which of two entries counts depends on the kind of key: per-horizon lists such as ksat take
    // the last one, single values such as FCap the first. The checks read the record as well as
    // the warning, so the line named as read must be the one whose value was stored. Surplus
    // values are dropped from the end, and the 15 values of a one-line row include its code and
    // name.
    const std::vector<Case> cases = {
        {"per-horizon key twice: the later entry counts",
         head + "ksat = 1e-5;\n" + rest + "\nksat = 2e-5; }\n",
         [](const SoilRecord& s) { EXPECT_EQ(s.ksat[1], 2e-5); },
         {place + "ksat is given twice, in line 3 and line 5; line 5 is read"}},
        {"single key twice: the first entry counts",
         head + "ksat = 1e-5; FCap = 20;\n" + rest + "FCap = 30; }\n",
         [](const SoilRecord& s) { EXPECT_EQ(s.FCap, 20.0); },
         {place + "FCap is given twice, in line 3 and line 4; line 3 is read"}},
        {"three entries: each one passed over is named",
         head + "ksat = 1e-5;\nksat = 3e-5;\n" + rest + "ksat = 2e-5; }\n",
         [](const SoilRecord& s) { EXPECT_EQ(s.ksat[1], 2e-5); },
         {place + "ksat is given twice, in line 3 and line 5; line 5 is read",
          place + "ksat is given twice, in line 4 and line 5; line 5 is read"}},
        {"CRLF line ends: lines counted alike, nothing else warned",
         crlf,
         [](const SoilRecord& s) { EXPECT_EQ(s.ksat[1], 2e-5); },
         {place + "ksat is given twice, in line 3 and line 5; line 5 is read"}},
        {"misspelt key",
         head + "ksat = 1e-5; k_recesion = 0.5;\n" + rest + "}\n",
         [](const SoilRecord& s) { EXPECT_EQ(s.k_recession[1], 1.0); },
         {place + "key \"k_recesion\" in line 3 is known to no reader of [soil_table] and is "
                  "passed over (did you mean \"k_recession\"?)"}},
        {"unknown key like no known one",
         head + "ksat = 1e-5;\n" + rest + "colour = 3; }\n",
         nullptr,
         {place + "key \"colour\" in line 4 is known to no reader of [soil_table] and is passed "
                  "over\n"}},
        {"a value per horizon too many",
         head + "ksat = 1e-5 2e-5;\n" + rest + "}\n",
         [](const SoilRecord& s) { EXPECT_EQ(s.ksat[2], 1e-5); },
         {place + "\"ksat\" takes one value per horizon, 1, and 2 are given; passed over: "
                  "\"2e-5\""}},
        {"a single value followed by another",
         head + "ksat = 1e-5; FCap = 20 30;\n" + rest + "}\n",
         [](const SoilRecord& s) { EXPECT_EQ(s.FCap, 20.0); },
         {place + "\"FCap\" is read as 20; passed over: \"30\""}},
        {"eight grain sizes",
         head + "ksat = 1e-5; GrainSizeDist = 0.4 0.3 0.3 0 0 0 0 0.1;\n" + rest + "}\n",
         [](const SoilRecord& s) { EXPECT_EQ(s.stones4, 0.0); },
         {place + "\"GrainSizeDist\" takes 7 fractions, 8 are given; passed over: \"0.1\""}},
        {"one-line row with a value too many",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5 1000 0.8 0.9 x\n",
         [](const SoilRecord& s) { EXPECT_EQ(s.kReduction, 0.8); },
         {"WARNING: control file, [soil_table] row 1 (code 1, name loam): a one-line row has 15 "
          "values, 17 are given; passed over: \"0.9 x\""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        const std::vector<SoilRecord> table = Read(c.rows);
        // Protects the access to table[1] below. As a fatal assertion in the test body it also
        // ends the test, leaving the later cases unrun.
        ASSERT_EQ(table.size(), 2u) << Log();
        // The case of the unknown key has no stored value to look at and passes nullptr, which
        // leaves the function empty; calling it would throw.
        if (c.check)
        {
            c.check(table[1]);
        }
        std::size_t at = 0;
        for (const std::string& warning : c.warnings)
        {
            const std::size_t found = Log().find(warning, at);
            EXPECT_NE(found, std::string::npos) << warning << "\nin\n" << Log();
            // Moves one character past the match, so two expected warnings cannot both be
            // satisfied by the same place in the log.
            at = found == std::string::npos ? at : found + 1;
        }
        std::size_t logged = 0;
        for (std::size_t w = Log().find("WARNING"); w != std::string::npos;
             w = Log().find("WARNING", w + 1))
        {
            ++logged;
        }
        // The search above proves that the expected warnings are present; the equal count proves
        // that no others were logged.
        EXPECT_EQ(logged, c.warnings.size()) << Log();
    }
}

// Layer counts are bounded before anything is allocated: a thousand layers is beyond any soil
// profile, and a typed 100000 would take gigabytes of tables.
TEST_F(SoilTableTest, LayerAndHorizonCountsBeyondAnyProfileAreRefused)
{
    // Builds 1001 horizons of 0 layers and one of 1 layer. The layers add up to 1, which is within
    // range, so only the number of horizons, 1002, can be the reason for refusal.
    std::string manyHorizons = "1\n2 clay { method = MultipleHorizons; layers = ";
    for (int h = 0; h < 1001; ++h)
    {
        manyHorizons += "0 ";
    }
    manyHorizons += "1; ksat = 1e-5; }\n";
    struct Case
    {
        const char* name;
        std::string rows;
        int code;
        const char* message;
    };
    // The block rows stop right after the layer counts or ksat and lack other required keys, so
    // the layer check has to speak before those keys are missed. In the second case 600 and 401
    // are each allowed and only their sum, 1001, is too large.
    const std::vector<Case> cases = {
        {"one horizon of 1001 layers",
         "1\n2 clay { method = MultipleHorizons; layers = 1001; ksat = 1e-5; }\n", 29,
         "error in control file, [soil_table] row 1 (code 2, name clay): layers 1001 lies outside "
         "its range 1 to 1000"},
        {"horizons adding up beyond 1000",
         "1\n2 clay { method = MultipleHorizons; layers = 600, 401; }\n", 29,
         "(code 2, name clay): layers (sum over the horizons) 1001 lies outside its range 1 to "
         "1000"},
        {"no layer", "1\n2 clay { method = MultipleHorizons; layers = 0; }\n", 29,
         "(code 2, name clay): layers 0 lies outside its range 1 to 1000"},
        {"1002 horizons", manyHorizons, 29,
         "(code 2, name clay): number of horizons of layers 1002 lies outside its range 1 to 1000"},
        {"one-line row of 1001 layers",
         "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 1001 0.5 1000 0.8\n", 30,
         "(code 1, name loam): number of layers 1001 lies outside its range 1 to 1000"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        EXPECT_EQ(ReadFails(c.rows), c.code);
        EXPECT_TRUE(Logged(c.message)) << Log();
    }
    // The bound itself is a profile.
    EXPECT_EQ(
        Read("1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 1000 0.5 1000 0.8\n")[1].layerCount,
        1000);
}

}  // namespace
