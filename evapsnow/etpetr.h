#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "evapsnow/etpsection.h"
#include "framework/responseunit.h"
#include "framework/teilmod.h"
#include "framework/zonesums.h"

class zonalstatistic;
namespace etpkernel
{
struct CellRadiation;
}

// Evapotranspiration sub-model: per vegetation layer the potential transpiration and
// interception evaporation and the real transpiration (written by the soil model), and per cell
// the potential and real soil evaporation, snow evaporation, the global radiation corrected by
// exposition and the cloudiness. Its section is optional: without it, or with control flag 0,
// every operation returns at once (SetSubSteps and SetSnowMethod still keep their value).
//
// Layer 0 of the per-layer grids stands for the cell total, layers 1..n are the vegetation
// layers of the multilayer land-use table (n = 1 without it), top first.
class verdunstungsmodellklasse : public teilmodellklasse
{
public:
    // Reads the section, looks up the input grids, registers the own grids at consecutive free
    // pool entries and opens the statistics files. status: 0, the fatal code (section 10, 17,
    // 44, 45; inputs 46, 33; pool 12; statistics files), or 103 for any other exception; the
    // constructor never throws it.
    verdunstungsmodellklasse(int& status, const SubModelArguments& args, const char* sectionName);
    ~verdunstungsmodellklasse() override;

    // Closes the statistics and frees the own grids and their pool entries, then the base.
    void ReleaseModule() override;

    // Writes the buffered statistics lines.
    virtual void FlushStatistics();
    // The snow model's solid snow storage grid (mm); kept when the sub-model is on. Without it
    // RunSnowEvaporation does nothing.
    virtual void SetSnowStorage(Matrix grid);
    // The grid of the radiation correction (slope / horizontal radiation; may be none); kept
    // when the sub-model is on.
    virtual void SetRadiationCorrection(Matrix grid);

    // The per-step operations, in the order the time loop calls them. Every instance calls each
    // together (the statistics combine the instances).
    //
    // Potential transpiration, interception and soil evaporation of every cell this instance
    // computes. Fatal: a roughness length of 0 or below at a layer with land use (29).
    virtual void RunPotentialEvapotranspiration(long hour, long day, long month, long year);
    // Snow evaporates from the potentials where the snow model's storage holds snow.
    virtual void RunSnowEvaporation(long hour, long day, long month, long year);
    virtual void BeginRealEvapotranspiration(long hour, long day, long month, long year);
    // Once per soil sub-step: nothing to do.
    virtual void RunSubStep(long hour, long day, long month, long year);
    // The cell total of real evapotranspiration and the statistics of the step.
    virtual void SumEvapotranspiration(long hour, long day, long month, long year);

    // Reads the lake section of the given header ("[lake_model]") when the pool holds
    // "lake_codes". Fatal: the control file not opened (28), the section or a value missing
    // (17), no ponding grid (28), an initialisation method other than 1 and 2 (211), an
    // open-water roughness length of 0 or below (10), the file not closed (11).
    virtual void ReadLakeSettings(const char* sectionHeader);
    // The snow method number, 0 when snow is off; kept also when the sub-model is off.
    virtual void SetSnowMethod(int method);

    // The warm-start state: by night Penman-Monteith and WENDLING take the day's mean sunshine,
    // which the day's steps before a cut summed. Keeps the model-state file name (the soil
    // model's, with the instance number) and, with the soil model's read control 1 or 3, reads
    // the day's sunshine beside it in InitialStateDirectory; a state without it starts as a cold
    // run does, with a WARNING. Fatal (71): a stack that holds no such state. Collective.
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // Writes the day's sunshine beside the model-state file as part of the state's commit; nothing
    // without a name. Collective.
    virtual void WriteStorageFile();

    int GetMethod() const { return section_.method; }
    int GetLayerCount() const { return layerCount_; }

private:
    using Statistic = ZoneStatistic;
    // An own grid registered in the pool.
    struct OwnGrid
    {
        Matrix data = nullptr;
        int index = 0;  // pool entry
        int firstRow = 0;
        int lastRow = 0;
    };
    // The grids of one vegetation layer (layer 0: the cell totals).
    struct Layer
    {
        OwnGrid potential;     // "pot_transpiration"k, mm
        OwnGrid real;          // "real_transpiration"k, mm
        OwnGrid interception;  // "potential_InterceptionEvap"k, mm
        Statistic potentialStatistic;
        Statistic realStatistic;
        Statistic interceptionStatistic;
        Matrix landuse = nullptr;  // land-use position; layer 0: multilayer position (n > 1)
        // Penman-Monteith inputs
        Matrix lai = nullptr;
        Matrix rootDepth = nullptr;  // m
        Matrix cover = nullptr;
        Matrix canopyResistance = nullptr;        // s/m
        Matrix interceptionResistance = nullptr;  // s/m
        Matrix roughness = nullptr;               // m
    };
    // A pool grid this sub-model changes in place every step while its producer rewrites it,
    // though not necessarily every step. A cell that still holds what was written here the step
    // before is taken back to the value it had before that change, so that no change is ever
    // applied twice.
    class InPlaceChange
    {
    public:
        void Allocate(memory_handling& owner, int firstRow, int lastRow, int ncols, int nrows);
        void Free(memory_handling& owner, int ncols);
        bool Active() const { return base_ != nullptr; }
        // The cell's value before this sub-model's change.
        double Base(int row, int column, double current) const
        {
            if (current != written_[row][column])
            {
                base_[row][column] = current;
            }
            return base_[row][column];
        }
        void Write(Matrix grid, int row, int column, double value) const
        {
            grid[row][column] = value;
            written_[row][column] = value;
        }

    private:
        Matrix base_ = nullptr;
        Matrix written_ = nullptr;
        int firstRow_ = 0;
        int lastRow_ = 0;
    };
    // A cell of the step loop that cannot be computed; the first in row order is reported.
    struct CellFault
    {
        bool found = false;
        int row = 0;
        int column = 0;
        int layer = 0;
        double value = 0.0;  // m, the roughness length

        // Keeps the fault of the first cell in row order, whatever the order of the threads.
        void Record(int r, int c, int k, double v);
        void Merge(const CellFault& other);
    };

    // Construction
    void Construct(const SubModelArguments& args);
    void LookUpInputs();
    void RegisterGrids();
    OwnGrid RegisterOwnGrid(int index, const std::string& fileName, const std::string& name,
                            int writeCode, bool wholeOnFirst, double initial);
    void OpenStatistics();
    void OpenStatistic(Statistic& s, const std::string& fileName, int code, int decimals,
                       const std::string& title, const char* module);
    Matrix Optional(const char* name);
    void FreeOwned();

    // Step
    bool Computed(int row, int column) const;
    bool OwnBasinCell(int row, int column) const;
    // Calls action(row, column) for every cell of the basin this instance computes, response-unit
    // cells that are no master included, in row order.
    template <typename Action>
    void ForEachOwnCell(Action&& action)
    {
        for (int r = firstRow; r <= lastRow; ++r)
        {
            const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
            const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
            for (int c = first; c <= last; ++c)
            {
                if (OwnBasinCell(r, c))
                {
                    action(r, c);
                }
            }
        }
    }
    void PrepareSunTable();
    void UpdateDaylightEpisode();
    void PrepareDailyTerms();
    bool IsOpenWater(int row, int column) const;
    void ComputeRow(int row, CellFault& fault);
    // pressure: the barometric pressure of the cell at temperature when ComputeRow computed it,
    // else null.
    void ComputePenmanMonteith(int row, int column, double temperature,
                               const etpkernel::CellRadiation& radiation, const double* pressure,
                               CellFault& fault);
    void ComputeEmpirical(int row, int column, double temperature, double global, double albedo);
    [[noreturn]] void FailRoughness(const CellFault& fault);
    // potentials: this thread's row of layerCount_ + 1 values.
    void EvaporateCellSnow(int row, int column, double* potentials, bool energyBalance);
    void FindMasterCells();
    // State
    bool KeepsSunshineMean() const;
    std::string SunshineStateName() const;
    // Response-unit mode: every cell that is no master takes the grids' values of its master.
    void CopyFromMasters(const std::vector<Matrix>& grids);
    // With the current date; combines the instances.
    void CompleteStatistic(Statistic& s);

    EvapotranspirationSection section_;
    int layerCount_ = 1;
    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;
    std::vector<Layer> layers_;  // 0..n

    // Own cell grids
    OwnGrid potentialEvaporation_;  // mm
    OwnGrid realEvaporation_;       // mm
    OwnGrid snowEvaporation_;       // mm
    OwnGrid correctedRadiation_;    // Wh/m2
    OwnGrid cloudiness_;
    OwnGrid sunshineMean_;  // "SSDTemp": running sum, by night the day mean of the sunshine
    Statistic potentialEvaporationStatistic_;
    Statistic realEvaporationStatistic_;
    Statistic snowEvaporationStatistic_;
    Statistic radiationStatistic_;
    Statistic cloudinessStatistic_;

    // Inputs
    int inputMask_ = 0;  // kInput... bits of the optional inputs found
    bool netRadiationInput_ = false;
    Matrix temperature_ = nullptr;            // deg C
    Matrix nightTemperature_ = nullptr;       // deg C
    Matrix elevation_ = nullptr;              // m
    Matrix windSpeed_ = nullptr;              // m/s
    Matrix evaporationResistance_ = nullptr;  // s/m
    Matrix albedo_ = nullptr;
    Matrix radiation_ = nullptr;       // Wh/m2 per step, global or net
    Matrix sunshine_ = nullptr;        // relative sunshine duration
    Matrix vapourPressure_ = nullptr;  // hPa
    Matrix humidity_ = nullptr;        // relative humidity 0..1
    Matrix pressure_ = nullptr;        // hPa
    Matrix glacier_ = nullptr;         // glacierized share of the cell
    Matrix regions_ = nullptr;         // "MPIRegions"
    Matrix responseUnit_ = nullptr;
    Matrix masterUnit_ = nullptr;
    MasterCellValues masters_;

    // Links
    Matrix radiationCorrection_ = nullptr;  // slope / horizontal clear-sky radiation
    Matrix snowStorage_ = nullptr;          // mm
    int snowMethod_ = 0;
    bool glacierSnowLooked_ = false;
    Matrix glacierSnowEvaporation_ = nullptr;   // mm
    Matrix glacierSolidSnow_ = nullptr;         // mm
    Matrix interceptionEvaporation_ = nullptr;  // mm, the interception model's layer 0

    // Lakes
    int lakeFlowControl_ = 0;
    int lakeInitialisation_ = 0;
    double openWaterAlbedo_ = 0.0;
    double openWaterZ0_ = 0.0;  // m
    Matrix lakeCodes_ = nullptr;
    Matrix ponding_ = nullptr;  // mm
    bool lakesOn_ = false;

    // Per step
    std::array<double, 25> sunTable_{};  // cosine of the sun's zenith angle, entries 1..24
    int sunCount_ = 0;
    double sunHours_ = 0.0;  // length of a sub-interval (h)
    bool allNight_ = false;
    double tau_ = 0.0;
    double amplitude_ = 0.0;    // K, temperature amplitude of the day
    double annualTerm_ = 0.0;   // share of the amplitude moved from night to day
    double pec_ = 0.0;          // HAMON factor of the day
    bool episodeOpen_ = false;  // daylight steps are being counted
    int episodeSteps_ = 0;
    std::string stateFileName_;  // the model-state file of this instance; empty: none
    InPlaceChange temperatureChange_;
    InPlaceChange nightTemperatureChange_;
    InPlaceChange radiationChange_;
    std::vector<double> snowScratch_;  // per thread layerCount_ + 1 potentials (mm)
};
