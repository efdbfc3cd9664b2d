// The stored station weights of inverse distance weighting and the nearest-station rankings of
// method 12: their memory limit, shared by every interpolation object of the instance.
#include <mpi.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "meteo/meteoint.h"

namespace
{

using interpolationkernel::kBlockCells;

// Stored station weights of all interpolation objects of this instance (bytes), and their limit
// once known.
std::size_t weightMemoryUsed = 0;
std::size_t weightMemoryLimit = 0;
bool weightMemoryLimitKnown = false;
// Weights computed anew where they are cheap, on vectors of at most this width.
bool weightsRecomputed = true;
interpolationkernel::VectorWidth recomputedWidth = interpolationkernel::WidestVectorWidth();

// A store of values elements, counted against the memory limit of the stored weights; null when
// it does not fit or cannot be had. bytes receives its size.
template <typename T>
std::unique_ptr<T[]> StoreWithinLimit(std::size_t values, std::size_t limit, std::size_t& bytes)
{
    const std::size_t size = values * sizeof(T);
    if (values == 0 || size > limit || weightMemoryUsed > limit - size)
    {
        return nullptr;
    }
    std::unique_ptr<T[]> store(new (std::nothrow) T[values]);
    if (store)
    {
        bytes = size;
        weightMemoryUsed += size;
    }
    return store;
}

}  // namespace

void meteointerpol::SetWeightMemoryLimit(std::size_t bytes)
{
    weightMemoryLimit = bytes;
    weightMemoryLimitKnown = true;
}

void meteointerpol::SetWeightRecomputation(bool recompute, interpolationkernel::VectorWidth widest)
{
    weightsRecomputed = recompute;
    recomputedWidth = std::min(widest, interpolationkernel::WidestVectorWidth());
}

std::size_t meteointerpol::WeightMemoryLimit()
{
    if (!weightMemoryLimitKnown)
    {
        // The instances may share one machine; the other grids of the model need the rest.
        int instances = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &instances);
        weightMemoryLimit =
            PhysicalMemoryBytes() / 4 / static_cast<std::size_t>(std::max(instances, 1));
        weightMemoryLimitKnown = true;
    }
    return weightMemoryLimit;
}

interpolationkernel::Stations meteointerpol::StationView(int file, bool rotated) const
{
    const StationFile& stations = *stationFiles_[file];
    interpolationkernel::Stations view;
    view.count = stations.StationCount();
    view.values = stations.Values();
    view.x = rotated ? rotatedX_[file] : stations.X();
    view.y = rotated ? rotatedY_[file] : stations.Y();
    return view;
}

interpolationkernel::IdwSettings meteointerpol::IdwView() const
{
    interpolationkernel::IdwSettings settings;
    settings.weightCode = weightCode_;
    settings.exponent = section_.idwWeight;
    settings.maxDistance = section_.maxDistance;
    settings.nodata = section_.nodata;
    return settings;
}

void meteointerpol::ComputeBlockWeights(int row, const int* columns, int cellCount,
                                        const int* stations, int stationCount,
                                        double* weights) const
{
    // The frame of IdwAnisoValue when b/a is below 1, else that of IdwValue.
    const bool rotated = anisotropyRatio_ < 1.0;
    const double stretch = rotated ? anisotropyRatio_ : 1.0;
    const double* stationX = rotated ? rotatedX_[0] : stationFiles_[0]->X();
    const double* stationY = rotated ? rotatedY_[0] : stationFiles_[0]->Y();
    const interpolationkernel::IdwSettings settings = IdwView();
    double x[kBlockCells] = {};  // m, working coordinates; unused lanes weigh nothing
    double y[kBlockCells] = {};
    for (int lane = 0; lane < cellCount; ++lane)
    {
        x[lane] = coordX_[row][columns[lane]];
        y[lane] = coordY_[row][columns[lane]];
    }
    for (int i = 0; i < stationCount; ++i)
    {
        const int k = stations[i];
        double* w = weights + static_cast<std::size_t>(k - 1) * kBlockCells;
        for (int lane = 0; lane < kBlockCells; ++lane)
        {
            w[lane] = lane < cellCount
                          ? interpolationkernel::StationWeight(settings, stretch, stationX[k],
                                                               stationY[k], x[lane], y[lane])
                          : 0.0;
        }
    }
}

void meteointerpol::StoreStationWeights()
{
    weightsTried_ = true;
    const int stations = stationFiles_[0]->StationCount();
    const std::size_t blockValues = static_cast<std::size_t>(stations) * kBlockCells;
    weightStore_ = StoreWithinLimit<double>(rowBlocks_.back() * blockValues, WeightMemoryLimit(),
                                            weightStoreBytes_);
    if (!weightStore_)
    {
        // Computed at every step instead: slower, with the same values.
        return;
    }
    std::vector<int> all(static_cast<std::size_t>(stations));
    for (int k = 1; k <= stations; ++k)
    {
        all[static_cast<std::size_t>(k - 1)] = k;
    }
    double* store = weightStore_.get();
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const std::size_t index = static_cast<std::size_t>(row - firstRow);
        const int end = rowCells_[index + 1];
        std::size_t block = rowBlocks_[index];
        for (int cell = rowCells_[index]; cell < end; cell += kBlockCells, ++block)
        {
            ComputeBlockWeights(row, &cellColumns_[static_cast<std::size_t>(cell)],
                                std::min(kBlockCells, end - cell), all.data(), stations,
                                store + block * blockValues);
        }
    }
}

void meteointerpol::StoreNearestStations()
{
    nearestTried_ = true;
    const StationFile& file = *stationFiles_[0];
    nearestRanked_ = std::min(file.StationCount(), kNearestRanked);
    nearestStore_ =
        StoreWithinLimit<int>(cellColumns_.size() * static_cast<std::size_t>(nearestRanked_),
                              WeightMemoryLimit(), nearestStoreBytes_);
    if (!nearestStore_)
    {
        // Searched at every step instead: slower, with the same values.
        return;
    }
    int* store = nearestStore_.get();
    const std::size_t ranked = static_cast<std::size_t>(nearestRanked_);
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const std::size_t index = static_cast<std::size_t>(row - firstRow);
        for (int cell = rowCells_[index]; cell < rowCells_[index + 1]; ++cell)
        {
            const int column = cellColumns_[static_cast<std::size_t>(cell)];
            regressionkernel::RankNearestStations(
                file.StationCount(), file.X(), file.Y(), plainX_[row][column], plainY_[row][column],
                nearestRanked_, store + static_cast<std::size_t>(cell) * ranked);
        }
    }
}

void meteointerpol::ReleaseStoredWeights()
{
    weightStore_.reset();
    weightMemoryUsed -= std::min(weightMemoryUsed, weightStoreBytes_);
    weightStoreBytes_ = 0;
    nearestStore_.reset();
    weightMemoryUsed -= std::min(weightMemoryUsed, nearestStoreBytes_);
    nearestStoreBytes_ = 0;
}

bool meteointerpol::RecomputesWeights(const interpolationkernel::IdwSettings& settings)
{
    return interpolationkernel::RecomputesWeights(settings) && weightsRecomputed;
}

interpolationkernel::VectorWidth meteointerpol::RecomputedWidth()
{
    return recomputedWidth;
}
