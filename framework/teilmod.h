#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/modelobject.h"
#include "framework/submodelarguments.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "framework/zonesums.h"

struct StatisticEntry;
struct TracerDefinition;
struct TracerRecord;
class zonalstatistic;

// Base of every sub-model. The constructor takes over the model-wide settings, finds the
// sub-model's own control-file section and reads the two values every section begins with, the
// control flag and the time step; with the flag set the control file stays open after them for
// the derived constructor. The base also offers the default per-step operation (date and
// progress line), the one-time report after a floating point error, small arithmetic and the
// solar geometry of the sub-model's place.
class teilmodellklasse : public modelobject
{
public:
    // The settings are those the settings object hands out, under the same names; the
    // decomposition is taken over at once, so that the sub-model's own part can exchange grids.
    // With a null zoneIndex the object is not configured and reads nothing. A missing section is
    // fatal (code 17) when sectionRequired; otherwise the sub-model stays inert (control flag 0).
    // Failures throw their int code: 28 control file not opened, 17 section or value missing
    // or a time step not above 0, 63 time step shorter than min_to_int_end, 11 file not closed.
    // With a status, for the sub-models that report through one, these failures are not thrown:
    // the status receives the code (103 for any other exception), the control file is closed
    // and the sub-model stays off. The status is 0 otherwise. Failures of the model object part
    // (its buffers, a control-file name beyond 1200 characters) are thrown either way: C++ lets
    // no constructor absorb the failure of its base.
    teilmodellklasse(const SubModelArguments& args, const char* sectionName, bool sectionRequired,
                     int* status = nullptr);
    ~teilmodellklasse() override = default;

    virtual int GetControlFlag();
    // The time step in whole minutes (truncated).
    virtual int GetTimeStep();
    virtual int GetSubSteps();
    virtual void SetSubSteps(int n);
    // Reports the arguments of a guarded computation once after a floating point error signal.
    // May be called from parallel regions.
    virtual void ReportFPE(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                           double a4, double a5);

    // Solar geometry of solargeometry.h. Declination and equation of time are the virtual
    // operations below, so that a sub-model overriding either changes every other result.
    // Degrees north.
    virtual double GetDeclination(int day, int month);
    // Hours.
    virtual double GetTimeEquation(int day, int month);
    // Degrees; below the horizon the depth below it, as a positive angle.
    virtual double GetSunElevation(int day, int month, double latitudeDeg, double longitudeDeg,
                                   double hour);
    // Azimuth (from north through east) and elevation in radians. intervalHours is accepted for
    // callers that pass the length of their interval and is not used.
    virtual void GetSunPosition(int day, int month, double& azimuth, double& elevation,
                                double latitudeDeg, double longitudeDeg, double hour,
                                double intervalHours = 0.0);
    virtual double GetIncidenceCos(double azimuth1, double zenith1, double azimuth2,
                                   double zenith2);
    // Clock hours; 24 and 0 when the sun does not rise or set.
    virtual void GetSunriseSunset(int day, int month, double& sunriseHour, double& sunsetHour,
                                  double latitudeDeg, double longitudeDeg);
    // Sunrise, sunset and the day and night shares of the current step at the sub-model's place.
    virtual void ComputeDaylightShare();

    // Tracer statistics; set up by the sub-models that carry tracers.
    virtual void InitTracers(int& status, int count, TracerDefinition* table,
                             StatisticEntry* statisticTable, int statisticCount);
    virtual double Multiply(double a, double b);
    // (a wa + b wb) / (wa + wb), 0 when the weights add up to 0.
    virtual double WeightedMean(double a, double b, double wa, double wb);
    // a b / (b - c), 0 when b equals c.
    virtual double ScaledRatio(double a, double b, double c);
    virtual void CloseTracers();
    // Writes the buffered lines of the tracers' statistics.
    void FlushTracerStatistics();

    // The zone table of the sub-model's zone grid "zonegrid_soilmodel" (absent: fatal 33), built on
    // the first instance from the cells within the column ranges that are not nodata and given to
    // every instance, so that all number the zones alike. grid receives the grid's data;
    // zoneTable (zones + 1 records, record 0 the totals with code 1) and codeIndex (maxCode + 1
    // entries) receive new arrays that the caller frees with std::free. A cell weighs its relative
    // cell area when the sub-model has one, else 1. Every instance calls it together. Fatal: a
    // code outside 0 .. 32767 (3), more than 16000 codes (4), no valid cell or a total weight of
    // 0 (7), more than 10000 zones (4).
    void RankZoneGrid(Matrix& grid, ZoneRecord*& zoneTable, int*& codeIndex, int& zones,
                      int& maxCode);
    // Where the first cell (row by row) of "zonegrid_soilmodel" that this instance holds has the
    // code, in the words of CellPlace; the grid's name and file alone when it holds none.
    std::string ZoneCellPlace(double code);

    // Keeps the date and logs the progress line every messageInterval hours (every step for an
    // interval below 1). Nothing when the control flag is 0.
    virtual void Run(long hour, long day, long month, long year);

    // Set to 1 by the floating point signal handler.
    void SetFloatingPointFlag(int flag) { floatingPointFlag_.store(flag); }
    int GetFloatingPointFlag() const { return floatingPointFlag_.load(); }

protected:
    // A zone statistic of the sub-model's zones with zone records of its own.
    struct ZoneStatistic
    {
        std::vector<ZoneRecord> zones;  // 0..zone count
        ZoneRecord* zonePointer = nullptr;
        std::unique_ptr<zonalstatistic> statistic;
    };
    // Creates s over the sub-model's zones (their codes and shares, sums cleared) and writes its
    // header with title and module into table; a statistic that cannot be built is fatal with its
    // status.
    void OpenZoneStatistic(ZoneStatistic& s, const std::string& fileName, int code, int decimals,
                           const std::string& title, const char* module, StatisticEntry* table,
                           int tableCount);
    // Adds the cell's value with weight to the sums of its zone in s; a cell whose zone code lies
    // outside the sub-model's zones adds nothing. Not synchronised.
    void AddToStatistic(ZoneStatistic& s, int row, int column, double value, double weight = 1.0)
    {
        const double zone = zoneGrid[row][column];
        if (zoneIndex != nullptr && zone >= 0.0 && zone <= maxZoneCode)
        {
            s.statistic->AddCell(row, column, zoneIndex[static_cast<int>(zone)], value, weight);
        }
    }
    // Whether cells added to s enter its sums; a loop over cells that only feeds statistics
    // none of which adds is skipped.
    static bool Adds(const ZoneStatistic& s) { return s.statistic && s.statistic->Active(); }
    // Closes s (its last lines written) and releases it; a statistic never opened is left alone.
    void CloseZoneStatistic(ZoneStatistic& s);
    // With a grid "lake_codes" in the pool: opens the control file, finds the lake section header
    // (required), reads its flow control with label and returns true, the file left open behind
    // it for the caller. Without: logs that lake modelling is off for the module, the message
    // ending with ending, and returns false.
    bool OpenLakeSection(const std::string& header, const char* label, const char* ending,
                         int& flowControl);
    // For the sub-models that report through a status: when the base part succeeded and the
    // sub-model is on, runs ownPart, the derived constructor's own reading with the control file
    // positioned behind the time step, and then closes the control file if ownPart left it open.
    // A failure sets status to its code (103 for any other exception), closes the control file
    // and leaves the sub-model off.
    void ConstructOwnPart(int& status, const std::function<void()>& ownPart);
    // A switched-on section of a sub-model whose computations are not in this build ends the
    // run at set-up (code 1100), naming the section and, when given, the part still missing: a
    // switch must never do nothing silently.
    [[noreturn]] void RefuseUntilBuilt(std::string_view missing = {});
    // Adds the cell's tracer storages to the sums of its zone in the tracers' statistics: the
    // concentration of a tracer that evaporates with the water weighs water (mm), the content of
    // any other counts once; each weighs the relative cell area where the sub-model has one.
    void AddTracerStoragesToZones(int row, int column, double water);
    // Tracer i's record: a copy of the zone records as its sums and its concentration statistic,
    // whose header is written; a statistic that cannot be created throws its status.
    void OpenTracerStatistic(int i, StatisticEntry* statisticTable, int statisticCount);
    // Closes the control file; a failure is fatal (code 11).
    void CloseControlFile();
    // A rank-local fault, found as the lowest key over the instances (INT_MAX: none), so that
    // every instance stops with the same message. Collective.
    int LowestOverInstances(int key) const;
    // One cell at fault and its value; row 0: none.
    struct CellFault
    {
        int row = 0;
        int column = 0;
        double value = 0.0;
    };
    // The first fault in row order over the instances, own the instance's first (or row 0), with
    // its value known to every instance, so that each names the same cell. Collective.
    CellFault FirstCellFaultOverInstances(const CellFault& own) const;
    // Beside a sub-model that cannot take the static glacier's water: ends the set-up with code,
    // naming "ice_firn", the first cell of the basin that holds ice or firn (a value above 0) and
    // its value, the sub-model (beside) and why; only while the snow model computes the glacier
    // (its grid "melt_from_ice" is in the pool). A grid of 0 and nodata, or one that no snow model
    // computes, has no glacier water to lose and runs. Collective.
    void RefuseStaticGlacierCells(int code, std::string_view beside, std::string_view why);
    // Minutes from the start to the end of the run, counting 366 days in every year so that the
    // figure never falls short of the calendar's.
    double RunMinutes() const;
    // The most travel-time zones (steps) a subbasin's queue may take: the larger of the run's
    // steps and the model grid's cells. A longer travel time holds its water past the end of the
    // run and swells the queues that every step walks through.
    double MaxTravelTimeZones() const;
    // The message of a travel time beyond MaxTravelTimeZones.
    std::string TravelTimeBoundText(double zones) const;
    // Runs part, which may fail on some instances only; then every instance stops with the code,
    // those that did not fail with the message elsewhere. Collective.
    void StopTogether(const std::function<void()>& part, const std::string& elsewhere);
    // The data of the pool's grid under name; a missing grid is fatal (code 33).
    Matrix Required(const char* name);
    // "temperature_night", read by steps above half a day; the radiation correction registers it
    // only for such steps of its own. Missing beside "temperature", it is fatal (code 33) naming
    // the two steps that differ.
    Matrix RequiredNightTemperature();
    // Whether cell (row, column) lies in the basin and belongs to this instance by regions
    // ("MPIRegions"). Inline: the steps ask it for every cell.
    bool InOwnBasin(Matrix regions, int row, int column) const
    {
        return zoneGrid[row][column] != nodata && regions[row][column] == rank;
    }
    // A grid of the instance's rows that the sub-model registers itself and frees with
    // FreePoolGrid.
    struct PoolGrid
    {
        Matrix data = nullptr;
        int index = 0;  // pool entry
    };
    // Registers grid at index under fileName and name: read from fileName when read holds (a
    // state of a warm start, its values at the own basin cells checked against range by
    // CheckStateGrid), else 0 in the basin and nodata elsewhere. The data is kept in grid before
    // registering and the index after it, so that FreePoolGrid frees whatever a failure leaves.
    // Set-up only.
    void RegisterPoolGrid(PoolGrid& grid, int index, const std::string& fileName,
                          const std::string& name, int writeCode, bool read,
                          const ValueRange& range = {});
    // A grid read for a warm start is input: every own basin cell of rows first..last holds a
    // value within range (where unsetAllowed also nodata or 0, the marks of a value not yet set
    // that the step code replaces, as the snow temperatures have them), else the run ends on
    // every instance with 71 naming the file (fileName behind InitialStateDirectory), the first
    // cell in row order and the range. Collective.
    void CheckStateGrid(Matrix grid, int first, int last, const std::string& name,
                        const std::string& fileName, const ValueRange& range,
                        bool unsetAllowed = false);
    // Frees the data and the pool entry of grid; a second call frees nothing more.
    void FreePoolGrid(PoolGrid& grid);
    // A grid of rows first..last that the sub-model owns until FreeOwnedMatrices: the cells for
    // which owns(row, column) holds take activeValue, every other cell other. Set-up only.
    Matrix NewOwnedGrid(int first, int last, double activeValue, double other,
                        const std::function<bool(int, int)>& owns);
    // Hands data or stack (rows first..last) to the sub-model, to be freed by FreeOwnedMatrices.
    void KeepOwned(Matrix data, Matrix3D stack, int first, int last);
    // Frees every grid and stack the sub-model owns.
    void FreeOwnedMatrices();
    // Keeps the date of the step (hour, day, month, year) as the object's current date.
    void StoreDate(long hour, long day, long month, long year);
    // The progress line of a step, label in a field of 20 characters, every messageInterval
    // hours of the step end (every step for an interval below 1); tags follow the date text.
    void LogProgress(const char* label, long hour, long day, long month, long year,
                     std::string_view tags = {});
    // Whether a progress line is due at the step ending at hour: every messageInterval hours of
    // the step end, every step for an interval below 1.
    bool ProgressDue(long hour) const;

    // Tracers
    int tracerCount = 0;
    TracerDefinition* tracers = nullptr;    // entries 1 to tracerCount
    TracerRecord* tracerRecords = nullptr;  // records 1 to tracerCount
    int controlFlag = 0;                    // 0: the sub-model is off
    int readGridsFlag = 0;           // 1 when the storage grids are read from files at the start
    double timeStep = 0.0;           // minutes
    double stepsPerDay = 0.0;        // 1440 / timeStep
    int subSteps = 0;                // sub-steps per time step
    double latitude = 0.0;           // degrees north
    double longitude = 0.0;          // degrees east
    double referenceMeridian = 0.0;  // degrees east, meridian of the clock time
    // Day and night of the current step (ComputeDaylightShare)
    double dayShare = 0.0;
    double nightShare = 0.0;
    double nightBeforeSunrise = 0.0;  // hours of the step
    double nightAfterSunset = 0.0;    // hours of the step
    int nightFlag = 0;                // 1 when the step counts as night
    double sunrise = 0.0;             // clock hours
    double sunset = 0.0;              // clock hours
    // The model's pi: every conversion to radians uses this value, so that stored results stay
    // reproducible.
    double pi = 0.0;
    double degreesPerRadian = 0.0;
    double timeEquation[14] = {};  // minutes on the first of the month, [0] December before
    Matrix zoneGrid = nullptr;     // data of pool entry 1
    double timeShift = 0.0;        // hours from the data time to local time

private:
    // Says at INFO level that a section that may be left out is missing: the module is off.
    void LogMissingSection(const char* header);
    // Steps from the module name to the control flag and time step; throws the failures.
    void ReadSectionStart(const char* sectionName, bool sectionRequired);

    struct OwnedMatrix
    {
        Matrix data;
        Matrix3D stack;
        int firstRow;
        int lastRow;
    };
    std::vector<OwnedMatrix> ownedMatrices_;

    // 1 after a floating point signal, 2 after the report. Atomic: set by the signal handler and
    // tested from parallel regions.
    std::atomic<int> floatingPointFlag_{0};
};
