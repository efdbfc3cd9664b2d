#pragma once

#include <cstdio>
#include <string>

class DiagStream;

// The model-state file is written section by section, by several modules one after the other, into
// a temporary file beside it (its name followed by kTemporarySuffix, in the same directory). It
// takes its name only when every section of every instance is complete, so that a failed write
// leaves no partial file: the state of an earlier run stays as it was, or there is none.
namespace statefile
{

inline constexpr const char* kTemporarySuffix = ".part";

// Forgets the files of an earlier run: called before the releases that write the sections.
void Begin();
// Opens the temporary file of path for a section: a new file, or (append) at its end. Null when
// it cannot be opened, which is remembered as a failure. Outside Begin and Commit (a module
// released on its own) the file itself is opened.
std::FILE* OpenSection(const std::string& path, bool append);
// Closes the section's file; a failed write before (the stream's error state) or a failed close
// is remembered as a failure. Returns whether the section is complete.
bool CloseSection(std::FILE* file);
// A section that could not be written for another reason.
void SectionFailed();
// After the last section, on every instance (collective): when every instance wrote all its
// sections, each temporary file takes its name. Otherwise every temporary file is removed and the
// run ends with code 18 naming the file. Does nothing when no section was written anywhere.
void Commit(DiagStream& diag);

}  // namespace statefile
