#include "framework/ctrlc.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace
{

std::atomic<CtrlCState*> currentState{nullptr};
// What the handler records into while a simulation is set up; currentState points here then.
CtrlCState setUpState{0};
// Handlers between reading currentState and their last use of it.
std::atomic<int> handlersRunning{0};
std::atomic<WritesPendingQuery> writesPending{nullptr};
std::atomic<bool> terminateRequested{false};

static_assert(std::atomic<CtrlCState*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// sigaction is async-signal-safe, so the handler uses it too. SA_RESTART keeps a press from
// failing the blocking calls (console reads, file and MPI I/O) of the interrupted thread.
void InstallSigIntAction(void (*action)(int))
{
    struct sigaction act = {};
    act.sa_handler = action;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    // Cannot fail: the signal number and the action are valid.
    sigaction(SIGINT, &act, nullptr);
}

bool InSetUp()
{
    return currentState.load() == &setUpState;
}

// The readers' and writers' wishes hold once an application runs; during a set-up the handler
// stays.
void SetSigIntAction(void (*action)(int))
{
    InstallSigIntAction(InSetUp() ? OnCtrlC : action);
}

void WriteToStdout(const char* text, std::size_t length)
{
    while (length > 0)
    {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return;  // nowhere to report a lost console message from a signal handler
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void SetCurrentCtrlCState(CtrlCState* state) noexcept
{
    currentState.store(state);
    while (handlersRunning.load() != 0)
    {
        std::this_thread::yield();
    }
    if (state != nullptr && setUpState.exchange(0) != 0)
    {
        std::int32_t noRequest = 0;
        state->compare_exchange_strong(noRequest, 1);
    }
}

void BeginCtrlCSetUp() noexcept
{
    SetCurrentCtrlCState(&setUpState);
    InstallSigIntAction(OnCtrlC);
}

int TakeSetUpCtrlC() noexcept
{
    return setUpState.exchange(0) != 0 ? 1 : 0;
}

void OnCtrlC(int)
{
    const int savedErrno = errno;
    handlersRunning.fetch_add(1);
    CtrlCState* state = currentState.load();
    if (state == nullptr)
    {
        // SIGINT stays blocked until the handler returns; then the default action ends the process.
        InstallSigIntAction(SIG_DFL);
        raise(SIGINT);
    }
    else
    {
        if (state != &setUpState)
        {
            InstallSigIntAction(SIG_IGN);
        }
        std::int32_t noRequest = 0;
        if (state->compare_exchange_strong(noRequest, 1))
        {
            static constexpr char kText[] = "\nCntr-C pressed! please wait...\n\n";
            WriteToStdout(kText, sizeof kText - 1);
        }
    }
    handlersRunning.fetch_sub(1);
    errno = savedErrno;
}

void ArmCtrlC()
{
    SetSigIntAction(OnCtrlC);
}

void ResetCtrlC()
{
    // The default action would cut the grid files still being written in the background.
    const WritesPendingQuery pending = writesPending.load();
    SetSigIntAction(pending != nullptr && pending() ? OnCtrlC : SIG_DFL);
}

void IgnoreCtrlC()
{
    SetSigIntAction(SIG_IGN);
}

WritesPendingQuery SetWritesPendingQuery(WritesPendingQuery pending) noexcept
{
    return writesPending.exchange(pending);
}

void OnTerminate(int)
{
    const int savedErrno = errno;
    if (!terminateRequested.exchange(true))
    {
        static constexpr char kText[] =
            "\nSIGTERM received: the run ends after this step, writing every output and the model "
            "state (in the set-up: at its next stage, writing nothing)\n\n";
        WriteToStdout(kText, sizeof kText - 1);
    }
    errno = savedErrno;
}

void ArmTerminate()
{
    struct sigaction act = {};
    act.sa_handler = OnTerminate;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    // Cannot fail: the signal number and the action are valid.
    sigaction(SIGTERM, &act, nullptr);
}

bool TerminateRequested() noexcept
{
    return terminateRequested.load();
}
