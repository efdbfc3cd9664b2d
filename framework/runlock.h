#pragma once

#include <string>

class DiagStream;

// One run at a time per output directory. Two runs writing one directory mix their outputs and
// their model states without a trace, so a run holds each directory it writes into from its set-up
// to its end by a lock file (kLockName) that names the run: host, process, start time and control
// file. The file is made whole beside its name and linked to it, which fails when the name exists,
// also over NFS; so it is never seen half written.
//
// - A lock that names a process on this host that no longer runs (or whose number another process
//   took since) is left by a run that was killed: it is taken over with a WARNING.
// - A lock from another host is never taken over: this host cannot see that host's processes.
// - Any instance of the run can remove the lock (every instance knows its path and text), and it
//   removes it only while the file still names this run.
namespace runlock
{

inline constexpr const char* kLockName = "tarnu_run.lock";

// The directory that the files named "<prefix><name>" go to: everything up to the last '/' of
// prefix, "." without one (null or empty: the working directory).
std::string DirectoryOf(const char* prefix);

// The text of a lock naming this process; controlFile names the run's control file.
std::string LockText(const std::string& controlFile);

// Whether the run a lock text names may still be writing: false only for a lock from this host
// whose process has ended (no process of that number, or one started at another time).
bool HolderMayRun(const std::string& lockText);

// A lock text in words for a message: "process 4711 on host node1, started ... (control file x)".
std::string HolderText(const std::string& lockText);

// At set-up, on every instance (collective): the first instance takes the lock of directory
// (created when missing) and every instance learns the outcome. A directory that another run
// holds ends the run with code 26 naming the directory, the run holding it and how to free it; a
// lock left by an ended run on this host is taken over with a WARNING. Holding the same directory
// twice is fine.
void Hold(DiagStream& diag, const std::string& directory, const std::string& controlFile);

// At the normal end of a run, on every instance (collective): once every instance is through
// writing, the first removes the run's locks.
void ReleaseAtEnd();

// Removes this run's locks from this instance alone, at once: for every end that does not pass
// the normal one (a FATAL, Ctrl-C, an abort). Never throws.
void ReleaseNow() noexcept;

}  // namespace runlock
