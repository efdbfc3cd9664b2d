#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "framework/ctrlc.h"

class DiagStream;

// Files through which a coupled partner model and this model hand each other the turn. The
// application forwards its WaitTicks and WaitForFile operations to these functions.

// Name, in the directory of the target, on which the semaphore text is written before it is moved
// to the target. A unique suffix follows it, so that two writers never share the file.
inline constexpr const char* kTemporarySemaphoreName = "Tarnu_Qov_temporary_semaphore.file";

// Pauses for ticks processor clock ticks (CLOCKS_PER_SEC per second), at least one millisecond:
// the caller polls for a file between pauses, and a shorter pause would keep a processor busy.
void WaitTicks(long ticks);

// Returns 1 once the file name can be opened for binary reading, pausing with wait(ticks) between
// the looks; waits without limit. When ctrlCState is set while waiting, the first instance's
// console (the only instance: coupling runs with one) is asked whether to go on: an answer of 2
// ends the run with code 98; 0, 1 and 3 stay in ctrlCState (1 and 3 ask again at the next look,
// the time loop takes 1 up after the wait); anything else counts as 0. Every integer code thrown
// is logged as a failure of the wait and thrown again. diag may be null: nothing is logged then.
int WaitForFile(
    DiagStream* diag, CtrlCState& ctrlCState, const char* name, long ticks, std::istream& console,
    const std::function<void(long)>& wait = [](long ticks) { WaitTicks(ticks); });

// Places text (none: an empty file) in the file target for the partner: the text is written to a
// new file of its own beside the target and then renamed to the target, so that the partner never
// sees a partly written file and an existing target is replaced at once. Every failure is fatal
// (code 18) and leaves no temporary file behind.
void WriteSemaphoreFile(DiagStream& diag, const char* target, const char* text);

// Renames from to to unless to exists: a dated copy of a partner grid is never replaced. False,
// with error set to the errno value, when the rename failed or to exists (EEXIST).
bool RenameWithoutReplacing(const std::string& from, const std::string& to, int& error);
