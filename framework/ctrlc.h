#pragma once

#include <atomic>
#include <cstdint>

// Ctrl-C state of one application: 0 no request; 1 Ctrl-C pressed (set by the SIGINT handler) or,
// after the menu, the answer; 99 end after this step. The application owns it and reads and clears
// it with plain loads and stores; the handler may run on any thread of the instance, hence an
// atomic that is lock-free (and so safe to touch from a signal handler).
using CtrlCState = std::atomic<std::int32_t>;
static_assert(CtrlCState::is_always_lock_free);

// Makes state the one that the SIGINT handler records into: the application's own while it is the
// current application, nullptr before the first one and between two control files. Returns only
// after a handler still working on the previous state has finished, so that the previous owner
// may be freed at once.
void SetCurrentCtrlCState(CtrlCState* state) noexcept;

// SIGINT handler. Ignores further presses until the next ArmCtrlC; records 1 in the current state
// when it holds no request yet and then tells the user on standard output. With no current
// application there is nothing to record into: the press ends the process as the default action
// would, as a press before the first application does.
void OnCtrlC(int signal);

// Installs OnCtrlC for SIGINT.
void ArmCtrlC();

// Restores the default action for SIGINT.
void ResetCtrlC();

// Ignores SIGINT: grid and stack files are not left behind half-done by a press while they are
// open. Writers re-arm the handler afterwards (ArmCtrlC), readers restore the default (ResetCtrlC).
void IgnoreCtrlC();

// Ignores SIGINT for the lifetime of the object and then calls restore (ArmCtrlC after writing,
// ResetCtrlC after reading), also when a fatal error leaves the scope.
class CtrlCIgnored
{
public:
    explicit CtrlCIgnored(void (*restore)()) : restore_(restore) { IgnoreCtrlC(); }
    ~CtrlCIgnored() { restore_(); }
    CtrlCIgnored(const CtrlCIgnored&) = delete;
    CtrlCIgnored& operator=(const CtrlCIgnored&) = delete;

private:
    void (*restore_)();
};
