#include "meteo/meteoint.h"

#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <sstream>
#include <string>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"

namespace
{

constexpr double kHalfPi = 1.570796326795;
constexpr double kRadiansPerDegree = 0.017453292519944444;
using interpolationkernel::kBlockCells;
// Blocks between the one computed and the one whose stored weights are fetched meanwhile: some
// kilobytes ahead, enough to cover the memory latency.
constexpr std::size_t kBlocksAhead = 4;
constexpr int kDoublesPerLine = 8;  // of a cache line

// Stored station weights of all interpolation objects of this instance (bytes), and their limit
// once known.
std::size_t weightMemoryUsed = 0;
std::size_t weightMemoryLimit = 0;
bool weightMemoryLimitKnown = false;
// Weights computed anew where they are cheap, on vectors of at most this width.
bool weightsRecomputed = true;
interpolationkernel::VectorWidth recomputedWidth = interpolationkernel::WidestVectorWidth();

// printf formatting into a string of any length.
template <typename... Args>
std::string Format(const char* format, Args... args)
{
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0)
    {
        return {};
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace

namespace interpolationsetup
{

bool ReadsStationFiles(int method)
{
    return method >= 1 && method <= 12 && method != 2 && method != 9;
}

bool UsesAnisotropy(int method)
{
    return ReadsStationFiles(method);
}

void RotatePoint(double x, double y, double x0, double y0, double slope, double& xRotated,
                 double& yRotated, double& rho)
{
    const double dx = x - x0;
    const double dy = y - y0;
    rho = std::sqrt(dx * dx + dy * dy);
    double theta = 0.0;
    if (dx == 0.0)
    {
        theta = dy > 0.0 ? kHalfPi : -kHalfPi;
    }
    else
    {
        theta = std::atan2(dy, dx);
    }
    const double phi = theta - slope;
    xRotated = rho * std::cos(phi) + x0;
    yRotated = rho * std::sin(phi) + y0;
}

StationSpacing ComputeSpacing(int stationCount, const double* x, const double* y)
{
    double horizontalSum = 0.0;  // m
    double verticalSum = 0.0;    // m
    int horizontalCount = 0;
    int verticalCount = 0;
    for (int i = 1; i <= stationCount; ++i)
    {
        double horizontal = -1.0;  // m; below 0: none found
        double vertical = -1.0;    // m
        for (int j = 1; j <= stationCount; ++j)
        {
            if (j == i)
            {
                continue;
            }
            const double dx = x[j] - x[i];
            const double dy = y[j] - y[i];
            const double distance = std::sqrt(dx * dx + dy * dy);
            if (std::fabs(dy) > std::fabs(dx))
            {
                if (dy > 0.0 && (vertical < 0.0 || distance < vertical))
                {
                    vertical = distance;
                }
            }
            else if (dx > 0.0 && (horizontal < 0.0 || distance < horizontal))
            {
                horizontal = distance;
            }
        }
        if (horizontal >= 0.0)
        {
            horizontalSum += horizontal;
            ++horizontalCount;
        }
        if (vertical >= 0.0)
        {
            verticalSum += vertical;
            ++verticalCount;
        }
    }
    StationSpacing spacing;
    if (horizontalCount > 0)
    {
        spacing.horizontal = horizontalSum / horizontalCount;
    }
    if (verticalCount > 0)
    {
        spacing.vertical = verticalSum / verticalCount;
    }
    return spacing;
}

std::string StatisticHeaderText(const InterpolationSection& s, const std::string& variableName,
                                const std::string& zoneGridName, const std::string& controlFileName)
{
    const char* variable = variableName.c_str();
    const char* first = s.stationFileName[0].c_str();
    const char* second = s.stationFileName[1].c_str();
    const char* zones = zoneGridName.c_str();
    const char* control = controlFileName.c_str();
    const int firstColumns = s.additionalColumns[0];
    const int secondColumns = s.additionalColumns[1];
    switch (s.method)
    {
        case 1:
            return Format(
                "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = "
                "%8.0f, control file %s, additional columns: %d",
                variable, first, zones, s.idwWeight, s.maxDistanceAsGiven, control, firstColumns);
        case 2:
        {
            std::string text = Format("%s interpolated with regression from ", variable);
            text = Format("%s %s,", text.c_str(), s.regressionFileName.c_str());
            return Format("%s zones from %s, control file: %s", text.c_str(), zones, control);
        }
        case 3:
            return Format(
                "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, "
                "fraction distance: = %4.1f max distance = %8.0f, control file %s, additional "
                "columns: %d",
                variable, first, zones, s.idwWeight, s.idwFraction, s.maxDistanceAsGiven, control,
                firstColumns);
        case 4:
            return Format(
                "%s interpolated with Thiessen from %s, zones from %s, control file %s, "
                "additional columns: %d",
                variable, first, zones, control, firstColumns);
        case 5:
            return Format(
                "%s interpolated with bilinear interpolation from %s, zones from %s, control "
                "file %s, additional columns: %d",
                variable, first, zones, control, firstColumns);
        case 6:
            return Format(
                "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
                "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                variable, first, firstColumns, second, secondColumns, zones, control);
        case 7:
            return Format(
                "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones "
                "from %s, control file %s",
                variable, first, firstColumns, zones, control);
        case 8:
            return Format(
                "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: "
                "%d) and residuals (%s, add. col.: %d), linearly combined, zones from %s, control "
                "file %s",
                variable, first, firstColumns, second, secondColumns, zones, control);
        case 9:
            return Format(
                "%s read in from grids containing already interpolated data (%s, add. col.: %d) "
                "zones from %s, control file %s",
                variable, first, firstColumns, zones, control);
        case 10:
            return Format(
                "%s interpolated with elevation dependent regression for values taken from %s, "
                "control file %s",
                variable, first, control);
        case 11:
            return Format(
                "%s interpolated with elevation dependent regression + idw, all values taken "
                "from %s, control file %s",
                variable, first, control);
        case 12:
            return Format(
                "%s interpolated with Thiessen plus elevation lapserate, all values taken from "
                "%s, control file %s",
                variable, first, control);
        default:
            return {};
    }
}

PointCell CellOfPoint(double x, double y, double xllcorner, double yllcorner, double cellsize,
                      int nrows, int ncols)
{
    // Clamped as doubles, so that a point far off the grid (the nodata point) cannot overflow.
    double row = nrows - std::trunc((y - yllcorner) / cellsize);
    double column = std::trunc((x - xllcorner) / cellsize) + 1.0;
    row = !(row >= 1.0) ? 1.0 : std::min(row, static_cast<double>(nrows));
    column = !(column >= 1.0) ? 1.0 : std::min(column, static_cast<double>(ncols));
    return PointCell{static_cast<int>(row), static_cast<int>(column)};
}

double CellOnAnyInstance(const double* const* grid, int heldFirst, int heldLast, int row,
                         int column, double nodata)
{
    constexpr double kNone = -std::numeric_limits<double>::max();
    double local = kNone;
    if (grid != nullptr && row >= heldFirst && row <= heldLast && grid[row] != nullptr)
    {
        local = grid[row][column];
    }
    int instances = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &instances);
    double value = local;
    if (instances > 1)
    {
        // Every instance that holds the row has read the same cell from the same file.
        MPI_Allreduce(&local, &value, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    }
    return value == kNone ? nodata : value;
}

}  // namespace interpolationsetup

using interpolationsetup::ReadsStationFiles;

meteointerpol::meteointerpol(int& status, const SubModelArguments& args, const char* variableName,
                             int resultPoolIndex)
    : modelobject(args.diagStream, args.controlFileCopy, args.writeAsciiGrids,
                  args.writeDoubleGrids, args.initialStateDirectory, args.defaultOutputDirectory,
                  args.cellsPerInstance, args.sendRuns, args.receiveRuns, args.spinUp,
                  args.responseUnits),
      variableName_(variableName != nullptr ? variableName : ""),
      statisticTable_(args.statisticTable),
      statisticCapacity_(args.statisticCapacity),
      regionRecords_(args.regionRecords),
      regionCount_(args.regionCount),
      maxRegionCode_(args.maxRegionCode),
      regionIndex_(args.regionIndex)
{
    status = 0;
    // The settings of the run.
    SetDecomposition(args.decomposition);
    minToIntEnd = args.minToIntEnd;
    hourShift = minToIntEnd / 60.0;
    messageInterval = args.messageInterval;
    xllcorner = args.xllcorner;
    yllcorner = args.yllcorner;
    cellsize = args.cellsize;
    nodata = args.nodata_value;
    outputListCount = args.outputListCount;
    outputListCodes = args.outputListCodes;
    gridPool = args.gridPool;
    zoneIndex = args.zoneIndex;
    zoneRecords = args.zoneRecords;
    columnRange = args.columnRange;
    zoneCount = args.zoneCount;
    maxZoneCode = args.maxZoneCode;
    ncols = args.ncols;
    nrows = args.nrows;
    firstRow = args.firstRow;
    lastRow = args.lastRow;
    startHour = args.startHour;
    startDay = args.startDay;
    startMonth = args.startMonth;
    startYear = args.startYear;
    modelobject::SetEndOfRun(args.endYear, args.endMonth, args.endDay, args.endHour);
    landuseTable = args.landuseTable;
    multiLayerTable = args.multiLayerTable;
    try
    {
        Construct(resultPoolIndex);
    }
    catch (int code)
    {
        status = code;
    }
    catch (const std::exception& error)
    {
        if (diagnostics != nullptr)
        {
            *diagnostics << "FATAL: initializing interpolator for " << variableName_ << ": "
                         << error.what() << DiagStream::kEndEntry;
        }
        status = kConstructorException;
    }
    catch (...)
    {
        status = kConstructorException;
    }
}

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
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageBytes = sysconf(_SC_PAGE_SIZE);
        weightMemoryLimit = pages > 0 && pageBytes > 0
                                ? static_cast<std::size_t>(pages) *
                                      static_cast<std::size_t>(pageBytes) / 4 /
                                      static_cast<std::size_t>(std::max(instances, 1))
                                : 0;
        weightMemoryLimitKnown = true;
    }
    return weightMemoryLimit;
}

meteointerpol::~meteointerpol()
{
    // The pool entries are left alone: the pool may be gone by now. ReleaseModule frees them.
    if (!released_)
    {
        FreeOwnData();
    }
}

void meteointerpol::Construct(int resultPoolIndex)
{
    if (diagnostics == nullptr)
    {
        throw kConstructorException;
    }
    *diagnostics << "file "
                 << "meteoint"
                 << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    SetModuleName(variableName_);
    *diagnostics << "DEBUG: initializing interpolator for " << variableName_
                 << DiagStream::kEndEntry;
    if (gridPool == nullptr)
    {
        Fail(kGridNotFound, "no grid pool for the interpolation of " + variableName_);
    }

    // In response-unit mode only master cells are interpolated.
    if (spinUp != 0)
    {
        if (responseUnitGrid_ == nullptr)
        {
            responseUnitGrid_ = gridPool[GetGridIndex("HydrologicResponseUnits")].data;
        }
        if (masterResponseUnitGrid_ == nullptr)
        {
            masterResponseUnitGrid_ = gridPool[GetGridIndex("MasterHydrologicResponseUnits")].data;
        }
    }
    rotatedXIndex_ = 0;
    rotatedYIndex_ = 0;

    if (FindGrid("RelCellArea", false) == 0)
    {
        const std::string line(59, '-');
        Fail(kNoRelCellArea, "\n" + line +
                                 "\nTarnu-Qov no longer works without a RelCellArea-Grid.\nIf "
                                 "this message appears, then something is wrong with the "
                                 "code,\nso please contact the author.\n" +
                                 line + "\n\n");
    }
    relCellArea_ = gridPool[GetGridIndex("RelCellArea")].data;
    plainX_ = gridPool[GetGridIndex("CoordX")].data;
    plainY_ = gridPool[GetGridIndex("CoordY")].data;
    coordX_ = plainX_;
    coordY_ = plainY_;
    zoneGrid_ = gridPool[1].data;
    elevation_ = gridPool[2].data;

    ReadParameters();
    interpolationMethod = section_.method;
    const int method = section_.method;

    // Result grid: the instance's rows; the first instance reads whole grids with method 9.
    resultFirstRow_ = firstRow;
    resultLastRow_ = lastRow;
    if (method == 9 && rank == 0)
    {
        resultFirstRow_ = 1;
        resultLastRow_ = nrows;
    }
    result_ = matrix(resultFirstRow_, resultLastRow_, 1, ncols, nrows);
    resultIndex_ = resultPoolIndex;
    RegisterGrid(resultIndex_, section_.resultGridName.c_str(), result_, nullptr, 1,
                 variableName_.c_str(), section_.writeCode, resultFirstRow_, resultLastRow_);
    resultRegistered_ = true;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            result_[row][column] = nodata;
        }
    }

    if (section_.szenUse == 1 && (section_.szenMeth == 5 || section_.szenMeth == 6))
    {
        ReserveScenarioGrid();
    }

    date_ = MeteoDate{-section_.nodataInt - 1L, -section_.nodataInt - 1L, -section_.nodataInt - 1L,
                      -section_.nodataInt - 1L};
    endFlag_ = 0;

    if (method < 1 || method > 12)
    {
        Fail(kInterpolationMethod, "error! interpolation method has to range from 1..12 (here: " +
                                       std::to_string(method) + ")\n");
    }
    const char* zoneGridName = gridPool[1].fileName != nullptr ? gridPool[1].fileName : "";
    statisticHeader_ = interpolationsetup::StatisticHeaderText(section_, variableName_,
                                                               zoneGridName, controlFileName);

    // The zone statistic sums into records of its own, so that the zone table keeps its counts.
    if (zoneRecords != nullptr && zoneCount >= 0)
    {
        statisticZones_.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
        for (int zone = 0; zone <= zoneCount; ++zone)
        {
            statisticZones_[zone].code = zoneRecords[zone].code;
            statisticZones_[zone].share = zoneRecords[zone].share;
        }
        statisticZonesPointer_ = statisticZones_.data();
    }
    int statisticStatus = 0;
    statistic_ = std::make_unique<zonalstatistic>(
        statisticStatus, diagnostics, statisticTable_, statisticCapacity_, relCellArea_, nrows,
        ncols, &statisticZonesPointer_, zoneCount, section_.statisticCode, 3,
        section_.statisticFileName.c_str(), DefaultOutputDirectory, outputListCount,
        outputListCodes != nullptr ? outputListCodes + 1 : nullptr);
    if (statisticStatus != 0)
    {
        Fail(statisticStatus, "the zone statistic " + section_.statisticFileName + " of " +
                                  variableName_ + " cannot be built");
    }
    statistic_->WriteHeader(statisticHeader_.c_str(), "", statisticTable_, statisticCapacity_);

    if (ReadsStationFiles(method))
    {
        for (int slot = 0; slot < section_.stationFileCount; ++slot)
        {
            ReadStationHeader(slot);
            if (slot == 1)
            {
                CheckSameStations();
            }
            SeekStartDate(slot);
            StationFile& file = *stationFiles_[slot];
            file.AllocateBlock(StationFile::BlockCapacityFor(file.StationCount()));
        }
        anisotropySlope_ = section_.anisotropySlope;  // degrees until converted below
        anisotropyRatio_ = section_.anisotropyRatio;
        PrepareMesh();
        anisotropySlope_ *= kRadiansPerDegree;
        CreateRotatedCoordGrids();
        PrepareAnisotropy();
        ComputeStationSpacing();
        if (method == 5 || method == 6)
        {
            ChooseLookupStations(section_.stationFileCount);
        }
        if (method == 7 || method == 8)
        {
            BuildStationMesh();
        }
        date_ = stationFiles_[0]->Date();
    }
    if (method == 2 || method == 3)
    {
        OpenRegressionFile(1);
    }
    if (method == 9)
    {
        SeekStartDateGridList();
    }

    const std::string scalingName = Format("%s_%s", "ScalingGrid", variableName_.c_str());
    const int scalingIndex = FindGrid(scalingName.c_str(), false);
    if (scalingIndex != 0)
    {
        scalingGrid_ = gridPool[scalingIndex].data;
    }
}

void meteointerpol::ReadParameters()
{
    controlFile = std::fopen(controlFileName, "rb");
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, std::string("error opening ") + controlFileName);
    }
    try
    {
        section_ = ReadInterpolationSection(*this, controlFile, *diagnostics, variableName_);
    }
    catch (...)
    {
        std::fclose(controlFile);
        controlFile = nullptr;
        throw;
    }
    FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0)
    {
        Fail(kFileClose, std::string("error closing ") + controlFileName);
    }
}

void meteointerpol::ReadStationHeader(int slot)
{
    stationFiles_[slot] =
        std::make_unique<StationFile>(*diagnostics, variableName_, section_.stationFileName[slot],
                                      section_.additionalColumns[slot], section_.nodata);
    stationFiles_[slot]->ReadHeader();
}

void meteointerpol::CheckSameStations()
{
    const StationFile& first = *stationFiles_[0];
    const StationFile& second = *stationFiles_[1];
    const std::string head = "\n------- Error 73 in Interpolation input data ---------\n";
    const std::string tail =
        "these data has to be identical in both files for interpolation method 6\n"
        "------- Program terminated due to input data error ---------\n\n";
    if (second.StationCount() != first.StationCount())
    {
        Fail(kStationFilesDiffer, head + "meteorological station files " + second.Path() +
                                      " \nand " + first.Path() +
                                      " contain a different number of stations \n(" +
                                      std::to_string(second.StationCount()) + " and " +
                                      std::to_string(first.StationCount()) + ", resp.)\n" + tail);
    }
    for (int s = 1; s <= first.StationCount(); ++s)
    {
        if (second.Altitudes()[s] == first.Altitudes()[s] && second.X()[s] == first.X()[s] &&
            second.Y()[s] == first.Y()[s])
        {
            continue;
        }
        Fail(kStationFilesDiffer,
             head + "Altitude and/or coordinates of station " + std::to_string(s) +
                 " are different in\nmeteorological station files " + second.Path() +
                 "\nH: " + NumberText(second.Altitudes()[s]) +
                 ",\tX: " + NumberText(second.X()[s]) + "\tY: " + NumberText(second.Y()[s]) +
                 "\nand\n" + first.Path() + "\nH: " + NumberText(first.Altitudes()[s]) +
                 ",\tX: " + NumberText(first.X()[s]) + "\tY: " + NumberText(first.Y()[s]) + "\n" +
                 "These data has to be identical in both files for interpolation method 6\n"
                 "------- Program terminated due to input data error ---------\n\n");
    }
}

void meteointerpol::SeekStartDate(int slot)
{
    stationFiles_[slot]->SeekStartDate(MeteoDate{startYear, startMonth, startDay, startHour});
}

void meteointerpol::FillStationBuffer(int slot)
{
    stationFiles_[slot]->FillBlock();
}

void meteointerpol::NextStationRecord(int slot)
{
    if (!stationFiles_[slot]->NextRecord(endKey))
    {
        endFlag_ = 1;
    }
}

void meteointerpol::PrepareAnisotropy()
{
    weightCode_ = static_cast<int>(std::floor(1000.0 * section_.idwWeight));
    const bool check = interpolationsetup::UsesAnisotropy(section_.method);
    // Negated comparisons, so that a slope or ratio that is not a number is out of range too.
    if (check && !(anisotropySlope_ >= -kHalfPi && anisotropySlope_ <= kHalfPi))
    {
        Fail(kAnisotropyRange, "anisotropy slope has to range from -90 to +90 degree \n");
    }
    if (check && !(anisotropyRatio_ > 0.0 && anisotropyRatio_ <= 1.0))
    {
        Fail(kAnisotropyRange, "ratio of anisotropy has to range from +1 to >0 liegen");
    }
    for (int slot = 0; slot < section_.stationFileCount; ++slot)
    {
        if (!stationFiles_[slot])
        {
            continue;
        }
        const StationFile& file = *stationFiles_[slot];
        const int n = file.StationCount();
        if (!check || anisotropyRatio_ == 1.0)
        {
            rotatedX_[slot] = file.X();
            rotatedY_[slot] = file.Y();
            continue;
        }
        rotatedXStorage_[slot].assign(n + 1, 0.0);
        rotatedYStorage_[slot].assign(n + 1, 0.0);
        originDistance_[slot].assign(n + 1, 0.0);
        for (int s = 1; s <= n; ++s)
        {
            interpolationsetup::RotatePoint(file.X()[s], file.Y()[s], xllcorner, yllcorner,
                                            anisotropySlope_, rotatedXStorage_[slot][s],
                                            rotatedYStorage_[slot][s], originDistance_[slot][s]);
        }
        rotatedX_[slot] = rotatedXStorage_[slot].data();
        rotatedY_[slot] = rotatedYStorage_[slot].data();
    }
}

void meteointerpol::ComputeStationSpacing()
{
    *diagnostics << "calculating average horizontal and vertical distance to the next station..."
                 << DiagStream::kEndEntry;
    boxTolerance_ = 0.25;
    spacing_ = interpolationsetup::ComputeSpacing(stationFiles_[0]->StationCount(), rotatedX_[0],
                                                  rotatedY_[0]);
    *diagnostics << "avg. horizontal distance: " << spacing_.horizontal << " m"
                 << DiagStream::kEndEntry;
    *diagnostics << "avg. vertical   distance: " << spacing_.vertical << " m"
                 << DiagStream::kEndEntry;
}

void meteointerpol::AdvanceInput()
{
    const int method = section_.method;
    const MeteoDate before = date_;
    if (ReadsStationFiles(method))
    {
        for (int slot = 0; slot < section_.stationFileCount; ++slot)
        {
            NextStationRecord(slot);
            if (slot == 0)
            {
                date_ = stationFiles_[0]->Date();
            }
        }
        bool differ = false;
        for (int slot = 1; slot < section_.stationFileCount; ++slot)
        {
            differ = differ || !(stationFiles_[slot]->Date() == date_);
        }
        if (differ)
        {
            std::string message = "error reading date from stationfiles:";
            for (int slot = 0; slot < section_.stationFileCount; ++slot)
            {
                const MeteoDate& d = stationFiles_[slot]->Date();
                message += "\nfile " + stationFiles_[slot]->Path() +
                           ": YYYY=" + std::to_string(d.year) + ", MM=" + std::to_string(d.month) +
                           ", DD=" + std::to_string(d.day) + ", HH=" + std::to_string(d.hour);
            }
            Fail(kStationFilesDiffer, message + "\n");
        }
    }
    if (method == 2 || method == 3)
    {
        NextRegressionRecord(1);
    }
    if (method == 3 && endFlag_ == 0 && !(regressionFile_->Date() == date_))
    {
        const std::string line(77, '-');
        const auto text = [](const MeteoDate& d)
        {
            return std::to_string(d.day) + "." + std::to_string(d.month) + "." +
                   std::to_string(d.year) + " " + std::to_string(d.hour) + " h";
        };
        Fail(kInputDateMismatch, line + "\nerror in date column of " + variableName_ +
                                     " for IDW*Regress \n\nDate from station/regress file " +
                                     stationFiles_[0]->Path() + ":\n" + text(date_) +
                                     "\n\nbut date from regres file " + regressionFile_->Path() +
                                     ":\n" + text(regressionFile_->Date()) + "\n\n" + line + "\n");
    }
    if (method == 9)
    {
        NextGridListRecord();
        date_ = gridList_->Date();
    }
    MeteoDate missing;
    if (endFlag_ == 0 && !recordSpacing_.Follows(before, date_, missing))
    {
        Fail(kInputDateMismatch,
             "no record of " + variableName_ + " for " + inputchecks::DateText(missing) + " in " +
                 InputPath() + ": the record after " + inputchecks::DateText(before) +
                 " is dated " + inputchecks::DateText(date_) + ", where the records lie " +
                 std::to_string(recordSpacing_.StepHours()) + " h apart");
    }
}

const std::string& meteointerpol::InputPath() const
{
    if (section_.method == 9)
    {
        return gridList_->Path();
    }
    if (section_.method == 2)
    {
        return regressionFile_->Path();
    }
    return stationFiles_[0]->Path();
}

void meteointerpol::ReportSilentStations()
{
    bool reports = false;
    for (int slot = 0; slot < section_.stationFileCount && !reports; ++slot)
    {
        const StationFile& file = *stationFiles_[slot];
        reports =
            inputchecks::AnyStationReports(file.Values(), file.StationCount(), section_.nodata);
    }
    if (!reports)
    {
        // Said whatever the station warnings: a grid made without any station is no result.
        if (!stationsSilent_)
        {
            *diagnostics << "WARNING: no station of " << variableName_ << " in "
                         << stationFiles_[0]->Path() << " reports a valid value from "
                         << inputchecks::DateText(date_)
                         << " on; the interpolated grid rests on no station until one reports"
                         << DiagStream::kEndEntry;
            stationsSilent_ = true;
            silentFrom_ = date_;
            silentSteps_ = 0;
        }
        ++silentSteps_;
        return;
    }
    if (stationsSilent_)
    {
        *diagnostics << "INFO: stations of " << variableName_ << " report again at "
                     << inputchecks::DateText(date_) << ", after " << silentSteps_
                     << " steps without a valid value from " << inputchecks::DateText(silentFrom_)
                     << " on" << DiagStream::kEndEntry;
        stationsSilent_ = false;
    }
}

void meteointerpol::RewindInput()
{
    endFlag_ = 0;
    const MeteoDate start{startYear, startMonth, startDay, startHour};
    if (ReadsStationFiles(section_.method))
    {
        for (int slot = 0; slot < section_.stationFileCount; ++slot)
        {
            stationFiles_[slot]->Rewind(start);
        }
    }
    if (regressionFile_)
    {
        regressionFile_->Rewind(start);
    }
    if (gridList_)
    {
        gridList_->Rewind(start);
    }
    date_ = start;
}

void meteointerpol::TakeRegressionRecord()
{
    profile_ = regressionkernel::ProfileOfRecord(regressionFile_->Coefficients().data());
}

void meteointerpol::OpenRegressionFile(int /*fileIndex*/)
{
    regressionFile_ =
        std::make_unique<RegressionFile>(*diagnostics, variableName_, section_.regressionFileName);
    regressionFile_->Open(MeteoDate{startYear, startMonth, startDay, startHour});
    regressionFile_->AllocateBlock(RegressionFile::kBlockRecords);
    TakeRegressionRecord();
    date_ = regressionFile_->Date();
}

void meteointerpol::NextRegressionRecord(int /*fileIndex*/)
{
    // With method 3 the station file decides the end of the data.
    const long end = section_.method == 3 ? std::numeric_limits<long>::max() : endKey;
    if (endFlag_ != 0 && section_.method != 3)
    {
        return;
    }
    if (!regressionFile_->NextRecord(end))
    {
        if (section_.method != 3)
        {
            endFlag_ = 1;
        }
        return;
    }
    TakeRegressionRecord();
    if (section_.method == 2)
    {
        date_ = regressionFile_->Date();
    }
}

void meteointerpol::SeekStartDateGridList()
{
    gridList_ =
        std::make_unique<StationFile>(*diagnostics, variableName_, section_.stationFileName[0],
                                      section_.additionalColumns[0], section_.nodata, true);
    gridList_->ReadHeader();
    gridList_->SeekStartDate(MeteoDate{startYear, startMonth, startDay, startHour});
    gridList_->AllocateBlock(kGridListBlock);
    gifMapping = section_.gifMapping;
    // The header's first column: the cell size and the lower-left corner of the listed grids.
    SetGifGeoReference(gridList_->X()[1], gridList_->Y()[1], gridList_->Altitudes()[1], zoneGrid_);
    date_ = gridList_->Date();
}

void meteointerpol::NextGridListRecord()
{
    if (!gridList_->NextRecord(endKey))
    {
        endFlag_ = 1;
    }
}

void meteointerpol::ReadListedGrid()
{
    ResetCtrlC();
    const std::string& current = gridList_->GridName();
    if (current == "-9999")
    {
        if (lastValidGridName_.empty())
        {
            Fail(kNoValidGridName,
                 "interpolation method 9 (read from grid) no valid grid name was found (-9999 as "
                 "input) and no last valid grid name present (i.e., simulation starts, when input "
                 "list file contains -9999 only)");
        }
    }
    else
    {
        lastValidGridName_ = current;
    }
    ReadGrid(lastValidGridName_.c_str(), result_, 0, false, false, 0.0, false, true, false, false);
    ArmCtrlC();
}

void meteointerpol::SetWarnings(int warningSwitch)
{
    warnings_ = warningSwitch;
}

void meteointerpol::SetTimeStepHours(double hours)
{
    timeStepHours_ = hours;
}

void meteointerpol::GetDataDate(long& hour, long& day, long& month, long& year)
{
    hour = date_.hour;
    day = date_.day;
    month = date_.month;
    year = date_.year;
}

int meteointerpol::IsEndOfData()
{
    return endFlag_ != 0 ? 1 : 0;
}

void meteointerpol::SetDateKey()
{
    SetEndOfRun(date_.year, date_.month, date_.day, date_.hour);
}

void meteointerpol::FlushStatistics()
{
    if (statistic_)
    {
        statistic_->FlushBuffer();
    }
}

void meteointerpol::WriteResultGrid()
{
    WriteResultGrids(resultIndex_, true, false);
}

int meteointerpol::AnyNonZero(const int* values, int n)
{
    for (int k = 1; k <= n; ++k)
    {
        if (values[k] != 0)
        {
            return 1;
        }
    }
    return 0;
}

double meteointerpol::Det3(const double* a, const double* b, const double* c)
{
    return a[1] * b[2] * c[3] + b[1] * c[2] * a[3] + c[1] * a[2] * b[3] - c[1] * a[3] * b[2] -
           a[1] * b[3] * c[2] - b[1] * a[2] * c[3];
}

void meteointerpol::GetRegressionCoefficients(int /*fileIndex*/, double& h1, double& h2, double* a,
                                              double* g)
{
    const int method = section_.method;
    if (method == 2 || method == 3 || method == 10 || method == 11)
    {
        h1 = profile_.h1;
        h2 = profile_.h2;
        for (int k = 0; k < 4; ++k)
        {
            a[k] = profile_.a[static_cast<std::size_t>(k)];
            g[k] = profile_.g[static_cast<std::size_t>(k)];
        }
        return;
    }
    const double missing = -section_.nodata - 1.0;
    h1 = missing;
    h2 = missing;
    for (int k = 0; k < 4; ++k)
    {
        a[k] = missing;
        g[k] = missing;
    }
}

void meteointerpol::SetRegressionCoefficients(int /*fileIndex*/, const double* a, const double* g,
                                              double h2)
{
    const double lowest = -section_.nodata;
    if (profile_.c0 >= lowest && profile_.a[1] >= lowest && a[1] >= lowest)
    {
        profile_.c0 += a[1] - profile_.a[1];
    }
    for (int k = 0; k < 4; ++k)
    {
        profile_.a[static_cast<std::size_t>(k)] = a[k];
        profile_.g[static_cast<std::size_t>(k)] = g[k];
    }
    profile_.h2 = h2;
}

void meteointerpol::FreeOwnData()
{
    statistic_.reset();
    weightStore_.reset();
    weightMemoryUsed -= std::min(weightMemoryUsed, weightStoreBytes_);
    weightStoreBytes_ = 0;
    nearestStore_.reset();
    weightMemoryUsed -= std::min(weightMemoryUsed, nearestStoreBytes_);
    nearestStoreBytes_ = 0;
    if (rotatedXGrid_ != nullptr)
    {
        DeleteMatrix(rotatedXGrid_, firstRow, lastRow, 1, ncols);
        rotatedXGrid_ = nullptr;
    }
    if (rotatedYGrid_ != nullptr)
    {
        DeleteMatrix(rotatedYGrid_, firstRow, lastRow, 1, ncols);
        rotatedYGrid_ = nullptr;
    }
    coordX_ = plainX_;
    coordY_ = plainY_;
    if (scenarioGrid_ != nullptr)
    {
        DeleteMatrix(scenarioGrid_, firstRow, lastRow, 1, ncols);
        scenarioGrid_ = nullptr;
    }
    if (result_ != nullptr)
    {
        DeleteMatrix(result_, resultFirstRow_, resultLastRow_, 1, ncols);
        result_ = nullptr;
    }
    for (auto& file : stationFiles_)
    {
        file.reset();
    }
    regressionFile_.reset();
    gridList_.reset();
    for (int slot = 0; slot < 2; ++slot)
    {
        rotatedXStorage_[slot].clear();
        rotatedYStorage_[slot].clear();
        originDistance_[slot].clear();
        rotatedX_[slot] = nullptr;
        rotatedY_[slot] = nullptr;
    }
}

void meteointerpol::ReleaseModule()
{
    if (diagnostics != nullptr)
    {
        *diagnostics << "DEBUG: deleting interpolator for " << variableName_
                     << DiagStream::kEndEntry;
    }
    if (scenarioGrid_ != nullptr && scenarioIndex_ != 0)
    {
        FreeGrid(scenarioIndex_);
    }
    if (resultRegistered_)
    {
        FreeGrid(resultIndex_);
        resultRegistered_ = false;
    }
    if (rotatedXIndex_ != 0)
    {
        FreeGrid(rotatedXIndex_);
        rotatedXIndex_ = 0;
    }
    if (rotatedYIndex_ != 0)
    {
        FreeGrid(rotatedYIndex_);
        rotatedYIndex_ = 0;
    }
    if (statistic_)
    {
        statistic_->CloseStatistic();
    }
    FreeOwnData();
    modelobject::ReleaseModule();
    released_ = true;
}

// ---------------------------------------------------------------------------------------------
// Anisotropy frame and the interpolation step

bool meteointerpol::AnisotropyActive() const
{
    return interpolationsetup::UsesAnisotropy(section_.method) && anisotropyRatio_ < 1.0;
}

void meteointerpol::CreateRotatedCoordGrids()
{
    if (!AnisotropyActive())
    {
        return;
    }
    const auto freeEntry = [this](int from)
    {
        for (int index = from; index <= kMaxGridIndex; ++index)
        {
            if (gridPool[index].fileName == nullptr)
            {
                return index;
            }
        }
        return kNoFreeGridIndex;
    };
    const std::string names[2] = {"CoordXRot_" + variableName_, "CoordYRot_" + variableName_};
    Matrix* grids[2] = {&rotatedXGrid_, &rotatedYGrid_};
    int* indices[2] = {&rotatedXIndex_, &rotatedYIndex_};
    int from = 1;
    for (int k = 0; k < 2; ++k)
    {
        const int index = freeEntry(from);
        if (index == kNoFreeGridIndex)
        {
            Fail(kNoFreeGrid,
                 "no more free grids in memeory, (max. " + std::to_string(kNoFreeGridIndex) + ")!");
        }
        *grids[k] = matrix(firstRow, lastRow, 1, ncols, nrows);
        RegisterGrid(index, names[k].c_str(), *grids[k], nullptr, 1, names[k].c_str(), 0, firstRow,
                     lastRow);
        *indices[k] = index;
        from = index + 1;
    }
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            if (plainX_[row][column] == nodata)
            {
                rotatedXGrid_[row][column] = nodata;
                rotatedYGrid_[row][column] = nodata;
                continue;
            }
            double rho = 0.0;  // m
            interpolationsetup::RotatePoint(plainX_[row][column], plainY_[row][column], xllcorner,
                                            yllcorner, anisotropySlope_, rotatedXGrid_[row][column],
                                            rotatedYGrid_[row][column], rho);
        }
    }
    coordX_ = rotatedXGrid_;
    coordY_ = rotatedYGrid_;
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

double meteointerpol::IdwValue(int file, double* work, double x, double y)
{
    return interpolationkernel::InverseDistanceValue(StationView(file, false), IdwView(), 1.0, x, y,
                                                     work);
}

double meteointerpol::IdwAnisoValue(int file, double* work, double xRotated, double yRotated)
{
    return interpolationkernel::InverseDistanceValue(StationView(file, true), IdwView(),
                                                     anisotropyRatio_, xRotated, yRotated, work);
}

double meteointerpol::NearestStationValue(int file, double* work, double x, double y)
{
    return interpolationkernel::NearestStationValue(StationView(file, false), section_.nodata, x, y,
                                                    work);
}

double meteointerpol::ScenarioValue(int row, int column, double x, double y)
{
    if (section_.szenMeth == 5 || section_.szenMeth == 6)
    {
        // A grid's own nodata is at most the model's (the reader refuses others).
        const double value = scenarioGrid_[row][column];
        return value > nodata ? value : interpolationkernel::NeutralScenario(section_.szenMeth);
    }
    const int rows = static_cast<int>(section_.scenarioRows.size()) - 1;
    return interpolationkernel::NearestScenarioValue(section_.scenarioRows.data(), rows, x, y);
}

double meteointerpol::NearestWithLapseRate(double x, double y, double z, double lapseRate,
                                           double inversionHeight, double upperLapseRate)
{
    const StationFile& file = *stationFiles_[0];
    regressionkernel::LapseRateSettings settings;
    settings.lapseRate = lapseRate;
    settings.inversionHeight = inversionHeight;
    settings.upperLapseRate = upperLapseRate;
    settings.pType = section_.pTypeFlag != 0;
    settings.nodata = section_.nodata;
    return regressionkernel::NearestWithLapseRate(settings, file.StationCount(), file.Values(),
                                                  file.Altitudes(), file.X(), file.Y(), x, y, z);
}

regressionkernel::LapseRateSettings meteointerpol::LapseRateView() const
{
    regressionkernel::LapseRateSettings settings;
    settings.lapseRate = section_.lapseRate;
    // The inversion takes part only with a fixed upper lapse rate.
    if (section_.fixedUpperLapseRate > -9998.0)
    {
        settings.inversionHeight = section_.inversionHeight;
        settings.upperLapseRate = section_.fixedUpperLapseRate;
    }
    settings.pType = section_.pTypeFlag != 0;
    settings.nodata = section_.nodata;
    return settings;
}

double meteointerpol::RegressionValue(int, int, double x, double y, double z)
{
    return regressionkernel::ProfileValue(profile_, section_.nodata, nodata, x, y, z);
}

void meteointerpol::FitStationRegression(int file)
{
    const StationFile& stations = *stationFiles_[file];
    regressionkernel::FitSettings settings;
    settings.lowerInversion = section_.lowerInversion;
    settings.upperInversion = section_.upperInversion;
    settings.tolerance = section_.tolerance;
    settings.overlap = section_.overlap;
    settings.clusterRange = section_.clusterRange;
    settings.upperLapseRate = section_.upperLapseRate;
    settings.nodata = section_.nodata;
    profile_ = regressionkernel::FitProfile(settings, stations.StationCount(), stations.Values(),
                                            stations.Altitudes(), stations.X(), stations.Y());
}

// The method below is built with its own part; MissingMethodPart keeps the step from reaching it
// before.
double meteointerpol::BilinearMeshValue(int, int, int, double*, double, double)
{
    return -section_.nodata - 1.0;
}

const char* meteointerpol::MissingMethodPart() const
{
    switch (section_.method)
    {
        case 5:
        case 6:
            return "the bilinear look-up stations";
        case 7:
        case 8:
            return "the spline mesh";
        default:
            break;
    }
    return nullptr;
}

void meteointerpol::WriteProgressLine(long hour)
{
    if (omp_in_parallel() != 0)
    {
        return;
    }
    // An interval below 1 would divide by zero; it reports every step, as an interval of 1 does.
    const long stepHours = static_cast<long>(timeStepHours_);
    if (messageInterval > 1 && (hour + stepHours) % messageInterval != 0)
    {
        return;
    }
    diagnostics->SetWidth(20);
    *diagnostics << variableName_ << " " << date_.day << "." << date_.month << "." << date_.year
                 << " " << date_.hour << ". h ";
    if (section_.szenUse == 1)
    {
        *diagnostics << "using scenarios!";
    }
    *diagnostics << DiagStream::kEndEntry;
}

void meteointerpol::ReserveScenarioGrid()
{
    scenarioIndex_ = resultIndex_ + 1;
    // Taking an entry that holds a grid would hide that grid from every module.
    if (scenarioIndex_ > kMaxGridIndex || gridPool[scenarioIndex_].fileName != nullptr ||
        gridPool[scenarioIndex_].internalName != nullptr)
    {
        const int index = scenarioIndex_;
        scenarioIndex_ = 0;
        Fail(kNoFreeGrid, "no free grid in memory for the scenario grid of " + variableName_ +
                              " at position " + std::to_string(index));
    }
    scenarioGrid_ = matrix(firstRow, lastRow, 1, ncols, nrows);
    for (int row = firstRow; row <= lastRow; ++row)
    {
        std::fill(scenarioGrid_[row] + 1, scenarioGrid_[row] + ncols + 1, nodata);
    }
    const std::string internalName = "scenariogrid_" + variableName_;
    const long month = startMonth > 12 ? (startMonth - 1) % 12 + 1 : startMonth;
    const std::string& fileName =
        section_.scenarioGridName[static_cast<std::size_t>(std::clamp(month, 1L, 12L))];
    RegisterGrid(scenarioIndex_, fileName.c_str(), scenarioGrid_, nullptr, 1, internalName.c_str(),
                 0, firstRow, lastRow);
    scenarioMonth_ = 0;
}

void meteointerpol::LoadScenarioMonth()
{
    const long month = date_.month > 12 ? (date_.month - 1) % 12 + 1 : date_.month;
    if (month == scenarioMonth_)
    {
        return;
    }
    if (month < 1)
    {
        Fail(kMeteoInput, "no scenario grid of " + variableName_ + " for the month " +
                              std::to_string(date_.month) + " of the current record");
    }
    const std::string& fileName = section_.scenarioGridName[static_cast<std::size_t>(month)];
    // Read in full before the loaded grid is let go, so that the pool never names a freed grid.
    Matrix grid = nullptr;
    ReadGrid(fileName.c_str(), grid, 0, true, true, 0.0, false, false, false, false);
    FreeGrid(scenarioIndex_);
    DeleteMatrix(scenarioGrid_, firstRow, lastRow, 1, ncols);
    scenarioGrid_ = grid;
    const std::string internalName = "scenariogrid_" + variableName_;
    RegisterGrid(scenarioIndex_, fileName.c_str(), scenarioGrid_, nullptr, 1, internalName.c_str(),
                 0, firstRow, lastRow);
    scenarioMonth_ = static_cast<int>(month);

    // Which instance holds a cell outside the basin depends on the reading: without its value
    // there, a point's scenario (ValueAtPoint) is the same on any number of instances.
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            if (zoneGrid_[row][column] == nodata)
            {
                scenarioGrid_[row][column] = nodata;
            }
        }
    }
    // A cell without a value keeps its interpolated value; a hole in the basin is worth knowing.
    const Matrix regions = gridPool[GetGridIndex("MPIRegions")].data;
    const double instance = rank;
    long missing = 0;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const int first = columnRange != nullptr ? columnRange[row].first : 1;
        const int last = columnRange != nullptr ? columnRange[row].last : ncols;
        for (int column = first; column <= last; ++column)
        {
            if (zoneGrid_[row][column] != nodata && regions[row][column] == instance &&
                !(scenarioGrid_[row][column] > nodata))
            {
                ++missing;
            }
        }
    }
    long allMissing = missing;
    MPI_Allreduce(&missing, &allMissing, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    if (allMissing > 0 && rank == 0)
    {
        *diagnostics << "WARNING: " << allMissing << " cells of the basin have no value in the "
                     << "scenario grid " << fileName << " of " << variableName_
                     << ": the scenario leaves their values unchanged" << DiagStream::kEndEntry;
    }
}

void meteointerpol::PrepareScenarioRows()
{
    for (std::size_t i = 1; i < section_.scenarioRows.size(); ++i)
    {
        ScenarioRow& row = section_.scenarioRows[i];
        row.column[15] =
            interpolationkernel::DayScenarioValue(row, date_.day, date_.month, daysPerMonth);
    }
}

bool meteointerpol::SpreadCommonValue()
{
    StationFile& file = *stationFiles_[0];
    double* values = file.Values();
    for (int k = 1; k <= file.StationCount(); ++k)
    {
        if (values[k] >= -section_.nodata)
        {
            values[1] = values[k];
            return true;
        }
    }
    return false;
}

void meteointerpol::FindMasterCells()
{
    masterCells_.assign(1, {0, 0});
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            const double unit = masterResponseUnitGrid_[row][column];
            // Identifiers count the units of this instance's cells, so no more than its cells.
            if (unit == nodata || !(unit >= 1.0) || unit > static_cast<double>(nrows) * ncols)
            {
                continue;
            }
            const std::size_t id = static_cast<std::size_t>(unit);
            if (id >= masterCells_.size())
            {
                masterCells_.resize(id + 1, {0, 0});
            }
            masterCells_[id] = {row, column};
        }
    }
    mastersFound_ = true;
}

void meteointerpol::InterpolateStep(long hour, long day, long month, long year)
{
    if (hour != date_.hour || day != date_.day || month != date_.month || year != date_.year)
    {
        const std::string line(77, '-');
        const auto text = [](long d, long m, long y, long h)
        {
            return std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y) + " " +
                   std::to_string(h);
        };
        Fail(kInputDateMismatch,
             line + "\nerror in date columns of " + variableName_ +
                 "\n\nfirst Meteo data set (this is the set from which data is get:\n" +
                 text(day, month, year, hour) + ". h\n\nbut in " + variableName_ + ":\n" +
                 text(date_.day, date_.month, date_.year, date_.hour) + ". h\n\n" + line + "\n");
    }
    if (const char* part = MissingMethodPart())
    {
        Fail(kMeteoInput, "interpolation method " + std::to_string(section_.method) + " of " +
                              variableName_ + " cannot be computed: " + part + " is not built in");
    }
    // The step's date is the object's model date: the result-grid writer decides from it
    // whether a day, month, year or the run has ended.
    currentHour = hour;
    currentDay = day;
    currentMonth = month;
    currentYear = year;
    WriteProgressLine(hour);

    const int method = section_.method;
    if (section_.szenUse == 1)
    {
        if (section_.szenMeth == 5 || section_.szenMeth == 6)
        {
            LoadScenarioMonth();
        }
        else
        {
            PrepareScenarioRows();
        }
    }
    if (method == 7 || method == 8)
    {
        EvaluateSplineGrids();
    }
    if (method == 9)
    {
        ReadListedGrid();
    }
    if (regionsGrid_ == nullptr)
    {
        regionsGrid_ = gridPool[GetGridIndex("MPIRegions")].data;
    }
    if (spinUp != 0 && !mastersFound_)
    {
        FindMasterCells();
    }
    if (!planned_)
    {
        BuildCellPlan();
    }
    statistic_->NewInterval();

    if (ReadsStationFiles(method))
    {
        ReportSilentStations();
    }
    bool allEqual = false;
    bool commonValid = false;
    // Method 3's profile comes from its own file, which a common station value does not make
    // flat: the shortcut would drop it.
    const bool ownProfile = method == 3 && profile_.a[1] >= -section_.nodata;
    if (ReadsStationFiles(method) && method != 10 && !ownProfile &&
        stationFiles_[0]->AllEqual() != 0)
    {
        allEqual = true;
        // Once, before the threads start: every cell would copy the same value into the slot.
        commonValid = SpreadCommonValue();
    }
    RunCellLoop(allEqual, commonValid);
    WriteWarnings();
    FeedZoneStatistic();
}

void meteointerpol::BuildCellPlan()
{
    const int rows = std::max(lastRow - firstRow + 1, 0);
    const double instance = rank;
    rowCells_.assign(static_cast<std::size_t>(rows) + 1, 0);
    rowMaskedCells_.assign(static_cast<std::size_t>(rows) + 1, 0);
    rowBlocks_.assign(static_cast<std::size_t>(rows) + 1, 0);
    cellColumns_.clear();
    maskedColumns_.clear();
    // Zone runs exist where every counted cell has a zone of the table (else AddValue takes them).
    const bool zoneRuns = spinUp == 0;
    bool zonesKnown = true;
    rowZoneRuns_.assign(static_cast<std::size_t>(rows) + 1, 0);
    zoneRuns_.clear();
    std::size_t blocks = 0;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const std::size_t index = static_cast<std::size_t>(row - firstRow);
        rowCells_[index] = static_cast<int>(cellColumns_.size());
        rowMaskedCells_[index] = static_cast<int>(maskedColumns_.size());
        rowBlocks_[index] = blocks;
        rowZoneRuns_[index] = static_cast<int>(zoneRuns_.size());
        const int first = columnRange != nullptr ? columnRange[row].first : 1;
        const int last = columnRange != nullptr ? columnRange[row].last : ncols;
        int runZone = -1;  // zone of the run the previous column belongs to; -1: none
        for (int column = first; column <= last; ++column)
        {
            const double zone = zoneGrid_[row][column];
            const bool own = zone != nodata && regionsGrid_[row][column] == instance;
            const bool computed =
                own && (spinUp == 0 || masterResponseUnitGrid_[row][column] != nodata);
            (computed ? cellColumns_ : maskedColumns_).push_back(column);

            int cellZone = -1;
            if (zoneRuns && own && zoneIndex != nullptr && zone >= 0.0 && zone <= maxZoneCode)
            {
                cellZone = zoneIndex[static_cast<int>(zone)];
                if (cellZone < 0 || cellZone > zoneCount)
                {
                    zonesKnown = false;
                    cellZone = -1;
                }
            }
            if (cellZone >= 0 && cellZone == runZone)
            {
                zoneRuns_.back().lastColumn = column;
            }
            else if (cellZone >= 0)
            {
                zoneRuns_.push_back({cellZone, column, column});
            }
            runZone = cellZone;
        }
        const std::size_t cells = cellColumns_.size() - static_cast<std::size_t>(rowCells_[index]);
        blocks += (cells + kBlockCells - 1) / kBlockCells;
    }
    rowCells_[static_cast<std::size_t>(rows)] = static_cast<int>(cellColumns_.size());
    rowMaskedCells_[static_cast<std::size_t>(rows)] = static_cast<int>(maskedColumns_.size());
    rowBlocks_[static_cast<std::size_t>(rows)] = blocks;

    rowZoneRuns_[static_cast<std::size_t>(rows)] = static_cast<int>(zoneRuns_.size());
    zoneRunsUsable_ = zoneRuns && zonesKnown;
    if (zoneRunsUsable_)
    {
        // The zone sums take a piece per run and one per cell of the first row: none is
        // allocated within the cell loop.
        statistic_->ReserveRowSums(zoneRuns_.size() + static_cast<std::size_t>(ncols));
    }
    rowDone_ = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(rows) + 1);
    cellLoopPass_ = 0;
    const int stations = ReadsStationFiles(section_.method) ? stationFiles_[0]->StationCount() : 0;
    reporting_.assign(static_cast<std::size_t>(stations), 0);
    planned_ = true;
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
    const std::size_t values = rowBlocks_.back() * blockValues;
    const std::size_t bytes = values * sizeof(double);
    const std::size_t limit = WeightMemoryLimit();
    if (values == 0 || bytes > limit || weightMemoryUsed > limit - bytes)
    {
        return;
    }
    weightStore_.reset(new (std::nothrow) double[values]);
    if (!weightStore_)
    {
        // Computed at every step instead: slower, with the same values.
        return;
    }
    weightStoreBytes_ = bytes;
    weightMemoryUsed += bytes;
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

void meteointerpol::RunInverseDistanceRows(bool allEqual, bool commonValid)
{
    const double lowest = -section_.nodata;  // smallest valid value
    const StationFile& file = *stationFiles_[0];
    const double* values = file.Values();
    const int stations = file.StationCount();
    int reportingCount = 0;
    for (int k = 1; k <= stations; ++k)
    {
        if (values[k] >= lowest)
        {
            reporting_[static_cast<std::size_t>(reportingCount++)] = k;
        }
    }
    const interpolationkernel::IdwSettings settings = IdwView();
    // Weights that a few exact operations give are computed anew rather than stored: as fast on
    // one core, and without the stream of stored weights that the cores of a machine share.
    const bool recompute = interpolationkernel::RecomputesWeights(settings) && weightsRecomputed;
    if (!allEqual && !recompute && !weightsTried_)
    {
        StoreStationWeights();
    }
    const double* store = recompute ? nullptr : weightStore_.get();
    const bool rotated = anisotropyRatio_ < 1.0;
    const interpolationkernel::Stations stationView = StationView(0, rotated);
    const double stretch = rotated ? anisotropyRatio_ : 1.0;
    const interpolationkernel::VectorWidth width = recomputedWidth;
    const std::size_t blockValues = static_cast<std::size_t>(stations) * kBlockCells;
    const std::size_t threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
    if (!allEqual && !recompute && store == nullptr &&
        blockWeights_.size() != threads * blockValues)
    {
        blockWeights_.assign(threads * blockValues, 0.0);
    }
    const bool collectWarnings = warnings_ != 0;
    const std::size_t rowLength = static_cast<std::size_t>(ncols) + 1;
    if (collectWarnings)
    {
        cellWarnings_.assign(
            static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)) * rowLength,
            CellWarning::None);
    }
    // No station reports: the cells keep the values of the last step that had any, which were
    // post-processed then; before any such step they are missing.
    const bool keepPrevious = allEqual && !commonValid && haveValues_;
    const double common = allEqual && commonValid ? values[1] : lowest - 1.0;
    const PostProcessing stepPost = StepPostProcessing();
    // Methods 3 and 11 mix the stations with the elevation profile where it is valid; the
    // profile alone stands in where no station is in reach.
    const bool withProfile = section_.method != 1 && profile_.a[1] >= lowest;
    // The common case: the cells take the scaled and limited values and nothing else.
    const bool plainLanes = (!withProfile || allEqual) && !collectWarnings && !stepPost.scenario &&
                            stepPost.scalingGrid == nullptr;
    const CellWarning noStationWarning =
        section_.method == 1 ? CellWarning::NoStationWide : CellWarning::NoStation;
    const int* reporting = reporting_.data();
    const std::size_t lastBlock = std::max<std::size_t>(rowBlocks_.back(), 1) - 1;
    // The zone statistic (AddValue's sums) is fed here, row by row in row order.
    const bool feedZones = spinUp == 0 && zoneRunsUsable_ && statistic_->Mode() >= 1;
    int computed = 0;

    // The zone sums take the rows in their order: the first thread adds each row as soon as it
    // and every row before it are done, between rows of its own, while the other threads go on.
    // Rows are handed out one at a time, so that they are done roughly in order.
    const std::uint32_t pass = ++cellLoopPass_;
    int nextZoneRow = firstRow;
    const auto addDoneRows = [&]()
    {
        while (nextZoneRow <= lastRow &&
               rowDone_[static_cast<std::size_t>(nextZoneRow - firstRow)].load(
                   std::memory_order_acquire) == pass)
        {
            if (feedZones)
            {
                AddRowToZones(nextZoneRow);
            }
            ++nextZoneRow;
        }
    };
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : computed)
    for (int row = firstRow; row <= lastRow; ++row)
    {
        // A copy of its own, which the stores into the result grid cannot alias.
        const PostProcessing post = stepPost;
        const std::size_t index = static_cast<std::size_t>(row - firstRow);
        double* result = result_[row];
        const double* plainX = plainX_[row];
        const double* plainY = plainY_[row];
        const double* elevation = elevation_[row];
        const double* coordX = coordX_[row];
        const double* coordY = coordY_[row];
        for (int i = rowMaskedCells_[index]; i < rowMaskedCells_[index + 1]; ++i)
        {
            result[maskedColumns_[static_cast<std::size_t>(i)]] = nodata;
        }
        if (!keepPrevious)
        {
            double* work = store == nullptr && !allEqual && !recompute
                               ? blockWeights_.data() +
                                     static_cast<std::size_t>(omp_get_thread_num()) * blockValues
                               : nullptr;
            const int end = rowCells_[index + 1];
            computed += end - rowCells_[index];
            std::size_t block = rowBlocks_[index];
            for (int cell = rowCells_[index]; cell < end; cell += kBlockCells, ++block)
            {
                const int* columns = &cellColumns_[static_cast<std::size_t>(cell)];
                const int lanes = std::min(kBlockCells, end - cell);
                double cellValues[kBlockCells];
                if (allEqual)
                {
                    std::fill(cellValues, cellValues + kBlockCells, common);
                }
                else if (recompute)
                {
                    // Most blocks are 8 neighbouring cells of the row: their points lie in the
                    // coordinate grids as the kernel takes them.
                    const double* x = coordX + columns[0];
                    const double* y = coordY + columns[0];
                    double gatheredX[kBlockCells];
                    double gatheredY[kBlockCells];
                    if (lanes < kBlockCells ||
                        columns[kBlockCells - 1] - columns[0] != kBlockCells - 1)
                    {
                        for (int lane = 0; lane < kBlockCells; ++lane)
                        {
                            const int column = columns[std::min(lane, lanes - 1)];
                            gatheredX[lane] = coordX[column];
                            gatheredY[lane] = coordY[column];
                        }
                        x = gatheredX;
                        y = gatheredY;
                    }
                    interpolationkernel::InverseDistanceBlockRecomputed(
                        width, stationView, settings, stretch, x, y, reporting, reportingCount,
                        cellValues);
                }
                else
                {
                    const double* weights = work;
                    const double* ahead = work;
                    if (store == nullptr)
                    {
                        ComputeBlockWeights(row, columns, lanes, reporting, reportingCount, work);
                    }
                    else
                    {
                        weights = store + block * blockValues;
                        ahead = store + std::min(block + kBlocksAhead, lastBlock) * blockValues;
                    }
                    interpolationkernel::InverseDistanceBlock(weights, ahead, reporting,
                                                              reportingCount, values,
                                                              section_.nodata, cellValues);
                }
                if (plainLanes)
                {
                    for (int lane = 0; lane < lanes; ++lane)
                    {
                        result[columns[lane]] = interpolationkernel::ApplyLimits(
                            cellValues[lane] * post.factor, post.limits);
                    }
                    continue;
                }
                for (int lane = 0; lane < lanes; ++lane)
                {
                    const int column = columns[lane];
                    double value = cellValues[lane];
                    const bool noStation = !allEqual && value < lowest;
                    if (withProfile && !allEqual)
                    {
                        const double regression = regressionkernel::ProfileValue(
                            profile_, section_.nodata, nodata, plainX[column], plainY[column],
                            elevation[column]);
                        value = noStation ? regression
                                          : section_.idwFraction * value +
                                                (1.0 - section_.idwFraction) * regression;
                    }
                    if (collectWarnings && noStation)
                    {
                        cellWarnings_[index * rowLength + static_cast<std::size_t>(column)] =
                            noStationWarning;
                    }
                    result[column] = PostProcess(post, value, row, column);
                }
            }
        }
        rowDone_[index].store(pass, std::memory_order_release);
        if (omp_get_thread_num() == 0)
        {
            addDoneRows();
        }
    }
    addDoneRows();
    zonesFed_ = spinUp == 0 && zoneRunsUsable_;
    if (computed > 0)
    {
        haveValues_ = true;
    }
}

void meteointerpol::RunCellLoop(bool allEqual, bool commonValid)
{
    const int method = section_.method;
    if (method == 1 || method == 3 || method == 11)
    {
        RunInverseDistanceRows(allEqual, commonValid);
        return;
    }
    if (method == 12 && !nearestTried_)
    {
        lapseRate_ = LapseRateView();
        StoreNearestStations();
    }
    const int stations = ReadsStationFiles(method) ? stationFiles_[0]->StationCount() : 0;
    const std::size_t stride = static_cast<std::size_t>(stations) + 1;
    const std::size_t threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
    if (threadWork_.size() != threads * stride)
    {
        threadWork_.assign(threads * stride, 0.0);
    }
    const PostProcessing post = StepPostProcessing();
    int computed = 0;  // cells that took a value this step

#pragma omp parallel for schedule(runtime) reduction(+ : computed)
    for (int row = firstRow; row <= lastRow; ++row)
    {
        double* work = threadWork_.data() + static_cast<std::size_t>(omp_get_thread_num()) * stride;
        const std::size_t index = static_cast<std::size_t>(row - firstRow);
        for (int i = rowMaskedCells_[index]; i < rowMaskedCells_[index + 1]; ++i)
        {
            result_[row][maskedColumns_[static_cast<std::size_t>(i)]] = nodata;
        }
        for (int cell = rowCells_[index]; cell < rowCells_[index + 1]; ++cell)
        {
            const int column = cellColumns_[static_cast<std::size_t>(cell)];
            double value = 0.0;
            if (!MethodCellValue(row, column, cell, work, allEqual, commonValid, value))
            {
                continue;
            }
            result_[row][column] = PostProcess(post, value, row, column);
            ++computed;
        }
    }
    if (computed > 0)
    {
        haveValues_ = true;
    }
}

void meteointerpol::StoreNearestStations()
{
    nearestTried_ = true;
    const StationFile& file = *stationFiles_[0];
    nearestRanked_ = std::min(file.StationCount(), kNearestRanked);
    const std::size_t values =
        static_cast<std::size_t>(cellColumns_.size()) * static_cast<std::size_t>(nearestRanked_);
    const std::size_t bytes = values * sizeof(int);
    const std::size_t limit = WeightMemoryLimit();
    if (values == 0 || bytes > limit || weightMemoryUsed > limit - bytes)
    {
        return;
    }
    nearestStore_.reset(new (std::nothrow) int[values]);
    if (!nearestStore_)
    {
        // Searched at every step instead: slower, with the same values.
        return;
    }
    nearestStoreBytes_ = bytes;
    weightMemoryUsed += bytes;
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

bool meteointerpol::MethodCellValue(int row, int column, int cell, double* work, bool allEqual,
                                    bool commonValid, double& value)
{
    const int method = section_.method;
    const double lowest = -section_.nodata;  // smallest valid value
    // Each grid is read where a method needs it: the cell loop runs at the speed of memory.
    const double z = elevation_[row][column];
    const auto x = [&]() { return plainX_[row][column]; };  // m
    const auto y = [&]() { return plainY_[row][column]; };  // m
    const auto stationIdw = [&](int file)
    {
        // Working coordinates: the anisotropy frame when it is active.
        const double xWork = coordX_[row][column];  // m
        const double yWork = coordY_[row][column];  // m
        return anisotropyRatio_ < 1.0 ? IdwAnisoValue(file, work, xWork, yWork)
                                      : IdwValue(file, work, xWork, yWork);
    };

    if (method == 2 || method == 10)
    {
        // Without a valid profile the grid keeps the previous step's values, unprocessed.
        if (profile_.a[1] < lowest)
        {
            return false;
        }
        value = RegressionValue(row, column, x(), y(), z);
        return true;
    }
    if (allEqual)
    {
        if (!commonValid)
        {
            // No station reports: the cells keep the values of the last step that had any, which
            // were post-processed then and are not scaled or shifted again. Before any such step
            // the cells are missing like cells without a station in reach.
            if (haveValues_)
            {
                return false;
            }
            value = lowest - 1.0;
            return true;
        }
        if (method != 12)
        {
            value = stationFiles_[0]->Values()[1];
            return true;
        }
    }
    switch (method)
    {
        case 4:
            value = NearestStationValue(0, work, x(), y());
            return true;
        case 5:
            value =
                BilinearMeshValue(0, row, column, work, coordX_[row][column], coordY_[row][column]);
            return true;
        case 6:
            value = BilinearMeshValue(0, row, column, work, coordX_[row][column],
                                      coordY_[row][column]) +
                    BilinearMeshValue(1, row, column, work, coordX_[row][column],
                                      coordY_[row][column]) *
                        z;
            return true;
        case 7:
            // The spline value; where the spline does not reach, the stations.
            value = result_[row][column];
            if (value == nodata)
            {
                value = stationIdw(0);
            }
            return true;
        case 8:
        {
            const double spline = result_[row][column];
            const double second =
                secondSplineGrid_ != nullptr ? secondSplineGrid_[row][column] : nodata;
            value = spline != nodata && second != nodata ? spline + second * z : stationIdw(0);
            return true;
        }
        case 9:
            value = result_[row][column];
            return true;
        case 12:
        {
            // The stored ranking of the cell's nearest stations spares the search over all of
            // them; where none of those reports, the search decides.
            const StationFile& file = *stationFiles_[0];
            if (nearestStore_ &&
                regressionkernel::RankedWithLapseRate(
                    lapseRate_,
                    nearestStore_.get() +
                        static_cast<std::size_t>(cell) * static_cast<std::size_t>(nearestRanked_),
                    nearestRanked_, file.Values(), file.Altitudes(), z, value))
            {
                return true;
            }
            value = regressionkernel::NearestWithLapseRate(lapseRate_, file.StationCount(),
                                                           file.Values(), file.Altitudes(),
                                                           file.X(), file.Y(), x(), y(), z);
            return true;
        }
        default:
            value = lowest - 1.0;
            return true;
    }
}

meteointerpol::PostProcessing meteointerpol::StepPostProcessing() const
{
    PostProcessing post;
    post.factor = section_.scalingFactor;
    post.limits = interpolationkernel::Limits{section_.limit[1], section_.limit[2],
                                              section_.limit[3], section_.limit[4]};
    post.scenario = section_.szenUse == 1;
    post.szenMeth = section_.szenMeth;
    post.scalingGrid = scalingGrid_;
    return post;
}

double meteointerpol::PostProcess(const PostProcessing& post, double value, int row, int column)
{
    value *= post.factor;
    value = interpolationkernel::ApplyLimits(value, post.limits);
    if (post.scenario)
    {
        value = interpolationkernel::ApplyScenario(
            value, post.szenMeth,
            ScenarioValue(row, column, coordX_[row][column], coordY_[row][column]));
    }
    if (post.scalingGrid != nullptr)
    {
        value *= post.scalingGrid[row][column];
    }
    return value;
}

void meteointerpol::WriteWarnings()
{
    if (warnings_ == 0 || cellWarnings_.empty())
    {
        return;
    }
    const std::size_t rowLength = static_cast<std::size_t>(ncols) + 1;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            const CellWarning warning =
                cellWarnings_[static_cast<std::size_t>(row - firstRow) * rowLength +
                              static_cast<std::size_t>(column)];
            if (warning == CellWarning::None)
            {
                continue;
            }
            *diagnostics << (warning == CellWarning::NoStationWide ? "WARNING:  at x="
                                                                   : "WARNING: at x=")
                         << coordX_[row][column] << ", y=" << coordY_[row][column] << " "
                         << "no station within the specified search radius!"
                         << DiagStream::kEndEntry;
        }
    }
}

void meteointerpol::AddRowToZones(int row)
{
    const double* value = result_[row];
    const double* area = relCellArea_[row];
    // The hardware fetches the rows too late: the same columns of the next row's areas are
    // fetched meanwhile.
    const double* nextArea = row < lastRow ? relCellArea_[row + 1] : area;
    const std::size_t index = static_cast<std::size_t>(row - firstRow);
    for (int run = rowZoneRuns_[index]; run < rowZoneRuns_[index + 1]; ++run)
    {
        const ZoneRun& cells = zoneRuns_[static_cast<std::size_t>(run)];
        // AddValue's sums with weight 1, where the relative cell area weighs the cells.
        RowZoneSums* sums = statistic_->RowSums(row, cells.firstColumn, cells.zone);
        if (sums == nullptr)
        {
            for (int column = cells.firstColumn; column <= cells.lastColumn; ++column)
            {
                const bool weighed = area[column] > zonalstatistic::kGridNodata;
                statistic_->AddSums(row, column, cells.zone, 1.0,
                                    weighed ? value[column] * area[column] : value[column],
                                    weighed ? area[column] : 1.0);
            }
            continue;
        }
        // In locals, which the stores cannot alias.
        double count = sums->count;
        double weight = sums->weight;
        double sum = sums->sum;
        for (int column = cells.firstColumn; column <= cells.lastColumn; ++column)
        {
            if (column % kDoublesPerLine == 0)
            {
                __builtin_prefetch(nextArea + column);
            }
            count += 1.0;
            if (area[column] > zonalstatistic::kGridNodata)
            {
                weight += area[column];
                sum += value[column] * area[column];
            }
            else
            {
                weight += 1.0;
                sum += value[column];
            }
        }
        sums->count = count;
        sums->weight = weight;
        sums->sum = sum;
    }
}

void meteointerpol::FeedZoneStatistic()
{
    if (zonesFed_)
    {
        zonesFed_ = false;
        statistic_->CompleteInterval(date_.year, date_.month, date_.day, date_.hour, 1);
        return;
    }
    const double instance = rank;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const int first = columnRange != nullptr ? columnRange[row].first : 1;
        const int last = columnRange != nullptr ? columnRange[row].last : ncols;
        for (int column = first; column <= last; ++column)
        {
            const double zone = zoneGrid_[row][column];
            if (zone == nodata || regionsGrid_[row][column] != instance)
            {
                continue;
            }
            if (spinUp != 0 && masterResponseUnitGrid_[row][column] == nodata)
            {
                const double unit = responseUnitGrid_[row][column];
                const bool known = unit >= 1.0 && unit < static_cast<double>(masterCells_.size()) &&
                                   masterCells_[static_cast<std::size_t>(unit)].first != 0;
                if (!known)
                {
                    Fail(kGridNotFound, "response unit " + NumberText(unit) + " of row " +
                                            std::to_string(row) + ", column " +
                                            std::to_string(column) +
                                            " in HydrologicResponseUnits has no master cell in "
                                            "MasterHydrologicResponseUnits; needed within " +
                                            variableName_);
                }
                const std::pair<int, int> master = masterCells_[static_cast<std::size_t>(unit)];
                result_[row][column] = result_[master.first][master.second];
            }
            if (zoneIndex != nullptr && zone >= 0.0 && zone <= maxZoneCode)
            {
                statistic_->AddValue(row, column, zoneIndex[static_cast<int>(zone)],
                                     result_[row][column], 1.0);
            }
        }
    }
    statistic_->CompleteInterval(date_.year, date_.month, date_.day, date_.hour, 1);
}

double meteointerpol::ValueAtPoint(double* work, double x, double y, double z)
{
    if (const char* part = MissingMethodPart())
    {
        Fail(kMeteoInput, "interpolation method " + std::to_string(section_.method) + " of " +
                              variableName_ + " cannot be computed: " + part + " is not built in");
    }
    const int method = section_.method;
    const double lowest = -section_.nodata;
    if (section_.szenUse == 1)
    {
        if (section_.szenMeth == 5 || section_.szenMeth == 6)
        {
            LoadScenarioMonth();
        }
        else
        {
            PrepareScenarioRows();
        }
    }
    double xRotated = x;  // m
    double yRotated = y;  // m
    if (anisotropyRatio_ < 1.0 && x != nodata && y != nodata)
    {
        double rho = 0.0;
        interpolationsetup::RotatePoint(x, y, xllcorner, yllcorner, anisotropySlope_, xRotated,
                                        yRotated, rho);
    }
    const interpolationsetup::PointCell cell =
        interpolationsetup::CellOfPoint(x, y, xllcorner, yllcorner, cellsize, nrows, ncols);
    const auto pointIdw = [&]()
    {
        return anisotropyRatio_ < 1.0 ? IdwAnisoValue(0, work, xRotated, yRotated)
                                      : IdwValue(0, work, xRotated, yRotated);
    };

    // The point's cell may lie in rows this instance does not hold, and its value must be the
    // same on every instance: nothing below reads a per-cell grid of the instance. Method 6 takes
    // the point's own elevation and methods 7 and 8 the station nearest to the point itself,
    // which is also where the point lies in the frame of the plain station coordinates.
    double value = lowest - 1.0;
    switch (method)
    {
        case 1:
            value = pointIdw();
            break;
        case 2:
        case 10:
            value = RegressionValue(0, 0, x, y, z);
            break;
        case 3:
        case 11:
        {
            const double idw = pointIdw();
            const double regression = RegressionValue(0, 0, x, y, z);
            if (idw >= lowest && regression >= lowest)
            {
                value = section_.idwFraction * idw + (1.0 - section_.idwFraction) * regression;
            }
            else if (idw >= lowest)
            {
                value = idw;
            }
            else if (regression >= lowest)
            {
                value = regression;
            }
            break;
        }
        case 4:
        case 7:
        case 8:
            value = NearestStationValue(0, work, x, y);
            break;
        case 5:
            value = BilinearMeshValue(0, 0, 0, work, xRotated, yRotated);
            break;
        case 6:
            value = BilinearMeshValue(0, 0, 0, work, xRotated, yRotated) +
                    BilinearMeshValue(1, 0, 0, work, xRotated, yRotated) * z;
            break;
        case 9:
            value = interpolationsetup::CellOnAnyInstance(result_, resultFirstRow_, resultLastRow_,
                                                          cell.row, cell.column, nodata);
            break;
        case 12:
            value =
                section_.fixedUpperLapseRate > -9998.0
                    ? NearestWithLapseRate(x, y, z, section_.lapseRate, section_.inversionHeight,
                                           section_.fixedUpperLapseRate)
                    : NearestWithLapseRate(x, y, z, section_.lapseRate, -9999.0, -9999.0);
            break;
        default:
            break;
    }
    if (value < lowest)
    {
        return value;
    }
    value *= section_.scalingFactor;
    value = interpolationkernel::ApplyLimits(
        value, interpolationkernel::Limits{section_.limit[1], section_.limit[2], section_.limit[3],
                                           section_.limit[4]});
    if (section_.szenUse == 1)
    {
        double scenario = 0.0;
        if (section_.szenMeth == 5 || section_.szenMeth == 6)
        {
            // Outside the basin and where the grid has no value the scenario changes nothing.
            scenario = interpolationsetup::CellOnAnyInstance(scenarioGrid_, firstRow, lastRow,
                                                             cell.row, cell.column, nodata);
            if (!(scenario > nodata))
            {
                scenario = interpolationkernel::NeutralScenario(section_.szenMeth);
            }
        }
        else
        {
            scenario = interpolationkernel::NearestScenarioValue(
                section_.scenarioRows.data(), static_cast<int>(section_.scenarioRows.size()) - 1, x,
                y);
        }
        value = interpolationkernel::ApplyScenario(value, section_.szenMeth, scenario);
    }
    return value;
}
