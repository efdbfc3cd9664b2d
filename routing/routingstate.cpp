// The routing's section "[routing_model]" of the model-state file: written at the end of a run as
// the file's first section, read back for a warm start. It holds no parameters, only the state of
// every description, so a warm start checks just the codes, indices and counts that tell whether
// the section belongs to the same network.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/riverlink.h"
#include "framework/statefile.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "routing/abfluss.h"
#include "routing/routingclass.h"

namespace
{

// Written in brackets by WriteStorageFile but sought without them, so the first line of the state
// file that contains this text counts as the section's start.
constexpr const char* kSection = "routing_model";
constexpr const char* kDefaultStateFile = "storage.ftz";
constexpr int kValuesPerLine = 10;
// Read modes in which the run starts cold; the state is written at its end all the same.
constexpr int kReadModesWithoutState[] = {0, 2, 4};
// Close the lines written after the descriptions by a run with irrigation: the river water owed to
// irrigation and what the river offers it in the next step (the water, then each tracer's row). A
// state without them owes nothing and offers nothing.
constexpr const char* kOwedLine = "(river water owed to irrigation, mm over subbasins 1..";
// The label serves both to write and to find the row: WriteStorageFile puts it behind the values,
// ReadIrrigationLedger searches for it. A changed text would leave the rows of existing state
// files unrecognised, without any message. The leading bracket keeps it from turning up inside a
// tracer's line.
constexpr const char* kOfferLine = "(river water offered to irrigation, mm over subbasins 1..";

// The blank behind the number matters for the search: "(tracer 1 of" is not contained in "(tracer
// 12 of".
std::string TracerOfferLine(int l)
{
    return "(tracer " + std::to_string(l) +
           " of the river water offered to irrigation, subbasins 1..";
}

// The doubles of the section carry all their digits: with fewer, every warm start would move the
// queues and volumes a little away from the run they continue.
void WriteValue(std::FILE* file, double value)
{
    std::fprintf(file, "%.17g ", value);
}

// Queues count from 1, so entry 0 is not written. The last line stays open unless the length is a
// multiple of ten: 25 values give lines of 10, 10 and 5, and the caller ends the third.
void WriteQueue(std::FILE* file, const double* queue, int length)
{
    for (int x = 1; x <= length; ++x)
    {
        WriteValue(file, queue[x]);
        if (x % kValuesPerLine == 0)
        {
            std::fputc('\n', file);
        }
    }
}

// Accepts a token only when all of it is an int: "12.0" and "12x" stop early, a number too large
// for int sets the error, and an empty token has no digits to read.
bool ParseInt(const std::string& token, int& value)
{
    const char* end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data(), end, value);
    return error == std::errc() && stop == end;
}

// On an empty token strtod stops at the start, which is also the end, and that would pass as fully
// read; hence the test for empty. "nan" and an overflow such as 1e999 pass here and are stopped by
// the finite test in ReadState.
bool ParseNumber(const std::string& token, double& value)
{
    char* stop = nullptr;
    value = std::strtod(token.c_str(), &stop);
    return !token.empty() && stop == token.c_str() + token.size();
}

}  // namespace

// Writes three lines per sub-channel: the S values of Qaus, qvzuq and the last occupied position,
// each with a label behind it. The reader takes the numbers in this order and drops the labels
// unread, so a change of order or count here needs the same change in readSubChannels.
void routingclass::WriteSubChannels(std::FILE* file, int c) const
{
    const wqtab& t = channels_[c].table;
    const int S = subIntervals_;
    for (int p = 1; p <= t.subChannels; ++p)
    {
        for (int k = 1; k <= S; ++k)
        {
            WriteValue(file, t.Qaus[p][k]);
        }
        std::fprintf(file, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", c, p, S);
        std::fprintf(file, "%.17g (wqtab[local tributary %d].qvzuq[subchannel %d])\n", t.qvzuq[p],
                     c, p);
        std::fprintf(file, "%d (wqtab[local tributary %d].last occupied position[subchannel %d])\n",
                     t.lastOccupied[p], c, p);
    }
}

// Writes one description's block: its code, the channels up to the inflows, the inflows' channels
// and the reservoirs. Optional lines carry no sign of their presence, so ReadState has to walk
// through the same loops and conditions in the same order.
void routingclass::WriteState(std::FILE* file)
{
    const std::vector<std::vector<double*>>& queues = *flow_.channelQueue;
    const int n = setup_.tracerCount;
    std::fprintf(file, "%d (routing subbasin with tributaries", setup_.tgCode);
    for (int c = 1; c <= setup_.olCount; ++c)
    {
        std::fprintf(file, " %d", channels_[c].code);
    }
    std::fputc('\n', file);
    // Inflow j owns channel firstInflowChannel + j: with olCount 3 and sumtribCount 2 the value is
    // 5 and the first inflow is channel 6.
    const int firstInflowChannel = setup_.olCount + setup_.sumtribCount;
    for (int c = 1; c <= firstInflowChannel; ++c)
    {
        ForEachSubbasinOf(
            c,
            [&](int b)
            {
                for (int l = 0; l <= n; ++l)
                {
                    std::fprintf(file, "%d %d (tracer/flow index and tributary subbasin)\n", l, b);
                    WriteQueue(file, queues[l][b], QueueLength(c));
                    std::fputc('\n', file);
                }
                // Depends on c alone: where a channel serves several subbasins, its sub-channels
                // are written again behind each one's queues, and the reader restores the same
                // values again.
                WriteSubChannels(file, c);
                if (riverLinks_ == nullptr)
                {
                    // Leaves the lambda for this subbasin, not WriteState; the river lines are
                    // missing then, so the run that reads the file must equally have no river
                    // links.
                    return;
                }
                const RiverLinkRecord& record = riverLinks_[b];
                for (int l = 0; l <= n; ++l)
                {
                    WriteValue(file, record.flow_mm[l]);
                }
                std::fprintf(file, "(riverflow_table[%d].flow_mm[%d])\n", b, n + 1);
                std::fprintf(file, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n",
                             record.flowm3s, record.speed, b);
            });
    }
    for (int j = 1; j <= setup_.inflowCount; ++j)
    {
        // The inflow's own channel: its storages belong with its queue.
        const int c = firstInflowChannel + j;
        const int b = ChannelIndex(c);
        for (int l = 0; l <= n; ++l)
        {
            std::fprintf(file, "%d %d (tracer/flow index and external inflow)\n", l, b);
            WriteQueue(file, queues[l][b], QueueLength(c));
        }
        // One line break for all queues of the inflow. A queue's index line may thus follow the
        // previous queue's last value on the same line; the blank behind each value keeps the
        // tokens apart.
        std::fputc('\n', file);
        WriteSubChannels(file, c);
        if (inflowModes_[j] == kInflowIntern)
        {
            // What its abstraction gave in the last step, which a description routed before the
            // abstraction's takes in the next.
            for (int l = 0; l <= n; ++l)
            {
                WriteValue(file, (*flow_.subbasinOutflow)[l][b]);
            }
            std::fprintf(file, "(subbasin_outflow[0..%d][%d] of internal inflow %d)\n", n, b,
                         inflowCodes_[j]);
        }
    }
    std::fprintf(file, "%d (number of reservoirs)\n", setup_.reservoirCount);
    for (int m = 1; m <= setup_.reservoirCount; ++m)
    {
        // State() has to yield tracerCount + 1 values: ReadState takes that many numbers and would
        // run into the label on fewer.
        for (const double value : reservoirs_[m]->State())
        {
            WriteValue(file, value);
        }
        std::fprintf(file, " (reservoir %d)\n", m);
    }
    std::fputs("\n\n", file);
}

// Mirrors WriteState token by token and restores the values in place as it goes, so a fault
// halfway leaves earlier values already replaced. Codes, indices and counts are compared with the
// current setup; queue lengths and the number of sub-intervals are not, and have to be those of
// the writing run.
void routingclass::ReadState(std::FILE* file, const std::string& path)
{
    const std::vector<std::vector<double*>>& queues = *flow_.channelQueue;
    const int n = setup_.tracerCount;
    const int S = subIntervals_;
    // Counts entries, not lines. With one tracer the code is 1, the first channel's two queues are
    // 2 and 3, its first Qaus row is 4, and the qvzuq and last occupied position after it share 5.
    int position = 1;  // of the entry in the block, for the messages
    std::string token;
    const auto fault = [&](const std::string& what)
    {
        Fail(kStateFileContent, "error reading " + what + " in file " + path + " (position " +
                                    std::to_string(position) + ")");
    };
    const auto readInt = [&](const std::string& what)
    {
        int value = 0;
        if (!ReadFileToken(file, token) || !ParseInt(token, value))
        {
            fault(what);
        }
        return value;
    };
    const auto readNumber = [&](const std::string& what)
    {
        double value = 0.0;
        if (!ReadFileToken(file, token) || !ParseNumber(token, value))
        {
            fault(what);
        }
        // "nan" and "inf" read as numbers, but a run would carry them into every discharge below.
        // Small negatives stay: the draws of a reservoir may leave its volume a rounding below 0.
        if (!std::isfinite(value))
        {
            Fail(kStateFileContent,
                 RangeMessage(FilePlace(path) + ", position " + std::to_string(position), what,
                              value, ValueRange{}));
        }
        return value;
    };
    const auto readQueues = [&](int c, int b)
    {
        for (int l = 0; l <= n; ++l)
        {
            ++position;
            // The two numbers in front of each queue show whether tokens and loops are still in
            // step; a state with other indices or another order stops here rather than filling the
            // wrong queue.
            const int flowIndex = readInt("tracer code");
            const int index = readInt("tributary index");
            if (flowIndex != l)
            {
                fault("tracer code");
            }
            if (index != b)
            {
                fault("tributary index");
            }
            SkipRestOfLine(file);
            const std::string what =
                "queue of flow index " + std::to_string(l) + " and index " + std::to_string(b);
            for (int x = 1; x <= QueueLength(c); ++x)
            {
                queues[l][b][x] = readNumber(what);
            }
        }
    };
    const auto readSubChannels = [&](int c)
    {
        wqtab& t = channels_[c].table;
        const int segment = S + t.delay[1];
        const int longestDelay = *std::max_element(t.delay.begin() + 1, t.delay.end());
        const std::string table = "wqtab[local tributary " + std::to_string(c) + "]";
        for (int p = 1; p <= t.subChannels; ++p)
        {
            const std::string subChannel = "[subchannel " + std::to_string(p) + "]";
            ++position;
            for (int k = 1; k <= S; ++k)
            {
                t.Qaus[p][k] = readNumber(table + ".Qaus" + subChannel);
            }
            SkipRestOfLine(file);
            ++position;
            t.qvzuq[p] = readNumber(table + ".qvzuq" + subChannel);
            SkipRestOfLine(file);
            // A position outside the sub-channel's segment would place values outside its queue.
            const std::string what = table + ".last occupied position" + subChannel;
            const int last = readInt(what);
            // Each sub-channel has a segment of S + delay[1] positions. With S = 4, delay[1] = 3
            // as the longest delay and p = 2, a segment is 7, lowest is 7 + 4 = 11 and the
            // positions 11 to 14 are accepted.
            const int lowest = (p - 1) * segment + S;
            if (last < lowest || last > lowest + longestDelay)
            {
                fault(what);
            }
            t.lastOccupied[p] = last;
            SkipRestOfLine(file);
        }
    };

    const int code = readInt("subbasin code");
    if (code != setup_.tgCode)
    {
        fault("subbasin code");
    }
    SkipRestOfLine(file);
    const int firstInflowChannel = setup_.olCount + setup_.sumtribCount;
    for (int c = 1; c <= firstInflowChannel; ++c)
    {
        ForEachSubbasinOf(c,
                          [&](int b)
                          {
                              readQueues(c, b);
                              readSubChannels(c);
                              if (riverLinks_ == nullptr)
                              {
                                  return;
                              }
                              RiverLinkRecord& record = riverLinks_[b];
                              const std::string table =
                                  "riverflow_table[" + std::to_string(b) + "]";
                              ++position;
                              for (int l = 0; l <= n; ++l)
                              {
                                  record.flow_mm[l] = readNumber(table + ".flow_mm");
                              }
                              SkipRestOfLine(file);
                              ++position;
                              record.flowm3s = readNumber(table + ".flowm3s/speed");
                              record.speed = readNumber(table + ".flowm3s/speed");
                              SkipRestOfLine(file);
                          });
    }
    for (int j = 1; j <= setup_.inflowCount; ++j)
    {
        const int c = firstInflowChannel + j;
        const int b = ChannelIndex(c);
        readQueues(c, b);
        readSubChannels(c);
        if (inflowModes_[j] == kInflowIntern)
        {
            ++position;
            std::vector<std::vector<double>>& outflow = *flow_.subbasinOutflow;
            for (int l = 0; l <= n; ++l)
            {
                outflow[l][b] = readNumber("subbasin_outflow[0.." + std::to_string(n) + "][" +
                                           std::to_string(b) + "] of internal inflow " +
                                           std::to_string(inflowCodes_[j]));
            }
            SkipRestOfLine(file);
        }
    }
    ++position;
    // This is the count of reservoirs, though the messages call it a code; with a different count
    // the lines below would not fit the reservoirs of this run.
    const int reservoirs = readInt("reservoir code");
    if (reservoirs != setup_.reservoirCount)
    {
        fault("reservoir code");
    }
    SkipRestOfLine(file);
    std::vector<double> state(static_cast<std::size_t>(n) + 1, 0.0);
    for (int m = 1; m <= setup_.reservoirCount; ++m)
    {
        ++position;
        for (double& value : state)
        {
            value = readNumber("reservoir " + std::to_string(m));
        }
        SkipRestOfLine(file);
        reservoirs_[m]->RestoreState(state);
    }
    // The stored run offered its last reservoir to irrigation after its last step.
    OfferReservoirToIrrigation();
}

// True for all codes outside the list, so an unknown one counts as reading too: 1 gives true, 4
// gives false.
bool abflussmodellklasse::ReadsState(int readControl)
{
    return std::find(std::begin(kReadModesWithoutState), std::end(kReadModesWithoutState),
                     readControl) == std::end(kReadModesWithoutState);
}

// Restores the state of all descriptions and then the irrigation rows, from the section found by
// name. With no state to read it still notes the file name, which WriteStorageFile needs at the
// end of the run.
void abflussmodellklasse::ReadStorageFile(const char* fileName, int readControl)
{
    if (controlFlag == 0)
    {
        return;
    }
    // Kept before the read mode is looked at, because cold starts write their state under this
    // name too. A null name becomes an empty one, which WriteStorageFile replaces by the default
    // file.
    stateFileName_ = fileName != nullptr ? fileName : "";
    if (!ReadsState(readControl))
    {
        // Lakes that read their state take their volumes from the ponds of the saved state and
        // skip the channels' warm-up: without a state read they would start empty and unwarmed.
        if (lakeFlowControl_ != 0 && lakeReadGrids_ != 0)
        {
            Fail(kControlFileError,
                 RangeMessage(SectionPlace("lake_model"), "readgrids", lakeReadGrids_,
                              ValueRange{0.0, 0.0}) +
                     ": the lakes would read a saved state that is not there ([unsatzon_model] "
                     "reads none from " +
                     stateFileName_ + ", read control " + std::to_string(readControl) + ")");
        }
        return;
    }
    // A copy gets the directory: stateFileName_ stays bare, since WriteStorageFile puts the output
    // directory in front of the same name.
    std::string path = stateFileName_;
    const bool fits = PrependDirectory(InitialStateDirectory, path);
    if (fits && !path.empty())
    {
        statefile::CheckReadable(*diagnostics, path, true);
    }
    FileCloser file(fits && !path.empty()
                        ? OpenInputFile(diagnostics, path, "r", kStateFileOpen, true)
                        : nullptr);
    if (file.Get() == nullptr)
    {
        Fail(kStateFileOpen, "error opening storage content file " + path);
    }
    std::string line;
    bool found = false;
    // Testing found first stops the reading right behind the section's header, where the first
    // description's code has to be the next token.
    while (!found && ReadRestOfLine(file.Get(), line))
    {
        found = line.find(kSection) != std::string::npos;
    }
    if (!found)
    {
        Fail(kStateFileContent,
             std::string("error looking for the section ") + kSection + " in " + path);
    }
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->ReadState(file.Get(), path);
    }
    // Has to come last: it reads on to the next section's header or the file's end.
    ReadIrrigationLedger(file.Get(), path);
}

// Looks at the remaining lines of the section and recognises a row by the label behind its values,
// so rows may be missing or stand in another order. A missing row leaves its member as it was.
void abflussmodellklasse::ReadIrrigationLedger(std::FILE* file, const std::string& path)
{
    struct Row
    {
        std::string marker;
        std::string what;
        ValueRange range;
        double* values;  // over subbasin indices
    };
    // Each row points straight into the member vectors, which must keep their storage while rows
    // is in use and hold zoneCount + 1 entries, index 0 unused.
    std::vector<Row> rows;
    rows.push_back({kOwedLine, "river water owed to irrigation", ValueRange{0.0, ValueRange::kNone},
                    irrigationOwed_.data()});
    rows.push_back({kOfferLine, "river water offered to irrigation",
                    ValueRange{0.0, ValueRange::kNone}, maxIrrig_[0].data()});
    for (int l = 1; l <= tracerCount; ++l)
    {
        rows.push_back({TracerOfferLine(l),
                        "tracer " + std::to_string(l) + " of the river water offered to irrigation",
                        ValueRange{}, maxIrrig_[static_cast<std::size_t>(l)].data()});
    }
    std::string line;
    while (ReadRestOfLine(file, line))
    {
        if (line.find('[') == 0)
        {
            return;  // the next section
        }
        for (const Row& row : rows)
        {
            // Where the label starts is where the values end. For three subbasins, "0 1.5 0 (river
            // water owed..." leaves "0 1.5 0 " to split into three tokens.
            const std::size_t marker = line.find(row.marker);
            if (marker == std::string::npos)
            {
                continue;
            }
            std::vector<std::string> tokens;
            SplitString(std::string_view(line).substr(0, marker), " \t\r", tokens, false);
            // The count has to fit exactly, or values would go to the wrong subbasins. The number
            // inside the label is not consulted.
            if (static_cast<int>(tokens.size()) != zoneCount)
            {
                Fail(kStateFileContent, "error reading " + row.what + " in file " + path + ": " +
                                            std::to_string(tokens.size()) + " values for " +
                                            std::to_string(zoneCount) + " subbasins");
            }
            for (int i = 1; i <= zoneCount; ++i)
            {
                char* stop = nullptr;
                const std::string& token = tokens[static_cast<std::size_t>(i) - 1];
                const double value = std::strtod(token.c_str(), &stop);
                if (stop != token.c_str() + token.size() || !row.range.Holds(value))
                {
                    Fail(kStateFileContent,
                         RangeMessage(FilePlace(path) + ", subbasin " + std::to_string(i), row.what,
                                      value, row.range));
                }
                row.values[i] = value;
            }
            break;
        }
    }
}

// Writes the section header, the descriptions' blocks and, in a run with irrigation, the rows for
// ReadIrrigationLedger. A file that cannot be opened or completed is reported in the log and the
// method returns, whereas the reading side ends in Fail.
void abflussmodellklasse::WriteStorageFile()
{
    const bool named = !stateFileName_.empty();
    std::string path = named ? stateFileName_ : kDefaultStateFile;
    const bool fits = PrependDirectory(DefaultOutputDirectory, path);
    std::FILE* file = fits ? statefile::OpenSection(path, false) : nullptr;
    if (file == nullptr)
    {
        statefile::SectionFailed();
        if (diagnostics != nullptr)
        {
            if (named)
            {
                *diagnostics << "WARNING: couldn´t open file \"" << path
                             << "\" \n(model version doesn´t support this feature or write access "
                                "error)"
                             << DiagStream::kEndEntry;
            }
            else
            {
                *diagnostics << "WARNING: couldn´t open file " << path
                             << " \n(no filename was given or model version \ndoesn´t support "
                                "this feature or the current user has no write access)"
                             << DiagStream::kEndEntry;
            }
        }
        return;
    }
    std::fprintf(file, "[%s]\n", kSection);
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->WriteState(file);
    }
    if (irrigationDemand_ != nullptr)
    {
        for (int i = 1; i <= zoneCount; ++i)
        {
            WriteValue(file, irrigationOwed_[static_cast<std::size_t>(i)]);
        }
        // The label's open end ".." is closed with the count, giving "1..12)" for twelve
        // subbasins; the reader searches only for the fixed part in front.
        std::fprintf(file, "%s%d)\n", kOwedLine, zoneCount);
        for (int l = 0; l <= tracerCount; ++l)
        {
            for (int i = 1; i <= zoneCount; ++i)
            {
                WriteValue(file,
                           maxIrrig_[static_cast<std::size_t>(l)][static_cast<std::size_t>(i)]);
            }
            const std::string label = l == 0 ? kOfferLine : TracerOfferLine(l);
            std::fprintf(file, "%s%d)\n", label.c_str(), zoneCount);
        }
    }
    std::fputc('\n', file);
    // A section cut short would only fail the warm start that reads it, far from its cause: the
    // end of the release keeps no file then (statefile::Commit, code 18).
    if (!statefile::CloseSection(file) && diagnostics != nullptr)
    {
        *diagnostics << "ERROR: couldn´t write the routing state to file \"" << path
                     << "\" completely (disk full?)" << DiagStream::kEndEntry;
    }
}
