// The glacier and permafrost parts of the snow time step: the glacier-cell branch of the cell
// loop, the thaw depth, the glacier statistics, the glacier reservoirs and the glacier grids.
#include <algorithm>
#include <cmath>

#include "evapsnow/snowglacier.h"
#include "framework/zonalstatistic.h"

namespace
{

using glacierkernel::MeltFactors;

// As zonalstatistic::AddValue does for a statistic with the relative cell area as its weights.
void AddToSums(ZoneTotals& sums, const double* const* weights, int row, int column, int zone,
               double value, double weight)
{
    // Without a weight grid, or where the grid holds no value for the cell, w is the plain weight.
    // Otherwise the cell's area scales it: area 0.5 and weight 0.25 give w = 0.125.
    const double g = weights != nullptr ? weights[row][column] : zonalstatistic::kGridNodata;
    const double w = g > zonalstatistic::kGridNodata ? g * weight : weight;
    // The value goes in multiplied by w and w goes in beside it, so that Mean gets the
    // area-weighted mean back by dividing the two.
    sums.Add(row, column, zone, weight, value * w, w);
}

// A zone that received no weight yields 0 instead of a division by zero.
double Mean(const ZoneRecord& record)
{
    return record.weight != 0.0 ? record.sum / record.weight : 0.0;
}

}  // namespace

// Zeroes the step's melt grids before GlacierCell runs. GlacierCell leaves by an early return
// while snow covers the glacier or the air is too cold, and then writes no ice or firn melt;
// without this reset AddGlacierStatistics would count the last step's melt again.
void schneemodellklasse::StartGlacierCell(int row, int column)
{
    GlacierPart& g = *glacier_;
    g.meltFromFirn.data[row][column] = 0.0;
    g.meltFromIce.data[row][column] = 0.0;
    if (g.dynamic)
    {
        g.snowMelt.data[row][column] = 0.0;
        g.snowMeltOnly.data[row][column] = 0.0;
        g.sharesOld.data[row][column] = g.fraction[row][column];
    }
}

// Only dynamic glaciers keep a snow pack of their own beside the open one, so for static glaciers
// there is nothing to empty here.
void schneemodellklasse::ClearGlacierStorages(int row, int column)
{
    GlacierPart& g = *glacier_;
    if (g.dynamic)
    {
        g.solid.data[row][column] = 0.0;
        g.liquid.data[row][column] = 0.0;
        g.total.data[row][column] = 0.0;
    }
}

// Runs one step of a cell with glacier. pack, out and step carry the snow of the open part back to
// the caller; the glacier's own snow, its outflow and the ice and firn melt go into the grids of
// glacier_. Snow comes first, because ice and firn melt only once the snow left after the step is
// gone, and their melt is reduced by the snow melt of the same step.
void schneemodellklasse::GlacierCell(int row, int column, const snowkernel::Forcing& forcing,
                                     snowkernel::Pack& pack, snowkernel::Outflow& out,
                                     snowkernel::CallResult& step)
{
    GlacierPart& g = *glacier_;
    const IceFirnSection& s = g.section;
    const double t = temperature_[row][column];
    // A missing debris grid or a nodata cell counts as factor 1, which leaves debrisScaling alone
    // to act.
    const double debris =
        g.debris != nullptr && g.debris[row][column] > nodata + 1.0 ? g.debris[row][column] : 1.0;
    const MeltFactors factors =
        glacierkernel::Factors(g.withRadiation, s.DDFsnow, s.DDFfirn, s.DDFice, s.MF, stepsPerDay,
                               g.radiation != nullptr ? g.radiation[row][column] : 0.0, g.asnow,
                               g.aice, debris * s.debrisScaling);

    double snowMelt = 0.0;         // E: melt of the glacier's snow, mm
    double glacierOutflow = 0.0;   // what leaves the glacier's snow, mm
    double glacierMeltOnly = 0.0;  // the same in a step with melt, mm
    double glacierSolid = 0.0;     // the glacier's snow after the step, mm
    snowkernel::Pack glacierPack;
    // The local pack is loaded from the grids and stored back further down; for static glaciers it
    // stays unused in the index branch.
    if (g.dynamic)
    {
        glacierPack.solid = g.solid.data[row][column];
        glacierPack.liquid = g.liquid.data[row][column];
        glacierPack.total = glacierPack.solid + glacierPack.liquid;
    }
    if (!g.snowModelMethod)
    {
        // Snow by the glacier section's index over the whole step, on both parts alike.
        step.snowShare =
            forcing.lake ? 0.0 : snowkernel::SnowShare(t, section_.T0R, section_.transzone);
        // Both shares add up to the water input: a snow share of 0.25 and 8 mm give 2 mm of snow
        // and 6 mm of rain. A lake has share 0, so all its input is rain.
        step.snowfall = step.snowShare * forcing.waterInput;
        step.rainfall = (1.0 - step.snowShare) * forcing.waterInput;
        const glacierkernel::SnowMelt open = glacierkernel::IndexSnowStep(
            pack, step.snowfall, step.rainfall, factors.snow, t, section_.T0, section_.CWH);
        out.outflow = open.outflow;
        out.meltOnly = open.meltOnly;
        if (g.dynamic)
        {
            const glacierkernel::SnowMelt onGlacier =
                glacierkernel::IndexSnowStep(glacierPack, step.snowfall, step.rainfall,
                                             factors.snow, t, section_.T0, section_.CWH);
            snowMelt = onGlacier.melt;
            glacierOutflow = onGlacier.outflow;
            glacierMeltOnly = onGlacier.meltOnly;
            glacierSolid = glacierPack.solid;
        }
        else
        {
            // "ice_firn" cells are glacier as a whole: their one snow pack lies on the glacier.
            snowMelt = open.melt;
            glacierOutflow = open.outflow;
            glacierSolid = pack.solid;
        }
    }
    else
    {
        // Method 13: both parts by the snow model's own method, with the same forcing.
        step = StepByMethod(row, column, forcing, pack);
        out = snowkernel::ApplyMelt(pack, step.melt, section_.CWH);
        // glacierPack lives for this call only, so the temperatures the energy balance carries
        // from step to step are fetched from the grids before the step and put back after it.
        if (energyBalance_)
        {
            glacierPack.snowTemperature = g.snowTemp.data[row][column];
            glacierPack.surfaceTemperature = g.surfaceTemp.data[row][column];
        }
        const snowkernel::CallResult onGlacier = StepByMethod(row, column, forcing, glacierPack);
        // Taken before ApplyMelt changes the pack, and limited to the snow that is there: with 3
        // mm of solid snow and a computed melt of 5 mm, only 3 mm count against the ice and firn
        // melt.
        snowMelt = std::min(glacierPack.solid, onGlacier.melt);
        const snowkernel::Outflow left =
            snowkernel::ApplyMelt(glacierPack, onGlacier.melt, section_.CWH);
        glacierOutflow = left.outflow;
        glacierMeltOnly = left.meltOnly;
        glacierSolid = glacierPack.solid;
        if (energyBalance_)
        {
            g.snowTemp.data[row][column] = glacierPack.snowTemperature;
            g.surfaceTemp.data[row][column] = glacierPack.surfaceTemperature;
            g.snowEvaporation.data[row][column] = onGlacier.evaporation;
        }
    }
    if (g.dynamic)
    {
        g.solid.data[row][column] = glacierPack.solid;
        g.liquid.data[row][column] = glacierPack.liquid;
        g.total.data[row][column] = glacierPack.solid + glacierPack.liquid;
        // This grid holds the water that left the glacier's snow, not the melt itself; the
        // statistics and the mass balance read it in that sense.
        g.snowMelt.data[row][column] = glacierOutflow;
        g.snowMeltOnly.data[row][column] = glacierMeltOnly;
    }

    // Ice and firn melt once the glacier is free of snow, less the snow's melt of the step.
    if (!(t > section_.T0 && glacierSolid <= 0.0))
    {
        // The melt grids keep the zeros set by StartGlacierCell. The negated test also ends the
        // step here for a temperature that is not a number.
        return;
    }
    const double excess = t - section_.T0;
    glacierkernel::IceFirnMelt melt;
    if (!g.dynamic)
    {
        // For static glaciers the fraction grid serves as a class as well as a share, so it is
        // passed on unclamped.
        melt = glacierkernel::StaticMelt(g.fraction[row][column], excess, factors, snowMelt);
    }
    else
    {
        melt =
            glacierkernel::DynamicMelt(g.firn.data[row][column] > 0.0, excess, factors, snowMelt);
        if (melt.firn > 0.0)
        {
            // What the firn cannot cover melts from the ice below it.
            const double uncovered = glacierkernel::TakeFromFirn(g.firn.stack[row][column],
                                                                 g.firnLevels, melt.firn, nodata);
            // The total melt is kept: with 5 mm of firn melt and 3 mm in the layers, 2 mm are
            // uncovered, leaving 3 mm of firn melt and adding 2 mm to the ice melt.
            melt.firn -= uncovered;
            melt.ice += uncovered;
            // Element 0 of the stack is the firn total. The grid must follow it, since the next
            // step and the statistics decide from the grid whether the cell has firn.
            g.firn.data[row][column] = g.firn.stack[row][column][0];
        }
    }
    g.meltFromFirn.data[row][column] = melt.firn;
    g.meltFromIce.data[row][column] = melt.ice;
}

// Follows the thaw depth of a cell by two counters in days, one for time without snow and one for
// time under snow, with storage as the snow water that decides between them.
void schneemodellklasse::PermafrostCell(int row, int column, double storage)
{
    PermafrostPart& p = *permafrost_;
    const double coefficient = p.thawCoefficient[row][column];
    // A cell without a thaw coefficient has no permafrost.
    if (coefficient == nodata)
    {
        return;
    }
    // Share of a day covered by one step, 1/24 for hourly steps, so that both counters run in days
    // whatever the step.
    const double day = 1.0 / stepsPerDay;
    double& freeDays = p.snowFreeDays[row][column];
    double& coverDays = p.snowCoverDays[row][column];
    double& thaw = p.thawDepth[row][column];
    if (storage <= p.section.Max_SWE_SnowFree)
    {
        // One step with little snow restarts the cover count, so only an unbroken cover can reach
        // the refreezing age.
        coverDays = 0.0;
        freeDays += day;
        if (freeDays > 0.0)
        {
            // Thaw depth grows with the root of the snow-free days: a coefficient of 0.1 gives 0.2
            // after 4 days and 0.3 after 9.
            thaw = coefficient * std::sqrt(freeDays);
        }
    }
    else
    {
        coverDays += day;
        // Until the cover is old enough, the snow-free days and the thaw depth stay as they are,
        // and thawing resumes from there if the snow goes early. After that the ground counts as
        // frozen up to the surface.
        if (coverDays >= p.section.Min_Snow_Age_Refreeze)
        {
            freeDays = 0.0;
            thaw = 0.0;
        }
    }
    double& root = p.rootDepth[row][column];
    // Roots reach no deeper than the thawed ground. The line can only lower the depth; a thaw
    // depth of 0 makes it 0.
    root = std::min(root, thaw);
}

// Gives the water that left the cell's snow as an area-weighted mean of the open and the glacier
// part. With f = 0.25, 4 mm from the open part and 8 mm from the glacier make 5 mm.
schneemodellklasse::SnowLeft schneemodellklasse::SnowLeftCell(int row, int column) const
{
    SnowLeft left{outflow_.data[row][column], meltOutflow_.data[row][column]};
    if (!glacier_ || !glacier_->dynamic)
    {
        // The one snow pack of an "ice_firn" cell lies on the glacier.
        return left;
    }
    // Each part's snow loses its own evaporation before the step: a cell mean of both parts
    // tells what left the cell's snow as water.
    const GlacierPart& g = *glacier_;
    const double f = std::clamp(g.fraction[row][column], 0.0, 1.0);
    if (f > 0.0)
    {
        left.outflow = (1.0 - f) * left.outflow + f * g.snowMelt.data[row][column];
        left.meltOnly = (1.0 - f) * left.meltOnly + f * g.snowMeltOnly.data[row][column];
    }
    return left;
}

// Has to run before the cells of a step are added: the reservoir sums are emptied here, and
// leftovers would feed old melt into the reservoirs again.
void schneemodellklasse::NewGlacierIntervals()
{
    // Each statistic clears its own sums: their order does not matter.
    for (Statistic* s : GlacierStatistics())
    {
        if (s->statistic)
        {
            s->statistic->NewInterval();
        }
    }
    if (!glacier_)
    {
        return;
    }
    for (ZoneTotals* sums : {&glacier_->firnSums, &glacier_->iceSums, &glacier_->snowSums})
    {
        sums->Clear();
    }
}

// Enters a glacier value with weight f and a 0 with weight 1 - f, so that the subbasin mean refers
// to the whole area: 8 mm on f = 0.25 count as 2 mm over the cell. It also advances the mass
// balance grid, so a second call for the same cell and step would book the step twice.
void schneemodellklasse::AddGlacierStatistics(int row, int column)
{
    if (permafrost_)
    {
        AddToStatistic(permafrost_->thawStatistic, row, column,
                       permafrost_->thawDepth[row][column]);
    }
    if (!glacier_)
    {
        return;
    }
    GlacierPart& g = *glacier_;
    // Static glaciers use the value 2 for firn; clamping turns it into a full share of 1.
    const double f = std::clamp(g.fraction[row][column], 0.0, 1.0);
    const double storage = solid_.data[row][column] + liquid_.data[row][column];
    AddToStatistic(g.snowWithoutGlaciers, row, column, storage, 1.0 - f);
    AddToStatistic(g.snowWithoutGlaciers, row, column, 0.0, f);

    const double code = subbasinGrid_[row][column];
    // The code indexes subbasinIndex_, so values outside its range, nodata or not a number must
    // stop here.
    if (!(code >= 0.0 && code <= maxSubbasinCode_))
    {
        return;
    }
    const int s = subbasinIndex_[static_cast<int>(code)];
    const double* const* weights = relativeCellArea;
    // Statistic and reservoir sums take the same values.
    const auto add = [&](Statistic& statistic, ZoneTotals* sums, double value, double weight)
    {
        // The statistic may be switched off while the reservoirs still need the melt, so the two
        // targets are tested separately.
        if (statistic.statistic)
        {
            statistic.statistic->AddValue(row, column, s, value, weight);
        }
        if (sums != nullptr)
        {
            AddToSums(*sums, weights, row, column, s, value, weight);
        }
    };
    // Ice-free cells enter zeros with full weight. RunGlacierReservoirs relies on this when it
    // divides the subbasin mean by the glacier share.
    if (!(f > 0.0))
    {
        add(g.firnMelt, &g.firnSums, 0.0, 1.0);
        add(g.iceMelt, &g.iceSums, 0.0, 1.0);
        add(g.snowOnIce, &g.snowSums, 0.0, 1.0);
        if (g.dynamic)
        {
            add(g.firnWater, nullptr, 0.0, 1.0);
            add(g.massBalanceSubbasin, nullptr, 0.0, 1.0);
        }
        return;
    }
    // The glacier's snow melt counts as firn melt where the glacier has firn.
    const double snowMelt = g.dynamic ? g.snowMelt.data[row][column] : outflow_.data[row][column];
    const bool hasFirn =
        g.dynamic ? g.firn.data[row][column] > 0.0 : g.fraction[row][column] == 2.0;
    const double firnMelt = g.meltFromFirn.data[row][column];
    const double iceMelt = g.meltFromIce.data[row][column];
    // The snow melt goes to one side only, here with firn or below to the snow on ice, so the
    // three sums together hold the glacier's melt once.
    add(g.firnMelt, &g.firnSums, firnMelt + (hasFirn ? snowMelt : 0.0), f);
    add(g.firnMelt, &g.firnSums, 0.0, 1.0 - f);
    add(g.iceMelt, &g.iceSums, iceMelt, f);
    add(g.iceMelt, &g.iceSums, 0.0, 1.0 - f);
    add(g.snowOnIce, &g.snowSums, hasFirn ? 0.0 : snowMelt, f);
    add(g.snowOnIce, &g.snowSums, 0.0, 1.0 - f);
    if (!g.dynamic)
    {
        return;
    }
    double& balance = g.massBalance.data[row][column];
    // balance refers to the grid, so the sum runs on from step to step, as depth over the
    // glacierized part. 5 mm of snow and 1 mm of rain, less 2 mm of outflow and 0.5 mm of
    // evaporation, add 2.5 + 1 = 3.5 mm.
    balance += snowfall_.data[row][column] + rainfall_.data[row][column] - snowMelt - firnMelt -
               iceMelt - g.snowEvaporation.data[row][column];
    // Snow that slid onto and off the cell.
    if (slides_.on)
    {
        balance += mobileMass_.data[row][column] + depositionMass_.data[row][column] -
                   inputMass_.data[row][column];
    }
    add(g.firnWater, nullptr, g.firn.data[row][column], f);
    add(g.firnWater, nullptr, 0.0, 1.0 - f);
    add(g.massBalanceSubbasin, nullptr, balance, f);
    add(g.massBalanceSubbasin, nullptr, 0.0, 1.0 - f);
    // No zero follows for the ice-free part: this mean refers to the glacier area alone.
    add(g.massBalanceGlacier, nullptr, balance, f);
}

// Has to follow the last cell and precede RunGlacierReservoirs, which reads the combined sums on
// the first instance. The total melt is left out, as its values arise only in that later step.
void schneemodellklasse::CompleteGlacierStatistics()
{
    if (permafrost_)
    {
        CompleteStatistic(permafrost_->thawStatistic);
    }
    if (!glacier_)
    {
        return;
    }
    GlacierPart& g = *glacier_;
    for (Statistic* s : {&g.snowWithoutGlaciers, &g.firnMelt, &g.iceMelt, &g.snowOnIce,
                         &g.firnWater, &g.massBalanceSubbasin, &g.massBalanceGlacier})
    {
        if (s->statistic)
        {
            CompleteStatistic(*s);
        }
    }
    // The reservoirs take the melt of this step alone, whatever the statistics files aggregate.
    for (ZoneTotals* sums : {&g.firnSums, &g.iceSums, &g.snowSums})
    {
        sums->Combine(false);
    }
}

// Passes the step's ice, firn and snow melt of each subbasin through its own reservoir and hands
// the joint outflow to the statistic and the soil model. Needs glacier_ to be set and the sums
// completed; other instances than the first leave their reservoir values untouched.
void schneemodellklasse::RunGlacierReservoirs()
{
    GlacierPart& g = *glacier_;
    if (rank != 0)
    {
        return;
    }
    const IceFirnSection& s = g.section;
    std::vector<ZoneRecord>& totals = g.totalMelt.zones;
    const bool runoff = runoff_ != nullptr && runoff_[0] != nullptr;
    for (int k = 1; k <= subbasinCount_; ++k)
    {
        const std::size_t i = static_cast<std::size_t>(k);
        const ZoneRecord& ice = g.iceSums[i];
        double outflow = 0.0;  // mm per step over the subbasin
        const double cells = g.shares[i].glacierizedCells + g.shares[i].iceFreeCells;
        // Glacier share by number of cells. The test below keeps a share of 0 out of the
        // divisions.
        const double a = cells > 0.0 ? g.shares[i].glacierizedCells / cells : 0.0;
        if (g.shares[i].hasGlacier && a > 0.0)
        {
            // The sums are means over the whole subbasin; dividing by a gives the depth over the
            // glacier: 2 mm at a = 0.25 are 8 mm on the ice. The outflow is multiplied by a again
            // to refer to the subbasin.
            g.qice[i] = glacierkernel::ReservoirStep(g.qice[i], Mean(ice) / a, s.kice_els);
            g.qfirn[i] =
                glacierkernel::ReservoirStep(g.qfirn[i], Mean(g.firnSums[i]) / a, s.kfirn_els);
            g.qsnow[i] =
                glacierkernel::ReservoirStep(g.qsnow[i], Mean(g.snowSums[i]) / a, s.ksnow_els);
            const double perWeight = ice.weight != 0.0 ? ice.count / ice.weight : 0.0;
            outflow = a * (g.qice[i] + g.qfirn[i] + g.qsnow[i]) * perWeight;
        }
        else
        {
            // A subbasin without glacier, or one whose glaciers are gone, holds no glacier water.
            g.qice[i] = 0.0;
            g.qfirn[i] = 0.0;
            g.qsnow[i] = 0.0;
        }
        // The statistic's zone list may be shorter than the subbasin count; the runoff below is
        // set all the same.
        if (i < totals.size())
        {
            // Stored as a sum, so that dividing by the weight returns the outflow.
            totals[i].sum = outflow * ice.weight;
            totals[i].count = ice.count;
            totals[i].weight = ice.weight;
        }
        // Every subbasin, 0 where there is no glacier: the soil model adds its own runoff.
        if (runoff)
        {
            runoff_[0][k] = outflow;
        }
    }
}

// Call after RunGlacierReservoirs, which fills the zones completed here.
void schneemodellklasse::CompleteTotalGlacierMelt()
{
    if (glacier_->totalMelt.statistic)
    {
        CompleteStatistic(glacier_->totalMelt);
    }
}

// Static glaciers have results for ice and firn melt only; the remaining grids belong to the
// dynamic ones, and the two temperatures to the energy balance.
void schneemodellklasse::WriteGlacierResults()
{
    GlacierPart& g = *glacier_;
    WriteResultGrids(g.meltFromFirn.index, true, false);
    WriteResultGrids(g.meltFromIce.index, true, false);
    if (!g.dynamic)
    {
        return;
    }
    WriteStackOutput(g.firn.index);
    for (const OwnGrid* grid :
         {&g.massBalance, &g.oldMassBalance, &g.solid, &g.liquid, &g.total, &g.snowMelt})
    {
        WriteResultGrids(grid->index, true, false);
    }
    if (energyBalance_)
    {
        WriteResultGrids(g.surfaceTemp.index, true, false);
        WriteResultGrids(g.snowTemp.index, true, false);
    }
    WriteResultGrids(g.snowEvaporation.index, true, false);
}

// Lists the grids by position, so the order and the conditions must stay the same for whoever
// reads the list. Static glaciers give 2 grids, dynamic ones 11, or 13 with the energy balance,
// and permafrost adds 4; with neither part the list is empty.
std::vector<Matrix> schneemodellklasse::GlacierCopies() const
{
    std::vector<Matrix> grids;
    if (glacier_)
    {
        const GlacierPart& g = *glacier_;
        grids = {g.meltFromFirn.data, g.meltFromIce.data};
        if (g.dynamic)
        {
            for (const OwnGrid* grid :
                 {&g.firn, &g.massBalance, &g.oldMassBalance, &g.solid, &g.liquid, &g.total,
                  &g.snowMelt, &g.snowEvaporation, &g.snowMeltOnly})
            {
                grids.push_back(grid->data);
            }
            if (energyBalance_)
            {
                grids.push_back(g.surfaceTemp.data);
                grids.push_back(g.snowTemp.data);
            }
        }
    }
    if (permafrost_)
    {
        const PermafrostPart& p = *permafrost_;
        for (Matrix grid : {p.thawDepth, p.snowFreeDays, p.snowCoverDays, p.rootDepth})
        {
            grids.push_back(grid);
        }
    }
    return grids;
}
