/*
 * Runs a sub-model through the setup and closing of its tracers and checks what is left in the
 * grid pool, the tracer records, the statistics table and the files. The fixture owns the zone
 * grid, the pool, the zone records and the code lists, and the model works on them through
 * pointers. A test gets its model from Make, sets the flag for reading grids if it needs it, calls
 * InitTracers and then CloseTracers. Tracer definitions and tracer records count from 1, while the
 * statistics table counts from 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/statistictable.h"
#include "framework/submodelarguments.h"
#include "framework/teilmod.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/zonesums.h"
#include "tests/support/tempdir.h"

namespace
{

constexpr int kRows = 3;
constexpr int kColumns = 4;
constexpr double kNodata = -9999.0;

// Zones 1 and 2; the corner cells lie outside the basin.
constexpr double kZones[kRows][kColumns] = {
    {kNodata, 1, 1, kNodata},
    {1, 1, 2, 2},
    {kNodata, 2, 2, kNodata},
};

// A sub-model of the snow section with a 3 x 4 zone grid, two zones and its own grid pool.
class TracerModel : public teilmodellklasse
{
public:
    TracerModel(DiagStream* diag, GridPoolEntry* pool, int* zoneCodeIndex, ZoneRecord* zones,
                ColumnRange* ranges, int* outputCodes)
        : teilmodellklasse(Arguments(diag, pool, zoneCodeIndex, zones, ranges, outputCodes),
                           "snow_model", true)
    {
        // Nothing more is read from the control file here. Clearing the pointer keeps the closed
        // handle from being used or closed a second time, which would be undefined.
        if (controlFile != nullptr)
        {
            std::fclose(controlFile);
            controlFile = nullptr;
        }
    }
    // Has to be called before InitTracers, which reads the storage file when the flag is 1 and
    // fills the storage itself when it is 0.
    void SetReadGrids(int flag) { readGridsFlag = flag; }

    // Two zones on 100 m cells, one output code, ASCII and double grids written to "out/".
    static SubModelArguments Arguments(DiagStream* diag, GridPoolEntry* pool, int* zoneIndex,
                                       ZoneRecord* zones, ColumnRange* ranges, int* outputCodes)
    {
        // The function is static because it runs in the constructor's initializer list, before the
        // base class exists.
        SubModelArguments args =
            OneInstanceArguments(diag, pool, zoneIndex, kColumns, kRows, "control.txt");
        args.cellsize = 100.0;
        args.nodata_value = kNodata;
        // The one listed code sits in outputCodes[1]; slot 0 is not part of the list.
        args.outputListCount = 1;
        args.outputListCodes = outputCodes;
        args.zoneRecords = zones;
        args.columnRange = ranges;
        // Record 0 is not counted, so the array holds three records for two zones.
        args.zoneCount = 2;
        args.maxZoneCode = 2;
        args.writeAsciiGrids = true;
        args.writeDoubleGrids = true;
        args.initialStateDirectory = "";
        // The trailing slash matters: the directory is put in front of relative names as it
        // stands, so "tr/chlsnow_.sta" becomes "out/tr/chlsnow_.sta".
        args.defaultOutputDirectory = "out/";
        args.subSteps = 1;
        return args;
    }
    // Takes the tracer number from 1 on, the same index as in the definition table, and does no
    // range check.
    const TracerRecord& Record(int i) const { return tracerRecords[i]; }
    int Count() const { return tracerCount; }
};

class TracersTest : public tarnutest::TempDirTest
{
protected:
    TracersTest()
    {
        // The statistics headers go to out/tr, whereas a storage file is read from tr.
        std::filesystem::create_directories("out/tr");
        std::filesystem::create_directories("tr");
        // Grids are indexed from 1, so one row and one column more are allocated and kZones[1][2]
        // lands in zone_[2][3]. Row pointer 0 stays null.
        zone_.assign(kRows + 1, std::vector<double>(kColumns + 1, 0.0));
        zoneRows_.assign(kRows + 1, nullptr);
        for (int r = 1; r <= kRows; ++r)
        {
            for (int c = 1; c <= kColumns; ++c)
            {
                zone_[r][c] = kZones[r - 1][c - 1];
            }
            // The pointers lead into the buffers of zone_, so zone_ must not be resized from here
            // on.
            zoneRows_[r] = zone_[r].data();
        }
        // Entries 1 and 2 are taken from the start, which makes 3 the first entry a tracer can
        // get. Both share one table of row pointers.
        pool_[1].fileName = zoneName_;
        pool_[1].internalName = zoneName_;
        pool_[1].data = zoneRows_.data();
        pool_[2].fileName = otherName_;
        pool_[2].internalName = otherName_;
        pool_[2].data = zoneRows_.data();
        tables_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
    }
    ~TracersTest() override
    {
        // These entries point into members of the fixture, so they are blanked before the pool is
        // destroyed.
        pool_[1] = GridPoolEntry{};
        pool_[2] = GridPoolEntry{};
    }

    std::unique_ptr<TracerModel> Make(int timeStepMinutes = 1440)
    {
        // The file must exist before the model is constructed, and its section name must match the
        // "snow_model" given to the base class. The last line sets the time step, 1440 minutes
        // being one day.
        tarnutest::WriteTextFile("control.txt", "[snow_model]\n1 control flag\n" +
                                                    std::to_string(timeStepMinutes) + " minutes\n");
        return std::make_unique<TracerModel>(&diag_, pool_.data(), zoneIndex_, zones_, ranges_,
                                             outputCodes_);
    }

    static TracerDefinition Tracer(const char* name, int radioactive, double halfTime)
    {
        TracerDefinition tracer;
        tracer.name = name;
        tracer.radioactive = radioactive;
        tracer.halfTime = halfTime;
        tracer.decayFactor = 7.0;  // the shared definition is never written
        tracer.spare = 8.0;
        tracer.path = "tr/";
        // Only three characters of an extension reach the file name: "stat" gives
        // "tr/chlsnow_.sta".
        tracer.statExt = "stat";
        tracer.gridExt = "grd";
        tracer.statCode = 2001;
        // The tens digit 1 is the write code that the storage entry takes over as its tensDigit.
        tracer.gridCode = 10;
        return tracer;
    }

    bool Logged(const std::string& text) const
    {
        // Searches everything logged since console_ was last emptied, so a loop over cases has to
        // empty it first.
        return console_.str().find(text) != std::string::npos;
    }

    char zoneName_[6] = "zones";
    char otherName_[6] = "other";
    std::vector<std::vector<double>> zone_;
    std::vector<double*> zoneRows_;
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    int zoneIndex_[3] = {0, 1, 2};
    ZoneRecord zones_[3] = {{0, 0, 0, 4.0, 0}, {0, 0, 1, 0.25, 0}, {0, 0, 2, 0.75, 0}};
    // First and last basin column of each row, counted from 1; they must agree with kZones, where
    // row 1 has its zones in columns 2 to 3. Slot 0 is an empty range, its end lying before its
    // start.
    ColumnRange ranges_[kRows + 1] = {{0, -1}, {2, 3}, {1, 4}, {2, 3}};
    int outputCodes_[2] = {0, 2};
    std::vector<StatisticEntry> tables_;
    std::ostringstream console_;
    // Declared after console_ because it takes its address; members are destroyed in reverse
    // order, so the stream outlives it.
    DiagStream diag_{&console_, "diag.xml", 4};
};

TEST_F(TracersTest, TwoTracersTakeFourEntriesWithTheirStatistics)
{
    auto model = Make();
    // The blank first element fills the unused slot 0, so the table has three elements for a count
    // of 2.
    std::vector<TracerDefinition> table = {TracerDefinition{}, Tracer("chl", 0, -9999.0),
                                           Tracer("nit", 0, -9999.0)};
    // Starts at a value that is neither success nor an expected error, so a call that never sets
    // the status fails the test.
    int status = -1;
    model->InitTracers(status, 2, table.data(), tables_.data(), kStatisticTableCapacity);
    ASSERT_EQ(status, 0);
    struct Entry
    {
        int index;
        const char* internalName;
        const char* fileName;
    };
    // Each tracer takes two entries in a row, storage before flux: tracer t gets 2t + 1 and 2t +
    // 2, so tracer 2 has 5 and 6. Both entries carry the same file name.
    const Entry entries[] = {
        {3, "concstor_tracer_1_snow_model", "tr/chlsnow_.grd"},
        {4, "concflux_tracer_1_snow_model", "tr/chlsnow_.grd"},
        {5, "concstor_tracer_2_snow_model", "tr/nitsnow_.grd"},
        {6, "concflux_tracer_2_snow_model", "tr/nitsnow_.grd"},
    };
    for (const Entry& e : entries)
    {
        SCOPED_TRACE(e.internalName);
        ASSERT_NE(pool_[e.index].internalName, nullptr);
        EXPECT_STREQ(pool_[e.index].internalName, e.internalName);
        EXPECT_STREQ(pool_[e.index].fileName, e.fileName);
    }
    // The storage takes the tracer's write code, the flux none.
    EXPECT_EQ(pool_[3].tensDigit, 1);
    EXPECT_EQ(pool_[4].tensDigit, 0);
    EXPECT_EQ(model->Record(1).storageIndex, 3);
    EXPECT_EQ(model->Record(2).fluxIndex, 6);
    EXPECT_STREQ(model->Record(2).statisticsFileName, "tr/nitsnow_.sta");
    // The record has zone sums of its own, with code and share taken from the zone table and the
    // count at 0. The loop includes record 0.
    for (int zone = 0; zone <= 2; ++zone)
    {
        EXPECT_EQ(model->Record(1).zoneSums[zone].code, zones_[zone].code);
        EXPECT_EQ(model->Record(1).zoneSums[zone].share, zones_[zone].share);
        EXPECT_EQ(model->Record(1).zoneSums[zone].count, 0.0);
    }
    // Storage starts at 0 in the basin and nodata outside.
    const Matrix storage = model->Record(1).storage;
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            EXPECT_EQ(storage[r][c], kZones[r - 1][c - 1] == kNodata ? kNodata : 0.0);
        }
    }
    // The statistics headers are written and entered in the table.
    EXPECT_TRUE(std::filesystem::exists("out/tr/chlsnow_.sta"));
    EXPECT_TRUE(std::filesystem::exists("out/tr/nitsnow_.sta"));
    EXPECT_NE(tables_[0].name, nullptr);
    // Tracer 2 is found at index 1 because this table counts from 0.
    EXPECT_STREQ(tables_[1].name, "tracer concentration for tracer 2 (nit) _submodel:snow_model");

    model->CloseTracers();
    EXPECT_EQ(model->Count(), 0);
    for (int index = 3; index <= 6; ++index)
    {
        EXPECT_EQ(pool_[index].internalName, nullptr);
        EXPECT_EQ(pool_[index].sum, nullptr);
    }
    model->CloseTracers();  // nothing left to close
}

TEST_F(TracersTest, RadioactiveTracersGetTheirDecayPerStep)
{
    struct Case
    {
        const char* name;
        int timeStep;  // minutes
        int radioactive;
        double halfTime;  // days
        double decay;
    };
    // The factor is 2^(-step / half time) with both in days. An hourly step is 60 / 1440 = 1/24
    // day, which gives about 0.9715, and a daily step with a half time of 2 days gives 2^-0.5,
    // about 0.7071. Without radioactivity the factor is 1 and the half time of -9999 plays no
    // part.
    const Case cases[] = {
        {"daily step, half time 1 day", 1440, 1, 1.0, 0.5},
        {"hourly step", 60, 1, 1.0, std::pow(2.0, -1.0 / 24.0)},
        {"daily step, half time 2 days", 1440, 1, 2.0, std::sqrt(0.5)},
        {"not radioactive", 1440, 0, -9999.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = Make(c.timeStep);
        std::vector<TracerDefinition> table = {TracerDefinition{},
                                               Tracer("chl", c.radioactive, c.halfTime)};
        int status = -1;
        model->InitTracers(status, 1, table.data(), tables_.data(), kStatisticTableCapacity);
        ASSERT_EQ(status, 0);
        EXPECT_NEAR(model->Record(1).decayFactor, c.decay, 1e-9);
        // Each sub-model keeps the decay of its own step: the shared definition stays as given.
        EXPECT_EQ(table[1].decayFactor, 7.0);
        EXPECT_EQ(table[1].spare, 8.0);
        model->CloseTracers();
        std::fill(tables_.begin(), tables_.end(), StatisticEntry{});
    }
}

TEST_F(TracersTest, StorageIsReadWhenTheSubModelReadsItsGrids)
{
    // Row 1 of the file is row 1 of the grid. The hole in row 2 has four different neighbours, 1.5
    // above, 3 left, 4 right and 6 below, so the value it receives shows which one was used.
    tarnutest::WriteTextFile("tr/chlsnow_.grd",
                             "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                             "nodata_value -9999\n"
                             "-9999 1.5 2.5 -9999\n3 -9999 4 5\n-9999 6 7 -9999\n");
    auto model = Make();
    model->SetReadGrids(1);
    std::vector<TracerDefinition> table = {TracerDefinition{}, Tracer("chl", 0, -9999.0)};
    int status = -1;
    model->InitTracers(status, 1, table.data(), tables_.data(), kStatisticTableCapacity);
    ASSERT_EQ(status, 0);
    const Matrix storage = model->Record(1).storage;
    EXPECT_EQ(storage[1][2], 1.5);
    EXPECT_EQ(storage[3][3], 7.0);
    // The hole inside the basin takes its upper neighbour.
    EXPECT_EQ(storage[2][2], 1.5);
    // Filling is confined to the basin: the corner keeps nodata although it has a neighbour with a
    // value.
    EXPECT_EQ(storage[1][1], kNodata);
    model->CloseTracers();
}

TEST_F(TracersTest, FailuresBecomeTheStatus)
{
    // Every entry up to 999 named, or all but entry 999.
    std::vector<std::string> names;
    // The pool keeps pointers to the characters of these strings. Short strings store them inside
    // the object, so a reallocation of the vector would leave the pointers dangling.
    names.reserve(kNoFreeGridIndex);
    auto fillPool = [&](int last)
    {
        for (int i = 3; i <= last; ++i)
        {
            names.push_back("grid" + std::to_string(i));
            pool_[i].fileName = names.back().data();
            pool_[i].internalName = names.back().data();
        }
    };
    auto emptyPool = [&]
    {
        // The entries are blanked before the names they point to are destroyed. Entries 1 and 2
        // belong to the fixture and stay.
        for (int i = 3; i <= kMaxGridIndex; ++i)
        {
            pool_[i] = GridPoolEntry{};
        }
        names.clear();
    };
    struct Case
    {
        const char* name;
        int lastTaken;  // pool entries 3..lastTaken are named
        int readGrids;  // 1: the storage file is read (and missing)
        int listCode;   // of the output list
        int status;
        const char* message;
    };
    // With the pool full the storage already finds no entry; with one entry left the storage takes
    // it and the flux fails, with the same status but another message. Code 7 has no zone and
    // fails although the tracer's statistics code 2001 writes all zones. The last case asks for a
    // file that this test never writes.
    const Case cases[] = {
        {"pool full", kMaxGridIndex, 0, 2, kNoFreeGrid,
         "no free grid left. Please contact the author to set the number of available grids to "
         "a larger value 1000"},
        {"flux would take entry 1000", kMaxGridIndex - 1, 0, 2, kNoFreeGrid,
         "no free grid in memory,(max. 1000)!"},
        {"listed code without zone", 2, 0, 7, 1, "which no zone exists for (7)"},
        {"storage file missing", 2, 1, 2, kGridFileOpen,
         "reads tr/chlsnow_.grd there; a run leaves tr/chlsnow_.grd for a warm start when the "
         "gridcode of the tracer chl in [substance_transport] has 3 as its ones digit"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        names.reserve(kNoFreeGridIndex);
        fillPool(c.lastTaken);
        console_.str("");
        auto model = Make();
        model->SetReadGrids(c.readGrids);
        std::vector<TracerDefinition> table = {TracerDefinition{}, Tracer("chl", 0, -9999.0)};
        // Changed after the model was made, so the case relies on the model reading the list
        // through its pointer during InitTracers. Each case sets the slot, so the 7 does not carry
        // over.
        outputCodes_[1] = c.listCode;
        int status = -1;
        model->InitTracers(status, 1, table.data(), tables_.data(), kStatisticTableCapacity);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        // Closing must also cope with tracers whose setup stopped halfway, and it comes before the
        // pool is emptied.
        model->CloseTracers();
        emptyPool();
        std::fill(tables_.begin(), tables_.end(), StatisticEntry{});
    }
}

TEST_F(TracersTest, GridsBehindAFreedEntryStayInThePool)
{
    // Entry 3 was freed, entry 4 still holds a grid.
    char kept[] = "kept";
    // New grids go behind the last taken entry, here to 5 and 6, and the gap at 3 stays free.
    // Counting on from the gap would put the flux on entry 4 and overwrite this grid.
    pool_[4].fileName = kept;
    pool_[4].internalName = kept;
    auto model = Make();
    std::vector<TracerDefinition> table = {TracerDefinition{}, Tracer("chl", 0, -9999.0)};
    int status = -1;
    model->InitTracers(status, 1, table.data(), tables_.data(), kStatisticTableCapacity);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(pool_[4].internalName, "kept");
    EXPECT_EQ(model->Record(1).storageIndex, 5);
    EXPECT_EQ(model->Record(1).fluxIndex, 6);
    model->CloseTracers();
    // The entry points to a local array that ends with this test, while the pool lives on in the
    // fixture.
    pool_[4] = GridPoolEntry{};
}

}  // namespace
