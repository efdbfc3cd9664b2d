#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/responseunit.h"
#include "framework/teilmod.h"
#include "soil/siltingupsection.h"
#include "tables/landuserecord.h"

class ExpressionParser;
class VariableList;

// Silting-up sub-model: on tilled land the kinetic energy of rain on uncovered soil accumulates
// since the last tillage, the infiltration capacity of the surface decays with it, and the water
// input (with the surface storage) beyond the capacity becomes direct runoff
// "DirectRunoffSiltingUp" (QDSU), taken off the water input that the soil model reads; the soil
// model books QDSU as direct runoff. Method 1 uses built-in parameters, method 2 the section's,
// method 3 the user's formulas. Its section is optional: without it, or with control flag 0, every
// operation returns at once.
class siltingupclass : public teilmodellklasse
{
public:
    // Reads the section, looks up the inputs, registers the five grids at consecutive free pool
    // entries and opens the statistics. status: 0, the fatal code (glacier grids 2, section 17,
    // subbasin table 10, formula block 400-402, inputs 33, pool 12), or 103 for any other
    // exception; the constructor never throws it.
    siltingupclass(int& status, const SubModelArguments& args, const char* sectionName);
    ~siltingupclass() override;

    // Closes the statistics and frees the own grids and their pool entries, then the base.
    void ReleaseModule() override;
    // The base tracer set-up, then each tracer's input concentration grid (interception's,
    // snow's, irrigation's or the input's; none: 33).
    void InitTracers(int& status, int count, TracerDefinition* table,
                     StatisticEntry* statisticTable, int statisticCount) override;
    void CloseTracers() override;
    // One step of every own cell, the statistics and the result grids. Every instance calls it
    // together. Fatal (403, on every instance): a formula answering an error, an output variable
    // undefined or not a finite number, a negative capacity.
    void Run(long hour, long day, long month, long year) override;

    // Writes the buffered statistics lines.
    virtual void FlushStatistics();
    // Water input: with interception first the first present of "snowcover_outflow",
    // "throughfall0" and "precipitation", else of "throughfall0", "snowcover_outflow" and
    // "precipitation" (none: 33).
    virtual void SelectWaterInputGrid(bool interceptionFirst);

private:
    // The first failure of a step in row order, kept inside the parallel loop without allocating
    // and reported after it.
    struct StepFault
    {
        int row = 0;  // 0: none
        int column = 0;
        int expression = -1;  // the formula at fault, -1 for an output variable
        const char* variable = "";
        double value = 0.0;
        bool undefined = false;  // the output variable is not defined by the formulas
        char answer[640] = {};
        CurveFault curve;  // a land-use curve that could not be evaluated
    };

    void Construct();
    void LookUpInputs();
    // Warns of a step longer than an hour, with the least a step must bring before any runoff
    // (methods 1 and 2, over the own tilled cells of every instance). Collective.
    void WarnOfLongStep();
    void RegisterGrids();
    void FreeOwned();

    const LanduseRecord* LanduseAt(int layer, int row, int column) const;
    // The cell's step; false with fault filled when a formula fails.
    bool ComputeCell(int row, int column, int dayOfYear, ExpressionParser* parser,
                     StepFault& fault);
    // Runs the formulas [first, last) on the cell's variables; false with fault filled on failure.
    bool RunFormulas(ExpressionParser& parser, std::size_t first, std::size_t last, int row,
                     int column, StepFault& fault) const;
    // Reads an output variable of the formulas; an undefined one gives fallback, or fails when
    // fallback is null.
    bool FormulaOutput(ExpressionParser& parser, const char* name, const double* fallback,
                       double& value, int row, int column, StepFault& fault) const;
    void ReportFault(const StepFault& fault);
    void CopyResponseUnits();
    void AddStatistics();

    SiltingUpSection section_;
    std::size_t capacityFormula_ = 0;  // the first formula evaluated after the energy update
    int layerCount_ = 1;
    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;
    ZoneStatistic dispositionStatistic_;
    ZoneStatistic runoffStatistic_;

    PoolGrid disposition_;  // Cv, 1/(J/m2)
    PoolGrid rainPause_;    // RP, days
    PoolGrid energy_;       // EK, J/m2
    PoolGrid tillage_;      // TSBB, days
    PoolGrid runoff_;       // QDSU, mm per step

    Matrix regions_ = nullptr;       // "MPIRegions"
    Matrix waterInput_ = nullptr;    // mm per step, lowered by QDSU
    Matrix storage_ = nullptr;       // "SurfStorSiltingUp", mm
    Matrix soilTypes_ = nullptr;     // position in the soil table
    Matrix elevation_ = nullptr;     // m
    std::vector<Matrix> landuse_;    // layers 1..m: position in the land-use table
    std::vector<Matrix> coverage_;   // layers 1..m: vegetation cover 0..1
    Matrix responseUnit_ = nullptr;  // response-unit mode only
    Matrix masterUnit_ = nullptr;
    MasterCellValues masters_;
    bool surfaceRouting_ = false;     // "SurfaceRoutingWeights" present: the storage stays
    bool interceptionFirst_ = false;  // the canopy takes the rain before the snow
    bool firstRun_ = true;
    std::vector<Matrix> tracerInputs_;  // per tracer (from 1) its input concentration

    // Method 3: one evaluator and variable list per thread, each used by one row at a time.
    std::vector<std::unique_ptr<VariableList>> variableLists_;
    std::vector<std::unique_ptr<ExpressionParser>> parsers_;
};
