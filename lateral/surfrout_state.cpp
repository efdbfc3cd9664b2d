// The surface routing's section of the model-state file and its release.
#include <cstdio>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/stringhelpers.h"
#include "lateral/surfrout.h"

namespace
{

constexpr const char* kSection = "SurfaceRoutingModel";
constexpr int kLineSize = 1200;

// Discards the rest of the line (its label).
void SkipLine(std::FILE* file)
{
    char buffer[kLineSize + 1];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr &&
           std::string(buffer).find('\n') == std::string::npos)
    {
    }
}

}  // namespace

std::string surfaceroutingclass::StatePath(const char* directory) const
{
    std::string path = stateFileName_;
    if (!PrependDirectory(directory, path))
    {
        return {};
    }
    return path;
}

void surfaceroutingclass::WriteStorageFile(bool append)
{
    const std::string path = StatePath(DefaultOutputDirectory);
    FileCloser out(path.empty() ? nullptr : std::fopen(path.c_str(), append ? "a" : "w"));
    if (out.Get() == nullptr)
    {
        *diagnostics << "ERROR: error opening storage content file \"" << path
                     << "\" for writing: the section [" << kSection << "] is not saved"
                     << DiagStream::kEndEntry;
        return;
    }
    // 17 digits: a warm start continues the queues and storages exactly.
    std::FILE* f = out.Get();
    std::fprintf(f, "[%s]\n%d (number of subasins)\n%d (number of tracers)\n", kSection, zoneCount,
                 tracerCount);
    SubbasinFlowArray qdd = QDd_.Get();
    SubbasinFlowArray qii = QIi_.Get();
    for (int i = 0; i <= tracerCount; ++i)
    {
        std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", i);
        for (int s = 1; s <= zoneCount; ++s)
        {
            const int zones = static_cast<int>(maxzeit_[s]);
            std::fprintf(f, "%d %d (zone %d and maxzeit)\n", s, zones, s);
            for (int k = 1; k <= zones; ++k)
            {
                const FlowTimeZone& d = zoneFZT_QD_[i][s][k];
                std::fprintf(f,
                             "%.17g %.17g %.17g %.17g %.17g "
                             "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                             d.n, d.sx, d.zonenwert, d.rel, d.RelCellSum);
                const FlowTimeZone& q = zoneFZT_QI_[i][s][k];
                std::fprintf(f,
                             "%.17g %.17g %.17g %.17g %.17g "
                             "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                             q.n, q.sx, q.zonenwert, q.rel, q.RelCellSum);
            }
            std::fprintf(f, "%.17g (QDd[%d][%d])\n", qdd[i][s], i, s);
            std::fprintf(f, "%.17g (QIi[%d][%d])\n", qii[i][s], i, s);
        }
    }
    std::fputs("\n", f);
    if (std::ferror(f) != 0 || !out.Close())
    {
        *diagnostics << "ERROR: error writing storage content file \"" << path
                     << "\": the section [" << kSection
                     << "] is incomplete, and a warm start from it stops" << DiagStream::kEndEntry;
    }
}

void surfaceroutingclass::StorageMismatchError(const char* label, double current, double stored)
{
    std::ostringstream text;
    text.precision(10);
    text << "error in storage file content reading " << label
         << ":\nvalue in actual control is:   " << current
         << "\nbut value in storage file is: " << stored << "\nTarnu throws...";
    Fail(kStateFileContent, text.str());
}

void surfaceroutingclass::ReadStorageFile(const char* fileName, int readControl)
{
    if (fileName == nullptr)
    {
        return;
    }
    // The soil model frees its name before the end of the run writes this section.
    stateFileName_ = fileName;
    if (readControl == 0 || readControl == 2 || readControl == 4 || controlFlag == 0)
    {
        return;
    }
    if (!tracersSetUp_)
    {
        Fail(kRunoffArraysMissing, std::string("the section [") + kSection +
                                       "] of the model-state file is read before the travel-time "
                                       "zones exist (tracer module not linked? -> programmers "
                                       "error!)");
    }
    const std::string path = StatePath(InitialStateDirectory);
    FileCloser in(path.empty() ? nullptr : std::fopen(path.c_str(), "rt"));
    if (in.Get() == nullptr)
    {
        // A warm start was asked for: the other sections of this file stop the run alike.
        Fail(kStateFileOpen, "error opening storage content file " + path);
    }
    char line[kLineSize + 1];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, in.Get()) != nullptr)
    {
        found = std::string(line).find(kSection) != std::string::npos;
    }
    if (!found)
    {
        // A state of a run without surface routing: its queues start empty.
        *diagnostics << "WARNING: error locking for the section [" << kSection << "] in " << path
                     << ". This means that the actual model run will not initialize the flow "
                        "travel time zones for direct runoff and interflow, as it was before "
                        "version 9.08.06."
                     << DiagStream::kEndEntry;
        return;
    }
    ReadStateSection(in.Get(), path);
}

void surfaceroutingclass::ReadStateSection(std::FILE* f, const std::string& path)
{
    // Every count and index must be there and agree, every value be there: a file that ends early
    // is no state.
    const auto readInt = [&](const char* label)
    {
        int value = 0;
        if (std::fscanf(f, "%d", &value) != 1)
        {
            Fail(kStateFileContent, std::string("error in storage file content reading ") + label +
                                        ": the section [" + kSection + "] of " + path +
                                        " ends or holds no number there");
        }
        return value;
    };
    const auto expectInt = [&](const char* label, int current, int stored)
    {
        if (stored != current)
        {
            StorageMismatchError(label, current, stored);
        }
    };
    expectInt("number of subbasins", zoneCount, readInt("number of subbasins"));
    SkipLine(f);
    expectInt("number of tracers", tracerCount, readInt("number of tracers"));
    SkipLine(f);
    SubbasinFlowArray qdd = QDd_.Get();
    SubbasinFlowArray qii = QIi_.Get();
    for (int i = 0; i <= tracerCount; ++i)
    {
        expectInt("actual tracers(0=runoff)", i, readInt("actual tracers(0=runoff)"));
        SkipLine(f);
        for (int s = 1; s <= zoneCount; ++s)
        {
            expectInt("actual zone", s, readInt("actual zone"));
            const int zones = static_cast<int>(maxzeit_[s]);
            expectInt("maxzeit of actual subbasin", zones, readInt("maxzeit of actual subbasin"));
            SkipLine(f);
            for (int k = 1; k <= zones; ++k)
            {
                for (ZoneQueues* queues : {&zoneFZT_QD_, &zoneFZT_QI_})
                {
                    FlowTimeZone& z = (*queues)[i][s][k];
                    const int converted = std::fscanf(f, "%lf %lf %lf %lf %lf", &z.n, &z.sx,
                                                      &z.zonenwert, &z.rel, &z.RelCellSum);
                    if (converted < 5)
                    {
                        StorageMismatchError(queues == &zoneFZT_QD_
                                                 ? "number of fields for zonal statistics QD"
                                                 : "number of fields for zonal statistics QI",
                                             5, converted < 0 ? 0 : converted);
                    }
                    SkipLine(f);
                }
            }
            for (double* value : {&qdd[i][s], &qii[i][s]})
            {
                const std::string label = std::string(value == &qdd[i][s] ? "QDd[" : "QIi[") +
                                          std::to_string(i) + "][" + std::to_string(s) + "]";
                if (std::fscanf(f, "%lf", value) != 1)
                {
                    Fail(kStateFileContent, "error in storage file content reading " + label +
                                                ": the section [" + kSection + "] of " + path +
                                                " ends or holds no number there");
                }
                SkipLine(f);
            }
        }
    }
}

void surfaceroutingclass::ReleaseModuleAndSave(int append)
{
    if (controlFlag > 0)
    {
        if (constructed_ && tracersSetUp_)
        {
            WriteStorageFile(append != 0);
        }
        CloseTracers();
        zoneFZT_QD_ = {};
        zoneFZT_QI_ = {};
        maxzeit_ = {};
        FreeOwned();
    }
    ReleaseModule();
}
