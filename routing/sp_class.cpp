/*
 * Keeps the water and tracer balance of one reservoir or lake and finds its release from a rule
 * table. Setup runs in order: InitElement sizes the state, ParseReservoir fills it, and for a lake
 * LinkLakeGrids and BuildLevelVolumeTable must come before ReadRules, which turns a volume into a
 * level. In a time step ComputeBalance gathers the lake cells into state_, mixes in the inflow,
 * asks RuleValue for the release and spreads the remaining water level over the cells again.
 * BufferOutputRow then stores the results and FlushOutput writes them. With lakeFlag_ at 0 there
 * are no cells and no table, and levels and wet area are 0.
 */
#include "routing/sp_class.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/tracerdefinition.h"

namespace
{

// The output columns after the date: level, area, volume, then volume, depth and rate of the nine
// balance terms.
constexpr const char* kOutputHeader =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout["
    "m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR["
    "m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr["
    "m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
// Values of an output row besides the tracers: the four date numbers, W, A, V and the 27 balance
// columns, and one to spare.
constexpr long kRowValuesBesideTracers = 35;
// Values of an output row after the date besides the tracers: W, A, V and the 27 balance columns.
constexpr long kWrittenValuesBesideTracers = 30;
// Cells whose DEM + MAXPOND differ by more than this (m) are no lake surface.
constexpr double kLevelTolerance = 0.01;
// Lake heights (m) up to which the table steps 0.01 m, and then 0.02 m; below, 0.05 m.
constexpr double kFineHeight = 4.0;
constexpr double kMediumHeight = 14.0;
// Row counts follow from the heights and steps: 4.0 / 0.01 = 400 and (14.0 - 4.0) / 0.02 = 500.
// Changing a height or step means changing these too, or the table gets gaps or overlaps.
constexpr int kFineRows = 400;
constexpr int kMediumRows = 500;
constexpr double kFineStep = 0.01;
constexpr double kMediumStep = 0.02;
constexpr double kCoarseStep = 0.05;
// A lake this far (m) above the rule's overflow level releases at least its inflow.
constexpr double kOverflowMargin = 0.5;
// Groundwater exchange rates at or below this (m/s) count as none: the baseflow leaves instead.
constexpr double kNoExchange = 1e-10;
// Step lengths dt are in minutes and dTmin_ is in seconds, so dt times this factor gives the
// seconds that turn rates in m3/s into volumes.
constexpr double kSecondsPerMinute = 60.0;

// A number as a stream writes it by default: six significant digits.
std::string NumberText(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

}  // namespace

void SP_class::InitElement(const RoutingElementContext& context)
{
    context_ = context;
    lakeFlag_ = context.lakeFlowControl;
    // One more than the tracers: index 0 holds the volume in m3, and indices 1 to tracerCount the
    // concentrations. ParseReservoir writes into state_, so it must run after this.
    const std::size_t n = static_cast<std::size_t>(context.tracerCount) + 1;
    state_.assign(n, 0.0);
    previousState_.assign(n, 0.0);
    lakeCellState_.assign(n, 0.0);
}

void SP_class::LinkLakeGrids(LakeGridLinks links)
{
    lakeGrids_ = std::move(links);
}

void SP_class::ParseReservoir(DescriptionText& text)
{
    const ReservoirEntry entry = ParseReservoirEntry(text);
    code_ = entry.code;
    outputFile_ = entry.outputFile;
    MakeFullPath(context_.outputDirectory, outputFile_);
    state_[0] = entry.V0;
    // The entry always gives nine start concentrations; the model's tracers take the first ones.
    for (int t = 1; t <= context_.tracerCount && t <= kInitialConcentrations; ++t)
    {
        // The entry counts its concentrations from 0, the state its tracers from 1.
        state_[t] = entry.C0[t - 1];
    }
    dTmin_ = entry.dTmin;
    const long values = context_.tracerCount + kRowValuesBesideTracers;
    output_.Prepare(values * 8, values);
}

// Creates or empties the file, writes the column header above and below the reservoir's name line,
// and closes it again, so that no handle stays open during the run. Tracer columns follow the
// balance columns in the order BufferOutputRow fills them.
void SP_class::OpenOutputFile()
{
    std::FILE* file = std::fopen(outputFile_.c_str(), "w");
    if (file == nullptr)
    {
        RoutingFault(context_.logger, kRoutingFileOpen,
                     "error opening " + outputFile_ + " for reservoir " + std::to_string(code_));
    }
    std::string header = kOutputHeader;
    for (int t = 1; t <= context_.tracerCount; ++t)
    {
        header += "\t" + context_.tracers[t].name;
    }
    std::fputs(header.c_str(), file);
    std::fprintf(file, "\nreservoir_%d\n", code_);
    std::fputs(header.c_str(), file);
    std::fputs("\n", file);
    // The error flag must be read before fclose ends the stream; fclose itself can still fail when
    // it writes out the last buffered text. In both cases the incomplete file is removed.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed)
    {
        std::remove(outputFile_.c_str());
        RoutingFault(context_.logger, kWriteError, "write error " + outputFile_);
    }
}

void SP_class::MakeFullPath(const char* directory, std::string& name)
{
    ::MakeFullPath(context_.logger, directory, name);
}

int SP_class::FindSection(std::FILE* file, const std::string& header)
{
    return FindElementSection(context_.logger, file, header);
}

// Gives strictly descending levels from the top to the bed, with finer steps near the top, where
// the release is decided. For a height of 5.01 m there are 400 rows from top to top - 3.99, 50
// rows from top - 4.00 to top - 4.98, and the bed at top - 5.01: 451 rows.
std::vector<double> LakeTableLevels(double top, double height)
{
    int p = 0;
    int q = 0;
    int s = 0;
    if (height < kFineHeight)
    {
        // At least the top row is kept, so that even a lake of 0.004 m height gets two rows and
        // InterpolateDescending has a segment to work with.
        p = std::max(1, static_cast<int>(height / kFineStep));
    }
    else if (height < kMediumHeight)
    {
        p = kFineRows;
        q = static_cast<int>((height - kFineHeight) / kMediumStep);
    }
    else
    {
        p = kFineRows;
        q = kMediumRows;
        // Rounded up, so the last step down to the bed is no longer than 0.05 m: a height of 14.12
        // m gives rows at 14.00, 14.05 and 14.10 m below the top, then the bed.
        s = static_cast<int>(std::ceil((height - kMediumHeight) / kCoarseStep));
    }
    std::vector<double> levels;
    levels.reserve(static_cast<std::size_t>(p + q + s) + 1);
    for (int i = 0; i < p; ++i)
    {
        levels.push_back(top - kFineStep * i);
    }
    for (int i = 0; i < q; ++i)
    {
        levels.push_back(top - kFineHeight - kMediumStep * i);
    }
    for (int i = 0; i < s; ++i)
    {
        levels.push_back(top - kMediumHeight - kCoarseStep * i);
    }
    levels.push_back(top - height);
    return levels;
}

// Interpolates linearly between the two rows around x and extends the first or last segment when x
// lies outside the table. With xs 10, 6, 2 and ys 3, 2, 1, x = 4 falls in the second segment and
// gives (2 * 2 + 2 * 1) / 4 = 1.5. The two xs of a segment must differ, or the division fails.
double InterpolateDescending(const std::vector<double>& xs, const std::vector<double>& ys, double x)
{
    const int rows = static_cast<int>(xs.size());
    if (rows < 2)
    {
        return rows == 1 ? ys[0] : 0.0;
    }
    int lo = 0;
    // From xs[1] upward the first segment applies, also for x above the top row, so lo stays 0.
    if (rows > 2 && x < xs[1])
    {
        // The first row below x, found among rows 2 .. rows - 1 (descending).
        const auto below = std::lower_bound(xs.begin() + 2, xs.end(), x, std::greater_equal<>());
        // When no row lies below x the search ends past the table; the minimum then picks the last
        // segment, so that hi is still a valid row.
        lo = std::min(static_cast<int>(below - xs.begin()) - 1, rows - 2);
    }
    const int hi = lo + 1;
    return ((x - xs[hi]) * ys[lo] + (xs[lo] - x) * ys[hi]) / (xs[lo] - xs[hi]);
}

void SP_class::LakeFault(int code, const std::string& what) const
{
    RoutingFault(context_.logger, code, what);
}

// Collects the cells carrying this lake's code, checks that they share one surface level and one
// subbasin, and tabulates volume against level from their bed elevations. Needs the context, the
// linked grids and code_ to be set. The cell list and the sorted elevations made here also serve
// the balance steps later on.
void SP_class::BuildLevelVolumeTable()
{
    if (lakeFlag_ == 0)
    {
        return;
    }
    const LakeGridLinks& g = lakeGrids_;
    const int* zoneIndex = context_.zoneIndex;
    const auto subbasinOf = [&](double zone)
    {
        const int code = static_cast<int>(zone);
        // Codes outside the index array give -1 instead of a read beyond its ends.
        return code >= 0 && code <= context_.maxZoneCode ? zoneIndex[code] : -1;
    };
    const int ownSubbasin = subbasinOf(context_.subbasinCode);
    cells_.clear();
    double reference = 0.0;
    double bottom = std::numeric_limits<double>::infinity();
    // From below any lake: a lake below sea level has a top below 0.
    double top = -std::numeric_limits<double>::infinity();
    firstRow_ = firstColumn_ = std::numeric_limits<int>::max();
    lastRow_ = lastColumn_ = 0;
    for (int r = 1; r <= context_.nrows; ++r)
    {
        if (g.zoneGrid[r] == nullptr || g.lakeCodes[r] == nullptr)
        {
            continue;
        }
        // Rows and columns count from 1. A column range, when given, limits the scan to the part
        // of the row it names.
        const int first = context_.columnRange != nullptr ? context_.columnRange[r].first : 1;
        const int last =
            context_.columnRange != nullptr ? context_.columnRange[r].last : context_.ncols;
        for (int c = std::max(first, 1); c <= last; ++c)
        {
            const double zone = g.zoneGrid[r][c];
            if (zone == context_.nodata || g.lakeCodes[r][c] != code_)
            {
                continue;
            }
            const double dem = g.elevation[r][c];
            // MAXPOND is in mm: a bed at 431.2 m with 2800 mm of storage has its surface at 434.0
            // m. Deeper cells need a larger MAXPOND to reach the same level.
            const double level = dem + g.maxPondingStorage[r][c] / 1000.0;
            if (cells_.empty())
            {
                // The first cell found sets the level that later cells are compared with.
                reference = level;
            }
            else if (std::fabs(level - reference) > kLevelTolerance)
            {
                LakeFault(kLakeLevelMismatch,
                          "\n============== ERROR ====================\nError in initialization "
                          "for lake " +
                              std::to_string(code_) +
                              ".All Cells for a lake must have the same Altitude value for DEM + "
                              "MAXPOND\nValue at row " +
                              std::to_string(r) + ", col " + std::to_string(c) + " is " +
                              NumberText(dem) + "\nbut first value of dhm for this lake was " +
                              NumberText(reference) +
                              "\n\n\n=======================================\n");
            }
            if (subbasinOf(zone) != ownSubbasin)
            {
                LakeFault(kLakeOutsideSubbasin,
                          " error in routing description or LAKE grid:\n Lake " +
                              std::to_string(code_) +
                              " must be located completely within subbasin " +
                              std::to_string(context_.subbasinCode) + ".");
            }
            cells_.push_back(LakeCell{r, c, dem});
            bottom = std::min(bottom, dem);
            top = std::max(top, level);
            firstRow_ = std::min(firstRow_, r);
            lastRow_ = std::max(lastRow_, r);
            firstColumn_ = std::min(firstColumn_, c);
            lastColumn_ = std::max(lastColumn_, c);
        }
    }
    if (cells_.empty())
    {
        LakeFault(kLakeOutsideSubbasin,
                  "error in routing description or LAKE grid: lake " + std::to_string(code_) +
                      " of subbasin " + std::to_string(context_.subbasinCode) +
                      " has no cell in the grid lake_codes (within the zone grid)");
    }
    sortedElevations_.clear();
    for (const LakeCell& cell : cells_)
    {
        sortedElevations_.push_back(cell.elevation);
    }
    std::sort(sortedElevations_.begin(), sortedElevations_.end());
    // Entry k is the sum of the k lowest elevations, with entry 0 being 0. ExactVolume and
    // ExactLevel thus need no loop over the wet cells to add them up.
    elevationSums_.assign(sortedElevations_.size() + 1, 0.0);
    for (std::size_t k = 0; k < sortedElevations_.size(); ++k)
    {
        elevationSums_[k + 1] = elevationSums_[k] + sortedElevations_[k];
    }
    // A lake without height would have two rows of one level and no slope between them; its bed
    // is flat, so a first step above it is exact.
    const double height = top > bottom ? top - bottom : kFineStep;
    table_.levels = LakeTableLevels(bottom + height, height);
    table_.volumes.clear();
    for (double level : table_.levels)
    {
        table_.volumes.push_back(ExactVolume(level));
    }
    // Taking the height off the top again may miss the bed by a rounding error and leave a tiny
    // volume; an empty lake must have exactly 0.
    table_.volumes.back() = 0.0;
    WriteLevelVolumeTable();
}

// With beds at 1, 2 and 4 m and a level of 3 m, two cells are wet: 2 * 3 - (1 + 2) = 3 m of water,
// times the cell area. A bed exactly at the level counts as dry and would add nothing anyway.
double SP_class::ExactVolume(double level) const
{
    // The cells below the level: the sum of cell size^2 (level - DEM) over them.
    const auto wet = std::lower_bound(sortedElevations_.begin(), sortedElevations_.end(), level);
    const std::size_t k = static_cast<std::size_t>(wet - sortedElevations_.begin());
    return CellArea() * (static_cast<double>(k) * level - elevationSums_[k]);
}

// Inverts ExactVolume without the table, by trying how many of the lowest cells hold the water.
// For beds at 1, 2 and 4 m and V / a = 3, one cell would need level 4, above the second bed; two
// cells give (3 + 3) / 2 = 3, below the third bed, which is the answer.
double SP_class::ExactLevel(double V) const
{
    const std::size_t n = sortedElevations_.size();
    if (n == 0)
    {
        return 0.0;
    }
    // Without water the level is the lowest bed, and UpdateLevel, which asks for a level above the
    // bed, leaves every cell dry.
    if (V <= 0.0)
    {
        return sortedElevations_[0];
    }
    const double a = CellArea();
    // The k lowest cells hold V when the level lies between the k-th and the next elevation.
    for (std::size_t k = 1; k <= n; ++k)
    {
        const double level = (V / a + elevationSums_[k]) / static_cast<double>(k);
        // With k == n there is no higher bed to compare with, and this test must come first to
        // keep the index within the array.
        if (k == n || level <= sortedElevations_[k])
        {
            return level;
        }
    }
    return sortedElevations_[n - 1];
}

void SP_class::WriteLevelVolumeTable() const
{
    char name[32];
    // The name has no directory, so the table lands in the working directory and not in the output
    // directory. Lake 7 writes W_V_Table_07.dat.
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", code_);
    std::FILE* file = std::fopen(name, "w");
    if (file == nullptr)
    {
        LakeFault(kLakeTableFile, std::string("error opening ") + name +
                                      " for writing the waterlevel-volume-relation to disk.");
    }
    std::fprintf(file, "waterlevel-volume-table lake %d\nLevel[m a.s.l.]\tVolume[m^3]\n", code_);
    for (int r = 0; r < table_.RowCount(); ++r)
    {
        std::fprintf(file, "%g\t%g\n", table_.levels[r], table_.volumes[r]);
    }
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed)
    {
        std::remove(name);
        LakeFault(kLakeTableFile, std::string("error writing ") + name +
                                      ": the waterlevel-volume-relation is incomplete");
    }
}

// Reads the table backwards, volumes as xs, so the result is linear between rows and may differ
// slightly from ExactLevel. A volume above the top row continues the top segment.
double SP_class::LevelFromVolume(double V)
{
    return lakeFlag_ == 0 ? 0.0 : InterpolateDescending(table_.volumes, table_.levels, V);
}

double SP_class::VolumeFromLevel(double level)
{
    return lakeFlag_ == 0 ? 0.0 : InterpolateDescending(table_.levels, table_.volumes, level);
}

// Adds up the ponds of the wet cells into the layout of state_: the volume in s[0] and mean
// concentrations after it. Tracers are summed as amounts first and divided by the volume at the
// end, so that deep cells weigh more than shallow ones.
double SP_class::SumLakeCells(std::vector<double>& s)
{
    std::fill(s.begin(), s.end(), 0.0);
    const int n = context_.tracerCount;
    for (const LakeCell& cell : cells_)
    {
        if (!HoldsWater(cell))
        {
            continue;
        }
        const double v = lakeGrids_.pondingStorage[cell.row][cell.column] / 1000.0 * CellArea();
        s[0] += v;
        for (int k = 1; k <= n; ++k)
        {
            s[k] += TracerAmount(k, cell);
        }
    }
    for (int k = 1; k <= n; ++k)
    {
        s[k] = s[0] > 0.0 ? s[k] / s[0] : 0.0;
    }
    return s[0];
}

// Returns a concentration whichever way the grid stores the tracer. Evaporating tracers are stored
// as concentration; the others as concentration times mm of water, so 500 over a pond of 250 mm
// gives 2. A dry pond gives 0 instead of a division by 0.
double SP_class::TracerStorage(int k, const LakeCell& cell) const
{
    const Matrix grid = lakeGrids_.pondTracers[k];
    if (grid == nullptr)
    {
        return 0.0;
    }
    const double stored = grid[cell.row][cell.column];
    if (context_.tracers[k].evaporating != 0)
    {
        return stored;
    }
    const double pond = lakeGrids_.pondingStorage[cell.row][cell.column];  // mm
    return pond > 0.0 ? stored / pond : 0.0;
}

double SP_class::TracerAmount(int k, const LakeCell& cell) const
{
    const Matrix grid = lakeGrids_.pondTracers[k];
    if (grid == nullptr)
    {
        return 0.0;
    }
    const double stored = grid[cell.row][cell.column];
    const double pond = lakeGrids_.pondingStorage[cell.row][cell.column];  // mm
    // A mass over mm of water is turned to m3 by the cell area alone, so that the pond's tracer
    // reaches the lake without a rounding of its own.
    return context_.tracers[k].evaporating != 0 ? stored * pond / 1000.0 * CellArea()
                                                : stored / 1000.0 * CellArea();
}

// Reverses TracerStorage. For tracers that do not evaporate it multiplies by the pond depth, so
// the cell's new pondingStorage must be set before the call.
void SP_class::SetTracerStorage(int k, const LakeCell& cell, double value)
{
    const Matrix grid = lakeGrids_.pondTracers[k];
    if (grid == nullptr)
    {
        return;
    }
    grid[cell.row][cell.column] = context_.tracers[k].evaporating != 0
                                      ? value
                                      : value * lakeGrids_.pondingStorage[cell.row][cell.column];
}

// Finds the level that holds V and rewrites the ponds to it, in mm above each bed, with the
// concentrations in state_. Dry cells lose both water and tracers. It leaves state_ as it is, so
// the caller must keep state_[0] in step with V.
double SP_class::UpdateLevel(double V)
{
    if (lakeFlag_ == 0)
    {
        return 0.0;
    }
    const double W = ExactLevel(V);
    const int n = context_.tracerCount;
    for (const LakeCell& cell : cells_)
    {
        const bool wet = W > cell.elevation;
        lakeGrids_.pondingStorage[cell.row][cell.column] =
            wet ? (W - cell.elevation) * 1000.0 : 0.0;
        for (int k = 1; k <= n; ++k)
        {
            SetTracerStorage(k, cell, wet ? state_[k] : 0.0);
        }
    }
    return W;
}

// Sets the state from the first wet cell: as the water lies level, its bed plus its pond depth
// gives the lake's level and so the volume. This needs ponds that are already levelled. With no
// wet cell the state stays 0.
void SP_class::VolumeFromLakeCells()
{
    std::fill(state_.begin(), state_.end(), 0.0);
    for (const LakeCell& cell : cells_)
    {
        if (!HoldsWater(cell))
        {
            continue;
        }
        state_[0] =
            ExactVolume(lakeGrids_.pondingStorage[cell.row][cell.column] / 1000.0 + cell.elevation);
        for (int k = 1; k <= context_.tracerCount; ++k)
        {
            state_[k] = TracerStorage(k, cell);
        }
        return;
    }
}

void SP_class::ReadRules(std::FILE* file)
{
    const std::string header = RuleSectionName();
    const int line = FindSection(file, header);
    rule_ = ReadRuleSection(file, header, line, context_.logger);
    if (lakeFlag_ == 0 || rule_.flow_indexed)
    {
        return;
    }
    // Above its top row a lake's release continues the segment below it.
    if (rule_.row_count < 2)
    {
        RoutingFault(context_.logger, kControlFileError,
                     "error in control file, section " + header + ": the rule of lake " +
                         std::to_string(code_) +
                         " has one row; a lake's rule needs two rows at least, for the release "
                         "above its top row");
    }
    // Rule rows count from 1, so row_count is the top row. The level comes from the table, which
    // must have been built before.
    overflowLevel_ = LevelFromVolume(rule_.index_value[rule_.row_count]);
}

// Splits the time step into substeps of dTmin_ seconds and follows the volume through them: inflow
// in, release by rule out, then the draws of the internal abstractions. It works on a copy of the
// volume; state_ stays unchanged and the caller must apply the results. Returns the mean release
// in m3/s and hands the abstractions their mean rates.
double SP_class::RuleValue(const std::vector<std::vector<double*>>* channelQueue,
                           const AbstractionList& abstractions, int count, long year, long month,
                           long day, long hour, double Qin, double dt)
{
    date_ = RoutingDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                        static_cast<int>(hour)};
    const AbstractionRule& rule = rule_;
    const int R = rule.row_count;
    const RuleColumns w = WeighColumns(rule, DayOfYear(daysPerMonth_, date_.day, date_.month));
    const bool active = RuleActive(rule, w.t, date_.year, date_.month, date_.day, date_.hour);
    // A step of 60 minutes with dTmin_ of 600 s gives 6 substeps. If dTmin_ is longer than the
    // step there are none, and the release is 0.
    const int u = static_cast<int>(dt * kSecondsPerMinute / dTmin_);
    const double cap = rule.TargetCap[w.t];
    if (static_cast<int>(drawn_.size()) < count + 1)
    {
        drawn_.resize(static_cast<std::size_t>(count) + 1);
    }
    std::fill(drawn_.begin(), drawn_.end(), 0.0);
    double working = state_[0];
    double sum = 0.0;
    for (int step = 1; step <= u; ++step)
    {
        const double F = working + Qin * dTmin_;
        double Q = 0.0;
        // Above the top row the rule's active period is not asked for: water is released there at
        // any time. A reservoir without lake cells passes its inflow on; a lake extends the top
        // segment of its rule, which is why ReadRules asks for two rows.
        if (AboveTopRow(rule, F))
        {
            if (lakeFlag_ == 0)
            {
                Q = Qin;
            }
            else
            {
                const double above = F - rule.index_value[R];
                Q = Weighted(w, [&](int c)
                             { return rule.column_value[c][R] + rule.slope[c][R - 1] * above; });
                if (LevelFromVolume(F) > overflowLevel_ + kOverflowMargin)
                {
                    Q = std::max(Qin, Q);
                }
            }
        }
        else
        {
            Q = active ? RuleTableValue(rule, w, F) : 0.0;
        }
        // The cap comes last, so it also limits the overflow release above. A cap of 0 or less
        // means none.
        if (cap > 0.0)
        {
            Q = std::min(Q, cap);
        }
        working = F - Q * dTmin_;
        // The release shrinks to what was there: 300 m3 with 1 m3/s over 600 s leaves -300 m3, so
        // Q becomes 1 - 300 / 600 = 0.5 m3/s.
        if (working < 0.0)
        {
            Q += working / dTmin_;
            working = 0.0;
        }
        sum += std::max(Q, 0.0) / u;
        // Abstractions draw after the release and one after another, so an earlier one in the list
        // gets the water first and a later one sees the volume that remains. A draw beyond that
        // volume is cut to it.
        for (int j = 1; j <= count; ++j)
        {
            AL_class& abstraction = *abstractions[j];
            if (abstraction.Mode() != kAbstractionInternFromReservoir)
            {
                continue;
            }
            double a =
                abstraction.RuleValueAt(channelQueue, year, month, day, hour, working) * dTmin_;
            working -= a;
            if (working < 0.0)
            {
                a += working;
                working = 0.0;
            }
            drawn_[j] = a + std::max(drawn_[j], 0.0);
        }
    }
    for (int j = 1; j <= count; ++j)
    {
        if (abstractions[j]->Mode() == kAbstractionInternFromReservoir)
        {
            // Volumes drawn over the substeps become one mean rate for the whole step: 720 m3 in
            // 60 minutes is 0.2 m3/s.
            abstractions[j]->SetRate(drawn_[j] / (dt * kSecondsPerMinute));
        }
    }
    return u > 0 ? sum : 0.0;
}

std::string SP_class::RuleSectionName() const
{
    return "[abstraction_rule_reservoir_" + std::to_string(code_) + "]";
}

// Gives the release before the first step, from the rule with no inflow and no abstractions,
// limited to what the stored volume can supply over one step. The volume itself is not reduced.
void SP_class::SetStartRelease(const RoutingDate& start, double dt)
{
    const AbstractionList none;
    double Q0 =
        RuleValue(nullptr, none, 0, start.year, start.month, start.day, start.hour, 0.0, dt);
    if (Q0 * dt * kSecondsPerMinute > state_[0])
    {
        Q0 = state_[0] / kSecondsPerMinute / dt;
    }
    outflow_ = Q0;
}

// Mixes two concentrations by their volumes: 2 in 300 m3 and 6 in 100 m3 give 3. Weights count by
// their size without sign, and two zero weights give 0 rather than a division by 0.
double SP_class::WeightedMean(double a, double b, double wa, double wb)
{
    const double weights = std::fabs(wa) + std::fabs(wb);
    return weights == 0.0 ? 0.0 : (std::fabs(wa) * a + std::fabs(wb) * b) / weights;
}

// Runs one step of the balance; the order matters, since the ponds, state_ and the rule build on
// one another. A year below 1 only finds the release: no inflow is mixed in or stored, and neither
// the release nor the internal draws are taken from the volume.
void SP_class::ComputeBalance(const std::vector<std::vector<double*>>* channelQueue,
                              const std::vector<std::vector<double>>& subbasinOutflow,
                              const std::vector<double>& values,
                              const AbstractionList& abstractions, int count, double dt,
                              double irrigationVolume, double abstractionVolume, long year,
                              long month, long day, long hour)
{
    const double m = kSecondsPerMinute * dt;
    const int n = context_.tracerCount;
    ReservoirBalance& b = balance_;
    b = ReservoirBalance{};
    b.Irrig.volume = irrigationVolume;
    b.Abstr.volume = abstractionVolume;
    const double q = values[0];
    b.Qin.volume = q * m;
    if (lakeFlag_ != 0)
    {
        const LakeGridLinks& g = lakeGrids_;
        const bool groundwater = g.downwardExchange != nullptr && g.baseflow != nullptr;
        const double a = CellArea();
        for (const LakeCell& cell : cells_)
        {
            if (!HoldsWater(cell))
            {
                continue;
            }
            const int r = cell.row;
            const int c = cell.column;
            // Evaporation and rain are in mm. They enter the balance terms but are not applied to
            // the volume, which is taken from the ponds below.
            b.ETR.volume += g.realTranspiration[r][c] * a / 1000.0;
            b.PREC.volume += g.precOnLakes[r][c] * a / 1000.0;
            if (groundwater)
            {
                const double exchange = g.downwardExchange[r][c];
                // Exchange is positive when it adds to the lake. Where there is practically none,
                // the baseflow counts as a loss, hence its minus sign.
                b.QGW.volume += std::fabs(exchange) > kNoExchange ? exchange * a * m
                                                                  : -g.baseflow[r][c] * a * m;
            }
        }
        SumLakeCells(lakeCellState_);
        // The lake's water lies level over its cells.
        UpdateLevel(lakeCellState_[0]);
        // Counted after levelling, since that can wet or dry cells.
        wetArea_ = 0.0;
        for (const LakeCell& cell : cells_)
        {
            wetArea_ += HoldsWater(cell) ? a : 0.0;
        }
        // The state from the end of the last step must be kept before the cells' sums replace it;
        // the error term below measures the change in storage from it.
        previousState_ = state_;
        state_ = lakeCellState_;
    }
    // A reference, so each change to V below is a change to state_[0], which RuleValue reads.
    double& V = state_[0];
    V = std::max(0.0, V - b.Irrig.volume - b.Abstr.volume);
    date_ = RoutingDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                        static_cast<int>(hour)};
    double I = q * m;
    if (year >= 1)
    {
        const int T = context_.zoneIndex[context_.subbasinCode];
        for (int k = 1; k <= n; ++k)
        {
            if (context_.tracers[k].radioactive != 0 && context_.decayPerStep != nullptr)
            {
                // Decay acts on the stored water before mixing, so the inflow of this step is not
                // decayed here.
                state_[k] *= context_.decayPerStep[k];
            }
            // V must still be the volume without the inflow, as it is one of the two weights.
            state_[k] = WeightedMean(state_[k], subbasinOutflow[k][T], V, I);
        }
    }
    else
    {
        I = 0.0;
    }
    // Called before the inflow is added to V, because RuleValue adds it substep by substep;
    // otherwise it would count twice.
    double Q = RuleValue(channelQueue, abstractions, count, year, month, day, hour, q, dt);
    if (year < 1)
    {
        V += I;
        if (V < Q * m)
        {
            Q = V / m;
        }
    }
    else
    {
        // The draws RuleValue has just set leave first, so the release is checked against what
        // they leave over.
        for (int j = 1; j <= count; ++j)
        {
            if (abstractions[j]->Mode() == kAbstractionInternFromReservoir)
            {
                const double X = abstractions[j]->CurrentValues()[0] * m;
                V -= X;
                b.Abstr.volume += X;
            }
        }
        V += I;
        if (V < Q * m)
        {
            // Rounding in the draws may leave V a little below 0: nothing is released then.
            Q = std::max(V, 0.0) / m;
            V = 0.0;
        }
        else
        {
            V -= Q * m;
        }
        UpdateLevel(V);
    }
    outflow_ = Q;
    b.Qout.volume = Q * m;
    if (lakeFlag_ != 0)
    {
        // The change the terms explain is compared with the change in storage: if the lake grew by
        // 50 m3 and the terms give 45 m3, Err is 5 m3.
        b.dV.volume = b.Qin.volume + b.QGW.volume + b.PREC.volume - b.ETR.volume - b.Irrig.volume -
                      b.Abstr.volume - b.Qout.volume;
        b.Err.volume = V - previousState_[0] - b.dV.volume;
    }
    else
    {
        wetArea_ = 0.0;
    }
    for (BalanceTerm* term :
         {&b.Qin, &b.Qout, &b.Irrig, &b.QGW, &b.ETR, &b.PREC, &b.dV, &b.Abstr, &b.Err})
    {
        // Volume in m3 over wet area in m2, in mm. A dry lake or a reservoir without cells has
        // depth 0.
        term->depth = wetArea_ > 0.0 ? term->volume / wetArea_ * 1000.0 : 0.0;
        term->rate = term->volume / m;
    }
}

// Adds the step's results as one row, in the column order of kOutputHeader, which must change
// along with it. A full buffer is written out first to make room. The level shown comes from the
// table.
void SP_class::BufferOutputRow(long year, long month, long day, long hour)
{
    if (output_.Full())
    {
        FlushOutput(1);
    }
    double* value = output_.NextRow(year, month, day, hour);
    *value++ = LevelFromVolume(state_[0]);
    *value++ = wetArea_;
    *value++ = state_[0];
    const ReservoirBalance& b = balance_;
    for (const BalanceTerm* term :
         {&b.Qin, &b.Qout, &b.Irrig, &b.QGW, &b.ETR, &b.PREC, &b.dV, &b.Abstr, &b.Err})
    {
        *value++ = term->volume;
        *value++ = term->depth;
        *value++ = term->rate;
    }
    for (int k = 1; k <= context_.tracerCount; ++k)
    {
        *value++ = state_[k];
    }
}

// Writes the buffered rows when flag is positive and does nothing otherwise. BufferOutputRow calls
// it just for a full buffer, so the last rows of a run need a call of their own.
void SP_class::FlushOutput(int flag)
{
    if (flag <= 0)
    {
        return;
    }
    FlushElementRows(context_.logger, outputFile_, output_,
                     kWrittenValuesBesideTracers + context_.tracerCount);
}
