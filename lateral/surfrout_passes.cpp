// The passes of a routing sub-step: the explicit pass and its finish (methods 1 to 5), the
// implicit solution (method 6) with its hand-over to the rivers, and the sub-step sums.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/tracerrecord.h"
#include "framework/zonesums.h"
#include "lateral/surfacekernels.h"
#include "lateral/surfrout.h"

using surfacekernel::kColumnStep;
using surfacekernel::kRowStep;

namespace
{

// The four faces of method 6 in stack order: N (level 1), E (3), S (5), W (7).
constexpr int kFaceDirection[4] = {1, 3, 5, 7};

// Level 0 of a cell off the channels: the means of its opposite faces.
double LandMagnitude(const double* v)
{
    const double across = (std::fabs(v[3]) + std::fabs(v[7])) / 2.0;
    const double along = (std::fabs(v[1]) + std::fabs(v[5])) / 2.0;
    return std::sqrt(across * across + along * along);
}

// Level 0 of a channel cell: the sums of its opposite faces, all the water it takes.
double ChannelMagnitude(const double* v)
{
    const double across = std::fabs(v[3]) + std::fabs(v[7]);
    const double along = std::fabs(v[1]) + std::fabs(v[5]);
    return std::sqrt(across * across + along * along);
}

// Passes of the outflow cut in a sub-step: a cut passes down a flow path one cell a pass.
constexpr int kOutflowCutPasses = 1000;

}  // namespace

void surfaceroutingclass::ExplicitPass(int subStepIndex, int refreshStep, double length)
{
    passLength_ = length;
    // Methods 1 and 2 look at the terrain alone: after the first sub-step of a call a cell's
    // slope, kind and shares are those it had, all eight of them stable; only its surface level
    // follows its water. The geometry is half of a pass's work.
    const bool terrainKept = terrainKind_ != nullptr && subStepIndex > 0;
    ForEachActiveCellInParallel(
        [&](int r, int c)
        {
            int kind = 0;
            if (terrainKept)
            {
                kind = static_cast<int>(terrainKind_[r][c]);
                if (kind != kRiverCell)
                {
                    weights_[r][c][0] = 8.0;
                    velocity_[r][c][kStackLevels] =
                        surfaceStorage_[r][c] / 1000.0 + elevation_[r][c];
                }
            }
            else
            {
                double slope = 0.0;
                double aspect = 0.0;
                SlopeAndAspect(r, c, slope, aspect, kind);
                DistributeOutflow(r, c, kind, subStepIndex, slope, aspect);
                if (terrainKind_ != nullptr)
                {
                    terrainKind_[r][c] = kind;
                }
            }
            CellVelocityAndFlux(r, c, subStepIndex, refreshStep, kind);
        });
    passStable_ = StopOnPassFault(CourantLength());
}

void surfaceroutingclass::LimitOutflow(double length)
{
    // A cell cannot send more than it holds: its neighbours take in what it sends, so an outflow
    // cut only at the cell would create water.
    const double area = cellsize * cellsize;
    ForEachActiveCellInParallel(
        [&](int r, int c)
        {
            double* flux = fluxes_[r][c];
            double outflow = 0.0;
            for (int d = 1; d <= 8; ++d)
            {
                outflow += flux[d] > 0.0 ? flux[d] : 0.0;
            }
            const double storage = surfaceStorage_[r][c] / 1000.0 * area;  // m3
            const double ratio = surfacekernel::OutflowRatio(storage, outflow, length);
            if (ratio < 1.0)
            {
                for (int d = 0; d <= 8; ++d)
                {
                    flux[d] = flux[d] > 0.0 ? flux[d] * ratio : flux[d];
                }
                // The discharges kept to the next refresh are now those of less water, by the
                // friction law (q ~ d^(5/3)).
                if (flowDepth_ != nullptr)
                {
                    flowDepth_[r][c] *= std::pow(ratio, 0.6);
                }
            }
        });
    ExchangeStackHalo(fluxesEntry_);
}

void surfaceroutingclass::FinishPass(double length, double entering)
{
    const double area = cellsize * cellsize;
    const double toDepth = 1000.0 / area;  // m3 to mm
    const auto book = [&](int r, int c)
    {
        const double in = qIn_[r][c] * toDepth;
        const double out = qOut_[r][c] * toDepth;
        qIn_[r][c] = in;
        qOut_[r][c] = out;
        double& storage = surfaceStorage_[r][c];
        const double runoff = pendingRunoff_[r][c] * entering;  // mm
        pendingRunoff_[r][c] -= runoff;
        // Tracer amounts: what comes in, less what leaves at the cell's concentration.
        for (int k = 1; k <= tracerCount; ++k)
        {
            double& concentration = tracerRecords[k].storage[r][c];
            concentration = tracerRecords[k].flux[r][c] / area - out * concentration +
                            concentration * storage + pendingConc_[k][r][c] * runoff;
        }
        const double kept = in + storage + runoff - out;
        storage = kept;
        // LimitOutflow has capped the outflow at the storage for this very length before any
        // neighbour took it in, so kept falls below 0 by rounding alone: the cut below creates
        // no more water than the last digits of the outflow.
        if (kept < 0.0)
        {
            qOut_[r][c] = out + kept;
            storage = 0.0;
        }
        for (int k = 1; k <= tracerCount; ++k)
        {
            double& concentration = tracerRecords[k].storage[r][c];
            concentration = kept > 0.0 ? concentration / kept : 0.0;
        }
        if (RiverCell(r, c))
        {
            directflow_[r][c] += storage;
            for (int k = 1; k <= tracerCount; ++k)
            {
                concQD_[k][r][c] += tracerRecords[k].storage[r][c] * storage;
                tracerRecords[k].storage[r][c] = 0.0;
            }
            storage = 0.0;
            head_[r][c] = 0.0;
        }
        else
        {
            directflow_[r][c] = 0.0;
            for (int k = 1; k <= tracerCount; ++k)
            {
                concQD_[k][r][c] = 0.0;
            }
            head_[r][c] = storage / 1000.0;
        }
    };
    if (tracerCount == 0)
    {
        ForEachActiveCellInParallel(
            [&](int r, int c)
            {
                CollectInflow(r, c, length);
                book(r, c);
            });
        return;
    }
    // The neighbours' concentrations are read before any cell's changes.
    ForEachActiveCellInParallel([&](int r, int c) { CollectInflow(r, c, length); });
    ForEachActiveCellInParallel(book);
}

void surfaceroutingclass::ImplicitStart()
{
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!ActiveCell(r, c))
            {
                roughnessX_[r][c] = 0.0;
                roughnessY_[r][c] = 0.0;
                continue;
            }
            // The wetter of the sub-step's start and the present iterate: a cell that water
            // reaches within the sub-step passes it on in the same sub-step, and the conductances
            // only grow over the iterations, so that they settle.
            const auto side = [&](int nr, int nc)
            {
                return surfacekernel::FaceCell{std::max(head_[nr][nc], headOld_[nr][nc]),
                                               elevation_[nr][nc], strickler_[nr][nc],
                                               RiverCell(nr, nc)};
            };
            const surfacekernel::FaceCell cell = side(r, c);
            surfacekernel::FaceCell east;
            surfacekernel::FaceCell south;
            const bool hasEast = c < ncols && Usable(r, c + 1, r, c);
            const bool hasSouth = r < nrows && Usable(r + 1, c, r, c);
            if (hasEast)
            {
                east = side(r, c + 1);
            }
            if (hasSouth)
            {
                south = side(r + 1, c);
            }
            surfacekernel::FaceConductances(cell, hasEast ? &east : nullptr,
                                            hasSouth ? &south : nullptr, roughnessX_[r][c],
                                            roughnessY_[r][c]);
        }
    }
}

void surfaceroutingclass::FaceWeights(int r, int c, double (&weight)[4]) const
{
    // A face on the grid's first row or column takes the opposite face's conductance.
    const double x = CellSizeX(r, c);
    const double y = CellSizeY(r, c);
    weight[0] = x / y * (r == 1 ? roughnessY_[r][c] : roughnessY_[r - 1][c]);
    weight[1] = y / x * roughnessX_[r][c];
    weight[2] = x / y * roughnessY_[r][c];
    weight[3] = y / x * (c == 1 ? roughnessX_[r][c] : roughnessX_[r][c - 1]);
}

double surfaceroutingclass::ImplicitIteration(double length)
{
    double change = -std::numeric_limits<double>::infinity();
    // Red cells read only black neighbours and the other way round: each colour's update does
    // not depend on the order of its cells.
    for (int colour = 0; colour < 2; ++colour)
    {
#pragma omp parallel for schedule(runtime) reduction(max : change)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if ((r + c) % 2 != colour || !ActiveCell(r, c))
                {
                    continue;
                }
                if (ChannelCell(r, c))
                {
                    if (RiverCell(r, c))
                    {
                        head_[r][c] = elevation_[r][c];
                        headOld_[r][c] = elevation_[r][c];
                    }
                    continue;
                }
                const double x = CellSizeX(r, c);
                const double y = CellSizeY(r, c);
                double weight[4];
                FaceWeights(r, c, weight);
                const double hc = head_[r][c];
                const double zc = elevation_[r][c];
                double level[4];
                double existing = 0.0;
                for (int f = 0; f < 4; ++f)
                {
                    const int d = kFaceDirection[f];
                    const int nr = r + kRowStep[d];
                    const int nc = c + kColumnStep[d];
                    if (!InGrid(nr, nc))
                    {
                        level[f] = hc;
                        continue;
                    }
                    existing += weight[f];
                    level[f] = weight[f] != 0.0 ? surfacekernel::EffectiveLevel(
                                                      hc, zc, head_[nr][nc], elevation_[nr][nc],
                                                      RiverCell(nr, nc))
                                                      .level
                                                : hc;
                }
                if (existing == 0.0)
                {
                    continue;
                }
                const double updated =
                    surfacekernel::ImplicitLevel(weight, level, x * y, headOld_[r][c], length);
                change = std::max(change, std::fabs(updated - hc));
                head_[r][c] = updated;
            }
        }
        if (colour == 0)
        {
            ExchangeHalo(headEntry_);
        }
    }
    return change;
}

void surfaceroutingclass::ImplicitFinish()
{
    ForEachActiveCellInParallel(
        [&](int r, int c)
        {
            if (ChannelCell(r, c))
            {
                return;
            }
            double* flux = fluxes_[r][c];
            double* velocity = velocity_[r][c];
            std::fill(flux, flux + 9, 0.0);
            std::fill(velocity, velocity + 9, 0.0);
            const double x = CellSizeX(r, c);
            const double y = CellSizeY(r, c);
            double weight[4];
            FaceWeights(r, c, weight);
            const double faceLength[4] = {x, y, x, y};
            const double hc = head_[r][c];
            const double dc = hc - elevation_[r][c];
            double existing = 0.0;
            for (int f = 0; f < 4; ++f)
            {
                const int d = kFaceDirection[f];
                existing += InGrid(r + kRowStep[d], c + kColumnStep[d]) ? weight[f] : 0.0;
            }
            if (existing == 0.0)
            {
                return;
            }
            for (int f = 0; f < 4; ++f)
            {
                const int d = kFaceDirection[f];
                const int nr = r + kRowStep[d];
                const int nc = c + kColumnStep[d];
                if (!InGrid(nr, nc) || weight[f] == 0.0)
                {
                    continue;
                }
                const surfacekernel::NeighbourLevel n = surfacekernel::EffectiveLevel(
                    hc, elevation_[r][c], head_[nr][nc], elevation_[nr][nc], RiverCell(nr, nc));
                // The face's share of the cell's balance, positive towards increasing column or
                // row: the weight holds the cell's extents already.
                const double towards = d == 1 || d == 7 ? n.level - hc : hc - n.level;
                flux[d] = weight[f] * towards;
                const double meanDepth = (n.depth + dc) / 2.0;
                velocity[d] = meanDepth != 0.0 ? flux[d] / (faceLength[f] * meanDepth) : 0.0;
            }
            flux[0] = LandMagnitude(flux);
            velocity[0] = LandMagnitude(velocity);
        });
    ExchangeStackHalo(fluxesEntry_);
    ExchangeStackHalo(velocityEntry_);
    ImplicitChannelFaces();
}

void surfaceroutingclass::ImplicitChannelFaces()
{
    ForEachActiveCellInParallel(
        [&](int r, int c)
        {
            if (!ChannelCell(r, c))
            {
                return;
            }
            double* flux = fluxes_[r][c];
            double* velocity = velocity_[r][c];
            std::fill(flux, flux + 9, 0.0);
            std::fill(velocity, velocity + 9, 0.0);
            for (const int d : kFaceDirection)
            {
                const int nr = r + kRowStep[d];
                const int nc = c + kColumnStep[d];
                // Between two cells of the channel network no face flow is computed.
                if (!InGrid(nr, nc) || !Usable(nr, nc, r, c) || ChannelCell(nr, nc))
                {
                    continue;
                }
                const int o = surfacekernel::Opposite(d);
                const double q = fluxes_[nr][nc][o];
                flux[d] = q != nodata ? q : 0.0;
                velocity[d] = q != nodata ? velocity_[nr][nc][o] : 0.0;
            }
            flux[0] = ChannelMagnitude(flux);
            velocity[0] = ChannelMagnitude(velocity);
        });
}

bool surfaceroutingclass::SolveImplicit(double length)
{
    double agreed = std::numeric_limits<double>::infinity();
    for (int iteration = 0; iteration < kImplicitIterations && !(agreed <= kImplicitTolerance);
         ++iteration)
    {
        ExchangeHalo(headEntry_);
        ImplicitStart();
        ExchangeHalo(roughnessXEntry_);
        ExchangeHalo(roughnessYEntry_);
        const double change = ImplicitIteration(length);
        MPI_Allreduce(&change, &agreed, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    }
    ExchangeRoutingHalos();
    ImplicitFinish();
    if (!LimitImplicitOutflow(length))
    {
        ++uncutSubSteps_;
    }
    ConserveImplicitLevels(length);
    return agreed <= kImplicitTolerance;
}

double surfaceroutingclass::ConservedDepth(int r, int c, double length, double& in,
                                           double& out) const
{
    const double* flux = fluxes_[r][c];
    // Positive towards increasing column or row: the N and W faces bring, E and S take. A face
    // between two cells off the channels takes the value of the cell north or west of it on both
    // sides, whatever the extents of the two cells.
    const auto owner = [&](int nr, int nc, int d, int own)
    { return Basin(nr, nc) && !ChannelCell(nr, nc) ? fluxes_[nr][nc][d] : flux[own]; };
    const double faces[4] = {owner(r - 1, c, 5, 1), owner(r, c - 1, 3, 7), -flux[3],
                             -flux[5]};  // m3/s into the cell
    in = 0.0;
    out = 0.0;
    for (const double q : faces)
    {
        in += q > 0.0 ? q : 0.0;
        out -= q < 0.0 ? q : 0.0;
    }
    const double net = faces[0] + faces[1] + faces[2] + faces[3];  // m3/s
    const double start = headOld_[r][c] - elevation_[r][c];        // m
    return start + net * length / (CellSizeX(r, c) * CellSizeY(r, c));
}

bool surfaceroutingclass::LimitImplicitOutflow(double length)
{
    // The iteration stops within its tolerance, where a cell's level and the flows its neighbours
    // compute across their faces still differ: a cell at a front of water running onto dry cells
    // may send more than it holds and takes in. Its depth below its terrain cut at the cell alone
    // would make the water its neighbours take, so its outflowing faces are cut for both sides.
    // What a cut takes from a neighbour's inflow may make that one send too much in turn: the
    // cuts repeat down the flow path until no cell does.
    for (int pass = 0; pass < kOutflowCutPasses; ++pass)
    {
        long cut = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : cut)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if (!ActiveCell(r, c) || ChannelCell(r, c))
                {
                    continue;
                }
                double in = 0.0;
                double out = 0.0;
                const double depth = ConservedDepth(r, c, length, in, out);
                double factor = 1.0;
                if (depth < 0.0 && out > 0.0)
                {
                    // What it holds and takes in, a trillionth short, so that the depth the cut
                    // leaves is not below 0 by the rounding of the sum.
                    const double held = (headOld_[r][c] - elevation_[r][c]) * CellSizeX(r, c) *
                                        CellSizeY(r, c) / length;  // m3/s
                    factor = std::max(held + in, 0.0) / out * (1.0 - 1e-12);
                    ++cut;
                }
                outflowCut_[r][c] = factor;
            }
        }
        MPI_Allreduce(MPI_IN_PLACE, &cut, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
        if (cut == 0)
        {
            return true;
        }
        ExchangeHalo(0, outflowCut_);
        // Each face is cut by the cell it leaves, where its value is kept: the east and south
        // faces by their cell, the north and west ones where the neighbour is no cell off the
        // channels.
        ForEachActiveCellInParallel(
            [&](int r, int c)
            {
                if (ChannelCell(r, c))
                {
                    return;
                }
                const auto cutFace = [&](int d, int nr, int nc)
                {
                    double& q = fluxes_[r][c][d];
                    const bool leaves = d == 3 || d == 5 ? q > 0.0 : q < 0.0;
                    const double factor =
                        leaves ? outflowCut_[r][c] : (Basin(nr, nc) ? outflowCut_[nr][nc] : 1.0);
                    q *= factor;
                    velocity_[r][c][d] *= factor;
                };
                cutFace(3, r, c + 1);
                cutFace(5, r + 1, c);
                if (!Basin(r - 1, c) || ChannelCell(r - 1, c))
                {
                    cutFace(1, r - 1, c);
                }
                if (!Basin(r, c - 1) || ChannelCell(r, c - 1))
                {
                    cutFace(7, r, c - 1);
                }
            });
        ExchangeStackHalo(fluxesEntry_);
        ExchangeStackHalo(velocityEntry_);
        // The other side of each face between two cells off the channels takes the cut value.
        ForEachActiveCellInParallel(
            [&](int r, int c)
            {
                if (ChannelCell(r, c))
                {
                    return;
                }
                double* flux = fluxes_[r][c];
                double* velocity = velocity_[r][c];
                if (Basin(r - 1, c) && !ChannelCell(r - 1, c))
                {
                    flux[1] = fluxes_[r - 1][c][5];
                    velocity[1] = velocity_[r - 1][c][5];
                }
                if (Basin(r, c - 1) && !ChannelCell(r, c - 1))
                {
                    flux[7] = fluxes_[r][c - 1][3];
                    velocity[7] = velocity_[r][c - 1][3];
                }
                flux[0] = LandMagnitude(flux);
                velocity[0] = LandMagnitude(velocity);
            });
        ExchangeStackHalo(fluxesEntry_);
        ExchangeStackHalo(velocityEntry_);
        ImplicitChannelFaces();
    }
    return false;
}

void surfaceroutingclass::ConserveImplicitLevels(double length)
{
    // The faces' discharges, one value for both sides, move the water: the levels the iteration
    // left within its tolerance would make or lose water in every sub-step.
    ForEachActiveCellInParallel(
        [&](int r, int c)
        {
            if (ChannelCell(r, c))
            {
                return;
            }
            double in = 0.0;
            double out = 0.0;
            const double depth = ConservedDepth(r, c, length, in, out);
            // Below 0 only where the cuts ran out of passes (Run says so).
            head_[r][c] = elevation_[r][c] + std::max(depth, 0.0);
        });
    ExchangeHalo(headEntry_);
}

void surfaceroutingclass::ImplicitTracers(double length)
{
    if (tracerCount == 0)
    {
        return;
    }
    // The new concentrations wait in the flux grids while every cell reads its neighbours' old.
    ForEachActiveCellInParallel(
        [&](int r, int c)
        {
            const double* flux = fluxes_[r][c];
            const double start = surfaceStorage_[r][c];                                 // mm
            const double now = std::max(head_[r][c] - elevation_[r][c], 0.0) * 1000.0;  // mm
            const double toDepth = 1000.0 * length / (CellSizeX(r, c) * CellSizeY(r, c));
            // The faces as ConserveImplicitLevels moves the water over them, positive towards
            // increasing column or row; a channel cell's level is not moved by them.
            const bool moved = !ChannelCell(r, c);
            const auto owner = [&](int nr, int nc, int d, int own)
            { return Basin(nr, nc) && !ChannelCell(nr, nc) ? fluxes_[nr][nc][d] : flux[own]; };
            const double north = moved ? owner(r - 1, c, 5, 1) : 0.0;
            const double west = moved ? owner(r, c - 1, 3, 7) : 0.0;
            const double east = moved ? flux[3] : 0.0;
            const double south = moved ? flux[5] : 0.0;
            // Only the water that enters changes the concentration (by how much its own differs):
            // a uniform concentration stays the same to the last digit.
            const double water =
                start + toDepth * (north + west - east - south);  // mm, as the levels were moved
            for (int k = 1; k <= tracerCount; ++k)
            {
                const Matrix conc = tracerRecords[k].storage;
                const double own = conc[r][c];
                double entering = 0.0;
                if (moved)
                {
                    // Water over a face (q in, m3/s) that enters from a cell of the basin.
                    const auto across = [&](double q, int nr, int nc)
                    { return q > 0.0 && Basin(nr, nc) ? q * (conc[nr][nc] - own) : 0.0; };
                    entering = toDepth * (across(north, r - 1, c) + across(west, r, c - 1) +
                                          across(-east, r, c + 1) + across(-south, r + 1, c));
                }
                tracerRecords[k].flux[r][c] =
                    water > 0.0 && now > 0.0 ? std::max(own + entering / water, 0.0) : own;
            }
        });
    for (int k = 1; k <= tracerCount; ++k)
    {
        sums_.tracerLoss[k].Clear();
    }
    // As SumEndStorage does for the water: what each subbasin held, less what it holds and what
    // crossed each east and south face into another subbasin, counted once for both sides.
    ForEachActiveCell(
        [&](int r, int c)
        {
            const int z = SubbasinOf(r, c);
            const double start = surfaceStorage_[r][c];
            const double now = std::max(head_[r][c] - elevation_[r][c], 0.0) * 1000.0;
            const double toDepth = 1000.0 * length / (CellSizeX(r, c) * CellSizeY(r, c));
            for (int k = 1; k <= tracerCount; ++k)
            {
                const Matrix conc = tracerRecords[k].storage;
                ZoneTotals& loss = sums_.tracerLoss[k];
                // The water's own loss alongside, in the same numbers: the water handed on
                // takes the concentration of what was lost.
                const double changed = tracerRecords[k].flux[r][c] - conc[r][c];
                loss.Add(r, c, z, 1.0, conc[r][c] * (start - now) - changed * now, start - now);
                for (const int d : {3, 5})
                {
                    const int nr = r + kRowStep[d];
                    const int nc = c + kColumnStep[d];
                    if (!InGrid(nr, nc) || !Usable(nr, nc, r, c) || SubbasinOf(nr, nc) == z)
                    {
                        continue;
                    }
                    const double crossing = fluxes_[r][c][d] * toDepth;
                    const double amount = crossing * (crossing > 0.0 ? conc[r][c] : conc[nr][nc]);
                    loss.Add(r, c, z, 0.0, -amount, -crossing);
                    loss.Add(r, c, SubbasinOf(nr, nc), 0.0, amount, crossing);
                }
            }
        });
    for (int k = 1; k <= tracerCount; ++k)
    {
        sums_.tracerLoss[k].Combine(true);
        ForEachActiveCellInParallel(
            [&](int r, int c) { tracerRecords[k].storage[r][c] = tracerRecords[k].flux[r][c]; });
    }
}

void surfaceroutingclass::ImplicitFinishPass(double length)
{
    ForEachActiveCellInParallel(
        [&](int r, int c)
        {
            const double zc = elevation_[r][c];
            if (RiverCell(r, c))
            {
                const int z = SubbasinOf(r, c);
                const ZoneRecord& river = sums_.river[z];
                const double change = z > 0 ? sums_.storageChange[z] : 0.0;
                double share = 0.0;
                if (river.sum > 0.0)
                {
                    const double inflow = std::fabs(fluxes_[r][c][0]) * 1000.0 * length /
                                          (CellSizeX(r, c) * CellSizeY(r, c));
                    share = inflow / river.sum;
                }
                else if (river.count > 0.0)
                {
                    // No river cell took in a measurable flow: the loss goes to all alike.
                    share = 1.0 / river.count;
                }
                directflow_[r][c] += change * share;
                // The tracers go with the water at the concentration of what the surface lost;
                // a subbasin whose surface gained water hands on none.
                for (int k = 1; k <= tracerCount; ++k)
                {
                    const ZoneRecord& lost = sums_.tracerLoss[k][z > 0 ? z : 0];
                    const double concentration =
                        z > 0 && lost.weight > 0.0 ? std::max(lost.sum, 0.0) / lost.weight : 0.0;
                    concQD_[k][r][c] += concentration * change * share;
                }
            }
            else
            {
                directflow_[r][c] = 0.0;
            }
            double& level = head_[r][c];
            level = std::max(level, zc);
            surfaceStorage_[r][c] = (level - zc) * 1000.0;
            headOld_[r][c] = level;
        });
}

void surfaceroutingclass::SumStartStorage()
{
    for (ZoneTotals* sums : {&sums_.start, &sums_.end, &sums_.river, &sums_.exported})
    {
        sums->Clear();
    }
    ForEachActiveCell(
        [&](int r, int c)
        { sums_.start.Add(r, c, SubbasinOf(r, c), 1.0, head_[r][c] - elevation_[r][c], 0.0); });
    sums_.start.Combine(true);
}

void surfaceroutingclass::SumEndStorage(double length)
{
    ForEachActiveCell(
        [&](int r, int c)
        {
            const int z = SubbasinOf(r, c);
            sums_.end.Add(r, c, z, 1.0, std::max(head_[r][c] - elevation_[r][c], 0.0), 0.0);
            const double toDepth = 1000.0 * length / (CellSizeX(r, c) * CellSizeY(r, c));
            if (RiverCell(r, c))
            {
                sums_.river.Add(r, c, z, 1.0, fluxes_[r][c][0] * toDepth, 0.0);
            }
            // Water that crosses into another subbasin is that subbasin's, not a loss to this
            // one's rivers: each east and south face is counted once, by the cell west or north
            // of it, for both sides.
            for (const int d : {3, 5})
            {
                const int nr = r + kRowStep[d];
                const int nc = c + kColumnStep[d];
                if (!InGrid(nr, nc) || !Usable(nr, nc, r, c))
                {
                    continue;
                }
                const int other = SubbasinOf(nr, nc);
                if (other != z)
                {
                    const double crossing = fluxes_[r][c][d] * toDepth;
                    sums_.exported.Add(r, c, z, 0.0, crossing, 0.0);
                    sums_.exported.Add(r, c, other, 0.0, -crossing, 0.0);
                }
            }
        });
    for (ZoneTotals* sums : {&sums_.end, &sums_.river, &sums_.exported})
    {
        sums->Combine(true);
    }
    for (int z = 1; z <= zoneCount; ++z)
    {
        const double loss = (sums_.start[z].sum - sums_.end[z].sum) * 1000.0;
        sums_.storageChange[z] = std::max(loss - sums_.exported[z].sum, 0.0);
    }
}

void surfaceroutingclass::ExchangeRoutingHalos()
{
    ExchangeHalo(headEntry_);
    ExchangeHalo(headOldEntry_);
    ExchangeStackHalo(fluxesEntry_);
    // Border cells mix the concentrations their neighbours hold now.
    for (int k = 1; k <= tracerCount; ++k)
    {
        ExchangeHalo(0, tracerRecords[k].storage);
    }
}
