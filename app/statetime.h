#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "meteo/stationfile.h"

class DiagStream;

// The time of the state that a run leaves. The model-state file ends with a section of its own,
//
//   [model_time]
//   24 20 6 2000 (hour day month year of the last step)
//
// which the sub-models' readers pass over: each looks for its own section line and reads its
// lines in order, never their labels. The state after a step belongs to a run whose first step
// follows it by one step.
namespace statetime
{

inline constexpr const char* kSectionLine = "[model_time]";

// Writes the section at the file's position.
void WriteSection(std::FILE* file, const MeteoDate& lastStep);

// The time of the section in the open file (read from its position on); none when the file holds
// no such section, as a state written before its time was kept. A section line followed by no
// four numbers, or a number outside its range, ends the run with code 71 naming path.
std::optional<MeteoDate> ReadSection(DiagStream& diag, std::FILE* file, const std::string& path);

// The text of the WARNING when the run's start does not follow the state's time by one step of
// stepMinutes, naming both; empty when it does. The dates count whole hours: a step shorter than
// an hour may follow within the same hour.
std::string StartMismatch(const MeteoDate& state, const MeteoDate& start, int stepMinutes,
                          const std::string& path);

}  // namespace statetime
