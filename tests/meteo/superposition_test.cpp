/*
 * Tests the sub-model that blends input grids by region, each region with its own weights for the
 * inputs and each cell with up to two weighted region layers. The fixture registers the settings'
 * grids and two inputs in a grid pool, writes a control file from a section's text and builds the
 * model from it. Run then fills the output grids, which the tests find in the pool by name, and
 * WriteEntities followed by FlushStatistics brings the statistic into its file. Sections with
 * errors are checked by the code thrown, the logged message and a pool left without the entity's
 * grid.
 */
#include "meteo/superposition.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/submodelarguments.h"
#include "framework/zonalstatistic.h"
#include "tests/meteo/interpolationfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::TestMatrix;

constexpr int kRows = 3;
constexpr int kColumns = 4;
// Nodata marker, compared exactly in the tests.
constexpr double kG = -9999.0;
// The fixture fills entries 1 to 9, so the first entity of a section is expected here; registering
// another grid in the constructor means raising this.
constexpr int kFirstFree = 10;  // pool entries below hold the settings' grids

// Two regions, codes 1 and 2, on a 3 x 4 grid of one zone (cell 3,4 outside the basin):
//   row 1: region 1 at weight 1 (layer 2 region 0);
//   row 2: the transition, layer 1 region 1 at 0.7, layer 2 region 2 at 0.3;
//   row 3: region 2 at weight 1, layer 2 a code of -1 at weight 0.5, which adds nothing.
// Inputs A = 10 + column and B = 100 + 10 row + column.
class SuperpositionTest : public tarnutest::TempDirTest
{
protected:
    // Rows and columns count from 1. The weights of the two layers add up to 1 in rows 1 and 2; in
    // row 3 they add up to 1.5, which shows that the layer with code -1 is left out and not merely
    // scaled.
    SuperpositionTest()
    {
        for (int row = 1; row <= kRows; ++row)
        {
            for (int column = 1; column <= kColumns; ++column)
            {
                region1_.Rows()[row][column] = row == 3 ? 2.0 : 1.0;
                weight1_.Rows()[row][column] = row == 2 ? 0.7 : 1.0;
                region2_.Rows()[row][column] = row == 1 ? 0.0 : (row == 2 ? 2.0 : -1.0);
                weight2_.Rows()[row][column] = row == 1 ? 0.0 : (row == 2 ? 0.3 : 0.5);
                a_.Rows()[row][column] = 10.0 + column;
                b_.Rows()[row][column] = 100.0 + 10.0 * row + column;
            }
        }
        // Zone and region grid both mark this cell as outside, which leaves eleven of the twelve
        // cells for the mean.
        zone_.Rows()[3][4] = kG;
        regions_.Rows()[3][4] = kG;
        // The model finds these grids by name, so the names must match what it looks up and what
        // the sections give as entityinputgrid.
        filler_.Add(1, "zonegrid", zone_.Rows(), 1, kRows);
        filler_.Add(2, "RelCellArea", area_.Rows(), 1, kRows);
        filler_.Add(3, "MPIRegions", regions_.Rows(), 1, kRows);
        filler_.Add(4, "regression_regions", region1_.Rows(), 1, kRows);
        filler_.Add(5, "regression_weights1", weight1_.Rows(), 1, kRows);
        filler_.Add(6, "regression_regions2", region2_.Rows(), 1, kRows);
        filler_.Add(7, "regression_weights2", weight2_.Rows(), 1, kRows);
        filler_.Add(8, "A", a_.Rows(), 1, kRows);
        filler_.Add(9, "B", b_.Rows(), 1, kRows);
    }
    ~SuperpositionTest() override
    {
        // The model goes first, so that it has given up its own pool entries before the filler
        // frees the grids it works on.
        Release();
        filler_.FreeAll();
    }

    // Values as the constructor sets them; a test that writes into a_ or b_ afterwards must read
    // the matrix instead, as the blending test does for B.
    double A(int /*row*/, int column) const { return 10.0 + column; }
    double B(int row, int column) const { return 100.0 + 10.0 * row + column; }

    // Builds the sub-model over the section's text; returns the code it threw, 0 when none.
    int Build(const std::string& section)
    {
        // A model left from an earlier call would still hold the first free pool entries, and the
        // new one would land elsewhere.
        Release();
        tarnutest::WriteTextFile(
            "control.txt",
            "[RegionalSuperposition]\n1 flow control\n60 minutes\n" + section + "[end]\n");
        // Emptied so that Logged sees only the messages of this build.
        console_.str("");
        SubModelArguments args =
            OneInstanceArguments(&diag_, pool_.data(), zoneIndex_, kColumns, kRows, "control.txt");
        args.statisticTable = table_;
        // The records are handed over from element 1 on; element 0 is a filler.
        args.zoneRecords = zones_ + 1;
        args.regionCount = 2;
        args.maxRegionCode = 2;
        // Indexed by region code, so it needs maxRegionCode + 1 elements; codes 1 and 2 map to
        // ranks 1 and 2.
        args.regionIndex = rank_;
        int status = -1;
        try
        {
            // If the constructor throws, nothing is assigned and model_ stays null after the
            // Release above, so later calls of Release do nothing.
            model_ = std::make_unique<RegionalSuperposition>(status, args, "RegionalSuperposition");
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }
    void Release()
    {
        // The check lets Release be called repeatedly: by a test, by the next Build and by the
        // destructor. ReleaseModule has to come before reset, while the model still exists.
        if (model_)
        {
            model_->ReleaseModule();
            model_.reset();
        }
    }
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // The grid the pool finds under name.
    Matrix Grid(const char* name)
    {
        // Entry 0 is not searched. The first entry with the name wins, and null means that no grid
        // is registered under it, which the tests use as proof of a release.
        for (int i = 1; i < kGridPoolSize; ++i)
        {
            // Free entries may have no name, and building a std::string from null is undefined, so
            // the null check must stay in front.
            if (pool_[i].internalName != nullptr && name == std::string(pool_[i].internalName))
            {
                return pool_[i].data;
            }
        }
        return nullptr;
    }

    // Members are initialised in the order they are declared: diag_ takes the address of console_,
    // and filler_ takes those of diag_ and of the pool's data. Keep this order, and do not resize
    // pool_, since the filler and the model hold pointers into it.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    meteotest::PoolFiller filler_{&diag_, pool_.data(), kRows, kColumns};
    TestMatrix zone_{kRows, kColumns, 1, kRows, 1.0};
    TestMatrix area_{kRows, kColumns, 1, kRows, 1.0};
    TestMatrix regions_{kRows, kColumns, 1, kRows, 0.0};
    TestMatrix region1_{kRows, kColumns, 1, kRows};
    TestMatrix weight1_{kRows, kColumns, 1, kRows};
    TestMatrix region2_{kRows, kColumns, 1, kRows};
    TestMatrix weight2_{kRows, kColumns, 1, kRows};
    TestMatrix a_{kRows, kColumns, 1, kRows};
    TestMatrix b_{kRows, kColumns, 1, kRows};
    int zoneIndex_[2] = {0, 1};
    ZoneRecord zones_[2] = {{0, 0, 0, 1.0, 0}, {0, 0, 1.0, 1.0, 0}};
    int rank_[3] = {0, 1, 2};
    StatisticEntry table_[200] = {};
    std::unique_ptr<RegionalSuperposition> model_;
};

// Text of one entity block. The name serves both as block name and as stem of the output grid, and
// it is the name Grid finds afterwards. Entities that write statistics in the same test get
// separate tables, so that the lines of each file can be counted.
std::string Entity(const std::string& name, const std::string& inputs,
                   const std::string& table = "mixed.stat", const char* statCode = "2001")
{
    return name + " {\n" + inputs + "outputgrid = " + name +
           ".asc; writecode = 0;\noutputtable = " + table + "; statcode = " + statCode + ";\n}\n";
}
// Region 1 is all A, region 2 all B. One line separates its lists by commas and the other by
// blanks, so both forms are read.
const std::string kAB =
    "entityinputgrid = A; regions = 1, 2; weights = 1, 0;\n"
    "entityinputgrid = B; regions = 1 2; weights = 0 1;\n";

// The edge case by hand: region 1 takes A, region 2 takes B, the transition 0.7 A + 0.3 B; a
// layer whose code is not a region adds nothing; the cell outside the basin stays nodata. The
// statistic's mean is that of the eleven basin cells.
TEST_F(SuperpositionTest, RegionsAndTransitionZoneBlendTheInputs)
{
    // The second entity splits region 1 evenly and gives region 2 to A alone; its second input is
    // written without blanks to exercise the parser.
    ASSERT_EQ(Build("NumberOfEntities = 2;\n" + Entity("mixed", kAB) +
                    Entity("half",
                           "entityinputgrid = A; regions = 1, 2; weights = 0.5, 1;\n"
                           "entityinputgrid=B;regions=1,2;weights=0.5,0;\n",
                           "half.stat")),
              0)
        << console_.str();
    ASSERT_EQ(model_->EntityCount(), 2);
    // Entities take free pool entries in the order of the section.
    EXPECT_EQ(model_->Entity(0).PoolIndex(), kFirstFree);
    EXPECT_EQ(model_->Entity(1).PoolIndex(), kFirstFree + 1);
    // Fetched once and used for both steps, so Run has to write into the same matrix each time.
    const Matrix mixed = Grid("mixed");
    const Matrix half = Grid("half");
    ASSERT_NE(mixed, nullptr);
    ASSERT_NE(half, nullptr);
    // Nodata outside the basin is in place before the first Run.
    EXPECT_EQ(mixed[3][4], kG);
    for (int step = 1; step <= 2; ++step)
    {
        SCOPED_TRACE(step);
        // Cell 1,1 of B goes from 100 to 200. In region 1 mixed ignores B and stays at 11, while
        // half moves from 55.5 to 105.5, which would reveal inputs read only once.
        b_.Rows()[1][1] = 100.0 * step;  // the inputs change between steps
        model_->Run(step, 1, 1, 2000);
        double sum = 0.0;
        for (int row = 1; row <= kRows; ++row)
        {
            for (int column = 1; column <= kColumns; ++column)
            {
                SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
                if (row == 3 && column == 4)
                {
                    EXPECT_EQ(mixed[row][column], kG);
                    continue;
                }
                const double a = A(row, column);
                const double b = b_.Rows()[row][column];
                // Indexed by row - 1: region 1, transition, region 2. At cell 2,1, a = 11 and b =
                // 121 give 0.7 * 11 + 0.3 * 121 = 44 for mixed; half has 66 in region 1 and 11 in
                // region 2, so 0.7 * 66 + 0.3 * 11 = 49.5.
                const double expected[] = {a, 0.7 * a + 0.3 * b, b};
                const double expectedHalf[] = {0.5 * a + 0.5 * b,
                                               0.7 * (0.5 * a + 0.5 * b) + 0.3 * a, a};
                EXPECT_NEAR(mixed[row][column], expected[row - 1], 1e-12);
                EXPECT_NEAR(half[row][column], expectedHalf[row - 1], 1e-12);
                sum += expected[row - 1];
            }
        }
        // The file is read back right below, so the statistics must be written and flushed within
        // the step.
        model_->WriteEntities();
        model_->FlushStatistics();
        std::ifstream file("mixed.stat");
        std::string line, last;
        int lines = 0;
        while (std::getline(file, line))
        {
            last = line;
            ++lines;
        }
        // Three lines precede the first step's, and each step adds one: 4 lines after step 1, 5
        // after step 2.
        EXPECT_EQ(lines, 3 + step);
        std::istringstream fields(last);
        std::string value;
        std::vector<std::string> tokens;
        while (fields >> value)
        {
            tokens.push_back(value);
        }
        ASSERT_GE(tokens.size(), 2U) << last;
        // The mean is the last field of the line. The cells sum to 50 + 182 + 396 = 628, so it is
        // about 57.0909 in both steps, as the changed cell of B has no weight in mixed. It comes
        // back from text, hence the wider tolerance.
        EXPECT_NEAR(std::stod(tokens.back()), sum / 11.0, 1e-4) << last;
    }
    // Released by hand to see the names and the entry disappear; the destructor's call then finds
    // no model.
    Release();
    EXPECT_EQ(Grid("mixed"), nullptr);
    EXPECT_EQ(Grid("half"), nullptr);
    EXPECT_EQ(pool_[kFirstFree].data, nullptr);
}

// An input holding nodata where it weighs in makes the cell nodata: its value times the weight
// would pass for a valid one. Where it weighs nothing it is not read.
TEST_F(SuperpositionTest, NodataOfAnInputThatWeighsInGivesNodata)
{
    ASSERT_EQ(Build("NumberOfEntities = 1;\n" + Entity("mixed", kAB)), 0) << console_.str();
    // Without the check this cell would become 0.7 * -9999 + 0.3 * 122 = -6962.7, which no longer
    // equals the marker and would pass as data.
    a_.Rows()[2][2] = kG;  // transition: weighs 0.7
    a_.Rows()[3][1] = kG;  // region 2: weighs 0
    model_->Run(1, 1, 1, 2000);
    const Matrix mixed = Grid("mixed");
    EXPECT_EQ(mixed[2][2], kG);
    EXPECT_NEAR(mixed[3][1], B(3, 1), 1e-12);
    // The neighbouring cell keeps its blend of 44: nodata affects only the cell it lies in.
    EXPECT_NEAR(mixed[2][1], 0.7 * A(2, 1) + 0.3 * B(2, 1), 1e-12);
}

// Every failure of the section names the section and the entity, ends the run with its code and
// leaves no grid registered and the control file closed.
TEST_F(SuperpositionTest, BadSectionsStopWithTheirCode)
{
    struct Case
    {
        const char* name;
        std::string section;
        // 133 stands for the entity count, 134 for the region list, 135 for the weights, 33 for an
        // input grid that is not in the pool and 17 for a malformed block.
        int code;
        // Searched literally in the log, spelling and line breaks included, so a change to the
        // model's wording must be made here too.
        const char* message;
    };
    // Most sections break one rule and keep the rest valid, so that the intended check is the one
    // that fires. In the sum case region 1 adds up to 1 and region 2 to 0.4 + 0.6002 = 1.0002,
    // beyond the tolerance. Where the weights key is missing, the next input has one, which must
    // not be taken for the first input's.
    const Case kCases[] = {
        {"no entity count", "mixed {\n}\n", 133,
         "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"},
        {"too few region codes",
         "NumberOfEntities = 1;\n" +
             Entity("mixed", "entityinputgrid = A; regions = 1; weights = 1;\n"),
         134,
         "error reading regions in RegionalSuperposition entity: mixed, inputgrid A\nThe number "
         "of regions here (1) does not equal the number of\nregions in the regiongrid (2)\n"},
        {"codes out of order",
         "NumberOfEntities = 1;\n" +
             Entity("mixed", "entityinputgrid = A; regions = 2, 1; weights = 1, 1;\n"),
         134,
         "region on position 1 in the region list should have value 1\nbut was read as 2\nAll "
         "regions must be listet in ascending order here\nregardless of their actual weight"},
        {"code not a region",
         "NumberOfEntities = 1;\n" +
             Entity("mixed", "entityinputgrid = A; regions = 1, 7; weights = 1, 1;\n"),
         134, "region on position 2 was read as 7\nThere is now region with this code"},
        {"one weight short",
         "NumberOfEntities = 1;\n" +
             Entity("mixed", "entityinputgrid = A; regions = 1, 2; weights = 1;\n"),
         135,
         "error reading weights for regions in RegionalSuperposition entity: mixed, inputgrid "
         "A\nThe number of regions (2) does not equal the number of weights (1)\n"},
        {"sum off by 2e-4",
         "NumberOfEntities = 1;\n" +
             Entity("mixed",
                    "entityinputgrid = A; regions = 1, 2; weights = 1, 0.4;\n"
                    "entityinputgrid = B; regions = 1, 2; weights = 0, 0.6002;\n"),
         135,
         "error reading weights for regions in RegionalSuperposition\nentity: mixed\nregion 2: "
         "The sum of all weights is not 1.0 but 1.0002"},
        {"no inputs", "NumberOfEntities = 1;\n" + Entity("mixed", ""), 135,
         "region 1: The sum of all weights is not 1.0 but 0"},
        {"input grid not in the pool",
         "NumberOfEntities = 1;\n" +
             Entity("mixed", "entityinputgrid = C; regions = 1, 2; weights = 1, 1;\n"),
         33,
         "C not found in memory,\nThese data are needed as an entityinputgrid of the entity "
         "mixed in [RegionalSuperposition]"},
        {"no weights key",
         "NumberOfEntities = 1;\n" +
             Entity("mixed",
                    "entityinputgrid = A; regions = 1, 2;\n"
                    "entityinputgrid = B; regions = 1, 2; weights = 0, 1;\n"),
         17, "malformed entity block in [RegionalSuperposition], entity mixed, key \"weights\""},
        {"no \";\"", "NumberOfEntities = 1;\nmixed {\nentityinputgrid = A\n}\n", 17,
         "malformed entity block in [RegionalSuperposition], entity mixed, key "
         "\"entityinputgrid\": no \";\" ends its value"},
        {"no \"=\"",
         "NumberOfEntities = 1;\n" +
             Entity("mixed", "entityinputgrid A; regions = 1, 2; weights = 1, 1;\n"),
         17, "entity mixed, key \"entityinputgrid\": no \"=\" follows the key"},
        {"no \"}\"", "NumberOfEntities = 1;\nmixed {\nentityinputgrid = A;\n", 17,
         "malformed entity block in [RegionalSuperposition], entity 1 of 1, key \"}\""},
        {"no output table",
         "NumberOfEntities = 1;\nmixed {\n" + kAB +
             "outputgrid = m.asc; writecode = 0; statcode = 0;\n}\n",
         17, "entity mixed, key \"outputtable\": the block lacks it"},
    };
    // All sections run on one fixture, so an entry left behind by one would also disturb those
    // after it.
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Build(c.section), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(Grid("mixed"), nullptr);
        // Checked by slot as well as by name, since a grid could stay in the entry after its name
        // is gone.
        EXPECT_EQ(pool_[kFirstFree].data, nullptr);
    }
}

// Weights of a region within 1e-4 of 1 pass.
TEST_F(SuperpositionTest, WeightsWithinTheToleranceOfOnePass)
{
    // Both sides of the tolerance: region 1 adds up to 1.00005 and region 2 to 0.4 + 0.59995 =
    // 0.99995, each 5e-5 away from 1.
    EXPECT_EQ(Build("NumberOfEntities = 1;\n" +
                    Entity("mixed",
                           "entityinputgrid = A; regions = 1, 2; weights = 1.00005, 0.4;\n"
                           "entityinputgrid = B; regions = 1, 2; weights = 0, 0.59995;\n")),
              0)
        << console_.str();
}

// With every pool entry taken the entity has nowhere to go: code 12.
TEST_F(SuperpositionTest, NoFreePoolEntry)
{
    // Owns the matrices whose rows the pool entries point to, so it has to outlive the build and
    // the clean-up loop below.
    std::vector<std::unique_ptr<TestMatrix>> fill;
    // Takes each entry from the first free one up to the one before kNoFreeGridIndex, leaving no
    // gap for the entity.
    for (int i = kFirstFree; i < kNoFreeGridIndex; ++i)
    {
        fill.push_back(std::make_unique<TestMatrix>(kRows, kColumns, 1, kRows, 0.0));
        filler_.Add(i, "taken", fill.back()->Rows(), 1, kRows);
    }
    EXPECT_EQ(Build("NumberOfEntities = 1;\n" + Entity("mixed", kAB)), 12);
    EXPECT_TRUE(Logged("no free grid anymore, allowed number of grids is 1000!")) << console_.str();
    // The entries are given up while fill still holds the matrices; the fixture's FreeAll runs
    // only after the test body, when fill is already destroyed.
    for (int i = kFirstFree; i < kNoFreeGridIndex; ++i)
    {
        filler_.FreeGrid(i);
    }
}

}  // namespace
