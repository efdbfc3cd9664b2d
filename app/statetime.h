#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "meteo/stationfile.h"

class DiagStream;

// The time and the writer of the state that a run leaves. Every instance's model-state file ends
// with a section of its own,
//
//   [model_time]
//   24 20 6 2000 (hour day month year of the last step)
//   60 (minutes per step)
//   2 (instance that wrote the file, counted from 1)
//   4 (sub-steps per step)
//
// which the sub-models' readers pass over: each looks for its own section line and reads its
// lines in order, never their labels. The state after a step belongs to a run whose first step
// follows it by one step. A state written before the step and the instance were kept ends the
// section after the first line.
namespace statetime
{

inline constexpr const char* kSectionLine = "[model_time]";

struct StateTime
{
    MeteoDate lastStep;
    int stepMinutes = 0;    // 0: not kept
    int instance = 0;       // from 1; 0: not kept
    int subSteps = 0;       // of the soil and groundwater models; 0: not kept
    long line = 0;          // of the section line in the file
    long repeatedLine = 0;  // of a second section line; 0: none
};

// Writes the section at the file's position (the sub-steps where the state keeps them).
void WriteSection(std::FILE* file, const StateTime& state);

// The section of the open file (read from its position on); none when the file holds no such
// section, as a state written before its time was kept. A section line followed by no four
// numbers, a further line that is neither empty nor its numbers, or a number outside its range
// ends the run with code 71 naming path. Of two section lines the first counts.
std::optional<StateTime> ReadSection(DiagStream& diag, std::FILE* file, const std::string& path);

// The text of the WARNING when the file at path gives the section twice, naming both lines;
// empty when it does not.
std::string Repeated(const StateTime& state, const std::string& path);

// The text of the WARNING when the run's start does not follow the state's time by one step of
// stepMinutes, naming both; empty when it does. The dates count whole hours: a step shorter than
// an hour may follow within the same hour.
std::string StartMismatch(const MeteoDate& state, const MeteoDate& start, int stepMinutes,
                          const std::string& path);

// Why the state at path, read by the instance rank (from 0) of a run of stepMinutes, is not its
// own: written with steps of another length (its values per step would be misread), or by
// another instance (a copy of another instance's file adds that instance's runoff once more).
// Empty when it is, or when the state does not say.
std::string ForeignState(const StateTime& state, int rank, int stepMinutes,
                         const std::string& path);

// Why the state at path, read by instance rank, does not belong to the same run as first, the
// state of the first instance at firstPath: another time; empty when it does. (The file keeps no
// number of instances: the first instance's file of a run at any number of instances is the same
// to the last digit, and a run of fewer instances continues the state of more.)
std::string OtherRun(const std::optional<StateTime>& state, int rank, const std::string& path,
                     const std::optional<StateTime>& first, const std::string& firstPath);

}  // namespace statetime
