#pragma once

#include <cstdio>
#include <string>

class DiagStream;

// The model-state file is written section by section, by several modules one after the other.
// Between Begin and Commit the sections are held in memory; Commit writes every instance's file
// into a temporary file beside it (its name followed by kTemporarySuffix, in the same directory),
// which takes its name only when the files of every instance are complete. So a failure anywhere
// in between (a section, or any other file written by the releases) leaves no partial file: the
// state of an earlier run stays as it was, or there is none.
namespace statefile
{

inline constexpr const char* kTemporarySuffix = ".part";

// Forgets the sections of an earlier run: called before the releases that write the sections.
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
// After the last section, on every instance (collective): when every instance has all its
// sections, each writes its files into their temporary files, and when every instance wrote them
// all, each temporary file takes its name. Otherwise every temporary file is removed and the run
// ends with code 18 naming the file. Does nothing when no section was written anywhere.
void Commit(DiagStream& diag);
// Drops what was held since Begin, on this instance alone: for a failure that ends the run before
// Commit. Nothing of it is on disk yet.
void Abandon();

}  // namespace statefile
