#include "routing/sp_class.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "framework/errorcodes.h"
#include "framework/tracerdefinition.h"

namespace
{

// The output columns after the date: level, area, volume, then volume, depth and rate of the nine
// balance terms.
constexpr const char* kOutputHeader =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout["
    "m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR["
    "m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr["
    "m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
// Values of an output row besides the tracers: the four date numbers, W, A, V and the 27 balance
// columns, and one to spare.
constexpr long kRowValuesBesideTracers = 35;

}  // namespace

void SP_class::InitElement(const RoutingElementContext& context)
{
    context_ = context;
    lakeFlag_ = context.lakeFlowControl;
    const std::size_t n = static_cast<std::size_t>(context.tracerCount) + 1;
    state_.assign(n, 0.0);
    previousState_.assign(n, 0.0);
    lakeCellState_.assign(n, 0.0);
}

void SP_class::LinkLakeGrids(LakeGridLinks links)
{
    lakeGrids_ = std::move(links);
}

void SP_class::ParseReservoir(DescriptionText& text)
{
    const ReservoirEntry entry = ParseReservoirEntry(text);
    code_ = entry.code;
    outputFile_ = entry.outputFile;
    MakeFullPath(context_.outputDirectory, outputFile_);
    state_[0] = entry.V0;
    // The entry always gives nine start concentrations; the model's tracers take the first ones.
    for (int t = 1; t <= context_.tracerCount && t <= kInitialConcentrations; ++t)
    {
        state_[t] = entry.C0[t - 1];
    }
    dTmin_ = entry.dTmin;
    const long values = context_.tracerCount + kRowValuesBesideTracers;
    output_.Prepare(values * 8, values);
}

void SP_class::OpenOutputFile()
{
    std::FILE* file = std::fopen(outputFile_.c_str(), "w");
    if (file == nullptr)
    {
        RoutingFault(context_.logger, kRoutingFileOpen,
                     "error opening " + outputFile_ + " for reservoir " + std::to_string(code_));
    }
    std::string header = kOutputHeader;
    for (int t = 1; t <= context_.tracerCount; ++t)
    {
        header += "\t" + context_.tracers[t].name;
    }
    std::fputs(header.c_str(), file);
    std::fprintf(file, "\nreservoir_%d\n", code_);
    std::fputs(header.c_str(), file);
    std::fputs("\n", file);
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed)
    {
        std::remove(outputFile_.c_str());
        RoutingFault(context_.logger, kWriteError, "write error " + outputFile_);
    }
}

void SP_class::MakeFullPath(const char* directory, std::string& name)
{
    ::MakeFullPath(context_.logger, directory, name);
}

void SP_class::FindSection(std::FILE* file, const std::string& header)
{
    FindElementSection(context_.logger, file, header);
}
