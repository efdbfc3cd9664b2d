/*
 * Couples the model run with an external model through files: grids come in from the partner, and
 * grids and zone statistics go out to it. GetCouplingParameters reads the control file section
 * into three record lists, and ResolveExternalNames must then tie their internal names to pool
 * grids and table entries before data can move. Each step of an interval is added to running sums
 * by AccumulateExternalGrids, except the last, which WriteExternalOutputs adds itself before
 * writing. Both share stepsInInterval, the divisor for means, so a step must go through one of
 * them and not both. Incoming grids are read, then renamed, deleted or kept, and the semaphore
 * file is removed after the last one.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "app/syncfiles.h"
#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr const char* kErrorBanner = "-----------------error------------\n";
constexpr const char* kBlockHint =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";
constexpr const char* kGroundwaterTableGrid = "GWTableExtern";
// Longest item of a coupling record, and longest write code (characters).
constexpr std::size_t kMaxItemLength = 1200;
constexpr std::size_t kMaxCodeLength = 49;
// Longest name of a renamed partner grid and of a snapshot of a running total (characters).
constexpr std::size_t kMaxRenamedLength = 1199;
constexpr std::size_t kMaxSnapshotLength = 1023;
// Longest statistic name shown whole in the header of a statistics file.
constexpr std::size_t kMaxHeaderName = 100;

// Decides which records carry a running sum: exactly "Sum" or "Mean", or a code that begins with
// "SumTotal", such as "SumTotal_DM". The branches in WriteExternalOutputs use the accumulator for
// these same codes without a null test, so a new summing code must be added in both places.
bool IsSummingCode(const std::string& code)
{
    return code == "Sum" || code == "Mean" || code.rfind("SumTotal", 0) == 0;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool BeginsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The whole token as an integer; false for anything else ("1x", "", out of range).
bool ParseInt(const std::string& token, int& value)
{
    if (token.empty())
    {
        return false;
    }
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(token.c_str(), &end, 10);
    // Where long has 64 bits, 3000000000 parses without an error and is caught only by the
    // comparison with the 32-bit limits. The test of the end pointer refuses "1x", where parsing
    // stops at the x.
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
    {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

std::string ErrnoText(int error)
{
    return std::string(" (") + std::strerror(error) + ")";
}

}  // namespace

// The member holds the switch as read from the control file. A switch of 2, for instance, has the
// whole section read but still counts as not coupled.
bool defaultini::IsCoupled()
{
    return coupled == 1;
}

// The pointer leads into the member string, so it must not be kept across another
// GetCouplingParameters, which may replace the text. The same holds for the two getters below.
const char* defaultini::GetSemaphoreFile()
{
    return semaphoreFile.c_str();
}

const char* defaultini::GetInformFile()
{
    return informFile.c_str();
}

const char* defaultini::GetInformContent()
{
    return informContent.c_str();
}

// In processor clock ticks, CLOCKS_PER_SEC to the second, not in seconds or milliseconds.
long defaultini::GetWaitInterval()
{
    return waitInterval;
}

char defaultini::GetCouplingMode()
{
    return couplingMode;
}

int defaultini::GetExternalTimeStep()
{
    return externalTimeStep;
}

// Compares the names as read from the control file, whole and with case, so it already answers
// before ResolveExternalNames has run.
bool defaultini::HasExternalGroundwaterTable()
{
    return std::any_of(externalReadGrids.begin(), externalReadGrids.end(),
                       [](const ExternalReadGrid& grid)
                       { return grid.entity == kGroundwaterTableGrid; });
}

// Called before each reading of the section and again when that reading fails. It leaves the
// coupled switch and the file names alone; GetCouplingParameters clears the switch itself.
void defaultini::FreeCoupling()
{
    for (ExternalWriteGrid& grid : externalWriteGrids)
    {
        if (grid.accumulator != nullptr)
        {
            // The bounds are those stored when the matrix was made, not the present nrows and
            // ncols. This has to happen before the lists are cleared, because the pointers go with
            // the records.
            DeleteMatrix(grid.accumulator, 1, grid.accumulatorRows, 1, grid.accumulatorColumns);
            grid.accumulator = nullptr;
        }
    }
    externalReadGrids.clear();
    externalWriteGrids.clear();
    externalStatistics.clear();
    // The count belongs to the sums just released; a leftover count would make the divisor of the
    // next mean too large.
    stepsInInterval = 0;
}

// Callers depend on Fail not returning: they go on to use the item or number just refused without
// testing it again.
void defaultini::CouplingRecordError(const char* what)
{
    Fail(kParameterBlock, std::string(kErrorBanner) + what + kModuleName + kBlockHint);
}

// Reads count records of itemCount items each and hands every complete record to take. Items are
// separated by white space and not by line ends, so a record with a missing item takes the first
// item of the next line instead. With a count of 0 or less nothing is read, not even the rest of
// the current line.
void defaultini::ReadCouplingRecords(
    int count, int itemCount, const char* what,
    const std::function<void(const std::vector<std::string>&)>& take)
{
    if (count <= 0)
    {
        return;
    }
    // One character more than an item may hold, so that an overlong item shows as such.
    std::vector<char> token(kMaxItemLength + 2);
    static_assert(kMaxItemLength == 1200, "the scan width below is the item limit");
    std::vector<std::string> items;
    for (int record = 0; record < count; ++record)
    {
        items.clear();
        for (int item = 0; item < itemCount; ++item)
        {
            // The scan stops at 1200 characters, and a result of that length is refused, so 1199
            // is the longest item accepted. Without the length test, a longer item would be cut
            // and its remainder taken as the next item. The buffer of 1202 has room for the 1200
            // and the terminator.
            if (ScanOwn(what, "%1200s", token.data()) != 1 ||
                std::strlen(token.data()) > kMaxItemLength - 1)
            {
                CouplingRecordError(what);
            }
            items.emplace_back(token.data());
        }
        take(items);
    }
    int c = 0;
    // Scanning ends right behind the last item. The rest of that line, with its linefeed, is
    // consumed here so that the next value is read from a fresh line.
    while ((c = std::getc(controlFile)) != EOF && c != '\n')
    {
    }
}

// Starts from a clean state on each call, so a repeated call replaces the earlier records.
// Coupling stays off when the section is absent or its switch is 0. The model's nrows and ncols
// must be set beforehand, since the accumulators are sized here.
void defaultini::GetCouplingParameters()
{
    coupled = 0;
    FreeCoupling();
    const std::string fileName = controlFileName != nullptr ? controlFileName : "";
    // Closing and opening again puts the reading position at the start of the file, wherever
    // earlier reading had stopped.
    if (controlFile != nullptr)
    {
        std::fclose(controlFile);
        controlFile = nullptr;
    }
    controlFile = std::fopen(fileName.c_str(), "rt");
    if (controlFile == nullptr)
    {
        Fail(kControlFileNotOpened, "error opening " + fileName);
    }
    if (!FindSection("[ExternalCoupling]", false))
    {
        return;
    }
    try
    {
        int couplingSwitch = 0;
        ReadValue(controlFile, "%d", &couplingSwitch, "Coupling mode ", lineBuffer);
        // The remaining lines of the section are not looked at when coupling is switched off, so
        // they may be missing or incomplete.
        if (couplingSwitch == 0)
        {
            return;
        }
        if (instanceCount > 1)
        {
            Fail(kCouplingWithMpi, std::string(kErrorBanner) +
                                       "external coupling does not work when running in MPI mode "
                                       "with more than 1 instance (i.e. you should use the "
                                       "non-MPI-version)");
        }
        ReadValue(controlFile, "%s", &semaphoreFile, "name of the semaphore file ", lineBuffer);
        ReadValue(controlFile, "%ld", &waitInterval,
                  "wait interval for scanning for external grids ", lineBuffer);
        const std::string place = SectionPlace("[ExternalCoupling]");
        // Processor clock ticks between two looks for the partner's file: a negative pause has
        // no meaning. A long one is no fault, but one of more than an hour leaves the run waiting
        // long after the partner is done.
        CheckRange(*diagnostics, place, "wait interval", static_cast<double>(waitInterval),
                   kNonNegativeRange);
        // The limit is one hour expressed in ticks. With 1000000 ticks to the second it is
        // 3600000000, and an interval of 7200000000 is reported as 2 hours.
        WarnOutsideRange(
            *diagnostics, place, "wait interval", static_cast<double>(waitInterval),
            ValueRange{0.0, 3600.0 * CLOCKS_PER_SEC, "clock ticks"},
            "the run pauses " +
                ValueText(static_cast<double>(waitInterval) / CLOCKS_PER_SEC / 3600.0) +
                " hours between two looks for the partner's file");
        // The letter is the first character of its line: a blank or an empty line before it is
        // an error, not skipped.
        char mode[2] = {};
        ReadValue(controlFile, "%c", ScanTarget(mode, sizeof mode),
                  "Coupling mode for external grids (I, H, D, M or Y) ", lineBuffer);
        // strchr also finds the terminating zero of its list, so an empty character would pass as
        // a valid mode without the second test.
        if (std::strchr("IHDMY", mode[0]) == nullptr || mode[0] == '\0')
        {
            Fail(kParameterBlock, std::string(kErrorBanner) +
                                      "error reading Coupling Mode (I, H, D, M or Y) for external "
                                      "gw table grid " +
                                      kModuleName + kBlockHint);
        }
        couplingMode = mode[0];
        ReadValue(controlFile, "%d", &externalTimeStep, "the external model's timestep in minutes ",
                  lineBuffer);
        // Handed on with the partner's groundwater table, whose use does not depend on it.
        WarnOutsideRange(*diagnostics, place, "external time step", externalTimeStep,
                         ValueRange{0.0, 525600.0, "min", true}, "the run does not use it");
        // A count of 0 or less reads no record (said when it is negative); each record binds a
        // grid of the pool or a zone statistic of the statistic table.
        const auto checkCount = [&](const char* key, int value, int most)
        {
            // Only the upper limit is an error here. The lower end is left open because a negative
            // count merely reads no record, which the warning below reports.
            CheckRange(*diagnostics, place, key, value,
                       ValueRange{-ValueRange::kNone, static_cast<double>(most)});
            WarnOutsideRange(*diagnostics, place, key, value, kNonNegativeRange,
                             "no record is read");
        };

        int count = 0;
        ReadValue(controlFile, "%d", &count, "number external grids (to read)", lineBuffer);
        checkCount("number external grids (to read)", count, kMaxGridIndex);
        const char* readWhat =
            "error reading external (read) grid name/entity/fill code/rename code ";
        ReadCouplingRecords(
            count, 4, readWhat,
            [&](const std::vector<std::string>& items)
            {
                ExternalReadGrid grid;
                grid.file = items[0];
                grid.entity = items[1];
                // Both codes must be whole integers; "1.5" or a word shifted in from a
                // neighbouring column ends the reading.
                if (!ParseInt(items[2], grid.fillCode) || !ParseInt(items[3], grid.renameCode))
                {
                    CouplingRecordError(readWhat);
                }
                // Any rename code has its meaning (1 renamed, 0 deleted, others kept), and so
                // has any fill code of the grid reader.
                WarnFillCode(place + ", read grid " + grid.file, "fill code", grid.fillCode);
                externalReadGrids.push_back(grid);
            });

        // Cleared so that the number of read grids cannot stand in for the number of write grids.
        count = 0;
        ReadValue(controlFile, "%d", &count, "number external grids (to write)", lineBuffer);
        checkCount("number external grids (to write)", count, kMaxGridIndex);
        const char* writeWhat = "error reading external (write) grid name/entity/Writecode";
        ReadCouplingRecords(count, 3, writeWhat,
                            [&](const std::vector<std::string>& items)
                            {
                                if (items[2].size() > kMaxCodeLength)
                                {
                                    CouplingRecordError(writeWhat);
                                }
                                ExternalWriteGrid grid;
                                grid.file = items[0];
                                grid.entity = items[1];
                                grid.code = items[2];
                                externalWriteGrids.push_back(grid);
                                if (IsSummingCode(grid.code))
                                {
                                    ExternalWriteGrid& added = externalWriteGrids.back();
                                    // The record is already in the list when its matrix is made,
                                    // so FreeCoupling finds the matrix if a later line of the
                                    // section fails. Rows and columns count from 1.
                                    added.accumulator = matrix(1, nrows, 1, ncols, 0);
                                    added.accumulatorRows = nrows;
                                    added.accumulatorColumns = ncols;
                                }
                            });

        count = 0;
        ReadValue(controlFile, "%d", &count, "number external Stats (to write)", lineBuffer);
        checkCount("number external Stats (to write)", count, kStatisticTableCapacity);
        const char* statisticWhat = "error reading external (write) Statfile name/entity/writecode";
        ReadCouplingRecords(count, 3, statisticWhat,
                            [&](const std::vector<std::string>& items)
                            {
                                if (items[2].size() > kMaxCodeLength)
                                {
                                    CouplingRecordError(statisticWhat);
                                }
                                ExternalStatistic statistic;
                                statistic.file = items[0];
                                statistic.entity = items[1];
                                statistic.code = items[2];
                                externalStatistics.push_back(statistic);
                            });

        ReadValue(controlFile, "%s", &informFile,
                  "semaphore file name for informing the external model ", lineBuffer);
        ReadValue(controlFile, "%s", &informContent,
                  "semaphore Content for informing the external model ", lineBuffer);
        WarnLinesPassedOver("[ExternalCoupling]", "semaphore content, its last line,");
        // Set last, after every line has been read, so that a section read only in part does not
        // show as coupled.
        coupled = couplingSwitch;
    }
    catch (...)
    {
        // A section that could not be read leaves nothing of it behind.
        coupled = 0;
        FreeCoupling();
        throw;
    }
}

// Turns the names of the records into matrix pointers and statistic entries; an unknown name ends
// the run. The pointers are those the pool holds now, so this must be repeated if a coupled grid
// is given a new matrix.
void defaultini::ResolveExternalNames(StatisticEntry* table, int capacity)
{
    const std::string quote = "\"";
    for (ExternalReadGrid& grid : externalReadGrids)
    {
        const int index = FindGrid(grid.entity.c_str(), false);
        // Index 0 is the answer for a name not found, so it is not used as a place in the pool.
        if (index == 0)
        {
            Fail(kNoCouplingReadGrid,
                 std::string(kErrorBanner) + "error looking for internal grid to read from " +
                     grid.file + ", with internal name " + quote + grid.entity + quote +
                     "\npossible reason: internal name of the grid is wrong (case sensitive!)");
        }
        grid.target = gridPool[index].data;
    }
    for (ExternalWriteGrid& grid : externalWriteGrids)
    {
        const int index = FindGrid(grid.entity.c_str(), false);
        if (index == 0)
        {
            Fail(kNoCouplingWriteGrid,
                 std::string(kErrorBanner) + "error looking for internal grid to write to " +
                     grid.file + " with internal name " + quote + grid.entity + quote +
                     "\npossible reason: internal name of the grid is wrong (case sensitive!)");
        }
        grid.source = gridPool[index].data;
    }
    for (ExternalStatistic& statistic : externalStatistics)
    {
        bool found = false;
        // The search ends at the first free entry, so used entries must stand together at the
        // front of the table. The first match wins.
        for (int i = 0; table != nullptr && i < capacity && !table[i].IsFree() && !found; ++i)
        {
            std::string name = table[i].name != nullptr ? table[i].name : "";
            // An item in the control file cannot contain a blank, so names are compared with
            // underscores instead. Part of the name is enough: "runoff_total" finds "direct runoff
            // total in mm". A short entity may fit several names, and then the order of the table
            // decides.
            std::replace(name.begin(), name.end(), ' ', '_');
            if (name.find(statistic.entity) != std::string::npos)
            {
                statistic.statistic = table[i];
                // Slot 0 stays unused, as the values are counted from 1: with 6 values per line
                // there are 6 slots, of which 1 to 5 are summed. The minimum of 1 keeps the size
                // valid for an entry without values.
                statistic.sums.assign(
                    static_cast<std::size_t>(std::max<std::int64_t>(table[i].valuesPerLine, 1)),
                    0.0);
                found = true;
            }
        }
        if (!found)
        {
            Fail(kNoCouplingStatistic,
                 std::string(kErrorBanner) +
                     "error looking for zonal statistic with internal name " + quote +
                     statistic.entity + quote +
                     "\npossible reason: name of the statistic entity is wrong (case sensitive!)");
        }
    }
    couplingStatisticCapacity = capacity;
}

// Takes each grid through forming its path, reading it, and renaming or deleting its file. The
// date runs from year to hour here but from day to year in WriteExternalOutputs; as all are long,
// the compiler does not notice a swap.
void defaultini::ReadExternalGrids(long year, long month, long day, long hour)
{
    for (const ExternalReadGrid& grid : externalReadGrids)
    {
        // The path is formed once and handed to the reader whole, so that the file renamed or
        // removed below is exactly the one that was read. The reader leaves a name that begins
        // with "/" or "~" unchanged; a relative one is made absolute for that.
        ExternalReadGrid opened = grid;
        opened.path = grid.file;
        if (!PrependDirectory(InitialStateDirectory, opened.path))
        {
            Fail(kExternalGridRead, "error reading external grid " + grid.file +
                                        ": the name with the initial-state directory is longer "
                                        "than " +
                                        std::to_string(kMaxNameLength) + " characters");
        }
        if (!BeginsWith(opened.path, "/") && !BeginsWith(opened.path, "~"))
        {
            // With a null buffer getcwd allocates the text itself, so it must be released with
            // free once it has been copied.
            char* directory = getcwd(nullptr, 0);
            if (directory == nullptr)
            {
                Fail(kExternalGridRead, "error reading external grid " + grid.file +
                                            ": the working directory is unknown" +
                                            ErrnoText(errno));
            }
            opened.path = std::string(directory) + "/" + opened.path;
            std::free(directory);
        }
        // Tested again because the working directory may have been put in front since the first
        // length check.
        if (opened.path.size() > static_cast<std::size_t>(kMaxNameLength))
        {
            Fail(kExternalGridRead, "error reading external grid " + grid.file + ": its path " +
                                        opened.path + " is longer than " +
                                        std::to_string(kMaxNameLength) + " characters");
        }
        Matrix target = grid.target;
        try
        {
            ReadGrid(opened.path.c_str(), target, grid.fillCode, false, true, 0.0, true, true,
                     false, true);
        }
        catch (int)
        {
            // A thrown int passes through unchanged; any other exception is reported as a failed
            // read with the name of the file.
            throw;
        }
        catch (...)
        {
            Fail(kExternalGridRead, "error reading external grid " + grid.file);
        }
        // The reader leaves Ctrl-C at its default action.
        ArmCtrlC();
        DisposeExternalGrid(opened, year, month, day, hour);
    }
    // Removed only after every grid has been read and disposed of, so the semaphore still stands
    // if one of them fails. Should the removal fail, the run ends, since a file left behind would
    // look like the signal for the next exchange.
    if (std::remove(semaphoreFile.c_str()) != 0)
    {
        Fail(kExternalGridRead, "error deleting semaphore file " + semaphoreFile);
    }
}

// Expects the path that ReadExternalGrids formed, not the name from the control file, and must run
// after the grid's values have been read.
void defaultini::DisposeExternalGrid(const ExternalReadGrid& grid, long year, long month, long day,
                                     long hour)
{
    if (grid.renameCode == 1)
    {
        // The processor clock tells apart two grids of the same hour.
        const long clockReading = static_cast<long>(std::clock());
        // The first call only measures the length, the second writes the text. For /data/gw.grd on
        // 5 March 2021, hour 7, with a clock reading of 1234567, the result is
        // /data/gw.grd_2021_03_05_07_1234567. The clock is read once so that both calls format the
        // same number.
        const int length = std::snprintf(nullptr, 0, "%s_%.4ld_%.2ld_%.2ld_%.2ld_%ld",
                                         grid.path.c_str(), year, month, day, hour, clockReading);
        std::string renamed(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
        std::snprintf(renamed.data(), renamed.size(), "%s_%.4ld_%.2ld_%.2ld_%.2ld_%ld",
                      grid.path.c_str(), year, month, day, hour, clockReading);
        renamed.pop_back();
        if (renamed.size() > kMaxRenamedLength)
        {
            Fail(kExternalGridRename, "error renaming external grid " + grid.path + " nach " +
                                          renamed + ": the new name is longer than " +
                                          std::to_string(kMaxRenamedLength) + " characters");
        }
        int error = 0;
        if (!RenameWithoutReplacing(grid.path, renamed, error))
        {
            Fail(kExternalGridRename, "error renaming external grid " + grid.path + " nach " +
                                          renamed + ErrnoText(error));
        }
    }
    else if (grid.renameCode == 0)
    {
        if (std::remove(grid.path.c_str()) != 0)
        {
            Fail(kExternalGridRename,
                 "error deleting external grid " + grid.path + ErrnoText(errno));
        }
    }
}

// Adds the present values of the source to the running sum, cell by cell. The first grid of the
// pool acts as a mask: where it holds nodata the sum becomes nodata, so the written file shows it
// there too. Without a pool no cell is masked. The grid must have an accumulator.
void defaultini::AddToAccumulator(ExternalWriteGrid& grid)
{
    const Matrix zone = gridPool != nullptr ? gridPool[1].data : nullptr;
    const Matrix source = grid.source;
    for (int r = 1; r <= grid.accumulatorRows; ++r)
    {
        double* sum = grid.accumulator[r];
        const double* zoneRow = zone != nullptr ? zone[r] : nullptr;
        const double* sourceRow = source != nullptr ? source[r] : nullptr;
        for (int c = 1; c <= grid.accumulatorColumns; ++c)
        {
            // A row the source does not hold has no value to add.
            if ((zoneRow != nullptr && zoneRow[c] == nodata) || sourceRow == nullptr)
            {
                sum[c] = nodata;
            }
            else
            {
                sum[c] += sourceRow[c];
            }
        }
    }
}

// Starts a new interval for "Sum" and "Mean" grids. Masked cells get nodata instead of 0, in line
// with AddToAccumulator. Grids with a "SumTotal" code are not reset, as their total runs on over
// the intervals.
void defaultini::ResetAccumulator(ExternalWriteGrid& grid)
{
    const Matrix zone = gridPool != nullptr ? gridPool[1].data : nullptr;
    for (int r = 1; r <= grid.accumulatorRows; ++r)
    {
        double* sum = grid.accumulator[r];
        const double* zoneRow = zone != nullptr ? zone[r] : nullptr;
        for (int c = 1; c <= grid.accumulatorColumns; ++c)
        {
            sum[c] = zoneRow != nullptr && zoneRow[c] == nodata ? nodata : 0.0;
        }
    }
}

// For the steps of an interval that write nothing. In an interval of three steps this runs twice
// and WriteExternalOutputs once, which brings stepsInInterval to 3.
void defaultini::AccumulateExternalGrids()
{
    for (ExternalWriteGrid& grid : externalWriteGrids)
    {
        if (grid.accumulator != nullptr)
        {
            AddToAccumulator(grid);
        }
    }
    for (ExternalStatistic& statistic : externalStatistics)
    {
        const StatisticEntry& entry = statistic.statistic;
        // Codes without a sum need only the value of the writing step, and a free entry has no
        // values to add.
        if (!IsSummingCode(statistic.code) || entry.IsFree())
        {
            continue;
        }
        for (std::int64_t k = 1; k < entry.valuesPerLine; ++k)
        {
            statistic.sums[k] += entry.currentValues[k];
        }
    }
    ++stepsInInterval;
}

// Writes dated copies of a running total at the end of a day, month or year, as the letters after
// "SumTotal_" ask. The total is not reset by this, so a month's copy holds everything summed so
// far and not that month alone. Plain "SumTotal" gets no copy.
void defaultini::WriteSnapshots(const ExternalWriteGrid& grid, long day, long month, long year,
                                bool dayEnded, bool monthEnded, bool yearEnded)
{
    // The prefix belongs in front of the file name, not the directory. On 31 March 2021,
    // out/gw.grd becomes out/SumTotal_EndOf_Day_2021_03_31_gw.grd. A name without a separator
    // leaves the directory part empty.
    const std::size_t split = grid.file.find_last_of("/\\");
    const std::string directory =
        split == std::string::npos ? std::string() : grid.file.substr(0, split + 1);
    const std::string file = split == std::string::npos ? grid.file : grid.file.substr(split + 1);
    const std::string& code = grid.code;

    // The date arguments must be long and match the format in number and order, since they go to
    // snprintf between directory and file name.
    auto write = [&](const char* format, auto... date)
    {
        const int length =
            std::snprintf(nullptr, 0, format, directory.c_str(), date..., file.c_str());
        std::string name(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
        std::snprintf(name.data(), name.size(), format, directory.c_str(), date..., file.c_str());
        name.pop_back();
        if (name.size() > kMaxSnapshotLength)
        {
            Fail(kWriteError, "cannot write the running total " + grid.file + " as " + name +
                                  ": the name is longer than " +
                                  std::to_string(kMaxSnapshotLength) + " characters");
        }
        WriteGrid(name.c_str(), grid.accumulator, WriteAsciiGrids, WriteDoubleGrids);
    };
    if (dayEnded && BeginsWith(code, "SumTotal_D"))
    {
        write("%sSumTotal_EndOf_Day_%.04ld_%.02ld_%.02ld_%s", year, month, day);
    }
    // The first prefix also covers "SumTotal_MY", the second "SumTotal_DMY". The year test below
    // compares whole codes instead.
    if (monthEnded && (BeginsWith(code, "SumTotal_M") || BeginsWith(code, "SumTotal_DM")))
    {
        write("%sSumTotal_EndOf_Month_%.04ld_%.02ld_%s", year, month);
    }
    if (yearEnded && (code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY"))
    {
        write("%sSumTotal_EndOf_Year_%.04ld_%s", year);
    }
}

// Writes a header and then one line per zone with its code and value. The sums are brought up to
// date while writing, so it must run exactly once per interval for each statistic.
void defaultini::WriteExternalStatistic(ExternalStatistic& statistic)
{
    const StatisticEntry& entry = statistic.statistic;
    const std::string& code = statistic.code;
    const std::string& fileName = statistic.file;
    // The partner takes the file as new once the semaphore is placed: a file that cannot be
    // written must stop the run rather than leave the previous interval's values in place.
    std::FILE* file = std::fopen(fileName.c_str(), "w");
    if (file == nullptr)
    {
        Fail(kStatisticsFileOpen, "error creating statistics file " + fileName +
                                      " for the external model" + ErrnoText(errno));
    }
    const std::string name = entry.name != nullptr ? entry.name : "";
    bool ok = true;
    if (name.size() > kMaxHeaderName)
    {
        ok = std::fprintf(file, "%s...; %d Gebiete\n", name.substr(0, kMaxHeaderName).c_str(),
                          zoneCount) >= 0;
    }
    else
    {
        ok = std::fprintf(file, "%s; %d zones\n", name.c_str(), zoneCount) >= 0;
    }
    // A statistic that is free or has no zone codes still yields a file, with the header alone.
    const bool usable = !entry.IsFree() && entry.codes != nullptr;
    for (std::int64_t k = 1; usable && k < entry.valuesPerLine; ++k)
    {
        double& spare = statistic.sums[k];
        const double current = entry.currentValues[k];
        double value = current;
        if (code == "Sum")
        {
            value = spare += current;
            spare = 0.0;
        }
        else if (BeginsWith(code, "SumTotal"))
        {
            value = spare += current;
        }
        else if (code == "Mean")
        {
            // The divisor already includes the present step: earlier values 4 and 5 with a current
            // 6 give 15 / 3 = 5.
            spare += current;
            value = spare / stepsInInterval;
            spare = 0.0;
        }
        // The print stands before the old result in the condition, so later lines are still
        // written after a failure, and the failure is remembered.
        ok = std::fprintf(file, "%" PRIu64 "\t%g\n", entry.codes[k], value) >= 0 && ok;
    }
    ok = std::ferror(file) == 0 && ok;
    // Buffered text may reach the disk only on closing, so a full disk can show up here first. A
    // failed print is reported after this, when the file is no longer open.
    if (std::fclose(file) != 0)
    {
        Fail(kStatisticsFileClose, "error closing statistics file " + fileName +
                                       " for the external model" + ErrnoText(errno));
    }
    if (!ok)
    {
        WriteError(fileName.c_str(), kWriteError);
    }
}

// Closes an interval: adds the present step, writes all grids and statistics, and clears what
// belongs to this interval only.
void defaultini::WriteExternalOutputs(long day, long month, long year, bool dayEnded,
                                      bool monthEnded, bool yearEnded)
{
    // Counts the present step before anything is divided, so the divisor is at least 1 even when
    // no step was accumulated before.
    ++stepsInInterval;
    const Matrix zone = gridPool != nullptr ? gridPool[1].data : nullptr;
    for (ExternalWriteGrid& grid : externalWriteGrids)
    {
        const char* name = grid.file.c_str();
        if (grid.code == "Sum" || BeginsWith(grid.code, "SumTotal"))
        {
            // The present step must be in the sum before the file and its dated copies are
            // written, and the reset has to come after them.
            AddToAccumulator(grid);
            WriteGrid(name, grid.accumulator, WriteAsciiGrids, WriteDoubleGrids);
            WriteSnapshots(grid, day, month, year, dayEnded, monthEnded, yearEnded);
            if (grid.code == "Sum")
            {
                ResetAccumulator(grid);
            }
        }
        else if (grid.code == "Mean")
        {
            for (int r = 1; r <= grid.accumulatorRows; ++r)
            {
                double* sum = grid.accumulator[r];
                const double* zoneRow = zone != nullptr ? zone[r] : nullptr;
                const double* sourceRow = grid.source != nullptr ? grid.source[r] : nullptr;
                for (int c = 1; c <= grid.accumulatorColumns; ++c)
                {
                    if ((zoneRow != nullptr && zoneRow[c] == nodata) || sourceRow == nullptr)
                    {
                        sum[c] = nodata;
                    }
                    else
                    {
                        // The sum is overwritten by its mean: a sum of 5 from two steps and a
                        // present value of 4 give 9 / 3 = 3. It can no longer be added to
                        // afterwards, so the reset below has to follow the writing.
                        sum[c] = (sum[c] + sourceRow[c]) / stepsInInterval;
                    }
                }
            }
            WriteGrid(name, grid.accumulator, WriteAsciiGrids, WriteDoubleGrids);
            ResetAccumulator(grid);
        }
        else
        {
            // Any other code writes the grid as it stands at this step; such a grid has no
            // accumulator.
            WriteGrid(name, grid.source, WriteAsciiGrids, WriteDoubleGrids);
        }
    }
    for (ExternalStatistic& statistic : externalStatistics)
    {
        WriteExternalStatistic(statistic);
    }
    // Cleared only after the statistics, whose means still divide by it.
    stepsInInterval = 0;
}
