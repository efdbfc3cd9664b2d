// The yearly step of the dynamic glaciers: surplus snow into the glacier, a new firn layer, new
// glaciers on deep snow, and the re-sizing of the glaciers on the first instance.
#include <algorithm>

#include "evapsnow/snowglacier.h"
#include "framework/diagstream.h"

namespace
{

constexpr double kEndOfDay = 24.0;  // hours
// Steps of a run whose hours stand a rounding off the end of the day still end it.
constexpr double kHourTolerance = 1e-6;

}  // namespace

bool schneemodellklasse::AnnualStepDue(long hour, long day, long month)
{
    GlacierPart& g = *glacier_;
    const bool configured = day == g.section.GMBEvalDay && month == g.section.GMBEvalMonth;
    // The step that ends the configured day, by the hour of its end; where no step of the day
    // reaches its end (hours stamped 0 to 23 without a shift), the first step after it.
    const bool endsDay =
        configured && static_cast<double>(hour) + GetTimeShift() >= kEndOfDay - kHourTolerance;
    const bool due = endsDay || (!configured && g.annualPending);
    g.annualPending = configured && !endsDay;
    return due;
}

void schneemodellklasse::AnnualGlacierStep()
{
    GlacierPart& g = *glacier_;
    const IceFirnSection& s = g.section;
    const double maxPack = s.maxSnowPackToCreateGlacier;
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
            snowkernel::Pack open{solid_.data[r][c], liquid_.data[r][c],
                                  solid_.data[r][c] + liquid_.data[r][c], 0.0, 0.0};
            snowkernel::Pack onGlacier{g.solid.data[r][c], g.liquid.data[r][c],
                                       g.solid.data[r][c] + g.liquid.data[r][c], 0.0, 0.0};
            double* layers = g.firn.stack[r][c];
            const double f = g.fraction[r][c];
            if (f > 0.0)
            {
                if (f < 1.0)
                {
                    // The mass balance is depth over the glacierized part: the moved snow covers
                    // (1 - f) / f of it for every mm over the rest of the cell.
                    const double excess =
                        glacierkernel::MoveExcessSnow(open, onGlacier, f, maxPack);
                    g.massBalance.data[r][c] += (1.0 - f) / f * excess;
                }
                else
                {
                    open = snowkernel::Pack{};
                }
                g.codesOld.data[r][c] = g.codes[r][c];
                glacierkernel::ShiftFirn(layers, g.firnLevels, onGlacier.solid + onGlacier.liquid,
                                         nodata);
                g.firn.data[r][c] = layers[0];
            }
            else if (open.solid + open.liquid > maxPack)
            {
                // Deep snow becomes a glacier of its own cell share; the code -1 lets the update
                // join it to a glacier beside it.
                if (g.codes[r][c] < 0.0)
                {
                    g.codes[r][c] = -1.0;
                }
                else
                {
                    g.codesOld.data[r][c] = g.codes[r][c];
                }
                const double share = s.relSizeNewGlacier;
                g.fraction[r][c] = share;
                g.sharesOld.data[r][c] = share;
                onGlacier = open;
                glacierkernel::MoveExcessSnow(open, onGlacier, share, maxPack);
                for (int k = 2; k <= g.firnLevels; ++k)
                {
                    layers[k] = 0.0;
                }
                layers[1] = onGlacier.solid + onGlacier.liquid;
                layers[0] = layers[1];
                g.firn.data[r][c] = layers[1];
                g.massBalance.data[r][c] = layers[1];
                g.oldMassBalance.data[r][c] = layers[1];
            }
            else
            {
                continue;
            }
            solid_.data[r][c] = open.solid;
            liquid_.data[r][c] = open.liquid;
            total_.data[r][c] = open.solid + open.liquid;
            g.solid.data[r][c] = 0.0;
            g.liquid.data[r][c] = 0.0;
            g.total.data[r][c] = 0.0;
        }
    }

    GatherGrid(g.sharesOld.index);
    GatherGrid(g.codesOld.index);
    GatherGrid(g.massBalance.index);
    GatherGrid(g.oldMassBalance.index);
    GatherGrid(g.firn.index);
    GatherStack(g.firn.index);
    GatherGrid(g.fractionIndex);
    GatherGrid(g.codesIndex);
    if (g.list)
    {
        g.list->UpdateGlaciers();
        g.list->SumGlacierStatistics(-1);
    }
    // The firn grid and the old codes change on the first instance as well: their owners take
    // them back, so that no result depends on the division.
    ScatterGrid(g.fractionIndex);
    ScatterGrid(g.codesIndex);
    ScatterGrid(g.massBalance.index);
    ScatterGrid(g.oldMassBalance.index);
    MPIScatterStack(g.firn.index);
    ScatterGrid(g.firn.index);
    ScatterGrid(g.codesOld.index);
    *diagnostics << "DEBUG: glaciers changed, updating glaicerlist now..." << DiagStream::kEndEntry;

    // Every subbasin is counted anew, so that one gaining its first glacier sends its melt on.
    if (rank == 0)
    {
        g.shares = SumGlacierShares(subbasinGrid_, g.fraction, subbasinIndex_, maxSubbasinCode_,
                                    subbasinCount_, nrows, ncols);
    }
    BroadcastGlacierShares(g.shares, subbasinCount_);
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!InOwnBasin(regions_, r, c))
            {
                continue;
            }
            if (g.fraction[r][c] > 0.0)
            {
                g.oldMassBalance.data[r][c] = g.massBalance.data[r][c];
            }
            else
            {
                g.massBalance.data[r][c] = 0.0;
                g.oldMassBalance.data[r][c] = 0.0;
            }
        }
    }
}
