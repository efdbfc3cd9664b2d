// The evapotranspiration's part of a warm-start state: the day's sunshine of the night steps.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

#include "evapsnow/etpetr.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/statefile.h"
#include "framework/stringhelpers.h"

namespace
{

constexpr const char* kSunshineStatePrefix = "sunshine_state_";
// Level 0: "SSDTemp"; level 1: the daylight steps of the open episode, 0 when none is open.
constexpr int kSunshineLevels = 1;

}  // namespace

bool verdunstungsmodellklasse::KeepsSunshineMean() const
{
    return controlFlag != 0 && (section_.method == static_cast<int>(EtpMethod::kPenmanMonteith) ||
                                section_.method == static_cast<int>(EtpMethod::kWendling));
}

std::string verdunstungsmodellklasse::SunshineStateName() const
{
    // One file for all instances beside the model-state files: their name without "_<rank>".
    std::string name = stateFileName_;
    std::string instance = "_";
    instance += std::to_string(rank);
    if (name.size() > instance.size() &&
        name.compare(name.size() - instance.size(), instance.size(), instance) == 0)
    {
        name.erase(name.size() - instance.size());
    }
    const std::size_t slash = name.find_last_of('/');
    name.insert(slash == std::string::npos ? 0 : slash + 1, kSunshineStatePrefix);
    return name;
}

void verdunstungsmodellklasse::ReadStorageFile(const char* fileName, int readControl)
{
    if (fileName == nullptr || !KeepsSunshineMean())
    {
        return;
    }
    // The soil model frees its name before the end of the run writes the state.
    stateFileName_ = fileName;
    // The soil model starts from its state stacks with these read controls alone.
    if (readControl != 1 && readControl != 3)
    {
        return;
    }
    // A state written before the sunshine was kept with it: the night steps before the first
    // daylight step take half sunshine, as after a cold start.
    Matrix3D stack = ReadOptionalStateStack(
        SunshineStateName(), "the day's sunshine", kSunshineLevels,
        "is missing: the night steps before the first daylight step take half sunshine, and this "
        "warm start continues the run that wrote the state only approximately");
    if (stack == nullptr)
    {
        return;
    }
    // A daylight episode lasts until a step without daylight: with steps of six hours and more
    // a summer has none, and daily steps none at all (away from the polar night), so its count
    // grows with the run. The count has no bound but the counter's.
    constexpr double maxSteps = std::numeric_limits<int>::max();
    double steps = 0.0;
    int badRow = 0;
    int badColumn = 0;
    double badValue = 0.0;
    ForEachOwnCell(
        [&](int r, int c)
        {
            const double mean = stack[r][c][0];
            const double count = stack[r][c][1];
            const bool meanGood = std::isfinite(mean) && mean >= 0.0;
            const bool countGood = count >= 0.0 && count <= maxSteps && count == std::floor(count);
            if (badRow == 0 && !(meanGood && countGood))
            {
                badRow = r;
                badColumn = c;
                badValue = meanGood ? count : mean;
            }
            sunshineMean_.data[r][c] = mean;
            steps = std::max(steps, count);
        });
    Delete3DMatrix(stack, firstRow, lastRow);
    if (badRow != 0)
    {
        std::ostringstream text;
        text.precision(10);
        text << "error in storage file content reading the day's sunshine "
             << InitialStatePath(SunshineStateName()) << ": cell (" << badRow << ", " << badColumn
             << ") holds " << badValue
             << ", not a sunshine sum of 0 or more and a whole count of daylight steps from 0 to "
             << maxSteps;
        Fail(kStateFileContent, text.str());
    }
    // Every instance counts the same episode; one without a cell of its own learns it.
    MPI_Allreduce(MPI_IN_PLACE, &steps, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    episodeSteps_ = static_cast<int>(steps);
    episodeOpen_ = episodeSteps_ > 0;
}

void verdunstungsmodellklasse::WriteStorageFile()
{
    if (active == 0 || stateFileName_.empty() || !KeepsSunshineMean() ||
        sunshineMean_.data == nullptr)
    {
        return;
    }
    // By night the potential evapotranspiration takes the day's mean sunshine, which the day's
    // steps before the cut summed. Binary doubles whatever the output format: it serves the exact
    // continuation alone.
    Matrix3D stack = NewStack(firstRow, lastRow, kSunshineLevels);
    const double steps = episodeOpen_ ? static_cast<double>(episodeSteps_) : 0.0;
    ForEachOwnCell(
        [&](int r, int c)
        {
            stack[r][c][0] = sunshineMean_.data[r][c];
            stack[r][c][1] = steps;
        });
    // A failure ends the run once the rest of the end is done, with the new state dropped.
    statefile::WriteStaged(
        *diagnostics,
        [&]
        {
            WriteStack(
                statefile::Stage(SunshineStateName(), DefaultOutputDirectory, rank == 0).c_str(),
                stack, kSunshineLevels, false, true);
            FinishGridWrites();
        });
    Delete3DMatrix(stack, firstRow, lastRow);
}
