/*
 * Feeds land use rows as text to the table reader and checks both the records that come out and
 * the messages that faulty rows leave. Small helpers assemble the text: a count line, then
 * one-line rows or blocks in braces. The fixture opens this text, and the reader turns it into a
 * vector whose element 0 stands for the whole table and whose land uses start at element 1. Some
 * tests call the row parsers directly on a single record. Failing rows are judged by the thrown
 * code 29 plus the logged text, accepted but doubtful rows by their warnings.
 */
#include "tables/landusetable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/tables/tablefixture.h"

namespace
{

using tabletest::TableTest;

// The default mode of these tests. In mode 2 a one-line row must end with RootDist and HReduDry;
// in mode 1 the same row is accepted without them, as the test of the full construction shows.
constexpr int kMode = 2;

// Adds two shortcuts to the fixture so that a test only has to supply the text of its rows. Both
// use the fixture's diag_, so whatever the reader reports can be looked up afterwards through
// Logged and Log.
class LanduseTableTest : public TableTest
{
protected:
    // The text starts directly with the count line, without a section header, because the rows
    // reader is called past the search for the section. A faulty row makes this throw, so tests of
    // faults go through ReadFails instead.
    std::vector<LanduseRecord> Read(const std::string& rows, int mode = kMode)
    {
        return ReadLanduseTableRows(Open(rows), diag_, mode);
    }
    // Returns the code thrown while reading; the table itself is dropped. The log keeps the
    // messages, so a test can check the code first and the wording after it.
    int ReadFails(const std::string& rows, int mode = kMode)
    {
        return ThrownCode([&] { Read(rows, mode); });
    }
};

// code name albedo, 12 canopy resistances, 4 days, LAI, Z0, VCF, root depth (4 each).
constexpr const char* kGrass35 =
    "1 grass 0.2 100 101 102 103 104 105 106 107 108 109 110 111 110 140 250 280 1 2 3 4 "
    "0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4";

// The keys every block row needs, for n = 4 fix points.
constexpr const char* kRequired =
    "RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1, 100, 200, 366;\n"
    "  Albedo = 0.1 0.2 0.3 0.15; rsc = 80 70 60 80; LAI = 1 5 5 1; Z0 = 1 1 1 1;\n"
    "  VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;";

// A block row of method VariableDayCount.
std::string Block(const std::string& head, const std::string& entries)
{
    // The method key has to stand on the same line as the code and name, since the form of the row
    // is decided from that first line. The entries start on the next line, which fixes the line
    // numbers that the warning tests expect.
    return head + " { method = VariableDayCount;\n  " + entries + "\n}\n";
}

// Builds lists that are too long to write out, such as 1001 days, one more than the limit of 1000.
std::string Repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
    {
        all += text;
    }
    return all;
}

// Like Block, but for a free choice of method. The land use is named after its code, so code 3
// becomes "use3", which is the name the messages then quote.
std::string MethodBlock(int code, const char* word, const std::string& entries)
{
    return std::to_string(code) + " use" + std::to_string(code) + " { method = " + word + ";\n  " +
           entries + "\n}\n";
}

TEST_F(LanduseTableTest, OneLineRowHasFourFixPointsAndMonthlyResistances)
{
    // The leading "1" is the number of rows. The two values appended to kGrass35 are RootDist and
    // HReduDry, the 36th and 37th value of the row.
    const std::vector<LanduseRecord> table = Read(std::string("1\n") + kGrass35 + " 0.5 3.45\n");
    // One row gives two elements, because element 0 is reserved for the table as a whole and
    // carries the row count in Code.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].Code, 1);
    const LanduseRecord& r = table[1];
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Name, "grass");
    EXPECT_EQ(r.Method, 1);
    EXPECT_EQ(r.FixPointCount, 4);
    // The row has a single albedo, which is spread over the four fix points and slot 0, hence five
    // equal values.
    EXPECT_EQ(r.Albedo, std::vector<double>(5, 0.2));
    // Twelve monthly values sit in slots 1 to 12, with one extra slot at each end. Slot 0 repeats
    // December (111) and slot 13 repeats January (100), so the year closes on itself in both
    // directions.
    ASSERT_EQ(r.rsc.size(), 14u);
    EXPECT_EQ(r.rsc[1], 100.0);
    EXPECT_EQ(r.rsc[12], 111.0);
    EXPECT_EQ(r.rsc[0], 111.0);
    EXPECT_EQ(r.rsc[13], 100.0);
    // The one-line form has no interception resistance of its own and takes over the canopy
    // values, whereas a block row without the key gets 20.
    EXPECT_EQ(r.rs_interception, r.rsc);
    EXPECT_EQ(r.rs_evaporation, std::vector<double>(14, 200.0));
    // Slot 0 is the last fix point moved back by one year of 366 days: 280 - 366 = -86. A date
    // before day 110 therefore still lies between two fix points.
    EXPECT_EQ(r.JulDays, (std::vector<int>{280 - 366, 110, 140, 250, 280}));
    // Slot 0 of each curve repeats the value of the last fix point, here 4, to match the shifted
    // day in JulDays[0]. Code that indexes these vectors must count fix points from 1.
    EXPECT_EQ(r.LAI, (std::vector<double>{4, 1, 2, 3, 4}));
    EXPECT_EQ(r.Z0, (std::vector<double>{0.04, 0.01, 0.02, 0.03, 0.04}));
    EXPECT_EQ(r.VCF, (std::vector<double>{0.8, 0.5, 0.6, 0.7, 0.8}));
    EXPECT_EQ(r.RootDepth, (std::vector<double>{0.4, 0.1, 0.2, 0.3, 0.4}));
    // The one-line form cannot state AltDep, so fixed values apply: 0.025 for the first two fix
    // points and -0.025 for the last two, with slot 0 again equal to the last.
    EXPECT_EQ(r.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_EQ(r.RootDist, 0.5);
    EXPECT_EQ(r.HReduDry, 3.45);
    // Fixed for a one-line row, which has no place for it; a block row has to give TReduWet
    // itself.
    EXPECT_EQ(r.TReduWet, 0.95);
    EXPECT_EQ(r.LimitReduWet, 0.0);
}

// What the soil, silting-up and surface-routing models read from every land use has the meaning
// of an absent block key after a one-line row too.
TEST_F(LanduseTableTest, OneLineRowCarriesTheBlockDefaultsOfWhatItDoesNotSet)
{
    LanduseRecord r(1);
    ParseLanduseLine(r, diag_, std::string(kGrass35) + " 0.5 3.45\n", kMode, 1);
    // Starts at -1, a value the getter does not deliver here, so that the 0 expected below proves
    // that the argument was really written.
    int count = -1;
    std::span<const int> dates;
    r.GetSoilTillage(count, dates);
    EXPECT_EQ(count, 0);
    // With no tillage the count is 0, yet the list still holds one element, the marker -9999.
    // Users of the list must go by the count and not by the size of the span.
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_EQ(dates[0], -9999);
    EXPECT_EQ(r.SR_cultivation, 3);
    EXPECT_EQ(r.SR_CropDistX, 0.3);
    EXPECT_EQ(r.SR_K_ST, 10.0);
    EXPECT_EQ(r.SR_C_WR, 1.5);
    EXPECT_EQ(r.SR_StemDiameter, std::vector<double>(5, 0.01));
    EXPECT_EQ(r.SR_ResidCovrg, std::vector<double>(5, 0.01));
    EXPECT_EQ(r.NFactor, std::vector<double>(5, -9999.9));
    EXPECT_EQ(r.nf_freezing, -9999.9);
    EXPECT_EQ(r.nf_thawing, -9999.9);
    // The default keeps 0.0 in slot 0 and its three coefficients in slots 1 to 3. A list given in
    // a block differs: there slot 0 repeats the last value, as the test of the optional keys
    // shows.
    EXPECT_EQ(r.SR_rough_coeff1, (std::vector<double>{0.0, 0.0198, 0.712, 0.142}));
}

TEST_F(LanduseTableTest, OneLineRowEndsWithTheSoilParametersOnlyInFullConstruction)
{
    // Mode 1 accepts the row although it stops after the root depths, its 35th value. RootDist
    // then stays at 0.
    const std::vector<LanduseRecord> table = Read(std::string("1\n") + kGrass35 + "\n", 1);
    EXPECT_EQ(table[1].RootDist, 0.0);
    EXPECT_EQ(table[1].RootDepth[4], 0.4);

    // Without them the soil model would read a root distribution and a dry limit of 0.
    EXPECT_EQ(ReadFails(std::string("1\n") + kGrass35 + "\n"), 29);
    // Values are numbered from 1 across the whole row: code, name, albedo, 12 resistances, 4 days
    // and 5 groups... of which the last is root depth, so the first soil parameter is number 36.
    EXPECT_TRUE(
        Logged("[landuse_table] row 1 (code 1, name grass): value 36 (RootDist) is "
               "missing"))
        << Log();
    // The closing message of a failed row repeats the text of the row on the line after it, so the
    // user sees what was read.
    EXPECT_TRUE(Logged("landuse table code 1: some values could not be read\n1 grass 0.2"));
}

TEST_F(LanduseTableTest, BlockRowTakesTheDefaultsOfAbsentKeys)
{
    // kRequired holds just the keys that a block of this method cannot do without, so every other
    // field checked here shows its default.
    const std::vector<LanduseRecord> table = Read("1\n" + Block("2 forest", kRequired));
    const LanduseRecord& r = table[1];
    EXPECT_EQ(r.Code, 2);
    EXPECT_EQ(r.Name, "forest");
    EXPECT_EQ(r.Method, 2);
    EXPECT_EQ(r.RootDist, 0.4);
    EXPECT_EQ(r.TReduWet, 0.9);
    EXPECT_EQ(r.HReduDry, 3.45);
    EXPECT_EQ(r.FixPointCount, 4);
    // Commas separate the days when they are counted and when they are read.
    EXPECT_EQ(r.JulDays, (std::vector<int>{0, 1, 100, 200, 366}));
    // The block form gives one albedo per fix point, and slot 0 copies the last one, 0.15.
    EXPECT_EQ(r.Albedo, (std::vector<double>{0.15, 0.1, 0.2, 0.3, 0.15}));
    // Resistances follow the fix points in a block, so there are 4 + 1 values instead of the 14 of
    // a one-line row.
    EXPECT_EQ(r.rsc, (std::vector<double>{80, 80, 70, 60, 80}));
    EXPECT_EQ(r.rs_interception, std::vector<double>(5, 20.0));
    EXPECT_EQ(r.rs_evaporation, std::vector<double>(5, 200.0));
    // Without the key all eight bits are set: 128 + 64 + 32 + 16 + 8 + 4 + 2 + 1 = 255.
    EXPECT_EQ(r.ParameterMask, 255);
    EXPECT_EQ(r.ParameterMaskText, "11111111");
    EXPECT_EQ(r.LimitReduWet, 0.0);
    EXPECT_EQ(r.StartVegetationPeriodForBalance, 0);
    EXPECT_EQ(r.StopVegetationPeriodForBalance, 0);
    // -1 in a row means that this land use sets no balance day. The table-wide days in element 0
    // fall back to 1 and 365 only because no row supplied one.
    EXPECT_EQ(r.JDVegetationResetForBalance, -1);
    EXPECT_EQ(r.JDVegetationWriteForBalance, -1);
    EXPECT_EQ(r.IntercepCap, -1.0);
    EXPECT_EQ(r.TStart, -1);
    EXPECT_FALSE(r.PhenologyActive);
    EXPECT_EQ(r.StartFixPoint, 0);
    EXPECT_EQ(r.SoilTillageCount, 0);
    EXPECT_EQ(r.SoilTillage, std::vector<int>{-9999});
    EXPECT_EQ(r.SR_cultivation, 3);
    EXPECT_EQ(r.SR_CropDistY, 0.3);
    EXPECT_EQ(r.SR_StemDiameter, std::vector<double>(5, 0.01));
    EXPECT_EQ(r.NFactor, std::vector<double>(5, -9999.9));
    EXPECT_EQ(r.nf_thawing, -9999.9);
    // Element 0 of the table: the count and the default balance days.
    EXPECT_EQ(table[0].Code, 1);
    EXPECT_EQ(table[0].JDVegetationResetForBalance, 1);
    EXPECT_EQ(table[0].JDVegetationWriteForBalance, 365);
}

TEST_F(LanduseTableTest, BlockRowReadsItsOptionalKeys)
{
    LanduseRecord r(1);
    // The method word is passed separately from the text of the row, so it has to agree with the
    // one that Block writes.
    ParseLanduseBlock(r, diag_,
                      Block("2 forest", std::string(kRequired) +
                                            "\n useInternalParameters = 10000001;"
                                            " LimitReduWet = 0.2; IntercepCap = 0.35;"
                                            " StartVegetationPeriodForBalance = 2;"
                                            " StopVegetationPeriodForBalance = 4;"
                                            " JDVegetationResetForBalance = 120;"
                                            " JDVegetationWriteForBalance = 300;"
                                            " StressFactorDynPhen = 0.7;"
                                            " rs_interception = 10 20 30 40;"
                                            " rs_evaporation = 1 2 3 4;"
                                            " SoilTillage = 100, 250; SR_cultivation = "
                                            "nonconserving; SR_CropDistX = 0.5;"
                                            " SR_CropDistY = 0.6; SR_K_ST = 20; SR_C_WR = 2;"
                                            " SR_rough_coeff1 = 1 2 3; SR_rough_coeff2 = 4 5 6;"
                                            " SR_StemDiameter = 0.1 0.2 0.3 0.4;"
                                            " SR_ResidCovrg = 0.5 0.5 0.5 0.5;"
                                            " n-factor = 0.6 0.7 0.8 0.9; nf_freezing = 0.4;"
                                            " nf_thawing = 0.9;"),
                      "VariableDayCount", 1);
    // The first character is the highest bit, so 10000001 gives 128 + 1 = 129.
    EXPECT_EQ(r.ParameterMask, 129);
    EXPECT_EQ(r.ParameterMaskText, "10000001");
    EXPECT_EQ(r.LimitReduWet, 0.2);
    EXPECT_EQ(r.IntercepCap, 0.35);
    EXPECT_EQ(r.StartVegetationPeriodForBalance, 2);
    EXPECT_EQ(r.StopVegetationPeriodForBalance, 4);
    EXPECT_EQ(r.JDVegetationResetForBalance, 120);
    EXPECT_EQ(r.JDVegetationWriteForBalance, 300);
    EXPECT_EQ(r.StressFactorDynPhen, 0.7);
    EXPECT_EQ(r.rs_interception, (std::vector<double>{40, 10, 20, 30, 40}));
    EXPECT_EQ(r.rs_evaporation, (std::vector<double>{4, 1, 2, 3, 4}));
    // The count covers only the days given; the vector is one longer because of its slot 0.
    EXPECT_EQ(r.SoilTillageCount, 2);
    // Slot 0 holds the last tillage day of the year before: 250 - 366 = -116.
    EXPECT_EQ(r.SoilTillage, (std::vector<int>{250 - 366, 100, 250}));
    EXPECT_EQ(r.SR_cultivation, 2);
    EXPECT_EQ(r.SR_CropDistX, 0.5);
    EXPECT_EQ(r.SR_CropDistY, 0.6);
    EXPECT_EQ(r.SR_K_ST, 20.0);
    EXPECT_EQ(r.SR_C_WR, 2.0);
    // These lists have three values whatever the number of fix points, and once given they get the
    // last value in slot 0 like the curves.
    EXPECT_EQ(r.SR_rough_coeff1, (std::vector<double>{3, 1, 2, 3}));
    EXPECT_EQ(r.SR_rough_coeff2, (std::vector<double>{6, 4, 5, 6}));
    EXPECT_EQ(r.SR_StemDiameter, (std::vector<double>{0.4, 0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(r.SR_ResidCovrg, std::vector<double>(5, 0.5));
    EXPECT_EQ(r.NFactor, (std::vector<double>{0.9, 0.6, 0.7, 0.8, 0.9}));
    EXPECT_EQ(r.nf_freezing, 0.4);
    EXPECT_EQ(r.nf_thawing, 0.9);
}

// Checks how the two word-like keys are turned into numbers. Each case sets one of them, and the
// other must keep its default, 255 or 3.
TEST_F(LanduseTableTest, ParameterMaskAndCultivationWords)
{
    struct Case
    {
        const char* entry;
        int mask;
        int cultivation;
    };
    // A short mask is filled up with zeros on the right: 111 counts as 11100000, which is 128 + 64
    // + 32 = 224 and not 7. The word "other" gives the same 3 as an absent SR_cultivation.
    const Case cases[] = {
        {"useInternalParameters = 111;", 224, 3}, {"useInternalParameters = 00000000;", 0, 3},
        {"SR_cultivation = conserving;", 255, 1}, {"SR_cultivation = nonconserving;", 255, 2},
        {"SR_cultivation = other;", 255, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entry);
        // A fresh record for each case, so that nothing set by the case before can pass for a
        // default.
        LanduseRecord r(1);
        ParseLanduseBlock(r, diag_, Block("2 forest", std::string(kRequired) + " " + c.entry),
                          "VariableDayCount", 1);
        EXPECT_EQ(r.ParameterMask, c.mask);
        EXPECT_EQ(r.SR_cultivation, c.cultivation);
    }
}

TEST_F(LanduseTableTest, DynamicPhenologyKeysOfEachMethod)
{
    // The keys shared by methods 3, 4 and 6. Method 5 below gets the same ones without F*.
    const std::string dp1 =
        "F* = 150; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;";
    // JulDays is left out here because each method below brings its own days, including the -1
    // that marks a fix point.
    const std::string curves =
        "RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4;"
        " LAI = 1 2 3 4; Z0 = 1 2 3 4; VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4; AltDep = 0 0 0 "
        "0;";
    // Codes 3 to 6 are chosen equal to the method numbers that the four words are turned into, so
    // a message naming a land use also tells the method.
    const std::vector<LanduseRecord> table = Read(
        "4\n" + MethodBlock(3, "DynamicPhenology_1", curves + " JulDays = 60 -1 30 300; " + dp1) +
        MethodBlock(4, "DynamicPhenology_2",
                    curves + " JulDays = 60 100 -1 300; " + dp1 +
                        " DP2_t0_dorm = 1; DP2_t1_dorm = 2; DP2_T_Bf = 3; DP2_T_Bc = 4;"
                        " DP2_Par_a = 5; DP2_Par_b = 6;") +
        MethodBlock(5, "DynamicPhenology_3",
                    curves + " JulDays = 1 100 200 366; DP1_t1_dorm = 30; DP1_T_Bf = 5;"
                             " JDReset_TStart = 300; maxStartJDforDP1 = 160;"
                             " ForcingThreshold = 0 50 0 0;") +
        MethodBlock(6, "DynamicPhenology_4",
                    curves + " JulDays = 60 100 200 300; " + dp1 +
                        " DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4;"
                        " DP4_Par_a = 5; DP4_Par_b = 6; DP4_T_xylstop = 7; DP4_t_xs1 = 8;"
                        " DP4_SPSLF = 9;"));
    const LanduseRecord& m3 = table[1];
    EXPECT_EQ(m3.Method, 3);
    EXPECT_EQ(m3.FStar, 150.0);
    EXPECT_EQ(m3.DP1_t1_dorm, 30);
    EXPECT_EQ(m3.DP1_T_Bf, 5.0);
    EXPECT_EQ(m3.JDReset_TStart, 300);
    EXPECT_EQ(m3.maxStartJDforDP1, 160);
    // The position of the -1 in JulDays = 60 -1 30 300, counted from 1. The row is accepted
    // although 30 follows 60, an order that would be refused in a VariableDayCount row.
    EXPECT_EQ(m3.StartFixPoint, 2);

    const LanduseRecord& m4 = table[2];
    // Here the -1 stands third, in 60 100 -1 300.
    EXPECT_EQ(m4.StartFixPoint, 3);
    EXPECT_EQ(m4.DP2_T_Bc, 4.0);
    EXPECT_EQ(m4.DP2_Par_b, 6.0);
    // The offsets are optional, each with a note.
    EXPECT_EQ(m4.DP2_Offset_1, -3.4);
    EXPECT_EQ(m4.DP2_Offset_2, 12.0);
    // These two keys are the exception among the DP2 ones: a missing DP2_t0_dorm fails the row,
    // while a missing offset only leaves a note and its default.
    EXPECT_TRUE(
        Logged("parameter \"DP2_Offset_1\" not found for land use 4; Using default of "
               "-3.4"))
        << Log();
    EXPECT_TRUE(Logged("parameter \"DP2_Offset_2\" not found for land use 4; Using default of 12"));

    const LanduseRecord& m5 = table[3];
    EXPECT_EQ(m5.Method, 5);
    // Method 5 does without F*, and the field stays at 0.
    EXPECT_EQ(m5.FStar, 0.0);
    // Days of method 5 have to run from 1 to 366, so none is marked with -1, and the start fix
    // point remains 0.
    EXPECT_EQ(m5.StartFixPoint, 0);
    // One threshold per fix point, with slot 0 repeating the last one as in the curves.
    EXPECT_EQ(m5.ForcingThreshold, (std::vector<double>{0, 0, 50, 0, 0}));

    const LanduseRecord& m6 = table[4];
    // Method 6 finds no -1 in its days and reports that as -1, unlike methods 2 and 5, which leave
    // 0. Code using StartFixPoint has to tell the two apart.
    EXPECT_EQ(m6.StartFixPoint, -1);
    EXPECT_EQ(m6.DP4_T_xylstop, 7.0);
    EXPECT_EQ(m6.DP4_t_xs1, 8);
    EXPECT_EQ(m6.DP4_SPSLF, 9);
}

TEST_F(LanduseTableTest, FirstMethodWordOfTheFirstLineDecides)
{
    const std::string row =
        "7 mixed { method = DynamicPhenology_3; // not DynamicPhenology_1\n  " +
        std::string(kRequired) +
        " F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1; }\n";
    const std::vector<LanduseRecord> table = Read("1\n" + row);
    EXPECT_EQ(table[1].Method, 3);
}

TEST_F(LanduseTableTest, TableWideBalanceDaysComeFromTheFirstLandUseThatSetsThem)
{
    // The first row leaves its reset day unset and the second gives 120, so a reader that looked
    // only at row 1 would end with the default 1. No row gives the write day, which therefore
    // becomes 365.
    const std::vector<LanduseRecord> table =
        Read("2\n" + Block("2 forest", std::string(kRequired)) +
             Block("3 forest", std::string(kRequired) + " JDVegetationResetForBalance = 120;"));
    EXPECT_EQ(table[0].JDVegetationResetForBalance, 120);
    EXPECT_EQ(table[0].JDVegetationWriteForBalance, 365);

    // A count of 0 is valid and still yields element 0, so table[0] can be read for an empty
    // section too.
    const std::vector<LanduseRecord> empty = Read("0\n");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].Code, 0);
    EXPECT_EQ(empty[0].JDVegetationResetForBalance, 1);
    EXPECT_EQ(empty[0].JDVegetationWriteForBalance, 365);
}

TEST_F(LanduseTableTest, SectionIsFoundInTheControlFile)
{
    // The other section comes first, so the reader has to search for its header instead of
    // starting at the top. The opened file is then reached through owner_ and not through the
    // return value of Open.
    Open("[soil_table]\n0\n[landuse_table]\n1\n" + Block("2 forest", kRequired));
    const std::vector<LanduseRecord> table = ReadLanduseTable(owner_, owner_.File(), diag_, kMode);
    EXPECT_EQ(table[1].Name, "forest");
}

// Every case must end in the same code 29, so the code alone cannot tell one fault from another.
// The logged messages do that, and each case changes a single point of an otherwise valid row
// where it can.
TEST_F(LanduseTableTest, FaultyRowsFailWithTheirMessagesAndCode29)
{
    const std::string required = kRequired;
    // Takes one entry out of the required keys. The text must match kRequired to the letter: if it
    // is not found, erase gets npos as its position and throws std::out_of_range, which would end
    // the test.
    auto without = [&](const std::string& entry)
    {
        std::string text = required;
        text.erase(text.find(entry), entry.size());
        return text;
    };
    // Leaves out F* on purpose. Cases of methods 3, 4 and 6 that need it add it themselves, and
    // the first of them fails because it does not.
    const std::string dp1 =
        "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; "
        "maxStartJDforDP1 = 160;";
    struct Case
    {
        const char* name;
        // The whole input, starting with the count line, so a case can also give a wrong or
        // negative count.
        std::string rows;
        // Parts of messages, not whole ones; they are searched in this order, so a cause has to be
        // listed before the closing "some values could not be read".
        std::vector<std::string> messages;  // in the order logged
    };
    // Two ways of counting appear in the messages. An unreadable or missing value is numbered
    // across the row, so the second resistance is value 5; a value out of range is numbered within
    // its list, so the last resistance is value 12. For JulDays the lower limit is the day before
    // it: 1 200 100 366 fails at value 3 with the range 200 to 366. With the method on the second
    // line the row is taken for a one-line row, and its third word is read as the albedo.
    const std::vector<Case> cases = {
        {"one-line code unreadable",
         "1\nx grass 0.2\n",
         {"[landuse_table] row 1 (code 1): the code is not an integer: \"x\"",
          "landuse table code 1: some values could not be read\nx grass 0.2\n"}},
        {"one-line albedo missing",
         "1\n3 grass\n",
         {"row 1 (code 3, name grass): value 3 (albedo) is missing", "landuse table code 3:"}},
        {"one-line resistance unreadable",
         "1\n3 grass 0.2 100 1o1\n",
         {"value 5 (canopy resistance) is not a number: \"1o1\""}},
        {"one-line fractional day",
         "1\n3 grass 0.2 1 1 1 1 1 1 1 1 1 1 1 1 110.5 140 250 280\n",
         {"value 16 (fix-point day) is not an integer: \"110.5\""}},
        {"method on the second line",
         "1\n2 forest VariableDayCount {\n method = VariableDayCount; }\n",
         {"value 3 (albedo) is not a number: \"VariableDayCount\"",
          "landuse table code 2: some values could not be read\n2 forest VariableDayCount {\n"}},
        {"required key missing",
         "1\n" + Block("2 forest", without("RootDist = 0.4; ")),
         {"row 1 (code 2, name forest): key \"RootDist\" not found",
          "landuse table code 2: some values could not be read\n{ method = VariableDayCount;"}},
        {"list too short",
         "1\n" + Block("2 forest", without("Albedo = 0.1 0.2 0.3 0.15; ") + " Albedo = 0.1;"),
         {"key \"Albedo\" has 1 value(s), 4 expected"}},
        {"day not whole",
         "1\n" + Block("2 forest",
                       without("JulDays = 1, 100, 200, 366;") + " JulDays = 1 90.5 200 366;"),
         {"a day of \"JulDays\" is not a whole number: \"90.5\""}},
        {"no days",
         "1\n" + Block("2 forest", without("JulDays = 1, 100, 200, 366;") + " JulDays = ;"),
         {"key \"JulDays\" has no value"}},
        {"empty tillage",
         "1\n" + Block("2 forest", required + " SoilTillage = ;"),
         {"key \"SoilTillage\" has no value"}},
        {"mask of other characters",
         "1\n" + Block("2 forest", required + " useInternalParameters = x01111111;"),
         {"value of \"useInternalParameters\" is not up to eight \"0\" or \"1\": \" x01111111\""}},
        {"unknown cultivation",
         "1\n" + Block("2 forest", required + " SR_cultivation = non-conserving;"),
         {"value of \"SR_cultivation\" is none of",
          "no valid value for parameter \"SR_cultivation\" for land use 2",
          "landuse table code 2: some values"}},
        {"missing method key",
         "1\n" + MethodBlock(3, "DynamicPhenology_1", required + " " + dp1),
         {"parameter \"F*\" not found for land use 3", "landuse table code 3: some values"}},
        {"method 4 key missing",
         "1\n" + MethodBlock(4, "DynamicPhenology_2", required + " F* = 1; " + dp1),
         {"parameter \"DP2_t0_dorm\" not found for land use 4"}},
        {"method 6 key missing",
         "1\n" + MethodBlock(6, "DynamicPhenology_4",
                             required + " F* = 1; " + dp1 +
                                 " DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4;"
                                 " DP4_Par_a = 5; DP4_Par_b = 6; DP4_t_xs1 = 8; DP4_SPSLF = 9;"),
         {"parameter \"DP4_T_xylstop\" not found for land use 6"}},
        {"method 5 first day",
         "1\n" + MethodBlock(
                     5, "DynamicPhenology_3",
                     without("JulDays = 1, 100, 200, 366;") + " JulDays = 2 100 200 366; " + dp1),
         {"Error in Landuse Table (Code: 5): for Method DynamicPhenology_3 the first sample day "
          "(JulDay) must be 1 and not 2",
          "landuse table code 5: some values"}},
        {"method 5 last day",
         "1\n" + MethodBlock(
                     5, "DynamicPhenology_3",
                     without("JulDays = 1, 100, 200, 366;") + " JulDays = 1 100 200 365; " + dp1),
         {"the last sample day (JulDay) must be 366 and not 365"}},
        {"method 5 without forcing thresholds",
         "1\n" + MethodBlock(5, "DynamicPhenology_3", required + " " + dp1),
         {"key \"ForcingThreshold\" not found"}},
        {"no closing brace",
         "1\n2 forest { method = VariableDayCount;\n RootDist = 1;\n",
         {"row 1 (code 2, name forest): the file ends before the closing \"}\"",
          "landuse table code 2: some values could not be read"}},
        {"fewer rows than counted",
         "2\n" + Block("2 forest", required),
         {"[landuse_table]: the section ends after 1 of its 2 rows"}},
        {"negative count",
         "-1\n",
         {"[landuse_table]: number of rows -1 lies outside its range 0 to"}},
        {"canopy resistance 0",
         "1\n" + Block("2 forest", without("rsc = 80 70 60 80;") + " rsc = 80 0 60 80;"),
         {"row 1 (code 2, name forest): rsc (value 2) 0 lies outside its range above 0"}},
        {"interception resistance negative",
         "1\n" + Block("2 forest", required + " rs_interception = 20 20 -20 20;"),
         {"rs_interception (value 3) -20 lies outside its range above 0"}},
        {"evaporation resistance 0",
         "1\n" + Block("2 forest", required + " rs_evaporation = 0 200 200 200;"),
         {"rs_evaporation (value 1) 0 lies outside its range above 0"}},
        {"one-line canopy resistance negative",
         "1\n3 grass 0.2 100 101 102 103 104 105 106 107 108 109 110 -111 110 140 250 280 1 2 "
         "3 4 0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.5 3.45\n",
         {"row 1 (code 3, name grass): canopy resistance (value 12) -111 lies outside its range "
          "above 0"}},
        {"one-line suction 0",
         std::string("1\n") + kGrass35 + " 0.5 0\n",
         {"row 1 (code 1, name grass): HReduDry (value 1) 0 lies outside its range above 0"}},
        {"TReduWet above 1",
         "1\n" + Block("2 forest", without("TReduWet = 0.9;") + " TReduWet = 9;"),
         {"TReduWet (value 1) 9 lies outside its range 0 to 1"}},
        {"LimitReduWet negative",
         "1\n" + Block("2 forest", required + " LimitReduWet = -0.5;"),
         {"LimitReduWet (value 1) -0.5 lies outside its range 0 to 1"}},
        {"HReduDry negative",
         "1\n" + Block("2 forest", without("HReduDry = 3.45;") + " HReduDry = -3.45;"),
         {"HReduDry (value 1) -3.45 lies outside its range above 0"}},
        {"RootDist below -1",
         "1\n" + Block("2 forest", without("RootDist = 0.4;") + " RootDist = -4;"),
         {"RootDist (value 1) -4 lies outside its range -1 or more"}},
        {"JulDays out of order",
         "1\n" + Block("2 forest",
                       without("JulDays = 1, 100, 200, 366;") + " JulDays = 1 200 100 366;"),
         {"error in control file, [landuse_table] row 1 (code 2, name forest): JulDays (value 3) "
          "100 lies outside its range 200 to 366 days"}},
        {"JulDays beyond the year",
         "1\n" + Block("2 forest",
                       without("JulDays = 1, 100, 200, 366;") + " JulDays = 1 100 200 400;"),
         {"JulDays (value 4) 400 lies outside its range 200 to 366 days"}},
        // The one-line form's four days pass the same check as a block row's.
        {"one-line days out of order",
         "1\n3 grass 0.2 100 101 102 103 104 105 106 107 108 109 110 111 110 250 140 280 1 2 3 4 "
         "0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.5 3.45\n",
         {"error in control file, [landuse_table] row 1 (code 3, name grass): JulDays (value 3) "
          "140 lies outside its range 250 to 366 days",
          "landuse table code 3: some values could not be read"}},
        {"one-line day beyond the year",
         "1\n3 grass 0.2 100 101 102 103 104 105 106 107 108 109 110 111 110 140 250 400 1 2 3 4 "
         "0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.5 3.45\n",
         {"JulDays (value 4) 400 lies outside its range 250 to 366 days"}},
        {"one-line negative day",
         "1\n3 grass 0.2 100 101 102 103 104 105 106 107 108 109 110 111 -110 140 250 280 1 2 3 "
         "4 0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.5 3.45\n",
         {"JulDays (value 1) -110 lies outside its range 0 to 366 days"}},
        {"IntercepCap negative, not -1",
         "1\n" + Block("2 forest", required + " IntercepCap = -0.2;"),
         {"error in control file, [landuse_table] row 1 (code 2, name forest): IntercepCap -0.2 "
          "lies outside its range -1 (the interception section's capacity) or 0 or more mm"}},
        {"altitude shift of 5 days per metre",
         "1\n" + Block("2 forest", without("AltDep = 0 0 0 0;") + " AltDep = 0 5 0 0;"),
         {"(code 2, name forest): AltDep (value 2) 5 lies outside its range -1 to 1"}},
        {"vegetation period from a fix point beyond the curve",
         "1\n" + Block("2 forest", required + " StartVegetationPeriodForBalance = 9;"),
         {"StartVegetationPeriodForBalance 9 lies outside its range 0 to 4"}},
        {"balance reset beyond the year",
         "1\n" + Block("2 forest", required + " JDVegetationResetForBalance = 400;"),
         {"JDVegetationResetForBalance 400 lies outside its range 366 or less days"}},
        {"phenology reset beyond the year",
         "1\n" + MethodBlock(3, "DynamicPhenology_1",
                             required + " F* = 1; DP1_t1_dorm = 30; DP1_T_Bf = 5; "
                                        "JDReset_TStart = 400; maxStartJDforDP1 = 160;"),
         {"(code 3, name use3): JDReset_TStart 400 lies outside its range 0 to 366 days"}},
        {"base temperature 1e300",
         "1\n" + MethodBlock(4, "DynamicPhenology_2",
                             required + " F* = 1; " + dp1 +
                                 " DP2_t0_dorm = 300; DP2_t1_dorm = 30; DP2_T_Bf = 5;"
                                 " DP2_T_Bc = 1e300; DP2_Par_a = 1; DP2_Par_b = 1;"),
         {"DP2_T_Bc 1e+300 lies outside its range -100 to 100 °C"}},
        {"xylem stop day beyond the year",
         "1\n" + MethodBlock(6, "DynamicPhenology_4",
                             required + " F* = 1; " + dp1 +
                                 " DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4;"
                                 " DP4_Par_a = 5; DP4_Par_b = 6; DP4_T_xylstop = 7;"
                                 " DP4_t_xs1 = 800; DP4_SPSLF = 9;"),
         {"DP4_t_xs1 800 lies outside its range 0 to 366 days"}},
        {"crop distance 0",
         "1\n" + Block("2 forest", required + " SR_CropDistX = 0;"),
         {"SR_CropDistX 0 lies outside its range 0 to 100 (0 excluded) m"}},
        {"Strickler coefficient negative",
         "1\n" + Block("2 forest", required + " SR_K_ST = -10;"),
         {"SR_K_ST -10 lies outside its range 0 to 1000 m^(1/3)/s"}},
        {"residue cover above 1",
         "1\n" + Block("2 forest", required + " SR_ResidCovrg = 0.1 0.2 1.5 0.1;"),
         {"SR_ResidCovrg (value 3) 1.5 lies outside its range 0 to 1"}},
        {"n-factor negative",
         "1\n" + Block("2 forest", required + " n-factor = 1 1 -2 1;"),
         {"n-factor (value 3) -2 lies outside its range 0 to 10"}},
        {"freezing n-factor 1e300",
         "1\n" + Block("2 forest", required + " nf_freezing = 1e300;"),
         {"nf_freezing 1e+300 lies outside its range 0 to 10"}},
        {"tillage day beyond the year",
         "1\n" + Block("2 forest", required + " SoilTillage = 120 400;"),
         {"SoilTillage (value 2) 400 lies outside its range 0 to 366 days"}},
        // Every cell of the dynamic phenology keeps its own copy of the fix points.
        {"1001 fix points",
         "1\n" + Block("2 forest", "RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; JulDays = " +
                                       Repeated("1 ", 1001) + ";"),
         {"error in control file, [landuse_table] row 1 (code 2, name forest): number of days of "
          "JulDays 1001 lies outside its range 1 to 1000"}},
        {"1001 tillage days",
         "1\n" + Block("2 forest", required + " SoilTillage = " + Repeated("120 ", 1001) + ";"),
         {"(code 2, name forest): number of days of SoilTillage 1001 lies outside its range 1 to "
          "1000"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Empties the captured output; otherwise a message left by an earlier case could satisfy
        // this one.
        console_.str("");
        EXPECT_EQ(ReadFails(c.rows), 29);
        // The search position moves forward through the log, which is what enforces the order of
        // the messages.
        std::size_t at = 0;
        for (const std::string& message : c.messages)
        {
            const std::size_t found = Log().find(message, at);
            EXPECT_NE(found, std::string::npos) << message << "\nin\n" << Log();
            // After a miss the position stays where it was, so the remaining messages are still
            // checked and one run shows all that are absent.
            at = found == std::string::npos ? at : found;
        }
    }
}

// Values whose meaning the readers keep: -1 takes the interception section's capacity, -9999.9
// leaves an n-factor to the soil model's section, -9999 marks no tillage, a stop of the vegetation
// period beyond the curve never stops it and a balance day below 1 is not set.
TEST_F(LanduseTableTest, ValuesWithAMeaningPass)
{
    // Each of these values would look out of range by its size, except the start at fix point 4,
    // which is the highest one allowed for four days.
    const std::vector<LanduseRecord> table = Read(
        "1\n" + Block("2 forest", std::string(kRequired) +
                                      " IntercepCap = -1; nf_freezing = -9999.9;"
                                      " n-factor = -9999.9 0.5 1 -9999.9;"
                                      " SoilTillage = -9999; StartVegetationPeriodForBalance = 4;"
                                      " StopVegetationPeriodForBalance = 1000;"
                                      " JDVegetationResetForBalance = -5;"));
    const LanduseRecord& r = table[1];
    EXPECT_EQ(r.IntercepCap, -1.0);
    EXPECT_EQ(r.nf_freezing, LanduseRecord::kNotGiven);
    // n-factor slots 1 and 4 are left open while 2 and 3 are set, so the marker works for single
    // fix points and not just for the whole list.
    EXPECT_EQ(r.NFactor[1], LanduseRecord::kNotGiven);
    EXPECT_EQ(r.NFactor[2], 0.5);
    // The marker can also be written out by the user and then stands in slot 1 like a given day.
    EXPECT_EQ(r.SoilTillage[1], -9999);
    EXPECT_EQ(r.StopVegetationPeriodForBalance, 1000);
    // The table-wide reset day: none set, so the first day of the year.
    EXPECT_EQ(table[0].JDVegetationResetForBalance, 1);
}

TEST_F(LanduseTableTest, UnknownMethodWordIsReportedWithoutTheRowMessage)
{
    LanduseRecord r(1);
    // The word handed over decides the method, and the text is only echoed in the message. This
    // fault throws 29 without the closing message that other faulty rows add.
    EXPECT_EQ(
        ThrownCode([&] { ParseLanduseBlock(r, diag_, "2 x { method = Bogus; }", "Bogus", 1); }),
        29);
    EXPECT_TRUE(Logged("landuse table method unknown 2 x { method = Bogus; }"));
    EXPECT_FALSE(Logged("some values could not be read"));
}

// Entries the table reads one way and a user may have meant another run as the table reads
// them, each with a WARNING naming row, key and line (the count is line 1, a row starts on line 2,
// the entries of Block on line 3).
TEST_F(LanduseTableTest, EntriesReadOneOfTwoWaysRunWithTheirWarning)
{
    const std::string required = kRequired;
    // The common start of the expected warnings for code 2; the last case has a one-line row with
    // another code and name and spells its own.
    const std::string place =
        "WARNING: control file, [landuse_table] row 1 (code 2, name forest): ";
    // Swaps one entry of the required keys in place, so the line numbers stay as they are. Like
    // the removal above, it needs an exact match, or replace throws std::out_of_range.
    auto replaced = [&](const std::string& entry, const std::string& by)
    {
        std::string text = required;
        text.replace(text.find(entry), entry.size(), by);
        return text;
    };
    // Two rows, a block and a one-line row, so that both forms are read with CRLF ends. The count
    // of warnings below then shows that neither row takes the extra character for a value.
    std::string crlf = "2\n" + Block("2 forest", required + "\n  LAI = 2 2 2 2;") +
                       std::string(kGrass35) + " 0.4 3.45\n";
    // Inserting "\r" pushes the found "\n" to at + 1, so the search goes on from at + 2. Starting
    // at at + 1 would find the same line end again and never finish.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    {
        crlf.insert(at, "\r");
    }
    struct Case
    {
        const char* name;
        std::string rows;
        // Looks at the first land use only and shows which of the two readings was taken.
        std::function<void(const LanduseRecord&)> check;
        // The list must be complete, since the number of warnings is compared as well.
        std::vector<std::string> warnings;  // every WARNING logged, in order
    };
    const std::vector<Case> cases = {
        {"key twice: the first entry counts",
         "1\n" + Block("2 forest", required + "\n  LAI = 2 2 2 2;"),
         [](const LanduseRecord& r) { EXPECT_EQ(r.LAI[2], 5.0); },
         {place + "LAI is given twice, in line 4 and line 6; line 4 is read"}},
        {"CRLF line ends: lines counted alike, nothing else warned",
         crlf,
         [](const LanduseRecord& r) { EXPECT_EQ(r.LAI[2], 5.0); },
         {place + "LAI is given twice, in line 4 and line 6; line 4 is read"}},
        {"misspelt key",
         "1\n" + Block("2 forest", required + "\n  rs_interceptoin = 30 30 30 30;"),
         [](const LanduseRecord& r) { EXPECT_EQ(r.rs_interception[1], 20.0); },
         {place + "key \"rs_interceptoin\" in line 6 is known to no reader of [landuse_table] and "
                  "is passed over (did you mean \"rs_interception\"?)"}},
        {"a key of another method",
         "1\n" + Block("2 forest", required + " ForcingThreshold = 1 1 1 1; DP2_T_Bf = 5;"),
         [](const LanduseRecord& r) { EXPECT_EQ(r.ForcingThreshold[1], 0.0); },
         {place + "key \"DP2_T_Bf\" in line 5 is not read by method VariableDayCount and is passed "
                  "over",
          place + "key \"ForcingThreshold\" in line 5 is not read by method VariableDayCount and "
                  "is passed over"}},
        {"a list value too many",
         "1\n" + Block("2 forest", replaced("LAI = 1 5 5 1;", "LAI = 1 5 5 1 7;")),
         [](const LanduseRecord& r) { EXPECT_EQ(r.LAI[0], 1.0); },
         {place + "\"LAI\" takes 4 value(s), 5 are given; passed over: \"7\""}},
        {"a single value followed by another",
         "1\n" + Block("2 forest", required + " IntercepCap = 0.5 0.7;"),
         [](const LanduseRecord& r) { EXPECT_EQ(r.IntercepCap, 0.5); },
         {place + "\"IntercepCap\" is read as 0.5; passed over: \"0.7\""}},
        {"one-line row with a value too many",
         "1\n" + std::string(kGrass35) + " 0.4 3.45 9\n",
         [](const LanduseRecord& r) { EXPECT_EQ(r.HReduDry, 3.45); },
         {"WARNING: control file, [landuse_table] row 1 (code 1, name grass): a one-line row has "
          "37 values, 38 are given; passed over: \"9\""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        const std::vector<LanduseRecord> table = Read(c.rows);
        // Guards the access to table[1] below. A failure here leaves the whole test, so the cases
        // after it are not run.
        ASSERT_GE(table.size(), 2u) << Log();
        c.check(table[1]);
        std::size_t at = 0;
        for (const std::string& warning : c.warnings)
        {
            const std::size_t found = Log().find(warning, at);
            EXPECT_NE(found, std::string::npos) << warning << "\nin\n" << Log();
            // Moves one past the match, so two equal warnings in the list would need two
            // occurrences in the log.
            at = found == std::string::npos ? at : found + 1;
        }
        // Counts every WARNING in the log, since finding the expected ones would not reveal an
        // additional one, such as a warning about a "\r" taken as a value.
        std::size_t logged = 0;
        for (std::size_t w = Log().find("WARNING"); w != std::string::npos;
             w = Log().find("WARNING", w + 1))
        {
            ++logged;
        }
        EXPECT_EQ(logged, c.warnings.size()) << Log();
    }
}

}  // namespace
