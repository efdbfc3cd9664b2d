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
// current application, nullptr before the first one and between two control files. A press kept
// from a set-up (BeginCtrlCSetUp) and not yet taken passes to the new state, so that its menu comes
// at the first step. Returns only after a handler still working on the previous state has
// finished, so that the previous owner may be freed at once.
void SetCurrentCtrlCState(CtrlCState* state) noexcept;

// From now until the next SetCurrentCtrlCState, a simulation is being set up: there is no time
// step to show a menu at, and an instance killed by a press would leave the others waiting or
// the launcher guessing. Every press is kept for the set-up's own checks (TakeSetUpCtrlC), never
// ignored and never ending the process, whatever the readers and writers do with SIGINT meanwhile.
// Installs OnCtrlC.
void BeginCtrlCSetUp() noexcept;

// 1 when a press was kept during the set-up since the last call, else 0; the press is taken.
int TakeSetUpCtrlC() noexcept;

// SIGINT handler. Records 1 in the current state when it holds no request yet and then tells the
// user on standard output; further presses are ignored until the next ArmCtrlC, except during a
// set-up, when the handler stays. With no current application and no set-up there is nothing to
// record into: the press ends the process as the default action would.
void OnCtrlC(int signal);

// Installs OnCtrlC for SIGINT.
void ArmCtrlC();

// Restores the default action for SIGINT (during a set-up, and while the writes-pending query
// answers true: installs OnCtrlC).
void ResetCtrlC();

// Tells whether files are being written in the background, which the default action would cut.
using WritesPendingQuery = bool (*)();
// The query of ResetCtrlC (nullptr: no files are written in the background). Returns the one it
// replaces.
WritesPendingQuery SetWritesPendingQuery(WritesPendingQuery pending) noexcept;

// Ignores SIGINT: grid and stack files are not left behind half-done by a press while they are
// open. Writers re-arm the handler afterwards (ArmCtrlC), readers restore the default (ResetCtrlC).
// During a set-up OnCtrlC stays: it only records, so that a file is never cut by it.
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

// SIGTERM, as a batch scheduler sends at a job's time limit (and SIGKILL after a grace time): the
// handler only records the request and tells the user; a run ends after its current step as
// after Ctrl-C answer 1, with every output and the model state written, a set-up at its next
// stage. The request holds for the rest of the process: no further control file is run. Armed
// once MPI has started, for the rest of the process.
void ArmTerminate();
bool TerminateRequested() noexcept;
void OnTerminate(int signal);
