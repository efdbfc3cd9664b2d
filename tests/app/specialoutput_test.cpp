/*
 * Tests the output of grid values at chosen points, from the definition in the control file to the
 * lines in the text files. Each test passes section text to BuildOutput, which parses the file
 * blocks, locates the points in the grid, writes the file headers and reports the outcome in
 * status_. WriteSpecialOutput then samples the grids into a buffer for each file, and the rows
 * reach the disk when the buffer is full or FlushSpecialOutput is called. The fixture owns the
 * grids, so a test can change cell values between two samples. Definition errors show up in
 * status_, whereas a failed append is thrown.
 */
#include "app/specialoutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/errorcodes.h"
#include "tests/app/specialoutputfixture.h"
#include "tests/framework/mpi/gridfixtures.h"

namespace
{

using pointoutputtest::BuildOutput;
using pointoutputtest::Geometry;
using pointoutputtest::Section;
using pointoutputtest::TestOutput;
using tarnutest::ReadTextFile;
using tarnutest::TestMatrix;
using tarnutest::TestStack;

// As the expected positions show, the cells are 100 wide: x runs from 0 to 400 from left to right
// and y from 0 at the bottom to 300 at the top. Rows count from the top, so the point 50/250 lies
// in row 1, column 1.
constexpr int kRows = 3;
constexpr int kColumns = 4;
constexpr int kLevels = 2;

// Every cell has its own value, so a wrong row or column shows in the output: row 1, column 4
// gives 14.
double Moisture(int row, int column)
{
    return 10.0 * row + column;
}

// The digits name row, column and level: 221 is row 2, column 2, level 1.
double Layer(int row, int column, int level)
{
    return 100.0 * row + 10.0 * column + level;
}

// One instance owning the whole 3 x 4 grid, with a grid, a flux grid and a stack to sample.
class SpecialOutputTest : public tarnutest::TempDirTest
{
protected:
    SpecialOutputTest()
    {
        for (int r = 1; r <= kRows; ++r)
        {
            for (int c = 1; c <= kColumns; ++c)
            {
                moisture_.Rows()[r][c] = Moisture(r, c);
                // Level 0 is filled as well, so a sample that wrongly read it would show a
                // plausible number and not the expected -9999.
                for (int level = 0; level <= kLevels; ++level)
                {
                    layers_.Cells()[r][c][level] = Layer(r, c, level);
                }
            }
        }
        // The order matters: the position in the pool is the grid index, and a test below expects
        // 3 for soil_moisture.
        pool_.Add("zone", zone_.Rows());
        pool_.Add("MPIRegions", regions_.Rows());
        pool_.Add("soil_moisture", moisture_.Rows());
        pool_.Add("groundwater_recharge_sum", recharge_.Rows());
        // The stack is entered without a matrix; its values are found through the cells and the
        // number of levels.
        pool_.Add("soil_layers", nullptr, layers_.Cells(), kLevels);
    }

    // Resets status_ to -1 first, so that a 0 seen afterwards comes from this build and not from
    // the one before.
    std::unique_ptr<TestOutput> Build(const std::string& blocks, int subSteps = 1)
    {
        status_ = -1;
        return BuildOutput(diag_, pool_, Geometry{}, Section(blocks), subSteps, status_);
    }

    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // Gives the flux grid one value everywhere, so the position of the sampled point has no effect
    // on the sums.
    void SetRecharge(double value)
    {
        for (int r = 1; r <= kRows; ++r)
        {
            for (int c = 1; c <= kColumns; ++c)
            {
                recharge_.Rows()[r][c] = value;
            }
        }
    }

    // Lines of a file after the three header lines.
    static std::vector<std::string> DataLines(const std::string& name)
    {
        std::istringstream text(ReadTextFile(name));
        std::vector<std::string> lines;
        std::string line;
        for (int n = 0; std::getline(text, line); ++n)
        {
            if (n >= 3)
            {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    TestMatrix zone_{kRows, kColumns, 1, kRows, 1.0};
    TestMatrix regions_{kRows, kColumns, 1, kRows, 0.0};
    TestMatrix moisture_{kRows, kColumns, 1, kRows, 0.0};
    TestMatrix recharge_{kRows, kColumns, 1, kRows, 0.0};
    TestStack layers_{kRows, kColumns, 1, kRows, kLevels, 0.0};
    // Declared after the matrices and the stack whose rows and cells it is given, so it is
    // destroyed before them.
    pointoutputtest::TestPool pool_;
    int status_ = -1;
};

// Two file blocks with three points in the first, two from the grid and one from the stack. The
// keys stand one to a line in some entities and all on one line in another, and both forms must be
// read.
const char* const kTwoFiles = R"(numfiles = 2;
{
header = moisture;
filename = points.txt;
entity
{
ID = soil_moisture;
Symbol = SM;
Xcoords = 50, 250;
Ycoords = 250, 50;
}
entity
{
ID = soil_layers; Symbol = L; Xcoords = 350; Ycoords = 150; Level = 2;
}
}

{
header = fluxes;
filename = fluxes.txt;
entity
{
ID = groundwater_recharge_sum;
Symbol = R;
Xcoords = 150;
Ycoords = 150;
}
}
)";

// The first line of this text is the control flag. With 0 the build still succeeds, and sampling
// and flushing remain valid calls that do nothing.
TEST_F(SpecialOutputTest, ControlFlagZeroReadsNothingAndSamplesNothing)
{
    // Nothing after the flag is read: the broken block stays unnoticed.
    auto output =
        BuildOutput(diag_, pool_, Geometry{}, "0\n60\nnumfiles = 1;\n{ broken\n", 1, status_);
    EXPECT_EQ(status_, 0);
    EXPECT_TRUE(output->Files().empty());
    output->WriteSpecialOutput(1, 1, 1, 2010, false, 0);
    output->FlushSpecialOutput();
    EXPECT_FALSE(std::filesystem::exists("points.txt"));
}

// A count of zero is a valid definition, not an error.
TEST_F(SpecialOutputTest, NoFilesWhenNumfilesIsZero)
{
    auto output = Build("numfiles = 0;\n");
    EXPECT_EQ(status_, 0);
    EXPECT_TRUE(output->Files().empty());
}

// Built with three sub-steps, so that the recharge grid is treated as a flux.
TEST_F(SpecialOutputTest, DefinitionsLocatePointsAndWriteTheHeader)
{
    auto output = Build(kTwoFiles, 3);
    ASSERT_EQ(status_, 0) << console_.str();
    const auto& files = output->Files();
    ASSERT_EQ(files.size(), 2U);

    const SpecialOutputFile& points = files[0];
    EXPECT_EQ(points.header, "moisture");
    EXPECT_EQ(points.filename, "points.txt");
    EXPECT_EQ(points.pointCount, 3);
    // A row takes 8 bytes for each point and 8 more, plus 32: with three points 64 bytes, so 32768
    // rows fit.
    EXPECT_EQ(points.capacity, 2097152 / (8 * 4 + 32));
    ASSERT_EQ(points.entities.size(), 2U);
    const SpecialOutputEntity& moisture = points.entities[0];
    EXPECT_EQ(moisture.ID, "soil_moisture");
    EXPECT_EQ(moisture.Symbol, "SM");
    // x 50 and 250 give columns 1 and 3; y 250 and 50 give rows 1 and 3, since y grows upwards and
    // rows grow downwards.
    EXPECT_EQ(moisture.columns, (std::vector<int>{1, 3}));
    EXPECT_EQ(moisture.rows, (std::vector<int>{1, 3}));
    EXPECT_EQ(moisture.gridIndex, 3);
    EXPECT_FALSE(moisture.isFlux);
    EXPECT_EQ(points.entities[1].Level, (std::vector<int>{2}));
    EXPECT_TRUE(files[1].entities[0].isFlux);

    // The first line names each point by symbol, column and row, the second is the header text,
    // and the third repeats the points with their coordinates as given. A level is added at the
    // end where the entity has one.
    EXPECT_EQ(ReadTextFile("points.txt"),
              "YY\tMM\tDD\tHH\tSM/1/1\tSM/3/3\tL/4/2/2\nmoisture\n"
              "YY\tMM\tDD\tHH\tSM/50/250\tSM/250/50\tL/350/150/2\n");
    EXPECT_EQ(ReadTextFile("fluxes.txt"),
              "YY\tMM\tDD\tHH\tR/2/2\nfluxes\nYY\tMM\tDD\tHH\tR/150/150\n");
}

// The lists here are separated by blanks alone, which is allowed as well as commas. A file without
// entities is also valid.
TEST_F(SpecialOutputTest, BufferCapacityFollowsThePointCount)
{
    // Ten points: 8 x 11 + 32 = 120 bytes a row.
    auto output = Build(R"(numfiles = 2;
{
header = h; filename = ten.txt;
entity { ID = soil_moisture; Symbol = S; Xcoords = 50 50 50 50 50 150 150 150 150 150;
Ycoords = 50 50 50 50 50 50 50 50 50 50; }
}
{
header = h; filename = empty.txt;
}
)");
    ASSERT_EQ(status_, 0) << console_.str();
    // 2097152 / 120 is cut down to 17476 whole rows.
    EXPECT_EQ(output->Files()[0].capacity, 2097152 / 120);
    // Without points a row still takes 8 + 32 = 40 bytes, and 2097152 / 40 is cut down to 52428.
    EXPECT_EQ(output->Files()[1].capacity, 52428);
    EXPECT_EQ(output->Files()[1].pointCount, 0);
}

// A border belongs to the cell on its left or above it. So x = 200 is column 2, and y = 200 is row
// 1. By the same rule x = 0 would be column 0 and y = 300 row 0, which do not exist, while x = 400
// and y = 0.5 still fall in the last column and the last row.
TEST_F(SpecialOutputTest, PointsOnCellBordersAndOutsideTheGrid)
{
    struct Case
    {
        const char* name;
        double x, y;
        int code;  // 0: located
        int column, row;
        const char* message;
    };
    // The message counts the points of an entity from 0, so the only point here is point 0.
    const Case cases[] = {
        {"left border of column 3 is column 2", 200, 150, 0, 2, 2, ""},
        {"row border belongs to the row above", 150, 200, 0, 2, 1, ""},
        {"lower edge is the last row", 150, 0.5, 0, 2, 3, ""},
        {"right edge is the last column", 400, 150, 0, 4, 2, ""},
        {"left edge lies in column 0", 0, 150, kPointOutside, 0, 0,
         "Error in section [special_output]: x-coordinate 0, defined as point 0 for entity "
         "soil_moisture, is located outside the actual grid."},
        {"beyond the right edge", 401, 150, kPointOutside, 0, 0, "x-coordinate 401"},
        {"top edge lies in row 0", 150, 300, kPointOutside, 0, 0, "y-coordinate 300"},
        {"below the grid", 150, -1, kPointOutside, 0, 0, "y-coordinate -1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ostringstream blocks;
        blocks << "numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity { ID = soil_moisture; "
                  "Symbol = S; Xcoords = "
               << c.x << "; Ycoords = " << c.y << "; }\n}\n";
        auto output = Build(blocks.str());
        ASSERT_EQ(status_, c.code) << console_.str();
        if (c.code == 0)
        {
            const SpecialOutputEntity& entity = output->Files()[0].entities[0];
            EXPECT_EQ(entity.columns[0], c.column);
            EXPECT_EQ(entity.rows[0], c.row);
        }
        else
        {
            // The console keeps the texts of all cases in this loop, so each failing case needs a
            // message of its own; here the coordinate in it makes the difference.
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
    }
}

// Every kind of error must give its own code and message and leave the object without files and
// with control flag 0, even when a complete block was read before the error.
TEST_F(SpecialOutputTest, DefinitionErrorsAreFatal)
{
    // A directory called "taken" makes opening a file of that name fail, and a plain file called
    // "blocker" makes creating a directory of that name fail.
    std::filesystem::create_directory("taken");
    tarnutest::WriteTextFile("blocker", "x");
    struct Case
    {
        const char* name;
        const char* blocks;
        int code;
        const char* message;
    };
    // With numfiles = 2000000000 the error is still the lack of block 2, so the count must be
    // tested against the text as the blocks are read. "150m" and "1.5" must be rejected as a whole
    // and not read as 150 and 1. Where neither a comma nor a semicolon ends the Xcoords line, the
    // list runs on and "Ycoords" is reported as a bad item.
    const Case cases[] = {
        {"X and Y lists differ",
         "numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity { ID = soil_moisture; Symbol = "
         "S; Xcoords = 50, 150, 250; Ycoords = 50, 50; }\n}\n",
         kPointCoordinates,
         "Error in section [special_output]: count of X coordinates dos not match the number of "
         "Y coordinates for entity soil_moisture"},
        {"levels not one per point",
         "numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity { ID = soil_layers; Symbol = "
         "L; Xcoords = 50, 150, 250; Ycoords = 50, 50, 50; Level = 1, 2; }\n}\n",
         kPointLevels,
         "number of levels dos not match the number of X and Y coordinates for entity "
         "soil_layers. EIther each point has a level or none has."},
        {"no numfiles line", "files = 1;\n", kPointDefinition, "\"numfiles = <count>;\" expected"},
        {"numfiles not a count", "numfiles = two;\n", kPointDefinition,
         "the number of files is not a count"},
        {"no header", "numfiles = 1;\n{\nfilename = p.txt;\n}\n", kPointDefinition,
         "file block 1 has no \"header\""},
        {"no filename", "numfiles = 1;\n{\nheader = h;\n}\n", kPointDefinition,
         "file block 1 has no \"filename\""},
        {"no ID",
         "numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity { Symbol = S; Xcoords = 50; "
         "Ycoords = 50; }\n}\n",
         kPointDefinition, "an entity of file block 1 has no \"ID\""},
        {"no Symbol",
         "numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity { ID = x; Xcoords = 50; "
         "Ycoords = 50; }\n}\n",
         kPointDefinition, "an entity of file block 1 has no \"Symbol\""},
        {"control file ends inside a block", "numfiles = 1;\n{\nheader = h;\n", kPointDefinition,
         "the control file ends inside file block 1"},
        {"fewer blocks than numfiles", "numfiles = 2;\n{\nheader = h; filename = p.txt;\n}\n",
         kPointDefinition, "the control file ends before file block 2"},
        {"numfiles far beyond the blocks given",
         "numfiles = 2000000000;\n{\nheader = h; filename = p.txt;\n}\n", kPointDefinition,
         "the control file ends before file block 2"},
        {"an item that is no number",
         "numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity { ID = soil_moisture; Symbol = "
         "S; Xcoords = 50, 150m; Ycoords = 50, 50; }\n}\n",
         kPointDefinition, "\"150m\" in Xcoords of entity soil_moisture is not a number"},
        {"a list running into the next key",
         "numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity { ID = soil_moisture; Symbol = "
         "S; Xcoords = 50\nYcoords = 50; }\n}\n",
         kPointDefinition, "\"Ycoords\" in Xcoords of entity soil_moisture"},
        {"a level that is no integer",
         "numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity { ID = soil_layers; Symbol = "
         "L; Xcoords = 50; Ycoords = 50; Level = 1.5; }\n}\n",
         kPointDefinition, "\"1.5\" in Level of entity soil_layers is not a number"},
        {"file cannot be created", "numfiles = 1;\n{\nheader = h; filename = taken;\n}\n",
         kPointLevels,
         "error opening file for special output of file\ntaken\n-> check file name, "
         "disk space or user rights"},
        {"directory cannot be created",
         "numfiles = 1;\n{\nheader = h; filename = blocker/p.txt;\n}\n", kFileCreate,
         "error creating directory blocker for blocker/p.txt (Not a directory)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Many cases share the code kPointDefinition, so the message has to come from the current
        // case to tell them apart.
        console_.str("");
        auto output = Build(c.blocks);
        EXPECT_EQ(status_, c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_TRUE(output->Files().empty());
        EXPECT_EQ(output->GetControlFlag(), 0);
    }
}

TEST_F(SpecialOutputTest, KeysAreWholeWordsAndListsMayContinueOnTheNextLine)
{
    // The header and file name hold "ID" and "Symbol" inside words; a list continues after a
    // comma at the end of its line and ends at the entity's brace without a semicolon.
    auto output = Build(R"(numfiles = 1;
{
header = myIDs;
filename = Symbolic.txt;
entity
{
Symbol = SM; ID = soil_moisture;
Xcoords = 50,
 150;
Ycoords = 50, 150
}
}
)");
    ASSERT_EQ(status_, 0) << console_.str();
    const SpecialOutputFile& file = output->Files()[0];
    EXPECT_EQ(file.header, "myIDs");
    EXPECT_EQ(file.filename, "Symbolic.txt");
    ASSERT_EQ(file.entities.size(), 1U);
    EXPECT_EQ(file.entities[0].ID, "soil_moisture");
    EXPECT_EQ(file.entities[0].Symbol, "SM");
    // Had the list stopped at the end of its line, one x would face two y values and the build
    // would fail with kPointCoordinates.
    EXPECT_EQ(file.entities[0].Xcoords, (std::vector<double>{50, 150}));
    EXPECT_EQ(file.entities[0].Ycoords, (std::vector<double>{50, 150}));
}

// Two braces close on the same line: the first ends the entity and the second the file block. The
// reader must neither stop at the first nor run on into the block on the next line.
TEST_F(SpecialOutputTest, ABlockOnOneLineEndsAtItsClosingBrace)
{
    auto output = Build(
        "numfiles = 2;\n"
        "{ header = a; filename = a.txt; entity { ID = soil_moisture; Symbol = A; Xcoords = 50; "
        "Ycoords = 50; } }\n"
        "{ header = b; filename = b.txt; entity { ID = soil_moisture; Symbol = B; Xcoords = 150; "
        "Ycoords = 50; } }\n");
    ASSERT_EQ(status_, 0) << console_.str();
    ASSERT_EQ(output->Files().size(), 2U);
    EXPECT_EQ(output->Files()[1].header, "b");
    EXPECT_EQ(output->Files()[1].entities[0].Symbol, "B");
}

// With several sub-steps a flux is added up over them, here 1 + 2 + 4 = 7, and its value at the
// main sample is ignored. With a single sub-step it is read after the step like any other grid,
// here 100.
TEST_F(SpecialOutputTest, FluxesAreSummedOverSubStepsOthersSampledAfterTheStep)
{
    struct Case
    {
        const char* name;
        int subSteps;
        const char* expected;  // the data line of the step
    };
    // Sub-steps leave the recharge at 1, 2, 4; the main sample sees 100 and moisture 14.
    const Case cases[] = {
        {"three sub-steps: the flux is summed", 3, "2010\t5\t3\t7\t14\t7"},
        {"one sub-step: every entity sampled after the step", 1, "2010\t5\t3\t7\t14\t100"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto output = Build(R"(numfiles = 1;
{
header = h; filename = p.txt;
entity { ID = soil_moisture; Symbol = M; Xcoords = 350; Ycoords = 250; }
entity { ID = groundwater_recharge_sum; Symbol = R; Xcoords = 50; Ycoords = 50; }
}
)",
                            c.subSteps);
        ASSERT_EQ(status_, 0) << console_.str();
        moisture_.Rows()[1][4] = 5.0;  // a sub-step value the main sample must not keep
        const double subStepValues[] = {1.0, 2.0, 4.0};
        for (int k = 1; k <= c.subSteps; ++k)
        {
            // With 1, 2 and 4 every sub-step that is skipped or counted twice gives a different
            // sum.
            SetRecharge(subStepValues[k - 1]);
            output->WriteSpecialOutput(7, 3, 5, 2010, true, k);
        }
        // Puts back the value the main sample must find, 10 * 1 + 4 = 14.
        moisture_.Rows()[1][4] = Moisture(1, 4);
        SetRecharge(100.0);
        // This call, with the flag false, completes the row. The time goes in as hour, day, month,
        // year and is written the other way round.
        output->WriteSpecialOutput(7, 3, 5, 2010, false, 0);
        output->FlushSpecialOutput();
        // Exactly one line is expected, so the sub-step calls must not write rows of their own.
        EXPECT_EQ(DataLines("p.txt"), (std::vector<std::string>{c.expected}));
    }
}

// Levels count from 1 to kLevels. Levels 0 and 3 give -9999, as does a grid name that is not in
// the pool, and neither stops the run.
TEST_F(SpecialOutputTest, StackLevelsAndUnknownGridsGiveNoValue)
{
    auto output = Build(R"(numfiles = 1;
{
header = h; filename = p.txt;
entity { ID = soil_layers; Symbol = L; Xcoords = 150, 150, 150, 150; Ycoords = 150, 150, 150, 150;
Level = 0, 1, 2, 3; }
entity { ID = no_such_grid; Symbol = N; Xcoords = 50; Ycoords = 50; }
}
)");
    ASSERT_EQ(status_, 0) << console_.str();
    // Index 0 marks an entity without a grid; positions in the pool start at 1.
    EXPECT_EQ(output->Files()[0].entities[1].gridIndex, 0);
    // Columns of -9999 read as missing data: the name no grid carries is said.
    EXPECT_NE(console_.str().find("WARNING: control file, [special_output], file block 1, entity "
                                  "no_such_grid: no grid of the model is named no_such_grid: its "
                                  "1 point(s) are written as -9999"),
              std::string::npos)
        << console_.str();
    output->WriteSpecialOutput(24, 31, 12, 2010, false, 0);
    output->FlushSpecialOutput();
    EXPECT_EQ(DataLines("p.txt"), (std::vector<std::string>{"2010\t12\t31\t24\t-9999\t221\t222\t-"
                                                            "9999\t-9999"}));
}

TEST_F(SpecialOutputTest, AFullBufferIsAppendedAndFlushWritesTheRest)
{
    auto output = Build(R"(numfiles = 1;
{
header = h; filename = p.txt;
entity { ID = soil_moisture; Symbol = M; Xcoords = 50; Ycoords = 250; }
}
)");
    ASSERT_EQ(status_, 0) << console_.str();
    // Two rows are enough to fill the buffer this way; by the usual calculation one point would
    // allow 43690.
    output->files[0].capacity = 2;
    for (long hour = 1; hour <= 3; ++hour)
    {
        moisture_.Rows()[1][1] = 0.5 * hour;
        output->WriteSpecialOutput(hour, 1, 1, 2011, false, 0);
        // The second row fills the buffer, so both rows must be in the file before any flush is
        // called.
        if (hour == 2)
        {
            EXPECT_EQ(DataLines("p.txt"),
                      (std::vector<std::string>{"2011\t1\t1\t1\t0.5", "2011\t1\t1\t2\t1"}));
            EXPECT_TRUE(Logged("write p.txt")) << console_.str();
            EXPECT_TRUE(Logged("(80 of 2097152 buffer-bytes)")) << console_.str();
        }
    }
    // The third row starts a new buffer and waits there for the flush.
    EXPECT_EQ(output->Files()[0].bufferedRows, 1);
    output->FlushSpecialOutput();
    EXPECT_EQ(
        DataLines("p.txt"),
        (std::vector<std::string>{"2011\t1\t1\t1\t0.5", "2011\t1\t1\t2\t1", "2011\t1\t1\t3\t1.5"}));
    // Nothing is left to flush.
    output->FlushSpecialOutput();
    // A flush has to empty the buffer, or the second call would append the last row again.
    EXPECT_EQ(DataLines("p.txt").size(), 3U);
    output->ReleaseModule();
    EXPECT_TRUE(output->Files().empty());
}

// The build writes the header into "out", so the directory must exist until then. Removing it
// afterwards makes the append fail, since opening a file for appending does not create its
// directory.
TEST_F(SpecialOutputTest, AFileThatCannotBeOpenedForAppendingIsFatal)
{
    std::filesystem::create_directory("out");
    auto output = Build(R"(numfiles = 1;
{
header = h; filename = out/p.txt;
entity { ID = soil_moisture; Symbol = M; Xcoords = 50; Ycoords = 250; }
}
)");
    ASSERT_EQ(status_, 0) << console_.str();
    // One row only goes into the buffer and touches no file, so the error cannot show before the
    // flush.
    output->WriteSpecialOutput(1, 1, 1, 2011, false, 0);
    std::filesystem::remove_all("out");
    // Stays 0 if nothing is thrown, which then fails the comparison with kAppendOpen.
    int code = 0;
    try
    {
        output->FlushSpecialOutput();
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, kAppendOpen);
    EXPECT_TRUE(Logged("\nerror opening file out/p.txt")) << console_.str();
}

}  // namespace
