// Region weight grids: every basin cell gets its own region and up to two neighbouring regions
// with weights that change smoothly over a transition zone around each region border, so that the
// regional superposition of the meteorological input does not jump at the borders.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/defltuzr.h"
#include "app/derivedkernels.h"
#include "app/scopedcontrolfile.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"

namespace
{

// Pool entry 1 holds the zone grid, which decides what counts as basin: the weight code treats a
// cell at or below nodata there as outside.
constexpr int kZoneEntry = 1;
constexpr const char* kRegions = "regression_regions";
// Smallest transition distance (map units): a zero distance would divide by zero.
constexpr double kSmallestTransition = 0.01;
// Maps a ratio of 0 to 1 onto an angle of 0 to 90 degrees, so that the cosine in the three-region
// formula falls from 1 to about 0.
constexpr double kQuarterTurn = 1.5707963;  // radians

// Constructing a std::string from a null pointer is undefined, so an entry without a file name
// yields an empty text.
std::string FileNameOf(const GridPoolEntry& entry)
{
    return entry.fileName != nullptr ? entry.fileName : "";
}

// 1 / denominator, and 1 for a denominator of 0 or less, which then counts as 1 itself.
double Inverse(double& denominator)
{
    // The argument is a reference on purpose: the caller takes the minimum of the denominators
    // afterwards and must see the replaced value. With d = 4 and the nearest region exactly 4
    // cells away, a = 0 becomes 1 here and enters that minimum as 1.
    if (denominator <= 0.0)
    {
        denominator = 1.0;
        return 1.0;
    }
    return 1.0 / denominator;
}

}  // namespace

namespace derivedkernel
{

// Works in cells, not map units, and reads the region grid without changing it. Until the search
// has ended, weight1 to weight3 hold distances, starting at the transition distance d; the code
// after the loops turns them into weights that add up to 1. The region grid must already hold
// nodata outside the basin, since the search tests that grid and not the zone grid.
RegionWeights RegionWeightsOfCell(const double* const* regions, int row, int col, int nrows,
                                  int ncols, double nodata, double transitionCells, int regionCount)
{
    const double d = transitionCells;
    RegionWeights w{d, 0.0, 0.0, 0.0, 0.0};
    // With a single region there is nothing to blend, so the search is skipped and the own region
    // takes the full weight.
    if (regionCount < 2)
    {
        w.weight1 = 1.0;
        return w;
    }
    w.weight2 = d;
    if (regionCount >= 3)
    {
        w.weight3 = d;
    }

    // The search circle: rows within d, and in each row the columns within d of the cell.
    // Distances in whole cells decide which region is nearer; the weights of three regions use
    // the exact distances to the cells kept.
    const double own = regions[row][col];
    // No row farther away than floor(d) can lie in the circle. For d = 2.5 the search covers 2
    // rows up and down, and at e = 2 the column reach is floor(sqrt(6.25 - 4)) = 1. As the row
    // offset never exceeds d, the square root gets no negative argument.
    const int reach = static_cast<int>(std::floor(d));
    int nearest2Row = row;
    int nearest2Col = col;
    int nearest3Row = row;
    int nearest3Col = col;
    for (int i = std::max(1, row - reach); i <= std::min(nrows, row + reach); ++i)
    {
        const int e = row - i;
        const int f = static_cast<int>(std::floor(std::sqrt(d * d - e * e)));
        for (int j = std::max(1, col - f); j <= std::min(ncols, col + f); ++j)
        {
            const double c = regions[i][j];
            // Cells of the own region and cells outside the basin say nothing about a border to
            // another region.
            if (c == own || c <= nodata)
            {
                continue;
            }
            // A region code of 0 means "none found yet", so 0 cannot serve as the code of a real
            // neighbour. The first foreign code met in row order claims this slot.
            if (w.region2 == 0.0)
            {
                w.region2 = c;
            }
            // Rounding down makes a diagonal neighbour (1.41 cells) count as near as a direct one
            // (1 cell).
            const double p =
                std::floor(std::sqrt(static_cast<double>((col - j) * (col - j) + e * e)));
            if (c == w.region2)
            {
                if (p <= w.weight1)
                {
                    w.weight1 = p;
                    w.weight2 = p;
                    nearest2Row = i;
                    nearest2Col = j;
                }
                continue;
            }
            if (regionCount < 3)
            {
                continue;
            }
            // Reached by a code that differs from the own region and from region2; 0 again marks
            // the free slot.
            if (w.region3 == 0.0)
            {
                w.region3 = c;
            }
            if (c == w.region3)
            {
                if (p <= w.weight3)
                {
                    w.weight3 = p;
                    nearest3Row = i;
                    nearest3Col = j;
                }
            }
            else if (w.weight3 > w.weight2)
            {
                // A further region displaces the one in slot 3 if it is strictly nearer; at equal
                // distance the region already there stays.
                if (p < w.weight3)
                {
                    w.region3 = c;
                    w.weight3 = p;
                    nearest3Row = i;
                    nearest3Col = j;
                }
            }
            else if (p < w.weight2)
            {
                w.region2 = c;
                w.weight2 = p;
                nearest2Row = i;
                nearest2Col = j;
            }
        }
    }

    // Own weight from 1 at the transition distance to 0.5 at the border.
    double own1 = w.weight1 / (2.0 * d) + 0.5;
    // Example with d = 4 and the nearest foreign cell at 2 cells: 2 / 8 + 0.5 = 0.75 for the own
    // region and 0.25 for its neighbour. Without any foreign cell in the circle weight1 is still
    // d, which gives 1.
    own1 = own1 > 1.0 ? 1.0 : (own1 < 0.5 ? 0.5 : own1);
    // A basin with three or more regions also ends here for cells whose circle meets at most one
    // other region.
    if (regionCount == 2 || w.region3 == 0.0)
    {
        w.weight1 = own1;
        // Without a neighbour in reach, region2 is still 0 and must get no weight.
        w.weight2 = w.region2 > 0.0 ? 1.0 - own1 : 0.0;
        w.weight3 = 0.0;
        return w;
    }

    auto distance = [row, col](int i, int j)
    { return std::sqrt(static_cast<double>((row - i) * (row - i) + (col - j) * (col - j))); };
    // Both neighbours are known from here on, because a missing region3 has already returned.
    const double toRegion2 = distance(nearest2Row, nearest2Col);  // cells
    const double toRegion3 = distance(nearest3Row, nearest3Col);  // cells
    // The own term shrinks as the border gets farther away, so its inverse grows; the neighbours'
    // terms grow with their distance, so their inverses fall.
    double a = d - std::min(toRegion2, toRegion3);
    double b = toRegion2 + d;
    double c = toRegion3 + d;
    const double inverseA = Inverse(a);
    const double inverseB = Inverse(b);
    const double inverseC = Inverse(c);
    // Subtracting this floor from the inverses sharpens the contrast between near and far regions.
    // Example with d = 4 and neighbours at 1 and 2 cells: a = 3, b = 5, c = 6, the floor is about
    // 0.089, the shares are about 0.245, 0.111 and 0.078, and the weights become 0.56, 0.26 and
    // 0.18.
    const double lower = (0.9 - 0.5 * std::cos(std::min({a, b, c}) / d * kQuarterTurn)) / (2.0 * d);
    const double shareA = std::max(inverseA - lower, 0.0);
    const double shareB = std::max(inverseB - lower, 0.0);
    const double shareC = std::max(inverseC - lower, 0.0);
    const double sum = shareA + shareB + shareC;
    if (sum <= 0.0)
    {
        // Only possible for transitions below half a cell, which find no other region: the own
        // region alone.
        w.weight1 = 1.0;
        w.weight2 = 0.0;
        w.weight3 = 0.0;
        return w;
    }
    w.weight1 = shareA / sum;
    w.weight2 = shareB / sum;
    // Rounding may push the two weights just above 1; without this cut the third, taken as the
    // remainder, would turn negative.
    if (w.weight1 + w.weight2 > 1.0)
    {
        w.weight2 = 1.0 - w.weight1;
    }
    w.weight3 = 1.0 - w.weight1 - w.weight2;
    return w;
}

}  // namespace derivedkernel

// The order matters: the region grid must exist before it is ranked, the ranking yields the region
// count that decides which grids are created, and the transition distance must have passed its
// check before the search uses it. The first instance computes the weights; the others receive
// them afterwards.
void defaultini::MakeRegionWeightGrids()
{
    const std::string zoneFile = FileNameOf(gridPool[kZoneEntry]);
    const int first = FirstHeld();
    const int last = LastHeld();
    const std::string full = std::to_string(kNoFreeGridIndex);

    // Index 0 means that no region grid was given, and one is then derived from the zone grid.
    regionGridIndex = GivenGrid(kRegions);
    if (regionGridIndex != 0)
    {
        regionGrid = gridPool[regionGridIndex].data;
    }
    else
    {
        // The whole basin is region 1.
        regionGridIndex = CreateDerivedGrid(
            kRegions, derivedkernel::DerivedFileName(zoneFile, ".$r1"), first, last,
            "no free grid found in memory (at position " + full + ")\n", regionGrid);
        const Matrix zone = gridPool[kZoneEntry].data;
        for (int r = first; r <= last; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                // Every cell the region ranking visits needs a code, also a zone value below
                // nodata; the weights set the cells outside the basin to nodata.
                regionGrid[r][c] = zone[r][c] != nodata ? 1.0 : nodata;
            }
        }
    }

    const std::string fileName = controlFileName != nullptr ? controlFileName : "";
    // Set-up step 5 has closed the control file, so this step opens it for itself and closes it
    // again within the block below.
    std::FILE* file = std::fopen(fileName.c_str(), "rt");
    if (file == nullptr)
    {
        Fail(kFileOpen, "error opening " + fileName);
    }
    {
        ScopedControlFile scoped(controlFile, file);
        FindSection("[region_transition_distance]", true);
        ReadValue(controlFile, "%lf", &transitionDistance,
                  "transition distance (if or if not using a region grid) ", lineBuffer);
        if (!scoped.Close())
        {
            Fail(kFileClose, "error closing " + fileName);
        }
    }
    CheckTransitionDistance();

    // The ranking comes before regionCount is read, because set-up step 6 left that count at 0.
    RankRegions(regionGridIndex);
    const int m = regionCount;

    const std::string regionFile = FileNameOf(gridPool[regionGridIndex]);
    const std::string noFree = "no free grid found in memory (at position " + full + ")";
    regionWeights1Index = CreateDerivedGrid(
        "regression_weights1", derivedkernel::DerivedFileName(regionFile, ".$w1", ".$rw1"), first,
        last, noFree, regionWeights1);
    // Grids for a second and third region exist only where the region count calls for them. The
    // code below relies on index 0 and a null matrix for those not created.
    if (m >= 2)
    {
        regions2Index = CreateDerivedGrid("regression_regions2",
                                          derivedkernel::DerivedFileName(regionFile, ".$r2"), first,
                                          last, noFree, regions2);
        regionWeights2Index = CreateDerivedGrid("regression_weights2",
                                                derivedkernel::DerivedFileName(regionFile, ".$w2"),
                                                first, last, noFree, regionWeights2);
    }
    if (m >= 3)
    {
        regions3Index = CreateDerivedGrid("regression_regions3",
                                          derivedkernel::DerivedFileName(regionFile, ".$r3"), first,
                                          last, noFree, regions3);
        regionWeights3Index = CreateDerivedGrid("regression_weights3",
                                                derivedkernel::DerivedFileName(regionFile, ".$w3"),
                                                first, last, noFree, regionWeights3);
    }

    ComputeRegionWeights();

    const int indices[] = {regionWeights1Index, regions2Index, regionWeights2Index, regions3Index,
                           regionWeights3Index};
    // Sharing comes before writing, so that the written grids are the ones the first instance
    // computed.
    for (int index : indices)
    {
        if (index != 0)
        {
            ShareFromFirstInstance(gridPool[index].data);
        }
    }
    for (int index : indices)
    {
        if (index != 0)
        {
            WriteOnce(index);
        }
    }
}

void defaultini::CheckTransitionDistance()
{
    // 0 or less asks for no transition zone (the weights take the smallest distance); beyond the
    // grid's diagonal every cell would search the whole grid, and the cell counts of the search
    // would overflow.
    const double diagonal =
        std::hypot(static_cast<double>(nrows), static_cast<double>(ncols)) * cellsize;  // map units
    // Written as a negated comparison so that a value that is not a number fails too. Example: 300
    // rows and 400 columns of 100 map units have a diagonal of 500 * 100 = 50000.
    if (!(transitionDistance <= diagonal))
    {
        Fail(kControlFileError,
             "error in control file, [region_transition_distance]: the "
             "transition distance " +
                 NumberText(transitionDistance) + " lies beyond the grid's diagonal of " +
                 NumberText(diagonal) + " map units (0 or less: no transition zone)");
    }
    // Exactly 0 is the plain way to ask for no transition and passes without a warning; -5 is
    // accepted as well, but logged.
    if (transitionDistance < 0.0)
    {
        *diagnostics << "WARNING: [region_transition_distance]: the transition distance "
                     << NumberText(transitionDistance) << " acts as " << kSmallestTransition
                     << " (no transition zone between regions)" << DiagStream::kEndEntry;
    }
}

// Needs the grids created and the regions ranked. Instances other than the first return at once
// and depend on the caller to share the results.
void defaultini::ComputeRegionWeights()
{
    if (!FirstInstance())
    {
        return;
    }
    *diagnostics << "generating region weight grids" << DiagStream::kEndEntry;
    const double distance = transitionDistance > 0.0 ? transitionDistance : kSmallestTransition;
    // The search counts in cells: 250 map units on a grid of 100-unit cells become 2.5 cells.
    const double cells = distance / cellsize;
    const int m = regionCount;
    const Matrix zone = gridPool[kZoneEntry].data;
    // The whole region grid is masked before the first weight is computed. The search looks at
    // rows and columns not yet visited, and region codes outside the basin would otherwise count
    // as neighbours.
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (zone[r][c] <= nodata)
            {
                regionGrid[r][c] = nodata;
            }
        }
    }
    for (int k = 1; k <= nrows; ++k)
    {
        // These start values describe an empty row, so the column loop does not run unless
        // RowColumns sets a range.
        int first = 0;
        int last = -1;
        RowColumns(k, first, last);
        for (int l = std::max(first, 1); l <= last; ++l)
        {
            if (zone[k][l] <= nodata)
            {
                // Matrices that the region count did not call for are null and skipped.
                for (Matrix grid : {regionGrid, regionWeights1, regions2, regionWeights2, regions3,
                                    regionWeights3})
                {
                    if (grid != nullptr)
                    {
                        grid[k][l] = nodata;
                    }
                }
                continue;
            }
            // The results go to other matrices than the one searched, so the order in which cells
            // are visited does not affect them.
            const derivedkernel::RegionWeights w = derivedkernel::RegionWeightsOfCell(
                regionGrid, k, l, nrows, ncols, nodata, cells, m);
            regionWeights1[k][l] = w.weight1;
            if (m >= 2)
            {
                regions2[k][l] = w.region2;
                regionWeights2[k][l] = w.weight2;
            }
            if (m >= 3)
            {
                regions3[k][l] = w.region3;
                regionWeights3[k][l] = w.weight3;
            }
        }
        *diagnostics << ".";
    }
    *diagnostics << DiagStream::kEndEntry;
}
