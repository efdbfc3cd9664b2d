#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "routing/abstractionrule.h"
#include "routing/al_class.h"
#include "routing/descriptiontext.h"
#include "routing/routingelement.h"

// The pool grids of a lake (a reservoir with the lake model on), linked by its description.
struct LakeGridLinks
{
    Matrix lakeCodes = nullptr;          // "lake_codes"
    Matrix pondingStorage = nullptr;     // mm, "ponding_storage" or "ponding_storage_top"
    Matrix maxPondingStorage = nullptr;  // mm, "max_ponding_storage"
    Matrix zoneGrid = nullptr;           // "zonegrid_soilmodel"
    Matrix elevation = nullptr;          // m, "[elevation_model]"
    Matrix realTranspiration = nullptr;  // mm, "real_transpiration0"
    Matrix downwardExchange = nullptr;   // m/s, "q_downext"; none without groundwater coupling
    Matrix baseflow = nullptr;           // m/s, "baseflow"; may be none
    Matrix precOnLakes = nullptr;        // mm, "PrecOnLakes"
    // Tracers 1..n: the soil model's pond tracer at the lake cells, a whole grid: a mass (the
    // concentration times mm of pond water) for a tracer that does not evaporate, a
    // concentration for one that does.
    std::vector<Matrix> pondTracers;
};

// The water-level/volume table of a lake: levels (m a.s.l.) and volumes (m3), both descending from
// row 0, the highest lake surface, to the last row, the lake's lowest elevation with volume 0.
struct LevelVolumeTable
{
    std::vector<double> levels;
    std::vector<double> volumes;
    int RowCount() const { return static_cast<int>(levels.size()); }
};

// The levels of a lake's table from its top T and height H = T - bottom (m): steps of 0.01 m over
// the first 4 m, of 0.02 m to 14 m and of 0.05 m below, the bottom last.
std::vector<double> LakeTableLevels(double top, double height);

// y at x by the two rows of xs around x (xs descending; ys the other column), extrapolated from
// the first or last two rows beyond the table.
double InterpolateDescending(const std::vector<double>& xs, const std::vector<double>& ys,
                             double x);

// One term of a reservoir's balance of a step.
struct BalanceTerm
{
    double volume = 0.0;  // m3
    double depth = 0.0;   // mm over the wet lake area
    double rate = 0.0;    // m3/s
};

// The terms in the order of the output columns.
struct ReservoirBalance
{
    BalanceTerm Qin;    // inflow from the description's channels and inflows
    BalanceTerm Qout;   // release by the rule
    BalanceTerm Irrig;  // withdrawal for irrigation
    BalanceTerm QGW;    // exchange with groundwater on the lake cells
    BalanceTerm ETR;    // real evapotranspiration from the lake cells
    BalanceTerm PREC;   // precipitation on the lake cells
    BalanceTerm dV;     // Qin + QGW + PREC - ETR - Irrig - Abstr - Qout
    BalanceTerm Abstr;  // abstractions taken from the reservoir
    BalanceTerm Err;    // V - V(previous step) - dV
};

using AbstractionList = std::vector<std::unique_ptr<AL_class>>;

// One reservoir or lake (SP entry) of a routing description. It holds the water of the
// description at the end of its channels and releases it by its operation rule; with the lake
// model on it is a lake whose water lies as ponding storage on the cells of its code in
// "lake_codes", level over all of them.
class SP_class
{
public:
    SP_class() = default;
    virtual ~SP_class() = default;
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;

    virtual void MakeFullPath(const char* directory, std::string& name);
    // Appends the buffered output rows to the output file (flag > 0); faults 65 and 18.
    virtual void FlushOutput(int flag);
    // One output row of the step: level, wet area, volume, the balance terms, concentrations.
    virtual void BufferOutputRow(long year, long month, long day, long hour);
    // Reads the SP entry at which text stands: output file, start volume and concentrations,
    // dTmin. Faults: 35, 17, 40.
    virtual void ParseReservoir(DescriptionText& text);
    // The rule section "[abstraction_rule_reservoir_<code>]" (missing: 34; faults of the section:
    // 17, 40; a lake's rule of one row: 17).
    virtual void ReadRules(std::FILE* file);
    // Returns the line of the header.
    virtual int FindSection(std::FILE* file, const std::string& header);
    // Takes the description's settings; before ParseReservoir.
    virtual void InitElement(const RoutingElementContext& context);
    // A lake's cells (checked: one level of DEM + MAXPOND, 213, within the description's subbasin,
    // 224, at least one, 224) and its level/volume table, written to "W_V_Table_<code>.dat" (225);
    // nothing for a plain reservoir.
    virtual void BuildLevelVolumeTable();
    // Conversions by the table; 0 for a plain reservoir.
    virtual double LevelFromVolume(double V);
    virtual double VolumeFromLevel(double level);
    // Sums the water of the lake cells into s (volume at 0, concentrations at 1..n); returns the
    // volume.
    virtual double SumLakeCells(std::vector<double>& s);
    // The mean release (m3/s) of the step by the rule, in sub-steps of dTmin, drawing the
    // abstractions of mode 8 among the first count of abstractions from the working volume (their
    // rates become the step's means). channelQueue: the routing's queues, or none.
    virtual double RuleValue(const std::vector<std::vector<double*>>* channelQueue,
                             const AbstractionList& abstractions, int count, long year, long month,
                             long day, long hour, double Qin, double dt);
    // Spreads the volume V over the lake cells, flat at one level (returned), with the
    // reservoir's concentrations.
    virtual double UpdateLevel(double V);
    // The state from the lake cells' level (lake grids read from files).
    virtual void VolumeFromLakeCells();
    // Creates the output file with its header (fault 37).
    virtual void OpenOutputFile();
    // One step (dt minutes): values[0] the inflow (m3/s), subbasinOutflow[k] at the
    // description's subbasin the arriving concentrations; irrigationVolume and abstractionVolume
    // (m3) taken out first. Year < 1: a warm-up pass that changes no volume.
    virtual void ComputeBalance(const std::vector<std::vector<double*>>* channelQueue,
                                const std::vector<std::vector<double>>& subbasinOutflow,
                                const std::vector<double>& values,
                                const AbstractionList& abstractions, int count, double dt,
                                double irrigationVolume, double abstractionVolume, long year,
                                long month, long day, long hour);
    // (|wa| a + |wb| b) / (|wa| + |wb|), 0 when both weights are 0.
    virtual double WeightedMean(double a, double b, double wa, double wb);
    virtual void LinkLakeGrids(LakeGridLinks links);
    // The release at the start of the run by the rule without inflow, at most the start volume
    // over one step of dt minutes; kept as the outflow of the last step.
    virtual void SetStartRelease(const RoutingDate& start, double dt);
    // The header of the reservoir's rule section.
    std::string RuleSectionName() const;

    int Code() const { return code_; }
    int LakeFlag() const { return lakeFlag_; }
    const std::string& OutputFile() const { return outputFile_; }
    // Volume (m3) at 0, tracer concentrations at 1..n.
    const std::vector<double>& State() const { return state_; }
    const std::vector<double>& PreviousState() const { return previousState_; }
    // V and c1..cn of a warm start, as a stored run left them; state holds n + 1 values.
    void RestoreState(const std::vector<double>& state) { state_ = state; }
    double Outflow() const { return outflow_; }  // m3/s of the last step
    double dTmin() const { return dTmin_; }      // s
    const LakeGridLinks& LakeGrids() const { return lakeGrids_; }
    const ElementOutputBuffer& OutputBuffer() const { return output_; }
    const AbstractionRule& Rule() const { return rule_; }
    const LevelVolumeTable& Table() const { return table_; }
    const ReservoirBalance& Balance() const { return balance_; }
    double WetArea() const { return wetArea_; }  // m2
    // The lake level from which the rule's release above its top row rises to the inflow.
    double OverflowLevel() const { return overflowLevel_; }
    int LakeCellCount() const { return static_cast<int>(cells_.size()); }
    // First and last row and column of the lake's cells.
    std::array<int, 4> BoundingBox() const
    {
        return {firstColumn_, firstRow_, lastColumn_, lastRow_};
    }

private:
    struct LakeCell
    {
        int row;
        int column;
        double elevation;  // m, DEM
    };
    bool HoldsWater(const LakeCell& cell) const
    {
        return lakeGrids_.pondingStorage[cell.row][cell.column] > 0.0;
    }
    double CellArea() const { return context_.cellsize * context_.cellsize; }  // m2
    // The concentration of tracer k in the cell's pond (0 without one or without water).
    double TracerStorage(int k, const LakeCell& cell) const;
    // The amount of tracer k in the cell's pond: concentration times m3.
    double TracerAmount(int k, const LakeCell& cell) const;
    // Sets the cell's pond to concentration value of tracer k, over the ponding storage it holds.
    void SetTracerStorage(int k, const LakeCell& cell, double value);
    // The level at which the lake cells hold exactly V, and the volume they hold at a level: the
    // spreading over the cells keeps the volume, which the table's interpolation would not.
    double ExactLevel(double V) const;
    double ExactVolume(double level) const;
    void WriteLevelVolumeTable() const;
    [[noreturn]] void LakeFault(int code, const std::string& what) const;

    std::array<int, 12> daysPerMonth_ = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    RoutingElementContext context_;
    int lakeFlag_ = 0;
    RoutingDate date_;                   // of the current step
    std::vector<double> state_;          // V and c1..cn
    std::vector<double> previousState_;  // the same of the previous step
    std::vector<double> lakeCellState_;  // the same summed from the lake cells
    double outflow_ = 0.0;               // m3/s of the last step
    ReservoirBalance balance_;
    double wetArea_ = 0.0;  // m2, A
    double dTmin_ = 60.0;   // s
    ElementOutputBuffer output_;
    std::string outputFile_;
    LakeGridLinks lakeGrids_;
    LevelVolumeTable table_;
    int firstColumn_ = 0;
    int firstRow_ = 0;
    int lastColumn_ = 0;
    int lastRow_ = 0;
    int code_ = 0;  // equal to its code in "lake_codes"; 0 while not set up
    AbstractionRule rule_;
    double overflowLevel_ = 0.0;   // m a.s.l.
    std::vector<LakeCell> cells_;  // in row order
    // The lake cells' elevations ascending and their running sums, for the exact level of a
    // volume.
    std::vector<double> sortedElevations_;
    std::vector<double> elevationSums_;  // [k] = sum of the k lowest
    std::vector<double> tracerMix_;      // per tracer scratch of the balance
    std::vector<double> drawn_;          // per abstraction scratch of the rule (m3)
};
