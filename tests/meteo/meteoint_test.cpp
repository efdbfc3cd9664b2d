/*
 * Runs the interpolation object on small station and control files written to a temporary
 * directory, and checks its dates, station values, log texts, pool entry, status codes and thrown
 * codes. The fixture first registers the input grids in a pool; a test then writes its station
 * files, lets Build write the control file and construct the object, and steps through the
 * records. Construction already loads the start record, so station files must exist before Build.
 * Setup failures come back as a status, failures while advancing as a thrown int. The helper
 * functions for rotation, spacing and header texts are tested on their own, without files or pool.
 */
#include "meteo/meteoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/submodelarguments.h"
#include "tests/support/tempdir.h"

namespace
{

constexpr int kColumns = 4;
constexpr int kRows = 3;
constexpr double kCellSize = 1000.0;  // m
// Pool slots 1 to 5 hold the input grids, slot 6 the result grid, and the slot after it the
// MPIRegions grid.
constexpr int kResultIndex = 6;

// Registers the grids the settings object provides, on a 3 x 4 grid with its lower-left corner
// at (0, 0).
class PoolFiller : public modelobject
{
public:
    PoolFiller(DiagStream* diag, GridPoolEntry* pool)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetModuleName("settings");
        SetGridPool(pool);
        // The base constructor call above receives no grid size, so the extent is set by hand
        // before the fixture's first Add. Rows count from 1, hence lastRow equals kRows.
        ncols = kColumns;
        nrows = kRows;
        firstRow = 1;
        lastRow = kRows;
    }

    void Add(int index, const char* fileName, const char* internalName, Matrix data)
    {
        RegisterGrid(index, fileName, data, nullptr, 1, internalName, 0, 1, kRows);
    }
};

// A grid of kRows x kColumns, indexed from 1.
class Grid
{
public:
    // One extra row and column are allocated so that 1..kRows and 1..kColumns are valid indexes;
    // row 0 and column 0 get the same value.
    explicit Grid(double value)
    {
        for (int row = 0; row <= kRows; ++row)
        {
            cells_[row].assign(kColumns + 1, value);
            // The row pointers point into the vectors, so these must not be resized afterwards. A
            // copied Grid would still point at the cells of its source, which is why the fixture
            // holds its grids as members built in place.
            rows_[row] = cells_[row].data();
        }
    }
    // Hands out the array of row pointers, which is valid only while this Grid lives.
    Matrix Data() { return rows_; }

private:
    std::vector<double> cells_[kRows + 1];
    double* rows_[kRows + 1] = {};
};

constexpr const char* kStations =
    "temperature\n"
    "YY MM DD HH 500 600 700\n"
    "YY MM DD HH 1000 2000 3000\n"
    "YY MM DD HH 100 200 300\n"
    "YY MM DD HH s1 s2 s3\n";

// Hourly records from 1.1.2000 0 h on; record k holds k, 10 k and 12 k (temperatures in °C for
// the hours of a day), or with shift the hours start later.
std::string Records(int count, int firstHour = 0)
{
    std::string text;
    // The values follow the hour, not the position in the file: Records(3, 2) writes hours 2, 3
    // and 4, the first as "2 20 24" after the date. The day stays 1.1.2000, so firstHour + count
    // must not exceed 24.
    for (int k = firstHour; k < firstHour + count; ++k)
    {
        text += "2000 1 1 " + std::to_string(k) + " " + std::to_string(k) + " " +
                std::to_string(10 * k) + " " + std::to_string(12 * k) + "\n";
    }
    return text;
}

// The section of "temperature" with the method, its file and method lines and the anisotropy.
std::string Section(int method, const std::string& fileAndMethodLines,
                    const std::string& slope = "0", const std::string& ratio = "1")
{
    // The number of lines between the method and the result file depends on the method: two for
    // method 1 (station file and "none"), three for method 6 (two station files and "none"). The
    // caller passes them with a newline after each, or "temp.grd" would run into the last one.
    return "[temperature]\n" + std::to_string(method) + " method\n" + fileAndMethodLines +
           "temp.grd\n0 write code\n1 scaling\ntemp.stat 0\n9999 nodata\n2 idw weight\n"
           "0.5 idw fraction\n500 maximum distance\n" +
           slope + " slope\n" + ratio + " ratio\n-100\n-100\n100\n100\n0 SzenUse\n[end]\n";
}

// Fixture owning the log, the pool, the grids and the object under test. The constructor body
// fills the pool once all members exist; the destructor body takes things down in the reverse
// direction.
class MeteoIntTest : public tarnutest::TempDirTest
{
protected:
    MeteoIntTest()
    {
        filler_.Add(1, "zones.asc", "zonegrid", zones_.Data());
        filler_.Add(2, "dem.asc", "elevation", dem_.Data());
        filler_.Add(3, "area.asc", "RelCellArea", area_.Data());
        filler_.Add(4, "x.asc", "CoordX", x_.Data());
        filler_.Add(5, "y.asc", "CoordY", y_.Data());
        // Every cell computed by instance 0 (the look-up stations of methods 5 and 6 read it).
        filler_.Add(kResultIndex + 1, "regions.asc", "MPIRegions", regions_.Data());
    }

    // The object is released and destroyed first, and the pool slots are freed after it. Both
    // happen in the destructor body, while filler_ and the grids registered in the pool still
    // exist.
    ~MeteoIntTest() override
    {
        if (object_)
        {
            object_->ReleaseModule();
            object_.reset();
        }
        // Goes over the whole pool, including slots in which nothing was registered, such as slot
        // 0.
        for (int i = 0; i < kGridPoolSize; ++i)
        {
            filler_.FreeGrid(i);
        }
    }

    // The arguments of an object on the whole test grid, for a run from 1.1.2000 0 h to endHour.
    SubModelArguments Arguments(const char* controlFile, long endHour, int spinUp = 0)
    {
        SubModelArguments args =
            OneInstanceArguments(&diag_, pool_.data(), nullptr, kColumns, kRows, controlFile);
        args.cellsize = kCellSize;
        args.messageInterval = 1;
        args.zoneCount = 0;
        args.maxZoneCode = 0;
        args.startHour = 0;
        // Together with day 1 and month 1 below, this keeps the end of the run on 1 January;
        // endHour is the last hour delivered.
        args.endHour = endHour;
        args.endDay = 1;
        args.endMonth = 1;
        args.spinUp = spinUp;
        return args;
    }

    // Builds the object for the control file text and the station file(s); returns its status.
    int Build(const std::string& control, int spinUp = 0, long endHour = 5)
    {
        tarnutest::WriteTextFile("control.txt", control);
        // A test may call Build repeatedly. The previous object has to go first because the new
        // one registers its result in the same slot, kResultIndex.
        if (object_)
        {
            object_->ReleaseModule();
            object_.reset();
        }
        // Preset to a value no test expects, so a constructor that left the status untouched would
        // be noticed.
        int status = -1;
        // The object is kept even if the status reports a failure, so the next Build or the
        // destructor still releases it.
        object_ = std::make_unique<meteointerpol>(status, Arguments("control.txt", endHour, spinUp),
                                                  "temperature", kResultIndex);
        return status;
    }

    // GetDataDate fills the four fields by reference, hour first, whereas MeteoDate is listed year
    // first. Collecting them here lets the tests compare whole dates.
    MeteoDate Date()
    {
        MeteoDate date;
        object_->GetDataDate(date.hour, date.day, date.month, date.year);
        return date;
    }

    // Searches everything written to the console since it was last reset, so tests that loop over
    // cases reset console_ before each one.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // The declaration order matters: diag_ keeps to the console declared before it, filler_ takes
    // the addresses of diag_ and the pool, and object_ comes last, so it would be destroyed first.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    // Sized once and not resized later, because filler_ and the objects are given its data
    // pointer.
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    PoolFiller filler_{&diag_, pool_.data()};
    Grid zones_{1.0};
    Grid dem_{500.0};
    Grid area_{1.0};
    Grid x_{500.0};
    Grid y_{500.0};
    Grid regions_{0.0};
    std::unique_ptr<meteointerpol> object_;
};

// The expected date for an hour of 1.1.2000, the one day on which the runs take place.
MeteoDate Hour(long hour)
{
    return MeteoDate{2000, 1, 1, hour};
}

TEST_F(MeteoIntTest, RegistersTheResultGridAndStartsAtTheStartRecord)
{
    tarnutest::WriteTextFile("stations.txt", std::string(kStations) + Records(8));
    ASSERT_EQ(Build(Section(1, "stations.txt\nnone\n")), 0) << console_.str();
    const GridPoolEntry& entry = pool_[kResultIndex];
    EXPECT_STREQ(entry.internalName, "temperature");
    EXPECT_STREQ(entry.fileName, "temp.grd");
    ASSERT_NE(entry.data, nullptr);
    for (int row = 1; row <= kRows; ++row)
    {
        for (int column = 1; column <= kColumns; ++column)
        {
            // A fresh result grid is filled with -9999, not with the 9999 of the control file's
            // nodata line.
            EXPECT_EQ(entry.data[row][column], -9999.0);
        }
    }
    EXPECT_EQ(object_->interpolationMethod, 1);
    EXPECT_EQ(Date(), Hour(0));
    EXPECT_EQ(object_->IsEndOfData(), 0);
    EXPECT_TRUE(Logged("meteoint, compiled at "));
    EXPECT_TRUE(Logged("initializing interpolator for temperature"));
    // Neighbouring stations are 1000 m apart in x and 100 m in y: sqrt(1000² + 100²) = 1004.99. No
    // vertical spacing results from this single row of stations, so the next line expects -9999.
    EXPECT_TRUE(Logged("avg. horizontal distance: 1004.99 m"));
    EXPECT_TRUE(Logged("avg. vertical   distance: -9999 m"));
}

TEST_F(MeteoIntTest, AdvancesRecordByRecordAndEndsAtTheEndOfRun)
{
    tarnutest::WriteTextFile("stations.txt", std::string(kStations) + Records(8));
    ASSERT_EQ(Build(Section(1, "stations.txt\nnone\n")), 0) << console_.str();
    // Build has already loaded hour 0, so the first call brings hour 1 and the fifth brings hour
    // 5, the end of the run.
    for (long hour = 1; hour <= 5; ++hour)
    {
        object_->AdvanceInput();
        EXPECT_EQ(object_->IsEndOfData(), 0);
        EXPECT_EQ(Date(), Hour(hour));
        // Station values are indexed from 1, so entry 3 is the third station with 12 k: 60 at hour
        // 5.
        EXPECT_EQ(object_->FirstStationFile().Values()[3], 12.0 * hour);
    }
    // The file goes on to hour 7, but the run ends at hour 5. The call past the end sets the end
    // flag and leaves the date at the last record.
    object_->AdvanceInput();
    EXPECT_EQ(object_->IsEndOfData(), 1);
    EXPECT_EQ(Date(), Hour(5));
}

TEST_F(MeteoIntTest, SpinUpPassRepeatsTheFirstPassFromTheStartRecord)
{
    // The start record is the first record of the run; data before it must not be read again.
    tarnutest::WriteTextFile("stations.txt",
                             std::string(kStations) + "1999 12 31 23 7 7 7\n" + Records(8));
    ASSERT_EQ(Build(Section(1, "stations.txt\nnone\n")), 0) << console_.str();
    // Collects hour and value of station 2 until the end of data, reading the current record
    // before advancing. It thus begins with the record already loaded and leaves the object at the
    // end of its input.
    const auto pass = [&]()
    {
        std::vector<std::pair<long, double>> seen;
        while (object_->IsEndOfData() == 0)
        {
            seen.emplace_back(Date().hour, object_->FirstStationFile().Values()[2]);
            object_->AdvanceInput();
        }
        return seen;
    };
    const auto first = pass();
    // Hours 0 to 5 make six records; the one of 31.12.1999 is not among them.
    ASSERT_EQ(first.size(), 6U);
    EXPECT_EQ(first.front(), std::make_pair(0L, 0.0));
    for (int repetition = 1; repetition <= 2; ++repetition)
    {
        SCOPED_TRACE(repetition);
        object_->RewindInput();
        EXPECT_EQ(object_->IsEndOfData(), 0);
        // After a rewind the start record has to be fetched with one advance, unlike after
        // construction, where it is already loaded.
        object_->AdvanceInput();
        EXPECT_EQ(Date(), Hour(0));
        EXPECT_EQ(pass(), first);
    }
}

TEST_F(MeteoIntTest, SetDateKeyEndsTheInputAfterTheCurrentRecord)
{
    tarnutest::WriteTextFile("stations.txt", std::string(kStations) + Records(8));
    ASSERT_EQ(Build(Section(1, "stations.txt\nnone\n")), 0) << console_.str();
    object_->AdvanceInput();
    // Called at hour 1, this makes the next advance report the end of data and keep hour 1,
    // although both the file and the run go on to later hours.
    object_->SetDateKey();
    object_->AdvanceInput();
    EXPECT_EQ(object_->IsEndOfData(), 1);
    EXPECT_EQ(Date(), Hour(1));
}

TEST_F(MeteoIntTest, StationValuesAreCheckedInTheUnitTheSubModelsReadAfterScaling)
{
    struct Case
    {
        const char* name;
        std::string section;
        const char* secondRecord;  // of 1.1.2000 1 h, after the start record "1 2 3"
        int code;
        const char* message;
    };
    const std::string method1 = Section(1, "stations.txt\nnone\n");
    std::string tenths = method1;
    // Replaces the nine characters of "1 scaling". With the factor 0.1 a raw 5000 becomes 500 and
    // is rejected, while a raw 500 becomes 50 and passes.
    tenths.replace(tenths.find("1 scaling"), 9, "0.1 scaling");
    // The check applies to the scaled value, but the message quotes the raw one, with factor and
    // product if it was scaled. The nodata value -9999 passes although it lies below -100. Method
    // 6 accepts any finite number.
    const Case cases[] = {
        {"temperature 500", method1, "1 500 3", 49,
         "error in file stations.txt, line 7: temperature of station 2 (s2) 500 lies outside its "
         "range -100 to 100 °C; air temperature is in °C"},
        {"scaled beyond the range", tenths, "1 5000 3", 49,
         "temperature of station 2 (s2) 5000 times the scaling factor 0.1, 500 lies outside its "
         "range -100 to 100 °C"},
        {"scaled into the range", tenths, "1 500 3", 0, ""},
        {"the grids' nodata value", method1, "1 -9999 3", 0, ""},
        // Methods 6 and 8 add a value at elevation 0 to a gradient times the elevation: neither
        // file holds temperatures.
        {"method 6", Section(6, "stations.txt\nstations.txt\nnone\n"), "1 500 3", 0, ""},
        {"method 6, infinite", Section(6, "stations.txt\nstations.txt\nnone\n"), "1 inf 3", 49,
         "station 2 (s2) inf lies outside its range any finite number"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Replaces the text collected so far, so that a message from an earlier case cannot
        // satisfy this one.
        console_.str("");
        tarnutest::WriteTextFile("stations.txt", std::string(kStations) + "2000 1 1 0 1 2 3\n" +
                                                     "2000 1 1 1 " + c.secondRecord + "\n");
        ASSERT_EQ(Build(c.section, 0, 1), 0) << console_.str();
        // Stays 0 when AdvanceInput throws nothing, which is what the accepted cases expect.
        int code = 0;
        try
        {
            object_->AdvanceInput();
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

TEST_F(MeteoIntTest, TwoStationFilesAdvanceTogether)
{
    tarnutest::WriteTextFile("grad.txt", std::string(kStations) + Records(8));
    tarnutest::WriteTextFile("res.txt", std::string(kStations) + Records(8));
    ASSERT_EQ(Build(Section(6, "grad.txt\nres.txt\nnone\n")), 0) << console_.str();
    // One call moves both files; had only one of them moved, their dates would differ, which ends
    // in error 73 as the next test shows.
    object_->AdvanceInput();
    EXPECT_EQ(Date(), Hour(1));
}

TEST_F(MeteoIntTest, StationFilesAtDifferentDatesAreFatal)
{
    tarnutest::WriteTextFile("grad.txt", std::string(kStations) + Records(8));
    // Holds hours 0, 2, 3, 4 and 5. Both files share the start record, so Build succeeds; the
    // first advance then finds hour 1 in one file and hour 2 in the other.
    tarnutest::WriteTextFile("res.txt", std::string(kStations) + Records(1) + Records(4, 2));
    ASSERT_EQ(Build(Section(6, "grad.txt\nres.txt\nnone\n")), 0) << console_.str();
    int code = 0;
    try
    {
        object_->AdvanceInput();
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 73);
    EXPECT_TRUE(
        Logged("error reading date from stationfiles:\nfile grad.txt: YYYY=2000, MM=1, "
               "DD=1, HH=1\nfile res.txt: YYYY=2000, MM=1, DD=1, HH=2\n"))
        << console_.str();
}

TEST_F(MeteoIntTest, AnisotropyFrameFollowsTheSlope)
{
    // A mesh whose axes run at 60 degrees with 1000 m along the axis and 2000 m across it: in
    // the frame of the ellipse the spacing is 1000 m horizontally and 2000 m vertically.
    const double pi = std::acos(-1.0);
    // The two mesh vectors are perpendicular: about (500, 866) with length 1000 and (-1732, 1000)
    // with length 2000.
    const double along[2] = {1000.0 * std::cos(pi / 3.0), 1000.0 * std::sin(pi / 3.0)};
    const double across[2] = {-2000.0 * std::sin(pi / 3.0), 2000.0 * std::cos(pi / 3.0)};
    std::string altitudes = "YY MM DD HH";
    std::string xs = "YY MM DD HH";
    std::string ys = "YY MM DD HH";
    std::string values;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            char text[64];
            // The offset of 10000 keeps the coordinates positive, since the across vector points
            // to negative x: the smallest x is about 10000 - 2 * 1732 = 6536.
            std::snprintf(text, sizeof text, " %.6f", 10000.0 + i * along[0] + j * across[0]);
            xs += text;
            std::snprintf(text, sizeof text, " %.6f", 10000.0 + i * along[1] + j * across[1]);
            ys += text;
            altitudes += " 500";
            values += " 1";
        }
    }
    // One record at the start hour is enough, because the spacing is computed during construction.
    // The title "h" and a name line with a single entry for nine stations are accepted.
    tarnutest::WriteTextFile(
        "mesh.txt", "h\n" + altitudes + "\n" + xs + "\n" + ys + "\nf\n2000 1 1 0" + values + "\n");
    // The slope is given in degrees here. The ratio 0.5 does not scale the logged distances, which
    // stay at the true 1000 m and 2000 m.
    ASSERT_EQ(Build(Section(1, "mesh.txt\nnone\n", "60", "0.5")), 0) << console_.str();
    EXPECT_TRUE(Logged("avg. horizontal distance: 1000 m")) << console_.str();
    EXPECT_TRUE(Logged("avg. vertical   distance: 2000 m")) << console_.str();
}

TEST_F(MeteoIntTest, FailuresAreReportedThroughTheStatus)
{
    tarnutest::WriteTextFile("stations.txt", std::string(kStations) + Records(8));
    // Has only two stations, so pairing it with the three of stations.txt must fail on the count
    // before any position matters.
    tarnutest::WriteTextFile("two.txt", "h\nY M D H 500 600\nY M D H 1 2\nY M D H 3 4\nf\n" +
                                            std::string("2000 1 1 0 1 2\n"));
    // Differs from stations.txt only in the y of station 2, 250 instead of 200.
    tarnutest::WriteTextFile("moved.txt",
                             "h\nY M D H 500 600 700\nY M D H 1000 2000 3000\n"
                             "Y M D H 100 250 300\nf\n2000 1 1 0 1 2 3\n");
    struct Case
    {
        const char* name;
        std::string control;
        int spinUp;
        int status;
        const char* message;
    };
    // Status 53 stands for a method outside 1 to 12, 54 for a bad slope or ratio, 73 for station
    // files that do not match, 17 for a missing section. The last case sets spinUp to 1, which
    // requires a HydrologicResponseUnits grid that the fixture does not register, giving 33.
    const Case cases[] = {
        // The interpolation's own texts, after the range, the key and the section it is in.
        {"method 13", Section(13, "stations.txt\nline\n"), 0, 53,
         "error in control file, [temperature]: interpolation method 13 lies outside its range 1 "
         "to 12\nerror! interpolation method has to range from 1..12 (here: 13)\n"},
        {"method 0", Section(0, "stations.txt\nnone\n"), 0, 53,
         "[temperature]: interpolation method 0 lies outside its range 1 to 12\nerror! "
         "interpolation method has to range from 1..12 (here: 0)"},
        {"slope above 90 degrees", Section(1, "stations.txt\nnone\n", "100"), 0, 54,
         "error in control file, [temperature]: slope of the main axis of the anisotropy ellipse "
         "100 lies outside its range -90 to 90 degrees\nanisotropy slope has to range from -90 "
         "to +90 degree \n"},
        {"ratio 0", Section(1, "stations.txt\nnone\n", "0", "0"), 0, 54,
         "error in control file, [temperature]: anisotropy b/a 0 lies outside its range 0 to 1 (0 "
         "excluded)\nratio of anisotropy has to range from +1 to >0 liegen"},
        {"ratio above 1", Section(12, "stations.txt\n-0.0065\n", "0", "1.2"), 0, 54,
         "[temperature]: anisotropy b/a 1.2 lies outside its range 0 to 1 (0 excluded)\nratio of "
         "anisotropy has to range from +1 to >0 liegen"},
        {"station counts differ", Section(6, "stations.txt\ntwo.txt\nnone\n"), 0, 73,
         "\n------- Error 73 in Interpolation input data ---------\nmeteorological station files "
         "two.txt \nand stations.txt contain a different number of stations \n(2 and 3, "
         "resp.)\nthese data has to be identical in both files for interpolation method 6\n"},
        {"station moved", Section(8, "stations.txt\nmoved.txt\nnone\n"), 0, 73,
         "Altitude and/or coordinates of station 2 are different in\nmeteorological station "
         "files moved.txt\nH: 600,\tX: 2000\tY: 250\nand\nstations.txt\nH: 600,\tX: 2000\tY: "
         "200\n"},
        {"section missing", "[other]\n", 0, 17,
         "error in control file, [temperature]; (EOF)not found!"},
        {"response units without their grid", Section(1, "stations.txt\nnone\n"), 1, 33,
         "HydrologicResponseUnits not found in memory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        // An expectation rather than an assertion, so a failing case does not keep the remaining
        // ones from running.
        EXPECT_EQ(Build(c.control, c.spinUp), c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
    // The result grid is registered before the method is checked.
    Build(Section(13, "stations.txt\nline\n"));
    EXPECT_STREQ(pool_[kResultIndex].internalName, "temperature");
}

TEST_F(MeteoIntTest, StartDateMissingAndNoControlFile)
{
    // The first record is hour 2 while the run starts at hour 0, so the start date cannot be
    // found.
    tarnutest::WriteTextFile("late.txt", std::string(kStations) + Records(3, 2));
    EXPECT_EQ(Build(Section(1, "late.txt\nnone\n")), 51);
    EXPECT_TRUE(Logged("file late.txt dosnt contain date 1.1.2000, hour 0(feof)!"));
    std::remove("control.txt");
    int status = -1;
    // A local object, which the fixture's destructor does not know about; hence the explicit
    // ReleaseModule at the end of the test.
    meteointerpol object(status, Arguments("absent.txt", 5), "temperature", kResultIndex + 1);
    EXPECT_EQ(status, 28);
    EXPECT_TRUE(Logged("error opening absent.txt"));
    object.ReleaseModule();
}

// Same fixture, but slots 3 to 5 (RelCellArea, CoordX and CoordY) are freed again after the base
// constructor has filled them. The base destructor later calls FreeGrid on these slots a second
// time.
class MeteoIntWithoutAreaTest : public MeteoIntTest
{
protected:
    MeteoIntWithoutAreaTest()
    {
        for (int i = 3; i <= 5; ++i)
        {
            filler_.FreeGrid(i);
        }
    }
};

TEST_F(MeteoIntWithoutAreaTest, RelCellAreaIsRequired)
{
    tarnutest::WriteTextFile("stations.txt", std::string(kStations) + Records(8));
    EXPECT_EQ(Build(Section(1, "stations.txt\nnone\n")), 74);
    EXPECT_TRUE(Logged("\n" + std::string(59, '-') +
                       "\nTarnu-Qov no longer works without a RelCellArea-Grid.\n"));
}

TEST(InterpolationSetup, RotatePointTurnsTheEllipseAxisOntoX)
{
    const double pi = std::acos(-1.0);
    struct Case
    {
        const char* name;
        double x, y, slope;  // m, m, radians
        double xr, yr;       // m
    };
    // The point is turned by minus the slope around the centre (100, 200). In the last case the
    // offset (0, -1000) with a slope of 90 degrees becomes (-1000, 0), giving (-900, 200). The two
    // cases straight north and south have no x offset, where a quotient dy/dx would be undefined.
    const Case cases[] = {
        {"on the axis", 100.0 + 1000.0 * std::cos(pi / 6), 200.0 + 1000.0 * std::sin(pi / 6),
         pi / 6, 1100.0, 200.0},
        {"straight north", 100.0, 1200.0, 0.0, 100.0, 1200.0},
        {"straight south, slope 90", 100.0, -800.0, pi / 2, -900.0, 200.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double xr = 0.0;
        double yr = 0.0;
        double rho = 0.0;
        // Takes the slope in radians, unlike the control file. The last output is the distance
        // from the centre, which the rotation leaves at 1000 in each case.
        interpolationsetup::RotatePoint(c.x, c.y, 100.0, 200.0, c.slope, xr, yr, rho);
        EXPECT_NEAR(xr, c.xr, 1e-6);
        EXPECT_NEAR(yr, c.yr, 1e-6);
        EXPECT_NEAR(rho, 1000.0, 1e-9);
    }
}

TEST(InterpolationSetup, SpacingOfARegularMesh)
{
    // 3 x 2 stations, 1000 m apart east-west and 1500 m north-south; one station has no
    // neighbour to the right and above.
    const double x[] = {0, 0, 1000, 2000, 0, 1000, 2000};
    const double y[] = {0, 0, 0, 0, 1500, 1500, 1500};
    // Stations count from 1, so entry 0 of both arrays is a placeholder and the count is 6, not 7.
    const interpolationsetup::StationSpacing spacing = interpolationsetup::ComputeSpacing(6, x, y);
    EXPECT_DOUBLE_EQ(spacing.horizontal, 1000.0);
    EXPECT_DOUBLE_EQ(spacing.vertical, 1500.0);
    // Only station 1 takes part, so there is no neighbour in either direction and both spacings
    // are the missing value -9999.
    const interpolationsetup::StationSpacing single = interpolationsetup::ComputeSpacing(1, x, y);
    EXPECT_EQ(single.horizontal, -9999.0);
    EXPECT_EQ(single.vertical, -9999.0);
}

TEST(InterpolationSetup, StatisticHeaderTexts)
{
    InterpolationSection s;
    s.stationFileName = {"st.txt", "res.txt"};
    s.additionalColumns = {2, 1};
    s.regressionFileName = "reg.txt";
    s.idwWeight = 2.0;
    // An exact tie when printed with one decimal: 0.25 is exact in binary and rounds to the even
    // digit, so the text for method 3 shows 0.2, not 0.3.
    s.idwFraction = 0.25;
    s.maxDistanceAsGiven = 500.0;
    // The header prints the distance as given, 500, and not this value, which is 500 * 500.
    s.maxDistance = 250000.0;
    struct Case
    {
        int method;
        const char* text;
    };
    // Which settings appear depends on the method: method 2 names the regression file instead of a
    // station file, method 6 names both station files with their own additional columns, and
    // method 12 leaves out the zones.
    const Case cases[] = {
        {1,
         "temp interpolated with idw from st.txt, zones from z.asc, weighting =  2.0,  maxentf = "
         "     500, control file c.ctl, additional columns: 2"},
        {2,
         "temp interpolated with regression from  reg.txt, zones from z.asc, control file: "
         "c.ctl"},
        {3,
         "temp interpolated with idw+regression from st.txt, zones from z.asc,weighting =  2.0, "
         "fraction distance: =  0.2 max distance =      500, control file c.ctl, additional "
         "columns: 2"},
        {6,
         "temp interpolated with bilinear interpolation of gradients (st.txt, add. col.: 2) and "
         "residuals (res.txt, add. col.: 1), linearly combined, zones from z.asc, control file "
         "c.ctl"},
        {12,
         "temp interpolated with Thiessen plus elevation lapserate, all values taken from st.txt, "
         "control file c.ctl"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        s.method = c.method;
        EXPECT_EQ(interpolationsetup::StatisticHeaderText(s, "temp", "z.asc", "c.ctl"), c.text);
    }
}

TEST_F(MeteoIntTest, SmallNumericsAndRegressionCoefficients)
{
    tarnutest::WriteTextFile("stations.txt", std::string(kStations) + Records(8));
    ASSERT_EQ(Build(Section(1, "stations.txt\nnone\n")), 0);
    // The 7 sits in entry 0, which is outside the range checked: the function looks at entries 1
    // to n. With n = 0 there is nothing to look at and the result is 0.
    const int zeros[] = {7, 0, 0, 0};
    const int one[] = {0, 0, 3, 0};
    EXPECT_EQ(object_->AnyNonZero(zeros, 3), 0);
    EXPECT_EQ(object_->AnyNonZero(one, 3), 1);
    EXPECT_EQ(object_->AnyNonZero(one, 0), 0);
    const double a[] = {0, 2, 0, 1};
    const double b[] = {0, 1, 3, 0};
    const double c[] = {0, 0, 1, 4};
    // Columns a, b, c of [[2 1 0] [0 3 1] [1 0 4]]: determinant 2*12 - 1*(-1) = 25.
    EXPECT_DOUBLE_EQ(object_->Det3(a, b, c), 25.0);

    // Method 1 has no regression: every coefficient is the missing value -N-1.
    double h1 = 0.0;
    double h2 = 0.0;
    double intercepts[4] = {};
    double gradients[4] = {};
    // The variables start at 0, so finding -10000 (that is -9999 - 1) proves the call wrote them.
    // Unlike the station arrays, the four coefficients of each kind are indexed from 0.
    object_->GetRegressionCoefficients(1, h1, h2, intercepts, gradients);
    EXPECT_EQ(h1, -10000.0);
    EXPECT_EQ(h2, -10000.0);
    EXPECT_EQ(intercepts[0], -10000.0);
    EXPECT_EQ(gradients[3], -10000.0);

    ASSERT_EQ(Build(Section(10, "stations.txt\n100 800 0.5 2 5000\n")), 0);
    const double setA[] = {1, 2, 3, 4};
    const double setG[] = {5, 6, 7, 8};
    // Stores a set under index 1 and reads it back under the same index. The last argument returns
    // as h2; entries 0 to 3 of both arrays return at the same positions.
    object_->SetRegressionCoefficients(1, setA, setG, 900.0);
    object_->GetRegressionCoefficients(1, h1, h2, intercepts, gradients);
    EXPECT_EQ(h2, 900.0);
    EXPECT_EQ(intercepts[3], 4.0);
    EXPECT_EQ(gradients[0], 5.0);
}

}  // namespace
