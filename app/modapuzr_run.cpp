// The time loop of the application: every object called once per step in one fixed order, with
// the Ctrl-C poll at the start of each step, the SpinUp passes and the temperature pre-SpinUp.
#include <mpi.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/defltuzr.h"
#include "app/modapuzr.h"
#include "app/programentry.h"
#include "app/specialoutput.h"
#include "app/syncfiles.h"
#include "app/tracer.h"
#include "evapsnow/etpetr.h"
#include "evapsnow/interzep.h"
#include "evapsnow/snowmod.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridwritequeue.h"
#include "framework/mpiwait.h"
#include "framework/statefile.h"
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

constexpr long kNoDate = -9999;
// Time step of the land-use update when evapotranspiration is off (minutes).
constexpr int kDayMinutes = 1440;

// What an instance brings to the poll when it received SIGTERM; a press brings 1.
constexpr int kTerminateRequest = 2;

// Pause between two looks of the instances that wait while the first one waits for the user.
constexpr std::chrono::milliseconds kAnswerPause{10};

// The maximum of value over all instances, known to every instance. Its waits take the form
// chosen for the run (TARNU_MPI_WAIT); with a pause (the others wait while the first waits for the
// user) they sleep that long between looks whatever the form.
int CombinedMaximum(int value, std::chrono::microseconds pause = {})
{
    const auto wait = [&](MPI_Request& request)
    {
        if (pause.count() > 0)
        {
            WaitSleeping(request, pause);
        }
        else
        {
            WaitForRequest(request);
        }
    };
    int result = 0;
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Ireduce(&value, &result, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD, &request);
    wait(request);
    MPI_Ibcast(&result, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
    wait(request);
    return result;
}

// The result grids go to their files while the next steps compute, for as long as the object
// lives. A run that fails leaves no write under way and none of their outcomes behind: the failure
// that ends it is the one reported.
class BackgroundGridWrites
{
public:
    BackgroundGridWrites() { modelobject::SetBackgroundGridWrites(true); }
    ~BackgroundGridWrites()
    {
        modelobject::SetBackgroundGridWrites(false);
        GridWriteQueue::Process().Drain();
    }
    BackgroundGridWrites(const BackgroundGridWrites&) = delete;
    BackgroundGridWrites& operator=(const BackgroundGridWrites&) = delete;
};

// Ctrl-C answer 2, or a press during the set-up: the user wants the process gone at once, without
// writing anything more.
[[noreturn]] void EndProcessAfterCtrlC(DiagStream* diagnostics, const char* warning)
{
    if (diagnostics != nullptr)
    {
        *diagnostics << warning << DiagStream::kEndEntry;
        diagnostics->CloseDiagFile();
    }
    // Every instance holds the same answer, but one that leaves first makes the launcher kill
    // the others and report their signal instead of the status: all end through an abort.
    programentry::EndAllInstances(kCtrlCKilled);
}

}  // namespace

int ModellApplication::run()
{
    try
    {
        // The run ends only when its grids are in their files.
        const BackgroundGridWrites background;
        const int state = RunTimeLoop();
        // The last step's grids, the state's among them, may fail only now: that ends the run
        // after its other outputs, whichever grid it was and whenever the disk filled.
        statefile::WriteStaged(*diagnostics, [&] { settingsObject->FinishGridWrites(); });
        return state;
    }
    catch (int code)
    {
        *diagnostics << "FATAL: Exception in Modellapplication::run() caught!"
                     << DiagStream::kEndEntry;
        KeepWhatTheRunComputed();
        throw;
    }
}

void ModellApplication::KeepWhatTheRunComputed()
{
    statefile::Abandon();
    // Each output on its own: one that cannot be written keeps none of the others from theirs.
    // The run ends with the failure that stopped it, not with one of these.
    const auto keep = [&](const char* what, auto&& write)
    {
        try
        {
            write();
        }
        catch (int code)
        {
            *diagnostics << "WARNING: after the failure " << what
                         << " could not all be written (code " << code << ")"
                         << DiagStream::kEndEntry;
        }
    };
    if (routing != nullptr)
    {
        keep("the goodness of fit of the routed discharge", [&] { routing->WriteGoodnessOfFit(); });
    }
    keep("the statistics", [&] { FlushStatistics(); });
    if (pointOutput != nullptr)
    {
        keep("the point output", [&] { pointOutput->FlushSpecialOutput(); });
    }
}

int ModellApplication::RunTimeLoop()
{
    if (spinUp > 0)
    {
        if (preSpinUp > 0)
        {
            RunPreSpinUp();
            // Ctrl-C answer 1 in the pre-SpinUp ends the run, not only the pre-SpinUp.
            if (ctrlCState.load() == kCtrlCEndOfRun)
            {
                endOfRun = 1;
                return ctrlCState.load();
            }
        }
        if (spinUp > 0 && spinUpRepetitions <= 0)
        {
            endOfRun = 1;
            return ctrlCState.load();
        }
    }
    if (endOfRun == 1)
    {
        return ctrlCState.load();
    }
    int pass = 1;
    bool stepsCompared = false;
    const auto loopStart = std::chrono::steady_clock::now();
    while (endOfRun == 0)
    {
        PollCtrlC();
        TakeDataDate();
        RunStep();
        if (year != kNoDate)
        {
            lastStep = MeteoDate{year, month, day, hour};
        }
        const long stepMonth = month;
        const long stepYear = year;

        // Without interpolation objects there is no input that could go on.
        endOfRun = 1;
        for (std::size_t i = 1; i < interpolations.size(); ++i)
        {
            interpolations[i]->AdvanceInput();
        }
        meteointerpol* ended = nullptr;
        meteointerpol* going = nullptr;
        for (std::size_t i = 1; i < interpolations.size(); ++i)
        {
            meteointerpol*& first = interpolations[i]->IsEndOfData() == 0 ? going : ended;
            first = first != nullptr ? first : interpolations[i].get();
        }
        if (going != nullptr)
        {
            endOfRun = 0;
            if (!stepsCompared)
            {
                stepsCompared = true;
                MeteoDate next;
                going->GetDataDate(next.hour, next.day, next.month, next.year);
                WarnStepsUnlikeData({year, month, day, hour}, next);
            }
            // The step dates follow the first input: one that ended would otherwise show as a
            // date fault of whichever input still goes on.
            if (ended != nullptr)
            {
                ended->FailEndedBefore(*going);
            }
        }

        ReportMonthDone(stepMonth, stepYear, loopStart);

        if (settingsObject->IsCoupled())
        {
            EndCouplingStep();
        }

        // A run cancelled by Ctrl-C answer 1 ends after this step, also within SpinUp.
        if (spinUp == 1 && endOfRun == 1 && spinUpRepetitions > pass &&
            ctrlCState.load() != kCtrlCEndOfRun)
        {
            *diagnostics << "INFO: SpinUp reached end of defined time range for run #" << pass
                         << ", resetting inputs and starting again now (repetition " << pass + 1
                         << " of " << spinUpRepetitions << ")" << DiagStream::kEndEntry;
            endOfRun = 0;
            for (std::size_t i = 1; i < interpolations.size(); ++i)
            {
                interpolations[i]->RewindInput();
                interpolations[i]->AdvanceInput();
            }
            routing->RewindInput();
            ++pass;
        }
    }
    for (std::size_t i = 1; i < interpolations.size(); ++i)
    {
        interpolations[i]->ReportStepsWithoutStations();
    }
    WarnWhenInputEndsEarly();
    WarnWhenEndInsideStep();
    return ctrlCState.load();
}

void ModellApplication::WarnWhenEndInsideStep() const
{
    if (!lastStep || ctrlCState.load() == kCtrlCEndOfRun)
    {
        return;
    }
    const MeteoDate end{settings.endYear, settings.endMonth, settings.endDay, settings.endHour};
    // The date key puts a day's hour 0 after the day before's hour 24: the same moment, a day
    // later in the key, so daily records run on to that day's end.
    if (lastStep->Key() <= end.Key() ||
        inputchecks::HoursSinceEpoch(*lastStep) == inputchecks::HoursSinceEpoch(end))
    {
        return;
    }
    *diagnostics << "WARNING: " << SectionPlace("[model_time]") << ": the end "
                 << inputchecks::DateText(end)
                 << " is the end of no step of the run: it ended with the step of "
                 << inputchecks::DateText(*lastStep)
                 << ", the first whose date is not before the end"
                 << (end.hour == 0 ? " (the dates order a day's hour 0 after the day before's 24 h)"
                                   : "")
                 << DiagStream::kEndEntry;
}

void ModellApplication::WarnWhenInputEndsEarly()
{
    if (interpolations.size() <= 1 || ctrlCState.load() == kCtrlCEndOfRun)
    {
        return;
    }
    const MeteoDate last{year, month, day, hour};
    const MeteoDate end{settings.endYear, settings.endMonth, settings.endDay, settings.endHour};
    if (last.Key() >= end.Key())
    {
        return;
    }
    // The run ends with the data, as it should; but results that stop short of the model time
    // must not pass for the whole period.
    *diagnostics << "WARNING: the meteorological input ends at " << inputchecks::DateText(last)
                 << ", before the end of the model time " << inputchecks::DateText(end)
                 << ": the run ends with its last date" << DiagStream::kEndEntry;
}

void ModellApplication::ReportMonthDone(long stepMonth, long stepYear,
                                        std::chrono::steady_clock::time_point loopStart)
{
    if (interpolations.size() <= 1)
    {
        return;
    }
    if (endOfRun == 0)
    {
        long nextHour = 0;
        long nextDay = 0;
        long nextMonth = 0;
        long nextYear = 0;
        interpolations[1]->GetDataDate(nextHour, nextDay, nextMonth, nextYear);
        if (nextMonth == stepMonth && nextYear == stepYear)
        {
            return;
        }
    }
    const long months =
        (settings.endYear - settings.startYear) * 12 + settings.endMonth - settings.startMonth + 1;
    const long done = (stepYear - settings.startYear) * 12 + stepMonth - settings.startMonth + 1;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - loopStart)
                             .count();
    *diagnostics << "INFO: month " << stepMonth << "." << stepYear << " done (" << done << " of "
                 << months << "), " << seconds << " s" << DiagStream::kEndEntry;
}

void ModellApplication::WarnStepsUnlikeData(const MeteoDate& record, const MeteoDate& next) const
{
    const long minutes =
        (inputchecks::HoursSinceEpoch(next) - inputchecks::HoursSinceEpoch(record)) * 60;
    // Records within the hour carry no interval the dates could show.
    if (minutes <= 0)
    {
        return;
    }
    for (const SteppedModel& stepped : steppedModels)
    {
        if (stepped.step != minutes)
        {
            WarnValue(*diagnostics, SectionPlace(stepped.section), "time step", stepped.step,
                      "the meteorological records lie " + std::to_string(minutes) + " min apart (" +
                          inputchecks::DateText(record) + " and " + inputchecks::DateText(next) +
                          "), and the sub-model takes each for a step of its own length");
        }
    }
}

void ModellApplication::TakeDataDate()
{
    if (interpolations.size() > 1)
    {
        interpolations[1]->GetDataDate(hour, day, month, year);
    }
    else
    {
        hour = day = month = year = kNoDate;
    }
}

void ModellApplication::RunStep()
{
    const long h = hour;
    const long d = day;
    const long m = month;
    const long y = year;

    if (settingsObject->IsCoupled())
    {
        BeginCouplingInterval();
    }

    // Meteorological input
    for (std::size_t i = 1; i < interpolations.size(); ++i)
    {
        const int method = interpolations[i]->interpolationMethod;
        if (method == 10 || method == 11)
        {
            interpolations[i]->FitStationRegression(0);
        }
    }
    if (superposition->GetControlFlag() == 0)
    {
        precipitationCorrection->CorrectStations();
    }
    for (std::size_t i = 1; i < interpolations.size(); ++i)
    {
        interpolations[i]->InterpolateStep(h, d, m, y);
    }
    superposition->Run(h, d, m, y);
    if (superposition->GetControlFlag() != 0 || precipitationCorrection->correctAfterInterpolation)
    {
        precipitationCorrection->CorrectGrid();
    }

    // Grids of the settings object
    settingsObject->UpdatePeriodicGrids(h, d, m, y);
    const int landuseStep =
        evapotranspiration->GetControlFlag() != 0 ? evapotranspiration->GetTimeStep() : kDayMinutes;
    settingsObject->UpdateLanduseParameters(h, d, m, y, landuseStep);
    for (std::size_t i = 1; i < interpolations.size(); ++i)
    {
        interpolations[i]->WriteResultGrid();
    }
    superposition->WriteEntities();

    // Sub-models
    radiationCorrection->Run(h, d, m, y);
    evapotranspiration->RunPotentialEvapotranspiration(h, d, m, y);
    irrigation->Run(h, d, m, y);
    evapotranspiration->RunSnowEvaporation(h, d, m, y);
    if (interceptionFirst)
    {
        interception->Run(h, d, m, y);
        snow->Run(h, d, m, y);
    }
    else
    {
        snow->Run(h, d, m, y);
        interception->Run(h, d, m, y);
    }
    siltingUp->Run(h, d, m, y);
    soil->BeginTimeStep(h, d, m, y);
    surfaceRouting->BeginTimeStep(h, d, m, y);
    evapotranspiration->BeginRealEvapotranspiration(h, d, m, y);
    groundwater->BeginTimeStep(h, d, m, y);

    const int steps = soil->GetSubSteps();
    for (int k = 1; k <= steps; ++k)
    {
        soil->Run(h, d, m, y);
        surfaceRouting->Run(h, d, m, y);
        evapotranspiration->RunSubStep(h, d, m, y);
        groundwater->Run(h, d, m, y);
        pointOutput->WriteSpecialOutput(h, d, m, y, true, k);
    }

    soil->ComputeMaxPumping();
    soil->RouteSubbasinRunoff(h, d, m, y);
    surfaceRouting->RouteSubbasinRunoff(h, d, m, y);
    evapotranspiration->SumEvapotranspiration(h, d, m, y);
    groundwater->WriteOutputs(h, d, m, y);
    routing->Run(h, d, m, y);
    settingsObject->WriteStandardGrids(h, d, m, y);
    settingsObject->WriteVariableGrids(h, d, m, y);
    settingsObject->ResetGridStatistics();
    settingsObject->AccumulateGridStatistics();
    settingsObject->WriteGridStatistics(h, d, m, y);
    pointOutput->WriteSpecialOutput(h, d, m, y, false, 0);
}

bool ModellApplication::CouplingUnitChanged() const
{
    switch (couplingMode)
    {
        case 'I':
            return true;
        case 'H':
            return hour != lastSyncHour;
        case 'D':
            return day != lastSyncDay;
        case 'M':
            return month != lastSyncMonth;
        case 'Y':
            return year != lastSyncYear;
        default:
            return false;
    }
}

void ModellApplication::BeginCouplingInterval()
{
    couplingMode = settingsObject->GetCouplingMode();
    if (!CouplingUnitChanged())
    {
        return;
    }
    WaitForFile(settingsObject->GetSemaphoreFile(), settingsObject->GetWaitInterval());
    lastSyncHour = hour;
    lastSyncDay = day;
    lastSyncMonth = month;
    lastSyncYear = year;
    settingsObject->ReadExternalGrids(year, month, day, hour);
    if (settingsObject->HasExternalGroundwaterTable())
    {
        soil->ApplyExternalGroundwaterTable(settingsObject->GetExternalTimeStep());
    }
}

void ModellApplication::EndCouplingStep()
{
    // The date of the next record tells whether the interval ends with this step.
    if (interpolations.size() > 1)
    {
        interpolations[1]->GetDataDate(hour, day, month, year);
    }
    couplingMode = settingsObject->GetCouplingMode();
    const bool last = endOfRun == 1;
    if (!last && !CouplingUnitChanged())
    {
        settingsObject->AccumulateExternalGrids();
        return;
    }
    settingsObject->WriteExternalOutputs(lastSyncDay, lastSyncMonth, lastSyncYear,
                                         day != lastSyncDay || last, month != lastSyncMonth || last,
                                         year != lastSyncYear || last);
    WriteSemaphoreFile(*diagnostics, settingsObject->GetInformFile(),
                       settingsObject->GetInformContent());
}

void ModellApplication::RunPreSpinUp()
{
    // Without a first interpolation object the pre-SpinUp has no temperature to work on.
    if (interpolations.size() < 2 ||
        std::strcmp(settings.meteoNames[1] != nullptr ? settings.meteoNames[1] : "",
                    "temperature") != 0)
    {
        Fail(kPreSpinUpTemperature,
             "temperature interpolation not found. This is required for "
             "pre-SpinUp! (no regions should be used for pre-SpinUp)");
    }
    meteointerpol& temperature = *interpolations[1];
    while (endOfRun == 0)
    {
        PollCtrlC();
        temperature.GetDataDate(hour, day, month, year);
        if (temperature.interpolationMethod == 10 || temperature.interpolationMethod == 11)
        {
            temperature.FitStationRegression(0);
        }
        if (static_cast<double>(hour) + settings.minToIntEnd / 60.0 == 24.0)
        {
            *diagnostics << "temperature pre-SpinUp " << std::setw(20) << day << "." << month << "."
                         << year << " " << hour << ". h " << DiagStream::kEndEntry;
        }
        temperature.InterpolateStep(hour, day, month, year);
        temperature.WriteResultGrid();
        soil->BeginPreSpinUp(hour, day, month, year);
        temperature.AdvanceInput();
        if (temperature.IsEndOfData() != 0)
        {
            endOfRun = 1;
        }
    }
    *diagnostics << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are "
                    "going to be set now."
                 << DiagStream::kEndEntry;
    soil->EndPreSpinUp();
    endOfRun = 0;
    temperature.RewindInput();
    temperature.AdvanceInput();
}

void ModellApplication::PollCtrlC()
{
    // An end already requested holds until the run ends: every instance holds it alike, and the
    // handler records no new press over it.
    if (ctrlCState.load() == kCtrlCEndOfRun)
    {
        return;
    }
    // The request is taken out in one step: a press that arrives while the instances agree stays
    // recorded for the next poll instead of being overwritten (its handler has set the press
    // aside until re-armed, so it would be lost for good).
    // SIGTERM (on any instance) outweighs a press: the run ends as after answer 1, without a menu,
    // since nobody may be there to answer before the scheduler's SIGKILL.
    const int request = TerminateRequested() ? kTerminateRequest : ctrlCState.exchange(0);
    const int pressed = CombinedMaximum(request);
    if (pressed == kTerminateRequest)
    {
        SetEndOfRunEverywhere();
        *diagnostics << "WARNING: SIGTERM received: the run ends after the step of "
                     << inputchecks::DateText({year, month, day, hour})
                     << " with every output and the model state written (status " << kCtrlCEndOfRun
                     << ")" << DiagStream::kEndEntry;
        ctrlCState.store(kCtrlCEndOfRun);
        return;
    }
    // Before the menu every buffer goes to its file: a second press at the terminal makes the
    // launcher kill every instance at once, which would lose every statistic line kept since the
    // last flush (months of a long run). The lines are the same whenever they are written.
    if (pressed == 1)
    {
        FlushEverything();
    }
    // The answer travels in a local: a late press on another instance must not pass for one.
    int answer = 0;
    if (pressed == 1 && rank_ == 0)
    {
        *diagnostics << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with "
                        "next interval (writing all grids and buffers)\n2 = cancel now without "
                        "saving buffers!\n3 = flush buffers and go on\n\nchoose one of the above "
                        "options: "
                     << DiagStream::kEndEntry;
        std::istream& console = console_ != nullptr ? *console_ : std::cin;
        char c = 0;
        if (console >> c && std::isdigit(static_cast<unsigned char>(c)) != 0)
        {
            answer = c - '0';
        }
    }
    // The user may take minutes to answer: the other instances sleep meanwhile. Without a press
    // (pressed is alike everywhere) every answer is 0 and the instances need not meet again.
    if (pressed == 1)
    {
        answer = CombinedMaximum(answer, kAnswerPause);
        // One press at the terminal reaches every instance through the launcher, each at its own
        // moment: a copy that came after this poll's first look belongs to the press just
        // answered, not to a new one (a new press meanwhile is one more of the same request).
        ctrlCState.store(0);
    }
    if (answer <= 0)
    {
        // The press set SIGINT aside until the menu was answered: the next press must reach the
        // menu again, whatever the answer was.
        if (pressed == 1)
        {
            ArmCtrlC();
        }
        return;
    }
    ctrlCState.store(answer);
    switch (answer)
    {
        case 1:
            SetEndOfRunEverywhere();
            ctrlCState.store(kCtrlCEndOfRun);
            ArmCtrlC();
            break;
        case 2:
            EndProcessAfterCtrlC(diagnostics,
                                 "WARNING: program manually killed by pressing Ctrl-C and "
                                 "selecting 2!");
        case 3:
            FlushEverything();
            ctrlCState.store(0);
            ArmCtrlC();
            break;
        default:
            ctrlCState.store(0);
            ArmCtrlC();
            break;
    }
}

void ModellApplication::EndIfCtrlCDuringSetUp()
{
    // SIGTERM outweighs a press: nobody may be there to press again.
    constexpr int kTerminated = 2;
    const int request = CombinedMaximum(TerminateRequested() ? kTerminated : TakeSetUpCtrlC());
    if (request == 0)
    {
        return;
    }
    EndProcessAfterCtrlC(diagnostics,
                         request == kTerminated
                             ? "WARNING: SIGTERM received during the set-up: the run ends before "
                               "its first step, with nothing of it written (status 98)"
                             : "WARNING: program manually killed by pressing Ctrl-C during the "
                               "set-up!");
}

void ModellApplication::SetEndOfRunEverywhere()
{
    for (std::size_t i = 1; i < interpolations.size(); ++i)
    {
        interpolations[i]->SetDateKey();
    }
    TakeDataDate();
    for (modelobject* model :
         {static_cast<modelobject*>(radiationCorrection.get()),
          static_cast<modelobject*>(superposition.get()),
          static_cast<modelobject*>(evapotranspiration.get()),
          static_cast<modelobject*>(snow.get()), static_cast<modelobject*>(interception.get()),
          static_cast<modelobject*>(siltingUp.get()), static_cast<modelobject*>(irrigation.get()),
          static_cast<modelobject*>(soil.get()), static_cast<modelobject*>(surfaceRouting.get()),
          static_cast<modelobject*>(groundwater.get()), static_cast<modelobject*>(routing.get()),
          static_cast<modelobject*>(settingsObject.get())})
    {
        if (model != nullptr)
        {
            model->SetEndOfRun(year, month, day, hour);
        }
    }
    if (pointOutput)
    {
        pointOutput->SetEndOfRun(year, month, day, hour);
    }
}

void ModellApplication::FlushEverything()
{
    // Also before the menu of an application whose sub-models are not all built.
    if (settingsObject != nullptr)
    {
        settingsObject->FinishGridWrites();
    }
    FlushStatistics();
    if (pointOutput != nullptr)
    {
        pointOutput->FlushSpecialOutput();
    }
}

void ModellApplication::WriteEveryOutput()
{
    settingsObject->FinishGridWrites();
    // One statistic that cannot be written keeps none of the others from theirs: each failure is
    // named and kept, and ends the run once everything is written.
    const zonalstatistic::KeepGoingOnFailure keepGoing;
    FlushStatistics();
    if (routing != nullptr)
    {
        routing->WriteGoodnessOfFit();
    }
    if (pointOutput != nullptr)
    {
        try
        {
            pointOutput->FlushSpecialOutput();
        }
        catch (int code)
        {
            statefile::OutputFailed(code, "the point output");
        }
    }
}

void ModellApplication::FlushStatistics()
{
    for (std::size_t i = 1; i < interpolations.size(); ++i)
    {
        interpolations[i]->FlushStatistics();
    }
    const auto flush = [](auto& model)
    {
        if (model != nullptr)
        {
            model->FlushStatistics();
        }
    };
    flush(superposition);
    flush(evapotranspiration);
    flush(snow);
    flush(interception);
    flush(siltingUp);
    flush(irrigation);
    flush(soil);
    flush(surfaceRouting);
    flush(groundwater);
    flush(routing);
    if (settingsObject != nullptr)
    {
        settingsObject->FlushGridStatistics();
    }
}

void ModellApplication::WaitTicks(long ticks)
{
    ::WaitTicks(ticks);
}

int ModellApplication::WaitForFile(const char* name, long ticks)
{
    std::istream& console = console_ != nullptr ? *console_ : std::cin;
    return ::WaitForFile(diagnostics, ctrlCState, name, ticks, console,
                         [this](long t) { WaitTicks(t); });
}
