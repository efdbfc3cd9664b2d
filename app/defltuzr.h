#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/modelsettings.h"
#include "framework/modelobject.h"
#include "framework/mpidecomposition.h"
#include "framework/responseunit.h"
#include "framework/statistictable.h"
#include "framework/zoneranking.h"
#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

struct GridPoolEntry;
struct StatisticEntry;
struct ZoneRecord;
class zonalstatistic;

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
    // diag must not be null. statistics and applicationPool stay owned by the application;
    // applicationPool is the address of the application's pool pointer.
    defaultini(int& status, DiagStream* diag, const char* controlFileName,
               StatisticEntry* statistics, int statisticsCapacity, int mode,
               GridPoolEntry** applicationPool);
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
    // Writes the preprocessed copy of sourceName; copyName receives its name, sourceName + ".$$$".
    // A copy name beyond 1200 characters is refused before anything is written (code 28).
    virtual void CompileSymbols(const char* sourceName, std::string& copyName);
    // Reads "[output_interval]" with the key lines after it, "[output_list]", "[coordinates]",
    // "[meteo_data_count]" and "[meteo_names]" of the copy at copyPath into the arguments; the grid
    // format flags and the two directories go into the object itself. meteoNames and listCodes
    // receive new arrays (see ModelSettings); the caller owns them. The arguments are set only when
    // everything could be read.
    virtual void ReadOutputControl(const char* copyPath, int& intervalHours, int& stationWarnings,
                                   int& thirdValue, double& shiftMinutes, int& meteoCount,
                                   double& latitude, double& longitude, double& referenceMeridian,
                                   double& timeShift, char**& meteoNames, int& listLength,
                                   int*& listCodes);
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
    // After the set-up: a standard grid that no sub-model read, whose name lies close to a name a
    // sub-model asked for and did not find (slope_angel for slope_angle), gets a WARNING naming
    // both.
    void WarnMisspeltStandardGrids();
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
    // A run started warm from the state of an earlier one: the land-use parameters become those
    // that the earlier run's last day end before this run's start evaluated (the day before the
    // start, or the start day when the run starts after its day end), in place of the start
    // day's of the set-up. Does nothing without layer grids or when no step ends a day. Fatal:
    // failed curves (150 to 152).
    void ResumeLanduseParameters();
    // The daily phenology of every cell of this instance and layer 1 .. layerCount for the day of
    // year dayOfYear of the date's own year.
    void PhenologyStep(int dayOfYear, int layerCount);
    // Number of land-use layers; 0 while no layer grid exists.
    int GetLanduseLayerCount() const { return landuseLayerCount; }
    // A record's code; element 0 of the land-use table holds the number of land uses.
    int GetLanduseCode(const LanduseRecord& record) const { return record.Code; }
    void SetLanduseCode(LanduseRecord& record, int code) { record.Code = code; }
    // Division of the grid among the instances (set-up steps 6 and 7). Every instance calls each
    // operation together, except ReadGridGeometry.
    //
    // First instance only: the geometry from the header of the zone grid's file (pool entry 1,
    // InitialStateDirectory in front unless the name begins with "/" or "~"). Fatal 21 (cannot
    // open), 22 (header unreadable or format unknown), 23 (cannot close).
    virtual void ReadGridGeometry(int& columns, int& rows, double& xll, double& yll,
                                  double& cellSize, double& nodataValue);
    // The first instance reads the geometry and gives it to every instance, which takes it into
    // its grid fields and its decomposition record.
    void ReadAndBroadcastGridGeometry();
    // Divides the valid cells of the zone grid (pool entry 1, whole on the first instance) among
    // the instances and registers "MPIRegions", "MPIHelper" and "MPIHalo" in the first free pool
    // entries (entries without a file name; the grids get the file name ""). The outputs point
    // into the decomposition record, which this object keeps. Fatal 12 when three free entries
    // cannot be found before entry 1000, and the refusals of the decomposition (120, 121).
    virtual void CreateMpiRegions(std::int64_t*& cells, std::vector<HaloRun>*& sends,
                                  std::vector<HaloRun>*& receives, int& ownFirstRow,
                                  int& ownLastRow);
    // The first instance writes "MPIRegions" as the grid "MPIRegions_0".
    void WriteMpiRegionsGrid();
    // The decomposition record that every model object gets through SetDecomposition.
    MpiDecomposition* GetDecomposition() { return &mpiDecomposition; }

    // Zone table, zone code index and column ranges from the zone grid (pool entry 1); every
    // cell weighs weightGrid's value, or 1 without one. Fatal: a code outside 0 .. 32767 (3), more
    // than 16000 zones (4), no valid cell or a total weight of 0 (7).
    virtual void RankZones(GridPoolEntry* pool, Matrix weightGrid, int columns, int rows,
                           double nodataValue);
    // Region table and region code index from the region grid at pool entry poolIndex (whole
    // on the first instance), at every cell whose zone value is not nodata. Fatal: a region code
    // outside 1 .. 32767, nodata included (3), more than 30 regions (4).
    virtual void RankRegions(int poolIndex);

    // Reads "[SpinUp]" of the control-file copy: the switch, the temperature pre-SpinUp switch and
    // the number of passes; with the switch on, builds the response units of this instance's cells
    // into units (element 0 the empty unit) with the grids "HydrologicResponseUnits" and
    // "MasterHydrologicResponseUnits", and writes them. Without the section all three are 0; with
    // the switch 0 the other two keep their values. Every instance calls it together, after
    // RankZones. Fatal: 28 and 11 (control file not opened, not closed), 17 (values missing), 33
    // (a classifying grid missing), 12 (no free pool entry), 1030 (no standard grid
    // "HydrologicResponseUnits" without classifying grids), 1031 (a class above 9999).
    void InitSpinUp(int& spinUpSwitch, int& preSpinUp, int& repeatCount,
                    std::vector<HydrologicResponseUnit>& units);

    // --- Set-up sequence (defltuzr_setup.cpp). Performs the step the step counter names and
    // advances it; done becomes true after the last step. Returns 0. Every instance calls it
    // together until done, between the construction and GetSettings.
    int InitStep(bool& done);
    // Number of grids registered behind the elevation model; the interpolation results follow.
    int GetStandardGridCount() const { return standardGridCount; }

    // --- Output of the standard and variable grids (defltuzr_gridoutput.cpp). Every instance
    // calls each of these together.
    //
    // Keep the date and write the grids that are due by their write codes: the elevation model
    // and every grid behind it up to the first variable grid, respectively the variable grids.
    virtual void WriteStandardGrids(long hour, long day, long month, long year);
    virtual void WriteVariableGrids(long hour, long day, long month, long year);
    // Creates the zone statistic of every standard and variable grid that names a statistics
    // file, with its own copy of the zone table; once, after the set-up. A statistic that cannot
    // be set up is fatal with its status as the code.
    void CreateGridStatistics();
    // Per step, in this order: a new interval of every statistic, the values of this instance's
    // own basin cells added, the interval completed (the sums are combined over the instances).
    void ResetGridStatistics();
    void AccumulateGridStatistics();
    void WriteGridStatistics(long hour, long day, long month, long year);
    // Writes the buffered statistics lines.
    void FlushGridStatistics();
    // Flushes and closes every statistic; they are inert afterwards.
    void CloseGridStatistics();
    // Variable and periodic grids.
    // Reads "[variable_grids]" of the control-file copy (opened and closed here) into the pool
    // entries behind the grids already there: each grid read from its file or filled with its
    // default value on the basin cells.
    virtual void ReadVariableGrids();
    // Re-reads every standard grid whose period is due at this date (called once per step), and
    // restores the first data of a grid that is not persistent once its duration has run out. A
    // re-read grid of table codes ("landuse", "soil_types", "irrigation_codes") is checked and its
    // codes replaced by table positions again, as at set-up.
    virtual void UpdatePeriodicGrids(long hour, long day, long month, long year);

    // Derived grids. Each grid the pool does not hold under its name is created in the first free
    // entry, registered with write code 0 and written once. Every instance calls them together.
    //
    // "CellSizeX", "CellSizeY" (m) and "RelCellArea" (cell area over cellsize^2) from each other,
    // whichever are given. Fatal (66): a given width of zero, a given height of zero without a
    // given width, a negative given size or area, a given area that differs from the given sizes'
    // product over cellsize^2 by more than 1e-5.
    virtual void MakeCellSizeGrids();
    // "CoordX" and "CoordY" (m): west and south edge of every cell of the own rows, summing the
    // cell sizes from the basin's last row and the grid's first column on.
    virtual void MakeCoordinateGrids();
    // Largest value above nodata of pool grid index over the basin of all instances; nodata when
    // there is none. Every instance returns the same value.
    virtual double GridMaximum(int index);
    // "slope_angle" and "slope_aspect" (degrees; aspect clockwise from north) from the elevation
    // model, where it has four valid direct neighbours, else from the cells around.
    virtual void make_Slope_and_Aspect();
    // Refuse a basin cell of the elevation model (before the land-use altitudes and the highest
    // elevation take it), slope or aspect that is nodata, not a number or beyond its range (slope
    // 0 to 90, aspect 0 to 360 degrees): the exposition correction, snow and the soil model's
    // slopes would carry it on as a value. Every instance names the first such cell in row order
    // (code 22).
    void CheckElevationModel();
    void CheckSlopeAndAspect();
    // derivedFrom: the elevation model's file when the grid was derived from it, else empty.
    void CheckTerrainGrid(const char* name, double low, double high,
                          const std::string& derivedFrom = {});
    // Sets grid[row][col] to the mean of its neighbours that are not nodata; unchanged without
    // one. Rows beyond those this instance holds count as outside the grid.
    virtual void FillFromNeighbours(int row, int col, Matrix grid);

    // Region weight grids: the region grid "regression_regions" (the whole basin as region 1 when
    // not given), the transition distance of "[region_transition_distance]", and per basin cell
    // up to three regions with weights that sum to 1 ("regression_weights1",
    // "regression_regions2", "regression_weights2", "regression_regions3",
    // "regression_weights3").
    virtual void MakeRegionWeightGrids();
    // Fills the weight grids on the first instance, from the whole region grid.
    virtual void ComputeRegionWeights();
    // The transition distance read from the control file against its range.
    void CheckTransitionDistance();

    // Soil grids and grid checks.
    // Checks every basin cell of pool grid index ("soil_types"; 0: none) against the soil table
    // and replaces the codes by table positions; a cell value stands for its whole part in both.
    // A code not in the table is fatal (32).
    virtual void check_SOIL_Codes(int index);
    // "available_soil_moisture" (mm), "hydraulic_conductivity" (m/s) and "fillable_porosity" from
    // the soil types, where the pool does not hold them.
    virtual void make_nFK_kWert_and_Na();
    // Reports with INFO when the pool holds no grid "ice_firn".
    virtual void check_ice_firn_grid();
    // First value of the required section "[radiation_correction]" of the open control file.
    virtual void ReadRadiationCorrection();

    // Irrigation table.
    // With mode above 1, reads "[irrigation]" and, with irrigation on, "[irrigation_table]" of the
    // open control file into the irrigation table; otherwise irrigation stays off.
    virtual void ReadIrrigationTable(int mode);
    // Checks every irrigated basin cell (value above 0) of pool grid gridIndex against the rules
    // and replaces the codes by rule positions, a cell value standing for its whole part in both;
    // 0 does nothing. A type without rule is fatal (31).
    virtual void check_irrig_Codes(int gridIndex);
    // Logs the accepted rule formats for the rule at position and throws 29.
    [[noreturn]] virtual void IrrigationRuleError(int position);
    // Whether "irrigation_amounts" is a meteorological variable or a grid of the grid list: the
    // amounts a rule whose method is above 4 applies.
    bool AmountsGiven();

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
    int givenStandardGridCount = 0;  // the lines of [standard_grids], before derived grids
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
    // modelobject; the zone and region fields point into rankedZones, rankedRegions and the
    // decomposition record.
    RegionRecord* regionRecords = nullptr;
    int regionCount = 0;
    int maxRegionCode = 0;
    int* regionIndex = nullptr;
    int regionLimit = kMaxRegions;
    MpiDecomposition mpiDecomposition;
    ZoneTable rankedZones;
    RegionTable rankedRegions;

    // Writes a grid of the set-up (rows 1 .. nrows on the first instance, the held rows elsewhere)
    // under name, with the object's grid format flags.
    virtual void WriteSetUpGrid(const char* name, Matrix grid);

    // Derived grids: data and pool index of the cell-size and area grids, and whether the
    // control file gave them.
    Matrix cellSizeX = nullptr;  // m
    Matrix cellSizeY = nullptr;  // m
    int cellSizeXIndex = 0;
    int cellSizeYIndex = 0;
    int relativeCellAreaIndex = 0;
    bool cellSizeXGiven = false;
    bool cellSizeYGiven = false;
    bool relativeCellAreaGiven = false;
    // The elevation model's file when slope or aspect was derived from it (empty otherwise).
    std::string slopeDerivedFrom;
    std::string aspectDerivedFrom;

    // Region weight grids and their pool indices; the second and third pairs exist with at least
    // two and three regions.
    Matrix regionGrid = nullptr;
    Matrix regionWeights1 = nullptr;
    Matrix regions2 = nullptr;
    Matrix regionWeights2 = nullptr;
    Matrix regions3 = nullptr;
    Matrix regionWeights3 = nullptr;
    int regionGridIndex = 0;
    int regionWeights1Index = 0;
    int regions2Index = 0;
    int regionWeights2Index = 0;
    int regions3Index = 0;
    int regionWeights3Index = 0;
    double transitionDistance = 0.0;  // m

    // Soil grids derived from the soil types (construction mode 1), or as given
    Matrix availableSoilMoisture = nullptr;  // mm
    Matrix hydraulicConductivity = nullptr;  // m/s
    Matrix fillablePorosity = nullptr;       // 1

    // The grids of the set-up this object allocated (zone, standard, variable, derived, region and
    // soil grids, saved first data), freed with the object over the rows they were made for.
    struct SetUpGrid
    {
        int index;  // pool entry that holds data; 0 for data no entry holds (saved first data)
        Matrix data;
        int firstRow;
        int lastRow;
    };
    std::vector<SetUpGrid> setUpGrids;

    // Variable grids: read code of each (elements 1 to variableGridCount) and the data of
    // "soil_storage" when there is one
    std::vector<int> variableReadCodes;
    Matrix soilStorage = nullptr;

    // Parameter tables
    IrrigationRule* irrigationTable = nullptr;
    std::vector<IrrigationRule> irrigationRows;  // owner of the table irrigationTable points into
    std::vector<LanduseRecord> landuseRows;      // owners of the tables modelobject points into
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

    // The zone statistic of a standard or variable grid and the zone table it sums into; the
    // pool entry points to both.
    struct GridStatistic
    {
        int index = 0;                // pool entry
        ZoneRecord* zones = nullptr;  // records 0 to zoneCount (AllocBuffer)
        zonalstatistic* statistic = nullptr;
    };
    std::vector<GridStatistic> gridStatistics;

private:
    // Set-up steps (defltuzr_setup.cpp)
    void PreprocessControlFile();
    void OpenControlFileCopy();
    void CloseControlFileCopy();
    void ReadZoneGrids();
    void DistributeZoneGrids();
    // A code grid's values within float noise of a whole number (framework/codegrid.h) become
    // that number in rows first..last; the first instance, which holds every row, says how many.
    void TakeWholeCodes(const GridPoolEntry& entry, Matrix data, int first, int last);
    // A subbasin code that is no whole number ends the run (3), naming the cell.
    void CheckWholeZoneCodes(const double* const* data, int first, int last,
                             const std::string& fileName);
    void ReadRemainingStandardGrids();
    // A grid of the held rows holding value at every basin cell and nodata elsewhere.
    Matrix FilledGrid(double value);
    // The grids of the set-up and their zone statistics; withPool also closes the statistics and
    // empties the pool entries of the set-up (the pool may be gone when the object is destroyed).
    void ReleaseSetUpGrids(bool withPool);
    // Last pool entry of the standard and variable grids (entry 2 and the grids behind it).
    int LastSetUpEntry() const;
    // Grids of the set-up (defltuzr_derived.cpp)
    bool FirstInstance() const;
    int FirstHeld() const;  // all rows on the first instance, else the own rows with halo
    int LastHeld() const;
    int FirstEmptyGridEntry() const;  // first pool entry without file name; 1000 when none
    // Allocates a zeroed grid over rows firstGridRow..lastGridRow, registers it in the first free
    // entry under internalName and fileName with write code 0 and counts it; noFreeMessage is the
    // fatal text when the pool is full (12). Returns the pool index.
    int CreateDerivedGrid(const char* internalName, const std::string& fileName, int firstGridRow,
                          int lastGridRow, const std::string& noFreeMessage, Matrix& data);
    // Writes pool grid index once under its output name, then never again.
    void WriteOnce(int index);
    // Index of the pool grid name when it holds data, else 0.
    int GivenGrid(const char* name);
    // The first instance's whole grid to the owners of its cells, then the halo rows.
    void ShareFromFirstInstance(Matrix grid);
    void ExchangeBorderRows(Matrix grid);
    // First and last column of grid row r to visit: its column range, all columns without one.
    void RowColumns(int r, int& first, int& last) const;
    // Checks the basin cells of a grid of table codes (first instance) and replaces the codes by
    // table positions (defltuzr_soilgrids.cpp).
    struct CodeTable;
    void ReplaceTableCodes(int index, const CodeTable& table);
    // Grids whose codes the set-up replaced by table positions
    // (defltuzr_variablegrids.cpp).
    enum class CodeGrid
    {
        None,
        Soil,
        Irrigation,
        Landuse,
    };
    CodeGrid CodeGridAt(int index) const;
    // Checks and replaces the codes of a code grid that holds codes again, as at set-up.
    void ReplaceCodesAgain(int index, CodeGrid kind);

    // The clamp of a date into the calendar keeps old control files running, but a mistyped date
    // must not move what user does unseen: a WARNING in where names the given and the used date
    // when they differ.
    void WarnClampedDate(std::string_view where, std::string_view which, const std::string& given,
                         const std::string& used, std::string_view user);

    // The grid reader fills nodata holes for fill codes 1 and 2 only; any other code reads the
    // grid as 0 does, which a WARNING in place names.
    void WarnFillCode(const std::string& place, std::string_view key, int fillCode);

    // Irrigation rules (defltuzr_irrigation.cpp)
    void ParseIrrigationTable();
    IrrigationRule ReadIrrigationRule(int position);

    // A reader's own scan of the control file, for lines ReadValue cannot take (several values,
    // or a value whose absence has a meaning): a section header where a value belongs ends the
    // run with the structural message naming description, as ReadValue does, so that a section
    // short of a line never takes the next section's header or values as its own.
    // Text glued to a number read here passes the same check as in ReadValue.
    template <typename... T>
    int ScanOwn(const char* description, const char* format, T*... targets)
    {
        CheckHeaderInPlace(controlFile, description);
        const long start = std::ftell(controlFile);
        const int read = std::fscanf(controlFile, format, targets...);
        if (read != static_cast<int>(sizeof...(T)))
        {
            CheckHeaderInPlace(controlFile, description);
        }
        else
        {
            CheckTextAfterNumber(controlFile, format, start, description);
            lastScan_ = {start, std::ftell(controlFile), format, description};
        }
        return read;
    }
    // Output-control readers on the open control file; their failures name errorText.
    int ReadRequiredInt(const char* errorText);
    double ReadRequiredDouble(const char* errorText);
    // One of the lines 2 to 4 of "[output_interval]", which may be left out: false, the file left
    // at the start of the line, when the next line that is not blank is a section header or a key
    // line or the file ends (next names it). A value that cannot be read stays as it is, with a
    // WARNING, and its line is used up.
    template <typename T>
    bool ReadOptionalValue(const char* key, const char* format, T& value, std::string& next);
    // Drops the rest of the line; right after a ScanOwn of one number, a second number there
    // gets its WARNING first (WarnNumberAfterValue).
    void DropLineRest();
    // The last successful ScanOwn: where it began and ended, its format and description.
    struct LastScan
    {
        long start = -1;
        long end = -1;
        std::string format;
        std::string description;
    } lastScan_;
    void ReadOutputKeyLines(const std::string& fileName);
    // A WARNING naming the place the outputs really go where DefaultOutputDirectory names a
    // directory without its "/", or lost its "/" to a "#" or a "//" of the control file
    // (copyName: the preprocessed copy of it).
    void WarnOutputsBesideTheirFolder(const std::string& copyName);
    // Takes the key of line; returns its index in the key list, -1 for a line naming none.
    int ApplyOutputKey(const std::string& fileName, const std::string& line);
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
    // Fills land-use layer grid k (1 to the layer count) from the multilayer rows at the
    // positions of the land-use grid, on the own cells, and exchanges its halo.
    void FillLanduseLayerGrid(int k);
    void CheckAndReplaceLayerCodes();
    // Frees the grids this object allocated; the pool entries too when withPool (the pool may be
    // gone when the object is destroyed).
    void FreeLanduseGrids(bool withPool);
    // After a complete set-up with day lists in use: writes the day lists of land-use layer 1 as
    // the stack file named after the grid MultipleStartTimes1's file name followed by "_End", so
    // that a later run can start from the phenology state of the end of this one. Every instance
    // calls it together.
    void WriteEndOfRunDayLists();
    // First pool entry from index on (up to kMaxGridIndex) without a file name, else
    // kNoFreeGridIndex.
    int FreeGridEntry(int index) const;
    // The data of the classifying grid name, or of "[" + name + "]"; absent: fatal 33.
    Matrix ClassifyingGrid(const std::string& name);
    // A new matrix over rows responseUnitRows_, nodata everywhere, registered with write code 0 at
    // the first free pool entry from index from on, which index receives; none free: fatal 12
    // naming whichGrid.
    Matrix RegisterResponseUnitGrid(int& index, int from, const char* fileName,
                                    const char* internalName, const char* whichGrid);

    // Response-unit grids this object made (rows responseUnitRows[0] .. responseUnitRows[1]) and
    // their pool entries.
    Matrix createdUnitGrid_ = nullptr;
    Matrix createdMasterGrid_ = nullptr;
    int createdUnitIndex_ = 0;
    int createdMasterIndex_ = 0;
    int responseUnitRows_[2] = {0, -1};
};
