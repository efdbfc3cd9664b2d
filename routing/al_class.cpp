#include "routing/al_class.h"

#include <cstdio>

#include "framework/errorcodes.h"
#include "framework/tracerdefinition.h"
#include "routing/wqtable.h"

namespace
{

constexpr std::uint64_t kInputBufferBytes = 1000000;
// Bytes per output row besides its values: the four date numbers.
constexpr long kDateBytes = 32;
constexpr long kDateValues = 4;

bool GivenPerSecond(const std::string& unit)
{
    return unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
           unit.find("m3s") != std::string::npos;
}

}  // namespace

void AL_class::InitElement(const RoutingElementContext& context)
{
    context_ = context;
    currentValues_.assign(static_cast<std::size_t>(context.tracerCount) + 1, 0.0);
}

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
        if (GivenPerSecond(entry.unit))
        {
            const double area = context_.area / context_.areaFactor;
            threshold_ = DischargeToDepth(threshold_, area, context_.timeStep);
            maximum_ = DischargeToDepth(maximum_, area, context_.timeStep);
        }
    }
    if (mode_ == kAbstractionFromFile)
    {
        OpenInputTable(start);
    }
    if (mode_ == kAbstractionExtern || mode_ == kAbstractionFromFile ||
        mode_ == kAbstractionExternWithRule)
    {
        MakeFullPath(context_.outputDirectory, outputFile_);
        CreateOutputFile();
    }
}

void AL_class::OpenInputTable(const RoutingDate& start)
{
    const std::string codeText = std::to_string(code_);
    inputTable_ = std::make_unique<TimeSeriesTable>();
    inputTable_->Open(inputFile_, kInputBufferBytes);
    if (inputTable_->GetState() == TimeSeriesTable::kCannotOpen)
    {
        RoutingFault(context_.logger, kRoutingFileOpen,
                     "error opening " + inputFile_ + " for abstraction " + codeText);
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
    date_ = RoutingDate{};
    inputTable_->MoveRow(-1);
    const DateSearch found = SeekDate(*inputTable_, start);
    if (found == DateSearch::kFormatError)
    {
        RoutingFault(context_.logger, kTimeSeriesFormat, TimeSeriesFormatMessage(*inputTable_));
    }
    if (found == DateSearch::kEnd)
    {
        RoutingFault(context_.logger, kRoutingSearch,
                     "starting date " + std::to_string(start.day) + "." +
                         std::to_string(start.month) + "." + std::to_string(start.year) + ", " +
                         std::to_string(start.hour) + ". h in " + inputFile_ + " not found.");
    }
}

void AL_class::CreateOutputFile()
{
    std::FILE* file = std::fopen(outputFile_.c_str(), "w");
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
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed)
    {
        std::remove(outputFile_.c_str());
        RoutingFault(context_.logger, kWriteError, "write error " + outputFile_);
    }
    const long values = context_.tracerCount + 1;
    output_.Prepare(values * 8 + kDateBytes, values + kDateValues);
}

void AL_class::MakeFullPath(const char* directory, std::string& name)
{
    ::MakeFullPath(context_.logger, directory, name);
}

void AL_class::FindSection(std::FILE* file, const std::string& header)
{
    FindElementSection(context_.logger, file, header);
}

double AL_class::DischargeToDepth(double Q, double A, double dt)
{
    return ::DischargeToDepth(Q, A, dt);
}

double AL_class::DepthToDischarge(double x, double A, double dt)
{
    return ::DepthToDischarge(x, A, dt);
}

void AL_class::ConnectToInflow(int outletIndex, int firstTributaryIndex, double area, double factor)
{
    inflowOutlet_ = outletIndex;
    inflowFirstTributary_ = firstTributaryIndex;
    inflowArea_ = area;
    inflowFactor_ = factor;
}

void AL_class::AdjustToArea(double area)
{
    const double ratio = context_.area / area;
    threshold_ *= ratio;
    maximum_ *= ratio;
    context_.area = area;
}
