#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/diagstream.h"

// The state that a run leaves for a warm start is one commit of many files: every instance's
// model-state file (written section by section by several modules), and the state grids and
// stacks that the sub-models write at the end.
//
// - The sections are held in memory between Begin and Commit; a state grid is written under its
//   name followed by kTemporarySuffix (Stage), in the same directory.
// - Commit (collective) writes the held files beside their names as well, flushes every file and
//   its directory to the disk, and the instances agree that all are complete. Then the first
//   instance writes the commit marker (kCommitMarker in the output directory, flushed): the run's
//   identity and every file of the new state with its size and checksum. Only then does every
//   temporary file take its name; when every instance renamed all its files, the marker is
//   removed.
// - A failure before the marker leaves the earlier state whole (the temporary files are removed,
//   or, after a crash, left unread). A failure after it leaves the marker: the next run's set-up
//   (Recover) completes it, renaming only temporary files that are, by size and checksum, the
//   files the marker lists. So a warm start finds the whole new state or the whole old one,
//   never a mix: a marker that cannot be completed is left as it is, and no file it lists is read.
namespace statefile
{

inline constexpr const char* kTemporarySuffix = ".part";
inline constexpr const char* kCommitMarker = "model_state.commit";

// The run commits its state at its end: from now on Stage gives temporary names. Without it (a
// module used on its own) a state file is written under its own name.
void Arm();
// Forgets the sections of an earlier run: called before the releases that write the sections.
// State grids staged before (at the last step) stay with the commit. Arms as well.
void Begin();
// A stream for a section of the file at path: a new file, or (append) after the sections before.
// Null when it cannot be had, which is remembered as a failure. Outside Begin and Commit (a
// module released on its own) the file itself is opened.
std::FILE* OpenSection(const std::string& path, bool append);
// Closes the section's stream; a failed write before (the stream's error state) or a failed close
// is remembered as a failure. Returns whether the section is complete.
bool CloseSection(std::FILE* file);
// A section that could not be written for another reason.
void SectionFailed();
// The name under which to write the state file name (as given to the grid writers, which put
// directory in front unless it begins with "/" or "~"): name + kTemporarySuffix. owner: this
// instance renames it at the commit (for a file that several instances write together, exactly
// one of them). Every instance calls it for a file written together.
std::string Stage(const std::string& name, const char* directory, bool owner);
// After the last section and state grid, on every instance (collective): commits the state as
// above, the marker in markerDirectory (null: the working directory). An incomplete file on any
// instance: every temporary file is removed, and the run ends with code 18 naming the failed
// instance, its file and the cause. Does nothing when no instance has a file.
void Commit(DiagStream& diag, const char* markerDirectory = nullptr);
// Drops what was held and staged since Begin, on this instance alone: for a failure that ends
// the run before Commit. The staged files are removed.
void Abandon();

// Whether Stage gives temporary names (Arm called and no Commit or Abandon since).
bool Armed();
// A state grid or stack that could not be written at the last step: code is the writer's, what
// its FATAL text (naming the instance, the file and the cause). The step and the end of the run go
// on, so that every output keeps the step the run computed; Commit then keeps none of the new state
// and ends the run with code.
// Returns whether it was the first such failure of the run.
bool StagedWriteFailed(int code, const std::string& what);
// After the last step, before any other output is written (collective): when a staged write
// failed on any instance, every instance removes its staged files at once, since they are
// worthless and hold the space the outputs need. Commit then keeps none of the new state.
void DropIfWriteFailed(DiagStream& diag);
// An output (a statistic, the point output) that could not be written at the end of the run, its
// failure already logged naming the file, instance and cause: the run goes on writing the others
// and ends with code once everything else is done.
void OutputFailed(int code, const std::string& name);
// At the very end of the run (collective): a failure kept by StagedWriteFailed or OutputFailed
// is told in one FATAL on every instance; returns the writer's code, with which the run ends (0:
// none failed).
int EndIfWritesFailed(DiagStream& diag);
// Runs write, which writes a file that Stage named; while armed, a failure (its FATAL logged on
// diag) is kept for Commit instead of ending the step.
template <typename Write>
void WriteStaged(DiagStream& diag, Write&& write);

// At set-up, before anything is staged or any state is read, on every instance (collective): a
// commit marker in the directory a warm start reads (stateDirectory) or in the one this run
// writes its state to (outputDirectory; null: the working directory) belongs to an earlier run
// whose commit a failure interrupted. When every file it lists is there, as its temporary file or
// under its name, with the size and checksum the marker gives, the temporary files take their
// names and the marker is removed; otherwise nothing is changed and the files it lists are
// refused to the readers (CheckReadable). Either way a WARNING says what the directory holds.
void Recover(const char* stateDirectory, const char* outputDirectory, DiagStream& diag);
// Before a state file at path is read (modelState: the model-state file, which only a warm start
// reads): ends the run with code 18 when Recover left a marker that lists it, or, for a
// model-state file, a marker that lists nothing readable.
void CheckReadable(DiagStream& diag, const std::string& path, bool modelState);

// Whether directory (empty: the working directory) holds a model-state file: a file that begins
// with the section line of the routing, the soil model or the surface routing, one of which every
// run that writes a model state writes first. A run cut before its end leaves none.
bool HoldsModelState(const std::string& directory);

// CRC-32 (the polynomial of zip and PNG) of size bytes, continuing from crc (0 to begin).
std::uint32_t Checksum(const void* data, std::size_t size, std::uint32_t crc = 0);

// Points of Commit at which a test stops an instance as a crash would: it does nothing more, and
// the other instances stop at their next agreement with it (as the abort of a failed instance
// ends them). instance -1: every instance.
enum class CrashPoint
{
    kNone,
    kBeforeMarker,    // temporary files complete, no marker yet
    kBeforeRenames,   // marker written
    kBetweenRenames,  // the first of the instance's files renamed
    kAfterRenames     // every file renamed, the marker not yet removed
};
void CrashAtForTest(CrashPoint point, int instance);
// Makes the flush of the marker's directory after the marker's rename fail (EIO), as a disk
// failing there would.
void FailMarkerFlushForTest(bool fail);

}  // namespace statefile

template <typename Write>
void statefile::WriteStaged(DiagStream& diag, Write&& write)
{
    try
    {
        write();
    }
    catch (int code)
    {
        if (!Armed())
        {
            throw;
        }
        if (StagedWriteFailed(code, diag.LastFatal()))
        {
            diag << "INFO: the run goes on to the end of its step and writes every output; the "
                    "new state is not kept"
                 << DiagStream::kEndEntry;
        }
    }
}
