#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evapsnow/snowkernels.h"
#include "evapsnow/snowsection.h"
#include "evapsnow/snowslides.h"
#include "framework/flowarrays.h"
#include "framework/teilmod.h"
#include "framework/zonesums.h"

class zonalstatistic;

// Snow sub-model: snow accumulation, melt by one of fourteen methods, liquid water held in the
// pack, albedo, snow age and snow days, tracers in the snow, snow slides down steep slopes. Its
// section is optional: without it, or with control flag 0, every operation but InitLakesAndPonds
// returns at once. Glaciers, permafrost and the snow section of the model-state file are not in
// this build: a set-up that asks for one of them is refused.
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
    // The soil model's runoff arrays, to which glacier runoff would be added; arms the writing
    // of the model-state section.
    virtual void SetQgArray(SubbasinFlowArray arrays);
    // Seasonal factors of the day; virtual so that a variant may replace the seasonal sine.
    virtual double GetRadiationMeltFactor(int day, int month);
    // Saturation vapour pressure over ice (hPa) of melt method 3, T in deg C.
    virtual double SaturationVapourPressureIce(double t);
    // Reads the lake section of the given header ("[lake_model]") when the pool holds
    // "lake_codes", and links the ponding grids; also when the sub-model is off. Fatal: the
    // control file not opened or no ponding grid (28), the section or its value missing (17),
    // the file not closed (11).
    virtual void InitLakesAndPonds(const char* sectionHeader);
    // Keeps the name of the model-state file. The snow section of that file is not built: a run
    // that would read or write it is refused (1100).
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // The snow method number when the control flag is above 0, else 0.
    virtual int GetMethod();
    // Water input: the interception model's throughfall when interception runs first, else
    // "precipitation". The grid chosen first stays.
    virtual void SelectWaterInputGrid(bool interceptionFirst);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

    const SnowSection& Section() const { return section_; }

private:
    using Statistic = ZoneStatistic;
    struct OwnGrid
    {
        Matrix data = nullptr;
        int index = 0;  // pool entry
        int firstRow = 0;
        int lastRow = 0;
    };
    // A cell whose land-use albedo could not be evaluated; the first in row order is reported.
    struct CellFaults;

    void Construct(const SubModelArguments& args);
    void RefuseFeaturesNotBuilt();
    void LookUpInputs();
    void OpenStatistics();
    void OpenStatistic(Statistic& s, const std::string& fileName, int code, int decimals,
                       const char* title);
    void CreateStateGrids();
    OwnGrid ReadOrCreateStateGrid(const SectionGridOutput& out, const char* name, bool fatalHoles,
                                  double coldValue);
    OwnGrid CreateGrid(const SectionGridOutput& out, const char* name);
    int NextFreeEntry();
    Matrix Required(const char* name);
    Matrix Optional(const char* name);
    void FreeOwned();

    bool OwnBasinCell(int row, int column) const;
    bool Computed(int row, int column) const;
    void ComputeRow(int row, int day, int month, int year, CellFaults& faults);
    double LanduseAlbedo(int row, int column, int day, int month, int year, CellFaults& faults);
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
    std::vector<std::pair<int, int>> masterCells_;  // per response unit its master cell
    bool mastersFound_ = false;
    std::vector<Matrix> tracerInputs_;  // per tracer (from 1) its input concentration

    // Lakes
    int lakeFlowControl_ = 0;
    Matrix lakeCodes_ = nullptr;
    Matrix ponding_ = nullptr;

    // Own grids, in the order they are registered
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

    // Snow slides (methods 6, 7, 8, 9, 12 and 14), snowmod_slides.cpp. One instance computes them
    // over the whole grid: the first, or an instance that computes every cell of the grid.
    struct SlideWork
    {
        bool on = false;
        bool shared = false;    // the cells are divided among the instances
        bool computes = false;  // this instance computes the slides
        bool glaciersLooked = false;
        int maxDepositionIndex = 0;  // pool entry of the grid built here, 0 when given
        int orderRowIndex = 0;
        int orderColumnIndex = 0;
        int glacierIndex[4] = {};  // share, total, liquid, solid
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
