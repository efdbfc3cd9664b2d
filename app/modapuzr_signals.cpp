// The signals of the running simulation: which application the handlers reach, and the floating
// point signal that makes the sensitive sub-models report their next checked computation.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "app/modapuzr.h"
#include "evapsnow/etpetr.h"
#include "evapsnow/interzep.h"
#include "evapsnow/snowmod.h"
#include "lateral/gwflow.h"
#include "meteo/expokorr.h"
#include "routing/abfluss.h"
#include "soil/irrigate.h"
#include "soil/unsatzon.h"

namespace
{

std::atomic<ModellApplication*> floatingPointTarget{nullptr};
// Handlers between reading floatingPointTarget and their last use of it.
std::atomic<int> handlersRunning{0};

static_assert(std::atomic<ModellApplication*>::is_always_lock_free);

void WaitForHandlers()
{
    while (handlersRunning.load() != 0)
    {
        std::this_thread::yield();
    }
}

void WriteToStdout(const char* text, std::size_t length)
{
    while (length > 0)
    {
        const ssize_t written = write(STDOUT_FILENO, text, length);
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

void SetFloatingPointAction(void (*handler)(int, siginfo_t*, void*))
{
    struct sigaction act = {};
    if (handler != nullptr)
    {
        act.sa_sigaction = handler;
        act.sa_flags = SA_SIGINFO | SA_RESTART;
    }
    else
    {
        act.sa_handler = SIG_DFL;
    }
    sigemptyset(&act.sa_mask);
    // Cannot fail: the signal number and the action are valid.
    sigaction(SIGFPE, &act, nullptr);
}

constexpr char kMessage[] = "floating point error\n";

}  // namespace

void SetCurrentApplication(ModellApplication* application) noexcept
{
    SetCurrentCtrlCState(application != nullptr ? &application->GetCtrlCState() : nullptr);
    floatingPointTarget.store(application);
    WaitForHandlers();
}

void ReleaseFloatingPointTarget(const ModellApplication* application) noexcept
{
    ModellApplication* expected = const_cast<ModellApplication*>(application);
    if (floatingPointTarget.compare_exchange_strong(expected, nullptr))
    {
        WaitForHandlers();
    }
}

bool ModellApplication::ArmFloatingPointReports()
{
    // Set and not yet reported: the sub-models still have a report to give.
    if (soil != nullptr && soil->GetFloatingPointFlag() != 0)
    {
        return false;
    }
    for (teilmodellklasse* model : {static_cast<teilmodellklasse*>(radiationCorrection.get()),
                                    static_cast<teilmodellklasse*>(evapotranspiration.get()),
                                    static_cast<teilmodellklasse*>(snow.get()),
                                    static_cast<teilmodellklasse*>(interception.get()),
                                    static_cast<teilmodellklasse*>(soil.get()),
                                    static_cast<teilmodellklasse*>(irrigation.get()),
                                    static_cast<teilmodellklasse*>(groundwater.get()),
                                    static_cast<teilmodellklasse*>(routing.get())})
    {
        if (model != nullptr)
        {
            model->SetFloatingPointFlag(1);
        }
    }
    return true;
}

void OnFloatingPointError(int /*signal*/, siginfo_t* info, void* /*context*/)
{
    const int savedErrno = errno;
    // A positive code names the trapping instruction; kill and raise give codes of 0 or below.
    if (info != nullptr && info->si_code > 0)
    {
        WriteToStdout(kMessage, sizeof kMessage - 1);
        SetFloatingPointAction(nullptr);
        errno = savedErrno;
        return;
    }
    handlersRunning.fetch_add(1);
    ModellApplication* application = floatingPointTarget.load();
    const bool report = application == nullptr || application->ArmFloatingPointReports();
    if (report)
    {
        WriteToStdout(kMessage, sizeof kMessage - 1);
    }
    handlersRunning.fetch_sub(1);
    errno = savedErrno;
}

void InstallFloatingPointHandler()
{
    SetFloatingPointAction(OnFloatingPointError);
}
