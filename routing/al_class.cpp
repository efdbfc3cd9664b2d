/*
 * Takes water out of a routing element step by step: by threshold and fraction, from a time
 * series, or by a rule table. ParseAbstraction needs the context set by InitElement and fixes the
 * mode; ReadRules then loads the table if the mode is driven by a rule. ComputeAbstraction
 * branches on that mode and works in mm per step, whereas series, rule results and caps are in
 * m3/s and are converted with an area and the time step. Output rows gather in output_, and
 * FlushOutput passes them on to the file made during parsing.
 */
#include "routing/al_class.h"

#include <algorithm>
#include <cstdio>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/tracerdefinition.h"
#include "framework/valuerange.h"
#include "routing/wqtable.h"

namespace
{

constexpr std::uint64_t kInputBufferBytes = 1000000;
// Lies one above the marker -9999, so that the test needs no exact match of floating point
// numbers.
constexpr double kMissingBelow = -9998.0;  // values at or below are missing (-9999)
// Bytes per output row besides its values: the four date numbers.
constexpr long kDateBytes = 32;

}  // namespace

void AL_class::InitElement(const RoutingElementContext& context)
{
    context_ = context;
    // One value more than there are tracers, since tracers count from 1 and slot 0 stays free for
    // the abstraction itself.
    currentValues_.assign(static_cast<std::size_t>(context.tracerCount) + 1, 0.0);
}

// Must follow InitElement, as the unit conversion, the output path and the output columns all come
// from context_. An unreadable input table is met before an output file is created.
void AL_class::ParseAbstraction(DescriptionText& text, const RoutingDate& start)
{
    const AbstractionEntry entry = ParseAbstractionEntry(text);
    code_ = entry.code;
    mode_ = entry.mode;
    outputFile_ = entry.outputFile;
    inputFile_ = entry.inputFile;
    inputColumn_ = entry.inputColumn;
    if (mode_ == kAbstractionIntern || mode_ == kAbstractionExtern)
    {
        threshold_ = entry.threshold;
        fraction_ = entry.fraction;
        maximum_ = entry.maximum;
        // Any word but m3/s counts as mm per step: one that names neither is said, since a
        // discharge in l/s would be taken as mm.
        if (!AbstractionPerSecond(entry.unit) && entry.unit.find("mm") == std::string::npos &&
            context_.logger != nullptr)
        {
            *context_.logger << "WARNING: " << SectionPlace("routing_model")
                             << ", abstraction entry AL " << code_ << ": unit \"" << entry.unit
                             << "\": taken as mm per step" << DiagStream::kEndEntry;
        }
        // Converting once here lets ComputeAbstraction compare threshold and maximum directly with
        // Q and S. The fraction has no unit and stays as given.
        if (AbstractionPerSecond(entry.unit))
        {
            const double area = context_.area / context_.areaFactor;
            threshold_ = DischargeToDepth(threshold_, area, context_.timeStep);
            maximum_ = DischargeToDepth(maximum_, area, context_.timeStep);
        }
    }
    if (mode_ == kAbstractionFromFile)
    {
        OpenInputTable(start, true);
    }
    if (mode_ == kAbstractionExtern || mode_ == kAbstractionFromFile ||
        mode_ == kAbstractionExternWithRule)
    {
        // The full path is stored back into outputFile_, because CreateOutputFile and every later
        // flush open the file by that name.
        MakeFullPath(context_.outputDirectory, outputFile_);
        CreateOutputFile();
    }
}

// Puts a fresh table on the row of the start date, for the first run and for each rewind alike.
// setUp only decides whether the warning about a minutes column is given, so a rewind does not
// repeat it.
void AL_class::OpenInputTable(const RoutingDate& start, bool setUp)
{
    const std::string codeText = std::to_string(code_);
    inputTable_ = std::make_unique<TimeSeriesTable>();
    inputTable_->Open(inputFile_, kInputBufferBytes);
    if (inputTable_->GetState() == TimeSeriesTable::kCannotOpen)
    {
        RoutingFault(context_.logger, kRoutingFileOpen,
                     "error opening " + inputFile_ + " for abstraction " + codeText + ": " +
                         inputTable_->FailedCause());
    }
    if (inputTable_->FailedLine() > 0)
    {
        RoutingFault(context_.logger, kTimeSeriesFormat, TimeSeriesFormatMessage(*inputTable_));
    }
    // A column outside the rows would be read as -9999 m3/s every step, and so add water.
    if (inputColumn_ < 0 || inputColumn_ >= inputTable_->ValuesPerRow())
    {
        RoutingFault(context_.logger, kRoutingSearch,
                     "there is not the required number of columns in " + inputFile_ +
                         " for abstraction " + codeText + ": column " +
                         std::to_string(inputColumn_) + " (counted from 0 after the date), but " +
                         std::to_string(inputTable_->ValuesPerRow()) + " values per row");
    }
    const std::string minutes =
        MinutesColumnWarning(*inputTable_, inputColumn_, "abstraction AL " + codeText + " in m3/s");
    if (setUp && !minutes.empty() && context_.logger != nullptr)
    {
        *context_.logger << "WARNING: " << minutes.c_str() << DiagStream::kEndEntry;
    }
    // The date of an earlier pass is dropped and the table set ahead of row 0, so that the search
    // does not depend on where reading stopped.
    date_ = RoutingDate{};
    inputTable_->MoveRow(-1);
    const DateSearch found = SeekDate(*inputTable_, start);
    if (found == DateSearch::kFormatError)
    {
        RoutingFault(context_.logger, kTimeSeriesFormat, TimeSeriesFormatMessage(*inputTable_));
    }
    // Both outcomes mean that the start was not found; kOtherDayEnd only adds a note on how the
    // file writes the end of a day.
    if (found == DateSearch::kEnd || found == DateSearch::kOtherDayEnd)
    {
        std::string message = "starting date " + std::to_string(start.day) + "." +
                              std::to_string(start.month) + "." + std::to_string(start.year) +
                              ", " + std::to_string(start.hour) + ". h in " + inputFile_ +
                              " not found.";
        if (found == DateSearch::kOtherDayEnd)
        {
            message += ' ';
            message += DayEndNote(*inputTable_, start);
        }
        RoutingFault(context_.logger, kRoutingSearch, message);
    }
}

// Writes the head of the file and closes it again; data rows come later through FlushOutput. An
// existing file of that name is emptied. With code 3 the lines are the column titles,
// "abstraction_3" and the titles once more.
void AL_class::CreateOutputFile()
{
    std::FILE* file = std::fopen(outputFile_.c_str(), "w");
    // The code below uses file without a further check, so RoutingFault must not return.
    if (file == nullptr)
    {
        RoutingFault(context_.logger, kRoutingFileOpen,
                     "error opening " + outputFile_ + " for abstraction " + std::to_string(code_));
    }
    std::string header = "YY\tMM\tDD\tHH\tm^3/s";
    for (int t = 1; t <= context_.tracerCount; ++t)
    {
        header += "\t" + context_.tracers[t].name;
    }
    header += "\n";
    std::fputs(header.c_str(), file);
    std::fprintf(file, "abstraction_%d\n", code_);
    std::fputs(header.c_str(), file);
    // The error flag has to be read before fclose, which ends the stream. fclose can fail as well,
    // since buffered text may reach the disk only then; either failure removes the incomplete
    // file.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed)
    {
        std::remove(outputFile_.c_str());
        RoutingFault(context_.logger, kWriteError, "write error " + outputFile_);
    }
    // With 2 tracers there are 3 values, so a row takes 3 * 8 + 32 = 56 bytes. BufferOutputRow and
    // FlushOutput use the same count, and the three must stay equal.
    const long values = context_.tracerCount + 1;
    output_.Prepare(values * 8 + kDateBytes, values + kRowDateValues);
}

void AL_class::MakeFullPath(const char* directory, std::string& name)
{
    ::MakeFullPath(context_.logger, directory, name);
}

int AL_class::FindSection(std::FILE* file, const std::string& header)
{
    return FindElementSection(context_.logger, file, header);
}

double AL_class::DischargeToDepth(double Q, double A, double dt)
{
    // The leading :: is needed: without it the name would find this member, which would call
    // itself without end. The same holds for DepthToDischarge.
    return ::DischargeToDepth(Q, A, dt);
}

double AL_class::DepthToDischarge(double x, double A, double dt)
{
    return ::DepthToDischarge(x, A, dt);
}

// Sets what the rule methods need to hold the table's result under the column's cap. area is the
// one the inflow's depths refer to, not this element's own. A firstTributaryIndex of 0 or less
// leaves the cap unused.
void AL_class::ConnectToInflow(int outletIndex, int firstTributaryIndex, double area, double factor)
{
    inflowOutlet_ = outletIndex;
    inflowFirstTributary_ = firstTributaryIndex;
    inflowArea_ = area;
    inflowFactor_ = factor;
}

// Keeps the water volume behind threshold and maximum when the area changes. From area 100 to 50
// the ratio is 2, and a threshold of 4 mm becomes 8 mm. The ratio must be taken before
// context_.area is overwritten, and area must not be 0.
void AL_class::AdjustToArea(double area)
{
    const double ratio = context_.area / area;
    threshold_ *= ratio;
    maximum_ *= ratio;
    context_.area = area;
}

// Only the file mode has a reading position to set back.
void AL_class::RewindInput(const RoutingDate& start)
{
    if (mode_ == kAbstractionFromFile)
    {
        OpenInputTable(start, false);
    }
}

// The section is found by code_, so the entry must have been parsed first; code 7 looks for
// "[abstraction_rule_abstraction_7]". The header's line number is passed on so that faults in the
// table can name their line.
void AL_class::ReadRules(std::FILE* file)
{
    if (!RuleDriven())
    {
        return;
    }
    const std::string header = "[abstraction_rule_abstraction_" + std::to_string(code_) + "]";
    const int line = FindSection(file, header);
    rule_ = ReadRuleSection(file, header, line, context_.logger);
}

// Returns the abstraction in mm per step and adds it to S, the sum already taken from Q in this
// step. Q itself is not changed, so callers that pass the same S in turn share what is left, and
// their order matters.
double AL_class::ComputeAbstraction(const std::vector<std::vector<double>>& subbasinOutflow,
                                    double& S, double& Q, long year, long month, long day,
                                    long hour)
{
    date_ = RoutingDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                        static_cast<int>(hour)};
    double a = 0.0;  // mm per time step
    if (mode_ == kAbstractionIntern || mode_ == kAbstractionExtern)
    {
        // W is what earlier abstractions have left. The fraction applies to all of Q above the
        // threshold, but the result may not press W below it. With Q = 10, S = 2, threshold 4,
        // fraction 0.9 and maximum 5, W is 8 and a is 0.9 * 6 = 5.4; that would leave 2.6, so a
        // becomes 8 - 4 = 4, which is within the maximum.
        const double W = Q - S;
        if (W >= threshold_)
        {
            a = fraction_ * (Q - threshold_);
            if (W - a < threshold_)
            {
                a = W - threshold_;
            }
            a = std::min(std::max(a, 0.0), maximum_);
        }
    }
    else if (mode_ == kAbstractionFromFile)
    {
        TimeSeriesTable& table = *inputTable_;
        const bool holdsRow = table.CurrentRow() >= 0 && table.CurrentRow() < table.RowsInBuffer();
        if (table.GetState() == TimeSeriesTable::kEnd || !holdsRow)
        {
            // A line that could not be read also leaves the table without a row, so it is reported
            // first; otherwise it would pass for the end of the file.
            if (table.FailedLine() > 0)
            {
                RoutingFault(
                    context_.logger, kTimeSeriesFormat,
                    TimeSeriesFormatMessage(table) + " for abstraction " + std::to_string(code_));
            }
            RoutingFault(context_.logger, kTimeSeriesEnd,
                         "error reading from " + inputFile_ +
                             " (or from its buffer) for "
                             "abstraction " +
                             std::to_string(code_) + "\nreached end of file! " +
                             TimeSeriesEndNote(table, date_));
        }
        // A row is the step's as an inflow's is: a row missing or dated otherwise would move
        // every later abstraction to another step without a word. Warm-up passes (date zero)
        // take the start's row.
        RoutingDate row;
        table.GetDate(row.year, row.month, row.day, row.hour);
        row.year = CenturyYear(row.year);
        if (month >= 1 && !(row == date_))
        {
            std::string message = "error comparing dates in " + inputFile_ + " for abstraction " +
                                  std::to_string(code_) + ":\n     read: " + RoutingDateText(row) +
                                  ",\nshould be: " + RoutingDateText(date_) + ".\n";
            if (OtherDayEnd(row, date_))
            {
                message += DayEndNote(table, date_);
                message += '\n';
            }
            RoutingFault(context_.logger, kTimeSeriesDate, message);
        }
        const double v = table.GetValue(inputColumn_);  // m3/s
        // An abstraction below 0 would add water that came from nowhere.
        if (v < 0.0 && v > kMissingBelow)
        {
            // The date is fetched again because row.year has gone through CenturyYear; the message
            // gives the year as the table holds it.
            int y = 0, m = 0, d = 0, h = 0;
            table.GetDate(y, m, d, h);
            RoutingFault(context_.logger, kTimeSeriesFormat,
                         RangeMessage(FilePlace(inputFile_) + ", row of " + std::to_string(d) +
                                          "." + std::to_string(m) + "." + std::to_string(y) + " " +
                                          std::to_string(h) + " h",
                                      "abstraction AL " + std::to_string(code_), v,
                                      ValueRange{0.0, ValueRange::kNone, "m3/s"}) +
                             " (-9999 marks a missing value)");
        }
        // A missing value abstracts nothing: taken as it stands it would add 9999 m3/s.
        const double wanted =
            v <= kMissingBelow ? 0.0 : DischargeToDepth(v, EffectiveArea(), context_.timeStep);
        // No more than the water left is taken, even if the series asks for more.
        a = std::min(Q - S, wanted);
        // Warm-up steps stay on the start's row. Moving on here would make the first dated step
        // fail the date check above.
        if (month >= 1)
        {
            table.NextRow();
        }
    }
    else if (RuleDriven())
    {
        // The key is the whole of Q as a discharge, not what is left after S; S counts only in the
        // limit on the next line.
        const double r = RuleValue(subbasinOutflow, year, month, day, hour,
                                   DepthToDischarge(Q, EffectiveArea(), context_.timeStep));
        a = std::min(Q - S, r);
    }
    // An abstraction takes water; it never adds any.
    a = std::max(a, 0.0);
    S += a;
    return a;
}

// Above the top row the result stays at that row's value in column t, with no blending between
// columns. If the last key is 100 with result 5, a key of 150 gives 5 too.
double AL_class::LookUp(const RuleColumns& w, double x) const
{
    if (AboveTopRow(rule_, x))
    {
        return rule_.column_value[w.t][rule_.row_count];
    }
    return RuleTableValue(rule_, w, x);
}

// Limits l so that it and the discharge o already present do not exceed column t's cap, all in
// m3/s. With cap 10 and o = 7, l = 5 is cut to 3; with o = 12 it becomes 0, not -2.
double AL_class::Capped(double l, double o, int t) const
{
    // A cap below 0 is none given: applied, it would allow no abstraction at all.
    const double cap = rule_.TargetCap[t];
    if (cap >= 0.0 && l + o > cap)
    {
        return std::max(cap - o, 0.0);
    }
    return l;
}

// Takes the key Q in m3/s but returns mm per step, ready for ComputeAbstraction. With month below
// 1, as in warm-up, DayOfYear gives the day alone, so a column is still chosen.
double AL_class::RuleValue(const std::vector<std::vector<double>>& subbasinOutflow, long year,
                           long month, long day, long hour, double Q)
{
    date_ = RoutingDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                        static_cast<int>(hour)};
    const RuleColumns w = WeighColumns(rule_, DayOfYear(daysPerMonth_, date_.day, date_.month));
    double l = LookUp(w, Q);  // m3/s
    if (Connected() && inflowFirstTributary_ > 0)
    {
        // The outflow is a depth over the inflow's area, so it must be converted with inflowArea_;
        // this element's area would give a wrong discharge.
        const double o = DepthToDischarge(subbasinOutflow[0][inflowFirstTributary_], inflowArea_,
                                          context_.timeStep);
        l = Capped(l, o, w.t);
    }
    return DischargeToDepth(l, EffectiveArea(), context_.timeStep);
}

// The counterpart of RuleValue for a key in volume: it returns m3/s, reads the inflow from the
// channel queue and leaves S alone.
double AL_class::RuleValueAt(const std::vector<std::vector<double*>>* channelQueue, long year,
                             long month, long day, long hour, double volume)
{
    date_ = RoutingDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                        static_cast<int>(hour)};
    const RuleColumns w = WeighColumns(rule_, DayOfYear(daysPerMonth_, date_.day, date_.month));
    // Schedule and cap are not blended as the table values are: those of column t hold alone, even
    // on days when column t - 1 still has weight.
    if (!RuleActive(rule_, w.t, date_.year, date_.month, date_.day, date_.hour))
    {
        return 0.0;
    }
    double l = LookUp(w, volume);  // m3/s
    // Without a queue, or with no entry for the tributary, the table's result stands uncapped.
    if (Connected() && inflowFirstTributary_ > 0 && channelQueue != nullptr &&
        (*channelQueue)[0][inflowFirstTributary_] != nullptr)
    {
        const double o = DepthToDischarge((*channelQueue)[0][inflowFirstTributary_][1], inflowArea_,
                                          context_.timeStep);
        l = Capped(l, o, w.t);
    }
    return l;
}

// values must hold at least tracerCount + 1 numbers, in the order of the header: the discharge
// first, then the tracers.
void AL_class::BufferOutputRow(long year, long month, long day, long hour,
                               const std::vector<double>& values)
{
    if (!WritesOutput())
    {
        return;
    }
    // Room has to be made before NextRow is asked for a place.
    if (output_.Full())
    {
        FlushOutput(1);
    }
    double* row = output_.NextRow(year, month, day, hour);
    const long n = context_.tracerCount + 1;
    for (long v = 0; v < n; ++v)
    {
        row[v] = values[static_cast<std::size_t>(v)];
    }
}

// A flag of 0 or less writes nothing and keeps the rows buffered; a full buffer passes 1 to force
// the write.
void AL_class::FlushOutput(int flag)
{
    if (!WritesOutput() || flag <= 0)
    {
        return;
    }
    FlushElementRows(context_.logger, outputFile_, output_, context_.tracerCount + 1);
}
