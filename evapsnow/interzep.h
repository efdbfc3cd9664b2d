#pragma once

#include <string>
#include <vector>

#include "evapsnow/interzepsection.h"
#include "framework/teilmod.h"

class LanduseRecord;

// Interception sub-model: the water arriving at the canopy (precipitation, or the snow cover's
// outflow) passes the vegetation layers from the top; each layer catches a share on its
// vegetation cover into a storage of a capacity proportional to its leaf area index, passes the
// rest and the overflow on, and its storage evaporates up to a potential of the
// evapotranspiration sub-model, which it lowers. Layer 0 holds the cell totals: evaporation and
// storage summed, the throughfall that leaves the lowest layer. Tracers pass the layers with the
// water: each layer's storage holds its own tracer content. Its section is optional: without it, or
// with control flag 0, every operation returns at once.
class interzeptionsmodellklasse : public teilmodellklasse
{
public:
    // Reads the section, looks up the inputs, registers the own grids at consecutive free pool
    // entries and opens the statistics. status: 0, the fatal code (section 17, inputs 33, pool
    // 12, the storage grid files, statistics files), or 103 for any other exception; the
    // constructor never throws it.
    interzeptionsmodellklasse(int& status, const SubModelArguments& args, const char* sectionName);
    ~interzeptionsmodellklasse() override;

    // Closes the statistics and frees the own grids and their pool entries, then the base.
    void ReleaseModule() override;
    // The base tracer set-up, then each tracer's input concentration grid (the snow model's,
    // irrigation's or the input's); with several vegetation layers the tracer storage grid of
    // each layer. status: 33 when a tracer has none, 12 when the pool is full.
    void InitTracers(int& status, int count, TracerDefinition* table,
                     StatisticEntry* statisticTable, int statisticCount) override;
    void CloseTracers() override;
    // One step of every cell this instance computes, its statistics and result grids. Every
    // instance calls it together.
    void Run(long hour, long day, long month, long year) override;

    // The method when the sub-model is on, else 0; above 10 interception runs before snow.
    virtual int GetMethod();
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

    int GetLayerCount() const { return layerCount_; }

private:
    using Statistic = ZoneStatistic;
    // The grids of one vegetation layer (layer 0: the cell totals).
    struct Layer
    {
        PoolGrid storage;      // "interception_storage"k, mm
        PoolGrid evaporation;  // "interception_evaporation"k, mm per step
        PoolGrid throughfall;  // "throughfall"k, mm per step
        Statistic evaporationStatistic;
        Statistic storageStatistic;
        Statistic throughfallStatistic;
        Matrix landuse = nullptr;  // land-use table position (layers 1..n)
        Matrix lai = nullptr;
        Matrix cover = nullptr;                   // vegetation cover, 0..1
        Matrix potentialTranspiration = nullptr;  // mm per step, lowered here
        Matrix potentialInterception = nullptr;   // mm per step
        Matrix realTranspiration = nullptr;
        // With several layers, per tracer (from 1) its content in this layer's storage (layers
        // 1..n): mass, or the concentration of a tracer that evaporates with the water.
        std::vector<PoolGrid> tracerStorage;
    };

    void Construct();
    void LookUpInputs();
    void RegisterGrids();
    void OpenStatistics();
    void FreeOwned();

    double GlacierShare(int row, int column) const;
    // The land-use record of layer k at the cell, null where the cell has no land use there.
    const LanduseRecord* LanduseAt(int k, int row, int column) const;
    void ComputeRow(int row);
    void ComputeSingleLayer(int row, int column);
    void ComputeLayers(int row, int column);
    // The tracers of the cell through layer k, before its water moves; the tracer flux grids
    // carry the concentration from layer to layer.
    void CarryTracersThrough(int k, int row, int column, double input, double cover,
                             double capacity);
    // The cell's tracer storage grid from the layers': the mass summed, or the concentration of
    // a tracer that evaporates weighted by each layer's water.
    void SumLayerTracers(int row, int column);
    void RegisterLayerTracers();
    void FreeLayerTracers();
    // Statistics of every own cell in row order, with the glacier part of the cells.
    void AddStatistics();

    InterceptionSection section_;
    bool fromInterceptionPotential_ = false;
    int layerCount_ = 1;
    std::vector<Layer> layers_;  // 0..n
    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;

    Matrix regions_ = nullptr;     // "MPIRegions"
    Matrix waterInput_ = nullptr;  // mm per step
    Matrix elevation_ = nullptr;
    Matrix glacier_ = nullptr;  // glacierized share of the cell
    Matrix responseUnit_ = nullptr;
    Matrix masterUnit_ = nullptr;
    std::vector<Matrix> tracerInputs_;  // per tracer (from 1) its input concentration
};
