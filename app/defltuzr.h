#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/modelsettings.h"
#include "framework/modelobject.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

struct GridPoolEntry;
struct StatisticEntry;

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

    // --- Land-use codes, layer grids and parameter grids. Every instance calls each of these at
    // the same point: they exchange grids and table rows.
    // Set-up step of the land-use layers: checks and replaces the codes of the pool grid
    // "landuse", then builds the layer grids landuse1 .. landuseN of the multilayer table, or,
    // without one, takes the land-use grid itself as layer 1 under the name "landuse1". Without
    // a grid "landuse" no layer exists.
    void SetUpLanduseLayers();
    // Checks and replaces the codes of the land-use grid at pool entry landuseIndex; 0 (no such
    // grid) does nothing.
    virtual void CheckLanduseLayerCodes(int landuseIndex);
    // The first instance checks the codes of the land-use grid against the multilayer table (or,
    // without one, the land-use table) and the multilayer rows' layer codes against the land-use
    // table, and replaces them by table positions; the results go to every instance. A basin cell
    // whose code is no whole number, or no code of the table, is fatal (311, or 31 without a
    // multilayer table), as is a layer code missing from the land-use table or an empty first
    // layer (312).
    virtual void ReplaceLanduseCodes(int landuseIndex);
    // Registers and fills landuse1 .. landuseN: each cell's land-use position per layer, -9999
    // for a layer the cell's multilayer row does not have.
    virtual void MakeLanduseLayerGrids();
    // Finds or creates the land-use parameter grids of layers 1 .. layerCount and fills them for
    // the first date of the run; with dynamic phenology also the temperature means and the
    // per-cell phenology state, which the land-use records then read. Does nothing without layer
    // grids. Fatal: no grid "albedo" or no free pool entry (12), failed curves (150 to 152).
    virtual void generateMultiLayerParameterGrids(int layerCount);
    // Once per model step with the step's date and length: sums the daily mean temperature and,
    // at the last step of the day, forms the 7-day mean, runs the phenology, evaluates every
    // land-use parameter for the day and raises the vegetation-period flags of the pool on the
    // table's balance days; counts the steps of each cell's vegetation period. Fatal: no grid
    // "temperature" with dynamic phenology (33), failed curves (150 to 152).
    virtual void UpdateLanduseParameters(long hour, long day, long month, long year,
                                         int timeStepMinutes);
    // The daily phenology of every cell of this instance and layer 1 .. layerCount for the day of
    // year dayOfYear of the date's own year.
    void PhenologyStep(int dayOfYear, int layerCount);
    // Number of land-use layers; 0 while no layer grid exists.
    int GetLanduseLayerCount() const { return landuseLayerCount; }
    // A record's code; element 0 of the land-use table holds the number of land uses.
    int GetLanduseCode(const LanduseRecord& record) const { return record.Code; }
    void SetLanduseCode(LanduseRecord& record, int code) { record.Code = code; }

protected:
    // The per-layer land-use parameter grids, in the order they are created.
    enum LayerGrid
    {
        kRootDepthGrid,
        kVegetationCoverGrid,
        kLeafAreaIndexGrid,
        kCanopyResistanceGrid,
        kInterceptionResistanceGrid,
        kRoughnessLengthGrid,
        kVegetationStartGrid,
        kVegetationStopGrid,
        kVegetationDurationGrid,
        kForcingSumGrid,  // dynamic phenology only, from here on
        kPhenologyStartGrid,
        kChillingSumGrid,
        kForcingThresholdGrid,
        kLayerGridCount,
    };
    static constexpr int kFirstPhenologyGrid = kForcingSumGrid;

    // The land-use parameter grids. Per-layer arrays have layerCount + 1 elements, element k for
    // layer k (element 0 unused), so that the land-use records index them by layer; they are
    // sized once and never move while the records refer to them.
    struct LanduseParameterGrids
    {
        bool dynamicPhenology = false;  // some land use of method 3 to 6
        bool dayListsInUse = false;     // some land use of method 5 or 6
        int maxFixPoints = 0;           // largest FixPointCount of the table
        int layerCount = 0;
        std::array<std::vector<Matrix>, kLayerGridCount> layer;
        std::array<std::vector<int>, kLayerGridCount> layerIndex;
        std::vector<Matrix3D> dayLists;  // MultipleStartTimes stacks [level][row][column]
        std::vector<int> dayListIndex;
        Matrix albedo = nullptr;
        Matrix evaporationResistance = nullptr;  // s/m
        Matrix meanTemperature = nullptr;        // "TemperatureAVG", degC, the day's mean so far
        Matrix leafFallStart = nullptr;          // "StartDayOfLeaveFall", day of year
        Matrix weeklyMeanTemperature = nullptr;  // "TemperatureMOVAVG7", degC
        // Levels 1 .. 7 the daily means of the last seven days, level 0 the leaf-fall counter.
        Matrix3D dailyMeans = nullptr;
        int weeklyMeanIndex = 0;
    };

    // A matrix or stack this object allocated for a pool grid; freed with the entry.
    struct OwnedLanduseGrid
    {
        int index = 0;  // pool entry, 0 until registered
        Matrix data = nullptr;
        int firstRow = 0;
        int lastRow = 0;
        Matrix3D stack = nullptr;
        int stackLastLevel = 0;
        bool registered = false;           // the entry is this object's; else only the stack is
        Matrix3D previousStack = nullptr;  // the entry's stack before this one was attached
        int previousLevelCount = 1;
    };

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
    int coupled = 0;
    long waitInterval = 100;  // clock ticks between polls
    char couplingMode = 'I';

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
    // Land-use layers: element 0 the land-use grid, element k the grid of layer k (1 .. N).
    std::vector<int> landuseLayers;  // pool index of each land-use layer's grid
    std::vector<Matrix> landuseLayerGrids;
    int landuseLayerCount = 0;  // N; 0 while no layer grid exists

    // Land-use parameter grids and their daily update
    LanduseParameterGrids landuseGrids;
    std::vector<OwnedLanduseGrid> ownedLanduseGrids;
    Matrix temperatureGrid = nullptr;          // "temperature", degC
    Matrix rootZoneMoisture = nullptr;         // "MeanThetaInRootZone", when the soil model has it
    int temperatureDays = 0;                   // completed days in the 7-day mean, at most 7
    long lastLanduseUpdate[4] = {0, 0, 0, 0};  // hour, day, month, year of the last day end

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

    // Land-use grids
    // Rows of this instance's grids: its own rows with one halo row above and below.
    int WidenedFirstRow() const;
    int WidenedLastRow() const;
    // This instance computes the cell: its "MPIRegions" value is this instance's number (every
    // cell without a decomposition).
    bool OwnCell(int row, int column) const;
    Matrix PoolData(int index, const char* name);
    // First pool entry without file name from entry 1 on; fatal (12) when none is left.
    int FirstFreeGridEntry();
    // Zeroed data over rows first .. last and, with stackLevels above 0, a zeroed stack of levels
    // 0 .. stackLevels - 1 over rows stackFirst .. stackLast, registered under name (internal and
    // file name) at entry nextFree, which then moves on; counted with the standard grids.
    OwnedLanduseGrid RegisterOwnGrid(const std::string& name, int& nextFree, int first, int last,
                                     int stackLevels, int stackFirst, int stackLast, int writeCode);
    // A stack of this object's for the pool grid at index, which had none (or too few levels).
    Matrix3D AttachOwnStack(int index, int levels, int stackFirst, int stackLast);
    // The data of the pool grid name when it exists, else of a new one over the widened rows.
    Matrix TakeOrCreateGrid(const std::string& name, int& nextFree, int& index);
    void TakeOrCreateWeeklyMean(int& nextFree, int meanTemperatureIndex);
    // True when the layer's day lists are new and must be filled.
    bool TakeOrCreateDayList(int layer, int& nextFree);
    void ScanLanduseMethods();
    void CheckPhenologyParameters();
    void FillDayLists(int layer, int dayOfYear);
    void ClearPhenologyFlags();
    void FillLanduseLayer(int layer, int dayOfYear);
    void ExchangeLanduseLayer(int layer);
    void SetCellReferences();
    void AccumulateMeanTemperature(int timeStepMinutes);
    void UpdateWeeklyMean();
    void UpdateLanduseLayer(int layer, int dayOfYear, long day, long month, long year);
    void CountVegetationSteps();
    void RaiseBalanceFlags(int dayOfYear);
    void ReplaceCellCodes(Matrix grid, const char* fileName, const char* internalName,
                          bool multiLayer);
    void CheckAndReplaceLayerCodes();
    // Frees the grids this object allocated; the pool entries too when withPool (the pool may be
    // gone when the object is destroyed).
    void FreeLanduseGrids(bool withPool);
};
