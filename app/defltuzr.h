#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/modelsettings.h"
#include "framework/modelobject.h"
#include "framework/statistictable.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

struct GridPoolEntry;

// The settings object of one simulation: it reads the general sections of the control file, holds
// the grid pool, builds the basin grids, divides the grid among the instances and keeps the
// parameter tables, and hands the results to the application as a ModelSettings record. Its set-up
// runs as a sequence of steps driven by the step counter; each reader below is one such step.
class defaultini : public modelobject
{
public:
    static constexpr const char* kModuleName = "defaults";
    // Buffer of a meteorological variable name: 200 characters and terminator.
    static constexpr std::size_t kMeteoNameSize = 201;
    // Construction mode of the application; mode 1 also derives the soil grids and skips the
    // irrigation table.
    static constexpr int kApplicationMode = 2;

    // status: 0, or the code of the failure (103 for anything but a code); nothing is thrown.
    // diag must not be null. statistics and gridPool stay owned by the application; gridPool is
    // the address of the application's pool pointer.
    defaultini(int& status, DiagStream* diag, const char* controlFileName,
               StatisticEntry* statistics, int statisticsCapacity, int mode,
               GridPoolEntry** gridPool);
    ~defaultini() override;

    // Fills the application's record; once, after the set-up. It hands over the copy path (which
    // the object then forgets), meteoNames and outputListCodes (which the application frees).
    void GetSettings(ModelSettings& settings);
    // Number of sub-steps from the optional section "[soil_surface_groundwater_substeps]" of the
    // control-file copy, 1 without it; 0 or below means no sub-step runs.
    int ReadSubSteps();

    // Frees the module's own texts and arrays, then the model-object part.
    void ReleaseModule() override;
    // Frees each buffer (from calloc) that is not null.
    virtual void FreeBuffers(void* b1 = nullptr, void* b2 = nullptr, void* b3 = nullptr,
                             void* b4 = nullptr, void* b5 = nullptr, void* b6 = nullptr);
    // Writes the preprocessed copy of controlFile; copyName receives its name, controlFile +
    // ".$$$". A copy name beyond 1200 characters is refused before anything is written (code 28).
    virtual void CompileSymbols(const char* controlFile, std::string& copyName);
    // Reads "[output_interval]" with the key lines after it, "[output_list]", "[coordinates]",
    // "[meteo_data_count]" and "[meteo_names]" of the copy at copyPath into the arguments; the grid
    // format flags and the two directories go into the object itself. meteoNames and
    // outputListCodes receive new arrays (see ModelSettings); the caller owns them. The arguments
    // are set only when everything could be read.
    virtual void ReadOutputControl(const char* copyPath, int& intervalHours, int& stationWarnings,
                                   int& thirdValue, double& shiftMinutes, int& meteoCount,
                                   double& latitude, double& longitude, double& referenceMeridian,
                                   double& timeShift, char**& meteoNames, int& outputListCount,
                                   int*& outputListCodes);
    // One working line of the preprocessor, processed in place (see app/symbols.h).
    virtual std::string& SubstituteSymbols(std::string& line, int lineNumber,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count);
    // Reads "[model_time]" from the open control file into the start and end date: short years
    // completed, months and days clamped into the calendar (February after the end year).
    virtual void ReadModelTime();
    // Reads "[zone_grid]", "[elevation_model]" and "[standard_grids]" from the open control file
    // into pool entries 1, 2 and 3 on: names, codes and options, no grid data. The pool is changed
    // only when every line could be read; the count of standard grids is then standardGridCount.
    virtual void ReadStandardGrids();
    // Highest elevation of the basin (m), known after the set-up.
    virtual double GetMaxElevation();
    // The parameter tables from the open control file; the object keeps them and hands them on as
    // pointers (element 0 holds the row count). An absent multilayer section leaves none.
    virtual void ReadMultiLayerLanduseTable();
    virtual void ReadLanduseTable();
    virtual void ReadSoilTable();

    // External coupling with a partner model that exchanges grids through files. The section
    // "[ExternalCoupling]" is read in the last set-up step; the time loop drives the exchange.
    //
    // True when the section's switch is exactly 1.
    virtual bool IsCoupled();
    // Reads "[ExternalCoupling]" of the control-file copy, which stays open for the set-up step
    // after it. Without the section, or with switch 0, the model is not coupled. A switch other
    // than 0 with several instances is fatal (1009); an unreadable value 17, a coupling mode other
    // than I, H, D, M, Y or an incomplete grid or statistic record 10; the copy not opened 14.
    virtual void GetCouplingParameters();
    // Reads every partner grid into its pool grid at the start of a coupling interval, then
    // renames (with the date and the processor clock), removes or keeps the file as configured,
    // and removes the synchronisation file. The reader's failures are passed on; anything else
    // while reading is fatal (1001), like a synchronisation file that cannot be removed; a grid
    // file that cannot be renamed or removed is fatal (1002).
    virtual void ReadExternalGrids(long year, long month, long day, long hour);
    virtual const char* GetSemaphoreFile();
    virtual const char* GetInformFile();
    virtual const char* GetInformContent();
    // Clock ticks between two looks for the synchronisation file.
    virtual long GetWaitInterval();
    // 'I' every step, 'H', 'D', 'M', 'Y' every hour, day, month or year.
    virtual char GetCouplingMode();
    // Binds the configured internal names to pool grids (missing: 1003 to read, 1004 to write)
    // and to zone statistics among the first capacity entries of table, blanks in their names
    // read as '_' (missing: 1005). Called once after every model has been built.
    virtual void ResolveExternalNames(StatisticEntry* table, int capacity);
    // After every step of an interval but its last: adds the delivered grids and statistics that
    // are summed or averaged.
    virtual void AccumulateExternalGrids();
    // At the end of an interval that began on day.month.year: writes the delivered grids (with
    // the dated snapshots of running totals that the flags ask for) and statistics files. A
    // statistics file that cannot be written is fatal (15, 18, 16): the partner would take the
    // previous one for new.
    virtual void WriteExternalOutputs(long day, long month, long year, bool dayEnded,
                                      bool monthEnded, bool yearEnded);
    // True when a partner grid is read into "GWTableExtern".
    virtual bool HasExternalGroundwaterTable();
    // The partner's time step (minutes).
    virtual int GetExternalTimeStep();

protected:
    // Values of the output control (the order of the sections' reading).
    struct OutputControl
    {
        int messageInterval = 0;   // hours
        int warnings = 0;          // 0 or 1
        int thirdValue = 0;        // 0 or 1; kept, nothing acts on it
        double minToIntEnd = 0.0;  // minutes
        int meteoCount = 0;
        double latitude = 0.0;           // degrees
        double longitude = 0.0;          // degrees
        double referenceMeridian = 0.0;  // degrees
        double timeShift = 0.0;          // hours
        char** meteoNames = nullptr;     // elements 1 to meteoCount
        int outputListCount = 0;
        int* outputListCodes = nullptr;  // elements 1 to outputListCount
    };

    // Set-up
    int constructionMode = 0;
    int setupStep = 0;  // the step the next set-up call performs
    bool setupComplete = false;
    StatisticEntry* statisticTable = nullptr;
    int statisticCapacity = 0;
    GridPoolEntry** gridPoolAddress = nullptr;
    std::string controlFileCopy;  // path of the preprocessed copy, at most 1200 characters

    // Output control; meteoNames and outputListCodes go to the application with the settings.
    OutputControl output;
    bool outputArraysHandedOver = false;
    char* initialStateDirectoryText = nullptr;   // owned; InitialStateDirectory points here
    char* defaultOutputDirectoryText = nullptr;  // owned; DefaultOutputDirectory points here

    // Grids registered behind the elevation model, first variable grid, variable grid count
    int standardGridCount = 0;
    int firstVariableGrid = 0;
    int variableGridCount = 0;

    int radiationCorrection = 0;
    double maxElevation = 0.0;  // m
    int subSteps = 1;

    // External coupling
    // A partner grid read at the start of each coupling interval.
    struct ExternalReadGrid
    {
        std::string file;    // as configured
        std::string path;    // the file the grid reader opens, renamed or removed afterwards
        std::string entity;  // internal name of the pool grid that receives it
        Matrix target = nullptr;
        int fillCode = 0;    // hole filling of the grid reader
        int renameCode = 0;  // 1 renamed with a time stamp, 0 removed, else kept
    };
    // A pool grid delivered at the end of each coupling interval.
    struct ExternalWriteGrid
    {
        std::string file;
        std::string entity;
        std::string code;  // "Sum", "Mean", "SumTotal..." or any other (the current value)
        Matrix source = nullptr;
        Matrix accumulator = nullptr;  // rows 1..accumulatorRows for the summing codes
        int accumulatorRows = 0;
        int accumulatorColumns = 0;
    };
    // A zone statistic delivered at the end of each coupling interval.
    struct ExternalStatistic
    {
        std::string file;
        std::string entity;  // part of the statistic's name, blanks read as '_'
        std::string code;
        StatisticEntry statistic{};
        // Positions 1..V-1: the sums of this delivery. Kept here rather than in the zone
        // statistic's spare values, so that two deliveries of one statistic do not add into the
        // same sums.
        std::vector<double> sums;
    };
    int stepsInInterval = 0;  // steps of the current coupling interval counted so far
    int coupled = 0;          // the section's switch; coupled when exactly 1
    std::string semaphoreFile;
    long waitInterval = 100;  // clock ticks between polls
    char couplingMode = 'I';
    int externalTimeStep = 0;  // minutes
    std::vector<ExternalReadGrid> externalReadGrids;
    std::vector<ExternalWriteGrid> externalWriteGrids;
    std::vector<ExternalStatistic> externalStatistics;
    int couplingStatisticCapacity = 0;  // table entries searched by ResolveExternalNames
    std::string informFile;
    std::string informContent;

    // Zones, regions and decomposition
    // Zone table, column ranges and the land-use, soil and multilayer tables are the fields of
    // modelobject.
    RegionRecord* regionRecords = nullptr;
    int regionCount = 0;
    int maxRegionCode = 0;
    int* regionIndex = nullptr;

    // Parameter tables
    IrrigationRule* irrigationTable = nullptr;
    std::vector<LanduseRecord> landuseRows;  // owners of the tables modelobject points into
    std::vector<SoilRecord> soilRows;
    std::vector<MultiLayerLanduseRecord> multiLayerRows;
    int irrigationSwitch = 0;
    std::vector<int> landuseLayers;  // pool index of each land-use layer's grid

private:
    // Output-control readers on the open control file; their failures name errorText.
    int ReadRequiredInt(const char* errorText);
    double ReadRequiredDouble(const char* errorText);
    template <typename T>
    bool TryRead(const char* format, T& value);
    void DropLineRest();
    void ReadOutputKeyLines(const std::string& fileName);
    void ApplyOutputKey(const std::string& fileName, const std::string& line);
    void SetDirectory(char*& text, const char*& pointer, const std::string& value);
    // Frees the texts and arrays this object owns.
    void FreeOwned();

    // External coupling (defltuzr_coupling.cpp)
    // Reads count records of itemCount white-space separated items after a count line; a record
    // that cannot be read completely is fatal (10) with what.
    void ReadCouplingRecords(int count, int itemCount, const char* what,
                             const std::function<void(const std::vector<std::string>&)>& take);
    [[noreturn]] void CouplingRecordError(const char* what);
    void FreeCoupling();
    // Renames or removes a partner grid after it was read.
    void DisposeExternalGrid(const ExternalReadGrid& grid, long year, long month, long day,
                             long hour);
    void AddToAccumulator(ExternalWriteGrid& grid);
    void ResetAccumulator(ExternalWriteGrid& grid);
    void WriteSnapshots(const ExternalWriteGrid& grid, long day, long month, long year,
                        bool dayEnded, bool monthEnded, bool yearEnded);
    void WriteExternalStatistic(ExternalStatistic& statistic);
};
