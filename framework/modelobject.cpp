/*
 * Manages the text buffers, module name, end of run and running statistics that a model object
 * carries. The constructor allocates four zeroed buffers, and FreeBuffers gives them back from a
 * failing constructor, from ReleaseModule and from the destructor. The statistics are sums kept
 * between calls: ResetStatistics starts a series, AddToStatistics feeds it and GetStatistics
 * derives mean and deviation without ending it.
 */
#include "framework/modelobject.h"

#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"

modelobject::modelobject(DiagStream* diagStream, const char* controlFileCopy, bool asciiGrids,
                         bool doubleGrids, const char* initialStates, const char* outputDirectory,
                         std::int64_t* cells, std::vector<HaloRun>* sends,
                         std::vector<HaloRun>* receives, int spinUpMode,
                         HydrologicResponseUnit* units)
    : WriteAsciiGrids(asciiGrids),
      WriteDoubleGrids(doubleGrids),
      DefaultOutputDirectory(outputDirectory),
      InitialStateDirectory(initialStates),
      cellsPerInstance(cells),
      sendRuns(sends),
      receiveRuns(receives),
      spinUp(spinUpMode),
      responseUnits(units)
{
    // Set before the first allocation, because Fail logs only through a stream that is set and
    // otherwise just throws the code.
    diagnostics = diagStream;
    // A throwing constructor runs no destructor: whatever was allocated goes back before the throw.
    moduleName = static_cast<char*>(AllocateZeroed(kModuleNameSize, 1));
    lineBuffer = static_cast<char*>(AllocateZeroed(kTextBufferSize, 1));
    workBuffer = static_cast<char*>(AllocateZeroed(kTextBufferSize, 1));
    controlFileName = static_cast<char*>(AllocateZeroed(kTextBufferSize, 1));
    if (moduleName == nullptr || lineBuffer == nullptr || workBuffer == nullptr ||
        controlFileName == nullptr)
    {
        // Some of the four may have succeeded; free ignores the null ones.
        FreeBuffers();
        MemoryError(1);
    }
    const std::string_view name = controlFileCopy != nullptr ? controlFileCopy : "";
    if (name.size() >= kTextBufferSize)
    {
        FreeBuffers();
        Fail(kFileOpen, "control-file name longer than " + std::to_string(kTextBufferSize - 1) +
                            " characters: " + std::string(name));
    }
    // The copy writes no terminator: the zeroed buffer supplies it, which is why a name of exactly
    // kTextBufferSize characters is already refused.
    name.copy(controlFileName, name.size());
    // MPI must be initialised before an object is constructed.
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &instanceCount);
}

modelobject::~modelobject()
{
    FreeBuffers();
}

void modelobject::FreeBuffers()
{
    std::free(moduleName);
    std::free(controlFileName);
    std::free(lineBuffer);
    std::free(workBuffer);
    // The nulls make a second call harmless, as when the destructor follows ReleaseModule.
    moduleName = nullptr;
    controlFileName = nullptr;
    lineBuffer = nullptr;
    workBuffer = nullptr;
}

std::string modelobject::ModuleNameText() const
{
    return moduleName != nullptr ? moduleName : "";
}

void modelobject::SetModuleName(std::string_view name)
{
    if (name.size() >= kModuleNameSize)
    {
        Fail(kControlFileError, "module name longer than " + std::to_string(kModuleNameSize - 1) +
                                    " characters: " + std::string(name));
    }
    // After ReleaseModule the buffer is gone, so naming the object again allocates a new one.
    if (moduleName == nullptr)
    {
        moduleName = static_cast<char*>(AllocBuffer(kModuleNameSize, 1));
    }
    // Clearing the whole buffer ends the new name and removes the old tail: "lake" written over
    // "groundwater" would otherwise read "lakendwater".
    std::memset(moduleName, 0, kModuleNameSize);
    name.copy(moduleName, name.size());
}

void modelobject::WriteModelLog(const char* text)
{
    if (rank != 0)
    {
        return;
    }
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "modell_%d.log", rank);
    FILE* log = std::fopen(fileName, "a");
    // The model log is a courtesy record: a log that cannot be written never stops a run.
    if (log == nullptr)
    {
        return;
    }
    const std::time_t now = std::time(nullptr);
    char stamp[26] = {0};  // ctime text: 24 characters, line break, terminator
    if (ctime_r(&now, stamp) == nullptr)
    {
        // 24 blanks, the line break and the terminator fill the 26 bytes exactly, so an entry
        // without a time keeps its layout.
        std::snprintf(stamp, sizeof stamp, "%24s\n", "");
    }
    std::fprintf(log, "%s: %s\n", stamp, text != nullptr ? text : "");
    std::fflush(log);
    std::fclose(log);
}

void modelobject::SetEndOfRun(long year, long month, long day, long hour)
{
    endYear = year;
    endMonth = month;
    endDay = day;
    endHour = hour;
    // The key is derived from the four parts, so changing one of them elsewhere would leave it
    // stale.
    endKey = DateKey(year, month, day, hour);
}

void modelobject::SetMessageInterval(int hours)
{
    messageInterval = hours;
}

int modelobject::GetMessageInterval()
{
    return messageInterval;
}

double modelobject::GetTimeShift()
{
    return hourShift;
}

void modelobject::ResetStatistics(double threshold)
{
    statisticsCount_ = 0.0;
    statisticsMinimum_ = 0.0;
    statisticsMaximum_ = 0.0;
    statisticsSum_ = 0.0;
    statisticsSumSquares_ = 0.0;
    statisticsThreshold_ = threshold;
    statisticsStarted_ = false;
}

// A value counts only when it exceeds the threshold by more than 1: with -9999, -9998 is skipped
// and -9997.5 is taken.
void modelobject::AddToStatistics(double value, double weight)
{
    // With the threshold at the nodata value (-9999) nodata cells are skipped.
    if (value <= statisticsThreshold_ + 1.0)
    {
        return;
    }
    statisticsSum_ += value * weight;
    statisticsCount_ += weight;
    statisticsSumSquares_ += weight * value * value;
    // The first value starts the extremes whatever its weight: waiting for a count of exactly 1
    // would keep the reset zeros (or drop earlier values) under fractional weights.
    if (!statisticsStarted_)
    {
        statisticsMinimum_ = value;
        statisticsMaximum_ = value;
        statisticsStarted_ = true;
    }
    else if (value < statisticsMinimum_)
    {
        statisticsMinimum_ = value;
    }
    else if (value > statisticsMaximum_)
    {
        statisticsMaximum_ = value;
    }
}

// The count is the sum of the weights. After a reset with nothing added, the extremes and the sum
// are 0 and the mean is -9999.
void modelobject::GetStatistics(double& count, double& minimum, double& maximum, double& sum,
                                double& mean, double& standardDeviation)
{
    count = statisticsCount_;
    minimum = statisticsMinimum_;
    maximum = statisticsMaximum_;
    sum = statisticsSum_;
    mean = statisticsCount_ > 0.0 ? statisticsSum_ / statisticsCount_ : -9999.0;
    if (statisticsCount_ > 2.0)
    {
        // Values 2, 4 and 6 of weight 1 give sum 12 and squares 56, so (56 - 144 / 3) / 2 = 4 and
        // a deviation of 2.
        const double variance =
            (statisticsSumSquares_ - statisticsSum_ * statisticsSum_ / statisticsCount_) /
            (statisticsCount_ - 1.0);
        // A variance at or below zero (rounding) is passed on as it is, not as NaN.
        standardDeviation = variance > 0.0 ? std::sqrt(variance) : variance;
    }
    else
    {
        standardDeviation = -9999.0;
    }
}

// Points (0, 10) and (4, 20) give (3 * 10 + 1 * 20) / 4 = 12.5 at x = 1. An x outside the two
// points extends the line; equal x1 and x2 would divide by zero, so y1 is returned.
double modelobject::Interpolate(double x1, double y1, double x2, double y2, double x)
{
    if (x2 == x1)
    {
        return y1;
    }
    return ((x2 - x) * y1 + (x - x1) * y2) / (x2 - x1);
}

void modelobject::SetActive(int flag)
{
    active = flag;
}

void modelobject::ReleaseModule()
{
    // Logged before the buffers go, since the name would be empty afterwards.
    if (diagnostics != nullptr)
    {
        *diagnostics << "DEBUG: deleting module " << ModuleNameText() << DiagStream::kEndEntry;
    }
    FreeBuffers();
}
