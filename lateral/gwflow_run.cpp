// The groundwater model's sub-step: coupling of the first layer to the soil model's table,
// leakage, transmissivities and the solution of every layer, in lock-step over the instances.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "lateral/gwflow.h"
#include "lateral/gwkernels.h"

namespace
{

// Confined cells count a fifth of their change for convergence: their heads move far on little
// water.
constexpr double kConfinedChangeDivisor = 5.0;
// Method 2 takes the north-south flow from the heads of the sub-step start: beyond this ratio
// T dt / (S dy^2) its heads oscillate and grow.
constexpr double kExplicitLimit = 0.5;

}  // namespace

// Seconds in one sub-step, the dt of all solver, leakage and balance terms. With timeStep 1440 and
// subSteps 24 it is 60 * 1440 / 24 = 3600 s. A subSteps of 0 or less counts as 1, so the division
// is always defined.
double gwflowclass::SubStepSeconds() const
{
    return 60.0 * timeStep / std::max(subSteps, 1);
}

// Outside a parallel region this hands over to the base class's Run. The qualified name matters: a
// plain Run call would start this class's own sub-step instead. Inside a parallel region only the
// date is stored.
void gwflowclass::BeginTimeStep(long hour, long day, long month, long year)
{
    if (controlFlag == 0)
    {
        return;
    }
    if (omp_in_parallel())
    {
        StoreDate(hour, day, month, year);
        return;
    }
    teilmodellklasse::Run(hour, day, month, year);
}

// Runs one sub-step for all layers in a fixed order: leakage from the heads the last sub-step
// left, then the new starting heads, transmissivities from those heads, the solution, and at last
// flows and balances from the solved heads. Leakage and transmissivities stay as they are while
// the layers are solved, so moving a step changes which heads it sees.
void gwflowclass::Run(long hour, long /*day*/, long /*month*/, long /*year*/)
{
    if (controlFlag == 0)
    {
        return;
    }
    ++subStepsRun_;
    NewTracerIntervals();
    const int L = section_.layerCount;
    // The leakage grid of layer k holds the exchange with layer k + 1, so the loop ends one layer
    // early. It must come before StartSubStep, which replaces the first layer's head by the soil's
    // table.
    for (int k = 1; k < L; ++k)
    {
        CalcLeakage(k);
        Exchange(layers_[k].leakage);
    }
    for (int k = 1; k <= L; ++k)
    {
        StartSubStep(k);
        Exchange(layers_[k].head);
        Exchange(layers_[k].headOld);
        Exchange(layers_[k].headOldOld);
    }
    // CalcTransmissivity works out the saturated thickness of the neighbour cell as well as the
    // cell's own, so the frozen and thaw values, like the heads above, must be current along the
    // border between instances.
    ExchangeHalo(thawIndex_);
    ExchangeHalo(frozenIndex_);
    if (pondUsed_ != 0)
    {
        ExchangeHalo(pondIndex_);
    }
    ExchangeHalo(distanceIndex_);
    CalcTransmissivity();
    for (int k = 1; k <= L; ++k)
    {
        SolveLayer(k, hour);
    }
    // The solver exchanges heads before and between its sweeps, not after the last one. CalcFlows
    // reads the heads to the east and south, which may lie on another instance, so the final heads
    // are passed on first.
    for (int k = 1; k <= L; ++k)
    {
        Exchange(layers_[k].head);
    }
    CalcFlows();
    // Balances and tracer mixing read the flows of neighbours on other instances.
    for (int k = 1; k <= L; ++k)
    {
        Exchange(layers_[k].flowX);
        Exchange(layers_[k].flowY);
    }
    WriteBaseflow();
    if (tracerLayers_.size() > 1)
    {
        LinkSoilTracers();
    }
    // The layers go strictly downwards and each is finished before the next starts:
    // CopyConcentrations saves the layer's concentrations from before the mixing in startAbove, of
    // which each tracer has just one grid, and the next layer overwrites it.
    for (int k = 1; k <= L; ++k)
    {
        ExchangeTracers(k);
        CalcBalances(k);
        CopyConcentrations(k);
    }
    RecordControlPoint();
}

// Computes the exchange between layer k and the one below in m/s over the whole cell. Positive
// values are a gain of the upper layer: the solver and CalcBalances add this grid to layer k and
// subtract it from layer k + 1, so what one layer loses the other receives.
void gwflowclass::CalcLeakage(int k)
{
    Layer& upper = layers_[k];
    const Layer& lower = layers_[k + 1];
    const double dt = SubStepSeconds();
    // A layer between two others lends each of its two exchanges half its storage, so that the two
    // together move its head at most to a mean of its neighbours' heads, never past both.
    const double upperShare = k > 1 ? 0.5 : 1.0;
    // With three layers the exchange 1-2 takes shares 1.0 and 0.5, and the exchange 2-3 takes 0.5
    // and 1.0: only the middle layer, which has two exchanges, is halved.
    const double lowerShare = k + 1 < section_.layerCount ? 0.5 : 1.0;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!InBasin(r, c))
            {
                upper.leakage.data[r][c] = 0.0;
                continue;
            }
            // An inactive cell keeps the leakage it had, whereas cells outside the basin and under
            // a full glacier are set to 0.
            if (!Active(r, c))
            {
                continue;
            }
            if (Glacier(r, c) >= 1.0)
            {
                upper.leakage.data[r][c] = 0.0;
                continue;
            }
            // The heads start the sub-step as they are (the first layer's is re-imposed, but its
            // coefficient is its own either way), and move by the coefficients the solver takes.
            const double upperHead = upper.head.data[r][c];
            const double lowerHead = lower.head.data[r][c];
            // The first layer is the soil column of the share beside a glacier (the soil under
            // the glacier is not stepped): water passes through that share's floor alone, and
            // seen from that column the layer below, over the whole cell, stores S / open.
            const double open = k == 1 ? 1.0 - Glacier(r, c) : 1.0;
            const double upperStorage = upperShare * StorageFrom(k, r, c, upperHead);
            // With a glacier share of 0.25, open is 0.75, and a lower storage of 0.3 counts as 0.3
            // / 0.75 = 0.4 for the column. The result is multiplied by 0.75 again below, which
            // turns it back into a rate over the whole cell.
            const double lowerStorage = lowerShare * StorageFrom(k + 1, r, c, lowerHead) / open;
            double exchange =
                gwkernel::SubStepLeakage(upperHead, lowerHead, lower.upperLimit.data[r][c],
                                         upper.kolmation[r][c], upperStorage, lowerStorage, dt);
            if (k == 1 && exchange < 0.0 && upper.thickness[r][c] > nodata)
            {
                // The drive is the first layer's head as the sub-step before left it, but the
                // layer starts from the soil's table, which rain, evaporation and the soil's own
                // flows have moved since: the soil gives no more than its saturated zone holds
                // above the layer's floor, and what it could not give was water made.
                const double held =
                    upperStorage * std::max(ImposedHead(r, c) - lower.upperLimit.data[r][c], 0.0);
                // Both values are zero or negative, so the maximum is the smaller loss. With a
                // storage of 0.1, a table 2 m above the floor and dt 3600 s, held is 0.2 m and the
                // loss is at most 0.2 / 3600 = 5.6e-5 m/s. A table at or below the floor gives
                // nothing.
                exchange = std::max(exchange, -held / dt);
            }
            upper.leakage.data[r][c] = open * exchange;
        }
    }
}

// Shifts the head history by one sub-step and sets the starting heads of layer k. Inactive and
// wholly glacier cells keep all their heads.
void gwflowclass::StartSubStep(int k)
{
    Layer& layer = layers_[k];
    Matrix head = layer.head.data;
    Matrix old = layer.headOld.data;
    Matrix oldOld = layer.headOldOld.data;
    Matrix iter = layer.headIter.data;
    const bool tracing = tracerLayers_.size() > 1;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
        {
            if (!Active(r, c) || Glacier(r, c) >= 1.0)
            {
                continue;
            }
            // Must come before old is overwritten: CountOscillations later compares the change
            // between the last two starts with the change of this sub-step.
            oldOld[r][c] = old[r][c];
            // The first layer follows the soil model's table at every sub-step start.
            const double start = k == 1 ? ImposedHead(r, c) : head[r][c];
            // With iter equal to head, the first sweep's adaptive factor sees no earlier change in
            // the cell. The solver books the storage change against old, so for the first layer it
            // counts from the imposed table.
            head[r][c] = start;
            iter[r][c] = start;
            old[r][c] = start;
            if (tracing)
            {
                DecayTracers(k, r, c);
            }
        }
    }
}

// Each face between two cells is stored once, at its western or northern cell: transX[r][c]
// belongs to the face between columns c and c + 1, transY[r][c] to the one between rows r and r +
// 1. The solvers therefore read the western face at c - 1 and the northern one at r - 1. The
// values come from the starting heads and hold for every sweep of the sub-step.
void gwflowclass::CalcTransmissivity()
{
    const int L = section_.layerCount;
    for (int k = 1; k <= L; ++k)
    {
        Layer& layer = layers_[k];
        const Matrix head = layer.head.data;
        const Matrix top = layer.upperLimit.data;
        const Matrix thickness = layer.thickness;
        // Only the first layer loses a frozen part.
        const Matrix frozen = k == 1 ? frozen_ : nullptr;
        const Matrix thaw = k == 1 ? thaw_ : nullptr;
        // Own transmissivity per unit conductivity (m): 0 under any glacier.
        auto saturated = [&](int r, int c)
        {
            const double b = thickness[r][c];
            const double effective =
                frozen != nullptr || thaw != nullptr
                    ? gwkernel::EffectiveThickness(b, frozen != nullptr ? frozen[r][c] : nodata,
                                                   thaw != nullptr ? thaw[r][c] : nodata, nodata)
                    : b;
            return gwkernel::OwnTransmissivity(1.0, head[r][c], top[r][c], b, effective,
                                               Glacier(r, c));
        };
        // Returns 0 for a closed face, towards a cell outside the basin or one that the zone rule
        // separates. The cell's own saturated value is passed in, since it serves both the eastern
        // and the southern face, while the neighbour's is worked out for each.
        auto pair = [&](Matrix kGrid, double own, int r, int c, int rn, int cn)
        {
            if (!InBasin(rn, cn) || !SameZoneRule(r, c, rn, cn))
            {
                return 0.0;
            }
            return gwkernel::PairTransmissivity(
                kGrid[r][c] * own, kGrid[rn][cn] * saturated(rn, cn), head[r][c], head[rn][cn],
                kGrid[r][c], kGrid[rn][cn], Glacier(r, c), Glacier(rn, cn));
        };
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
            {
                // Inactive and wholly glacier cells are written too, with 0, so that no face keeps
                // a value from an earlier sub-step.
                double tx = 0.0;
                double ty = 0.0;
                if (Active(r, c) && Glacier(r, c) < 1.0)
                {
                    const double own = saturated(r, c);
                    tx = c < ncols ? pair(layer.kx, own, r, c, r, c + 1) : 0.0;
                    ty = r < nrows ? pair(layer.ky, own, r, c, r + 1, c) : 0.0;
                }
                layer.transX.data[r][c] = tx;
                layer.transY.data[r][c] = ty;
            }
        }
    }
}

// Solves layer k with the leakage and transmissivities already fixed for the sub-step. Point
// iteration repeats until the largest change is within the allowed error or maxiter is reached;
// the row method makes a single pass.
void gwflowclass::SolveLayer(int k, long hour)
{
    Layer& layer = layers_[k];
    Exchange(layer.flowX);
    Exchange(layer.flowY);
    Exchange(layer.transX);
    Exchange(layer.transY);
    iteration_ = 0;
    sorFactorSum_ = 0.0;
    sorFactorCount_ = 0.0;
    const bool iterating = section_.method == GroundwaterSection::kPointIteration;
    double err = 0.0;
    // The loop is steered by err, the largest change over all instances, not by the local
    // maxChange_. The exchanges and the reduction need every instance to take part, so one that
    // left the loop earlier would leave the others waiting.
    do
    {
        ++iteration_;
        Exchange(layer.head);
        Exchange(layer.headOld);
        Exchange(layer.headOldOld);
        maxChange_ = iterating ? IterateSOR(k) : SolveRows(k);
        // Every instance runs the same number of sweeps.
        MPI_Allreduce(&maxChange_, &err, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    } while (iterating && iteration_ < section_.maxiter && err > section_.maxerrorAllowed);

    // Comes after the last sweep because it reuses rowMax_, which until then holds the sweep's
    // largest changes. The three reductions that follow run whether or not a progress line is due,
    // so all instances join them.
    CountOscillations(k);
    long count = 0;
    double sum = 0.0;
    double largest = 0.0;
    MPI_Allreduce(&oscillationCount_, &count, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(&oscillationSum_, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(&oscillationMax_, &largest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (iterating && !omp_in_parallel() && ProgressDue(hour))
    {
        // With the adaptive method this is the mean factor over the cells of the last sweep on
        // this instance alone, as the sums are not reduced; an instance that relaxed no cell shows
        // 1.0.
        const double factor = section_.AdaptiveSor()
                                  ? (sorFactorCount_ > 0.0 ? sorFactorSum_ / sorFactorCount_ : 1.0)
                                  : section_.sorParameter;
        *diagnostics << "GWlevel " << k << ", MPI-rank " << rank << ", Steps " << iteration_
                     << " err " << err << ", SOR " << factor << ", osc. at " << count
                     << " points (av: " << (count >= 1 ? sum / count : 0.0) << ", max " << largest
                     << ")" << DiagStream::kEndEntry;
    }
    if (iterating && err > section_.maxerrorAllowed)
    {
        ReportUnconverged(k, err);
    }
    if (!iterating)
    {
        ReportRowStability(k);
    }
}

void gwflowclass::ReportUnconverged(int k, double err)
{
    // Reported once per layer here and counted for the end of the run: a long run that often
    // stops at maxiter would otherwise fill the log.
    if (unconverged_[k]++ == 0)
    {
        *diagnostics << "WARNING: in modul " << moduleName << ": layer " << k
                     << " did not converge within maxiter (" << section_.maxiter
                     << ") iterations on " << currentDay << "." << currentMonth << "."
                     << currentYear << " " << currentHour << " h: the largest change left is "
                     << err << " m (maxerror_allowed " << section_.maxerrorAllowed
                     << " m); later sub-steps like it are counted at the end of the run"
                     << DiagStream::kEndEntry;
    }
    // Kept for the sub-steps that are not logged as well, so the worst remaining change of the
    // layer is known even if the first report was a mild one.
    unconvergedMax_[k] = std::max(unconvergedMax_[k], err);
}

double gwflowclass::IterateSOR(int k)
{
    // Two colours of a checkerboard: a cell's four neighbours are of the other colour, so each
    // half-sweep reads only values that the half-sweep before left, whatever the order of rows,
    // threads and instances.
    SweepColour(k, 0);
    // The second colour reads the values just computed for the first, and along the border these
    // lie on another instance.
    Exchange(layers_[k].head);
    // The old heads can change during a half-sweep, because fixed-head cells write their value
    // there too. Below alpha 1 the neighbours' old heads enter the sweep, so they have to be
    // passed on as well.
    if (section_.alpha < 1.0)
    {
        Exchange(layers_[k].headOld);
    }
    SweepColour(k, 1);
    double largest = 0.0;
    sorFactorSum_ = 0.0;
    sorFactorCount_ = 0.0;
    // Adding the row sums one after another in row order gives the same rounding for any number of
    // threads.
    for (int r = firstRow; r <= lastRow; ++r)
    {
        largest = std::max(largest, rowMax_[r]);
        sorFactorSum_ += rowFactorSum_[r];
        sorFactorCount_ += rowFactorCount_[r];
    }
    maxChange_ = largest;
    return largest;
}

void gwflowclass::SweepColour(int k, int colour)
{
    // Fully implicit sweeps need no old heads of the neighbours.
    if (section_.alpha == 1.0)
    {
        // The choice is made once per half-sweep, which keeps the test for alpha out of the loop
        // over the cells.
        SweepColourOf<true>(k, colour);
    }
    else
    {
        SweepColourOf<false>(k, colour);
    }
}

// Performs one half-sweep in place. For each cell of the colour it solves the cell's water balance
// for its head with the four neighbours held, then moves the head by that change times the
// relaxation factor. Row figures are kept per row, so the threads share no sums.
template <bool kImplicit>
void gwflowclass::SweepColourOf(int k, int colour)
{
    Layer& layer = layers_[k];
    const Matrix head = layer.head.data;
    const Matrix old = layer.headOld.data;
    const Matrix oldOld = layer.headOldOld.data;
    const Matrix iter = layer.headIter.data;
    const Matrix tx = layer.transX.data;
    const Matrix ty = layer.transY.data;
    const Matrix top = layer.upperLimit.data;
    const Matrix fixH = layer.fixH;
    const Matrix fixQ = layer.fixQ;
    const Matrix leakIn = layer.leakage.data;
    const Matrix leakOut = k > 1 ? layers_[k - 1].leakage.data : nullptr;
    const double alpha = section_.alpha;
    const double dt = SubStepSeconds();
    const bool adaptive = section_.AdaptiveSor();
    const double sor = section_.sorParameter;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        // Colour 0 starts the row's figures and colour 1 carries them on, so a sweep has to begin
        // with colour 0.
        double rowLargest = colour == 0 ? 0.0 : rowMax_[r];
        double factorSum = colour == 0 ? 0.0 : rowFactorSum_[r];
        double factorCount = colour == 0 ? 0.0 : rowFactorCount_[r];
        const int first = FirstColumn(r);
        const int last = LastColumn(r);
        const double* headNorth = r > 1 ? head[r - 1] : nullptr;
        const double* headSouth = r < nrows ? head[r + 1] : nullptr;
        const double* oldNorth = r > 1 ? old[r - 1] : nullptr;
        const double* oldSouth = r < nrows ? old[r + 1] : nullptr;
        const double* tyNorth = r > 1 ? ty[r - 1] : nullptr;
        double* headRow = head[r];
        double* oldRow = old[r];
        // Colour 0 takes the cells where r + c is even, whatever column the row starts in. For r =
        // 3 and first = 2, colour 0 starts at 2 + (5 & 1) = 3 and colour 1 at 2 + (6 & 1) = 2.
        // Neighbouring rows and instances thus agree on the pattern.
        for (int c = first + ((r + first + colour) & 1); c <= last; c += 2)
        {
            if (!Active(r, c) || Glacier(r, c) >= 1.0)
            {
                continue;
            }
            // The fixed head goes into all three time levels, so the cell shows neither a storage
            // change nor an oscillation, and it is left out of the convergence measure.
            if (fixH[r][c] != nodata)
            {
                headRow[c] = fixH[r][c];
                oldRow[c] = fixH[r][c];
                oldOld[r][c] = fixH[r][c];
                continue;
            }
            const double e = headRow[c];
            const double dx = Dx(r, c);
            const double dy = Dy(r, c);
            auto w = [&](const double* headNeighbour, const double* oldNeighbour, int cn)
            {
                // The explicit part vanishes at alpha 1, so old heads are not read there. With
                // alpha 0.5, an old head of 10 m and a new one of 12 m give 11 m.
                if constexpr (kImplicit)
                {
                    return headNeighbour[cn];
                }
                return (1.0 - alpha) * oldNeighbour[cn] + alpha * headNeighbour[cn];
            };
            gwkernel::PointCell cell;
            // Conductance is transmissivity times the width of the face over the flow distance:
            // with dx 100, dy 50 and T 0.002, a northern face has 0.004 and an eastern one 0.001.
            // East and south need no edge test, as CalcTransmissivity leaves 0 in the last column
            // and row.
            cell.conductance[0] = tyNorth != nullptr ? dx / dy * tyNorth[c] : 0.0;
            cell.conductance[1] = dy / dx * tx[r][c];
            cell.conductance[2] = dx / dy * ty[r][c];
            cell.conductance[3] = c > 1 ? dy / dx * tx[r][c - 1] : 0.0;
            // At the grid's edge the cell's own head stands in for the neighbour. The conductance
            // there is 0, and the index stays within the grid.
            cell.neighbour[0] = headNorth != nullptr ? w(headNorth, oldNorth, c) : e;
            cell.neighbour[1] = c < ncols ? w(headRow, oldRow, c + 1) : e;
            cell.neighbour[2] = headSouth != nullptr ? w(headSouth, oldSouth, c) : e;
            cell.neighbour[3] = c > 1 ? w(headRow, oldRow, c - 1) : e;
            cell.headOld = oldRow[c];
            cell.storage = SolverStorage(k, r, c);
            const double q = fixQ[r][c] > nodata ? fixQ[r][c] : 0.0;
            // The leakage of the layer above counts as that layer's gain, so here it is
            // subtracted.
            cell.source = leakIn[r][c] - (leakOut != nullptr ? leakOut[r][c] : 0.0) + q;
            cell.area = dx * dy;
            cell.dt = dt;
            cell.alpha = alpha;
            const double delta = gwkernel::PointIterationHead(cell) - e;
            const bool confined = oldRow[c] >= top[r][c];
            // The change is measured before relaxation, so a small factor cannot pass for
            // convergence. A confined cell that would move 0.005 m counts as 0.001 m.
            rowLargest =
                std::max(rowLargest, std::fabs(delta) / (confined ? kConfinedChangeDivisor : 1.0));
            if (adaptive)
            {
                // After this, iter holds the head from before the update, so the next sweep can
                // set its new change against the last one actually made.
                const double omega = gwkernel::AdaptiveFactor(delta, e, iter[r][c]);
                headRow[c] = e + omega * delta;
                iter[r][c] = e;
                factorSum += omega;
                factorCount += 1.0;
            }
            else
            {
                headRow[c] = e + sor * delta;
            }
        }
        rowMax_[r] = rowLargest;
        rowFactorSum_[r] = factorSum;
        rowFactorCount_[r] = factorCount;
    }
}

// Solves every row of layer k directly. Rows may run in parallel because SolveRow writes heads in
// its own row only and takes its northern and southern neighbours from the old heads, which it
// leaves alone.
double gwflowclass::SolveRows(int k)
{
    const int threads = omp_get_max_threads();
    // Room for the five arrays of one row, each ncols + 2 long; SolveRow cuts the buffer up with
    // the same length, so the two must change together. Buffers are sized before the parallel
    // loop, since growing the vector inside it would move them under running threads.
    const std::size_t length = 5 * (static_cast<std::size_t>(ncols) + 2);
    if (static_cast<int>(rowWork_.size()) < threads)
    {
        rowWork_.resize(static_cast<std::size_t>(threads));
    }
    for (std::vector<double>& work : rowWork_)
    {
        if (work.size() < length)
        {
            work.assign(length, 0.0);
        }
    }
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        rowMax_[r] =
            SolveRow(k, r, rowWork_[static_cast<std::size_t>(omp_get_thread_num())].data());
    }
    double largest = 0.0;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        largest = std::max(largest, rowMax_[r]);
    }
    maxChange_ = largest;
    return largest;
}

// Walks along the row, cuts it into spans of connected cells and solves each span as one
// tridiagonal system, implicit from west to east and explicit from north to south. Returns the
// largest head change within the spans; fixed and isolated cells are not counted.
double gwflowclass::SolveRow(int k, int r, double* work)
{
    Layer& layer = layers_[k];
    const Matrix head = layer.head.data;
    const Matrix old = layer.headOld.data;
    const Matrix tx = layer.transX.data;
    const Matrix ty = layer.transY.data;
    const Matrix fixH = layer.fixH;
    const Matrix fixQ = layer.fixQ;
    const Matrix storage = layer.storage;
    const Matrix leakIn = layer.leakage.data;
    const Matrix leakOut = k > 1 ? layers_[k - 1].leakage.data : nullptr;
    const double dt = SubStepSeconds();
    const std::size_t n = static_cast<std::size_t>(ncols) + 2;
    double* a = work;
    double* b = a + n;
    double* cDiagonal = b + n;
    double* d = cDiagonal + n;
    double* x = d + n;

    // A neighbour couples to a cell when it lies in the basin, is not wholly glacier and, with
    // control flag 3, in the cell's zone.
    auto couples = [&](int rn, int cn, int c)
    { return InBasin(rn, cn) && Glacier(rn, cn) < 1.0 && SameZoneRule(r, c, rn, cn); };
    // A neighbour in the same row that another instance computes is not part of this system; its
    // last exchanged head is used as a known value.
    auto otherInstance = [&](int cn)
    { return InBasin(r, cn) && regions_ != nullptr && regions_[r][cn] != rank; };
    auto source = [&](int c)
    {
        const double q = fixQ[r][c] > nodata ? fixQ[r][c] : 0.0;
        return q + leakIn[r][c] - (leakOut != nullptr ? leakOut[r][c] : 0.0);
    };

    double largest = 0.0;
    double worstRatio = 0.0;
    int worstColumn = 0;
    const int c0 = FirstColumn(r);
    const int c1 = LastColumn(r);
    int o = c0;
    while (o <= c1)
    {
        const bool solvable = Active(r, o) && Glacier(r, o) < 1.0;
        if (!solvable)
        {
            ++o;
            continue;
        }
        if (fixH[r][o] != nodata)
        {
            head[r][o] = fixH[r][o];
            ++o;
            continue;
        }
        const bool linked = tx[r][o] > 0.0 || ty[r][o] > 0.0 || (o > 1 && tx[r][o - 1] > 0.0) ||
                            (r > 1 && ty[r - 1][o] > 0.0);
        // With a source of 1e-6 m/s, dt 3600 s and storage 0.2 the head rises by 0.0036 / 0.2 =
        // 0.018 m. Such a cell has no open face, so it needs no system.
        if (!linked)
        {
            // An isolated cell fills or drains by what enters it from outside the layer.
            head[r][o] += source(o) * dt / storage[r][o];
            ++o;
            continue;
        }
        const int s = o;
        int e = s;
        while (e + 1 <= c1)
        {
            const int next = e + 1;
            // A cell behind a closed face may still join the span if its northern or southern face
            // is open: its coupling term is then 0 and the system falls apart by itself. The test
            // for row 1 comes first so that row 0 is not read.
            const bool link =
                tx[r][e] > 0.0 || ty[r][next] > 0.0 || r == 1 || ty[r - 1][next] > 0.0;
            if (!link || !Active(r, next) || Glacier(r, next) >= 1.0 ||
                !SameZoneRule(r, s, r, next) || fixH[r][next] != nodata)
            {
                break;
            }
            e = next;
        }

        // Builds the cell's balance divided by dy: storage change equals flow from west and east
        // at the new heads plus flow from north and south at the old ones plus the source. Unknown
        // heads stand on the left, everything known goes to d, hence the reversed signs there. N
        // is the outflow to the north and M the inflow from the south.
        for (int l = s; l <= e; ++l)
        {
            const int m = l - s;
            const double dx = Dx(r, l);
            const double dy = Dy(r, l);
            const double h0 = old[r][l];
            const double west = l > 1 && couples(r, l - 1, l) ? tx[r][l - 1] / Dx(r, l - 1) : 0.0;
            const double east = l < ncols && couples(r, l + 1, l) ? tx[r][l] / Dx(r, l + 1) : 0.0;
            const bool north = r > 1 && couples(r - 1, l, l);
            const bool south = r < nrows && couples(r + 1, l, l);
            const double tNorth = north ? ty[r - 1][l] / dy / Dy(r - 1, l) : 0.0;
            const double tSouth = south ? ty[r][l] / dy / Dy(r + 1, l) : 0.0;
            const double N = north ? (h0 - old[r - 1][l]) * tNorth : 0.0;
            const double M = south ? (old[r + 1][l] - h0) * tSouth : 0.0;
            const double S = storage[r][l];
            a[m] = west;
            b[m] = -dx * S / dt - west - east;
            cDiagonal[m] = east;
            // The leakage enters the balance as in method 1: layers exchange what the balances
            // book.
            d[m] = dx * (-S * h0 / dt - M + N - source(l));
            // A known neighbour head moves to the right-hand side. Its conductance stays in the
            // diagonal b, so the flow still depends on the cell's own new head.
            if (l > 1 && (fixH[r][l - 1] != nodata || otherInstance(l - 1)))
            {
                d[m] -= west * head[r][l - 1];
                a[m] = 0.0;
            }
            if (l < ncols && (fixH[r][l + 1] != nodata || otherInstance(l + 1)))
            {
                d[m] -= east * head[r][l + 1];
                cDiagonal[m] = 0.0;
            }
            // For equal faces and cells this is T dt / (S dy^2). With T 0.002, dy 10, S 0.1 and dt
            // 3600 each face gives 2e-5, so the ratio is 18000 * 4e-5 = 0.72, above the limit.
            const double ratio = dt / (2.0 * S) * (tNorth + tSouth);
            if (ratio > worstRatio)
            {
                worstRatio = ratio;
                worstColumn = l;
            }
        }
        const int count = e - s + 1;
        gwkernel::SolveTridiagonal(a, b, cDiagonal, d, x, count);
        for (int l = s; l <= e; ++l)
        {
            // The change has to be taken before the new head overwrites the old value.
            largest = std::max(largest, std::fabs(x[l - s] - head[r][l]));
            head[r][l] = x[l - s];
        }
        o = e + 1;
    }
    rowRatio_[r] = worstRatio;
    rowRatioColumn_[r] = worstColumn;
    return largest;
}

// Finds the worst ratio over all instances and warns once per layer. The reduction comes before
// the test for an earlier report and is made on every call, so no instance is left waiting in it.
void gwflowclass::ReportRowStability(int k)
{
    struct
    {
        double ratio;
        int cell;
    } mine{0.0, INT_MAX}, worst{0.0, INT_MAX};
    for (int r = firstRow; r <= lastRow; ++r)
    {
        if (rowRatio_[r] > mine.ratio)
        {
            mine.ratio = rowRatio_[r];
            // Packs row and column into the one integer that MPI_MAXLOC carries along. With ncols
            // 200, row 5 and column 17 give 5 * 201 + 17 = 1022, and 1022 / 201 = 5 with remainder
            // 17 gives them back.
            mine.cell = r * (ncols + 1) + rowRatioColumn_[r];
        }
    }
    MPI_Allreduce(&mine, &worst, 1, MPI_DOUBLE_INT, MPI_MAXLOC, MPI_COMM_WORLD);
    if (worst.ratio <= kExplicitLimit || unstableReported_[k])
    {
        return;
    }
    unstableReported_[k] = true;
    *diagnostics << "WARNING: in modul " << moduleName
                 << ": method 2 takes the north-south flow from the heads of the sub-step start, "
                    "and in layer "
                 << k << " at cell (row " << worst.cell / (ncols + 1) << ", column "
                 << worst.cell % (ncols + 1) << ") T dt / (S dy^2) reaches " << worst.ratio
                 << " on " << currentDay << "." << currentMonth << "." << currentYear << " "
                 << currentHour
                 << " h: above 0.5 heads oscillate and grow there. Use more sub-steps "
                    "([soil_surface_groundwater_substeps]) or method 1."
                 << DiagStream::kEndEntry;
}

// Compares each active cell's head change in this sub-step with the change between the two starts
// before it. The results stay in the oscillation members for this instance only; SolveLayer
// reduces them over all instances.
double gwflowclass::CountOscillations(int k)
{
    const Layer& layer = layers_[k];
    const double tolerance = section_.maxerrorAllowed;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        long count = 0;
        double sum = 0.0;
        double largest = 0.0;
        for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
        {
            if (!Active(r, c))
            {
                continue;
            }
            // For starts at 10.0 and 10.4 m and a solved head of 10.1 m, the two changes are +0.4
            // and -0.3 m.
            const double previous = layer.headOld.data[r][c] - layer.headOldOld.data[r][c];
            const double current = layer.head.data[r][c] - layer.headOld.data[r][c];
            if (gwkernel::Oscillates(previous, current, tolerance))
            {
                ++count;
                sum += std::fabs(current);
                largest = std::max(largest, std::fabs(current));
            }
        }
        rowOscillationCount_[r] = count;
        rowOscillationSum_[r] = sum;
        // Overwrites the largest changes of the last sweep, which SolveLayer has already taken
        // into err by now.
        rowMax_[r] = largest;
    }
    oscillationCount_ = 0;
    oscillationSum_ = 0.0;
    oscillationMax_ = 0.0;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        oscillationCount_ += rowOscillationCount_[r];
        oscillationSum_ += rowOscillationSum_[r];
        oscillationMax_ = std::max(oscillationMax_, rowMax_[r]);
    }
    return static_cast<double>(oscillationCount_);
}
