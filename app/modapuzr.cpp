// Construction and wiring of the application: every object of the simulation, built in a fixed
// order from the control file, and the hand-over of grids and arrays between the sub-models.
#include "app/modapuzr.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "app/defltuzr.h"
#include "app/programentry.h"
#include "app/specialoutput.h"
#include "app/statetime.h"
#include "app/tracer.h"
#include "evapsnow/etpetr.h"
#include "evapsnow/interzep.h"
#include "evapsnow/snowmod.h"
#include "framework/calendar.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/filehelpers.h"
#include "framework/gridpool.h"
#include "framework/instancefailure.h"
#include "framework/responseunit.h"
#include "framework/statefile.h"
#include "framework/statistictable.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "lateral/gwflow.h"
#include "lateral/surfrout.h"
#include "meteo/expokorr.h"
#include "meteo/inputchecks.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "soil/irrigate.h"
#include "soil/siltingup.h"
#include "soil/unsatzon.h"

namespace
{

// A null text counts as not containing the part. The match may lie anywhere in the text, so a part
// also matches inside a longer name or argument.
bool Contains(const char* text, const char* part)
{
    return text != nullptr && std::strstr(text, part) != nullptr;
}

}  // namespace

// MPI must already be running when the object is created, because the rank is asked for here.
// CheckStateTime later uses it to tell the first instance from the others.
ModellApplication::ModellApplication()
{
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
}

ModellApplication::~ModellApplication()
{
    // After a failed init the objects built so far are freed here; after ClearMemory nothing is
    // left. The sub-models go before the settings object, which owns the tables they refer to.
    DeleteModules();
    // This resets the names and output list but leaves settings.ncols alone, which FreePool still
    // needs for the column bounds of the aggregate grids.
    FreeSettingsArrays();
    FreePool();
}

// Releases what the entries own before the array that holds the pointers to it. The null test at
// the start and the reset at the end let a second call do nothing.
void ModellApplication::FreePool()
{
    if (gridPool == nullptr)
    {
        return;
    }
    // After a release every module has emptied its entries; after a failed init whatever the
    // entries still hold goes with the pool. The data and stacks belong to the modules.
    for (int i = 1; i < kGridPoolSize; ++i)
    {
        GridPoolEntry& entry = gridPool[i];
        for (char** text : {&entry.fileName, &entry.sumName, &entry.minimumName, &entry.maximumName,
                            &entry.internalName, &entry.vegetationName, &entry.periodicityUnit,
                            &entry.periodicFileName, &entry.outputName, &entry.statisticsFileName})
        {
            // The texts are C strings and go back with free, not delete; a null text is allowed
            // there. Resetting the pointer keeps an entry from naming freed memory.
            std::free(*text);
            *text = nullptr;
        }
        if (settings.ncols > 0)
        {
            for (Matrix* aggregate :
                 {&entry.sum, &entry.minimum, &entry.maximum, &entry.vegetationSum})
            {
                // The aggregates must be released with the bounds they are indexed by: the entry's
                // own firstRow to lastRow, and columns 1 to ncols. Without a positive ncols there
                // are no usable column bounds, so the loop is skipped.
                DeleteMatrix(*aggregate, static_cast<int>(entry.firstRow),
                             static_cast<int>(entry.lastRow), 1, settings.ncols);
                *aggregate = nullptr;
            }
        }
    }
    delete[] gridPool;
    gridPool = nullptr;
}

// Names are counted from 1 to meteoCount, so the count must still be intact while they are freed
// and is cleared only afterwards. Pointers and counts end as null and zero, which makes a repeated
// call harmless.
void ModellApplication::FreeSettingsArrays()
{
    if (settings.meteoNames != nullptr)
    {
        for (int i = 1; i <= settings.meteoCount; ++i)
        {
            std::free(settings.meteoNames[i]);
        }
        std::free(settings.meteoNames);
        settings.meteoNames = nullptr;
    }
    settings.meteoCount = 0;
    if (settings.outputListCount > 0)
    {
        std::free(settings.outputListCodes);
    }
    settings.outputListCodes = nullptr;
    settings.outputListCount = 0;
}

// Turns the status a constructor or InitTracers reports into an int exception. The catch in init
// logs it and passes the same code on, so a build step stops at the first object that fails.
void ModellApplication::Check(int status) const
{
    if (status != 0)
    {
        throw status;
    }
}

// Builds in three stages: settings, interpolations, sub-models. Each stage uses what the one
// before left in the members, so they can't be swapped. On failure the objects built so far stay
// in the members until the destructor frees them.
void ModellApplication::init(DiagStream* diag, int argc, char** argv, int index)
{
    diagnostics = diag;
    try
    {
        // Stays 0 until the last stage has passed, so a failed or interrupted set-up never looks
        // complete.
        initialised = 0;
        *diagnostics << "file "
                     << "modapuzr"
                     << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;

        // The whole buffer is filled with zeros first. The copy below brings no terminator of its
        // own and relies on at least one zero being left behind it.
        controlFileName.assign(kNameBufferSize, '\0');
        if (argc < 2)
        {
            programentry::LogUsage(*diagnostics);
            throw kNoArguments;
        }
        // An index outside the argument list gives a null argument and length 0; the name then
        // stays empty and is passed on to the settings object like that.
        const char* argument = index >= 0 && index < argc ? argv[index] : nullptr;
        const std::size_t length = argument != nullptr ? std::strlen(argument) : 0;
        // A cut name would read another control file.
        if (length > kNameBufferSize - 1)
        {
            Fail(kFileOpen, "control-file name longer than " + std::to_string(kNameBufferSize - 1) +
                                " characters: " + std::string(argument, 60) + "...");
        }
        if (argument != nullptr)
        {
            std::memcpy(controlFileName.data(), argument, length);
        }

        // The nothrow form returns null instead of throwing, so a shortage of memory is reported
        // with its own error code. The empty parentheses start the entries cleared, and a null
        // internalName is what BuildInterpolations takes as a free entry.
        gridPool = new (std::nothrow) GridPoolEntry[kGridPoolSize]();
        if (gridPool == nullptr)
        {
            Fail(kMatrixAllocation, "no free memory for creating grids ");
        }
        statisticTable.reset(new StatisticEntry[kStatisticCapacity + 1]());
        statisticCapacity = kStatisticCapacity;

        BuildSettings();
        BuildInterpolations();
        EndIfCtrlCDuringSetUp();
        // The demand for distinct files holds just while the sub-models are built and is lifted
        // right after; the settings and interpolations are built outside it.
        zonalstatistic::RequireDistinctFiles(true);
        BuildSubModels(argc, argv);
        zonalstatistic::RequireDistinctFiles(false);
        EndIfCtrlCDuringSetUp();
        // Asked after the last sub-model has been built and before the recording of missed grids
        // is stopped on the next line.
        settingsObject->WarnMisspeltStandardGrids();
        modelobject::StopRecordingMissedGrids();

        *diagnostics << "end of initialization reached..." << DiagStream::kEndEntry;
        initialised = 1;
    }
    catch (int code)
    {
        *diagnostics << "FATAL: exceptions in ModellApplication::init() caught!"
                     << DiagStream::kEndEntry;
        // Rethrown unchanged, so the caller sees the original code. Exceptions of other types pass
        // through without this FATAL line.
        throw;
    }
}

void ModellApplication::BuildSettings()
{
    int status = 0;
    // The settings object receives the address of the pool pointer, whereas the sub-models get its
    // value through the arguments made at the end of this method. That is why the arguments are
    // put together after the settings steps.
    settingsObject = std::make_unique<defaultini>(status, diagnostics, controlFileName.data(),
                                                  statisticTable.get(), statisticCapacity,
                                                  defaultini::kApplicationMode, &gridPool);
    Check(status);
    bool done = false;
    while (!done)
    {
        // The settings are read in steps so that Ctrl-C can be looked for between them; the step
        // itself sets done when no further one is needed.
        settingsObject->InitStep(done);
        EndIfCtrlCDuringSetUp();
    }
    settingsObject->CreateGridStatistics();
    settingsObject->GetSettings(settings);
    settingsObject->SetActive(1);
    // The state grids written at the end go aside until the state's commit in ClearMemory.
    statefile::Arm();

    // With 12 standard grids this gives 14. BuildInterpolations sets the index anew for each
    // meteorological parameter.
    poolIndex = settingsObject->GetStandardGridCount() + 2;
    settingsObject->InitSpinUp(spinUp, preSpinUp, spinUpRepetitions, responseUnitList);
    // A plain pointer into the list, to be taken after InitSpinUp has filled it. Resizing the list
    // later could move its storage and leave this pointer, and the copies handed to the
    // sub-models, dangling.
    responseUnits = responseUnitList.data();
    subModelArguments = MakeSubModelArguments(settings, diagnostics, statisticTable.get(),
                                              statisticCapacity, gridPool, spinUp, responseUnits);
}

void ModellApplication::BuildInterpolations()
{
    const ModelSettings& s = settings;
    const SubModelArguments& arguments = subModelArguments;
    interpolations.clear();
    // One slot more than there are parameters: slot 0 stays null, so interpolation i belongs to
    // meteoNames[i], which also counts from 1.
    interpolations.resize(static_cast<std::size_t>(s.meteoCount) + 1);
    for (int i = 1; i <= s.meteoCount; ++i)
    {
        // The sentinel survives the search if no entry is free, and the test after the loop
        // reports that. The search starts again at 1 for each parameter and takes the lowest entry
        // without an internal name.
        poolIndex = kNoFreeGridIndex;
        for (int k = 1; k <= kMaxGridIndex; ++k)
        {
            if (gridPool[k].internalName == nullptr)
            {
                poolIndex = k;
                break;
            }
        }
        if (poolIndex >= kNoFreeGridIndex)
        {
            Fail(kNoFreeGrid,
                 "no more free grids in memeory, (max. " + std::to_string(kNoFreeGridIndex) + ")!");
        }
        int status = 0;
        interpolations[i] =
            std::make_unique<meteointerpol>(status, arguments, s.meteoNames[i], poolIndex);
        Check(status);
        meteointerpol& interpolation = *interpolations[i];
        interpolation.SetWarnings(s.warnings);
        // Minutes become hours; dividing by 60.0 keeps the fraction, so 30 minutes give 0.5.
        interpolation.SetTimeStepHours(s.minToIntEnd / 60.0);
        // Irrigation amounts are given where they are applied: no station nearby is normal.
        if (Contains(s.meteoNames[i], "irrigation_amounts"))
        {
            // Has to follow the general SetWarnings call above, which would otherwise switch the
            // warnings back on.
            interpolation.SetWarnings(0);
        }
        interpolation.SetActive(1);
    }
}

// Counts the steps the model would take between the start and end of the run. A model that is
// switched off has no steps to count, and a step of zero or less would spoil the division. Models
// that pass this test are also noted in steppedModels.
void ModellApplication::CheckRunLength(teilmodellklasse& model, const char* section)
{
    const int step = model.GetTimeStep();  // min
    if (model.GetControlFlag() == 0 || step <= 0)
    {
        return;
    }
    steppedModels.push_back({step, section});
    // Days since a fixed epoch, so that a difference of two dates takes leap years and month
    // lengths into account. The epoch itself cancels out.
    const auto dayNumber = [](long y, long m, long d)
    {
        const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(y)},
                                               std::chrono::month{static_cast<unsigned>(m)},
                                               std::chrono::day{static_cast<unsigned>(d)}};
        return static_cast<double>(std::chrono::sys_days{date}.time_since_epoch().count());
    };
    const ModelSettings& s = settings;
    // From 1 January hour 1 to 2 January hour 1 the days differ by 1 and the hours by 0: (1 * 24 +
    // 0) * 60 = 1440 minutes.
    const double minutes = ((dayNumber(s.endYear, s.endMonth, s.endDay) -
                             dayNumber(s.startYear, s.startMonth, s.startDay)) *
                                24.0 +
                            static_cast<double>(s.endHour - s.startHour)) *
                           60.0;
    // The step at the start counts as well, hence the 1: 1440 minutes in steps of 60 give 24 + 1 =
    // 25. An end one hour before the start gives -1 + 1 = 0, below the range's lower limit. The
    // count is a double so that values beyond INT_MAX can still be compared.
    const double steps = std::floor(minutes / step) + 1.0;
    // The run's steps are counted in 32-bit counters (the routing's count before its comparison
    // with observed discharge among them); a longer run would wrap them. 9999 years of one-minute
    // steps are 5.3e9.
    CheckRange(
        *diagnostics, SectionPlace("[model_time]"),
        std::string("run length in steps of ") + std::to_string(step) + " min of [" + section + "]",
        steps, ValueRange{1.0, static_cast<double>(INT_MAX), "steps"},
        "split the run into parts that start warm from the state files");
}

// Builds the sub-models so that a grid or setting exists before another model is given it. Where
// two models need each other, the link is set by a call after both are built. SetActive comes
// after such links, and after InitTracers where a model has both calls.
void ModellApplication::BuildSubModels(int argc, char** argv)
{
    const ModelSettings& s = settings;
    // A reference, not a copy: the sub-steps entered further down reach the models built after
    // that point.
    SubModelArguments& arguments = subModelArguments;
    StatisticEntry* table = statisticTable.get();
    const int capacity = statisticCapacity;
    int status = 0;

    // Comes first because tracerCount and tracers are needed again by the InitTracers calls and by
    // the routing model below.
    tracerSettings = std::make_unique<tracer_ini_class>(
        status, diagnostics, s.controlFileCopy, tracerCount, tracers, s.writeAsciiGrids,
        s.writeDoubleGrids, s.initialStateDirectory, s.defaultOutputDirectory, s.cellsPerInstance,
        s.sendRuns, s.receiveRuns, spinUp, responseUnits);
    Check(status);
    tracerSettings->SetDecomposition(s.decomposition);
    tracerSettings->SetActive(1);

    // It throws its own failures and leaves the status alone.
    superposition =
        std::make_unique<RegionalSuperposition>(status, arguments, "RegionalSuperposition");

    // A non-owning view with the same numbering, slot 0 null. The interpolations remain owned by
    // their unique_ptrs.
    std::vector<meteointerpol*> interpolationArray(interpolations.size(), nullptr);
    for (std::size_t i = 1; i < interpolations.size(); ++i)
    {
        interpolationArray[i] = interpolations[i].get();
    }
    precipitationCorrection = std::make_unique<precicorrclass>(
        status, arguments, interpolationArray.data(), s.meteoNames, s.meteoCount);
    Check(status);
    precipitationCorrection->SetTopAltitude(settingsObject->GetMaxElevation());
    precipitationCorrection->SetActive(1);

    radiationCorrection =
        std::make_unique<expokorrklasse>(status, arguments, "radiation_correction");
    Check(status);
    CheckRunLength(*radiationCorrection, "radiation_correction");
    radiationCorrection->SetActive(1);

    evapotranspiration =
        std::make_unique<verdunstungsmodellklasse>(status, arguments, "evapotranspiration");
    Check(status);
    CheckRunLength(*evapotranspiration, "evapotranspiration");
    evapotranspiration->SetRadiationCorrection(radiationCorrection->GetCorrectionGrid());

    snow = std::make_unique<schneemodellklasse>(status, arguments, "snow_model");
    Check(status);
    CheckRunLength(*snow, "snow_model");
    snow->SetRadiationCorrection(radiationCorrection->GetCorrectionGrid());
    evapotranspiration->SetSnowStorage(snow->GetSnowStorage());
    // Method 0 stands for a snow model that is switched off, so evapotranspiration doesn't act on
    // a method that isn't running.
    evapotranspiration->SetSnowMethod(snow->GetControlFlag() > 0 ? snow->GetMethod() : 0);
    evapotranspiration->SetActive(1);

    interception =
        std::make_unique<interzeptionsmodellklasse>(status, arguments, "interception_model");
    Check(status);
    CheckRunLength(*interception, "interception_model");
    if (interception->GetControlFlag() > 0)
    {
        interceptionMethod = interception->GetMethod();
        // Method 11 puts interception first, method 10 does not. Snow, silting-up, soil and the
        // lake cells must all be given this same flag, since it selects their water input; that is
        // why the snow model is told only now.
        interceptionFirst = interceptionMethod > 10;
    }
    else
    {
        interceptionMethod = 0;
        interceptionFirst = false;
    }
    snow->SelectWaterInputGrid(interceptionFirst);

    siltingUp = std::make_unique<siltingupclass>(status, arguments, "SiltingUpModel");
    Check(status);
    CheckRunLength(*siltingUp, "SiltingUpModel");
    siltingUp->SelectWaterInputGrid(interceptionFirst);

    // Known from here on: the soil model and the models after it take the sub-steps.
    subSteps = settingsObject->ReadSubSteps();
    arguments.subSteps = subSteps;

    soil = std::make_unique<unsatzonmodellklasse>(status, arguments, "unsatzon_model");
    Check(status);
    CheckRunLength(*soil, "unsatzon_model");
    soil->UseExternalGroundwaterTable(settingsObject->HasExternalGroundwaterTable());
    soil->ComputeMaxPumping();
    soil->SelectWaterInputGrid(interceptionFirst);

    SetDumpMode(argc, argv);

    evapotranspiration->ReadLakeSettings("[lake_model]");
    // A warm start continues the earlier run: the day's sunshine of its night steps and the
    // land-use parameters its last day end evaluated.
    const int readControl = soil->GetReadGridsFlag();
    int stateSubSteps = 0;
    if (readControl == 1 || readControl == 3)
    {
        // Done before the first ReadStorageFile, so a state that belongs to another run ends the
        // program before values are taken from it.
        stateSubSteps = CheckStateTime(soil->GetStorageFileName(), soil->GetTimeStep());
    }
    evapotranspiration->ReadStorageFile(soil->GetStorageFileName(), readControl);
    if (soil->GetStorageFileName() != nullptr && (readControl == 1 || readControl == 3))
    {
        settingsObject->ResumeLanduseParameters();
        // The earlier run's last step is the start less one step: on the start day unless the
        // start is the day's first step.
        long lastDay = settings.startDay;
        long lastMonth = settings.startMonth;
        long lastYear = settings.startYear;
        // The day is lowered only if the hour test holds, because && stops at a false left side. A
        // start on 1 January 2001 at hour 1 with 60-minute steps gives 1 - 1 = 0, so the last step
        // was on 31 December 2000. A start at hour 2 gives 1 and stays on the same day.
        if (settings.startHour - soil->GetTimeStep() / 60 < 1 && --lastDay < 1)
        {
            if (--lastMonth < 1)
            {
                lastMonth = 12;
                --lastYear;
            }
            lastDay = calendar::DaysOfMonth(lastYear, lastMonth);
        }
        snow->ResumeAlbedo(static_cast<int>(lastDay), static_cast<int>(lastMonth),
                           static_cast<int>(lastYear));
    }
    snow->InitLakesAndPonds("[lake_model]");

    // Surface routing, irrigation, groundwater and routing work on the subbasins as the soil model
    // ranks them: the surface routing's runoff replaces the soil model's at the routing.
    const SubModelArguments soilZoned =
        arguments.WithZones(soil->zoneIndex, soil->zoneRecords, soil->zoneCount, soil->maxZoneCode);
    surfaceRouting =
        std::make_unique<surfaceroutingclass>(status, soilZoned, "SurfaceRoutingModel");
    Check(status);
    CheckRunLength(*surfaceRouting, "SurfaceRoutingModel");

    irrigation = std::make_unique<irrigationclass>(status, soilZoned, "irrigation");
    Check(status);
    CheckRunLength(*irrigation, "irrigation");

    groundwater = std::make_unique<gwflowclass>(status, soilZoned, "groundwater_flow");
    Check(status);
    CheckRunLength(*groundwater, "groundwater_flow");

    // Evapotranspiration was built before the sub-steps were read, so it didn't get them through
    // its arguments.
    evapotranspiration->SetSubSteps(subSteps);
    soil->groundwaterSwitch = groundwater->GetControlFlag() != 0 ? 1 : 0;
    // The first layer's exchange of the state's last sub-step reaches the soil as a rate over the
    // sub-step that follows: over sub-steps of another length it would move another amount.
    if (soil->groundwaterSwitch != 0 && stateSubSteps > 0 && stateSubSteps != subSteps)
    {
        // A state written at 4 sub-steps and continued at 8 gives a factor of 2: the new sub-step
        // is half as long, so the rate must double to move the same water. A stateSubSteps of 0
        // means the number is unknown, and nothing is rescaled.
        soil->RescaleCarriedBaseflow(static_cast<double>(subSteps) / stateSubSteps);
        *diagnostics << "INFO: the warm start's state was written at " << stateSubSteps
                     << " sub-steps per step, this run takes " << subSteps
                     << ": the groundwater's exchange still on its way to the soil is carried "
                        "over as the same amount of water"
                     << DiagStream::kEndEntry;
    }

    // Tracer statistics, in this order.
    irrigation->InitTracers(status, tracerCount, tracers, table, capacity);
    Check(status);
    snow->InitTracers(status, tracerCount, tracers, table, capacity);
    Check(status);
    interception->InitTracers(status, tracerCount, tracers, table, capacity);
    Check(status);
    interception->SetActive(1);
    siltingUp->InitTracers(status, tracerCount, tracers, table, capacity);
    Check(status);
    siltingUp->SetActive(1);
    groundwater->InitTracers(status, tracerCount, tracers, table, capacity);
    Check(status);
    soil->InitTracers(status, tracerCount, tracers, table, capacity);
    Check(status);
    // The soil has linked its rivers: with the groundwater flow on they are one way out.
    groundwater->WarnWithoutOutlet(soil->ExchangesWithRivers());
    soil->SetActive(1);
    surfaceRouting->InitTracers(status, tracerCount, tracers, table, capacity);
    Check(status);
    surfaceRouting->SetActive(1);

    routing = std::make_unique<abflussmodellklasse>(status, soilZoned, "routing_model", tracerCount,
                                                    tracers, soil->GetReadGridsFlag());
    Check(status);
    CheckRunLength(*routing, "routing_model");

    // Needs the routing model as well as all the models built before it, since it passes arrays
    // between them in both directions.
    WireRunoff();

    pointOutput = std::make_unique<SpecialOutputClass>(status, arguments, "special_output");
    Check(status);

    // Left to the end, when all sub-models and the special output have been built.
    settingsObject->ResolveExternalNames(table, capacity);
}

// Returns the sub-steps kept in this instance's state, or 0 if none are known. The calls are
// collective: every instance must come here, and must agree on whether the name is empty, because
// one that returns early would leave the others waiting in the broadcast.
int ModellApplication::CheckStateTime(const char* stateFileName, int stepMinutes) const
{
    std::string path = stateFileName != nullptr ? stateFileName : "";
    if (path.empty())
    {
        return 0;
    }
    // A name too long is for the sections' readers to report, as is a file that is not there.
    const bool named = PrependDirectory(settings.initialStateDirectory, path);
    if (named)
    {
        statefile::CheckReadable(*diagnostics, path, true);
    }
    // A FIFO or a device is refused by name; a file that is not there is for the sections' readers.
    FileCloser in(named ? OpenInputFile(diagnostics, path, "rt", kStateFileOpen, true) : nullptr);
    std::optional<statetime::StateTime> state;
    if (in.Get() != nullptr)
    {
        state = statetime::ReadSection(*diagnostics, in.Get(), path);
    }
    // Every instance compares its file with the first instance's: the time, the step and the
    // writer must be the same run's.
    long first[6] = {in.Get() != nullptr ? 1L : 0L, state ? 1L : 0L};
    if (state)
    {
        const MeteoDate& d = state->lastStep;
        const long own[] = {d.year, d.month, d.day, d.hour};
        std::copy(std::begin(own), std::end(own), first + 2);
    }
    MPI_Bcast(first, 6, MPI_LONG, 0, MPI_COMM_WORLD);
    std::optional<statetime::StateTime> firstState;
    if (first[1] != 0)
    {
        firstState = statetime::StateTime{{first[2], first[3], first[4], first[5]}};
    }
    // The length travels first so that the other instances can size their buffer before the
    // characters arrive.
    int pathLength = static_cast<int>(path.size());
    MPI_Bcast(&pathLength, 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::string firstPath =
        rank_ == 0 ? path : std::string(static_cast<std::size_t>(pathLength), ' ');
    MPI_Bcast(firstPath.data(), pathLength, MPI_CHAR, 0, MPI_COMM_WORLD);

    std::string fault = state ? statetime::ForeignState(*state, rank_, stepMinutes, path) : "";
    // The comparison with the first instance is made only if both files were opened, and doesn't
    // replace a fault already found in this instance's own state.
    if (fault.empty() && in.Get() != nullptr && first[0] != 0)
    {
        fault = statetime::OtherRun(state, rank_, path, firstState, firstPath);
    }
    // Called by all instances, also those without a fault, so that they learn of a failure
    // together and stop with the same cause instead of some going on alone.
    const InstanceFailure failure = FirstFailedInstance(!fault.empty(), fault, MPI_COMM_WORLD);
    if (failure.instance >= 0)
    {
        Fatal(*diagnostics, kStateFileContent, failure.cause);
    }
    const std::string twice = state ? statetime::Repeated(*state, path) : "";
    const InstanceFailure repeated = FirstFailedInstance(!twice.empty(), twice, MPI_COMM_WORLD);
    if (repeated.instance >= 0)
    {
        *diagnostics << "WARNING: " << repeated.cause << DiagStream::kEndEntry;
    }

    const MeteoDate start{settings.startYear, settings.startMonth, settings.startDay,
                          settings.startHour};
    const int stateSubSteps = state ? state->subSteps : 0;
    // Without a file at the first instance there is no time to hold against the start. The tests
    // from here on use its values alone, so all instances reach the same answer.
    if (first[0] == 0)
    {
        return stateSubSteps;
    }
    if (!firstState)
    {
        *diagnostics << "INFO: the warm start's state " << firstPath
                     << " keeps no time (written by an earlier version): whether it belongs to "
                        "the start "
                     << inputchecks::DateText(start) << " is not checked" << DiagStream::kEndEntry;
        return stateSubSteps;
    }
    const std::string mismatch =
        statetime::StartMismatch(firstState->lastStep, start, stepMinutes, firstPath);
    if (!mismatch.empty())
    {
        *diagnostics << "WARNING: " << mismatch << DiagStream::kEndEntry;
    }
    return stateSubSteps;
}

// Passes the runoff arrays along the chain from soil through surface routing to routing. A model's
// stored state is read after its arrays are set and before it is made active.
void ModellApplication::WireRunoff()
{
    const int readControl = soil->GetReadGridsFlag();
    if (surfaceRouting->GetControlFlag() > 0)
    {
        surfaceRouting->SetQBArray(soil->GetQBArray());
        surfaceRouting->SetKelsqd(soil->GetKelsqd());
        surfaceRouting->SetKelsqi(soil->GetKelsqi());
        surfaceRouting->ReadStorageFile(soil->GetStorageFileName(), readControl);
        // The surface routing forms the travel-time response of the runoff itself.
        soil->SetNoRetention(1);
        if (routing->GetControlFlag() > 0)
        {
            // The routing takes its runoff from the surface routing if that is on, otherwise
            // straight from the soil model. Setting both would let the later call win.
            routing->SetQgArray(surfaceRouting->GetQgArray());
        }
    }
    else if (routing->GetControlFlag() > 0)
    {
        routing->SetQgArray(soil->GetQgArray());
    }
    // Runs even with the routing switched off, as does ContinueLakesOnCells below; the steps
    // between them are for an active routing.
    routing->InitLakeCells(interceptionFirst);
    if (routing->GetControlFlag() > 0)
    {
        routing->InitRouting();
        routing->SetIrrigationDemand(irrigation->GetIrrigationDemand());
        groundwater->SetRiverLinkRecords(soil->GetRiverLinkRecords());
        routing->SetRiverLinkRecords(soil->GetRiverLinkRecords());
        routing->ReadStorageFile(soil->GetStorageFileName(), readControl);
        routing->SetActive(1);
    }
    routing->ContinueLakesOnCells(readControl);

    irrigation->SetRiverLinkRecords(soil->GetRiverLinkRecords());
    irrigation->SetQgArray(soil->GetQgArray());
    irrigation->LinkTracerStorage();
    // The routing object exists whether or not it is active, so irrigation can ask it for these
    // arrays in either case. They are fetched after InitRouting has run.
    irrigation->SetMaxIrrigation(routing->GetMaxIrrig(), routing->GetMaxIrrigFromReservoirs());
    irrigation->SetRoutingTargets(routing->GetRoutingTargets());
    irrigation->SetAbfrel(routing->GetAbfrel());
    irrigation->SetActive(1);

    groundwater->SetQgArray(soil->GetQgArray());
    groundwater->SetActive(1);

    if (snow->GetControlFlag() > 0)
    {
        snow->SetQgArray(soil->GetQgArray());
        // With glaciers the snow model places the glacier runoff of every subbasin, to which the
        // soil model's total adds; without them the soil model's total replaces Qg.
        soil->glacierRunoffFromSnow = snow->PlacesGlacierRunoff() ? 1 : 0;
        snow->ReadStorageFile(soil->GetStorageFileName(), readControl);
        snow->SetActive(1);
    }
}

// Looks through the arguments from 1 on, past the program's name, and ignores those it doesn't
// know. If an option with a number is repeated, the last number counts; without a colon
// maxDumpFiles keeps its value.
DumpOptions ReadDumpOptions(DiagStream& diag, int argc, char** argv)
{
    DumpOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        if (Contains(argument, "-dumpmode"))
        {
            options.dumpMode = true;
            const char* colon = std::strchr(argument, ':');
            if (colon == nullptr)
            {
                continue;
            }
            const char* text = colon + 1;
            char* stop = nullptr;
            // strtol sets errno on failure but doesn't clear it on success, so an old error would
            // otherwise be taken for one of this number.
            errno = 0;
            const long value = std::strtol(text, &stop, 10);
            const int error = errno;
            const bool rangeError = error == ERANGE && (value == LONG_MAX || value == LONG_MIN);
            const bool otherError = error != 0 && error != ERANGE && value == 0;
            // "-dumpmode:abc" is refused because no character was read. With nothing after the
            // colon this test doesn't apply and the value is 0.
            const bool noDigit = *text != '\0' && stop == text;
            if (rangeError || otherError || noDigit)
            {
                Fatal(diag, kInvalidDumpFileCount,
                      "Error (C-lib errno: " + std::to_string(error) +
                          ") in argument list: invalid number of max dumpfiles given in "
                          "argument " +
                          argument + ", stopped at " + stop + " LONG_MAX is defined as" +
                          std::to_string(LONG_MAX));
            }
            options.maxDumpFiles = value;
            diag << "INFO: max dumpfiles given in argument " << argument << " read as "
                 << options.maxDumpFiles << " (read as a decimal number of type long)"
                 << DiagStream::kEndEntry;
        }
        else if (Contains(argument, "-closeAfterDump"))
        {
            options.closeAfterDump = true;
        }
        else if (Contains(argument, "-repairAfterDump"))
        {
            options.repairAfterDump = true;
        }
    }
    return options;
}

// The soil model must have been built, since it receives the options.
void ModellApplication::SetDumpMode(int argc, char** argv)
{
    const DumpOptions options = ReadDumpOptions(*diagnostics, argc, argv);
    soil->SetDumpMode(options.dumpMode, options.closeAfterDump, options.repairAfterDump,
                      options.maxDumpFiles);
}
