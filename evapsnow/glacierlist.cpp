/*
 * Keeps one record for each glacier and turns its mass balance into a change of ice volume, of
 * area and at last of the glacierized shares of its cells. Build makes the records from the grids
 * and has to run before the other work. UpdateGlaciers then derives each new area from the volume
 * and spreads the change over elevation bands, with Resize and GrowGlacier finding cells anew when
 * the bands are exhausted. SumGlacierStatistics afterwards spreads the balance of the changed
 * areas over the remaining glacier cells. The records, the code index and the caller's grids are
 * shared by all these steps, and the grids are changed in place.
 */
#include "evapsnow/glacierlist.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"

namespace
{

constexpr double kSquareMetresPerKm2 = 1e6;
constexpr double kMillimetresPerMetre = 1000.0;
constexpr double kMillionCubicMetres = 1e6;
constexpr double kIceDensityRatio = 0.85;  // ice to water
constexpr double kSmallestArea = 0.001;    // km2
constexpr double kChangeTolerance = 1e-5;  // cells
constexpr int kBandRounds = 5;
constexpr int kUpdateIterations = 31;
constexpr double kNoFirnLeft = 1e-4;  // mm
// Lies below -1, which CollectGlacierCells reads as the mark of a new glacier cell, so the two
// cannot be confused.
constexpr int kNoCode = INT_MIN;
constexpr double kResetLow = 10000.0;    // m
constexpr double kResetHigh = -10000.0;  // m

// Neighbours north, east, south, west, then north-east, south-east, south-west, north-west.
constexpr int kRowStep[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
// Read together with kRowStep at the same index. The first four entries are the neighbours sharing
// a side, so loops up to 4 leave out the diagonals.
constexpr int kColumnStep[8] = {0, 1, 0, -1, 1, 1, -1, -1};

// A negative nodata value counts as share 0 this way and cannot reduce a sum of areas.
double Clip(double share)
{
    return std::clamp(share, 0.0, 1.0);
}

}  // namespace

GlacierList::GlacierList(const GlacierGrids& grids, const GlacierParameters& parameters,
                         DiagStream* diag)
    : g_(grids), p_(parameters), diag_(diag)
{
}

bool GlacierList::Inside(int row, int column) const
{
    return row >= 1 && row <= g_.nrows && column >= 1 && column <= g_.ncols;
}

// Expects a row within the grid, so neighbours have to pass Inside first. A row without storage
// counts as outside every subbasin.
bool GlacierList::Basin(int row, int column) const
{
    return g_.subbasins[row] != nullptr && g_.subbasins[row][column] != g_.nodata;
}

// Fractions are cut off, so 12.7 gives glacier 12. Infinite and NaN values are turned away before
// the cast, which is undefined for them.
int GlacierList::CodeAt(int row, int column) const
{
    const double value = g_.codes[row][column];
    return value != g_.nodata && std::isfinite(value) ? static_cast<int>(value) : kNoCode;
}

// Written as a negation so that NaN and negative nodata count as no firn, as 0 does.
bool GlacierList::NoFirn(int row, int column) const
{
    return !(g_.firn[row][column] > 0.0);
}

// A neighbour beyond the grid does not make an edge, so a glacier cell at the rim needs a
// differing neighbour inside the grid.
bool GlacierList::OnEdge(int row, int column, int code) const
{
    for (int n = 0; n < 4; ++n)
    {
        const int r = row + kRowStep[n];
        const int c = column + kColumnStep[n];
        if (Inside(r, c) && CodeAt(r, c) != code)
        {
            return true;
        }
    }
    return false;
}

// The pointer leads into a vector that NewGlacier extends, so it must not be kept across the
// creation of another glacier. The index map holds positions, which stay right when the vector
// moves.
GlacierRecord* GlacierList::Find(int code)
{
    const auto found = position_.find(code);
    return found != position_.end() ? &glaciers_[static_cast<std::size_t>(found->second)] : nullptr;
}

double GlacierList::MinimumVolume() const
{
    // Volume follows coefficient * area ^ exponent, in million cubic metres for km2. A coefficient
    // of 30 and an exponent of 1.375 give about 0.00225 for the smallest area.
    return p_.vaCoefficient * std::pow(kSmallestArea, p_.vaExponent);
}

double GlacierList::CellArea(double share) const
{
    // A cell of 100 m with share 0.5 gives 100 * 100 * 0.5 / 1000000 = 0.005 km2.
    return p_.cellSize * p_.cellSize * share / kSquareMetresPerKm2;
}

void GlacierList::LogDebug(const std::string& text) const
{
    if (diag_ != nullptr)
    {
        *diag_ << text << DiagStream::kEndEntry;
    }
}

// Expects a code that has no record yet. The returned reference is good only until the next
// glacier is added.
GlacierRecord& GlacierList::NewGlacier(int code, int subbasin)
{
    GlacierRecord glacier;
    glacier.code = code;
    glacier.cellSize = p_.cellSize;
    glacier.subbasin = subbasin;
    glacier.vaCoefficient = p_.vaCoefficient;
    glacier.vaExponent = p_.vaExponent;
    glacier.bandCount = p_.bandCount;
    glacier.band0ExtraWeight = p_.band0ExtraWeight;
    ResetRange(glacier);
    // The size before the push is the index the new record will get, so this line has to stand
    // ahead of it.
    position_[code] = static_cast<int>(glaciers_.size());
    glaciers_.push_back(glacier);
    return glaciers_.back();
}

// The range is left upside down on purpose: the minimum starts very high and the maximum very low,
// so that any real elevation replaces both.
void GlacierList::ResetRange(GlacierRecord& glacier) const
{
    glacier.minElevation = kResetLow;
    glacier.maxElevation = kResetHigh;
}

void GlacierList::CountCell(GlacierRecord& glacier, int row, int column, double share, bool widen)
{
    // Counted first, because a count of 1 below marks the first cell. That cell sets both limits
    // even if it carries firn; later ones widen the range only when free of firn or when widen
    // asks for it. The bands thus mostly span the elevations where shares can change.
    ++glacier.cellCount;
    glacier.area += CellArea(Clip(share));
    const double elevation = g_.elevation[row][column];
    if (glacier.cellCount == 1)
    {
        glacier.minElevation = elevation;
        glacier.maxElevation = elevation;
    }
    else if (widen || NoFirn(row, column))
    {
        glacier.minElevation = std::min(glacier.minElevation, elevation);
        glacier.maxElevation = std::max(glacier.maxElevation, elevation);
    }
}

void GlacierList::AddNewPart(GlacierRecord& glacier, double share)
{
    // A glacier without volume is left alone here; AreaFromVolume gives it one from its area
    // later.
    if (!(glacier.volume > 0.0))
    {
        return;
    }
    const double added = CellArea(share);
    // Old and present volume grow by the same amount, and the old area by the new part, so that
    // joining cells do not look like a change caused by the mass balance. With coefficient 10,
    // exponent 1.5 and an old area of 4 the volume is 80; adding 5 gives 270, so both volumes grow
    // by 190.
    const double grown =
        glacier.vaCoefficient * std::pow(glacier.areaOld + added, glacier.vaExponent) -
        glacier.volumeOld;
    glacier.volumeOld += grown;
    glacier.volume += grown;
    glacier.areaOld += added;
}

// Goes over the grid once to create the records and sum up cells, area and elevation range, and
// then over the records to derive volumes and bands. The bands need the full range, and the cells
// can be assigned only when all bands exist.
void GlacierList::Build()
{
    // Both are emptied together, as position_ holds indices into glaciers_.
    glaciers_.clear();
    position_.clear();
    for (int r = 1; r <= g_.nrows; ++r)
    {
        for (int c = 1; c <= g_.ncols; ++c)
        {
            const int code = Basin(r, c) ? CodeAt(r, c) : kNoCode;
            // Codes of 0 or less, cells outside the subbasins and cells without glacierized share
            // belong to no glacier here.
            if (code <= 0 || !(g_.share[r][c] > 0.0))
            {
                continue;
            }
            const int subbasin = static_cast<int>(g_.subbasins[r][c]);
            GlacierRecord* glacier = Find(code);
            if (glacier == nullptr)
            {
                glacier = &NewGlacier(code, subbasin);
            }
            else if (glacier->subbasin != subbasin)
            {
                // Without a stream for the message the bare error code is thrown; either way the
                // build ends at the first such cell.
                if (diag_ == nullptr)
                {
                    throw kGlacierInTwoSubbasins;
                }
                Fatal(*diag_, kGlacierInTwoSubbasins,
                      "\n\n=======================================\n!!!! ERROR !!!! \n\nglacier " +
                          std::to_string(code) +
                          " is located in more than one subbasin:\nFirst cell was found in "
                          "subbasin " +
                          std::to_string(glacier->subbasin) + ",\nwhereas the cell in row " +
                          std::to_string(r) + " and col " + std::to_string(c) +
                          " belongs to subbasin " + std::to_string(subbasin) +
                          ".\nPlease make sure that each single glacier belongs to one specific "
                          "subbasin only.");
            }
            const double share = g_.share[r][c];
            glacier->volumeOld += p_.cellSize * p_.cellSize *
                                  (g_.oldMassBalance[r][c] - g_.massBalance[r][c]) * Clip(share) /
                                  kMillimetresPerMetre / kMillionCubicMetres;
            CountCell(*glacier, r, c, share, false);
        }
    }
    const double smallest = MinimumVolume();
    for (GlacierRecord& glacier : glaciers_)
    {
        // A tiny glacier is raised to the smallest area, with the volume belonging to it, so that
        // area and volume always fit each other.
        if (glacier.area <= kSmallestArea)
        {
            glacier.area = kSmallestArea;
            glacier.volume = smallest;
        }
        else
        {
            glacier.volume = glacier.vaCoefficient * std::pow(glacier.area, glacier.vaExponent);
        }
        glacier.volumeOld = glacier.volume;
        if (glacier.volumeOld <= smallest)
        {
            glacier.areaOld = kSmallestArea;
            glacier.volumeOld = smallest;
        }
        else
        {
            // The inverse of the volume formula: a volume of 270 with coefficient 10 and exponent
            // 1.5 gives 27 ^ (1 / 1.5) = 9.
            glacier.areaOld =
                std::pow(glacier.volumeOld / glacier.vaCoefficient, 1.0 / glacier.vaExponent);
        }
        BuildElevationBands(glacier);
    }
    // A code of -1 means all glaciers, here and in the other methods taking a code.
    AssignCellsToBands(-1);
}

// Replaces the bands by empty ones, so the cells have to be assigned again afterwards.
void GlacierList::BuildElevationBands(GlacierRecord& glacier) const
{
    const int count = std::max(glacier.bandCount, 1);
    // A range of 2600 to 3100 m in 5 bands gives a width of 100 m, band 0 reaching from 2600 to
    // 2700 m. If all cells lie at one height the width is 0, and AddCellToBands puts them into the
    // last band.
    const double width = (glacier.maxElevation - glacier.minElevation) / count;
    glacier.bands.assign(static_cast<std::size_t>(count), ElevationBand{});
    for (int i = 0; i < count; ++i)
    {
        ElevationBand& band = glacier.bands[static_cast<std::size_t>(i)];
        band.lower = glacier.minElevation + i * width;
        band.upper = glacier.minElevation + (i + 1) * width;
        band.width = width;
    }
}

void GlacierList::AddCellToBands(GlacierRecord& glacier, int row, int column) const
{
    if (glacier.bands.empty())
    {
        return;
    }
    const double elevation = g_.elevation[row][column];
    ElevationBand* chosen = nullptr;
    for (ElevationBand& band : glacier.bands)
    {
        // The upper limit is excluded, so a cell exactly on a border belongs to the higher band
        // and never to two.
        if (band.lower <= elevation && elevation < band.upper)
        {
            chosen = &band;
            break;
        }
    }
    // The highest cell equals the upper limit of the last band and would otherwise find no place;
    // cells above the range, such as newly joined ones, go there too.
    if (chosen == nullptr && elevation >= glacier.maxElevation)
    {
        chosen = &glacier.bands.back();
    }
    // What remains lies below the lowest band and is left out, without being counted as assigned.
    if (chosen == nullptr)
    {
        return;
    }
    // cells and fixed run in parallel and must grow together; 0 marks a cell whose share may still
    // change.
    chosen->cells.emplace_back(row, column);
    chosen->fixed.push_back(0);
    ++glacier.assignedCells;
}

// Empties the bands concerned, then goes over the grid for cells whose share can change, and at
// last helps glaciers that got none. The elevation limits must be up to date, as they decide the
// band.
void GlacierList::AssignCellsToBands(int code)
{
    for (GlacierRecord& glacier : glaciers_)
    {
        if (code >= 0 && glacier.code != code)
        {
            continue;
        }
        for (ElevationBand& band : glacier.bands)
        {
            band.cells.clear();
            band.fixed.clear();
        }
        glacier.assignedCells = 0;
    }
    for (int r = 1; r <= g_.nrows; ++r)
    {
        for (int c = 1; c <= g_.ncols; ++c)
        {
            const int cellCode = Basin(r, c) ? CodeAt(r, c) : kNoCode;
            const double share = g_.share[r][c];
            // Share 0 with the glacier's code: a cell the glacier grew into, free to fill.
            if (cellCode <= 0 || (code >= 0 && cellCode != code) || !(share >= 0.0) ||
                !NoFirn(r, c))
            {
                continue;
            }
            GlacierRecord* glacier = Find(cellCode);
            // Full cells inside the glacier are left out: area is gained or lost only at the edge
            // or in partly covered cells.
            if (glacier != nullptr && (OnEdge(r, c, cellCode) || share < 1.0))
            {
                AddCellToBands(*glacier, r, c);
            }
        }
    }
    // A glacier all of firn or without edge still needs cells that can change.
    for (GlacierRecord& glacier : glaciers_)
    {
        // This second search takes cells with firn as well, but only for glaciers that the first
        // one left without a single cell.
        if ((code >= 0 && glacier.code != code) || glacier.assignedCells > 0)
        {
            continue;
        }
        for (int r = 1; r <= g_.nrows; ++r)
        {
            for (int c = 1; c <= g_.ncols; ++c)
            {
                const double share = g_.share[r][c];
                if (Basin(r, c) && CodeAt(r, c) == glacier.code &&
                    (OnEdge(r, c, glacier.code) || (share >= 0.0 && share < 1.0)))
                {
                    AddCellToBands(glacier, r, c);
                }
            }
        }
    }
}

// Adds cells, area and elevations to the records, so the caller must set their count and area to 0
// beforehand. With code -1 it also takes up new cells marked -1, which may create glaciers; with a
// code of 0 or more it never does. Cells of the glacier without a share get the starting share on
// the way.
void GlacierList::CollectGlacierCells(int code, bool widenAlways)
{
    for (int r = 1; r <= g_.nrows; ++r)
    {
        for (int c = 1; c <= g_.ncols; ++c)
        {
            const int cellCode = Basin(r, c) ? CodeAt(r, c) : kNoCode;
            if (cellCode < -1)
            {
                continue;
            }
            if (cellCode == -1)
            {
                if (code >= 0)
                {
                    continue;
                }
                // A new glacier cell joins a glacier next to it in its subbasin, or starts one.
                int joined = 0;
                // The first match wins, so a neighbour across a side comes before a diagonal one.
                // Asking for the same subbasin keeps each glacier within one.
                for (int n = 0; n < 8 && joined == 0; ++n)
                {
                    const int rn = r + kRowStep[n];
                    const int cn = c + kColumnStep[n];
                    if (Inside(rn, cn) && Basin(rn, cn) && CodeAt(rn, cn) > 0 &&
                        g_.subbasins[rn][cn] == g_.subbasins[r][c])
                    {
                        joined = CodeAt(rn, cn);
                    }
                }
                if (joined == 0)
                {
                    // One above the largest code in the records cannot clash with an existing
                    // glacier. With codes 3 and 7 the new one is 8, and without any record it is
                    // 1.
                    int largest = 0;
                    for (const GlacierRecord& glacier : glaciers_)
                    {
                        largest = std::max(largest, glacier.code);
                    }
                    joined = largest + 1;
                }
                // Written to the grid at once, so that a marked cell met later in the scan can
                // join this one. The old code is set too, so that the statistics see the same
                // glacier before and after.
                g_.codes[r][c] = joined;
                g_.codesOld[r][c] = joined;
                g_.share[r][c] = p_.relSizeNewGlacier;
                GlacierRecord* glacier = Find(joined);
                if (glacier == nullptr)
                {
                    glacier = &NewGlacier(joined, static_cast<int>(g_.subbasins[r][c]));
                }
                // Counting widens the range and area, while AddNewPart adjusts the old values;
                // both must get the same share.
                CountCell(*glacier, r, c, p_.relSizeNewGlacier, widenAlways);
                AddNewPart(*glacier, p_.relSizeNewGlacier);
                continue;
            }
            if (code >= 0 && cellCode != code)
            {
                continue;
            }
            GlacierRecord* glacier = Find(cellCode);
            if (glacier == nullptr)
            {
                continue;
            }
            // A cell with a share is only counted. The lines below are for one that has the
            // glacier's code but still nodata as share.
            if (g_.share[r][c] != g_.nodata)
            {
                CountCell(*glacier, r, c, g_.share[r][c], widenAlways);
                continue;
            }
            // A cell of the glacier's code without share: a new part of the glacier.
            g_.codesOld[r][c] = cellCode;
            g_.share[r][c] = p_.relSizeNewGlacier;
            CountCell(*glacier, r, c, p_.relSizeNewGlacier, widenAlways);
            AddNewPart(*glacier, p_.relSizeNewGlacier);
        }
    }
}

// Spreads change times the number of free cells over the band and returns what found no room, with
// the sign of change. Four cells with shares 0.9, 0.5, 0.5 and 0.5 and a change of 0.3 want 1.2.
// The first takes 0.1 and the others 0.3 each, leaving 0.2, which the second round divides among
// those three.
double GlacierList::ChangeBandArea(ElevationBand& band, double change)
{
    int changeable = 0;
    for (char fixed : band.fixed)
    {
        changeable += fixed == 0 ? 1 : 0;
    }
    double wanted = change * changeable;
    double remaining = wanted;
    for (int round = 1; round <= kBandRounds; ++round)
    {
        if (round == kBandRounds && diag_ != nullptr)
        {
            *diag_ << "WARNING: could not remove or add the required number of cells for the "
                      "glacier in a band of "
                   << band.lower << " to " << band.upper << " m in " << kBandRounds - 1 << " rounds"
                   << DiagStream::kEndEntry;
        }
        // The zero test covers a band whose cells are all used up. The count is then made anew,
        // taking only cells that stayed between 0 and 1 for the next round's division.
        const double perCell = changeable > 0 ? wanted / changeable : 0.0;
        remaining = wanted;
        changeable = 0;
        for (std::size_t i = 0; i < band.cells.size(); ++i)
        {
            const auto [r, c] = band.cells[i];
            // A cell emptied in an earlier round or call has lost its code and is passed over,
            // though its fixed flag is still 0.
            if (band.fixed[i] != 0 || CodeAt(r, c) < 0)
            {
                continue;
            }
            double& share = g_.share[r][c];
            const double changed = share + perCell;
            if (changed < 0.0)
            {
                // The cell leaves the glacier: only its former share counts as removed.
                share = 0.0;
                g_.codes[r][c] = g_.nodata;
                // perCell - changed is minus the former share. A cell at 0.1 asked to lose 0.3
                // reaches -0.2, so only 0.1 counts as removed and 0.2 remains for others.
                remaining -= perCell - changed;
            }
            else if (changed > 1.0)
            {
                share = 1.0;
                // Only the room up to 1 counts: a cell at 0.9 asked for 0.3 takes 0.1. A cell
                // already full takes 0, so it does no harm that it is visited again.
                remaining -= perCell - (changed - 1.0);
            }
            else
            {
                share = changed;
                remaining -= perCell;
                ++changeable;
            }
        }
        // Ends when everything is placed, or when a round has moved nothing and another would do
        // no better.
        if (std::fabs(remaining) <= kChangeTolerance ||
            std::fabs(wanted - remaining) <= kChangeTolerance)
        {
            return remaining;
        }
        wanted = remaining;
    }
    return remaining;
}

void GlacierList::AreaFromVolume(GlacierRecord& glacier) const
{
    const double smallest = MinimumVolume();
    // A volume of exactly 0 marks a glacier that has none yet. It gets the one of its area, and
    // the old values are set alike.
    if (glacier.volume == 0.0)
    {
        glacier.volume = glacier.vaCoefficient *
                         std::pow(std::max(glacier.area, kSmallestArea), glacier.vaExponent);
        glacier.volumeOld = glacier.volume;
        glacier.areaOld = glacier.area;
    }
    // The record never falls below the smallest area and volume, so the power below is taken of a
    // positive number.
    if (glacier.volume <= smallest)
    {
        glacier.volume = smallest;
        glacier.area = kSmallestArea;
    }
    else
    {
        glacier.area = std::pow(glacier.volume / glacier.vaCoefficient, 1.0 / glacier.vaExponent);
    }
}

// Called when the bands cannot take the change. It lets the glacier grow if area is still to be
// added, then counts the cells and builds and fills the bands again. All assigned cells start as
// free to change afterwards.
void GlacierList::Resize(GlacierRecord& glacier, double remaining)
{
    // The area stays the one of the volume; the collection below only finds the cells anew.
    const double area = glacier.area;
    // Range, counts and area are cleared because the collection adds to them.
    ResetRange(glacier);
    glacier.cellCount = 0;
    glacier.assignedCells = 0;
    glacier.area = 0.0;
    if (remaining <= 0.0)
    {
        LogDebug("DEBUG: shrinking the glacier...");
    }
    else
    {
        LogDebug("DEBUG: growing the glacier...");
        GrowGlacier(glacier.code);
    }
    CollectGlacierCells(glacier.code, false);
    if (glacier.cellCount == 0)
    {
        ResetRange(glacier);
        glacier.area = 0.0;
        CollectGlacierCells(glacier.code, true);
    }
    glacier.area = area;
    BuildElevationBands(glacier);
    AssignCellsToBands(glacier.code);
}

// Runs in stages: count the cells, change the volumes by the mass balance, and then fit the shares
// of one glacier after the other to its new area. The volumes must be complete for all cells
// before any share changes, as the shares weight the balance.
void GlacierList::UpdateGlaciers()
{
    for (GlacierRecord& glacier : glaciers_)
    {
        ResetRange(glacier);
        glacier.cellCount = 0;
        glacier.area = 0.0;
        // Starts again from the volume of the last update, so that the balance difference added
        // below counts once.
        glacier.volume = glacier.volumeOld;
    }
    // This call may add records to the vector, so it stands outside the loops that hold references
    // into it.
    CollectGlacierCells(-1, false);
    for (GlacierRecord& glacier : glaciers_)
    {
        if (glacier.cellCount == 0)
        {
            ResetRange(glacier);
            glacier.area = 0.0;
            CollectGlacierCells(glacier.code, true);
        }
    }
    for (GlacierRecord& glacier : glaciers_)
    {
        BuildElevationBands(glacier);
    }
    AssignCellsToBands(-1);

    // The volume follows the mass balance of the year.
    for (int r = 1; r <= g_.nrows; ++r)
    {
        for (int c = 1; c <= g_.ncols; ++c)
        {
            const int code = Basin(r, c) ? CodeAt(r, c) : kNoCode;
            const double share = g_.share[r][c];
            // Negative shares, which include a negative nodata value, do not take part.
            GlacierRecord* glacier = code >= 0 && share >= 0.0 ? Find(code) : nullptr;
            if (glacier != nullptr)
            {
                // A full cell of 100 m that lost 850 mm of water lost 1000 mm of ice: 10000 * -850
                // / 0.85 / 1000 / 1000000 = -0.01 million cubic metres.
                glacier->volume += p_.cellSize * p_.cellSize * Clip(share) *
                                   (g_.massBalance[r][c] - g_.oldMassBalance[r][c]) /
                                   kIceDensityRatio / kMillimetresPerMetre / kMillionCubicMetres;
            }
        }
    }
    LogDebug("DEBUG: Glacierbalance\n");

    for (std::size_t i = 0; i < glaciers_.size(); ++i)
    {
        // The reference stays valid through Resize, because collecting cells for a given code adds
        // no record.
        GlacierRecord& glacier = glaciers_[i];
        AreaFromVolume(glacier);
        // The change in units of whole cells: -0.05 km2 with cells of 100 m are -5 cells. Negative
        // means shrinking.
        double cells =
            (glacier.area - glacier.areaOld) * kSquareMetresPerKm2 / (p_.cellSize * p_.cellSize);
        glacier.areaChangeCells = cells;
        for (ElevationBand& band : glacier.bands)
        {
            for (std::size_t k = 0; k < band.cells.size(); ++k)
            {
                const double share = g_.share[band.cells[k].first][band.cells[k].second];
                // A growing glacier cannot use full cells and a shrinking one cannot use empty
                // cells. Without change all are fixed.
                band.fixed[k] = cells > 0.0 ? share >= 1.0 : (cells < 0.0 ? share <= 0.0 : true);
            }
        }
        if (diag_ != nullptr)
        {
            *diag_ << "DEBUG: "
                   << "Glacier:\t" << static_cast<int>(i) << "\n"
                   << "Old Volume:\t" << glacier.volumeOld << "\n"
                   << "New Volume:\t" << glacier.volume << "\n"
                   << "Old Area:\t" << glacier.areaOld << "\n"
                   << "New Area:\t" << glacier.area << "\n"
                   << DiagStream::kEndEntry;
        }
        for (int j = 0; j < kUpdateIterations; ++j)
        {
            if (std::fabs(cells) <= kChangeTolerance)
            {
                break;
            }
            const int bands = static_cast<int>(glacier.bands.size());
            int changeable = 0;
            double weight = 0.0;
            for (int b = 0; b < bands; ++b)
            {
                int count = 0;
                for (char fixed : glacier.bands[static_cast<std::size_t>(b)].fixed)
                {
                    count += fixed == 0 ? 1 : 0;
                }
                changeable += count;
                // The weight is the number of single cell changes made in one round. Three bands
                // with 2, 4 and 6 free cells and an extra weight of 1 give 2 * 3 + 4 * 2 + 6 * 1 =
                // 20, plus 2 * 1 * 3 = 6 for band 0. Dividing the wanted change by 26 makes the
                // round add up to it.
                weight += static_cast<double>(count) * (bands - b);
                if (b == 0)
                {
                    weight += static_cast<double>(count) * glacier.band0ExtraWeight * bands;
                }
            }
            // Without free cells the weight is 0 and must not be divided by. Resize looks for new
            // cells, and the next iteration tries again.
            if (changeable == 0)
            {
                Resize(glacier, cells);
                continue;
            }
            const double perCell = cells / weight;
            if (diag_ != nullptr)
            {
                *diag_ << "DEBUG: "
                       << "number of cells to add: \t" << cells << "\n"
                       << "number of changeable cells: \t" << changeable << "\n"
                       << "fraction of cells to add per iteration: \t" << perCell
                       << DiagStream::kEndEntry;
            }
            // From here on cells gathers what the bands could not take, which is the change still
            // wanted in the next iteration.
            cells = 0.0;
            // Band b takes part bands - b times: the lower bands change most.
            for (int k = 0; k < bands; ++k)
            {
                // Holds the sum of the remainders returned by ChangeBandArea, so 0 means that the
                // whole change was placed.
                glacier.appliedChange = 0.0;
                for (int l = 0; l <= k; ++l)
                {
                    ElevationBand& band = glacier.bands[static_cast<std::size_t>(l)];
                    glacier.appliedChange += ChangeBandArea(band, perCell);
                    // Only band 0 gets these repeats, on each turn of the outer loop. Their number
                    // must match the extra term in the weight above, or the round would move too
                    // much or too little.
                    for (int extra = 0; l == 0 && extra < glacier.band0ExtraWeight; ++extra)
                    {
                        glacier.appliedChange += ChangeBandArea(band, perCell);
                    }
                }
                cells += glacier.appliedChange;
            }
            if (std::fabs(cells) > kChangeTolerance)
            {
                Resize(glacier, cells);
            }
        }
        if (std::fabs(cells) > kChangeTolerance && diag_ != nullptr)
        {
            *diag_ << "WARNING: There were too many iterations when trying to remove or add "
                      "glacier areas for glacier "
                   << static_cast<int>(i) << DiagStream::kEndEntry;
        }
        LogDebug("---------------------------------\n\n");
        // The new values become the base for the next update; this has to come after the cell
        // change, which was measured against the old area.
        glacier.areaOld = glacier.area;
        glacier.volumeOld = glacier.volume;
    }
}

// Tries four passes, from the strictest to the most lenient, and ends with the first that adds a
// cell. If none does, the shares and codes stay as they were. Added cells only get the code and
// share 0; ChangeBandArea fills them later.
void GlacierList::GrowGlacier(int code)
{
    GlacierRecord* glacier = Find(code);
    if (glacier == nullptr)
    {
        return;
    }
    for (ElevationBand& band : glacier->bands)
    {
        band.cells.clear();
        band.fixed.clear();
    }
    const int levels = g_.firnLevels;
    // Pass 1 and 3 join cells beside firn-free ice of the glacier, without firn of their own;
    // passes 2 and 4 beside any ice of it, taking its firn. Passes 3 and 4 take nodata shares too.
    for (int pass = 1; pass <= 4; ++pass)
    {
        const bool withFirn = pass == 2 || pass == 4;
        const bool anyShare = pass >= 3;
        int added = 0;
        for (int r = 1; r <= g_.nrows; ++r)
        {
            for (int c = 1; c <= g_.ncols; ++c)
            {
                const double share = g_.share[r][c];
                // Passes 1 and 2 ask for a share of exactly 0, the later ones also take negative
                // nodata. The passes without firn accept only cells without a code.
                if (!Basin(r, c) || !(anyShare ? share <= 0.0 : share == 0.0) ||
                    (!withFirn && CodeAt(r, c) >= 0))
                {
                    continue;
                }
                int neighbour = -1;
                for (int n = 0; n < 4 && neighbour < 0; ++n)
                {
                    const int rn = r + kRowStep[n];
                    const int cn = c + kColumnStep[n];
                    // The exact comparison with 1 works because ChangeBandArea sets filled cells
                    // to exactly 1. A cell just added has share 0 and cannot serve as neighbour,
                    // so one pass adds a single ring of cells.
                    if (Inside(rn, cn) && Basin(rn, cn) &&
                        g_.subbasins[rn][cn] == g_.subbasins[r][c] && g_.share[rn][cn] == 1.0 &&
                        CodeAt(rn, cn) == code && (withFirn || g_.firn[rn][cn] < kNoFirnLeft))
                    {
                        neighbour = n;
                    }
                }
                if (neighbour < 0)
                {
                    continue;
                }
                g_.share[r][c] = 0.0;
                g_.codes[r][c] = code;
                // The neighbour's firn is copied, not moved. It is divided evenly, 700 mm over 7
                // layers giving 100 mm each, with the sum in level 0 as in the rest of the stack.
                const double water =
                    withFirn ? g_.firn[r + kRowStep[neighbour]][c + kColumnStep[neighbour]] : 0.0;
                g_.firn[r][c] = water;
                double* layers = g_.layers != nullptr ? g_.layers[r][c] : nullptr;
                for (int k = 1; layers != nullptr && k <= levels; ++k)
                {
                    layers[k] = water / levels;
                }
                if (layers != nullptr)
                {
                    layers[0] = water;
                }
                AddCellToBands(*glacier, r, c);
                ++added;
            }
        }
        if (added > 0)
        {
            return;
        }
    }
}

// Sums the balance of the area each glacier lost or gained, and then adds its mean to the
// glacier's present cells. It compares with the old shares and codes, so they must still be those
// from before the update. As the mass balance grid itself is changed, a second call would start
// from other values.
void GlacierList::SumGlacierStatistics(int code)
{
    // Gives the record of a code if it exists and is wanted, else null; a code below 0 wants all.
    const auto concerned = [&](int cellCode) -> GlacierRecord*
    {
        GlacierRecord* glacier = cellCode > kNoCode ? Find(cellCode) : nullptr;
        return glacier != nullptr && (code < 0 || glacier->code == code) ? glacier : nullptr;
    };
    for (GlacierRecord& glacier : glaciers_)
    {
        if (code < 0 || glacier.code == code)
        {
            glacier.massBalanceSum = 0.0;
            glacier.oldAreaSum = 0.0;
            glacier.newAreaSum = 0.0;
        }
    }
    for (int r = 1; r <= g_.nrows; ++r)
    {
        for (int c = 1; c <= g_.ncols; ++c)
        {
            if (!Basin(r, c))
            {
                continue;
            }
            const double oldValue = g_.codesOld[r][c];
            const int oldCode = oldValue != g_.nodata ? static_cast<int>(oldValue) : kNoCode;
            if (GlacierRecord* glacier = concerned(oldCode))
            {
                const double oldShare = Clip(g_.sharesOld[r][c]);
                // A cell that shrank from 0.8 to 0.5 with a balance of -1000 mm gives 0.3 * -1000
                // = -300. One that left the glacier gives its whole old share, -800. Growth gives
                // the opposite sign.
                glacier->massBalanceSum +=
                    CodeAt(r, c) == oldCode
                        ? (oldShare - Clip(g_.share[r][c])) * g_.massBalance[r][c]
                        : g_.massBalance[r][c] * oldShare;
                glacier->oldAreaSum += oldShare;
            }
            if (GlacierRecord* glacier = concerned(CodeAt(r, c)))
            {
                glacier->newAreaSum += Clip(g_.share[r][c]);
            }
        }
    }
    for (GlacierRecord& glacier : glaciers_)
    {
        if (code < 0 || glacier.code == code)
        {
            // Relates the sum to the present area: -300 over 10 full cells are -30 mm for each. A
            // glacier without area gets 0, which avoids the division.
            glacier.specificMassBalance =
                glacier.newAreaSum > 0.0 ? glacier.massBalanceSum / glacier.newAreaSum : 0.0;
        }
    }
    for (int r = 1; r <= g_.nrows; ++r)
    {
        for (int c = 1; c <= g_.ncols; ++c)
        {
            if (GlacierRecord* glacier = Basin(r, c) ? concerned(CodeAt(r, c)) : nullptr)
            {
                // Adding the mean to each cell keeps the glacier's total: the new shares times the
                // new balance make up the same sum as the old shares times the old balance.
                g_.massBalance[r][c] += glacier->specificMassBalance;
            }
        }
    }
}
