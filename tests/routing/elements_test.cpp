/*
 * Builds routing models from short subbasin descriptions and checks what becomes of external
 * inflows (ZL), abstractions (AL) and reservoirs (SP). The input files are written first, then the
 * fixture builds a model from the description text, and the finished elements are read back
 * through Description(1). A failed build is judged by its status number together with the text
 * logged to the console. The last test works on abstraction and reservoir objects directly,
 * without a model, and there a failure arrives as a thrown code instead of a status.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "routing/abfluss.h"
#include "routing/al_class.h"
#include "routing/sp_class.h"
#include "tests/routing/routingfixture.h"

namespace
{

using tarnutest::ReadTextFile;
using tarnutest::WriteTextFile;

// Adds to the shared routing fixture a builder for a single subbasin and a generator for dated
// value files, so that a test states only its entries and the numbers it expects.
class RoutingElementsTest : public tarnutest::RoutingTest
{
protected:
    // One description of subbasin 10 (A 200 km2, f 2) holding the given entries; the zone grid
    // gives subbasin 10 the same area.
    std::unique_ptr<abflussmodellklasse> BuildWith(const std::string& entries, int& status,
                                                   const std::string& rules = "")
    {
        records_[0].share = 9000.0;
        Parts parts;
        // The abstraction test relies on both numbers: limits in m3/s are spread over 200 / 2 =
        // 100 km2, so changing AE or AF shifts its expected values in mm.
        parts.descriptions = "TG 10 (AE= 200, AF= 2)\n" + entries;
        parts.more = rules;
        return Build(parts, status);
    }

    // Rows of six values, dated hourly on 1.1.2000 from 0 h; behind two title lines.
    static std::string InflowFile(int rows)
    {
        std::string text = "inflow\nYY MM DD HH q c1 c2 x y z\n";
        for (int h = 0; h < rows; ++h)
        {
            // The hour is worked into each value so that a wrong row or column shows up in the
            // number itself: the row of 1 h reads 1.5 11 21 31 41 51, that of 2 h reads 2.5 12 22
            // 32 42 52.
            const std::string v = std::to_string(h);
            text += "2000 1 1 " + v + " " + v + ".5 1" + v + " 2" + v + " 3" + v + " 4" + v + " 5" +
                    v + "\n";
        }
        return text;
    }
};

TEST_F(RoutingElementsTest, ExternInflowsStartAtTheirRowAndDate)
{
    // With two tracers an external inflow takes three neighbouring columns: the water and the two
    // concentrations behind it.
    UseTracers(2, 10.0);
    WriteTextFile("in.txt", InflowFile(4));
    WriteTextFile("missing_start.txt", "2000 1 1 0 1 1 1\n");
    WriteTextFile("nodata.txt", "2000 1 1 1 -9999 7 8\n");
    WriteTextFile("malformed.txt", "2000 1 1 0 1 2 3\n2000 1 1 1 x 2 3\n");
    WriteTextFile("negative.txt", "2000 1 1 1 -5 7 8\n");
    WriteTextFile("negtracer.txt", "2000 1 1 1 5 -7 8\n");
    struct Case
    {
        const char* name;
        const char* entry;  // file, row and column
        int status;
        double water;  // of the start row (m3/s), tracers in the two columns behind it
        double tracer2;
        const char* message;
    };
    // Rows count from 1 and include the title lines, so row 3 of in.txt is 0 h and row 4 is the
    // start at 1 h; a search from row 5 has already passed it. Columns also count from 1 and
    // include the four of the date: column 8 gives 31, 41 and 51, while column 9 would need an
    // eleventh column in rows of ten. A water value of -9999 is read as 0 and leaves its tracers
    // as they are, whereas -5 ends the build with 203.
    constexpr Case kCases[] = {
        {"first value column", "in.txt 1 5", 0, 1.5, 21.0, ""},
        {"last columns", "in.txt 3 8", 0, 31.0, 51.0, ""},
        {"row of the start", "in.txt 4 5", 0, 1.5, 21.0, ""},
        {"missing value counts 0", "nodata.txt 1 5", 0, 0.0, 8.0, ""},
        {"columns beyond the row", "in.txt 1 9", 38, 0.0, 0.0,
         "there is not the required number of columns in in.txt for reading ZL[1] and the "
         "follwoing 2 tracer values starting from column 9"},
        {"a date column", "in.txt 1 4", 38, 0.0, 0.0,
         "the column 4 of inflow 1 in in.txt is a date column: the values begin in column 5"},
        {"row beyond the file", "in.txt 50 5", 38, 0.0, 0.0,
         "error searching in in.txt for row 50\nactual reached row: 5"},
        {"search begins after the start", "in.txt 5 5", 38, 0.0, 0.0,
         "starting date 1.1.2000, 1. h in in.txt not found (search started at row 5)"},
        {"no start date", "missing_start.txt 1 5", 38, 0.0, 0.0,
         "starting date 1.1.2000, 1. h in missing_start.txt not found"},
        {"no file", "nofile.txt 1 5", 37, 0.0, 0.0, "error opening nofile.txt for inflow 1"},
        {"malformed row", "malformed.txt 1 5", 203, 0.0, 0.0,
         "error in file malformed.txt, line 2: column 5 (value 1), \"x\", is not a number for "
         "inflow 1"},
        {"negative water", "negative.txt 1 5", 203, 0.0, 0.0,
         "error in file negative.txt, row of 1.1.2000 1 h: inflow ZL 1 -5 lies outside its range "
         "0 or more m3/s (-9999 marks a missing value)"},
        {"negative tracer", "negtracer.txt 1 5", 203, 0.0, 0.0,
         "negtracer.txt, row of 1.1.2000 1 h: tracer 1 of inflow ZL 1 -7 lies outside its range 0 "
         "or more"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // No case expects -1, so a build that never sets the status fails the comparison.
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing =
            BuildWith(Tributary() + "ZL 1 Q = extern " + c.entry + " " + Channel() + "\n", status);
        EXPECT_EQ(status, c.status) << console_.str();
        if (c.status != 0)
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
            continue;
        }
        const routingclass& d = routing->Description(1);
        EXPECT_EQ(d.InflowModus(1), 4);
        // The first index picks the quantity, 0 for water and 2 for the second tracer; the second
        // is the number of the inflow. Exact comparison works because 1.5 and the whole numbers
        // have exact binary forms.
        EXPECT_EQ(d.InflowValue(0, 1), c.water);
        EXPECT_EQ(d.InflowValue(2, 1), c.tracer2);
        int year = 0, month = 0, day = 0, hour = 0;
        d.InflowTable(1).GetDate(year, month, day, hour);
        EXPECT_EQ(hour, 1) << "the table stands at the start of the run";
    }
}

TEST_F(RoutingElementsTest, AbstractionsConvertTheirLimitsAndCreateTheirFiles)
{
    UseTracers(2, 10.0);
    // The directory has to exist before the build: opening an output file in a missing one ends
    // with status 37, as the test of failing files shows.
    std::filesystem::create_directory("out");
    outputDirectory_ = "out/";
    // This path is expected back unchanged, whereas the relative names a3.txt and f5.txt get out/
    // put in front.
    const std::string absolute = dir_.File("a4.txt");
    WriteTextFile("in.txt", InflowFile(4));
    int status = -1;
    // The five entries cover limits in m3/s, limits in mm, an output file with limits, a rule
    // section and an input table. Only abstraction 4 is given a rule section.
    std::unique_ptr<abflussmodellklasse> routing = BuildWith(
        "AL 1 (modus = intern 2.5 0.5 10 m3/s)\nAL 2 (modus = intern) 2.5 0.5 10 mm)\n"
        "AL 3 (modus = extern a3.txt 1 0.5 2 m^3/s)\nAL 4 (modus = extern_with_rule " +
            absolute + ")\nAL 5 (modus = from_file input_file = in.txt column = 3 out = f5.txt)\n",
        status, RuleSection("abstraction", 4));
    ASSERT_EQ(status, 0) << console_.str();
    const routingclass& d = routing->Description(1);
    EXPECT_TRUE(d.HasStepRows()) << "a description without channels still gets its outlet rows";
    // 2.5 m3/s over A / f = 100 km2 at 60 minutes are 0.09 mm per step, 10 m3/s 0.36 mm.
    const AL_class& perSecond = d.Abstraction(1);
    EXPECT_EQ(perSecond.Mode(), 3);
    EXPECT_NEAR(perSecond.Threshold(), 0.09, 1e-15);
    EXPECT_EQ(perSecond.Fraction(), 0.5);
    EXPECT_NEAR(perSecond.Maximum(), 0.36, 1e-15);
    // Limits given in mm are already depths per step and are kept as written.
    EXPECT_EQ(d.Abstraction(2).Threshold(), 2.5);
    EXPECT_EQ(d.Abstraction(2).Maximum(), 10.0);
    EXPECT_EQ(d.Abstraction(2).OutputFile(), "");
    // 2 m3/s give 7200 m3 in an hour, which over 100 km2 is 0.072 mm; the spelling m^3/s is
    // accepted like m3/s.
    EXPECT_NEAR(d.Abstraction(3).Maximum(), 0.072, 1e-15);

    const std::string header = "YY\tMM\tDD\tHH\tm^3/s\ttri\tchl\n";
    EXPECT_EQ(d.Abstraction(3).OutputFile(), "out/a3.txt");
    // The whole file is compared: column names, a title with the number of the abstraction, then
    // the column names again. The names end with those of the two tracers.
    EXPECT_EQ(ReadTextFile("out/a3.txt"), header + "abstraction_3\n" + header);
    EXPECT_EQ(d.Abstraction(4).Mode(), 7);
    EXPECT_EQ(d.Abstraction(4).OutputFile(), absolute);
    EXPECT_EQ(ReadTextFile(absolute), header + "abstraction_4\n" + header);
    // The integer division drops the remainder: 2097152 / 56 gives 37449 rows. The 7 values per
    // row match the seven columns of the header.
    EXPECT_EQ(d.Abstraction(3).OutputBuffer().rowsPerBuffer, 2097152 / (3 * 8 + 32));
    EXPECT_EQ(d.Abstraction(3).OutputBuffer().valuesPerRow, 7);

    const AL_class& fromFile = d.Abstraction(5);
    EXPECT_EQ(fromFile.Mode(), 5);
    // Unlike an inflow column, this one counts from 0 behind the date. Column 3 of the 1 h row is
    // therefore 31, the value an inflow would address as column 8.
    EXPECT_EQ(fromFile.InputColumn(), 3);
    EXPECT_EQ(fromFile.OutputFile(), "out/f5.txt");
    // Must stop the test on null, since the next check dereferences the table.
    ASSERT_NE(fromFile.InputTable(), nullptr);
    EXPECT_EQ(fromFile.InputTable()->GetValue(fromFile.InputColumn()), 31.0);
    EXPECT_TRUE(std::filesystem::exists("out/f5.txt"));
}

TEST_F(RoutingElementsTest, RefusesAbstractionsWhoseFilesFail)
{
    WriteTextFile("in.txt", InflowFile(4));
    // The only row is dated 2.1.2000 0 h, after the start of the run, so the search for 1.1.2000 1
    // h cannot succeed.
    WriteTextFile("late.txt", "2000 1 2 0 1\n");
    struct Case
    {
        const char* name;
        const char* entry;
        int status;
        const char* message;
    };
    // Six values per row allow columns 0 to 5, which makes 6 the first one refused. The status
    // separates a file that cannot be opened (37) from one whose content does not fit (38).
    constexpr Case kCases[] = {
        {"input file missing", "AL 5 (modus = from_file input_file = no.txt c = 0 o = f.txt)", 37,
         "error opening no.txt for abstraction 5"},
        {"start date missing", "AL 5 (modus = from_file input_file = late.txt c = 0 o = f.txt)", 38,
         "starting date 1.1.2000, 1. h in late.txt not found."},
        {"column beyond the row", "AL 5 (modus = from_file input_file = in.txt c = 6 o = f.txt)",
         38,
         "there is not the required number of columns in in.txt for abstraction 5: column 6 "
         "(counted from 0 after the date), but 6 values per row"},
        {"output not created", "AL 3 (modus = extern nodir/a3.txt 1 0.5 2 mm)", 37,
         "error opening nodir/a3.txt for abstraction 3"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing =
            BuildWith(std::string(c.entry) + "\n", status);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

TEST_F(RoutingElementsTest, ReservoirsStartFromTheirEntryAndWriteTheirHeader)
{
    UseTracers(2, 10.0);
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = BuildWith(
        "SP 5 (file = res5.txt V0 = 1e6 C0 = 1 2 3 4 5 6 7 8 9)\n"
        "SP 6 (file = res6.txt V0 = 20 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 7)\n",
        status, RuleSection("reservoir", 5) + RuleSection("reservoir", 6));
    ASSERT_EQ(status, 0) << console_.str();
    const SP_class& reservoir = routing->Description(1).Reservoir(1);
    EXPECT_EQ(reservoir.Code(), 5);
    // The state holds V0 followed by one concentration per tracer: of the nine C0 values only the
    // first two are taken.
    EXPECT_EQ(reservoir.State(), (std::vector<double>{1e6, 1.0, 2.0}));
    // Reservoir 5 gives no dTmin and gets 60; reservoir 6 sets its own 7.
    EXPECT_EQ(reservoir.dTmin(), 60.0);
    EXPECT_EQ(reservoir.LakeFlag(), 0);
    EXPECT_EQ(routing->Description(1).Reservoir(2).dTmin(), 7.0);
    EXPECT_EQ(reservoir.OutputBuffer().rowsPerBuffer, 2097152 / (37 * 8));
    const std::string columns =
        "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout["
        "m3s]"
        "\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]"
        "\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]"
        "\tErr[m3]\tErr[mm]\tErr[m3s]";
    // Guards the expected text itself, which is joined from several literals where a lost tab
    // would be hard to spot.
    EXPECT_EQ(columns.size(), 268u);
    // The file is read while the model still exists, so the header must have reached the disk by
    // the end of the build.
    EXPECT_EQ(ReadTextFile("res5.txt"),
              columns + "\ttri\tchl\nreservoir_5\n" + columns + "\ttri\tchl\n");

    // The first model is destroyed once the second has been built, so references taken from it,
    // such as reservoir, must not be used from here on.
    routing = BuildWith("SP 5 (file = nodir/res5.txt V0 = 1e6 C0 = 1 2 3 4 5 6 7 8 9)\n", status);
    EXPECT_EQ(status, 37);
    EXPECT_TRUE(Logged("error opening nodir/res5.txt for reservoir 5"));
}

TEST_F(RoutingElementsTest, ElementsFindTheirSectionsAndPlaceTheirFiles)
{
    // The section line is indented and followed by further text, and the search must accept both.
    WriteTextFile("rules.txt",
                  "[routing_model]\n1\n  [abstraction_rule_abstraction_7] rule\n2 1\n");
    std::FILE* file = std::fopen("rules.txt", "r");
    ASSERT_NE(file, nullptr);
    RoutingElementContext context;
    context.logger = &diag_;
    AL_class abstraction;
    abstraction.InitElement(context);
    abstraction.FindSection(file, "[abstraction_rule_abstraction_7]");
    char next[16] = {};
    // A successful search leaves the file at the line behind the section name, where the rule can
    // be read on directly.
    ASSERT_NE(std::fgets(next, sizeof next, file), nullptr);
    EXPECT_STREQ(next, "2 1\n");
    SP_class reservoir;
    reservoir.InitElement(context);
    const int code = tarnutest::ThrownCode(
        [&] { reservoir.FindSection(file, "[abstraction_rule_reservoir_3]"); });
    std::fclose(file);
    EXPECT_EQ(code, 34);
    EXPECT_TRUE(Logged("section [abstraction_rule_reservoir_3] not found in control file"));

    struct Case
    {
        const char* name;
        const char* directory;
        std::string file;
        std::string full;
    };
    const Case cases[] = {
        {"relative", "out/", "res1.txt", "out/res1.txt"},
        {"absolute", "out/", "/data/res1.txt", "/data/res1.txt"},
        {"home", "out/", "~/res1.txt", "~/res1.txt"},
        {"no directory", nullptr, "res1.txt", "res1.txt"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // MakeFullPath changes the name in place, so it works on a copy of the constant case.
        std::string name = c.file;
        abstraction.MakeFullPath(c.directory, name);
        EXPECT_EQ(name, c.full);
    }
    // With the 8 characters of the directory the path would reach 1203, which is refused with code
    // 40.
    std::string tooLong(1195, 'x');
    EXPECT_EQ(tarnutest::ThrownCode([&] { reservoir.MakeFullPath("out/dir/", tooLong); }), 40);
}

}  // namespace
