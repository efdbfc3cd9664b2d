#include "app/programentry.h"

#include <mpi.h>
#include <omp.h>
#include <sched.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/modapuzr.h"
#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridwritequeue.h"
#include "framework/mpiwait.h"
#include "framework/runlock.h"

namespace programentry
{

namespace
{

constexpr const char* kLevelOption = "-diaglevel:";
constexpr const char* kFileOption = "-diagfile:";

bool StartsWith(const char* text, const char* prefix)
{
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The release of the version text; the '$' markers are those of a version-control keyword.
constexpr const char* kVersionNumber = "1.0.0";
constexpr const char* kLastChange = "$Date: 2026-12-14 $";

// Messages of failing instances to the first one, apart from every other message of the model.
MPI_Comm failureChannel = MPI_COMM_NULL;
constexpr int kFailureCodeTag = 1;
constexpr int kFailureTextTag = 2;
// How long an instance other than the first waits for the first to end the program with the agreed
// code before it ends it itself (the first may be held in an exchange with the failed instance).
constexpr auto kFirstInstanceWait = std::chrono::seconds(3);
// How long the first instance, failing itself, waits for the messages of others failing with it.
constexpr auto kOthersGrace = std::chrono::milliseconds(500);

int WorldRank()
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

// How the first instance's diagnostics file names the failure of another instance (rank).
std::string OtherInstanceFailure(int rank, int code, const std::string& text)
{
    return "instance " + std::to_string(rank + 1) + " failed with code " + std::to_string(code) +
           ": " + text;
}

// First instance: logs the failures other instances sent, each once.
void LogOtherFailures(DiagStream& diag, std::chrono::steady_clock::time_point until)
{
    if (failureChannel == MPI_COMM_NULL)
    {
        return;
    }
    // Each other instance reports once at most: once all have, there is nothing left to wait for.
    int others = 0;
    MPI_Comm_size(failureChannel, &others);
    --others;
    int reported = 0;
    do
    {
        int waiting = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, kFailureCodeTag, failureChannel, &waiting, &status);
        if (waiting == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const int from = status.MPI_SOURCE;
        int code = 0;
        MPI_Recv(&code, 1, MPI_INT, from, kFailureCodeTag, failureChannel, MPI_STATUS_IGNORE);
        MPI_Probe(from, kFailureTextTag, failureChannel, &status);
        int length = 0;
        MPI_Get_count(&status, MPI_CHAR, &length);
        std::string text(static_cast<std::size_t>(length), '\0');
        MPI_Recv(text.data(), length, MPI_CHAR, from, kFailureTextTag, failureChannel,
                 MPI_STATUS_IGNORE);
        // A failure that every instance agreed on is told once, by the first instance's own.
        const std::string& own = diag.FirstFatal();
        if (own.empty() || text.compare(0, own.size(), own) != 0)
        {
            diag << "FATAL: " << OtherInstanceFailure(from, code, text) << DiagStream::kEndEntry;
        }
        ++reported;
    } while (reported < others && std::chrono::steady_clock::now() < until);
}

}  // namespace

void OpenFailureChannel()
{
    MPI_Comm_dup(MPI_COMM_WORLD, &failureChannel);
}

int DiagLevelOf(std::string_view word)
{
    std::string upper(word);
    for (char& c : upper)
    {
        if (c >= 'a' && c <= 'z')
        {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    constexpr const char* kLevels[] = {"FATAL", "ERROR", "WARNING", "INFO"};
    for (int level = 0; level < 4; ++level)
    {
        if (upper == kLevels[level])
        {
            return level;
        }
    }
    return upper.empty() || upper == "DEBUG" ? 4 : kUnknownDiagLevel;
}

bool IsDiagOption(const char* argument)
{
    return StartsWith(argument, kLevelOption) || StartsWith(argument, kFileOption);
}

bool IsDumpOption(const char* argument)
{
    if (argument == nullptr)
    {
        return false;
    }
    for (const char* option : {"-dumpmode", "-closeAfterDump", "-repairAfterDump"})
    {
        if (std::strstr(argument, option) != nullptr)
        {
            return true;
        }
    }
    return false;
}

DiagOptions ReadDiagOptions(int argc, char** argv)
{
    DiagOptions options;
    for (int i = 1; i < argc; ++i)
    {
        if (StartsWith(argv[i], kLevelOption))
        {
            const int level = DiagLevelOf(argv[i] + std::strlen(kLevelOption));
            if (level == kUnknownDiagLevel)
            {
                if (options.unknownLevelOption.empty())
                {
                    options.unknownLevelOption = argv[i];
                }
                continue;
            }
            options.level = level;
        }
        else if (StartsWith(argv[i], kFileOption))
        {
            options.fileName = argv[i] + std::strlen(kFileOption);
        }
    }
    return options;
}

std::string VersionText()
{
    std::string text = std::string("Richards ") + kVersionNumber + " " + kLastChange + " built " +
                       __DATE__ + " " + __TIME__;
    text.erase(std::remove(text.begin(), text.end(), '$'), text.end());
    return text;
}

void WriteConsoleByLines()
{
    // A buffer of its own: asked for without one, the C library keeps the one-character buffer of
    // an unbuffered stream and so writes every piece of a line on its own.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOLBF, sizeof buffer);
}

void LogBanner(DiagStream& diag)
{
    diag << std::string(76, '-') << DiagStream::kEndEntry;
    diag << "Tarnu-Qov (MPI) " << DiagStream::kEndEntry;
    diag << "64-bit Version on Linux " << DiagStream::kEndEntry;
    diag << "Version: " << VersionText() << DiagStream::kEndEntry;
    diag << "Tarnu: distributed, physically based hydrological model" << DiagStream::kEndEntry;
    diag << "water balance and runoff of river basins on a regular grid, soil water by the "
            "Richards equation"
         << DiagStream::kEndEntry;
    diag << std::string(75, '-') << DiagStream::kEndEntry;
    // Every whole line is out already (the console is line-buffered); a flush would send the next
    // line's "(mpi-rank  0) " on its own, and another instance's line could then follow it.
}

void ReportInstance(DiagStream& diag)
{
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    if (rank != 0)
    {
        std::printf("\n this is the MPI-Version of Tarnu, here is instance %d of %d\n", rank + 1,
                    size);
        return;
    }
    diag << "\n this is the MPI-Version of Tarnu, here is instance " << 1 << " of " << size
         << DiagStream::kEndEntry;
}

void ReportOpenMPThreads(DiagStream& /*diag*/)
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
#pragma omp parallel
    {
        std::printf("This is OpenMP thread %d\n", omp_get_thread_num());
#pragma omp barrier
        if (omp_get_thread_num() == 0)
        {
            std::printf("*** There are %d OpenMP threads total for MPI process %d\n",
                        omp_get_num_threads(), rank);
        }
    }
    std::fflush(nullptr);
    std::cout.flush();
}

namespace
{

constexpr const char* kWaitPolicyVariable = "OMP_WAIT_POLICY";
constexpr const char* kSpinCountVariable = "GOMP_SPINCOUNT";
constexpr const char* kRestartVariable = "TARNU_RESTART";

bool IsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool ThreadsOutnumberCores(const char* localInstances, const char* ompNumThreads, int processors,
                           int machineCores)
{
    // A list ("4,2") gives the outermost level first.
    const long threads = ompNumThreads != nullptr ? std::atol(ompNumThreads) : 0;
    if (threads <= 0)
    {
        return false;
    }
    const long instances = localInstances != nullptr ? std::max(std::atol(localInstances), 1L) : 1;
    // The node's instances run on at most the machine's cores, and on at most as many as their
    // masks hold together: instances bound to cores of their own (mpiexec -bind-to core) each
    // count their own threads against their own cores, instances that are not bound share all.
    const long together =
        std::min(static_cast<long>(std::max(machineCores, processors)), instances * processors);
    return threads > processors || instances * threads > together;
}

bool MachineLoadExceedsCores()
{
    double load[1] = {0.0};
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return getloadavg(load, 1) == 1 && cores > 0 && load[0] > static_cast<double>(cores);
}

std::string ProgramFileToStart(const char* argument0, const char* pathVariable)
{
    if (argument0 == nullptr || argument0[0] == '\0')
    {
        return "";
    }
    std::vector<std::string> candidates;
    if (std::strchr(argument0, '/') != nullptr)
    {
        candidates.emplace_back(argument0);
    }
    else
    {
        // Started by name: the shell found it on the search path, an empty entry being the
        // working directory.
        const std::string path = pathVariable != nullptr ? pathVariable : "";
        std::size_t begin = 0;
        while (begin <= path.size())
        {
            std::size_t end = path.find(':', begin);
            end = end == std::string::npos ? path.size() : end;
            const std::string directory = path.substr(begin, end - begin);
            candidates.push_back((directory.empty() ? "." : directory) + "/" + argument0);
            begin = end + 1;
        }
    }
    struct stat running = {};
    if (stat("/proc/self/exe", &running) != 0)
    {
        return "";
    }
    for (const std::string& candidate : candidates)
    {
        struct stat named = {};
        if (stat(candidate.c_str(), &named) == 0 && named.st_dev == running.st_dev &&
            named.st_ino == running.st_ino && access(candidate.c_str(), X_OK) == 0)
        {
            return candidate;
        }
    }
    return "";
}

namespace
{

std::string LowerCase(const char* text)
{
    std::string word(text);
    for (char& c : word)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

}  // namespace

bool RestartRefused(const char* value)
{
    if (value == nullptr)
    {
        return false;
    }
    const std::string word = LowerCase(value);
    return word == "0" || word == "no" || word == "off" || word == "false";
}

void StartWithSleepingThreadsWhereShared(char** argv)
{
    if (IsSet(kWaitPolicyVariable) || IsSet(kSpinCountVariable) ||
        RestartRefused(std::getenv(kRestartVariable)))
    {
        return;
    }
    cpu_set_t mine;
    CPU_ZERO(&mine);
    const char* localInstances = std::getenv("MPI_LOCALNRANKS");  // MPICH, Intel MPI
    if (localInstances == nullptr)
    {
        localInstances = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");  // Open MPI
    }
    const bool outnumbered =
        sched_getaffinity(0, sizeof mine, &mine) == 0 &&
        ThreadsOutnumberCores(localInstances, std::getenv("OMP_NUM_THREADS"), CPU_COUNT(&mine),
                              static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    if (!outnumbered && !MachineLoadExceedsCores())
    {
        return;
    }
    // The file that argv[0] names, and only when it is the program that runs: under a tool that
    // runs the program on its own (valgrind, the dynamic loader) the running file is the tool's,
    // which would not take the program's arguments. Started under that name, the process keeps
    // it (ps, top and pgrep show the program, not "exe").
    const std::string program = ProgramFileToStart(argv[0], std::getenv("PATH"));
    if (program.empty() || setenv(kWaitPolicyVariable, "passive", 1) != 0)
    {
        return;
    }
    // The process and everything it inherited (its launcher's connection, its files, its signal
    // mask) stay.
    execv(program.c_str(), argv);
    unsetenv(kWaitPolicyVariable);
}

double ThreadSpinRounds()
{
    // The runtime takes a spin count given over the one the policy implies.
    if (IsSet(kSpinCountVariable))
    {
        // "infinite" and "infinity" read as infinity.
        return std::max(std::strtod(std::getenv(kSpinCountVariable), nullptr), 0.0);
    }
    const char* policy = std::getenv(kWaitPolicyVariable);
    if (policy != nullptr && strcasecmp(policy, "passive") == 0)
    {
        return 0.0;
    }
    return policy != nullptr && strcasecmp(policy, "active") == 0 ? 3e10 : kRuntimeSpinRounds;
}

void ReportThreadWaits(DiagStream& diag)
{
    // A word that is neither a no nor a yes would start again silently where the user meant no.
    if (const char* restart = std::getenv(kRestartVariable);
        restart != nullptr && !RestartRefused(restart))
    {
        const std::string word = LowerCase(restart);
        if (word != "1" && word != "yes" && word != "on" && word != "true")
        {
            diag << "WARNING: " << kRestartVariable << "=" << restart
                 << " is none of no, 0, off, false (never start again) or yes, 1, on, true: "
                    "taken as yes"
                 << DiagStream::kEndEntry;
        }
    }
    const char* policy = std::getenv(kWaitPolicyVariable);
    const char* spins = std::getenv(kSpinCountVariable);
    const std::string variables = std::string("(") + kWaitPolicyVariable + "=" +
                                  (policy != nullptr ? policy : "") + ", " + kSpinCountVariable +
                                  "=" + (spins != nullptr ? spins : "") + ")";
    if (ThreadSpinRounds() == 0.0)
    {
        diag << "INFO: idle OpenMP threads sleep at once " << variables << DiagStream::kEndEntry;
        return;
    }
    if (MachineLoadExceedsCores())
    {
        diag << "WARNING: the machine's load exceeds its cores, and idle OpenMP threads spin "
                "before they sleep "
             << variables
             << ": on cores that other work shares this can make a run many times slower; set "
             << kWaitPolicyVariable << "=passive and " << kMpiWaitVariable << "=sleep"
             << DiagStream::kEndEntry;
        return;
    }
    diag << "INFO: idle OpenMP threads spin before they sleep " << variables
         << "; where other work shares the cores set " << kWaitPolicyVariable << "=passive and "
         << kMpiWaitVariable << "=sleep" << DiagStream::kEndEntry;
}

int ShareOfCores(int nodeCores, int instancesOnNode, int processors)
{
    return std::max(1, std::min(nodeCores / std::max(instancesOnNode, 1), processors));
}

namespace
{

// The instances on this instance's node and the cores they may run on together (collective).
struct NodeShare
{
    int instances = 1;
    int cores = 1;       // the node's cores that any of its instances may run on
    int processors = 1;  // those this instance may run on
};

NodeShare ShareOfNode()
{
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    NodeShare share;
    MPI_Comm_size(node, &share.instances);
    // The node's cores are those any of its instances may run on: all of them for instances that
    // are not bound, the bound ones otherwise, those of taskset for a job restricted by it.
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0)
    {
        for (int cpu = 0; cpu < omp_get_num_procs() && cpu < CPU_SETSIZE; ++cpu)
        {
            CPU_SET(cpu, &mine);
        }
    }
    cpu_set_t all;
    MPI_Allreduce(&mine, &all, static_cast<int>(sizeof mine), MPI_BYTE, MPI_BOR, node);
    MPI_Comm_free(&node);
    share.cores = CPU_COUNT(&all);
    share.processors = CPU_COUNT(&mine);
    return share;
}

}  // namespace

int ChooseThreadCount(DiagStream& diag, const char* ompNumThreads)
{
    if (ompNumThreads != nullptr && ompNumThreads[0] != '\0')
    {
        return 0;
    }
    const NodeShare node = ShareOfNode();
    const int threads = ShareOfCores(node.cores, node.instances, node.processors);
    omp_set_num_threads(threads);
    diag << "INFO: OMP_NUM_THREADS is not set: instance " << diag.Rank() + 1 << " runs " << threads
         << " OpenMP thread(s), its share of the " << node.cores << " cores that the "
         << node.instances << " instance(s) on its node may run on (set OMP_NUM_THREADS to choose)"
         << DiagStream::kEndEntry;
    return threads;
}

MpiWaitForm ChooseMpiWait(DiagStream& diag, const char* value)
{
    const std::optional<MpiWaitChoice> choice = ParseMpiWaitChoice(value);
    if (!choice)
    {
        diag << "FATAL: " << kMpiWaitVariable << "=" << value << " names no way to wait ("
             << kMpiWaitWords << ")" << DiagStream::kEndEntry;
        throw kCommandLineError;
    }
    MpiWaitForm form = *choice == MpiWaitChoice::kSpin ? MpiWaitForm::kSpin : MpiWaitForm::kSleep;
    NodeShare node;
    const int threads = omp_get_max_threads();
    if (*choice == MpiWaitChoice::kAuto)
    {
        // On every instance: the instances of one node decide alike, those of other nodes for
        // their own node.
        node = ShareOfNode();
        form = AutoMpiWaitForm(node.instances, threads, node.cores);
    }
    const char* verb = form == MpiWaitForm::kSpin ? "spin" : "sleep";
    diag << "INFO: " << kMpiWaitVariable << " is "
         << (*choice == MpiWaitChoice::kAuto ? "auto" : verb) << ": the instances " << verb
         << " while they wait for each other";
    if (*choice == MpiWaitChoice::kAuto)
    {
        diag << ", as the " << node.instances << " instance(s) on the first instance's node with "
             << threads << " thread(s) each "
             << (form == MpiWaitForm::kSpin ? "do not outnumber" : "outnumber") << " its "
             << node.cores << " cores (set " << kMpiWaitVariable << " to spin or sleep to choose)";
    }
    diag << DiagStream::kEndEntry;
    SetMpiWaitForm(form);
    return form;
}

std::string UsageText()
{
    return "usage: tarnu <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
           "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] "
           "[-dumpmode[:<maxdumpfiles>]] [-closeAfterDump|-repairAfterDump]\n"
           "       tarnu -h|--help  (this text)\n"
           "environment: TARNU_MPI_WAIT=spin|sleep|auto  how an instance waits for the others: "
           "spin (a core per instance), sleep (instances outnumber the cores), auto (default: "
           "spin where the instances of a node with their threads do not outnumber its cores)\n"
           "             TARNU_RESTART=no  never start again with OMP_WAIT_POLICY=passive where "
           "threads outnumber the cores\n";
}

std::string DumpOptionsText()
{
    return "\n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in "
           "Richards approach only) leave the expected range, a dumpfile is written containing "
           "the actual internal registers (can be used for debugging) "
           "\n-closeAfterDump: Tarnu stops the program execution immediately (usefull to "
           "prevent the hard disk from beeing filled up with dumpfiles)"
           "\n-repairAfterDump: let Tarnu try to repair the unexpected results, e.g. a soil "
           "temperature that is higher or lower than that of both neighboring soil layers will "
           "be set to the maxumum/minimum of the neighboring layers etc. Although the error is "
           "repaired it may well happen that the hard disk is flooded with other dump files.";
}

void LogUsage(DiagStream& diag)
{
    diag << "FATAL: \n" << UsageText() << DiagStream::kEndEntry;
    diag << "INFO: " << DumpOptionsText() << DiagStream::kEndEntry;
}

bool AsksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            return true;
        }
    }
    return false;
}

void PrintHelp(std::ostream& out)
{
    // An answer asked for, not a diagnostic: no banner, no diagnostics file, once per launch.
    if (WorldRank() == 0)
    {
        out << UsageText() << DumpOptionsText() << "\n" << std::flush;
    }
}

void RefuseUnknownDiagLevel(DiagStream& diag, const DiagOptions& options)
{
    if (options.unknownLevelOption.empty())
    {
        return;
    }
    // A mistyped level would otherwise fill the file with every DEBUG line, or hide nothing that
    // the user asked to hide, without a word.
    LogUsage(diag);
    diag << "FATAL: unknown diagnostics level in the option " << options.unknownLevelOption
         << " (FATAL, ERROR, WARNING, INFO or DEBUG)" << DiagStream::kEndEntry;
    throw kCommandLineError;
}

int RunControlFiles(DiagStream& diag, int argc, char** argv)
{
    int exitCode = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (IsDiagOption(argv[i]) || IsDumpOption(argv[i]))
        {
            continue;
        }
        // On every way out the handlers let go of the application before it is freed.
        struct Current
        {
            std::unique_ptr<ModellApplication> application = std::make_unique<ModellApplication>();
            ~Current() { SetCurrentApplication(nullptr); }
        } current;
        BeginCtrlCSetUp();
        current.application->init(&diag, argc, argv, i);
        SetCurrentApplication(current.application.get());
        exitCode = 0;
        ArmCtrlC();
        InstallFloatingPointHandler();
        exitCode = current.application->run();
        current.application->ClearMemory();
        // Every output and the state are written: the output directory is free for the next run.
        runlock::ReleaseAtEnd();
        // A file that could not be written at the end, told already: the job ends with its code
        // on every instance alike, and the control files after it stay unrun.
        if (current.application->EndFailure() != 0)
        {
            return current.application->EndFailure();
        }
        // A scheduler's SIGTERM ends the job, not only the simulation under way; one that came
        // during the end of the run leaves a complete run, but the control files after it unrun.
        // Every instance ends alike, also where the signal reached one instance alone.
        int terminate = TerminateRequested() ? 1 : 0;
        MPI_Allreduce(MPI_IN_PLACE, &terminate, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (terminate != 0)
        {
            exitCode = exitCode == 0 ? kCtrlCEndOfRun : exitCode;
            break;
        }
    }
    return exitCode;
}

void AbortAllInstances(DiagStream* diag, int code, std::string_view what)
{
    const int rank = WorldRank();
    if (diag != nullptr && rank != 0 && failureChannel != MPI_COMM_NULL)
    {
        // Only the first instance writes the console and the diagnostics file, and only its end
        // sets the status: it gets this instance's message, logs it and ends every instance with
        // its own code, the one it prints.
        // The first FATAL names the cause; the later ones only how it passed up to here.
        const std::string text = diag->FirstFatal().empty()
                                     ? std::string(what)
                                     : diag->FirstFatal() + " (" + std::string(what) + ")";
        MPI_Request requests[2];
        MPI_Isend(&code, 1, MPI_INT, 0, kFailureCodeTag, failureChannel, &requests[0]);
        MPI_Isend(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, kFailureTextTag,
                  failureChannel, &requests[1]);
        const auto until = std::chrono::steady_clock::now() + kFirstInstanceWait;
        while (std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The first instance went on (it waits in an exchange with this one): this instance ends
        // every instance itself, and says why on its own console and in the first instance's
        // diagnostics file, which the first instance, ended with it, cannot write any more.
        diag->AppendFatalToFirstInstanceFile(OtherInstanceFailure(rank, code, text));
        diag->AppendFatalToFirstInstanceFile("Program aborted with exit code " +
                                             std::to_string(code));
        std::cout << "\n(mpi-rank " << std::setw(2) << rank << ") FATAL: " << text << "\n(mpi-rank "
                  << std::setw(2) << rank << ") FATAL: Program aborted with exit code " << code
                  << std::endl;
        delete diag;
        EndAllInstances(code);
    }
    if (diag != nullptr)
    {
        *diag << "FATAL: " << std::string(what) << DiagStream::kEndEntry;
        int instances = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &instances);
        if (rank == 0 && instances > 1)
        {
            LogOtherFailures(*diag, std::chrono::steady_clock::now() + kOthersGrace);
        }
        *diag << "FATAL: Program aborted with exit code " << code << DiagStream::kEndEntry;
        diag->CloseDiagFile();
        delete diag;
    }
    else
    {
        // Nothing else can show why the program ends.
        std::cerr << "FATAL: " << what << "\nFATAL: Program aborted with exit code " << code
                  << std::endl;
    }
    EndAllInstances(code);
}

void EndWithLauncher()
{
    if (std::getenv("PMI_RANK") == nullptr)
    {
        return;
    }
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The launcher's process may have ended before the request took effect.
    if (getppid() != parent)
    {
        std::raise(SIGKILL);
    }
}

void EndAllInstances(int code)
{
    // A grid begun is finished, not cut by the end of the process.
    GridWriteQueue::Process().Wait();
    // Whichever instance ends the run frees the output directory: the launcher kills the others.
    runlock::ReleaseNow();
    std::fflush(nullptr);
    int instances = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &instances);
    if (instances == 1)
    {
        // Nobody else to end. After an abort, or an exit without MPI_Finalize, the launcher at
        // times reports status 1 ("Hangup") in place of the code when the machine is busy.
        MPI_Finalize();
        // _Exit skips the leak check of the sanitizer build, which would otherwise never look at
        // a failed run: it runs here, and leaks end the process with its own status.
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();
#endif
        std::_Exit(code);
    }
    // The launcher forwards an instance's output asynchronously and drops what is still on its
    // way when the abort reaches it: give it a moment, or the reason for the end may be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    MPI_Abort(MPI_COMM_WORLD, code);
    // MPI_Abort does not return; should the library ever do so, no instance may go on.
    std::_Exit(code);
}

}  // namespace programentry
