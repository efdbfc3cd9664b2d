// The silting-up step: every own cell, the response-unit copy, statistics and result grids.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/responseunit.h"
#include "framework/stringhelpers.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "soil/expressionparser.h"
#include "soil/siltingup.h"
#include "soil/siltingupkernels.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace
{

// Computes one silting-up step. Run works through the own cells in parallel, and ComputeCell takes
// each from its tracers, cover and soil to the energy, the capacity and the split of the water.
// Faults are only noted inside the parallel loop and are raised after it, on all instances
// together. In response-unit mode only master cells are computed and their values are then copied
// to the rest, before statistics and result grids are written. The rain pause, the energy and,
// beside the surface routing, the storage and its tracers carry over from one step to the next.
const char* const kErrorBanner = "\n-----------------error------------\n";
// The inputs of the formulas: the soil's ten parameters are A..J.
constexpr const char* kParameterNames[10] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
constexpr double kNoEnergy = 0.0;  // W when the formulas leave the unit energy undefined
// V when no formula sets it: the surface then takes in nothing on tilled land.
constexpr double kNoCapacity = 0.0;

}  // namespace

const LanduseRecord* siltingupclass::LanduseAt(int layer, int row, int column) const
{
    // The result can be null, so callers test it before use; a cell without a land use counts as
    // untilled.
    return LanduseRecordAt(landuseTable, landuse_[layer][row][column], nodata);
}

void siltingupclass::Run(long hour, long day, long month, long year)
{
    teilmodellklasse::Run(hour, day, month, year);
    if (controlFlag == 0)
    {
        return;
    }
    if (firstRun_)
    {
        // The surface routing is built after silting-up: its grids are there from the first step.
        surfaceRouting_ = FindGrid("SurfaceRoutingWeights", true) != 0;
        firstRun_ = false;
    }
    // Opens the interval that CompleteInterval closes below; AddStatistics must run between the
    // two.
    dispositionStatistic_.statistic->NewInterval();
    runoffStatistic_.statistic->NewInterval();
    for (int t = 1; t <= tracerCount; ++t)
    {
        tracerRecords[t].zoneStatistic->NewInterval();
    }
    if (section_.method == 3)
    {
        // The evaluators are made before the parallel region, because growing the vectors inside
        // it would race with the threads reading them. With 8 threads the first step makes 8 and
        // later steps find them there; the lists never shrink between steps.
        const std::size_t threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
        while (parsers_.size() < threads)
        {
            variableLists_.push_back(std::make_unique<VariableList>());
            // The evaluator keeps a plain pointer to its list. The list lives on the heap, so
            // later growth of the vector does not move it.
            parsers_.push_back(std::make_unique<ExpressionParser>(variableLists_.back().get()));
        }
    }
    CurveFault dateFault;
    // The same for all cells, so it is worked out once. A bad date is only noted here and raised
    // after the loop, where all instances stop together.
    const int dayOfYear = LanduseRecord::DayOfYear(static_cast<int>(day), static_cast<int>(month),
                                                   static_cast<int>(year), dateFault);

    StepFault fault;
#pragma omp parallel
    {
        // A null evaluator is also the sign for ComputeCell to use the built-in law instead of the
        // formulas.
        ExpressionParser* parser =
            section_.method == 3 ? parsers_[static_cast<std::size_t>(omp_get_thread_num())].get()
                                 : nullptr;
        // One fault per thread, so the loop itself needs no lock.
        StepFault own;
#pragma omp for schedule(runtime)
        // Rows can run in any order, because a cell reads and writes grid values at its own row
        // and column only.
        for (int r = firstRow; r <= lastRow; ++r)
        {
            const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
            const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
            // An OpenMP loop cannot be left early; after a fault the thread's remaining rows pass
            // without computing a cell.
            for (int c = first; c <= last && own.row == 0; ++c)
            {
                // In response-unit mode a cell that is no master is left out here and filled by
                // CopyResponseUnits.
                if (!InOwnBasin(regions_, r, c) ||
                    (masterUnit_ != nullptr && masterUnit_[r][c] == nodata))
                {
                    continue;
                }
                // The returned flag is not needed: a failure sets own.row, which ends the column
                // loop.
                ComputeCell(r, c, dayOfYear, parser, own);
            }
        }
        if (own.row != 0)
        {
#pragma omp critical(TarnuSiltingUpFault)
            {
                // Keeps the smallest row, then the smallest column, whichever thread arrives
                // first: of faults at (12,7), (15,1) and (12,3) the last is reported.
                if (fault.row == 0 || own.row < fault.row ||
                    (own.row == fault.row && own.column < fault.column))
                {
                    fault = own;
                }
            }
        }
    }
    // An exception must not leave a parallel region, so this is the first place where a fault can
    // be thrown. Every instance has to make this call, including those without a fault.
    StopTogether(
        [&]
        {
            ThrowIfFault(*diagnostics, dateFault);
            ReportFault(fault);
        },
        "silting-up stopped on another instance (see its message)");

    // Must come before the statistics and the result grids, which also cover the cells that are no
    // masters.
    if (masterUnit_ != nullptr)
    {
        CopyResponseUnits();
    }
    AddStatistics();
    for (ZoneStatistic* s : {&dispositionStatistic_, &runoffStatistic_})
    {
        s->statistic->CompleteInterval(currentYear, currentMonth, currentDay, currentHour, 1);
    }
    for (const PoolGrid* grid : {&disposition_, &rainPause_, &energy_, &tillage_, &runoff_})
    {
        WriteResultGrids(grid->index, true, false);
    }
    for (int t = 1; t <= tracerCount; ++t)
    {
        tracerRecords[t].zoneStatistic->CompleteInterval(currentYear, currentMonth, currentDay,
                                                         currentHour, 1);
        WriteResultGrids(tracerRecords[t].storageIndex, true, false);
    }
}

// Works in a fixed order: the tracers take up the new water while storage and input still hold
// their old values, then the state grids and the capacity are updated, then the water is split,
// and last the tracers are divided according to that split. A false return leaves the cell partly
// updated, which is acceptable only because Run then stops the model.
bool siltingupclass::ComputeCell(int r, int c, int dayOfYear, ExpressionParser* parser,
                                 StepFault& fault)
{
    double& storage = storage_[r][c];
    if (!surfaceRouting_)
    {
        // Without the routing nothing stays on the surface, so the split starts from this step's
        // water input alone.
        storage = 0.0;
    }
    double& water = waterInput_[r][c];

    for (int t = 1; t <= tracerCount; ++t)
    {
        const TracerDefinition& tracer = tracers[t];
        TracerRecord& carried = tracerRecords[t];
        double& stored = carried.storage[r][c];
        // The storage's water went on with the last step's runoff and water input: its tracer
        // with it. Kept, it would leave a second time with the next runoff. Beside the surface
        // routing the grid holds the concentration of the water the routing left on the cell.
        if (!surfaceRouting_)
        {
            stored = 0.0;
        }
        else if (tracer.evaporating == 0)
        {
            // Turns the concentration into an amount, so that the input can be added to it. It
            // needs the storage from before the split: 2 mm at concentration 5 give 10, and 3 mm
            // of input at 1 raise that to 13.
            stored *= storage;
        }
        // The decay over this sub-model's own step, never the shared definition's.
        if (tracer.radioactive != 0)
        {
            // Done before the input is added, so the water arriving in this step does not decay
            // yet.
            stored *= carried.decayFactor;
        }
        // Without input there is nothing to mix, and with an empty storage as well both weights of
        // the mean would be zero.
        if (water > 0.0)
        {
            const double input = tracerInputs_[t][r][c];
            // An evaporating tracer is kept as a concentration, any other as an amount.
            stored = tracer.evaporating != 0 ? WeightedMean(stored, input, storage, water)
                                             : stored + water * input;
        }
    }

    // The top layer is the highest with a land use; the tillage is that of the first.
    int top = 1;
    // Stops above layer 1, so the first layer is the result even when no layer has a land use.
    for (int k = layerCount_; k > 1; --k)
    {
        if (landuse_[k][r][c] != nodata)
        {
            top = k;
            break;
        }
    }
    // Without a land use, residue and tillage count stay 0 and the cell is treated as untilled.
    const LanduseRecord* landuse = LanduseAt(1, r, c);
    double residue = 0.0;
    int tillageCount = 0;
    std::span<const int> tillageDays;
    if (landuse != nullptr)
    {
        residue = landuse->GetResidueCoverage(
            static_cast<int>(currentDay), static_cast<int>(currentMonth),
            static_cast<int>(currentYear), 1, r, c, elevation_[r][c], fault.curve);
        landuse->GetSoilTillage(tillageCount, tillageDays);
        // The curve code alone would go unnoticed: Run recognises a fault by its row.
        if (fault.curve.code != 0)
        {
            fault.row = r;
            fault.column = c;
            return false;
        }
    }
    // Residue and plants can overlap: 0.7 and 0.5 count as full cover, not as 1.2, which would
    // leave a negative uncovered share.
    const double cover = std::min(1.0, residue + coverage_[top][r][c]);

    const double soilPosition = soilTypes_[r][c];
    // Entry 0 holds the highest valid position. A NaN fails both comparisons and counts as an
    // unknown soil.
    const bool knownSoil =
        soilTable != nullptr && soilPosition >= 1.0 && soilPosition <= soilTable[0].code;
    const SoilRecord* soil = knownSoil ? &soilTable[static_cast<int>(soilPosition)] : nullptr;
    siltingkernel::GrainFractions fractions;
    if (soil != nullptr)
    {
        fractions = {soil->clay,
                     soil->silt,
                     soil->sand,
                     {soil->stones1, soil->stones2, soil->stones3, soil->stones4}};
    }
    const double grainDiameter = siltingkernel::GrainDiameter(fractions);

    const bool tilled = tillageCount > 0;
    const double tsbb = siltingkernel::DaysSinceTillage(dayOfYear, tillageDays, tillageCount);
    tillage_.data[r][c] = tsbb;
    const double intensity = siltingkernel::Intensity(water, timeStep);
    double& pause = rainPause_.data[r][c];
    // The grid still holds the pause up to the last step and is replaced by the new one, which the
    // energy below needs; the order must stay.
    pause = siltingkernel::RainPause(intensity, pause, timeStep);
    double& energy = energy_.data[r][c];
    const double energyBefore = energy;
    const double zone = zoneGrid[r][c];
    // The zone code is checked against the range of the index before it is used. Position 0 means
    // no zone, and such a cell gets a minimum pause of 0.
    const int position = zoneIndex != nullptr && zone >= 0.0 && zone <= maxZoneCode
                             ? zoneIndex[static_cast<int>(zone)]
                             : 0;
    const double minimumPause =
        position >= 1 && position < static_cast<int>(section_.minimumRainPause.size())
            ? section_.minimumRainPause[static_cast<std::size_t>(position)]
            : 0.0;

    double disposition = 0.0;
    double capacity = 0.0;
    if (parser == nullptr)
    {
        const SiltingUpParameters& p = section_.parameters;
        // The capacity must come last, since it uses the energy of this step, not that of the step
        // before.
        const double finalCapacity = siltingkernel::FinalCapacity(p, grainDiameter, fractions.sand);
        disposition = siltingkernel::Disposition(p, grainDiameter, fractions.sand, tsbb);
        // The energy is both input and result: the old sum goes in and the new one replaces it in
        // the grid.
        energy = siltingkernel::Energy(energy, tsbb, minimumPause, pause, cover, intensity,
                                       siltingkernel::UnitKineticEnergy(intensity), timeStep);
        capacity = siltingkernel::Capacity(disposition, energy, p.a, finalCapacity, timeStep);
        // Without sand (100 sand)^D and ^F are infinite for the usual negative exponents.
        if (tilled && !(std::isfinite(capacity) && std::isfinite(disposition)))
        {
            fault.row = r;
            fault.column = c;
            fault.variable = "capacity";
            fault.value = capacity;
            return false;
        }
    }
    else
    {
        VariableList& v = parser->Variables();
        // The list still holds the previous cell's variables. Left there, an output that the
        // formulas fail to set would be found with a neighbour's value instead of being reported.
        v.ClearVariables();
        // The soil's parameters count from 1, so A is element 1 and J element 10. An unknown soil
        // gives zeros.
        for (int i = 0; i < 10; ++i)
        {
            v.SetVariable(kParameterNames[i],
                          soil != nullptr ? soil->siltingUpParameters[i + 1] : 0.0);
        }
        v.SetVariable("K", grainDiameter);
        v.SetVariable("L", fractions.sand);
        v.SetVariable("M", fractions.clay);
        v.SetVariable("N", fractions.silt);
        v.SetVariable("O", tsbb);
        v.SetVariable("P", intensity);
        // Up to the capacity the formulas see the energy of the last step; Q is set again after
        // the update.
        v.SetVariable("Q", energyBefore);
        v.SetVariable("R", timeStep);
        double initial = 0.0;
        double finalCapacity = 0.0;
        double unitEnergy = 0.0;
        // Stops at the first failure, so the fault describes that one. Z, Y and X have no fallback
        // and must be defined, whereas a missing W counts as 0. X and Y are read here only for
        // this check; the formula of V takes them from the variable list.
        if (!RunFormulas(*parser, 0, capacityFormula_, r, c, fault) ||
            !FormulaOutput(*parser, "Z", nullptr, disposition, r, c, fault) ||
            !FormulaOutput(*parser, "Y", nullptr, finalCapacity, r, c, fault) ||
            !FormulaOutput(*parser, "X", nullptr, initial, r, c, fault) ||
            !FormulaOutput(*parser, "W", &kNoEnergy, unitEnergy, r, c, fault))
        {
            return false;
        }
        energy = siltingkernel::Energy(energy, tsbb, minimumPause, pause, cover, intensity,
                                       unitEnergy, timeStep);
        // The reason for splitting the formulas: from the one that assigns V onwards they see the
        // energy including this step's rain.
        v.SetVariable("Q", energy);
        if (!RunFormulas(*parser, capacityFormula_, section_.expressions.size(), r, c, fault) ||
            !FormulaOutput(*parser, "V", &kNoCapacity, capacity, r, c, fault))
        {
            return false;
        }
        // A negative capacity would take more than the water input as runoff.
        if (capacity < 0.0)
        {
            fault.row = r;
            fault.column = c;
            fault.variable = "V";
            fault.value = capacity;
            return false;
        }
    }
    disposition_.data[r][c] = disposition;

    // Takes the old storage and water input, so it has to come before both are overwritten below.
    const siltingkernel::WaterSplit split =
        siltingkernel::SplitWater(water, storage, capacity, tilled);
    storage = split.total;
    // Writes into the grid that SelectWaterInputGrid chose, so what runs off here is no longer
    // offered to the soil.
    water = split.passed;
    runoff_.data[r][c] = split.runoff;

    for (int t = 1; t <= tracerCount; ++t)
    {
        TracerRecord& carried = tracerRecords[t];
        double& stored = carried.storage[r][c];
        double& leaving = carried.flux[r][c];  // concentration of QDSU
        if (!(split.runoff > 0.0))
        {
            // Without runoff there is no concentration to give, and the divisions below would be
            // by zero.
            leaving = 0.0;
        }
        else if (tracers[t].evaporating != 0)
        {
            // Already a concentration, which stays the same in the water that leaves and in the
            // water that remains.
            leaving = stored;
        }
        else
        {
            // The share of the amount that belongs to the water leaving, at most max_conc.
            const double amount =
                std::min(split.runoff * tracers[t].maxConc, stored * split.runoff / split.total);
            // With an amount of 13 in 5 mm, a runoff of 2 mm and a maxConc of 2, the share would
            // be 13 * 2 / 5 = 5.2 but is held to 2 * 2 = 4. The runoff then carries 4 / 2 = 2, and
            // the 9 left over stay with the water passed on.
            stored -= amount;
            leaving = amount / split.runoff;
        }
        // The soil model gives the water passed on this concentration: the routing's water in it
        // carries its own tracer, not the rain's.
        if (surfaceRouting_ && tracers[t].evaporating == 0)
        {
            // The counterpart of the multiplication by the storage at the start of the next step.
            // In the example above 9 / 3 mm = 3; without water passed on the value is set to 0.
            stored = split.passed > 0.0 ? stored / split.passed : 0.0;
        }
    }
    return true;
}

bool siltingupclass::RunFormulas(ExpressionParser& parser, std::size_t first, std::size_t last,
                                 int row, int column, StepFault& fault) const
{
    // The order counts: a formula can use what earlier ones assigned in the same variable list. An
    // empty range succeeds, as when no formula assigns V.
    for (std::size_t i = first; i < last; ++i)
    {
        const char* answer = parser.Evaluate(section_.expressions[i]);
        if (std::strstr(answer, "Error") != nullptr)
        {
            fault.row = row;
            fault.column = column;
            // An index of 0 or more is what tells ReportFault that a formula failed and not an
            // output variable.
            fault.expression = static_cast<int>(i);
            // Copied into the fixed buffer because the fault is reported long after this call; a
            // longer answer is cut at 639 characters.
            std::snprintf(fault.answer, sizeof fault.answer, "%s", answer);
            return false;
        }
    }
    return true;
}

bool siltingupclass::FormulaOutput(ExpressionParser& parser, const char* name,
                                   const double* fallback, double& value, int row, int column,
                                   StepFault& fault) const
{
    const bool defined = parser.GetVariable(name, value);
    if (!defined && fallback != nullptr)
    {
        // The fallback covers only a variable that was never set. One that is set but infinite
        // still fails below, W and V included.
        value = *fallback;
        return true;
    }
    // "1/0" answers "Ans = inf" without an error: an infinite or undefined output is caught
    // here, not passed on as a capacity.
    if (defined && std::isfinite(value))
    {
        return true;
    }
    fault.row = row;
    fault.column = column;
    fault.variable = name;
    fault.value = defined ? value : std::nan("");
    fault.undefined = !defined;
    return false;
}

void siltingupclass::ReportFault(const StepFault& fault)
{
    // Rows count from 1, so row 0 means that no cell failed.
    if (fault.row == 0)
    {
        return;
    }
    // A curve fault leaves the other fields at their defaults and would be taken for a soil or
    // formula fault further down, so it is tested first.
    ThrowIfFault(*diagnostics, fault.curve);
    const std::string cell =
        " (row " + std::to_string(fault.row) + ", column " + std::to_string(fault.column) + ")";
    if (fault.expression >= 0)
    {
        Fail(kFormulaAnswer,
             std::string(kErrorBanner) + "in instance " + moduleName + "\nexpression " +
                 section_.expressions[static_cast<std::size_t>(fault.expression)] +
                 " could not be parsed correctly. Parser message: " + fault.answer + cell);
    }
    // With methods 1 and 2 the only fault left is a capacity or disposition that is not finite on
    // tilled land.
    if (section_.method != 3)
    {
        const SoilRecord& soil = soilTable[static_cast<int>(soilTypes_[fault.row][fault.column])];
        Fail(kSoilTableError,
             std::string(kErrorBanner) + "in instance " + moduleName + "\nsoil " +
                 std::to_string(soil.code) + " (" + soil.name + ") has a sand fraction of " +
                 NumberText(soil.sand) + ": silting-up method " + std::to_string(section_.method) +
                 " gives tilled land an infiltration capacity of " + NumberText(fault.value) +
                 cell + "; the formulas of I_inf and C_v need sand");
    }
    // Can only concern X, Y or Z, since W and V have fallbacks.
    if (fault.undefined)
    {
        Fail(kFormulaAnswer, std::string(kErrorBanner) + "in instance " + moduleName +
                                 "\nthe SiltingUpExpressions do not define " + fault.variable +
                                 cell + " (at least X, Y and Z must be initialized)");
    }
    Fail(kFormulaAnswer, std::string(kErrorBanner) + "in instance " + moduleName +
                             "\nthe SiltingUpExpressions give " + fault.variable + " = " +
                             NumberText(fault.value) + cell +
                             (std::strcmp(fault.variable, "V") == 0 && fault.value < 0.0
                                  ? ": a negative capacity would take more than the water input"
                                  : ": the outputs must be finite numbers"));
}

void siltingupclass::CopyResponseUnits()
{
    // The master cells are searched for once, at the first step, and kept for the later ones.
    if (!masters_.Found())
    {
        masters_.Find(responseUnit_, masterUnit_, regions_, firstRow, lastRow, ncols, nrows, nodata,
                      rank, instanceCount);
    }
    int unknownRow = 0;
    int unknownColumn = 0;
    // The order of this list is the order of the values read back below. A grid added to the
    // cell's results has to be added here too, or cells that are no masters would keep old values
    // in it.
    const std::vector<Matrix> copied = {storage_,     tillage_.data,     rainPause_.data,
                                        energy_.data, disposition_.data, waterInput_,
                                        runoff_.data};
    // Runs on every instance, since a cell's master may lie in another one's rows.
    masters_.Share(copied, {}, 0);
    for (int r = firstRow; r <= lastRow && unknownRow == 0; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            // Master cells already hold their own results.
            if (!InOwnBasin(regions_, r, c) || masterUnit_[r][c] != nodata)
            {
                continue;
            }
            const double* values = masters_.ValuesOf(responseUnit_[r][c]);
            // Only noted here: an exception from inside the loop would leave the other instances
            // waiting in the common stop below.
            if (values == nullptr)
            {
                unknownRow = r;
                unknownColumn = c;
                break;
            }
            for (Matrix grid : copied)
            {
                // The pointer moves on by one value per grid, in the order of the list above.
                grid[r][c] = *values++;
            }
        }
    }
    StopTogether(
        [&]
        {
            if (unknownRow != 0)
            {
                Fail(kGridNotFound, "response unit " +
                                        NumberText(responseUnit_[unknownRow][unknownColumn]) +
                                        " of row " + std::to_string(unknownRow) + ", column " +
                                        std::to_string(unknownColumn) +
                                        " in HydrologicResponseUnits has no master cell in "
                                        "MasterHydrologicResponseUnits; needed within " +
                                        moduleName);
            }
        },
        "silting-up stopped on another instance (see its message)");
}

void siltingupclass::AddStatistics()
{
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (!InOwnBasin(regions_, r, c))
            {
                continue;
            }
            // Response-unit copies are counted like computed cells, so this has to run after
            // CopyResponseUnits.
            const double runoff = runoff_.data[r][c];
            AddToStatistic(dispositionStatistic_, r, c, disposition_.data[r][c]);
            AddToStatistic(runoffStatistic_, r, c, runoff);
            const double zone = zoneGrid[r][c];
            // The tracer sums are kept by zone, so a cell outside the known zone codes adds to the
            // two statistics above but not to these.
            if (tracerCount < 1 || zoneIndex == nullptr || zone < 0.0 || zone > maxZoneCode)
            {
                continue;
            }
            const int index = zoneIndex[static_cast<int>(zone)];
            const double area = relativeCellArea != nullptr ? relativeCellArea[r][c] : 1.0;
            for (int t = 1; t <= tracerCount; ++t)
            {
                // Hands over the tracer load and the water it belongs to, so that a mean can be
                // weighted by runoff: 2 mm at concentration 3 on a relative area of 0.5 add 3 and
                // 1. A dry cell adds 0 to both and does not dilute the mean.
                tracerRecords[t].zoneStatistic->AddSums(r, c, index, runoff,
                                                        runoff * tracerRecords[t].flux[r][c] * area,
                                                        runoff * area);
            }
        }
    }
}
