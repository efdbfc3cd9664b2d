/*
 * Averages grid values by zone over time intervals and writes one line per completed aggregation
 * to a tab-separated text file. WriteHeader starts the file afresh and must run before the first
 * flush, which appends. Each interval then runs NewInterval, AddValue for its cells and
 * CompleteInterval, which combines the row sums into the zone records, adds what earlier intervals
 * carried over and, when a line is due, stores it in memory. FlushBuffer writes the stored lines
 * when the buffer is full, and CloseStatistic writes the rest. Ranks other than 0 only contribute
 * sums; rank 0 alone keeps lines and opens the file.
 */
#include "framework/zonalstatistic.h"

#include <mpi.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/filehelpers.h"
#include "framework/statefile.h"
#include "framework/valuerange.h"

namespace
{

// The files of the statistics alive in this process: two statistics of one file would append
// their lines under the header of the first, each read as the other's.
std::mutex filesMutex;
// Scopes of KeepGoingOnFailure alive (the end of a run, on the main thread).
int keepGoingScopes = 0;
// Full file name to the statistic that writes it, guarded by filesMutex. The pointer does not own;
// it lets a destructor tell its own entry from another statistic's.
std::map<std::string, const zonalstatistic*> statisticFiles;
bool distinctFilesRequired = false;  // set by the application around its set-up

}  // namespace

// The owner has to look at status: 0 means usable or switched off, anything else failed. An int
// code or a lack of memory thrown inside the set-up is turned into a status and does not leave the
// constructor.
zonalstatistic::zonalstatistic(int& status, DiagStream* diagnostics, StatisticEntry*, int,
                               Matrix weightingGrid, int gridRows, int gridColumns,
                               ZoneRecord** zoneTable, int zoneCount, int statisticsCode,
                               int precision, const char* fileName, const char* directory,
                               int listLength, const int* listCodes)
    : diagnostics_(diagnostics)
{
    status = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    // Every owner's code passes here: a negative code, or a line every 0 intervals, would write
    // nothing and pass for a quantity left out on purpose.
    if (!IsStatisticCode(statisticsCode))
    {
        status = kControlFileError;
        if (diagnostics_ != nullptr)
        {
            // The owner ends the run by the status; the helper's throw only carries the code.
            try
            {
                CheckStatisticCode(*diagnostics_,
                                   "statistic " + std::string(fileName != nullptr ? fileName : ""),
                                   "statistics code", statisticsCode);
            }
            catch (const int code)
            {
                status = code;
            }
        }
        return;
    }
    if (statisticsCode < 1001)
    {
        mode_ = -1;
        valid_ = true;
        return;
    }
    const std::string name = fileName != nullptr ? fileName : "";
    try
    {
        // The zone records stay the owner's: sums are written into them, but ReleaseBuffers does
        // not free them. Records 0 to zoneCount are touched, so the table needs zoneCount + 1 of
        // them.
        zones_ = zoneTable != nullptr ? *zoneTable : nullptr;
        if (zones_ == nullptr || zoneCount < 0)
        {
            *diagnostics_ << "ERROR: zone statistic " << name << " has no zone table"
                          << DiagStream::kEndEntry;
            status = 1;
            return;
        }
        zoneCount_ = zoneCount;
        weightingGrid_ = weightingGrid;
        gridRows_ = gridRows;
        gridColumns_ = gridColumns;
        precision_ = precision;
        const int mode = statisticsCode / 1000;
        // The thousands are the mode and the rest is the number of intervals per line: 2024 gives
        // mode 2 with a line every 24 intervals.
        aggregation_ = statisticsCode % 1000;
        listCount_ = listCodes != nullptr ? std::max(0, std::min(listLength, zoneCount)) : 0;
        listCodes_.assign(listCount_ + 1, 0);
        for (int k = 1; k <= listCount_; ++k)
        {
            listCodes_[k] = listCodes[k - 1];
        }
        directory_ = directory != nullptr ? directory : "";
        fileName_ = name;
        // The directory is put in front without a separator, so it has to end in one. Names that
        // begin with / or ~ stand on their own.
        if (!directory_.empty() && (name.empty() || (name[0] != '/' && name[0] != '~')))
        {
            fileName_ = directory_ + name;
        }
        bool clash = false;
        {
            const std::lock_guard<std::mutex> lock(filesMutex);
            // emplace inserts nothing when the name is taken, and its false result is the clash.
            // Names are entered only while distinct files are required, so a statistic created
            // outside that time is neither checked nor seen by later ones.
            clash = distinctFilesRequired && !name.empty() &&
                    !statisticFiles.emplace(fileName_, this).second;
        }
        if (clash)
        {
            const std::string taken = fileName_;
            fileName_.clear();  // the file stays the other statistic's
            if (diagnostics_ != nullptr)
            {
                *diagnostics_ << "FATAL: error in statistic " << name
                              << ": another statistic of the run writes the file " << taken
                              << " already; both would append their lines into one file under "
                                 "one header: give each statistic a file name of its own"
                              << DiagStream::kEndEntry;
            }
            throw kControlFileError;
        }

        // Each listed code is searched behind the zone of the previous one: the columns of modes
        // 5 and 6 then follow the zone order, as the lines are filled in zone order.
        listIndices_.assign(listCount_ + 1, 0);
        for (int k = 1; k <= listCount_; ++k)
        {
            // With zone codes 10, 20, 30 the list 10, 30 gives the indices 1 and 3. The list 30,
            // 10 ends in the error below, since the search for 10 starts behind zone 3; so does a
            // code listed twice when only one zone has it.
            for (int j = listIndices_[k - 1] + 1; j <= zoneCount_; ++j)
            {
                if (static_cast<long>(zones_[j].code) == listCodes_[k])
                {
                    listIndices_[k] = j;
                    break;
                }
            }
            if (listIndices_[k] == 0)
            {
                *diagnostics_ << "ERROR: \n\n ------ error ------\n\n there is a code in the "
                                 "output list which no zone exists for ("
                              << listCodes_[k] << ")" << DiagStream::kEndEntry;
                status = 1;
                return;
            }
        }

        mode_ = mode;
        if (AllZoneColumns())
        {
            valuesPerLine_ = zoneCount_ + 1;
        }
        else if (ListedZoneColumns())
        {
            valuesPerLine_ = listCount_ + 1;
        }
        else
        {
            valuesPerLine_ = 2;  // position 1 holds the total
        }
        // A line counts 8 bytes per value and 32 for its four date numbers, so 2 values take 48
        // bytes. At least one line is kept even if it alone exceeds the buffer size.
        capacity_ = std::max(1L, kBufferBytes / (8 * valuesPerLine_ + 32));
        lineStride_ = valuesPerLine_ + 1;
        lineDates_.assign(static_cast<std::size_t>(capacity_) * 4, 0);
        lineValues_.assign(static_cast<std::size_t>(capacity_ * lineStride_), 0.0);
        // WriteHeader puts the addresses of this array and the three below into the coupling
        // table, so they must not be resized while that entry stands.
        currentValues_.assign(valuesPerLine_ + 1, 0.0);
        spareValues_.assign(valuesPerLine_ + 1, 0.0);
        shares_.assign(valuesPerLine_ + 1, 0.0);
        codes_.assign(valuesPerLine_ + 1, 0);
        for (int j = 0; j <= zoneCount_; ++j)
        {
            zones_[j].count = 0.0;
            zones_[j].sum = 0.0;
            zones_[j].weight = 0.0;
        }
        rowSums_.Resize(zoneCount_, static_cast<std::size_t>(std::max(gridRows, 0)) * 2 +
                                        std::max(gridColumns, 0) + zoneCount_ + 1);
        if (aggregation_ > 1)
        {
            carriedSum_.assign(zoneCount_ + 1, 0.0);
            carriedCount_.assign(zoneCount_ + 1, 0.0);
            carriedWeight_.assign(zoneCount_ + 1, 0.0);
        }
        valid_ = true;
    }
    catch (const int code)
    {
        status = code;
    }
    catch (const std::bad_alloc&)
    {
        *diagnostics_ << "FATAL: no free memory in zonalstatistik::zonalstatistik "
                      << DiagStream::kEndEntry;
        status = 1;
    }
    if (status != 0)
    {
        mode_ = -1;
        ReleaseBuffers();
    }
}

void zonalstatistic::RequireDistinctFiles(bool required)
{
    const std::lock_guard<std::mutex> lock(filesMutex);
    distinctFilesRequired = required;
}

zonalstatistic::~zonalstatistic()
{
    // A statistic refused for a clash has an empty name here and leaves the other's entry alone;
    // the comparison with this protects the entry from a namesake that was never entered.
    if (!fileName_.empty())
    {
        const std::lock_guard<std::mutex> lock(filesMutex);
        const auto found = statisticFiles.find(fileName_);
        if (found != statisticFiles.end() && found->second == this)
        {
            statisticFiles.erase(found);
        }
    }
    if (file_ != nullptr)
    {
        std::fclose(file_);  // only after a failure that is already being reported
    }
}

// Notes the size at opening, to which CloseFile cuts the file back after a failed write. Mode "wt"
// has emptied the file by then, so that size is 0; "a+" gives the length of the earlier lines.
void zonalstatistic::OpenFile(const char* mode)
{
    CreateParentDirectories(diagnostics_, fileName_);
    file_ = std::fopen(fileName_.c_str(), mode);
    if (file_ == nullptr)
    {
        Fail(kStatisticsFileOpen, "error opening \n" + fileName_ + InstanceCause(rank_, errno));
    }
    printFailed_ = false;
    printError_ = 0;
    struct stat info = {};
    fileIsRegular_ = fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode);
    fileSizeAtOpen_ = fileIsRegular_ ? static_cast<long>(info.st_size) : 0;
}

void zonalstatistic::CloseFile()
{
    if (file_ == nullptr)
    {
        return;
    }
    if (printFailed_ || std::fflush(file_) != 0 || std::ferror(file_) != 0)
    {
        const int error = printError_ != 0 ? printError_ : errno;
        // Take back what this opening wrote, so that the file never ends in a partial line (a
        // full disk would otherwise leave one without any notice in the file itself).
        __fpurge(file_);
        // Cut only after the purge: text still buffered would otherwise be written by fclose
        // behind the restored end. A pipe or device has no length to restore and counts as
        // restored.
        const bool restored = !fileIsRegular_ || ftruncate(fileno(file_), fileSizeAtOpen_) == 0;
        std::fclose(file_);
        file_ = nullptr;
        if (!restored)
        {
            *diagnostics_ << "WARNING: the partial write could not be removed from " << fileName_
                          << DiagStream::kEndEntry;
        }
        Fail(kWriteError, "write error " + fileName_ + " ! (" + std::to_string(kWriteError) + ")" +
                              InstanceCause(rank_, error));
    }
    const int closed = std::fclose(file_);
    // Cleared before Fail, so that the destructor does not close the same stream again.
    file_ = nullptr;
    if (closed != 0)
    {
        Fail(kStatisticsFileClose, "cannot close " + fileName_ + InstanceCause(rank_, errno));
    }
}

void zonalstatistic::Print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // A failed print is only noted, with the errno of the first one, since later calls may
    // overwrite errno; CloseFile reports it.
    if (std::vfprintf(file_, format, arguments) < 0)
    {
        printError_ = printFailed_ ? printError_ : errno;
        printFailed_ = true;
    }
    va_end(arguments);
}

void zonalstatistic::PrintValue(double value)
{
    // From 99 on the precision means six significant digits instead of decimals: 1234.5678 prints
    // as 1234.57, with precision 3 as 1234.568.
    if (precision_ >= 99)
    {
        Print("\t%.6g", value);
    }
    else
    {
        Print("\t%.*f", precision_, value);
    }
}

void zonalstatistic::FlushBuffer()
{
    if (!Active() || storedLines_ == 0)
    {
        return;
    }
    CtrlCIgnored ctrlC(ArmCtrlC);
    // Lines that failed to be written are not tried again (a full disk stays full): the failure is
    // reported once, with its code, and the release after it writes nothing more.
    const long lines = storedLines_;
    storedLines_ = 0;
    const long length = lineLength_;
    lineLength_ = 0;
    WriteOrKeep(
        [&]
        {
            OpenFile("a+");
            for (long i = 0; i < lines; ++i)
            {
                const long* date = &lineDates_[static_cast<std::size_t>(i) * 4];
                Print("%2ld\t%2ld\t%2ld\t%2ld", date[0], date[1], date[2], date[3]);
                const double* values = LineValues(i);
                for (long p = 1; p <= length; ++p)
                {
                    PrintValue(values[p]);
                }
                Print("\n");
            }
            CloseFile();
            // One entry once written: a failure's FATAL stands on a line of its own.
            *diagnostics_ << "DEBUG: write " << fileName_ << "(" << (length * 8 + 32) * lines
                          << " of " << kBufferBytes << " buffer-bytes)" << DiagStream::kEndEntry;
        });
}

void zonalstatistic::AddValue(int row, int column, int zone, double value, double weight)
{
    AddCell(row, column, zone, value, weight);
}

void zonalstatistic::NewInterval()
{
    if (!Active())
    {
        return;
    }
    // CompleteInterval tests this count for equality with aggregation_, so the two calls have to
    // come in pairs; a surplus NewInterval could step past the match. The carried sums are left
    // alone here, as they belong to the whole aggregation.
    ++intervalCounter_;
    rowSums_.Clear();
    for (int j = 0; j <= zoneCount_; ++j)
    {
        zones_[j].count = 0.0;
        zones_[j].sum = 0.0;
        zones_[j].weight = 0.0;
    }
}

int zonalstatistic::ZoneColumns() const
{
    if (AllZoneColumns())
    {
        return zoneCount_;
    }
    return ListedZoneColumns() ? listCount_ : 0;
}

int zonalstatistic::ZoneOfColumn(int c) const
{
    return AllZoneColumns() ? c : listIndices_[c];
}

void zonalstatistic::AddCarriedSums(int firstZone)
{
    // With weights carried the line holds a mean over the intervals, without them a total over
    // time: two intervals of sum 10 and weight 5 give 20 / 10 = 2 or 20 / 5 = 4.
    const bool all = CarriesWeights();
    for (int j = firstZone; j <= zoneCount_; ++j)
    {
        zones_[j].sum += carriedSum_[j];
        if (all)
        {
            zones_[j].count += carriedCount_[j];
            zones_[j].weight += carriedWeight_[j];
        }
    }
}

// Overwrites instead of adding, because AddCarriedSums has already put the earlier intervals into
// the zone records; adding would count them twice.
void zonalstatistic::CopyToCarriedSums()
{
    for (int j = 0; j <= zoneCount_; ++j)
    {
        carriedSum_[j] = zones_[j].sum;
        carriedCount_[j] = zones_[j].count;
        carriedWeight_[j] = zones_[j].weight;
    }
}

void zonalstatistic::ClearCarriedSums()
{
    std::fill(carriedSum_.begin(), carriedSum_.end(), 0.0);
    std::fill(carriedCount_.begin(), carriedCount_.end(), 0.0);
    std::fill(carriedWeight_.begin(), carriedWeight_.end(), 0.0);
}

void zonalstatistic::StartLine(long year, long month, long day, long hour)
{
    long* date = &lineDates_[static_cast<std::size_t>(storedLines_) * 4];
    date[0] = lastDate_[0] = year;
    date[1] = lastDate_[1] = month;
    date[2] = lastDate_[2] = day;
    date[3] = lastDate_[3] = hour;
    ++storedLines_;
    lineLength_ = 0;
}

// Needs a StartLine before it, as it writes to the last stored line. The value also goes to
// currentValues_, which the coupling table points to, so the table shows the last line due rather
// than the last interval.
void zonalstatistic::AppendToLine(double value)
{
    ++lineLength_;
    LineValues(storedLines_ - 1)[lineLength_] = value;
    currentValues_[lineLength_] = value;
}

void zonalstatistic::CompleteInterval(long year, long month, long day, long hour, int reduce)
{
    if (!Active())
    {
        return;
    }
    // Stands before the rank test because the other ranks leave right after it, so their part in
    // the combining has to be done by then.
    rowSums_.Combine(zones_, reduce > 0);
    if (rank_ != 0)
    {
        return;
    }
    if (aggregation_ > 1)
    {
        AddCarriedSums(0);
    }
    // With aggregation 24 the counter runs from 1 to 24: the first 23 calls only update the
    // carried sums, the 24th stores a line and sets it back to 0.
    const bool due = intervalCounter_ == aggregation_;
    if (due)
    {
        StartLine(year, month, day, hour);
    }
    double totalSum = 0.0;
    double totalWeight = 0.0;
    for (int j = 1; j <= zoneCount_; ++j)
    {
        const ZoneRecord& zone = zones_[j];
        // A zone whose cells all weigh 0 has no average, like a zone without cells.
        lastAverage_ = zone.count > 0.0 && zone.weight != 0.0 ? zone.sum / zone.weight : 0.0;
        if (due)
        {
            if (AllZoneColumns())
            {
                AppendToLine(lastAverage_);
            }
            else if (ListedZoneColumns() && lineLength_ < listCount_ &&
                     j == listIndices_[lineLength_ + 1])
            {
                // lineLength_ counts the columns filled so far, so lineLength_ + 1 is the next to
                // fill. With indices 1 and 3, zone 1 fills column 1, zone 2 is passed over, zone 3
                // fills column 2 and the total follows in column 3.
                AppendToLine(lastAverage_);
            }
        }
        totalSum += zone.sum;
        totalWeight += zone.weight;
    }
    // Weighted over all zones, listed or not, and not a mean of the zone averages: sums 10 and 90
    // with weights 5 and 15 give 100 / 20 = 5, while the averages 2 and 6 would give 4.
    const double totalAverage = totalWeight > 0.0 ? totalSum / totalWeight : 0.0;
    if (aggregation_ > 1)
    {
        CopyToCarriedSums();
    }
    if (!due)
    {
        return;
    }
    AppendToLine(totalAverage);
    if (aggregation_ > 1)
    {
        ClearCarriedSums();
    }
    intervalCounter_ = 0;
    if (storedLines_ >= capacity_)
    {
        FlushBuffer();
    }
}

// Returns the index of the table entry, or -1 on other ranks and for an inactive statistic. A
// failed write throws even inside a KeepGoingOnFailure scope, since this does not go through
// WriteOrKeep.
int zonalstatistic::WriteHeader(const char* name, const char* module, StatisticEntry* table,
                                int tableCount)
{
    if (rank_ != 0 || !Active())
    {
        return -1;
    }
    CtrlCIgnored ctrlC(ResetCtrlC);
    OpenFile("wt");
    const int columns = ZoneColumns();
    Print("YY\tMM\tDD\tHH");
    for (int c = 1; c <= columns; ++c)
    {
        const ZoneRecord& zone = zones_[ZoneOfColumn(c)];
        Print("\t\"%.0lf\"", zone.code);
        currentValues_[c] = 0.0;
        spareValues_[c] = 0.0;
        // Cast by way of the signed type: converting a negative double straight to an unsigned
        // type is undefined, whereas -1 becomes 2^64 - 1 this way.
        codes_[c] = static_cast<std::uint64_t>(static_cast<std::int64_t>(zone.code));
    }
    Print("\ttot_average\n");
    const char* statisticName = name != nullptr ? name : "";
    const char* moduleName = module != nullptr ? module : "";
    Print("%s_submodel:%s\n", statisticName, moduleName);
    // The coupling finds the statistic by this text; a longer one is cut to the buffer.
    std::snprintf(name_, kNameSize, "%s_submodel:%s", statisticName, moduleName);
    Print("--\t--\t--\t--");
    for (int c = 1; c <= columns; ++c)
    {
        shares_[c] = zones_[ZoneOfColumn(c)].share;
        Print("\t%.7lf", shares_[c]);
    }
    Print("\t1.0000\n");
    const int total = columns + 1;
    currentValues_[total] = 0.0;
    spareValues_[total] = 0.0;
    codes_[total] = 0;
    shares_[total] = 1.0;
    CloseFile();

    // Entered only once the header is complete, so that no entry names a file that failed.
    const int entry = FindFreeStatisticEntry(table, tableCount);
    if (entry >= 0)
    {
        table[entry] = StatisticEntry{lastDate_[0],        lastDate_[1],   lastDate_[2],
                                      lastDate_[3],        valuesPerLine_, currentValues_.data(),
                                      spareValues_.data(), shares_.data(), name_,
                                      codes_.data()};
        tableEntry_ = &table[entry];
    }
    return entry;
}

void zonalstatistic::CloseStatistic()
{
    if (!Active())
    {
        return;
    }
    // While a failure unwinds (an owner's destructor releases it), the run has already failed
    // with its own code: the lines are dropped, for a write that failed in turn would throw out
    // of the destructor and end the program without its code.
    if (storedLines_ > 0 && valid_ && std::uncaught_exceptions() == 0)
    {
        FlushBuffer();
    }
    // Before ReleaseBuffers, which frees the arrays the entry points to and with them the address
    // by which LeaveTable knows its own entry.
    LeaveTable(tableEntry_, currentValues_.data());
    ReleaseBuffers();
    closed_ = true;
}

void zonalstatistic::LeaveTable(StatisticEntry*& entry, const double* values)
{
    // An entry that holds other values was taken by another statistic after this one left it.
    if (entry != nullptr && entry->currentValues == values)
    {
        *entry = StatisticEntry{};
    }
    entry = nullptr;
}

void zonalstatistic::ReleaseBuffers()
{
    // Swapping with an empty vector frees the memory, which clear() would keep as capacity.
    std::vector<long>().swap(lineDates_);
    std::vector<double>().swap(lineValues_);
    std::vector<double>().swap(currentValues_);
    std::vector<double>().swap(spareValues_);
    std::vector<double>().swap(shares_);
    std::vector<std::uint64_t>().swap(codes_);
    std::vector<int>().swap(listIndices_);
    std::vector<double>().swap(carriedSum_);
    std::vector<double>().swap(carriedCount_);
    std::vector<double>().swap(carriedWeight_);
    rowSums_ = RowOrderedZoneSums();
    name_[0] = '\0';
}

void zonalstatistic::Fail(int code, const std::string& what)
{
    Fatal(*diagnostics_, code, what);
}

zonalstatistic::KeepGoingOnFailure::KeepGoingOnFailure()
{
    // A count rather than a flag, so that scopes may nest: failures are thrown again only once the
    // last scope has ended.
    ++keepGoingScopes;
}

zonalstatistic::KeepGoingOnFailure::~KeepGoingOnFailure()
{
    --keepGoingScopes;
}

void zonalstatistic::WriteOrKeep(const std::function<void()>& write)
{
    try
    {
        write();
    }
    catch (int code)
    {
        // Outside such a scope the code goes on to the caller unchanged. Inside one it is passed
        // to statefile::OutputFailed instead; FlushBuffer has reset its line count by then, so the
        // failed lines are not written later.
        if (keepGoingScopes == 0)
        {
            throw;
        }
        statefile::OutputFailed(code, fileName_);
    }
}

void CheckStatisticCode(DiagStream& diag, std::string_view place, std::string_view key, int code,
                        int failure)
{
    if (!IsStatisticCode(code))
    {
        RefuseValue(diag, place, key, code, kStatisticCodes, failure);
    }
    // Only warned about, unlike a code refused above, because the total can still be written: 7024
    // / 1000 is 7, so such a code gets the warning.
    if (code / 1000 > 6)
    {
        WarnValue(diag, place, key, code,
                  "its mode " + std::to_string(code / 1000) +
                      " is none of 1 to 6 and writes the total average alone, as mode 1");
    }
}
