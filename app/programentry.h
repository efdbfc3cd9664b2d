#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

class DiagStream;
enum class MpiWaitForm;

// The program's entry: the command line, the start-up reports and one simulation per control
// file. main (app/main.cpp) starts and ends MPI around it and aborts every instance on a failure.
namespace programentry
{

// The diagnostics options of the command line. An option given more than once counts as the last.
struct DiagOptions
{
    int level = 4;         // FATAL 0, ERROR 1, WARNING 2, INFO 3, DEBUG 4
    std::string fileName;  // empty: the diagnostics stream's default name
    // The first "-diaglevel:" argument whose word names no level; empty when there is none.
    std::string unknownLevelOption;
};

inline constexpr int kUnknownDiagLevel = -1;
// The level of a "-diaglevel:" word: upper-cased (ASCII letters only) FATAL 0, ERROR 1, WARNING 2,
// INFO 3, DEBUG and an empty word 4; every other word kUnknownDiagLevel.
int DiagLevelOf(std::string_view word);
DiagOptions ReadDiagOptions(int argc, char** argv);
// "-diaglevel:..." or "-diagfile:...".
bool IsDiagOption(const char* argument);
// An argument that contains "-dumpmode", "-closeAfterDump" or "-repairAfterDump" anywhere; the
// application reads these itself.
bool IsDumpOption(const char* argument);

// Makes standard output line-buffered, with a buffer of its own, so that every console line
// leaves the instance in one piece: the launcher passes the instances' outputs on as they come,
// and a line written in pieces may be cut by another instance's line. After MPI_Init, which leaves
// standard output unbuffered.
void WriteConsoleByLines();

// The version text without its '$' keyword markers.
std::string VersionText();
// The banner, the instance report and the thread report of the start-up.
void LogBanner(DiagStream& diag);
void ReportInstance(DiagStream& diag);
void ReportOpenMPThreads(DiagStream& diag);

// The OpenMP runtime reads how its idle threads wait once, as the process starts; no call changes
// it later. By default an idle thread spins 300 000 rounds (about 10 ms) before it sleeps: where
// every thread has a core of its own that is the fastest (threads that sleep at once took a third
// longer on 2 cores of their own, twice as long on 4), but where the cores are shared the spinning
// threads take the time of those they wait for: 1 x 2 on 2 cores shared with two busy processes
// took 2 to 8 times as long as with sleeping threads, 2 x 2 on 2 cores 15 times.
inline constexpr double kRuntimeSpinRounds = 300000;  // the runtime's own count
// Whether the threads of this instance, or of the instances on this node together, outnumber
// the cores they may run on: localInstances the instances the launcher started on the node
// (MPI_LOCALNRANKS of MPICH and Intel MPI, OMPI_COMM_WORLD_LOCAL_SIZE of Open MPI; null: 1),
// ompNumThreads the threads of each (OMP_NUM_THREADS; null or not a count: the program gives each
// instance its share of the cores, which never outnumbers them), processors the cores of this
// instance's mask (sched_getaffinity), machineCores those of the machine. Instances bound to
// cores of their own count their own threads against them; the node's instances together run on
// at most as many cores as their masks hold, and at most on the machine's.
bool ThreadsOutnumberCores(const char* localInstances, const char* ompNumThreads, int processors,
                           int machineCores);
// Whether the machine's load average of the last minute exceeds its cores: other work then shares
// them, whichever this run gets.
bool MachineLoadExceedsCores();
// The file to start the program from once more: argument0 (argv[0]; looked up on pathVariable,
// the search path, when it holds no '/') when it is the file that runs (/proc/self/exe, by device
// and inode), else empty: the running file is then a tool that runs the program (valgrind, the
// dynamic loader), which would not take the program's arguments.
std::string ProgramFileToStart(const char* argument0, const char* pathVariable);
// Whether a value of TARNU_RESTART says no ("0", "no", "off", "false", in any case).
bool RestartRefused(const char* value);
// Unless the user chose (OMP_WAIT_POLICY or GOMP_SPINCOUNT set and not empty, or TARNU_RESTART
// saying no), starts the program once more, as the same process under the same name with the same
// arguments, with OMP_WAIT_POLICY=passive where its cores are shared as far as it can see:
// ThreadsOutnumberCores or MachineLoadExceedsCores as it starts. Not under a tool that runs it
// (ProgramFileToStart). Called first in main, before MPI starts; returns where nothing is to be
// done, in the new start, and where the new start failed (the runtime's default then stands).
void StartWithSleepingThreadsWhereShared(char** argv);
// The rounds an idle OpenMP thread spins before it sleeps, as the variables the runtime started
// with give them (GOMP_SPINCOUNT over OMP_WAIT_POLICY: passive 0, active 3e10, else the runtime's).
double ThreadSpinRounds();
// Says on the diagnostics stream how idle OpenMP threads wait, and, where they spin, what to set
// on a shared machine: a WARNING where the machine's load exceeds its cores.
void ReportThreadWaits(DiagStream& diag);
// The OpenMP threads of an instance when the user sets none: its share of the nodeCores cores of
// its node (the processors the instances there may run on together) among the instancesOnNode
// instances there, at most the processors it may run on itself, at least 1.
int ShareOfCores(int nodeCores, int instancesOnNode, int processors);
// Unless ompNumThreads (OMP_NUM_THREADS of the environment) sets the thread count, gives this
// instance its share of the cores of its node (the instances sharing a node found by MPI's
// shared-memory split; collective over all instances), so that instances on one node do not each
// start a thread per core, and says so on the diagnostics stream. Returns the count set, 0 when the
// user's setting stands.
int ChooseThreadCount(DiagStream& diag, const char* ompNumThreads);
// The form of the waits of the blocking MPI calls (framework/mpiwait.h) that value
// (TARNU_MPI_WAIT of the environment, may be null) names; for "auto" or none, spin while the
// instances of the node with their threads do not outnumber its cores (collective over all
// instances: after ChooseThreadCount), else sleep, and say so on the diagnostics stream. Sets and
// returns it; a value that names no form is a FATAL naming the variable, the value and the words,
// code 2.
MpiWaitForm ChooseMpiWait(DiagStream& diag, const char* value);
// The usage text (ends with a newline) and the notes on the dump options.
std::string UsageText();
std::string DumpOptionsText();
// Both, logged when the program gets no argument.
void LogUsage(DiagStream& diag);
// Whether an argument is "-h" or "--help": the program then prints the usage alone and ends with 0.
bool AsksForHelp(int argc, char** argv);
// The usage and the notes on the dump options on out, from the first instance only.
void PrintHelp(std::ostream& out);
// With an unknown level word: the usage text and a FATAL naming the option, then code 2.
void RefuseUnknownDiagLevel(DiagStream& diag, const DiagOptions& options);

// Runs one complete simulation per control file of the command line, in order, and returns the
// result of the last (0 without any). Failures are thrown as their codes. A Ctrl-C or a SIGTERM
// during a set-up ends every instance with status 98 (ModellApplication::EndIfCtrlCDuringSetUp).
// After a SIGTERM the simulation under way ends after its step and no further one runs (status
// 99).
int RunControlFiles(DiagStream& diag, int argc, char** argv);

// Under a launcher, ends this instance when the launcher's process that started it ends: should
// the launcher fail to end an instance after another one aborted, it would wait for ever in its
// next collective operation. Before MPI_Init; nothing outside a launcher (a run under nohup may
// outlive its shell).
void EndWithLauncher();

// The channel on which failing instances send their messages to the first; collective, once
// after MPI_Init.
void OpenFailureChannel();
// Logs the failure that reached the top level, closes diag (may be null) and aborts every instance
// with code as the exit status. An instance other than the first hands its message to the first,
// which logs it to the console and the diagnostics file and ends every instance with its own
// code; only when the first does not end the program within a few seconds (it is held in an
// exchange with the failed instance) does the failed instance print its message and end it.
[[noreturn]] void AbortAllInstances(DiagStream* diag, int code, std::string_view what);
// Ends every instance at once with status code, without releasing anything; what was written to
// the console is given a moment to reach it.
[[noreturn]] void EndAllInstances(int code);

}  // namespace programentry
