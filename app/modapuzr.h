#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modelsettings.h"
#include "framework/ctrlc.h"
#include "framework/memory_handling.h"
#include "framework/responseunit.h"
#include "framework/statistictable.h"
#include "meteo/stationfile.h"

class DiagStream;
class defaultini;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class irrigationclass;
class surfaceroutingclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;
class tracer_ini_class;
class teilmodellklasse;
struct GridPoolEntry;
struct TracerDefinition;

// One complete simulation of one control file: init builds the grid pool, the statistics
// registry, the settings object and every sub-model and wires them together; run simulates the
// whole period; ClearMemory writes what is buffered and the end-of-run files and releases
// everything. The application owns every object it builds until ClearMemory.
class ModellApplication : public memory_handling
{
public:
    static constexpr int kStatisticCapacity = 200;
    static constexpr std::size_t kNameBufferSize = 1201;  // 1200 characters and terminator

    ModellApplication();
    ~ModellApplication() override;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Builds the simulation of the control file argv[index]; argc and argv are the whole command
    // line (the dump options are taken from it). Every failure is logged and its code thrown.
    // Every instance calls it together.
    void init(DiagStream* diag, int argc, char** argv, int index);
    // Simulates the period; returns 0 after a normal end, 99 after Ctrl-C answer 1. Answer 2 ends
    // the process with status 98 at once. Failures are logged and their codes thrown.
    virtual int run();
    // Flushes every buffer, writes the end-of-run files (the model-state file among them) and
    // releases every module; afterwards the application may only be freed.
    virtual void ClearMemory();
    // After ClearMemory: the code of an output or state file that could not be written at the end
    // (its FATAL given, everything else written), else 0.
    int EndFailure() const { return endFailure_; }
    // Pauses for ticks processor clock ticks.
    virtual void WaitTicks(long ticks);
    // Returns 1 once the file name can be opened; waits without limit, offering the Ctrl-C menu
    // of the wait when Ctrl-C is pressed meanwhile.
    virtual int WaitForFile(const char* name, long ticks);

    // The state the SIGINT handler records into while this is the current application.
    CtrlCState& GetCtrlCState() { return ctrlCState; }
    // The floating point handler's work, safe in a signal handler: unless the soil model's flag
    // is still set, sets the flag of the eight sub-models that report their next checked
    // computation. Returns false when nothing was set.
    bool ArmFloatingPointReports();

    // Where the first instance reads the answers of the Ctrl-C menus (standard input unless set).
    void SetConsole(std::istream* console) { console_ = console; }

protected:
    // Pre-SpinUp of the soil temperatures on the first interpolation object alone.
    void RunPreSpinUp();
    // The Ctrl-C poll at the start of a step: the state of all instances combined, the menu on
    // the first instance when it is set, the answer combined and acted upon.
    void PollCtrlC();
    // Every instance calls it together between two stages of init: after a press or a SIGTERM
    // during the set-up on any instance, every instance ends with status 98 and a warning, as
    // after answer 2.
    void EndIfCtrlCDuringSetUp();
    // The date of the first interpolation object's current record (all -9999 without one).
    void TakeDataDate();
    // A WARNING when the input ended before the end of the model time (not after Ctrl-C).
    void WarnWhenInputEndsEarly();
    // A WARNING when the run's last step ends after the end of [model_time] (an end hour 0 or 23
    // of a daily run): the records' dates order the steps, and the run ends with the first step
    // not dated before the end.
    void WarnWhenEndInsideStep() const;
    // The steps of the run (run without its ends); returns what run returns.
    int RunTimeLoop();
    // After the last step of a month (the next record lies in another month, or the run ends): a
    // progress line with the month, its place among the model time's months and the seconds
    // since loopStart, so that a long run shows it is moving without a line for every step.
    void ReportMonthDone(long stepMonth, long stepYear,
                         std::chrono::steady_clock::time_point loopStart);
    // One step of the time loop at the current date.
    void RunStep();
    void SetEndOfRunEverywhere();
    // External coupling: at the start of a step the partner's grids are awaited and read when a
    // new interval begins; after the step the interval's outputs and the semaphore file are
    // delivered when it ends, else the delivered grids are accumulated.
    void BeginCouplingInterval();
    // Whether the date left the coupling unit ('I': always) of the last synchronisation.
    bool CouplingUnitChanged() const;
    void EndCouplingStep();
    // Every buffered output to its file (collective).
    void FlushEverything();
    // At the end of a run that set up: every grid, statistic and point output, each failure named
    // and kept for the end.
    void WriteEveryOutput();
    // The statistics and point files that each instance writes alone: also after a failure that
    // only some instances meet.
    void FlushStatistics();
    // After a failure in the time loop: the statistics computed so far reach their files and the
    // temporary files of the state staged at the last step are removed, so that the earlier state
    // stays whole. Only what this instance does alone: the others may not meet the failure.
    void KeepWhatTheRunComputed();

    // init in pieces, in their order
    void BuildSettings();
    void BuildInterpolations();
    void BuildSubModels(int argc, char** argv);
    // Ends the run when the model time counts more steps of model's time step than the run's step
    // counters hold (a sub-model that does not run is passed over).
    void CheckRunLength(teilmodellklasse& model, const char* section);
    // Warns of every running sub-model whose time step is not the interval of the first two
    // meteorological records: it would take each record for a step of its own length, and its
    // amounts would be off by the ratio without a word.
    void WarnStepsUnlikeData(const MeteoDate& record, const MeteoDate& next) const;
    void SetDumpMode(int argc, char** argv);
    // A warm start (collective): ends the run (71) when an instance's model-state file holds the
    // state of another instance, of another step length or of another time than the first
    // instance's; a WARNING when the time is not the step before the start, a note when the file
    // keeps no time.
    // The sub-steps per step of the state read, 0 where it keeps none.
    int CheckStateTime(const char* stateFileName, int stepMinutes) const;
    // After the sub-models' sections: the time of the state, its step and its instance, when the
    // run computed a step.
    void WriteStateTime(const std::string& stateFileName, int stepMinutes) const;
    void WireRunoff();
    // Throws status after a constructor that reports through it.
    void Check(int status) const;

    // Fields
    int initialised = 0;
    // The running sub-models and their sections, whose steps the records are compared with.
    struct SteppedModel
    {
        int step;  // min
        const char* section;
    };
    std::vector<SteppedModel> steppedModels;
    long lastSyncHour = -1;
    long lastSyncDay = -1;
    long lastSyncMonth = -1;
    long lastSyncYear = -1;
    char couplingMode = 'I';
    CtrlCState ctrlCState{0};
    ModelSettings settings;
    short endOfRun = 0;
    int interceptionMethod = 0;  // 0 when interception is off
    bool interceptionFirst = false;
    std::vector<char> controlFileName;  // kNameBufferSize
    long hour = 0;
    long day = 0;
    long month = 0;
    long year = 0;
    std::optional<MeteoDate> lastStep;  // of the time loop: the time of the state at the end
    std::unique_ptr<StatisticEntry[]> statisticTable;  // kStatisticCapacity + 1 entries
    int statisticCapacity = kStatisticCapacity;
    GridPoolEntry* gridPool = nullptr;  // kGridPoolSize entries
    int poolIndex = 0;
    int tracerCount = 0;
    TracerDefinition* tracers = nullptr;  // owned by the tracer settings
    int spinUp = 0;
    int preSpinUp = 0;
    int spinUpRepetitions = 0;
    std::vector<HydrologicResponseUnit> responseUnitList;  // element 0 the empty unit
    HydrologicResponseUnit* responseUnits = nullptr;       // into responseUnitList
    int subSteps = 1;
    // What every model constructor takes over, built once from the settings.
    SubModelArguments subModelArguments;

    std::unique_ptr<defaultini> settingsObject;
    std::vector<std::unique_ptr<meteointerpol>> interpolations;  // 1 to meteoCount, 0 unused
    std::unique_ptr<precicorrclass> precipitationCorrection;
    std::unique_ptr<RegionalSuperposition> superposition;
    std::unique_ptr<expokorrklasse> radiationCorrection;
    std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
    std::unique_ptr<schneemodellklasse> snow;
    std::unique_ptr<interzeptionsmodellklasse> interception;
    std::unique_ptr<siltingupclass> siltingUp;
    std::unique_ptr<unsatzonmodellklasse> soil;
    std::unique_ptr<irrigationclass> irrigation;
    std::unique_ptr<surfaceroutingclass> surfaceRouting;
    std::unique_ptr<gwflowclass> groundwater;
    std::unique_ptr<abflussmodellklasse> routing;
    std::unique_ptr<SpecialOutputClass> pointOutput;
    std::unique_ptr<tracer_ini_class> tracerSettings;

private:
    // The pool and the settings' arrays that the application frees itself.
    void FreePool();
    void FreeSettingsArrays();
    // Deletes every module, the settings object last: it owns the tables the others refer to.
    void DeleteModules();

    std::istream* console_ = nullptr;
    int rank_ = 0;
    int endFailure_ = 0;
};

// The dump options of the command line, for the soil model. An argument containing "-dumpmode"
// switches dump mode on and may give the maximum number of dump files after its first ':' (none or
// an empty text: 0); otherwise one containing "-closeAfterDump" or "-repairAfterDump" sets that
// option. A number that is not one, or beyond the range of long, is fatal (1061).
struct DumpOptions
{
    bool dumpMode = false;
    bool closeAfterDump = false;
    bool repairAfterDump = false;
    long maxDumpFiles = 0;
};
DumpOptions ReadDumpOptions(DiagStream& diag, int argc, char** argv);

// The current application: the one the SIGINT handler records into and the SIGFPE handler
// reaches. Returns only after a handler still working on the previous one has finished, so that
// the previous one may be freed at once. nullptr before the first application and between two.
void SetCurrentApplication(ModellApplication* application) noexcept;

// Stops the SIGFPE handler from reaching application's sub-models when it is the current
// application (the SIGINT handler keeps recording into it); returns after a handler still working
// on it has finished.
void ReleaseFloatingPointTarget(const ModellApplication* application) noexcept;

// SIGFPE handler. A signal sent by another process (kill) arms the reports of the current
// application's sub-models and writes "floating point error\n" to standard output when it armed
// them, or when there is no current application. A signal raised by a trapping instruction
// cannot be returned from (the instruction would trap again for ever): the handler writes the
// text and restores the default action, which then ends the process.
void OnFloatingPointError(int signal, siginfo_t* info, void* context);
// Installs OnFloatingPointError for SIGFPE.
void InstallFloatingPointHandler();
