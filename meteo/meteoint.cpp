// The interpolation object's section and set-up: construction, the station and regression
// inputs' headers, the anisotropy frame, the scenario grid's pool entry, and release.
#include "meteo/meteoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"
#include "meteo/stationranges.h"
#include "meteo/tsplines.h"

namespace
{

// The two constants belong together: 90 times kRadiansPerDegree gives kHalfPi to the digits
// written, and PrepareAnisotropy compares the converted slope with -kHalfPi and kHalfPi. Writing
// just kHalfPi with more digits (1.5707963267948966) would put a slope of 90 degrees, which
// converts to 1.570796326795, outside the limit.
constexpr double kHalfPi = 1.570796326795;
constexpr double kRadiansPerDegree = 0.017453292519944444;

// printf formatting into a string of any length.
template <typename... Args>
std::string Format(const char* format, Args... args)
{
    // The first pass writes nothing and returns the length needed; the second fills a string of
    // that length. Arguments are used twice and go to a C variadic function, so strings have to
    // come in as char pointers.
    const int size = std::snprintf(nullptr, 0, format, args...);
    // A negative size is a formatting error and 0 an empty result; both give an empty string.
    if (size <= 0)
    {
        return {};
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    // The terminating zero that snprintf adds lands on the string's own terminator, hence size() +
    // 1; with size() alone the last character would be cut off.
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace

namespace interpolationsetup
{

// Method 2 works from the regression file and method 9 from a list of grids, so neither opens
// station files here. A method outside 1 to 12 also gives false.
bool ReadsStationFiles(int method)
{
    return method >= 1 && method <= 12 && method != 2 && method != 9;
}

// Currently the same set as the methods with station files, since the ellipse shapes distances to
// stations. Range checks and rotation both ask here, so a change affects the two together.
bool UsesAnisotropy(int method)
{
    return ReadsStationFiles(method);
}

// Turns (x, y) about (x0, y0) by -slope (radians), so that the main axis of the ellipse comes to
// lie along x. With slope kHalfPi and the origin at (0, 0), the point (0, 5) has theta = kHalfPi,
// phi = 0 and becomes (5, 0). rho is the distance to the origin and is not changed by the turn.
void RotatePoint(double x, double y, double x0, double y0, double slope, double& xRotated,
                 double& yRotated, double& rho)
{
    const double dx = x - x0;
    const double dy = y - y0;
    rho = std::sqrt(dx * dx + dy * dy);
    double theta = 0.0;
    // A point straight above or below the origin gets its angle from the sign of dy. The origin
    // itself also comes here; its rho is 0, so the angle has no effect and it maps onto itself.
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

// Averages, over the stations that have one, the distance to the nearest neighbour towards larger
// x and towards larger y. Arrays count from 1. For (0,0), (100,0) and (0,50), station 1 finds 100
// and 50, station 2 finds none and station 3 finds 111.8 to station 2, so horizontal is (100 +
// 111.8) / 2 = 105.9 and vertical is 50.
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
            // The larger component decides whether a neighbour counts as vertical or horizontal;
            // equal components count as horizontal. Only positive directions are taken, so a pair
            // is looked at from one of its two ends and not counted twice. Stations at the same
            // place have dx = dy = 0 and are passed over, which keeps a distance of 0 out of the
            // averages.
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
        // A station at the edge of the network may have no neighbour in a direction; it is left
        // out of that average instead of adding its -1.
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
    // Guards the division: with a single station, or all stations on one line, a direction can
    // have no distances and keeps the initial value of StationSpacing.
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

// Builds the descriptive line that heads the zone statistic, with the inputs and settings that
// matter for the method. The char pointers taken below point into the arguments and hold only
// during the call.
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
            // The radius printed is maxDistanceAsGiven, because maxDistance may already be
            // squared: a radius of 1000 m with weight 2 is kept there as 1000000.
            return Format(
                "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = "
                "%8.0f, control file %s, additional columns: %d",
                variable, first, zones, s.idwWeight, s.maxDistanceAsGiven, control, firstColumns);
        case 2:
        {
            // The text built so far is passed on as an argument of "%s" and not as the format, so
            // a percent sign in a file name is printed as it stands.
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
            // Reached only for a method outside 1 to 12, which Construct refuses before it asks
            // for the header.
            return {};
    }
}

}  // namespace interpolationsetup

using interpolationsetup::ReadsStationFiles;

// Takes over the settings of the run first, because Construct already works with the pool, the row
// range and the start date. Exceptions from Construct are turned into status, so the object exists
// even after a failed set-up: callers have to look at status (0 is success) before using it, and
// the destructor still runs.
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
    // Minutes to hours as a real number: 90 minutes give 1.5.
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
        // An error code thrown as int becomes the status unchanged; anything else that is thrown
        // ends as kConstructorException, with its text written out if it has one.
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

void meteointerpol::SetWarnings(int warningSwitch)
{
    warnings_ = warningSwitch;
}

void meteointerpol::SetTimeStepHours(double hours)
{
    timeStepHours_ = hours;
}

meteointerpol::~meteointerpol()
{
    // The pool entries are left alone: the pool may be gone by now. ReleaseModule frees them.
    if (!released_)
    {
        FreeOwnData();
    }
}

// The order of the steps matters. The shared grids are fetched first, then the section is read,
// since the method decides the size of the result grid and the inputs to open. The result grid is
// registered before the scenario grid, which takes the next pool entry, and the statistic is built
// before the station files are opened.
void meteointerpol::Construct(int resultPoolIndex)
{
    if (diagnostics == nullptr)
    {
        // The steps below write to diagnostics without asking again, so a missing stream ends the
        // set-up here, before any message.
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
    // Index 0 stands for "no pool entry taken"; ReleaseModule frees only indices other than 0.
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
    // The cell coordinates start as the plain ones. CreateRotatedCoordGrids redirects both
    // pointers when anisotropy is active, and FreeOwnData puts them back.
    coordX_ = plainX_;
    coordY_ = plainY_;
    // Pool entries 1 and 2 are fixed places: the zone grid and the elevation grid. The file name
    // of entry 1 is used again below as the zone grid's name in the statistic header.
    zoneGrid_ = gridPool[1].data;
    elevation_ = gridPool[2].data;

    ReadParameters();
    interpolationMethod = section_.method;
    const int method = section_.method;

    // Result grid: the instance's rows; the first instance reads whole grids with method 9.
    resultFirstRow_ = firstRow;
    resultLastRow_ = lastRow;
    // Only instance 0 holds all rows, and only with method 9. The bounds are kept in members
    // because FreeOwnData has to pass DeleteMatrix the same ones that matrix was given.
    if (method == 9 && rank == 0)
    {
        resultFirstRow_ = 1;
        resultLastRow_ = nrows;
    }
    result_ = matrix(resultFirstRow_, resultLastRow_, 1, ncols, nrows);
    resultIndex_ = resultPoolIndex;
    RegisterGrid(resultIndex_, section_.resultGridName.c_str(), result_, nullptr, 1,
                 variableName_.c_str(), section_.writeCode, resultFirstRow_, resultLastRow_);
    // Set only after the registration went through, so that ReleaseModule does not free an entry
    // this object never took.
    resultRegistered_ = true;
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            result_[row][column] = nodata;
        }
    }

    // Only SzenMeth 5 and 6 come with monthly grid names; the other modes use the table rows of
    // the section and need no grid.
    if (section_.szenUse == 1 && (section_.szenMeth == 5 || section_.szenMeth == 6))
    {
        ReserveScenarioGrid();
    }

    // Starts as a date of missing values, -N-1: for N = 9999 each part is -10000. The range check
    // on the nodata value keeps this within an int. Methods with station files replace it below
    // with the date of the first file.
    date_ = MeteoDate{-section_.nodataInt - 1L, -section_.nodataInt - 1L, -section_.nodataInt - 1L,
                      -section_.nodataInt - 1L};
    endFlag_ = 0;

    // The method is checked only here, after the whole section has been read. It has to stay ahead
    // of the header text and the choice of inputs, which have no case for other numbers.
    if (method < 1 || method > 12)
    {
        Fail(kInterpolationMethod,
             RangeMessage(SectionPlace(variableName_), "interpolation method", method,
                          ValueRange{1.0, 12.0}) +
                 "\nerror! interpolation method has to range from 1..12 (here: " +
                 std::to_string(method) + ")\n");
    }
    const char* zoneGridName = gridPool[1].fileName != nullptr ? gridPool[1].fileName : "";
    statisticHeader_ = interpolationsetup::StatisticHeaderText(section_, variableName_,
                                                               zoneGridName, controlFileName);

    // The zone statistic sums into records of its own, so that the zone table keeps its counts.
    if (zoneRecords != nullptr && zoneCount >= 0)
    {
        // Zones are indexed 0 to zoneCount, hence one record more than the count. Only code and
        // share are copied; the remaining fields start afresh for the sums of this statistic.
        statisticZones_.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
        for (int zone = 0; zone <= zoneCount; ++zone)
        {
            statisticZones_[zone].code = zoneRecords[zone].code;
            statisticZones_[zone].share = zoneRecords[zone].share;
        }
        // The statistic is handed the address of this pointer. If statisticZones_ is ever resized
        // later, its storage may move and the pointer has to be set again.
        statisticZonesPointer_ = statisticZones_.data();
    }
    int statisticStatus = 0;
    // The list of output codes counts from 1, so it is passed on from its element 1. A null list
    // is kept as null, since adding 1 to it would give a pointer that no longer tests as null.
    statistic_ = std::make_unique<zonalstatistic>(
        statisticStatus, diagnostics, statisticTable_, statisticCapacity_, relCellArea_, nrows,
        ncols, &statisticZonesPointer_, zoneCount, section_.statisticCode, 3,
        section_.statisticFileName.c_str(), DefaultOutputDirectory, outputListCount,
        outputListCodes != nullptr ? outputListCodes + 1 : nullptr);
    // The statistic reports failure through its status argument, as this class does, so it has to
    // be asked before the object is used.
    if (statisticStatus != 0)
    {
        Fail(statisticStatus, "the zone statistic " + section_.statisticFileName + " of " +
                                  variableName_ + " cannot be built");
    }
    statistic_->WriteHeader(statisticHeader_.c_str(), "", statisticTable_, statisticCapacity_);

    if (ReadsStationFiles(method))
    {
        // Within a slot the header comes first, as the station count sets the block size. The two
        // files are compared as soon as the second header is known, before the second file is
        // searched for the start date.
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
        WarnStationPlaces();
        WarnStationElevations();
        anisotropySlope_ = section_.anisotropySlope;  // degrees until converted below
        anisotropyRatio_ = section_.anisotropyRatio;
        if (method >= 5 && method <= 8)
        {
            CheckMeshStations();
        }
        // Has to come before the conversion to radians: for methods 5 to 8 slope and ratio come
        // from the station mesh and replace the section's values, and either source gives degrees.
        PrepareMesh();
        // From here on the slope is in radians, as RotatePoint expects. A second conversion would
        // shrink it again: 45 degrees become 0.785, and then 0.0137.
        anisotropySlope_ *= kRadiansPerDegree;
        CreateRotatedCoordGrids();
        PrepareAnisotropy();
        // Needs rotatedX_ and rotatedY_, which PrepareAnisotropy has just set, so the two calls
        // cannot change places.
        ComputeStationSpacing();
        if (method >= 5 && method <= 8)
        {
            WarnMeshOnOneLine();
        }
        // The mesh is used in two ways: the bilinear methods 5 and 6 choose lookup stations, the
        // spline methods 7 and 8 build a station mesh.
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
    // Method 3 combines both sources, so it comes through here in addition to the station files
    // above; method 2 has the regression file alone.
    if (method == 2 || method == 3)
    {
        OpenRegressionFile(1);
    }
    if (method == 9)
    {
        SeekStartDateGridList();
    }

    // An optional grid found by its name, such as "ScalingGrid_Rain" for a variable named Rain.
    // Index 0 means there is none, and scalingGrid_ stays as it was.
    const std::string scalingName = Format("%s_%s", "ScalingGrid", variableName_.c_str());
    const int scalingIndex = FindGrid(scalingName.c_str(), false);
    if (scalingIndex != 0)
    {
        scalingGrid_ = gridPool[scalingIndex].data;
    }
}

// Opens the control file for the time of reading only. The stream has to be in the member
// controlFile, not just in a local variable, because FindSection searches that member while the
// section is read.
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
        // Closes the stream on the way out and passes the exception on unchanged, so that its code
        // still reaches the constructor.
        std::fclose(controlFile);
        controlFile = nullptr;
        throw;
    }
    FILE* file = controlFile;
    // The member is cleared before closing because a stream cannot be used after fclose, even when
    // fclose reports an error.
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
    // The check is set before the header is read, so that it is in place from the first read on.
    stationFiles_[slot]->SetValueCheck(StationCheck());
    stationFiles_[slot]->ReadHeader();
}

// Collects what a station file needs to judge its values: the scaling factor, the nodata value of
// the grids, the known variable, if any, and a sentence telling the user how the limits of the
// section act on the results.
StationValueCheck meteointerpol::StationCheck() const
{
    StationValueCheck check;
    check.scalingFactor = section_.scalingFactor;
    check.gridNodata = nodata;
    // Methods 6 and 8 add the first file to the second times the elevation: neither holds values
    // of the variable itself, so only finiteness is asked of them.
    if (section_.method != 6 && section_.method != 8)
    {
        check.variable = KnownStationVariable(variableName_);
    }
    check.limitsText = "the results pass the limits of " + SectionPlace(variableName_) +
                       ": below " + ValueText(section_.limit[1]) + " they become " +
                       ValueText(section_.limit[2]) + ", above " + ValueText(section_.limit[3]) +
                       " they become " + ValueText(section_.limit[4]);
    return check;
}

// Methods 6 and 8 combine the two files station by station, so station s has to be the same place
// in both. The first difference found ends the set-up.
void meteointerpol::CheckSameStations()
{
    const StationFile& first = *stationFiles_[0];
    const StationFile& second = *stationFiles_[1];
    const std::string head = "\n------- Error 73 in Interpolation input data ---------\n";
    const std::string tail =
        "these data has to be identical in both files for interpolation method 6\n"
        "------- Program terminated due to input data error ---------\n\n";
    // The counts are compared first because the loop below indexes both files up to the first
    // file's count.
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
        // An exact comparison is enough, as equal entries read to equal numbers: 250.0 and 250.00
        // match, while 250.0 and 250.1 do not. A value that is not a number differs even from
        // itself and is refused.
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

// Checks slope and ratio and sets the station coordinates that distances are measured with,
// rotated or plain. Expects anisotropySlope_ in radians already.
void meteointerpol::PrepareAnisotropy()
{
    // The weight in thousandths, rounded down: 2.0 gives 2000 and 1.5 gives 1500.
    // ReadInterpolationSection squares the search radius by the same formula when it gives 2000,
    // so the two have to stay alike.
    weightCode_ = static_cast<int>(std::floor(1000.0 * section_.idwWeight));
    const bool check = interpolationsetup::UsesAnisotropy(section_.method);
    // Negated comparisons, so that a slope or ratio that is not a number is out of range too.
    // The mesh methods take both from the station mesh, the others from the section.
    const bool mesh = section_.method >= 5 && section_.method <= 8;
    const std::string place = mesh ? "the station mesh of " + FilePlace(stationFiles_[0]->Path())
                                   : SectionPlace(variableName_);
    if (check && !(anisotropySlope_ >= -kHalfPi && anisotropySlope_ <= kHalfPi))
    {
        // The message speaks in degrees: a slope from the mesh is converted back, while one from
        // the section is shown as it was read.
        Fail(kAnisotropyRange,
             RangeMessage(place, "slope of the main axis of the anisotropy ellipse",
                          mesh ? anisotropySlope_ / kRadiansPerDegree : section_.anisotropySlope,
                          ValueRange{-90.0, 90.0, "degrees"}) +
                 "\nanisotropy slope has to range from -90 to +90 degree \n");
    }
    if (check && !(anisotropyRatio_ > 0.0 && anisotropyRatio_ <= 1.0))
    {
        Fail(kAnisotropyRange, RangeMessage(place, "anisotropy b/a", anisotropyRatio_,
                                            ValueRange{0.0, 1.0, "", true}) +
                                   "\nratio of anisotropy has to range from +1 to >0 liegen");
    }
    for (int slot = 0; slot < section_.stationFileCount; ++slot)
    {
        if (!stationFiles_[slot])
        {
            continue;
        }
        const StationFile& file = *stationFiles_[slot];
        const int n = file.StationCount();
        // With b/a = 1 the ellipse is a circle and turning it changes no distance, so the pointers
        // go straight to the arrays of the station file. They are valid only as long as that file
        // object lives.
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
            // Stations turn about the same point (xllcorner, yllcorner) and by the same slope as
            // the cells in CreateRotatedCoordGrids. With different centres, distances between
            // cells and stations would be wrong.
            interpolationsetup::RotatePoint(file.X()[s], file.Y()[s], xllcorner, yllcorner,
                                            anisotropySlope_, rotatedXStorage_[slot][s],
                                            rotatedYStorage_[slot][s], originDistance_[slot][s]);
        }
        rotatedX_[slot] = rotatedXStorage_[slot].data();
        rotatedY_[slot] = rotatedYStorage_[slot].data();
    }
}

// Looks at the first file only; where there is a second, CheckSameStations has made sure of
// identical coordinates. The distances are taken along the rotated axes when anisotropy is active.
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

// After the range check a ratio is either 1, which needs no rotation, or below 1. Cells and
// stations have to agree on this: here it is "below 1", in PrepareAnisotropy "not equal to 1".
bool meteointerpol::AnisotropyActive() const
{
    return interpolationsetup::UsesAnisotropy(section_.method) && anisotropyRatio_ < 1.0;
}

// Builds rotated copies of the two coordinate grids, registers them in the pool and makes them the
// coordinates used from then on. Without active anisotropy it does nothing and the plain grids
// stay in use.
void meteointerpol::CreateRotatedCoordGrids()
{
    if (!AnisotropyActive())
    {
        return;
    }
    // The first pool entry from the given index on that has no file name, or kNoFreeGridIndex when
    // all are taken.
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
        // The second search starts behind the entry just taken, as nothing below it was free.
        from = index + 1;
    }
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            // A cell without coordinates keeps the nodata mark. Rotating the mark like a
            // coordinate would give a number that no longer compares equal to nodata.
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

// The scenario grid always takes the entry right after the result grid, so that place has to be
// kept free for variables with SzenMeth 5 or 6.
void meteointerpol::ReserveScenarioGrid()
{
    scenarioIndex_ = resultIndex_ + 1;
    // Taking an entry that holds a grid would hide that grid from every module.
    if (scenarioIndex_ > kMaxGridIndex || gridPool[scenarioIndex_].fileName != nullptr ||
        gridPool[scenarioIndex_].internalName != nullptr)
    {
        // The index is reset before Fail, with a copy kept for the message: ReleaseModule must not
        // take the entry of another grid for its own.
        const int index = scenarioIndex_;
        scenarioIndex_ = 0;
        Fail(kNoFreeGrid, "no free grid in memory for the scenario grid of " + variableName_ +
                              " at position " + std::to_string(index));
    }
    scenarioGrid_ = matrix(firstRow, lastRow, 1, ncols, nrows);
    for (int row = firstRow; row <= lastRow; ++row)
    {
        // Columns count from 1 to ncols, and std::fill stops before its end pointer, hence + 1 at
        // both ends.
        std::fill(scenarioGrid_[row] + 1, scenarioGrid_[row] + ncols + 1, nodata);
    }
    const std::string internalName = "scenariogrid_" + variableName_;
    // Months beyond 12 wrap into the next year: 13 gives 1 and 24 gives 12. The clamp below then
    // turns 0 or a negative month into 1, so that the index stays on the names 1 to 12.
    const long month = startMonth > 12 ? (startMonth - 1) % 12 + 1 : startMonth;
    const std::string& fileName =
        section_.scenarioGridName[static_cast<std::size_t>(std::clamp(month, 1L, 12L))];
    RegisterGrid(scenarioIndex_, fileName.c_str(), scenarioGrid_, nullptr, 1, internalName.c_str(),
                 0, firstRow, lastRow);
    // 0 is none of the months 1 to 12: the entry already carries a monthly file name, but the
    // cells still hold nodata.
    scenarioMonth_ = 0;
}

void meteointerpol::FlushStatistics()
{
    // There is no statistic when the set-up failed before building it or after the data has been
    // released.
    if (statistic_)
    {
        statistic_->FlushBuffer();
    }
}

void meteointerpol::WriteResultGrid()
{
    WriteResultGrids(resultIndex_, true, false);
}

// Looks at elements 1 to n, not 0, and stops at the first hit. With n of 0 or less the answer is
// 0.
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

// Frees the memory of this object without touching the pool, so entries still registered have to
// be freed first, as ReleaseModule does. Pointers are set to null and containers emptied, which
// also lets it work on an object whose set-up stopped half-way.
void meteointerpol::FreeOwnData()
{
    statistic_.reset();
    ReleaseStoredWeights();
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
    lookupStations_.clear();
    lookupStations_.shrink_to_fit();
    splines_.reset();
    for (Matrix* mesh : {&meshX_, &meshY_, &meshValues_, &meshSecond_})
    {
        // The bounds have to be those the mesh was built with, so meshRows_ and meshColumns_ must
        // not change while a mesh exists.
        DeleteMatrix(*mesh, 1, meshRows_, 1, meshColumns_);
        *mesh = nullptr;
    }
    meshStation_.clear();
    for (std::vector<double>& nodes : splineNodes_)
    {
        nodes.clear();
        nodes.shrink_to_fit();
    }
    // The rotated grids are gone by now, so the pointers go back to the plain coordinates, which
    // belong to the pool and are not freed here.
    coordX_ = plainX_;
    coordY_ = plainY_;
    if (scenarioGrid_ != nullptr)
    {
        DeleteMatrix(scenarioGrid_, firstRow, lastRow, 1, ncols);
        scenarioGrid_ = nullptr;
    }
    if (result_ != nullptr)
    {
        // Uses the stored result bounds, not firstRow and lastRow, which would be too few rows on
        // instance 0 with method 9.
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
        // These may point into the station files destroyed above or into the storage just cleared,
        // so neither may be kept.
        rotatedX_[slot] = nullptr;
        rotatedY_[slot] = nullptr;
    }
}

// The orderly end while the pool still exists: pool entries go first, so that none is left
// pointing to freed memory, then the statistic is closed, and only then the data is freed.
void meteointerpol::ReleaseModule()
{
    if (diagnostics != nullptr)
    {
        *diagnostics << "DEBUG: deleting interpolator for " << variableName_
                     << DiagStream::kEndEntry;
    }
    // The index alone is not enough as a test, because it is not reset here. FreeOwnData sets the
    // grid pointer to null, so a second call skips this step.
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
        // Has to come before FreeOwnData, which destroys the statistic object.
        statistic_->CloseStatistic();
    }
    FreeOwnData();
    modelobject::ReleaseModule();
    // Tells the destructor that the data has already been freed.
    released_ = true;
}
