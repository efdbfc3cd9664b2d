// The glacier and permafrost set-up of the snow sub-model: their sections, grids, statistics,
// the subbasins' glacier shares and the glacier list.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "evapsnow/snowglacier.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/latereading.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"

namespace
{

constexpr int kMeltDecimals = 5;
constexpr int kStorageDecimals = 3;
constexpr int kFirnDecimals = 4;
constexpr int kThawDecimals = 4;
constexpr double kMetresPerFirnGradient = 100.0;  // deltafirnper100m holds mm per 100 m
constexpr const char* kFatalBanner = "\n-----------Fatal Error:----------\n";
// How far below 0 a storage of a warm start's state may lie: what the rounding of one that
// emptied leaves.
constexpr double kGlacierStorageRounding = 1e-6;  // mm
// The temperatures of the air, -100 to 100 degC, in K.
constexpr ValueRange kGlacierTemperatureRange{173.15, 373.15, "K"};

}  // namespace

// True only between SetUpGlaciers, which creates glacier_, and FreeGlacierParts, which resets it,
// and then only with a positive controlFlag.
bool schneemodellklasse::PlacesGlacierRunoff() const
{
    return controlFlag > 0 && glacier_ != nullptr;
}

// Works in a fixed order: the section first, then the flags derived from its method number, the
// grids those flags call for, the checks of these grids, and at last the statistics and shares
// that build on them. Every problem found on the way ends in Fail, so later steps need not test
// for missing grids.
void schneemodellklasse::SetUpGlaciers()
{
    // Created before anything else, because the checks called below reach the section's flags and
    // grids through glacier_.
    glacier_ = std::make_unique<GlacierPart>();
    GlacierPart& g = *glacier_;
    controlFile = std::fopen(controlFileName, "rt");
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, std::string("error opening ") + controlFileName +
                            " for the section [ice_firn] of " + moduleName);
    }
    {
        // The inner block ends the life of this object before the grids are fetched. Close is
        // still called by hand, so that a failing close can be reported with the file's name.
        LateControlFile file(controlFile);
        FindSection("[ice_firn]", true);
        g.section = ReadIceFirnSection(*this, controlFile, *diagnostics, moduleName);
        if (!file.Close())
        {
            Fail(kFileClose, std::string("cannot close ") + controlFileName);
        }
    }
    const IceFirnSection& s = g.section;
    // The cast comes before the product, so that the cell count is formed in 64 bits: 50000 rows
    // by 50000 columns give 2500000000, more than a 32-bit int holds.
    CheckIceFirnCounts(s, static_cast<long long>(nrows) * ncols, *diagnostics);
    // The method number is turned into flags once; the later set-up branches on these and not on
    // the number, which then serves only for messages.
    g.dynamic = glaciermethod::Dynamic(s.glacierMethod);
    g.withRadiation = glaciermethod::WithRadiation(s.glacierMethod);
    g.snowModelMethod = s.glacierMethod == 13;
    // Optional may give null, as SetUpPermafrost tests for it, so whoever uses the debris grid has
    // to allow for its absence.
    g.debris = Optional("debris_on_glaciers");
    if (g.dynamic)
    {
        // Set ahead of the grid requests, and used again in CreateGlacierGrids, where it decides
        // which rows of a firn stack read from file the first instance holds.
        wholeGridRead_ = true;
        if (rank == 0)
        {
            // A glacier may reach over the rows of several instances, so the first one works on
            // all rows. A new firn stack is laid out over these loop rows too.
            loopFirstRow_ = 1;
            loopLastRow_ = nrows;
        }
        g.fractionIndex = GetGridIndex("GlacierizedCells");
        g.codesIndex = GetGridIndex("GlacierCodes");
        g.codes = gridPool[g.codesIndex].data;
        // The check returns at once on the other instances, so only the first can find a fault.
        // All of them pass through StopTogether, and the text points the others to the first
        // instance's message.
        StopTogether([this] { CheckDynamicGlacierGrids(); },
                     "the glacier grids of " + std::string(moduleName) +
                         " do not fit (see the first instance)");
    }
    else
    {
        // The static methods need one grid only, whose values are kinds of surface (1 ice, 2 firn)
        // and not shares.
        g.fractionIndex = GetGridIndex("ice_firn");
    }
    g.fraction = gridPool[g.fractionIndex].data;
    // Needs g.dynamic and g.fraction set, as both the permitted values and the cells come from
    // them.
    CheckGlacierShares();

    // The vectors get one entry more than there are subbasins, so that numbers 1 to n can be used
    // as they are: 3 subbasins give entries 0 to 3. Each subbasin starts with the same outflow
    // from the section.
    const int n = subbasinCount_;
    g.qice.assign(static_cast<std::size_t>(n) + 1, s.Qice_els);
    g.qfirn.assign(static_cast<std::size_t>(n) + 1, s.Qfirn_els);
    g.qsnow.assign(static_cast<std::size_t>(n) + 1, s.Qsnow_els);
    // For 100 rows, 50 columns and 3 subbasins each of the three sums gets 200 + 100 + 3 + 1 = 304
    // places. The casts keep the products out of int arithmetic.
    for (ZoneTotals* sums : {&g.firnSums, &g.iceSums, &g.snowSums})
    {
        // As a zone statistic reserves: a partial or two per row, two per cell of the first row.
        sums->Resize(n, static_cast<std::size_t>(nrows) * 2 + 2 * static_cast<std::size_t>(ncols) +
                            static_cast<std::size_t>(n) + 1);
    }

    OpenStatistic(g.firnMelt, s.meltFromFirn.statisticFile, s.meltFromFirn.statisticCode,
                  kMeltDecimals, "glacier_melt_from_firn_areas__", true);
    OpenStatistic(g.iceMelt, s.meltFromIce.statisticFile, s.meltFromIce.statisticCode,
                  kMeltDecimals, "glacier_melt_from_ice_areas__", true);
    OpenStatistic(g.snowOnIce, s.snowOnIceStatisticFile, s.snowOnIceStatisticCode, kMeltDecimals,
                  "snow_melt_from_ice_areas__", true);
    OpenStatistic(g.totalMelt, s.totalMeltStatisticFile, s.totalMeltStatisticCode, kMeltDecimals,
                  "glacier_melt_total(firn+ice)__", true);
    OpenStatistic(g.snowWithoutGlaciers, s.snowWithoutGlaciersStatisticFile,
                  s.snowWithoutGlaciersStatisticCode, kStorageDecimals,
                  "snow_storage_in_mm_WITHOUT_GLACIERS_");

    if (g.withRadiation)
    {
        // global_radiation is preferred, and Ieff_max is asked for only where it is absent. Index
        // 0 stands for a grid not found, so it must never be used to reach into gridPool.
        const int index = FindGrid("global_radiation", false) != 0
                              ? GetGridIndex("global_radiation")
                              : FindGrid("Ieff_max", false);
        if (index == 0)
        {
            Fail(kGridNotFound,
                 "neither global_radiation nor Ieff_max found in memory: glacier "
                 "method " +
                     std::to_string(s.glacierMethod) + " of " + moduleName +
                     " melts ice and firn with radiation");
        }
        g.radiation = gridPool[index].data;
    }

    // The first instance holds the whole glacier grid and sums it in row order.
    if (rank == 0)
    {
        // Floating-point sums depend on their order. Summing in one place and in one order gives
        // the same shares however many instances divide the grid.
        g.shares = SumGlacierShares(subbasinGrid_, g.fraction, subbasinIndex_, maxSubbasinCode_, n,
                                    nrows, ncols);
    }
    // Stands outside the rank test because every instance takes part: the first hands its shares
    // out and the others take them.
    BroadcastGlacierShares(g.shares, n);

    // With a static method these three statistics stay unopened, which is why the flush and the
    // clean-up test each statistic before using it.
    if (g.dynamic)
    {
        OpenStatistic(g.firnWater, s.firnStack.statisticFile, s.firnStack.statisticCode,
                      kFirnDecimals, "WE_in_firn_[mm_per_subbasin]", true);
        OpenStatistic(g.massBalanceSubbasin, s.massBalanceStatisticFile, s.massBalanceStatisticCode,
                      kMeltDecimals, "glacier_mass_balance_[mm_per_subbasin]", true);
        OpenStatistic(g.massBalanceGlacier, s.glacierMassBalanceStatisticFile,
                      s.glacierMassBalanceStatisticCode, kMeltDecimals,
                      "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", true);
    }
}

// Passes a rule for a single value to FirstFaultyBasinCell, which has already left out nodata and
// cells outside the zones. A share of 1.2 fails for a dynamic method, a value of 0.5 for a static
// one, and NaN for both, since each comparison with it is false.
void schneemodellklasse::CheckGlacierShares()
{
    const GlacierPart& g = *glacier_;
    // Shares of the cell for the dynamic glaciers, else 1 ice and 2 firn.
    const CellFault fault = FirstFaultyBasinCell(
        g.fraction, [&g](double v)
        { return g.dynamic ? v >= 0.0 && v <= 1.0 : v == 0.0 || v == 1.0 || v == 2.0; });
    // Rows count from 1, so row 0 means that no cell failed. The same convention holds for each
    // CellFault here.
    if (fault.row != 0)
    {
        Fail(kGlacierSetup, GridCellText(g.fractionIndex, fault) + " is " +
                                (g.dynamic ? "no glacierized share of the cell (0 to 1)"
                                           : "neither 1 (ice) nor 2 (firn), 0 or nodata"));
    }
}

// Must run after the glacier grid is set and the lake codes are laid. It works for both kinds of
// method, since a glacier is any value above 0, be it a share or the 1 and 2 of ice and firn.
void schneemodellklasse::CheckLakesFreeOfGlacier() const
{
    // A lake is the pond over the whole of its cells (volume, rain, evaporation, exchange) while
    // the glacier takes its share of the same cell's area and precipitation: water counted twice.
    const GlacierPart& g = *glacier_;
    // A code of 0 or more marks a lake, so a share of 0.3 under lake code 0 is a fault while the
    // same share under a negative code is not. Cells without glacier pass before lakeCodes_ is
    // read.
    const CellFault fault = FirstFaultyBasinCell(
        g.fraction, [&](double v, int r, int c) { return v <= 0.0 || lakeCodes_[r][c] < 0.0; });
    if (fault.row != 0)
    {
        // The file name may be null, and a std::string must not be built from a null pointer, so
        // an empty text takes its place.
        const char* file = gridPool[g.fractionIndex].fileName;
        RefuseValue(*diagnostics,
                    CellPlace(gridPool[g.fractionIndex].internalName, file != nullptr ? file : "",
                              fault.row, fault.column),
                    g.dynamic ? "glacierized share of a lake cell"
                              : "glacier (1 ice, 2 firn) of a lake cell",
                    fault.value,
                    "0: the lake holds the whole cell; keep the glacier off the lake's cells or "
                    "take the cell out of the lake",
                    kGlacierSetup);
    }
}

teilmodellklasse::CellFault schneemodellklasse::FirstFaultyBasinCell(
    Matrix grid, const std::function<bool(double)>& meaningful) const
{
    // The two ignored parameters select the other overload: a callable with three arguments does
    // not convert to the one-argument std::function, so this call cannot come back to itself.
    return FirstFaultyBasinCell(grid, [&](double v, int, int) { return meaningful(v); });
}

// Every instance searches its own rows and stops at its first fault; the findings are then taken
// together, so that all instances return the same answer. It therefore has to be called by all of
// them, also by one whose rows are in order.
teilmodellklasse::CellFault schneemodellklasse::FirstFaultyBasinCell(
    Matrix grid, const std::function<bool(double, int, int)>& meaningful) const
{
    CellFault own;
    // The rows are clamped to the grid. The break below leaves only the column loop, and the test
    // of own.row then ends the row loop.
    for (int r = std::max(firstRow, 1); r <= std::min(lastRow, nrows) && own.row == 0; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const double v = grid[r][c];
            // The order matters: the rule is asked last, so it never sees nodata and need not
            // allow for it.
            if (zoneGrid[r][c] != nodata && v != nodata && !meaningful(v, r, c))
            {
                own = {r, c, v};
                break;
            }
        }
    }
    return FirstCellFaultOverInstances(own);
}

// The caller adds the end of the sentence, so the text stops after the column without a full stop.
std::string schneemodellklasse::GridCellText(int index, const CellFault& fault) const
{
    const char* file = gridPool[index].fileName;
    return std::string(gridPool[index].internalName) + " (" + (file != nullptr ? file : "") +
           "): the value " + NumberText(fault.value) + " at row " + std::to_string(fault.row) +
           ", column " + std::to_string(fault.column);
}

// Looks for a glacierized cell without code, for a grid without any glacier and for a code grid
// without any usable code. The first stops the scan at once, while the other two can be told only
// after the last cell.
void schneemodellklasse::CheckDynamicGlacierGrids()
{
    if (rank != 0)
    {
        return;
    }
    const Matrix fraction = gridPool[glacier_->fractionIndex].data;
    const Matrix codes = glacier_->codes;
    bool glacierized = false;
    bool coded = false;
    for (int r = 1; r <= nrows; ++r)
    {
        // Without column ranges the whole row is searched. With them the range is clamped, so that
        // 0 to 12 in a grid of 10 columns becomes 1 to 10.
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (fraction[r][c] > 0.0 && codes[r][c] == nodata)
            {
                Fail(kGlacierSetup,
                     std::string(kFatalBanner) +
                         "There is a cell in the GlacierizedCells-grid having no valid value in \n"
                         "GlacierCodes (must be an integer ID for each separate glacier) at row " +
                         std::to_string(r) + " and col " + std::to_string(c));
            }
            // Any share above 0 makes the grid glacierized, but a code counts only if it is above
            // 0 and lies in a subbasin. Codes of 0 or less, or codes outside the subbasins alone,
            // therefore end in the last message below.
            glacierized = glacierized || fraction[r][c] > 0.0;
            coded = coded || (subbasinGrid_[r][c] != nodata && codes[r][c] > 0.0);
        }
    }
    if (!glacierized)
    {
        Fail(kGlacierSetup, std::string(kFatalBanner) +
                                "There are no glacierized cells in GlacierizedCells-grid (all "
                                "nodata or equal to 0)!");
    }
    if (!coded)
    {
        const char* file = gridPool[glacier_->codesIndex].fileName;
        Fail(kGlacierSetup, "\n----------- Fatal Error: ----------\nThe GlacierCodes grid (" +
                                std::string(file != nullptr ? file : "") +
                                ")contains nodata values only. \nDynamic glacier modelling will "
                                "not be possible without \ndistinct glacier codes for each "
                                "glacier");
    }
}

// Needs the cell's own pack read and the three glacier snow grids created, since it only
// overwrites cells that are not nodata there.
void schneemodellklasse::LayPackOnGlacier()
{
    // The snow pack read is the cell's: with the glacier's own snow unread, the glacierized part
    // starts under the same depths as the part beside it, so that the cell keeps the whole pack.
    GlacierPart& g = *glacier_;
    // The two packs may cover different rows, as the first instance can hold the whole glacier
    // grid, so only the rows common to both are touched.
    const int first = std::max(g.solid.firstRow, solid_.firstRow);
    const int last = std::min(g.solid.lastRow, solid_.lastRow);
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (g.solid.data[r][c] == nodata || !(g.fraction[r][c] > 0.0))
            {
                continue;
            }
            // A negative depth starts as 0. The total is formed anew from the two parts, so that
            // total = solid + liquid holds from the first step.
            g.solid.data[r][c] = std::max(solid_.data[r][c], 0.0);
            g.liquid.data[r][c] = std::max(liquid_.data[r][c], 0.0);
            g.total.data[r][c] = g.solid.data[r][c] + g.liquid.data[r][c];
        }
    }
}

// The static methods end after the two melt grids. For the dynamic ones the order counts: firn,
// mass balances and old shares must be filled before the glacier list is built at the end, because
// Build reads several of them.
void schneemodellklasse::CreateGlacierGrids()
{
    GlacierPart& g = *glacier_;
    const IceFirnSection& s = g.section;
    g.meltFromFirn = CreateGrid(s.meltFromFirn, "melt_from_firn");
    g.meltFromIce = CreateGrid(s.meltFromIce, "melt_from_ice");
    if (!g.dynamic)
    {
        return;
    }
    // Only the value 1 reads the state; with any other value all state grids start from computed
    // or zero values.
    const bool read = s.glacierReadGrids == 1;

    // The firn: its stack, level 0 the sum of the layers, and a grid of level 0.
    OwnGrid& firn = g.firn;
    if (read)
    {
        RequireStateFile(s.firnStack.gridName, "[ice_firn]");
        // For a warm start the number of layers comes from the file, and the section's firn_levels
        // is not used.
        g.firnLevels = ReadStack(s.firnStack.gridName.c_str(), firn.stack, wholeGridRead_);
        // The rows have to match what ReadStack was told to deliver: all of them on the first
        // instance, its own on each other one.
        firn.firstRow = rank == 0 && wholeGridRead_ ? 1 : firstRow;
        firn.lastRow = rank == 0 && wholeGridRead_ ? nrows : lastRow;
    }
    else
    {
        g.firnLevels = s.firn_levels;
        firn.firstRow = loopFirstRow_;
        firn.lastRow = loopLastRow_;
        firn.stack = NewStack(firn.firstRow, firn.lastRow, g.firnLevels);
    }
    firn.data = matrix(firn.firstRow, firn.lastRow, 1, ncols, nrows);
    for (int r = firn.firstRow; r <= firn.lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            // One cell's layers: index 0 is their sum and 1 to firnLevels the layers, so each
            // stack holds firnLevels + 1 values per cell.
            double* levels = firn.stack[r][c];
            if (!read)
            {
                const bool glacier = subbasinGrid_[r][c] != nodata && g.fraction[r][c] > 0.0;
                // Every layer starts with the same water, growing with the height above firn_base.
                // With 200 mm per 100 m, a base at 2800 m and a cell at 3000 m it is 200 * 200 /
                // 100 = 400 mm; 7 layers then make a sum of 2800 mm. Below the base the max gives
                // 0 and not a negative storage.
                const double layer =
                    std::max(0.0, s.deltafirnper100m * (elevation_[r][c] - s.firn_base) /
                                      kMetresPerFirnGradient);
                for (int k = 1; k <= g.firnLevels; ++k)
                {
                    levels[k] = glacier ? layer : nodata;
                }
                levels[0] = glacier ? g.firnLevels * layer : nodata;
            }
            // firn.data repeats level 0 of the stack, so code that changes the layers has to renew
            // both, as GrowGlacier does.
            firn.data[r][c] = levels[0];
        }
    }
    RegisterOwnGrid(firn, s.firnStack, "firn_WE_stack", g.firnLevels);

    // A mass balance has either sign; one of the two may be missing where the other stands in.
    g.massBalance = ReadOrCreateStateGrid(s.massBalance, "GlacierMassBalance", read, true, true,
                                          0.0, ValueRange{}, true);
    g.oldMassBalance = ReadOrCreateStateGrid(s.oldMassBalance, "OldGlacierMassBalance", read, true,
                                             true, 0.0, ValueRange{}, true);
    // The glacier list takes the difference of the two balances as the change of volume. Filling a
    // gap from the other grid makes that difference 0: an old value of -350 mm with the new one
    // missing gives -350 in both. Where both are missing both stay nodata.
    if (read)
    {
        for (int r = g.massBalance.firstRow; r <= g.massBalance.lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                // References, so that the assignments below write into the grids themselves.
                double& now = g.massBalance.data[r][c];
                double& old = g.oldMassBalance.data[r][c];
                if (now == nodata && old != nodata)
                {
                    now = old;
                }
                else if (old == nodata && now != nodata)
                {
                    old = now;
                }
            }
        }
    }
    // Storages of water; a hair below 0 is one that emptied, read back rounded.
    const ValueRange storage{-kGlacierStorageRounding, ValueRange::kNone, "mm"};
    g.solid = ReadOrCreateStateGrid(s.glacierSolid, "SolidSnowStorage_onGlacier", read, true, true,
                                    0.0, storage, true, "[ice_firn]");
    g.liquid = ReadOrCreateStateGrid(s.glacierLiquid, "LiquidSnowStorage_onGlacier", read, true,
                                     true, 0.0, storage, true, "[ice_firn]");
    g.total = ReadOrCreateStateGrid(s.glacierTotal, "TotalSnowStorage_onGlacier", read, true, true,
                                    0.0, storage, true, "[ice_firn]");
    // Applies when the cell's snow pack was read but the glacier's was not; otherwise the glacier
    // part would start bare beside a snow-covered one.
    if (!read && section_.readStorageGrids == 1)
    {
        LayPackOnGlacier();
    }
    if (energyBalance_)
    {
        // Unread temperatures start as 0 and take the air's at the first step with snow.
        if (read)
        {
            // The table joins each grid with its output settings and its name, so that both
            // temperatures run through the same steps.
            for (auto [target, out, name] :
                 {std::tuple{&g.surfaceTemp, &s.glacierSurfaceTemperature, "surftemp_onGlacier"},
                  std::tuple{&g.snowTemp, &s.glacierSnowTemperature, "snowtemp_onGlacier"}})
            {
                RequireStateFile(out->gridName, "[ice_firn]");
                ReadGrid(out->gridName.c_str(), target->data, 2, true, true, 0.0, false, false,
                         false, false);
                // The rows are filled in before the grid is registered and handed to the state
                // checks, which both take it as it is then.
                target->firstRow = firstRow;
                target->lastRow = lastRow;
                RegisterOwnGrid(*target, *out, name, 1);
                // Temperatures in K where air and snow can be; holes start from the air's.
                stateChecks_.push_back(
                    {*target, name, out->gridName, kGlacierTemperatureRange, true});
            }
        }
        else
        {
            g.surfaceTemp = CreateGrid(s.glacierSurfaceTemperature, "surftemp_onGlacier", true);
            g.snowTemp = CreateGrid(s.glacierSnowTemperature, "snowtemp_onGlacier", true);
        }
    }
    // These two grids get output settings built here instead of ones read from the section.
    const SectionGridOutput sharesOld{"GlacierizedCellsOld", 0, "", 0};
    const SectionGridOutput codesOld{"GlacierCodesOld", 0, "", 0};
    g.sharesOld = CreateGrid(sharesOld, "GlacierizedCellsOld", true);
    g.codesOld = CreateGrid(codesOld, "GlacierCodesOld", true);
    // The old shares and codes start as copies of the present ones, so that SumGlacierStatistics
    // finds no change of area until the glaciers have really been resized.
    for (int r = g.sharesOld.firstRow; r <= g.sharesOld.lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            g.sharesOld.data[r][c] = g.fraction[r][c];
            g.codesOld.data[r][c] = g.codes[r][c];
        }
    }
    g.snowMelt = CreateGrid(s.glacierSnowMelt, "SnowMelt_onGlacier");
    g.snowEvaporation = CreateGrid(s.glacierSnowEvaporation, "SnowEvaporation_onGlacier");
    // Allocated directly and not through CreateGrid, so its rows are set by hand; FreeGlacierParts
    // releases it together with the other grids.
    g.snowMeltOnly.firstRow = firstRow;
    g.snowMeltOnly.lastRow = lastRow;
    g.snowMeltOnly.data = matrix(firstRow, lastRow, 1, ncols, nrows);
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            g.snowMeltOnly.data[r][c] = zoneGrid[r][c] != nodata ? 0.0 : nodata;
        }
    }

    // The first instance holds the whole grid; an instance without a division holds it too.
    if (rank == 0 || decomposition == nullptr)
    {
        // The list gets the grids themselves and not copies: it later writes shares, codes, firn
        // and mass balance straight into them. They stay owned by this class and must live as long
        // as the list.
        GlacierGrids grids;
        grids.share = g.fraction;
        grids.codes = g.codes;
        grids.sharesOld = g.sharesOld.data;
        grids.codesOld = g.codesOld.data;
        grids.firn = g.firn.data;
        grids.layers = g.firn.stack;
        grids.firnLevels = g.firnLevels;
        grids.massBalance = g.massBalance.data;
        grids.oldMassBalance = g.oldMassBalance.data;
        grids.elevation = elevation_;
        grids.subbasins = subbasinGrid_;
        grids.nrows = nrows;
        grids.ncols = ncols;
        grids.nodata = nodata;
        GlacierParameters parameters;
        parameters.cellSize = cellsize;
        parameters.vaCoefficient = s.VAscaling;
        parameters.vaExponent = s.VAexponent;
        parameters.bandCount = s.numElevBands;
        parameters.band0ExtraWeight = s.extraWeightFactorBand0;
        parameters.relSizeNewGlacier = s.relSizeNewGlacier;
        g.list = std::make_unique<GlacierList>(grids, parameters, diagnostics);
    }
    // Build can fail for a glacier in two subbasins, and only an instance with a list can notice.
    // All instances go through this call, so that none runs on alone.
    StopTogether(
        [this]
        {
            if (glacier_->list)
            {
                glacier_->list->Build();
            }
        },
        "a glacier of " + std::string(moduleName) +
            " lies in two subbasins (see the first instance)");
}

// Fetches and checks the grids before the section is read, because the section's statistic is of
// use only with valid grids.
void schneemodellklasse::SetUpPermafrost()
{
    permafrost_ = std::make_unique<PermafrostPart>();
    PermafrostPart& p = *permafrost_;
    for (auto [target, own, name] :
         {std::tuple{&p.snowFreeDays, &p.ownFreeDays, "SnowFreeDaysGrid"},
          std::tuple{&p.snowCoverDays, &p.ownCoverDays, "SnowCoverDaysGrid"}})
    {
        *target = Optional(name);
        // A day-count grid already in memory is shared; only a missing one is created. In both
        // cases the target pointer is what the calculation uses, while the own grid is set only if
        // it has to be freed here.
        if (*target == nullptr)
        {
            *own = CreateGrid(SectionGridOutput{name, 0, "", 0}, name);
            *target = own->data;
        }
    }
    // The index is kept beside the data because the error text below needs the grid's names.
    const int thawIndex = GetGridIndex("ThawCoeffPermaFrost");
    p.thawCoefficient = gridPool[thawIndex].data;
    // Negative would thaw upwards; 1 m per square root of a day thaws 10 m in a hundred days.
    const CellFault thawFault =
        FirstFaultyBasinCell(p.thawCoefficient, [](double v) { return v >= 0.0 && v <= 1.0; });
    if (thawFault.row != 0)
    {
        Fail(kGlacierSetup, GridCellText(thawIndex, thawFault) +
                                " is no thaw coefficient (0 to 1 m per square root of a day)");
    }
    p.thawDepth = Required("PermafrostThawDepth");
    p.rootDepth = Required("root_depth1");
    controlFile = std::fopen(controlFileName, "rt");
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, std::string("error opening ") + controlFileName +
                            " for the section [permafrost] of " + moduleName);
    }
    LateControlFile file(controlFile);
    FindSection("[permafrost]", true);
    p.section = ReadPermafrostSection(*this, controlFile, *diagnostics);
    OpenStatistic(p.thawStatistic, p.section.thawDepthStatisticFile,
                  p.section.thawDepthStatisticCode, kThawDecimals, "thaw_depth_in_m_");
    // Closed by hand, and only after the statistic is opened, so that a failure to close is not
    // lost.
    if (!file.Close())
    {
        Fail(kFileClose, std::string("cannot close ") + controlFileName);
    }
}

// Collects pointers into the two parts, opened or not, so that flushing and closing need no lists
// of their own. The pointers are valid only until FreeGlacierParts resets the parts.
std::vector<schneemodellklasse::Statistic*> schneemodellklasse::GlacierStatistics()
{
    std::vector<Statistic*> statistics;
    if (glacier_)
    {
        GlacierPart& g = *glacier_;
        statistics = {&g.firnMelt,
                      &g.iceMelt,
                      &g.snowOnIce,
                      &g.totalMelt,
                      &g.snowWithoutGlaciers,
                      &g.firnWater,
                      &g.massBalanceSubbasin,
                      &g.massBalanceGlacier};
    }
    if (permafrost_)
    {
        statistics.push_back(&permafrost_->thawStatistic);
    }
    return statistics;
}

void schneemodellklasse::FlushGlacierStatistics()
{
    for (Statistic* s : GlacierStatistics())
    {
        if (s->statistic)
        {
            s->statistic->FlushBuffer();
        }
    }
}

// Closes the statistics first, then frees the grids and drops the parts last, since the pointers
// and references used before lead into them. A second call finds no parts and does nothing.
void schneemodellklasse::FreeGlacierParts()
{
    for (Statistic* s : GlacierStatistics())
    {
        if (s->statistic)
        {
            s->statistic->CloseStatistic();
            // Dropped at once after closing, so that a later flush passes over it.
            s->statistic.reset();
        }
    }
    if (glacier_)
    {
        GlacierPart& g = *glacier_;
        // Lists only the grids this class made. The shares, the codes and the debris are fetched
        // from elsewhere and are not freed here. With a static method just the first two were
        // created.
        for (OwnGrid* grid :
             {&g.meltFromFirn, &g.meltFromIce, &g.firn, &g.massBalance, &g.oldMassBalance, &g.solid,
              &g.liquid, &g.total, &g.surfaceTemp, &g.snowTemp, &g.sharesOld, &g.codesOld,
              &g.snowMelt, &g.snowEvaporation, &g.snowMeltOnly})
        {
            FreeOwnGrid(*grid);
        }
    }
    if (permafrost_)
    {
        FreeOwnGrid(permafrost_->ownFreeDays);
        FreeOwnGrid(permafrost_->ownCoverDays);
    }
    // Resetting the part also destroys the glacier list, which still points to the grids freed
    // above and must not be used after them.
    glacier_.reset();
    permafrost_.reset();
}
