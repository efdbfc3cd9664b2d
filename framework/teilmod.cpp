/*
 * Gives sub-models their common base: it takes over the settings, reads the flow control flag and
 * the time step from the model's section of the control file, and serves dates, sun geometry,
 * grids and error handling. Construction has two stages that share one open control file: the
 * constructor runs ReadSectionStart, then ConstructOwnPart runs the further reading and closes the
 * file. A caught failure or a missing optional section leaves controlFlag at 0, which
 * ConstructOwnPart and Run treat as switched off. The cell checks and StopTogether agree over MPI,
 * so the instances must enter them together and in the same order.
 */
#include "framework/teilmod.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/solargeometry.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

// Closes the control file when the constructor is left by an exception: a throwing constructor
// runs no destructor of its own class.
class CloseOnException
{
public:
    // Holds a reference to the caller's pointer, not a copy, so that a close elsewhere that nulls
    // the pointer is seen here and the file is not closed twice.
    explicit CloseOnException(FILE*& file) : file_(file) {}
    ~CloseOnException()
    {
        // Comparing counts instead of testing for a nonzero one keeps a guard created during
        // another unwinding from mistaking that exception for its own. On a normal exit the file
        // stays open for the stage that reads on.
        if (std::uncaught_exceptions() > exceptionsAtStart_ && file_ != nullptr)
        {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    CloseOnException(const CloseOnException&) = delete;
    CloseOnException& operator=(const CloseOnException&) = delete;

private:
    FILE*& file_;
    // Taken when the guard is created; a higher count in the destructor means that an exception is
    // leaving the guarded scope.
    int exceptionsAtStart_ = std::uncaught_exceptions();
};

}  // namespace

// With a status pointer, failures while reading the section come back as a code in it and switch
// the sub-model off; with a null pointer they go on to the caller as exceptions. The fields are
// filled before ReadSectionStart runs because it needs minToIntEnd from them.
teilmodellklasse::teilmodellklasse(const SubModelArguments& args, const char* sectionName,
                                   bool sectionRequired, int* status)
    : modelobject(args.diagStream, args.controlFileCopy, args.writeAsciiGrids,
                  args.writeDoubleGrids, args.initialStateDirectory, args.defaultOutputDirectory,
                  args.cellsPerInstance, args.sendRuns, args.receiveRuns, args.spinUp,
                  args.responseUnits),
      subSteps(args.subSteps)
{
    if (status != nullptr)
    {
        *status = 0;
    }
    // Stands before the early return so that an object that is not configured gets its
    // decomposition too.
    SetDecomposition(args.decomposition);
    // Without a zone index the sub-model is not configured: the section is not read, and status
    // stays 0 because this is no failure.
    if (args.zoneIndex == nullptr)
    {
        return;
    }

    outputListCount = args.outputListCount;
    outputListCodes = args.outputListCodes;
    if (outputListCodes != nullptr)
    {
        // The codes start at element 1; element 0 carries their count along with the array.
        outputListCodes[0] = outputListCount;
    }
    minToIntEnd = args.minToIntEnd;
    messageInterval = args.messageInterval;
    // The qualified name calls the base class version directly, whatever a derived class may
    // define under this name.
    modelobject::SetEndOfRun(args.endYear, args.endMonth, args.endDay, args.endHour);
    startHour = args.startHour;
    startDay = args.startDay;
    startMonth = args.startMonth;
    startYear = args.startYear;
    // Entry 1 of the pool holds the zone grid, which the loops below use to tell basin cells from
    // nodata cells.
    zoneGrid = args.gridPool != nullptr ? args.gridPool[1].data : nullptr;
    zoneRecords = args.zoneRecords;
    xllcorner = args.xllcorner;
    yllcorner = args.yllcorner;
    cellsize = args.cellsize;
    nodata = args.nodata_value;
    columnRange = args.columnRange;
    zoneCount = args.zoneCount;
    maxZoneCode = args.maxZoneCode;
    ncols = args.ncols;
    nrows = args.nrows;
    firstRow = args.firstRow;
    lastRow = args.lastRow;
    gridPool = args.gridPool;
    zoneIndex = args.zoneIndex;
    timeShift = args.timeShift;
    landuseTable = args.landuseTable;
    soilTable = args.soilTable;
    multiLayerTable = args.multiLayerTable;

    // This grid is optional: the lookup with false answers 0 when it is absent, and then
    // relativeCellArea is left as it was.
    if (FindGrid("RelCellArea", false) != 0)
    {
        relativeCellArea = gridPool[GetGridIndex("RelCellArea")].data;
    }

    pi = solargeometry::kPi;
    degreesPerRadian = solargeometry::kDegreesPerRadian;
    // The loop runs to the size of the source table, so timeEquation must have at least that many
    // elements.
    for (std::size_t m = 0; m < solargeometry::kTimeEquationTable.size(); ++m)
    {
        timeEquation[m] = solargeometry::kTimeEquationTable[m];
    }
    latitude = args.latitude;
    longitude = args.longitude;
    referenceMeridian = args.referenceMeridian;

    if (status == nullptr)
    {
        // No try block here: a caller that passes no status has to catch the failure itself.
        ReadSectionStart(sectionName, sectionRequired);
        return;
    }
    try
    {
        ReadSectionStart(sectionName, sectionRequired);
    }
    catch (int code)
    {
        *status = code;
        // Clearing the flag makes ConstructOwnPart and Run return at once, so a half-read
        // sub-model does no work. The same holds for the handler below.
        controlFlag = 0;
    }
    catch (...)
    {
        *status = kConstructorException;
        controlFlag = 0;
    }
}

// Reads the start of the section in file order: header, control flag, time step. On return the
// control file is still open, positioned behind the time step, if the flag is above 0; otherwise
// it is closed. Derived values such as hourShift and stepsPerDay are ready for the later stage.
void teilmodellklasse::ReadSectionStart(const char* sectionName, bool sectionRequired)
{
    // A null name becomes an empty one, so the header searched for below is then "[]".
    SetModuleName(sectionName != nullptr ? sectionName : "");
    if (diagnostics != nullptr)
    {
        *diagnostics << "DEBUG: initializing module " << moduleName << DiagStream::kEndEntry;
    }

    controlFile = std::fopen(controlFileName, "rt");
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, std::string("error opening ") + controlFileName);
    }
    // Created after the open has succeeded, so the failures from here on leave no open file
    // behind.
    const CloseOnException closeOnException(controlFile);

    // The module name holds at most 100 characters, so the header fits the work buffer.
    std::snprintf(workBuffer, kTextBufferSize, "[%s]", moduleName);
    // Reaching this branch means that the section may be missing: the sub-model is switched off
    // and the constructor goes on without error.
    if (!FindSection(workBuffer, sectionRequired))
    {
        LogMissingSection(workBuffer);
        controlFlag = 0;
        CloseControlFile();
        return;
    }

    ReadValue(controlFile, "%d", &controlFlag, "flow control parameter for ", workBuffer);
    // The sub-model reads its section when its flag is not 0, while the application wires it in
    // only when the flag is above 0: a negative flag would run it half connected.
    if (controlFlag < 0)
    {
        Fail(kControlFileError, RangeMessage(SectionPlace(moduleName), "flow control parameter",
                                             controlFlag, kNonNegativeRange) +
                                    "; 0 switches the sub-model off, above 0 on");
    }
    ReadValue(controlFile, "%lf", &timeStep, "time interval for ", workBuffer);
    // Steps per day and the day shares divide by the time step.
    if (!(std::isfinite(timeStep) && timeStep > 0.0))
    {
        // The test is written as a negated condition with isfinite, so that NaN and infinity are
        // refused along with 0 and negative steps.
        Fail(kControlFileError, RangeMessage(SectionPlace(moduleName), "time step", timeStep,
                                             ValueRange{0.0, ValueRange::kNone, "minutes", true}));
    }

    // The run counts a step in whole minutes (GetTimeStep): 1.5 or 22.5 would be cut to 1 or 22
    // there while the rest of the sub-model took the fraction. Nothing reads the step of a
    // sub-model that is off.
    if (controlFlag != 0 && timeStep != std::floor(timeStep))
    {
        // Example: a step of 22.5 differs from its floor 22 and is refused here, while 60 equals
        // its floor and passes.
        Fail(kControlFileError, "error in " + SectionPlace(moduleName) + ": time step " +
                                    ValueText(timeStep) +
                                    " lies outside its range a whole number of minutes: the run "
                                    "counts its steps in whole minutes");
    }

    // Hours from the data's hour entry to the step end; 1440 minutes give 24 hours. ProgressDue
    // and ComputeDaylightShare use this value later.
    hourShift = minToIntEnd / 60.0;
    // The shift may be as long as one step but not longer; the 1e-5 hours absorb rounding. With a
    // shift of 1440 minutes, a daily step passes (24 against 24.00001) and a 60 minute step fails
    // (24 against 1.00001). The check does not depend on the control flag.
    if (hourShift > 1e-5 + timeStep / 60.0)
    {
        Fail(kTimeStepTooShort,
             "\n-------- error --------\n\nthe time step " + NumberText(timeStep) +
                 " minutes as given in the section for the module " + std::string(moduleName) +
                 " \nis shorter than the parameter min_to_int_end with " + NumberText(minToIntEnd) +
                 " minutes\nfrom the [program_output]-section which gives the shift from \nthe "
                 "hour entry of meteo-data to the time step end\nthis parameter (the 4-th in the "
                 "section [program_output])\nshould be set to 0 if the hour markes the end of the "
                 "time step\ne.g. like in \"1984 01 01 24\" for daily time steps -> parameter set "
                 "to 0\nand it should set to the variable $time, if the hour marks the time step "
                 "start\ne.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to "
                 "1440 or $time\n\n-------- error --------");
    }
    // Safe from division by zero through the check of the time step above; 60 minutes give 24
    // steps, 1440 give 1.
    stepsPerDay = 1440.0 / timeStep;

    // An active sub-model reads its further values from here on.
    if (controlFlag == 0)
    {
        // Nothing more is read for a sub-model that is off, and ConstructOwnPart will return
        // before it could close the file.
        CloseControlFile();
    }
}

// Runs the second stage of construction. It expects the control file as ReadSectionStart left it,
// lets ownPart read on from there and turns exceptions into a code in status, so the caller has to
// look at status afterwards.
void teilmodellklasse::ConstructOwnPart(int& status, const std::function<void()>& ownPart)
{
    // Skips a sub-model whose first stage failed or that is switched off, and keeps an earlier
    // error code.
    if (status != 0 || controlFlag == 0)
    {
        return;
    }
    try
    {
        ownPart();
        // ownPart may have closed the file already. A close error raised here lands in the
        // handlers below, where controlFile is already null, so there is no second close.
        if (controlFile != nullptr)
        {
            CloseControlFile();
        }
        return;
    }
    catch (int code)
    {
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
    // The failure is already reported; a close error now would only hide it.
    if (controlFile != nullptr)
    {
        std::fclose(controlFile);
        controlFile = nullptr;
    }
    // Run then returns at once for a sub-model that was only partly built.
    controlFlag = 0;
}

// Opens the lake section in a separate pass through the control file. It returns false without
// touching flowControl when there is no lake grid. On true, controlFile is open behind the flag
// just read, and closing it is left to the caller. Since the handle is overwritten, an earlier use
// of controlFile must be closed before the call.
bool teilmodellklasse::OpenLakeSection(const std::string& header, const char* label,
                                       const char* ending, int& flowControl)
{
    if (FindGrid("lake_codes", false) == 0)
    {
        *diagnostics << "INFO: no LAKE-grid was found in " << moduleName << "\n"
                     << "Lake modelling is switched off for " << moduleName << "." << ending
                     << DiagStream::kEndEntry;
        return false;
    }
    controlFile = std::fopen(controlFileName, "rt");
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, std::string("error opening ") + controlFileName);
    }
    // Covers the search and the read below: if one of them throws, the file is closed on the way
    // out.
    const CloseOnException closeOnException(controlFile);
    FindSection(header.c_str(), true);
    ReadValue(controlFile, "%d", &flowControl, label, nullptr);
    return true;
}

// Stops a section that is switched on but has no implementation in this build. The optional text
// names the missing piece; when it is empty, the message ends after naming the module.
void teilmodellklasse::RefuseUntilBuilt(std::string_view missing)
{
    std::string what = std::string("the section [") + moduleName +
                       "] is switched on (control flag " + std::to_string(controlFlag) +
                       "), but the module " + moduleName + " is not available in this build";
    if (!missing.empty())
    {
        what += ": " + std::string(missing) + " is not built yet";
    }
    Fail(kNotBuilt, what);
}

void teilmodellklasse::LogMissingSection(const char* header)
{
    // Leaving out the section of a sub-model that is not wanted is the normal way to switch it off:
    // not an error, but said, so that a misspelt header does not pass unnoticed.
    if (diagnostics != nullptr)
    {
        *diagnostics << (std::string("INFO: no section ") + header +
                         " in the control file: the module " + moduleName + " is switched off")
                            .c_str()
                     << DiagStream::kEndEntry;
    }
}

void teilmodellklasse::CloseControlFile()
{
    // The member is nulled before the close, because a stream must not be used again after fclose,
    // even a failed one. CloseOnException and ConstructOwnPart then see null and leave it alone.
    // The file must be open on entry.
    FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0)
    {
        Fail(kFileClose, std::string("error closing ") + controlFileName);
    }
}

int teilmodellklasse::GetControlFlag()
{
    return controlFlag;
}

int teilmodellklasse::GetTimeStep()
{
    // The cast loses nothing for an active sub-model, whose step was checked to be a whole number
    // of minutes. For one that is off, a step of 22.5 comes out as 22.
    return static_cast<int>(timeStep);
}

int teilmodellklasse::GetSubSteps()
{
    return subSteps;
}

void teilmodellklasse::SetSubSteps(int n)
{
    // Supplies the count to models that were constructed before it was known and started with 0.
    subSteps = n;
}

// Works on a flag with three states: 0 for nothing pending, 1 for a pending exception, 2 for a
// reported one. The call that moves 1 to 2 prints its arguments; a later call that finds 2 resets
// it to 0 and prints nothing.
void teilmodellklasse::ReportFPE(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                 double a4, double a5)
{
    // Only the call that moves the flag from 1 to 2 reports, however many threads arrive; a
    // signal arriving meanwhile is not cleared away.
    int seen = floatingPointFlag_.load();
    while (true)
    {
        if (seen == 1)
        {
            // The weak exchange may fail without cause or because another thread was faster.
            // Either way it reloads seen, and the loop decides again from the fresh value.
            if (floatingPointFlag_.compare_exchange_weak(seen, 2))
            {
                break;
            }
            continue;
        }
        // Returns on 0 or after putting a reported flag back to 0. If the exchange fails, the flag
        // may have become 1 in the meantime, so the loop looks again instead of losing that
        // signal.
        if (seen == 0 || floatingPointFlag_.compare_exchange_weak(seen, 0))
        {
            return;
        }
    }
    // Tested after the exchange, so the flag moves on even when there is no stream to report to.
    if (diagnostics == nullptr)
    {
        return;
    }
    // The diagnostics stream is not thread-safe.
#pragma omp critical(TarnuDiagStream)
    {
        *diagnostics << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3
                     << ", i4: " << i4 << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3
                     << " a4: " << a4 << " a5: " << a5 << " " << DiagStream::kEndEntry;
    }
}

double teilmodellklasse::GetDeclination(int day, int month)
{
    return solargeometry::GetDeclination(day, month);
}

double teilmodellklasse::GetTimeEquation(int day, int month)
{
    return solargeometry::GetTimeEquation(day, month);
}

// Place and hour come from the arguments, but the meridian of the clock time is the member's: hour
// has to be given in that clock time.
double teilmodellklasse::GetSunElevation(int day, int month, double latitudeDeg,
                                         double longitudeDeg, double hour)
{
    return solargeometry::GetSunElevation({GetDeclination(day, month), GetTimeEquation(day, month)},
                                          {latitudeDeg, longitudeDeg, referenceMeridian}, hour);
}

// The position is that of the moment given by hour; the length of the interval has no influence on
// it.
void teilmodellklasse::GetSunPosition(int day, int month, double& azimuth, double& elevation,
                                      double latitudeDeg, double longitudeDeg, double hour,
                                      double /*intervalHours*/)
{
    const solargeometry::SunPosition position =
        solargeometry::GetSunPosition({GetDeclination(day, month), GetTimeEquation(day, month)},
                                      {latitudeDeg, longitudeDeg, referenceMeridian}, hour);
    azimuth = position.azimuth;
    elevation = position.elevation;
}

double teilmodellklasse::GetIncidenceCos(double azimuth1, double zenith1, double azimuth2,
                                         double zenith2)
{
    return solargeometry::GetIncidenceCos(azimuth1, zenith1, azimuth2, zenith2);
}

void teilmodellklasse::GetSunriseSunset(int day, int month, double& sunriseHour, double& sunsetHour,
                                        double latitudeDeg, double longitudeDeg)
{
    const solargeometry::SunriseSunset sun =
        solargeometry::GetSunriseSunset({GetDeclination(day, month), GetTimeEquation(day, month)},
                                        {latitudeDeg, longitudeDeg, referenceMeridian});
    sunriseHour = sun.sunrise;
    sunsetHour = sun.sunset;
}

// Works on the current date and on the model's own coordinates, so StoreDate must have run for
// this step and ReadSectionStart must have set hourShift and timeStep. The results go into members
// that describe how the step divides into day and night.
void teilmodellklasse::ComputeDaylightShare()
{
    const int day = static_cast<int>(currentDay);
    const int month = static_cast<int>(currentMonth);
    // The free function, not the virtual one: the shares need to tell polar day from polar night.
    const solargeometry::SunriseSunset sun =
        solargeometry::GetSunriseSunset({GetDeclination(day, month), GetTimeEquation(day, month)},
                                        {latitude, longitude, referenceMeridian});
    const solargeometry::DaylightShare share = solargeometry::ComputeDaylightShare(
        sun, static_cast<double>(currentHour), hourShift, timeStep);
    sunrise = share.sunrise;
    sunset = share.sunset;
    nightBeforeSunrise = share.nightBeforeSunrise;
    nightAfterSunset = share.nightAfterSunset;
    nightShare = share.nightShare;
    dayShare = share.dayShare;
    nightFlag = share.nightFlag ? 1 : 0;
}

double teilmodellklasse::Multiply(double a, double b)
{
    return a * b;
}

// Example: values 10 and 20 with weights 1 and 3 give 70 / 4 = 17.5. Weights that add up to 0,
// such as 0 and 0, give 0 instead of a division by zero.
double teilmodellklasse::WeightedMean(double a, double b, double wa, double wb)
{
    if (wa + wb == 0.0)
    {
        return 0.0;
    }
    return (a * wa + b * wb) / (wa + wb);
}

// Example: a = 2, b = 6, c = 3 give 12 / 3 = 4. Equal b and c would divide by zero and give 0
// instead.
double teilmodellklasse::ScaledRatio(double a, double b, double c)
{
    if (b == c)
    {
        return 0.0;
    }
    return a * b / (b - c);
}

// The common start of a time step. A sub-model that is off keeps its old date and logs nothing.
void teilmodellklasse::Run(long hour, long day, long month, long year)
{
    if (controlFlag == 0)
    {
        return;
    }
    StoreDate(hour, day, month, year);
    LogProgress(moduleName, hour, day, month, year);
}

void teilmodellklasse::StoreDate(long hour, long day, long month, long year)
{
    currentHour = hour;
    currentDay = day;
    currentMonth = month;
    currentYear = year;
}

void teilmodellklasse::LogProgress(const char* label, long hour, long day, long month, long year,
                                   std::string_view tags)
{
    // The hour test comes from ProgressDue; a missing stream just makes the method silent.
    if (!ProgressDue(hour) || diagnostics == nullptr)
    {
        return;
    }
    diagnostics->SetWidth(20);
    *diagnostics << label << " " << day << "." << month << "." << year << " " << hour << ". h "
                 << "(time of meteo data)";
    if (!tags.empty())
    {
        *diagnostics << std::string(tags);
    }
    *diagnostics << DiagStream::kEndEntry;
}

bool teilmodellklasse::ProgressDue(long hour) const
{
    // An interval below 1 would divide by zero; it logs every step, as an interval of 1 does.
    const long shiftedHour = hour + static_cast<long>(hourShift);
    // The shift moves the data hour to the step end, cut to whole hours. With a shift of 24 and an
    // interval of 24, hour 0 logs (24 % 24 = 0) and hour 1 does not (25 % 24 = 1). The first
    // condition also keeps the modulo from being reached with 0.
    return messageInterval <= 1 || shiftedHour % messageInterval == 0;
}

// Returns the same minimum on all instances. The call is collective: an instance that skips it
// leaves the others waiting, so callers pass INT_MAX when they have nothing to contribute.
int teilmodellklasse::LowestOverInstances(int key) const
{
    int lowest = key;
    MPI_Allreduce(&key, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return lowest;
}

// Finds the first faulty cell of the whole grid, by row and then by column, and hands the same
// result to all instances. A row of 0 means no fault, both in the argument and in the result.
teilmodellklasse::CellFault teilmodellklasse::FirstCellFaultOverInstances(
    const CellFault& own) const
{
    // Cells are numbered from 1 along the rows: with 10 columns, row 3 and column 4 give 2 * 10 +
    // 4 = 24. The number has to stay below INT_MAX, which stands for no fault.
    const int key = own.row != 0 ? (own.row - 1) * ncols + own.column : INT_MAX;
    const int first = LowestOverInstances(key);
    if (first == INT_MAX)
    {
        return {};
    }
    // More than one instance may report the same cell, so the lowest rank among them is chosen as
    // the sender.
    const int owner = LowestOverInstances(key == first ? rank : INT_MAX);
    // Reverses the numbering: 24 gives 23 / 10 + 1 = 3 and 23 % 10 + 1 = 4. Subtracting 1 first
    // keeps the last column in its own row. The value is still the local one until the broadcast
    // replaces it.
    CellFault fault{(first - 1) / ncols + 1, (first - 1) % ncols + 1, own.value};
    MPI_Bcast(&fault.value, 1, MPI_DOUBLE, owner, MPI_COMM_WORLD);
    return fault;
}

// Refuses a run that has glacier cells in the basin while both the ice_firn and the melt_from_ice
// grid are in the pool. Both grids must be present or absent alike on the instances, because those
// that go on take part in a collective search.
void teilmodellklasse::RefuseStaticGlacierCells(int code, std::string_view beside,
                                                std::string_view why)
{
    const int index = FindGrid("ice_firn", false);
    if (index == 0 || FindGrid("melt_from_ice", false) == 0)
    {
        return;
    }
    const Matrix glacier = gridPool[index].data;
    CellFault own;
    // Rows are clipped to the grid, and the loop ends at the first hit, so own holds the lowest
    // cell number of this instance.
    for (int r = std::max(firstRow, 1); r <= std::min(lastRow, nrows) && own.row == 0; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (zoneGrid[r][c] != nodata && glacier[r][c] != nodata && glacier[r][c] > 0.0)
            {
                own = {r, c, glacier[r][c]};
                break;
            }
        }
    }
    // Called even when this instance found nothing, because the others wait for its contribution.
    const CellFault fault = FirstCellFaultOverInstances(own);
    if (fault.row == 0)
    {
        return;
    }
    const char* file = gridPool[index].fileName;
    RefuseValue(*diagnostics,
                CellPlace("ice_firn", file != nullptr ? file : "", fault.row, fault.column),
                "glacier (1 ice, 2 firn) beside " + std::string(beside), fault.value,
                "0 or nodata: " + std::string(why), code);
}

// Length of the run in minutes, with 366 days for each step of the year number: 1.3.2001 to
// 1.3.2002 counts 366 days, one more than the calendar. From 1.1.2000 at 1 h to 3.1.2000 at 24 h
// it gives 2 days and 23 hours, 4260 minutes.
double teilmodellklasse::RunMinutes() const
{
    const auto dayOfYear = [this](long month, long day)
    {
        long days = day;
        // Adds the full months before the given one; the bound of 12 keeps the index inside the
        // table for a month number that is too high.
        for (long m = 1; m < month && m <= 12; ++m)
        {
            days += daysPerMonth[m];
        }
        return days;
    };
    constexpr double kDaysPerYear = 366.0;
    const double days = (endYear - startYear) * kDaysPerYear + dayOfYear(endMonth, endDay) -
                        dayOfYear(startMonth, startDay);
    return (days * 24.0 + static_cast<double>(endHour - startHour)) * 60.0;
}

// Upper bound for travel time zones: the larger of the run's steps plus one and the number of grid
// cells. A run of 4260 minutes at 60 minutes gives 72 steps; on a grid of 10 by 20 cells the bound
// is therefore 200.
double teilmodellklasse::MaxTravelTimeZones() const
{
    const double steps = timeStep > 0.0 ? std::ceil(RunMinutes() / timeStep) + 1.0 : 1.0;
    // The cast comes before the multiplication, so the product is formed in double and cannot
    // overflow int.
    return std::max(steps, static_cast<double>(nrows) * ncols);
}

std::string teilmodellklasse::TravelTimeBoundText(double zones) const
{
    std::ostringstream text;
    text << "it gives " << zones << " steps of " << timeStep
         << " minutes, more than both the run's steps and the grid's " << nrows * ncols
         << " cells (at most " << MaxTravelTimeZones() << ")";
    return text.str();
}

Matrix teilmodellklasse::Required(const char* name)
{
    return gridPool[GetGridIndex(name)].data;
}

Matrix teilmodellklasse::RequiredNightTemperature()
{
    // The special message needs the day temperature to be present, since then just the night grid
    // is missing. If both are absent, the ordinary lookup below handles it.
    if (FindGrid("temperature_night", false) == 0 && FindGrid("temperature", false) != 0)
    {
        std::ostringstream text;
        text << "error in " << SectionPlace(moduleName) << ": the time step " << timeStep
             << " min (above 720) reads the night temperature \"temperature_night\", which the "
                "radiation correction keeps only when its own time step lies above 720 min as "
                "well: give [radiation_correction] the time step "
             << timeStep << " min";
        Fail(kGridNotFound, text.str());
    }
    return Required("temperature_night");
}

// Fills a grid from a state file or with start values, then registers it in the pool.
// CheckStateGrid is collective, so read must be the same on all instances. FreePoolGrid undoes the
// work and relies on the row and column bounds used here.
void teilmodellklasse::RegisterPoolGrid(PoolGrid& grid, int index, const std::string& fileName,
                                        const std::string& name, int writeCode, bool read,
                                        const ValueRange& range)
{
    if (read)
    {
        RequireStateFile(fileName);
        ReadGrid(fileName.c_str(), grid.data, 1, true, true, 0.0, true, false, false, false);
        CheckStateGrid(grid.data, firstRow, lastRow, name, fileName, range);
    }
    else
    {
        grid.data = matrix(firstRow, lastRow, 1, ncols, nrows);
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                // A cold start puts 0 into basin cells and keeps nodata outside, so zoneGrid must
                // be filled before.
                grid.data[r][c] = zoneGrid[r][c] != nodata ? 0.0 : nodata;
            }
        }
    }
    RegisterGrid(index, fileName.c_str(), grid.data, nullptr, 1, name.c_str(), writeCode, firstRow,
                 lastRow);
    // An index above 0 tells FreePoolGrid that there is a pool entry to release.
    grid.index = index;
}

// Checks the basin cells this instance owns and stops with the first bad cell of the whole grid.
// With unsetAllowed, nodata and 0 pass whatever the range says; without it, nodata is a fault and
// 0 must lie within the range.
void teilmodellklasse::CheckStateGrid(Matrix grid, int first, int last, const std::string& name,
                                      const std::string& fileName, const ValueRange& range,
                                      bool unsetAllowed)
{
    // The owner of every basin cell: a row may be shared with other instances, whose cells this
    // instance does not read. Without the decomposition (one instance) every basin cell is own.
    const int regionsEntry = MPIRegions == nullptr ? FindGrid("MPIRegions", false) : 0;
    const Matrix regions = MPIRegions != nullptr ? MPIRegions
                           : regionsEntry > 0    ? gridPool[regionsEntry].data
                                                 : nullptr;
    CellFault own;
    // The rows are cut to the overlap of the grid's bounds and this instance's bounds, so no row
    // outside either is touched.
    for (int r = std::max(first, firstRow); r <= std::min(last, lastRow) && own.row == 0; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const double value = grid[r][c];
            const bool unset = value == nodata || value == 0.0;
            const bool owned =
                zoneGrid[r][c] != nodata && (regions == nullptr || regions[r][c] == rank);
            if (owned && !(unsetAllowed && unset) && (value == nodata || !range.Holds(value)))
            {
                own = {r, c, value};
                break;
            }
        }
    }
    // The agreed result makes all instances refuse the same cell, even those whose own cells are
    // in order.
    const CellFault fault = FirstCellFaultOverInstances(own);
    if (fault.row == 0)
    {
        return;
    }
    std::string path = fileName;
    // Works on a copy of the name so that the message shows the path with the directory of the
    // initial state.
    PrependDirectory(InitialStateDirectory, path);
    RefuseValue(*diagnostics, CellPlace(name, path, fault.row, fault.column), "state value",
                fault.value,
                range.Text() + (unsetAllowed ? " or nodata or 0 (unset)" : "") +
                    "; a warm start reads the state a run of this model wrote, a value in every "
                    "cell of the basin",
                kStateFileContent);
}

// Matrix and pool entry are released independently and then marked as gone, so a second call does
// nothing. The bounds must still be those of the allocation.
void teilmodellklasse::FreePoolGrid(PoolGrid& grid)
{
    if (grid.data != nullptr)
    {
        DeleteMatrix(grid.data, firstRow, lastRow, 1, ncols);
        grid.data = nullptr;
    }
    if (grid.index > 0)
    {
        FreeGrid(grid.index);
        grid.index = 0;
    }
}

Matrix teilmodellklasse::NewOwnedGrid(int first, int last, double activeValue, double other,
                                      const std::function<bool(int, int)>& owns)
{
    Matrix grid = matrix(first, last, 1, ncols, nrows);
    // Entered in the list before the cells are filled, so that the matrix can still be released if
    // owns throws. The caller must not free the returned grid.
    KeepOwned(grid, nullptr, first, last);
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            grid[r][c] = owns(r, c) ? activeValue : other;
        }
    }
    return grid;
}

// Takes a matrix, a stack or both into the care of FreeOwnedMatrices; null stands for the one not
// used. The row bounds must match the allocation, since they are passed on when the memory is
// released.
void teilmodellklasse::KeepOwned(Matrix data, Matrix3D stack, int first, int last)
{
    ownedMatrices_.push_back({data, stack, first, last});
}

void teilmodellklasse::FreeOwnedMatrices()
{
    for (const OwnedMatrix& m : ownedMatrices_)
    {
        if (m.stack != nullptr)
        {
            Delete3DMatrix(m.stack, m.firstRow, m.lastRow);
        }
        if (m.data != nullptr)
        {
            DeleteMatrix(m.data, m.firstRow, m.lastRow, 1, ncols);
        }
    }
    // Emptying the list drops the dangling pointers and makes a repeated call harmless.
    ownedMatrices_.clear();
}

// Runs part on each instance and makes them all stop if one fails. Failures must be thrown as int
// codes, since another type would leave before the agreement. Example: codes 5 and 3 on two
// instances and none on a third agree on 3; the first two rethrow 5 and 3, the third fails with 3
// and the text elsewhere.
void teilmodellklasse::StopTogether(const std::function<void()>& part, const std::string& elsewhere)
{
    int code = INT_MAX;
    try
    {
        part();
    }
    catch (int thrown)
    {
        code = thrown;
    }
    // Stands behind the handler so that failed and successful instances both reach the collective
    // call.
    const int agreed = LowestOverInstances(code);
    if (code != INT_MAX)
    {
        throw code;
    }
    if (agreed != INT_MAX)
    {
        Fail(agreed, elsewhere);
    }
}
