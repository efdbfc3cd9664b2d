#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"
#include "framework/zonesums.h"

struct IrrigationRule;
struct RiverLinkRecord;

// The cell and subbasin arithmetic of irrigation: plain values, no grid pool, no diagnostics.
namespace irrigationkernel
{

inline constexpr int kFromGroundwater = 1;
inline constexpr int kFromSurfaceWater = 2;

// What a cell's rule sees of the soil in the step.
struct CellSoil
{
    double rootMoisture;   // "SB_1_grid", m3/m3 over the root zone
    double lowThreshold;   // "SBLOW_grid", m3/m3
    double highThreshold;  // "SBHIGH_grid", m3/m3
    double etrToEtp;       // real over potential transpiration of the last step
    double rootDepth;      // m, first land-use layer
};

// The amount (mm per step) a rule applies in a step of stepMinutes dated month/day, previous
// being the amount of the step before. Schedules give their entry's daily amount for the day;
// thresholds start with the water that fills the root zone up to the upper threshold and keep
// that amount until the upper threshold is reached (sub-daily steps) or for the step alone
// (daily steps). Never below 0: a soil already above its upper threshold needs no water.
double RuleAmount(const IrrigationRule& rule, double previous, const CellSoil& soil,
                  double stepMinutes, int month, int day);

// The surface water of the subbasins 1..n, served from the reservoirs first and then from the
// rivers, upstream subbasins before those below them.
struct SurfaceWater
{
    int subbasins = 0;                 // n
    const double* demand = nullptr;    // [1..n] mm over the subbasin
    const double* share = nullptr;     // [0..n] area share; [0] the basin's area in km2
    const int* target = nullptr;       // [1..n] downstream subbasin, 0 at an outlet
    double* available = nullptr;       // maxirrig[0]: in mm over the subbasin, out served share
    double* fromReservoirs = nullptr;  // maxirrigFromReservoirs[0]: in available, out taken
    RiverLinkRecord* links = nullptr;  // [1..n] or null
    double stepMinutes = 0.0;
};

// The subbasins in serving order: every subbasin after all subbasins that drain into it, ties
// by index. Empty when a target lies outside 0..n or the targets form a loop; fault then names
// the first subbasin at fault.
std::vector<int> ServingOrder(int n, const int* target, int& fault);

// Serves every subbasin of order once and returns into factor[1..n] the share of each
// subbasin's demand that is delivered: the reservoir part in full plus the served share of the
// river part. Withdrawals lower the discharge of the river links of the subbasin and of every
// subbasin below it, and what the rivers below can still give.
void ServeSurfaceWater(const SurfaceWater& w, const std::vector<int>& order, double* factor);

}  // namespace irrigationkernel

// Irrigation sub-model. Its section "[irrigation]" is optional: without it, or with control
// flag 0, or in response-unit mode, every operation returns at once. Each step it sets the
// irrigation amount of every cell that carries a rule, caps groundwater irrigation at what the
// groundwater can give, shares the surface water of reservoirs and rivers among the subbasins,
// and adds the amounts, with their tracer concentrations, to "precipitation".
class irrigationclass : public teilmodellklasse
{
public:
    // args carry the soil model's zone data and the irrigation rules (positions from 1, or
    // none). status: 0, the fatal code, or 103 for any other exception; the constructor never
    // throws it.
    irrigationclass(int& status, const SubModelArguments& args, const char* sectionName);
    ~irrigationclass() override;

    // The surface-water demand per subbasin, handed to the routing; none when off.
    virtual ZoneRecord* GetIrrigationDemand();
    // The soil model's river-link records and runoff arrays.
    virtual void SetRiverLinkRecords(RiverLinkRecord* records);
    virtual void SetQgArray(SubbasinFlowArray arrays);
    // Links the soil model's tracer storage grids.
    virtual void LinkTracerStorage();
    // The routing's arrays ([flow index][subbasin]), held by the first instance. Without them
    // irrigation cannot share surface water: fatal (60) on every instance. Collective.
    virtual void SetMaxIrrigation(double** maxIrrig, double** maxIrrigFromReservoirs);
    virtual void SetRoutingTargets(int** targets);
    virtual void SetAbfrel(double** abfrel);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

    void InitTracers(int& status, int count, TracerDefinition* table,
                     StatisticEntry* statisticTable, int statisticCount) override;
    void CloseTracers() override;
    void ReleaseModule() override;
    // One step on every instance together: amounts on the own cells, the surface water shared
    // on the first instance (a fault there stops every instance), water input and statistics.
    // The amounts grid is written by the module that made it (the soil model, or the
    // interpolation of a meteorological variable "irrigation_amounts"), never twice a step.
    void Run(long hour, long day, long month, long year) override;

private:
    bool Active() const { return controlFlag != 0 && spinUp == 0; }
    // Without a decomposition this instance holds the whole basin and shares nothing.
    bool Alone() const { return decomposition == nullptr; }
    void Construct();
    // A WARNING naming the first own basin cell of "irrigation_codes" below 0 (not nodata) and
    // the count of such cells. Collective.
    void WarnOfCodesBelowZero();
    bool OwnCell(int row, int column) const;
    int SubbasinOf(int row, int column) const;
    // The cell's rule, null for none.
    const IrrigationRule* RuleOf(int row, int column) const;
    double CellWeight(int row, int column) const;
    // Step 3 on the own cells; the surface-water demand summed onto the first instance.
    void SetAmounts(int month, int day);
    // Reservoir and river shares on the first instance, their delivered shares to every one.
    void ShareSurfaceWater();
    void ScaleSurfaceAmounts();
    void SumDemand();
    void AddToWaterInput();
    // A null array of the routing: fatal 60 with its text, agreed over the instances.
    void RequireRoutingArray(bool present, const char* text);
    void FreeOwned();

    struct Files
    {
        std::string groundwaterFile;
        int groundwaterCode = 0;
        std::string surfaceFile;
        int surfaceCode = 0;
    } files_;
    IrrigationRule* rules_ = nullptr;
    int ruleCount_ = 0;
    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;

    Matrix regions_ = nullptr;
    Matrix subbasins_ = nullptr;
    Matrix codes_ = nullptr;
    Matrix amounts_ = nullptr;        // mm per step
    Matrix precipitation_ = nullptr;  // mm per step
    Matrix rootMoisture_ = nullptr;
    Matrix lowThreshold_ = nullptr;
    Matrix highThreshold_ = nullptr;
    Matrix etrToEtp_ = nullptr;
    Matrix rootDepth_ = nullptr;        // m
    Matrix maxPumping_ = nullptr;       // mm
    std::vector<Matrix> tracerInputs_;  // 1..tracers: CIN
    std::vector<Matrix> soilTracers_;   // 1..tracers: CSOIL

    ZoneStatistic groundwaterStatistic_;
    ZoneStatistic surfaceStatistic_;
    // The surface-water demand per subbasin (0..n): count, weighted sum and weight of the own
    // cells, summed onto the first instance in row order.
    std::vector<ZoneRecord> demand_;
    RowOrderedZoneSums demandSums_;
    std::vector<double> meanDemand_;      // 1..n, mm
    std::vector<double> delivered_;       // 1..n: delivered share of the demand
    std::vector<double> broadcast_;       // delivered shares and river concentrations
    std::vector<double> catchmentRatio_;  // 1..n: outlet catchment over subbasin area
    std::vector<double> reservoirWater_;  // 1..n: mm over the subbasin

    RiverLinkRecord* riverLinks_ = nullptr;
    SubbasinFlowArray runoff_ = nullptr;
    double** maxIrrig_ = nullptr;
    double** maxIrrigFromReservoirs_ = nullptr;
    int** routingTargets_ = nullptr;
    double** abfrel_ = nullptr;
};
