#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "evapsnow/snowkernels.h"
#include "evapsnow/snowsection.h"
#include "evapsnow/snowslides.h"
#include "framework/flowarrays.h"
#include "framework/responseunit.h"
#include "framework/teilmod.h"
#include "framework/zonesums.h"

class zonalstatistic;

// Snow sub-model: snow accumulation, melt by one of fourteen methods, liquid water held in the
// pack, albedo, snow age and snow days, tracers in the snow; with a glacier grid in the pool the
// glaciers ("[ice_firn]": ice and firn melt, glacier runoff through three reservoirs per subbasin,
// dynamic glaciers re-sized once a year) and with the permafrost grids the thaw depth
// ("[permafrost]"), and with a slide method snow slides down steep slopes. Its section is
// optional: without it, or with control flag 0, every operation but InitLakesAndPonds returns at
// once.
class schneemodellklasse : public teilmodellklasse
{
public:
    // status: 0, the fatal code, or 103 for any other exception; the constructor never throws
    // it.
    schneemodellklasse(int& status, const SubModelArguments& args, const char* sectionName);
    ~schneemodellklasse() override;

    void ReleaseModule() override;
    // The tracer statistics and the input concentration grids of the tracers (fatal 33 when a
    // tracer has none).
    void InitTracers(int& status, int count, TracerDefinition* table,
                     StatisticEntry* statisticTable, int statisticCount) override;
    void CloseTracers() override;
    // One time step of every cell this instance computes, its statistics and result grids.
    // Every instance calls it together.
    void Run(long hour, long day, long month, long year) override;

    // The grid of the radiation correction (may be none); kept when the sub-model is on.
    virtual void SetRadiationCorrection(Matrix grid);
    // The solid snow storage grid (mm); none when the sub-model is off.
    virtual Matrix GetSnowStorage();
    // The soil model's runoff arrays, into whose flow index 0 the glacier runoff of every
    // subbasin goes each step; arms the writing of the model-state section.
    virtual void SetQgArray(SubbasinFlowArray arrays);
    // Seasonal factors of the day; virtual so that a variant may replace the seasonal sine.
    virtual double GetRadiationMeltFactor(int day, int month);
    virtual double GetIceRadiationFactor(int day, int month);
    virtual double GetSnowRadiationFactor(int day, int month);
    // Saturation vapour pressure over ice (hPa) of melt method 3, T in deg C.
    virtual double SaturationVapourPressureIce(double t);
    // Reads the lake section of the given header ("[lake_model]") when the pool holds
    // "lake_codes", and links the ponding grids; also when the sub-model is off. Fatal: the
    // control file not opened or no ponding grid (28), the section or its value missing (17),
    // the file not closed (11).
    virtual void InitLakesAndPonds(const char* sectionHeader);
    // A warm start's albedo where the state holds no snow cover: the land use's of the date of
    // the earlier run's last step, as that step's snow model left it for the next step's
    // evapotranspiration (the land-use update holds the day before's within a day).
    virtual void ResumeAlbedo(int day, int month, int year);
    // Keeps the name of the model-state file (not with read control 2 or 4, nor without a name:
    // then no section is written) and, unless read control is 0 or there are no glaciers,
    // restores the glacier reservoirs from the section "[snow_model]" of the file in the
    // directory of start states. A file or section that is not there starts cold with two
    // warnings. Fatal (71): a section of another number of subbasins, a subbasin number out of
    // its place, a section that ends early.
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // Appends (append true, else writes anew) the section "[snow_model]" with the reservoirs of
    // every subbasin (0 without glaciers) to the model-state file in the output directory; nothing
    // without a kept name. A file that cannot be written is reported, not fatal. Collective.
    virtual void WriteStorageFile(bool append);
    // Fatal 71: a stored count or number that disagrees with the current one.
    [[noreturn]] virtual void StorageMismatchError(const char* label, double current,
                                                   double stored);
    // The snow method number when the control flag is above 0, else 0.
    virtual int GetMethod();
    // Water input: the interception model's throughfall when interception runs first, else
    // "precipitation". The grid chosen first stays.
    virtual void SelectWaterInputGrid(bool interceptionFirst);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

    const SnowSection& Section() const { return section_; }
    // True when the sub-model has glaciers: it then places the glacier runoff into the runoff
    // arrays every step, for the soil model to add its own.
    bool PlacesGlacierRunoff() const;

private:
    using Statistic = ZoneStatistic;
    struct OwnGrid
    {
        Matrix data = nullptr;
        Matrix3D stack = nullptr;  // a stack's levels; data then holds level 0
        int index = 0;             // pool entry
        int firstRow = 0;
        int lastRow = 0;
    };
    // Glaciers and permafrost (snowglacier.h).
    struct GlacierPart;
    struct PermafrostPart;
    // A cell whose land-use albedo could not be evaluated; the first in row order is reported.
    struct CellFaults;

    void Construct(const SubModelArguments& args);
    // The energy-balance melt methods need global radiation: net radiation as the radiation
    // input is fatal.
    void RefuseNetRadiationForEnergyBalance();
    void WarnGlaciersWithoutSnow();
    void LookUpInputs();
    void OpenStatistics();
    // Over the zones of the settings, or of "zonegrid_soilmodel" with subbasins.
    void OpenStatistic(Statistic& s, const std::string& fileName, int code, int decimals,
                       const char* title, bool subbasins = false);
    void CreateStateGrids();
    // Reads the grid when read, else creates it with coldValue in the zones. Holes of a read grid
    // are filled from their neighbours when fatalHoles (a hole too big for that is fatal), else
    // kept; whole: the first instance reads every row.
    // A grid read is a warm start's state: its values are to be checked against range, nodata
    // and 0 (a temperature not yet set) taken where unsetAllowed (CheckReadStateGrids).
    OwnGrid ReadOrCreateStateGrid(const SectionGridOutput& out, const char* name, bool read,
                                  bool fatalHoles, bool whole, double coldValue,
                                  const ValueRange& range, bool unsetAllowed = false,
                                  std::string_view section = {});
    // The checks of the grids read since the last call (CheckStateGrid), once the model owns them,
    // so that a failure leaves nothing unowned. Collective.
    void CheckReadStateGrids();
    // A grid of 0 in the zones, nodata elsewhere, over the own rows or, with loopRows, the rows
    // the first instance holds whole for the glaciers.
    OwnGrid CreateGrid(const SectionGridOutput& out, const char* name, bool loopRows = false);
    void RegisterOwnGrid(OwnGrid& grid, const SectionGridOutput& out, const char* name, int levels);
    void FreeOwnGrid(OwnGrid& grid);
    // Glaciers and permafrost (glacier_setup.cpp, glacier_run.cpp, glacier_annual.cpp)
    void SetUpGlaciers();
    void CheckDynamicGlacierGrids();
    // Every basin cell holds a glacier share of 0 to 1 (dynamic glaciers) or 0, 1 (ice) or 2
    // (firn), or nodata; anything else is fatal (80) naming grid, cell and value. Collective.
    void CheckGlacierShares();
    // With lake modelling on, a lake cell (lake code 0 or more) holding a glacier is fatal (80)
    // naming grid, cell and value. Collective.
    void CheckLakesFreeOfGlacier() const;
    // Every basin cell of pool grid index holds nodata or 0 to high; anything else is fatal
    // naming grid, cell and value, and what the value should be. Collective.
    void CheckSlideGrid(int index, double high, const char* meaning);
    // The first basin cell in row order over the instances whose value is neither nodata nor
    // meaningful (row 0: none), known to every instance. Collective.
    CellFault FirstFaultyBasinCell(Matrix grid,
                                   const std::function<bool(double)>& meaningful) const;
    // The same where the meaning depends on the cell: meaningful(value, row, column).
    CellFault FirstFaultyBasinCell(Matrix grid,
                                   const std::function<bool(double, int, int)>& meaningful) const;
    // "name (file): the value v at row r, column c" of pool grid index.
    std::string GridCellText(int index, const CellFault& fault) const;
    void CreateGlacierGrids();
    // A snow pack read beside a glacier whose own snow starts cold lies on both parts of a cell.
    void LayPackOnGlacier();
    void SetUpPermafrost();
    void FreeGlacierParts();
    // The glacier and thaw-depth statistics the sub-model has.
    std::vector<Statistic*> GlacierStatistics();
    void FlushGlacierStatistics();
    void NewGlacierIntervals();
    // The glacier-cell branch of the cell loop (glacier share above 0): both parts of the cell;
    // the unglacierized pack, its outflows and the snowfall and rainfall of the cell are
    // returned.
    void GlacierCell(int row, int column, const snowkernel::Forcing& forcing,
                     snowkernel::Pack& pack, snowkernel::Outflow& out,
                     snowkernel::CallResult& step);
    // SnowCellStep of the cell's part pack over the step: at night and by day for steps beyond
    // half a day.
    snowkernel::CallResult StepByMethod(int row, int column, const snowkernel::Forcing& forcing,
                                        snowkernel::Pack& pack);
    void StartGlacierCell(int row, int column);
    void ClearGlacierStorages(int row, int column);
    void PermafrostCell(int row, int column, double storage);
    void AddGlacierStatistics(int row, int column);
    // What left the cell's snow as water in the step, mm over the cell: the snow outflow and the
    // outflow of a step with melt, with a glacier the mean of both parts by its share.
    struct SnowLeft
    {
        double outflow = 0.0;
        double meltOnly = 0.0;
    };
    SnowLeft SnowLeftCell(int row, int column) const;
    void CompleteGlacierStatistics();
    void RunGlacierReservoirs();
    void CompleteTotalGlacierMelt();
    bool AnnualStepDue(long hour, long day, long month);
    void AnnualGlacierStep();
    void WriteGlacierResults();
    std::vector<Matrix> GlacierCopies() const;
    int NextFreeEntry();
    Matrix Optional(const char* name);
    void FreeOwned();

    bool Computed(int row, int column) const;
    void ComputeRow(int row, int day, int month, int year, CellFaults& faults);
    double LanduseAlbedo(int row, int column, int day, int month, int year, CellFaults& faults);
    // The tracers of the snow's water input: the canopy's beneath it, else the rain's (with the
    // irrigation's).
    void LinkTracerInputs();
    bool tracerInputsLinked_ = false;
    void TracersBefore(int row, int column, double waterInput);
    void TracersAfter(int row, int column, double outflow, const snowkernel::Pack& pack);
    void FindMasterCells();
    void CopyFromMasters();
    void AddStatistics();
    void CompleteStatistic(Statistic& s);
    void WriteResults();

    SnowSection section_;
    snowkernel::Parameters parameters_;
    bool energyBalance_ = false;
    bool deposition_ = false;
    int layerCount_ = 1;
    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;
    bool interceptionFirst_ = false;
    int storageWriteArmed_ = 0;
    std::string storageFileName_;
    double rmf_ = 0.0;  // radiation melt factor of the step
    // Rows the first instance holds of the state grids: all of them for the dynamic glaciers,
    // whose yearly update runs there on the whole grid.
    int loopFirstRow_ = 0;
    int loopLastRow_ = 0;
    bool wholeGridRead_ = false;

    // Subbasins of "zonegrid_soilmodel"
    Matrix subbasinGrid_ = nullptr;
    ZoneRecord* subbasinTable_ = nullptr;
    int* subbasinIndex_ = nullptr;
    int subbasinCount_ = 0;
    int maxSubbasinCode_ = 0;

    // Inputs
    Matrix regions_ = nullptr;  // "MPIRegions"
    Matrix elevation_ = nullptr;
    Matrix waterInput_ = nullptr;  // mm per step
    Matrix temperature_ = nullptr;
    Matrix nightTemperature_ = nullptr;
    Matrix wind_ = nullptr;            // m/s
    Matrix vapourPressure_ = nullptr;  // hPa
    Matrix albedo_ = nullptr;
    Matrix snowEvaporation_ = nullptr;  // mm
    std::vector<Matrix> landuse_;       // layers 1..n: land-use positions
    Matrix depositionIndex_ = nullptr;
    Matrix cloudiness_ = nullptr;
    Matrix humidity_ = nullptr;
    Matrix globalRadiation_ = nullptr;     // Wh/m2 per step
    Matrix surfaceTemperature_ = nullptr;  // K, or deg C below 100
    Matrix radiationCorrection_ = nullptr;
    SubbasinFlowArray runoff_ = nullptr;
    Matrix responseUnit_ = nullptr;
    Matrix masterUnit_ = nullptr;
    MasterCellValues masters_;
    std::vector<Matrix> tracerInputs_;  // per tracer (from 1) its input concentration

    // Lakes
    int lakeFlowControl_ = 0;
    Matrix lakeCodes_ = nullptr;
    Matrix ponding_ = nullptr;

    // Own grids, in the order they are registered
    // Grids read for a warm start whose values are still to be checked.
    struct StateCheck
    {
        OwnGrid grid;
        std::string name;
        std::string fileName;
        ValueRange range;
        bool unsetAllowed = false;
    };
    std::vector<StateCheck> stateChecks_;
    OwnGrid solid_;        // mm
    OwnGrid liquid_;       // mm
    OwnGrid total_;        // mm
    OwnGrid snowDays_;     // days
    OwnGrid snowAge_;      // days
    OwnGrid snowTemp_;     // K
    OwnGrid surfaceTemp_;  // K
    OwnGrid snowfall_;     // mm, "snow_fraction"
    OwnGrid rainfall_;     // mm, "rain_fraction"
    OwnGrid outflow_;      // mm
    OwnGrid meltOutflow_;  // mm

    Statistic outflowStatistic_;
    Statistic meltOutflowStatistic_;
    Statistic totalStatistic_;
    Statistic snowDaysStatistic_;
    Statistic snowAgeStatistic_;
    Statistic snowfallStatistic_;
    Statistic rainfallStatistic_;
    Statistic albedoStatistic_;
    Statistic snowTempStatistic_;
    Statistic surfaceTempStatistic_;
    std::vector<double> decayFactors_;  // per tracer (from 1), per step

    std::unique_ptr<GlacierPart> glacier_;        // null without a glacier grid
    std::unique_ptr<PermafrostPart> permafrost_;  // null without the permafrost grids

    // Snow slides (methods 6, 7, 8, 9, 12 and 14), snowmod_slides.cpp. One instance computes them
    // over the whole grid: the first, or an instance that computes every cell of the grid.
    struct SlideWork
    {
        bool on = false;
        bool shared = false;         // the cells are divided among the instances
        bool computes = false;       // this instance computes the slides
        int maxDepositionIndex = 0;  // pool entry of the grid built here, 0 when given
        int orderRowIndex = 0;
        int orderColumnIndex = 0;
        // Grids registered here, this instance's rows (all rows where it computes the slides).
        snowslide::Grid maxDeposition;
        snowslide::Grid orderRow;
        snowslide::Grid orderColumn;
        // The first instance of divided cells: the storages and results of the step over the
        // whole grid, between gathering and scattering them.
        snowslide::Grid storages[7];  // total, liquid, solid, glacier share, total, liquid, solid
        snowslide::Grid results[3];   // input, mobile, deposition
        snowslide::Plan plan;
    };
    void SetUpSlides();
    Matrix WholeForSlides(int poolIndex, snowslide::Grid& copy);
    void GatherForSlides(Matrix own, snowslide::Grid& whole);
    void ScatterFromSlides(snowslide::Grid& whole, Matrix own);
    void RunSlides();
    void FreeSlides();
    SlideWork slides_;
    OwnGrid inputMass_;       // mm, "input_mass"
    OwnGrid mobileMass_;      // mm, "mobile_mass"
    OwnGrid depositionMass_;  // mm, "deposition"
    Statistic inputMassStatistic_;
    Statistic mobileMassStatistic_;
    Statistic depositionStatistic_;
};
