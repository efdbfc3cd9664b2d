/*
 * Feeds control-file text to ReadInterpolationSection and checks the values it returns, or the int
 * code it throws together with the logged message. Section() builds a complete section for a
 * method, the fixture writes it to control.txt and SectionReader opens it, so a test states only
 * the lines it varies. The first tests cover the line layouts of the methods and scenarios; the
 * later ones use tables of faulty input. Values outside their range either stop the reading or,
 * where the method does not use them, only cause a warning.
 */
#include "meteo/interpolationsection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/modelobject.h"
#include "tests/support/tempdir.h"

namespace
{

// A model object that reads the control file "control.txt" as the module "temperature".
class SectionReader : public modelobject
{
public:
    // The base class gets the file name here but the file itself is opened by Open(), so that each
    // read can start on newly written text.
    explicit SectionReader(DiagStream* diag)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetModuleName("temperature");
    }
    // Closes the last file read, which Read() leaves open on purpose.
    ~SectionReader() override { Close(); }

    // Closes the previous handle first, so reading several texts in a loop leaks none and each
    // read starts at the beginning of the file. After a failed open, File() returns null.
    void Open()
    {
        Close();
        controlFile = std::fopen("control.txt", "rb");
    }
    // Resetting the pointer makes a second call harmless, which matters because both Open() and
    // the destructor call this.
    void Close()
    {
        if (controlFile != nullptr)
        {
            std::fclose(controlFile);
            controlFile = nullptr;
        }
    }
    std::FILE* File() { return controlFile; }
};

// A section of the given method whose station file lines and method line are given; the value
// lines follow with the given IDW weight and scenario lines.
std::string Section(int method, const std::string& fileAndMethodLines,
                    const std::string& weight = "2", const std::string& scenario = "0 SzenUse\n")
{
    // The plain word "temperature" stands before the heading [temperature], so a search that
    // ignored the brackets would start in the wrong place. The closing [next] lets a test see
    // where reading stopped. fileAndMethodLines and scenario must end with their own line break,
    // whereas weight must not, because its label follows on the same line.
    return "[meteo_names]\ntemperature\n[temperature]\n" + std::to_string(method) + " method\n" +
           fileAndMethodLines +
           "temp.grd  result grid\n"
           "11 write code\n"
           "1.5 scaling\n"
           "temp.stat 2001 statistic\n"
           "9999 nodata\n" +
           weight +
           " idw weight\n"
           "0.3 idw fraction\n"
           "500 maximum distance\n"
           "30 slope\n"
           "0.5 ratio\n"
           "-50 lower limit\n"
           "-51 value below\n"
           "50 upper limit\n"
           "51 value above\n" +
           scenario + "[next]\n";
}

class InterpolationSectionTest : public tarnutest::TempDirTest
{
protected:
    // The text must be written before Open(), since the new handle has to start on it. The file
    // stays open afterwards, which lets a test look at the read position. A fault leaves this
    // method as a thrown int.
    InterpolationSection Read(const std::string& text)
    {
        tarnutest::WriteTextFile("control.txt", text);
        reader_.Open();
        return ReadInterpolationSection(reader_, reader_.File(), diag_, "temperature");
    }

    // The code that reading text throws (0 when none); the console keeps the message.
    int Failure(const std::string& text)
    {
        // Without this, a message from an earlier case could satisfy the search of the next one.
        console_.str("");
        // The section read is discarded, as only the code and the console matter here. Just int is
        // caught; another exception would end the test as a failure.
        try
        {
            Read(text);
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }

    std::string Console() const { return console_.str(); }

    // The order of these three members matters: diag_ keeps writing to console_, and reader_ is
    // built with diag_. Members are destroyed in reverse, so each one goes before the one it was
    // given.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    SectionReader reader_{&diag_};
};

TEST_F(InterpolationSectionTest, ReadsEveryLineInFileOrder)
{
    // Every line gets its own value, so two lines read in the wrong order would show. Words after
    // a value are comments, except AdditionalColumns=2, which is taken from the station file line.
    // The limits are counted from 1, in the order lower limit, value below, upper limit, value
    // above.
    const InterpolationSection s =
        Read(Section(1, "stations.txt AdditionalColumns=2 comment\nregress.txt regression\n"));
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.stationFileCount, 1);
    EXPECT_EQ(s.stationFileName[0], "stations.txt");
    EXPECT_EQ(s.stationFileLine[0], "stations.txt AdditionalColumns=2 comment");
    EXPECT_EQ(s.additionalColumns[0], 2);
    EXPECT_EQ(s.regressionFileName, "regress.txt");
    EXPECT_EQ(s.resultGridName, "temp.grd");
    EXPECT_EQ(s.writeCode, 11);
    EXPECT_EQ(s.scalingFactor, 1.5);
    EXPECT_EQ(s.statisticFileName, "temp.stat");
    EXPECT_EQ(s.statisticCode, 2001);
    EXPECT_EQ(s.nodata, 9999.0);
    // The nodata value is held a second time as a whole number, which is why values outside the
    // int range are refused in the fault cases below.
    EXPECT_EQ(s.nodataInt, 9999);
    EXPECT_EQ(s.idwWeight, 2.0);
    EXPECT_EQ(s.idwFraction, 0.3);
    EXPECT_EQ(s.anisotropySlope, 30.0);
    EXPECT_EQ(s.anisotropyRatio, 0.5);
    EXPECT_EQ(s.limit[1], -50.0);
    EXPECT_EQ(s.limit[2], -51.0);
    EXPECT_EQ(s.limit[3], 50.0);
    EXPECT_EQ(s.limit[4], 51.0);
    EXPECT_EQ(s.szenUse, 0);
    // The next line is the next section: nothing was read beyond the section.
    char token[16] = {0};
    // The width 15 leaves room for the terminating zero in the 16 characters of token. ASSERT
    // stops here because token would otherwise be compared without having been read.
    ASSERT_EQ(std::fscanf(reader_.File(), "%15s", token), 1);
    EXPECT_STREQ(token, "[next]");
}

TEST_F(InterpolationSectionTest, SquaresTheMaximumDistanceForWeightCode2000)
{
    struct Case
    {
        const char* weight;
        double maxDistance;  // as stored
    };
    // With weight 2 the distance of 500 is stored as 500 * 500 = 250000, ready for comparison with
    // squared distances. 2.0009 still counts as 2 and 1.999 does not, which fits a thousandfold
    // weight cut to a whole number: 2000 against 1999. Code that needs metres whatever the weight
    // has maxDistanceAsGiven.
    const Case cases[] = {{"2", 250000.0}, {"2.0009", 250000.0}, {"1.999", 500.0}, {"1.5", 500.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.weight);
        const InterpolationSection s = Read(Section(1, "st.txt\nr.txt\n", c.weight));
        EXPECT_EQ(s.maxDistance, c.maxDistance);
        EXPECT_EQ(s.maxDistanceAsGiven, 500.0);
    }
}

TEST_F(InterpolationSectionTest, TwoStationFilesForMethods6And8)
{
    // These methods have two station file lines before the regression file. AdditionalColumns
    // belongs to its own line: giving it for the second file must leave the first at 0.
    for (int method : {6, 8})
    {
        SCOPED_TRACE(method);
        const InterpolationSection s =
            Read(Section(method, "grad.txt\nres.txt AdditionalColumns=1\nr.txt\n"));
        EXPECT_EQ(s.stationFileCount, 2);
        EXPECT_EQ(s.stationFileName[0], "grad.txt");
        EXPECT_EQ(s.additionalColumns[0], 0);
        EXPECT_EQ(s.stationFileName[1], "res.txt");
        EXPECT_EQ(s.additionalColumns[1], 1);
        EXPECT_EQ(s.regressionFileName, "r.txt");
    }
}

TEST_F(InterpolationSectionTest, MethodLines)
{
    {
        SCOPED_TRACE("method 9");
        // Method 9 has one file line and then five numbers on one line, with no regression file.
        // The order is f1, x1, threshold, f2, x2, and the word after the fifth number is ignored.
        const InterpolationSection s =
            Read(Section(9, "grids.txt\n8.9e-5 0.0767 127 6e-6 0.098 mapping\n"));
        EXPECT_EQ(s.gifMapping.f1, 8.9e-5);
        EXPECT_EQ(s.gifMapping.x1, 0.0767);
        EXPECT_EQ(s.gifMapping.threshold, 127);
        EXPECT_EQ(s.gifMapping.f2, 6e-6);
        EXPECT_EQ(s.gifMapping.x2, 0.098);
    }
    for (int method : {10, 11})
    {
        SCOPED_TRACE(method);
        // The sixth number is optional. "inversions" stands in its place but is not a number, so
        // it passes as a comment and upperLapseRate keeps -9999; in the second read -0.0065 is
        // taken.
        InterpolationSection s = Read(Section(method, "st.txt\n100 800 0.5 2 5000 inversions\n"));
        EXPECT_EQ(s.lowerInversion, 100.0);
        EXPECT_EQ(s.upperInversion, 800.0);
        EXPECT_EQ(s.tolerance, 0.5);
        EXPECT_EQ(s.overlap, 2);
        EXPECT_EQ(s.clusterRange, 5000.0);
        EXPECT_EQ(s.upperLapseRate, -9999.0);
        s = Read(Section(method, "st.txt\n100 800 0.5 2 5000 -0.0065\n"));
        EXPECT_EQ(s.upperLapseRate, -0.0065);
    }
    struct Method12
    {
        const char* line;
        double inversionHeight;
        double fixedUpperLapseRate;
        int pType;
    };
    // The line holds either one number or three: inversion height and upper lapse rate come
    // together, and both stay at -9999 when absent. The flag is set by "use-P-type" after three
    // numbers, while "P-type" straight after the lapse rate leaves it at 0.
    const Method12 cases[] = {
        {"-0.0065\n", -9999.0, -9999.0, 0},
        {"-0.0065 P-type\n", -9999.0, -9999.0, 0},
        {"-0.0065 1500 -0.003\n", 1500.0, -0.003, 0},
        {"-0.0065 1500 -0.003 comment\n", 1500.0, -0.003, 0},
        {"-0.0065 1500 -0.003 use-P-type\n", 1500.0, -0.003, 1},
    };
    for (const Method12& c : cases)
    {
        SCOPED_TRACE(c.line);
        const InterpolationSection s = Read(Section(12, std::string("st.txt\n") + c.line));
        EXPECT_EQ(s.lapseRate, -0.0065);
        EXPECT_EQ(s.inversionHeight, c.inversionHeight);
        EXPECT_EQ(s.fixedUpperLapseRate, c.fixedUpperLapseRate);
        EXPECT_EQ(s.pTypeFlag, c.pType);
    }
}

TEST_F(InterpolationSectionTest, ScenarioRows)
{
    // Columns 1 and 2 are stored as given, and the twelve that follow are percentages turned into
    // factors: 10 becomes 1 + 10 / 100 = 1.1, 120 becomes 2.2 and -10 becomes 0.9. The words after
    // the fourteenth number of the first row are skipped.
    const InterpolationSection s =
        Read(Section(1, "st.txt\nr.txt\n", "2",
                     "1 SzenUse\n3 SzenMeth\n2 SzenNum\n"
                     "100 200 10 20 30 40 50 60 70 80 90 100 110 120 first row\n"
                     "300 400\n-10 0 0 0 0 0 0 0 0 0 0 50\n"));
    ASSERT_EQ(s.szenNum, 2);
    // Rows are counted from 1 like the columns, so two rows need three elements and element 0 is
    // unused. ASSERT protects the indexing below.
    ASSERT_EQ(s.scenarioRows.size(), 3U);
    EXPECT_EQ(s.scenarioRows[1].column[1], 100.0);
    EXPECT_EQ(s.scenarioRows[1].column[2], 200.0);
    EXPECT_DOUBLE_EQ(s.scenarioRows[1].column[3], 1.1);
    EXPECT_DOUBLE_EQ(s.scenarioRows[1].column[14], 2.2);
    // A row may run over several lines.
    EXPECT_EQ(s.scenarioRows[2].column[1], 300.0);
    // The second row has 300 and 400 on one line and its twelve percentages on the next; -10 lands
    // in column 3 and 50 in column 14 only if the line break is read as a plain separator.
    EXPECT_DOUBLE_EQ(s.scenarioRows[2].column[3], 0.9);
    EXPECT_DOUBLE_EQ(s.scenarioRows[2].column[14], 1.5);

    // SzenMeth 5 takes twelve grid names instead of rows, one per line and without a count. They
    // are stored by month from 1 to 12, and a word after the name is dropped.
    const InterpolationSection grids = Read(Section(
        1, "st.txt\nr.txt\n", "2",
        "1 SzenUse\n5 SzenMeth\nm1.asc jan\nm2.asc\nm3.asc\nm4.asc\nm5.asc\nm6.asc\nm7.asc\n"
        "m8.asc\nm9.asc\nm10.asc\nm11.asc\nm12.asc december\n"));
    EXPECT_EQ(grids.scenarioGridName[1], "m1.asc");
    EXPECT_EQ(grids.scenarioGridName[12], "m12.asc");
}

TEST_F(InterpolationSectionTest, FaultsStopWithTheirCodeAndText)
{
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        const char* message;
    };
    // The table below stores plain pointers into these strings, so they must be declared before it
    // and live as long as it does.
    const std::string noStationName =
        "error reading station data file name nr. 0 for interpolation of temperature";
    const std::string method9 =
        "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
        "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation "
        "of temperature";
    const std::string method10 =
        "error reading the required 5 or 6 regression parameters <lower inversion> <upper "
        "inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] "
        "for interpolation of temperature";
    const std::string method12 =
        "error reading the required parameter \"lapse rate\" and/or optional parameters "
        "inversion_hight and fix upper lapse rate for interpolation of temperature";
    // The code tells which part failed: 49 for the station file and method lines, 48 for the
    // scenario rows, and 17 for the section itself, the other value lines and the scenario grid
    // names. Several texts break off right after the faulty line, since nothing beyond it should
    // be read. An upper inversion of 800 over a lower one of 800 is refused because it must lie
    // above, not at, the lower. Messages are fragments, so a row pins down only the words that
    // matter to it.
    const Case cases[] = {
        {"section missing", "[other]\n1\n", 17,
         "error in control file, [temperature]; (EOF)not found!"},
        {"method not a number", "[temperature]\nidw\n", 17,
         "error in control file, 1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] "
         "6 [BIGRES] 7 [bicubic spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 "
         "[IDW + EDR from station data] 12 [Thiessen combines with elevation gradient] for ; "
         "temperaturenot found!"},
        {"station file line blank", Section(1, "\nr.txt\n"), 49, noStationName.c_str()},
        {"second station file line missing", "[temperature]\n6\ngrad.txt\n", 49,
         "error reading station data file name nr. 1 for interpolation of temperature"},
        {"additional columns not a number", Section(1, "st.txt AdditionalColumns=two\nr.txt\n"), 49,
         "\"AdditionalColumns=\" must be followed by the number of additional columns"},
        {"additional columns negative", Section(1, "st.txt AdditionalColumns=-1\nr.txt\n"), 49,
         "\"AdditionalColumns=\" must be followed by the number of additional columns"},
        {"method 9 four values", Section(9, "g.txt\n1 2 3 4\n"), 49, method9.c_str()},
        {"method 9 threshold not whole", Section(9, "g.txt\n1 2 127.5 4 5\n"), 49,
         "(value 3, \"127.5\", is not a whole number)"},
        {"method 10 four values", Section(10, "st.txt\n100 800 0.5 2\n"), 49, method10.c_str()},
        {"method 11 number with unit", Section(11, "st.txt\n100m 800 0.5 2 5000\n"), 49,
         "(value 1, \"100m\", is not a number)"},
        {"method 10 upper inversion at the lower", Section(10, "st.txt\n800 800 0.5 2 5000\n"), 49,
         "error in control file, [temperature]: upper inversion 800 lies outside its range above "
         "800 m"},
        {"method 11 tolerance negative", Section(11, "st.txt\n100 800 -0.5 2 5000\n"), 49,
         "[temperature]: tolerance -0.5 lies outside its range 0 or more m"},
        {"method 10 cluster range negative", Section(10, "st.txt\n100 800 0.5 2 -5000\n"), 49,
         "[temperature]: cluster range -5000 lies outside its range 0 or more m"},
        {"method 11 infinite", Section(11, "st.txt\n100 inf 0.5 2 5000\n"), 49,
         "(value 2, \"inf\", is not a number)"},
        {"scenario value infinite",
         Section(1, "st.txt\nr.txt\n", "2", "1\n1\n1\n1 2 3 4 5 6 7 inf 9 10 11 12 13 14\n"), 48,
         "error! scenario-data row 1, column 8 in temperature: read error!"},
        {"method 12 no value", Section(12, "st.txt\nlapse\n"), 49, method12.c_str()},
        {"method 12 two values", Section(12, "st.txt\n-0.0065 1500\n"), 49, method12.c_str()},
        {"value line unreadable", "[temperature]\n1\nst.txt\nr.txt\nt.grd\n11\n1\nstat 2001\nNA\n",
         17, "error in control file, nodata value in ; temperaturenot found!"},
        {"nodata not finite", "[temperature]\n1\nst.txt\nr.txt\nt.grd\n11\n1\nstat 2001\nnan\n", 17,
         "nodata value in ; temperature: nan is not a finite number"},
        {"nodata beyond whole numbers",
         "[temperature]\n1\nst.txt\nr.txt\nt.grd\n11\n1\nstat 2001\n-3e9\n", 17,
         "[temperature]: nodata value -3000000000 lies outside its range -2147483646 to "
         "2147483646"},
        {"statistic code missing", "[temperature]\n1\nst.txt\nr.txt\nt.grd\n11\n1\nstat x\n1\n", 17,
         "error in control file, name of the statistic result file in ; temperaturenot found!"},
        {"scenario grid missing",
         "[temperature]\n1\nst.txt\nr.txt\nt.grd\n11\n1\nstat 0\n9999\n2\n0\n500\n0\n1\n-50\n"
         "-51\n50\n51\n1\n6\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\n",
         17,
         "error in control file: scenario grid for month 12 in temperature not found!\nThere have "
         "to be exactly 12 filenames"},
        {"scenario row short", Section(1, "st.txt\nr.txt\n", "2", "1\n1\n1\n1 2 3 4 5\n"), 48,
         "error! scenario-data row 1, column 6 in temperature: read error!"},
        {"scenario value not a number",
         Section(1, "st.txt\nr.txt\n", "2", "1\n1\n2\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n1 NA\n"),
         48, "error! scenario-data row 2, column 2 in temperature: read error!"},
        // The count is not trusted for memory: the rows end first.
        {"scenario rows fewer than counted",
         Section(1, "st.txt\nr.txt\n", "2", "1\n1\n2000000000\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n"),
         48, "error! scenario-data row 2, column 1 in temperature: read error!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Must come before the console check, because Failure() empties the console and then fills
        // it with the message of this case.
        EXPECT_EQ(Failure(c.text), c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
}

}  // namespace

namespace
{

// text with its one occurrence of old replaced by replacement.
std::string Replaced(std::string text, const std::string& old, const std::string& replacement)
{
    // Makes sure that old occurs exactly once, so a case cannot pass because its change hit
    // nothing or hit another line. A miss is reported and the text is returned unchanged. In that
    // case at + 1 wraps round to 0, and the second search runs over the whole text without finding
    // anything either.
    const std::size_t at = text.find(old);
    EXPECT_NE(at, std::string::npos) << old;
    EXPECT_EQ(text.find(old, at + 1), std::string::npos) << old;
    return at == std::string::npos ? text : text.replace(at, old.size(), replacement);
}

TEST_F(InterpolationSectionTest, ValueLinesOutsideTheirRangeStopOrAreWarnedAbout)
{
    struct Case
    {
        int method;
        const char* line;         // as in Section
        const char* replacement;  // of the value
        int code;                 // 0: read, with a warning
        const char* message;
    };
    // The same value can stop one method and only cause a warning in another: an idw fraction of
    // 1.5 ends the reading with 17 for method 3, while method 1 does not use it and goes on. The
    // rows with weight 10 and scaling -1 fix what is still allowed: the upper bound belongs to the
    // range, and only 0 is refused as a scaling factor.
    const Case cases[] = {
        {1, "1.5 scaling", "0", 17,
         "[temperature]: scaling factor 0 lies outside its range below 0 or above 0"},
        {1, "1.5 scaling", "-1", 0, ""},
        {1, "2 idw weight", "-2", 17, "idw weight -2 lies outside its range 0 to 10 (0 excluded)"},
        {7, "2 idw weight", "0", 17, "idw weight 0 lies outside"},
        {5, "2 idw weight", "22", 17, "idw weight 22 lies outside"},
        {1, "2 idw weight", "10", 0, ""},
        {3, "0.3 idw fraction", "1.5", 17, "idw fraction 1.5 lies outside its range 0 to 1"},
        {11, "0.3 idw fraction", "-0.1", 17, "idw fraction -0.1 lies outside"},
        {1, "0.3 idw fraction", "1.5", 0,
         "[temperature]: idw fraction 1.5 lies outside its range 0 to 1; method 1 does not read "
         "it"},
        {1, "500 maximum distance", "0", 17, "maximum distance 0 lies outside its range above 0 m"},
        {8, "500 maximum distance", "-500", 17, "maximum distance -500 lies outside"},
        {4, "500 maximum distance", "0", 0, "method 4 does not read it"},
        {12, "2 idw weight", "-1", 0, "idw weight -1 lies outside"},
        {1, "0 SzenUse", "2", 17, "scenario switch SzenUse 2 lies outside its range 0 to 1"},
        {1, "11 write code", "-7", 17,
         "[temperature]: write code -7 lies outside its range 0 to 9999"},
        {1, "11 write code", "6000000", 17, "write code 6000000 lies outside"},
        {1, "9999 nodata", "1e300", 17, "[temperature]: nodata value 1e+300 lies outside"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.line) + " -> " + c.replacement);
        // The line after the station files depends on the method: a lapse rate for 12, five
        // numbers for 11, and a regression file name for the other methods in the table.
        const std::string methodLine = c.method == 12   ? "-0.0065 lapse\n"
                                       : c.method == 11 ? "100 800 0.5 2 5000\n"
                                                        : "r.txt\n";
        // Methods 6 and 8 need a second station file line, or the method line would be taken for
        // it. strcspn gives the length of the old value, so only the value changes and its label
        // stays: "1.5 scaling" with "0" becomes "0 scaling". Searching with the label keeps the
        // match unique, as a bare "2" also occurs in 2001.
        const std::string text = Replaced(
            Section(c.method, "st.txt\n" +
                                  std::string(c.method == 6 || c.method == 8 ? "res.txt\n" : "") +
                                  methodLine),
            c.line, std::string(c.replacement) + (c.line + std::strcspn(c.line, " ")));
        EXPECT_EQ(Failure(text), c.code);
        // An empty message is found in any text, so those rows check the code alone.
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
}

}  // namespace
