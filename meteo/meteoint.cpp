#include "meteo/meteoint.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"

namespace
{

constexpr double kHalfPi = 1.570796326795;
constexpr double kRadiansPerDegree = 0.017453292519944444;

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

// A number as the diagnostics stream writes it.
std::string Number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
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

}  // namespace interpolationsetup

using interpolationsetup::ReadsStationFiles;

meteointerpol::meteointerpol(
    int& status, DiagStream* diagStream, StatisticEntry* statisticTable, int statisticCapacity,
    const char* variableName, double minutesToStepEnd, double gridXll, double gridYll,
    double gridCellsize, double nodataValue, const char* controlFileCopy, int messageHours,
    int outputCount, int* outputCodes, GridPoolEntry* pool, int resultPoolIndex,
    int* zoneIndexByCode, ZoneRecord* zoneTable, ColumnRange* columnRanges, int zones, int maxZone,
    RegionRecord* regionTable, int regions, int maxRegion, int* regionIndexByCode, int gridColumns,
    int gridRows, int ownFirstRow, int ownLastRow, long runStartHour, long runStartDay,
    long runStartMonth, long runStartYear, long runEndHour, long runEndDay, long runEndMonth,
    long runEndYear, LanduseRecord* landuse, MultiLayerLanduseRecord* multiLayer, bool asciiGrids,
    bool doubleGrids, const char* initialStates, const char* outputDirectory, std::int64_t* cells,
    std::vector<HaloRun>* sends, std::vector<HaloRun>* receives, int spinUpMode,
    HydrologicResponseUnit* units)
    : modelobject(diagStream, controlFileCopy, asciiGrids, doubleGrids, initialStates,
                  outputDirectory, cells, sends, receives, spinUpMode, units),
      variableName_(variableName != nullptr ? variableName : ""),
      statisticTable_(statisticTable),
      statisticCapacity_(statisticCapacity),
      regionRecords_(regionTable),
      regionCount_(regions),
      maxRegionCode_(maxRegion),
      regionIndex_(regionIndexByCode)
{
    status = 0;
    // The settings of the run.
    minToIntEnd = minutesToStepEnd;
    hourShift = minToIntEnd / 60.0;
    messageInterval = messageHours;
    xllcorner = gridXll;
    yllcorner = gridYll;
    cellsize = gridCellsize;
    nodata = nodataValue;
    outputListCount = outputCount;
    outputListCodes = outputCodes;
    gridPool = pool;
    zoneIndex = zoneIndexByCode;
    zoneRecords = zoneTable;
    columnRange = columnRanges;
    zoneCount = zones;
    maxZoneCode = maxZone;
    ncols = gridColumns;
    nrows = gridRows;
    firstRow = ownFirstRow;
    lastRow = ownLastRow;
    startHour = runStartHour;
    startDay = runStartDay;
    startMonth = runStartMonth;
    startYear = runStartYear;
    modelobject::SetEndOfRun(runEndYear, runEndMonth, runEndDay, runEndHour);
    landuseTable = landuse;
    multiLayerTable = multiLayer;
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
    coordX_ = gridPool[GetGridIndex("CoordX")].data;
    coordY_ = gridPool[GetGridIndex("CoordY")].data;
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

    // Hook: the monthly scenario grid of SzenMeth 5 and 6 (pool entry resultIndex_ + 1, internal
    // name "scenariogrid_" + variable, the start month's grid) is read here once the grid reader
    // is available.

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

    // Hook: the zone statistic of the result grid (a zonalstatistic over "RelCellArea" with the
    // zone table, section_.statisticCode, precision 3, section_.statisticFileName and the output
    // directory; its header written with statisticHeader_ and an empty sub-model name) is built
    // here once the zone statistics exist; a non-zero status of its constructor is thrown.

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
                 "\nH: " + Number(second.Altitudes()[s]) + ",\tX: " + Number(second.X()[s]) +
                 "\tY: " + Number(second.Y()[s]) + "\nand\n" + first.Path() +
                 "\nH: " + Number(first.Altitudes()[s]) + ",\tX: " + Number(first.X()[s]) +
                 "\tY: " + Number(first.Y()[s]) + "\n" +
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
    if (method == 9)
    {
        NextGridListRecord();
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
    // Hook: the regression file (methods 2 and 3: read offset to the start record, cursor beyond
    // the block, the object's date to the start date) and the grid list (method 9) are rewound
    // here with their readers.
}

void meteointerpol::OpenRegressionFile(int /*fileIndex*/)
{
    Fail(kMeteoInput, "the regression file " + section_.regressionFileName + " of " +
                          variableName_ + " cannot be read: no regression file reader is built in");
}

void meteointerpol::SeekStartDateGridList()
{
    Fail(kMeteoInput, "the grid list " + section_.stationFileName[0] + " of " + variableName_ +
                          " cannot be read: no grid list reader is built in");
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
    // Hook: flushes the zone statistic's buffer once the zone statistics exist.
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
        h1 = segmentHeight1_;
        h2 = segmentHeight2_;
        for (int k = 0; k < 4; ++k)
        {
            a[k] = intercept_[k];
            g[k] = gradient_[k];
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
    for (int k = 0; k < 4; ++k)
    {
        intercept_[k] = a[k];
        gradient_[k] = g[k];
    }
    segmentHeight2_ = h2;
}

void meteointerpol::FreeOwnData()
{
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
    // Hook: the rotated coordinate grids (rotatedXIndex_, rotatedYIndex_) are freed with their
    // pool entries, and the zone statistic is closed and deleted, once they are built.
    FreeOwnData();
    modelobject::ReleaseModule();
    released_ = true;
}
