// The soil model's section of the model-state file and its end of run.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/statefile.h"
#include "framework/stringhelpers.h"
#include "soil/unsatzon.h"

namespace
{

constexpr int kLineSize = 1200;
constexpr double kAgreement = 1e-5;  // relative difference a stored parameter may show

}  // namespace

// Writing and reading both build their path here and differ only in the directory passed, so a
// change to the naming affects both sides alike. A name that PrependDirectory refuses ends in
// Fail.
std::string unsatzonmodellklasse::StoragePath(const char* directory)
{
    std::string name = section_.storageFileName;
    if (!PrependDirectory(directory, name))
    {
        // A null directory is shown as empty text, because adding a null pointer to a std::string
        // is undefined.
        Fail(kStateFileOpen, "the storage content file " + name + " with the directory " +
                                 (directory != nullptr ? directory : "") + " is too long a name");
    }
    return name;
}

// The order of items written here is the file format: ReadStorageFile takes them back by position,
// so a change in one needs the same change in the other. Failure to open or close the file is only
// logged and the run goes on, whereas the reader ends in Fail.
void unsatzonmodellklasse::WriteStorageFile(int append)
{
    const std::string name = StoragePath(DefaultOutputDirectory);
    FileCloser out(statefile::OpenSection(name, append != 0));
    if (out.Get() == nullptr)
    {
        *diagnostics << "ERROR: error opening storage content file " << name
                     << " for writing: the section [unsatzon_model] is not saved"
                     << DiagStream::kEndEntry;
        return;
    }
    std::FILE* f = out.Get();
    const int n = zoneCount;
    const SubbasinParameters& p = section_.subbasins;
    std::fprintf(f, "[unsatzon_model]\n%d (number of subasins)\n", n);
    for (int j = 1; j <= n; ++j)
    {
        // Zones are numbered from 1, so element 0 is not written. The code is printed without
        // decimals because the reader takes it back with %d.
        std::fprintf(f, "%.0f\t", zoneRecords[j].code);
    }
    std::fputs("(code)\n", f);
    struct Line
    {
        const std::vector<double>* values;
        const char* label;
    };
    // The order of the rows must match the table in ReadStorageFile. The label texts may differ,
    // since the reader finds each row by its place.
    const Line lines[] = {
        {&p.kelsqd, "(kelsqd in min)\n"},
        {&p.kelsqi, "(kelsqi in min)\n"},
        {&p.density, "(drainage density)\n"},
        {&p.kelsqlat,
         "(inverse recession constant for baseflow [needed when using no groundwater model])\n"},
        {&p.maxBaseflow, "(max. baseflow [needed when using no groundwater model])\n"},
        {&p.snowRunoffFraction, "(surface runoff fraction of snowmelt)\n"},
    };
    for (const Line& line : lines)
    {
        for (int j = 1; j <= n; ++j)
        {
            std::fprintf(f, "%.17g ", (*line.values)[j]);
        }
        std::fputs(line.label, f);
    }
    // Stands ahead of the queues so that the reader can refuse a different tracer count before it
    // reads data dimensioned by tracerCount + 1.
    std::fprintf(f, "%d (number of tracers)\n", tracerCount);
    // 17 digits: every value reads back to the same double, so that a warm start continues the
    // run exactly.
    WriteStateQueues(
        f, {&zoneFZT_QD_, &zoneFZT_QI_, &maxzeit_, QDd_.Get(), QIi_.Get(), tracerCount + 1, n},
        "%.17g");
    std::fputs("\n", f);
    // Buffered output may fail only when it is flushed at closing, so the result is tested here.
    // Release gives up the handle first, which keeps FileCloser from closing it a second time.
    if (!statefile::CloseSection(out.Release()))
    {
        *diagnostics << "ERROR: error writing storage content file " << name
                     << ": the section [unsatzon_model] is incomplete" << DiagStream::kEndEntry;
    }
}

void unsatzonmodellklasse::StorageMismatchError(const char* label, double current, double stored)
{
    std::ostringstream text;
    // Ten digits show any int in full; the default six would print a subbasin code of 1234567 as
    // 1.23457e+06.
    text.precision(10);
    text << "error in storage file content reading " << label
         << ":\nvalue in actual control is:   " << current
         << "\nbut value in storage file is: " << stored << "\nTarnu throws...";
    Fail(kStateFileContent, text.str());
}

// The difference is taken relative to the stored value: with 200 stored, 200.001 gives 5e-6 and
// passes, 200.01 gives 5e-5 and is refused. A stored 0 cannot be divided by, so it agrees only
// with a current value of exactly 0.
void unsatzonmodellklasse::CheckStoredValue(std::FILE* file, double current, const char* label)
{
    double stored = 0.0;
    // %lf skips line ends as well as blanks. A row with too few values therefore runs into its
    // label, whose opening bracket is no number, and fails here.
    if (std::fscanf(file, "%lf", &stored) != 1)
    {
        Fail(kStateFileContent, std::string("error in storage file content reading ") + label +
                                    ": the section [unsatzon_model] ends or holds no number there");
    }
    // "nan" and "inf" read as numbers and agree with nothing.
    const bool differ =
        !std::isfinite(stored) ||
        (stored != 0.0 ? std::fabs((stored - current) / stored) > kAgreement : current != 0.0);
    if (differ)
    {
        StorageMismatchError(label, current, stored);
    }
}

void unsatzonmodellklasse::ReadStorageFile()
{
    const std::string name = StoragePath(InitialStateDirectory);
    statefile::CheckReadable(*diagnostics, name, true);
    FileCloser in(OpenInputFile(diagnostics, name, "rt", kStateFileOpen, true));
    if (in.Get() == nullptr)
    {
        // Saved at once, since the fopen of the probe below may overwrite errno.
        const int reason = errno;
        // Each instance reads the state its own number wrote: the first instance's file beside a
        // missing one is a state of fewer instances.
        std::string first = name;
        // Only the part after the last underscore is exchanged, so a name ending in _3 is probed
        // with _0. Rank 0 is left out because that would be its own file.
        const std::size_t suffix = first.rfind('_');
        bool firstExists = false;
        if (rank > 0 && suffix != std::string::npos)
        {
            first = first.substr(0, suffix) + "_0";
            FileCloser probe(std::fopen(first.c_str(), "rt"));
            firstExists = probe.Get() != nullptr;
        }
        const std::string fewer =
            firstExists ? "; " + first +
                              " exists beside it: the state was written by fewer instances than "
                              "this run's, and each instance reads the file of its own number: "
                              "start warm with the number of instances that wrote the state"
                        : std::string();
        // Fail must not return: the code below would otherwise pass a null file to fgets.
        Fail(kStateFileOpen,
             "error opening storage content file " + name + ": " + std::strerror(reason) + fewer);
    }
    std::FILE* f = in.Get();
    char buffer[kLineSize + 1];
    bool found = false;
    // Passes over whatever precedes the section. Testing found first stops the loop before another
    // line is consumed, so the next read meets the subbasin count.
    while (!found && std::fgets(buffer, sizeof buffer, f) != nullptr)
    {
        found = std::string(buffer).find("unsatzon_model") != std::string::npos;
    }
    if (!found)
    {
        Fail(kStateFileContent, "error locking for the section [unsatzon_model] in " + name);
    }
    // Every count, code and index must be there and agree; a file that ends early is no state.
    const auto readInt = [&](const char* label)
    {
        int value = 0;
        if (std::fscanf(f, "%d", &value) != 1)
        {
            Fail(kStateFileContent, std::string("error in storage file content reading ") + label +
                                        ": " + name + " ends or holds no number there");
        }
        return value;
    };
    // Every message names the file: a state of another basin or set-up disagrees here.
    const auto inFile = [&](const char* label) { return std::string(label) + " in " + name; };
    const auto expectInt = [&](const char* label, int current)
    {
        const int stored = readInt(label);
        if (stored != current)
        {
            StorageMismatchError(inFile(label).c_str(), current, stored);
        }
    };

    const int n = zoneCount;
    // Checked before anything else because n sets how many values are read from each following
    // row.
    expectInt("number of subbasins", n);
    SkipStateLine(f);
    for (int j = 1; j <= n; ++j)
    {
        // Codes are compared place by place, so the same subbasins in a different order are
        // refused too.
        expectInt("subbasin code", static_cast<int>(zoneRecords[j].code));
    }
    SkipStateLine(f);
    const SubbasinParameters& p = section_.subbasins;
    struct Line
    {
        const std::vector<double>* values;
        const char* label;
    };
    const Line lines[] = {
        {&p.kelsqd, "m"},          {&p.kelsqi, "kelsqi"},  {&p.density, "flussdichte"},
        {&p.kelsqlat, "kelsqlat"}, {&p.maxBaseflow, "Q0"}, {&p.snowRunoffFraction, "SR_Anteil"}};
    for (const Line& line : lines)
    {
        for (int j = 1; j <= n; ++j)
        {
            // The stored parameters are only compared, not adopted: the run keeps its own values.
            CheckStoredValue(f, (*line.values)[j], inFile(line.label).c_str());
        }
        SkipStateLine(f);
    }
    expectInt("number of tracers", tracerCount);
    SkipStateLine(f);
    // The queue set is put together exactly as in WriteStorageFile. The callbacks give
    // disagreements and early ends inside the queues the same messages, with the file name, as the
    // checks above.
    ReadStateQueues(
        f, {&zoneFZT_QD_, &zoneFZT_QI_, &maxzeit_, QDd_.Get(), QIi_.Get(), tracerCount + 1, n},
        expectInt,
        [&](const char* label, double current, double stored)
        { StorageMismatchError(inFile(label).c_str(), current, stored); },
        [&](const std::string& label)
        {
            Fail(kStateFileContent, "error in storage file content reading " + label + ": " + name +
                                        " ends or holds no number there");
        });
}

void unsatzonmodellklasse::EndOfRunBalance(int append)
{
    if (controlFlag > 0)
    {
        // Without complete set-up no state or output is written, but the clean-up below still
        // takes place.
        const bool initialised = active != 0 && tracersSetUp_;
        if (initialised)
        {
            // Has to come before the queues are reset below, since it writes their contents.
            WriteStorageFile(append);
            LogSoilWater(true);
            // The state is saved by every initialised instance, the point files only where this
            // test holds.
            if (OwnsControlCell())
            {
                for (int i = 0; i < kSoilPointFileCount; ++i)
                {
                    WritePointFile(i);
                }
                if (heat_.On() && heat_.method > 0)
                {
                    WriteBuffered(temperatureFile_, 1, 0);
                }
                for (PointFile& file : tracerPointFiles_)
                {
                    WriteBuffered(file, 1, 0);
                }
            }
        }
        CloseTracers();
        zoneFZT_QD_ = {};
        zoneFZT_QI_ = {};
        maxzeit_ = {};
    }
    // Done whatever controlFlag says, so memory is also released when no balance was due.
    FreeOwned();
    ReleaseModule();
}
