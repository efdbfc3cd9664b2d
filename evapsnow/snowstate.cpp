// The snow model's section "[snow_model]" of the model-state file: the glacier reservoirs of every
// subbasin, written at the end of a run after the other sections and read back for a warm start.
#include <mpi.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "evapsnow/snowglacier.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/statefile.h"
#include "framework/stringhelpers.h"

namespace
{

// Saves and restores three glacier reservoirs per subbasin as text lines of subbasin code, value
// and label. The reader keeps the file name, and the writer does nothing while that name is empty,
// so ReadStorageFile has to run first even when nothing is to be read. A file that cannot be
// opened or has no such section only brings a warning and leaves the reservoirs as they are. Once
// the section is found, a wrong count, code or number goes to Fail instead.
constexpr const char* kSectionLine = "[snow_model]";
constexpr int kLineSize = 1200;
constexpr const char* kColdStart =
    "WARNING: glacier model will be run with cold start initialization values";
// The order ice, firn, snow is part of the file format: the value arrays in ReadStorageFile and
// WriteStorageFile are indexed alike. Each label also carries the newline that ends its written
// line.
constexpr const char* kLabels[3] = {"(TG code and Qice_slr value)\n",
                                    "(TG code and Qfirn_slr value)\n",
                                    "(TG code and Qsnow_slr value)\n"};

// Discards the rest of the line (its label), however long.
void SkipLine(std::FILE* file)
{
    // An int, because EOF lies outside the range of the bytes fgetc returns; a char could not tell
    // the two apart.
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n')
    {
    }
}

// The line without its line end and the blanks around it.
std::string Trimmed(const char* line)
{
    const std::string text(line);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    // A blank line has to be caught here, since substr throws on a start of npos. Because "\r" is
    // stripped too, "[snow_model]\r\n" still equals the section line.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

void schneemodellklasse::ReadStorageFile(const char* fileName, int readControl)
{
    if (controlFlag == 0 || readControl == 2 || readControl == 4 || fileName == nullptr)
    {
        return;
    }
    // Kept before the cold-start return below, so that a run with readControl 0 reads nothing yet
    // can still write its state.
    storageFileName_ = fileName;
    if (readControl == 0 || !glacier_)
    {
        return;
    }
    // The directory goes onto a copy; the member stays as given because WriteStorageFile puts the
    // output directory before it.
    std::string name = storageFileName_;
    const bool fits = PrependDirectory(InitialStateDirectory, name);
    if (fits)
    {
        statefile::CheckReadable(*diagnostics, name, true);
    }
    FileCloser in(fits ? OpenInputFile(diagnostics, name, "rt", kStateFileOpen, true) : nullptr);
    if (in.Get() == nullptr)
    {
        *diagnostics << "WARNING: in snow/glacier model: error opening storage content file "
                     << name << DiagStream::kEndEntry;
        *diagnostics << kColdStart << DiagStream::kEndEntry;
        return;
    }
    std::FILE* f = in.Get();
    // The section's own line: a mention of its name elsewhere is no section.
    char buffer[kLineSize + 1];
    bool found = false;
    while (!found && std::fgets(buffer, sizeof buffer, f) != nullptr)
    {
        found = Trimmed(buffer) == kSectionLine;
    }
    if (!found)
    {
        *diagnostics << "WARNING: in snow/glacier model: [snow_model] not found in storage content "
                        "file "
                     << name << DiagStream::kEndEntry;
        *diagnostics << kColdStart << DiagStream::kEndEntry;
        return;
    }
    const auto ended = [&](const std::string& what)
    {
        Fail(kStateFileContent, "(snow model) error in storage file content reading " + what +
                                    ": the section [snow_model] of " + name +
                                    " ends or holds no number there");
    };
    const int n = subbasinCount_;
    int stored = 0;
    // Anything but 1 covers both the end of the file and text that is no number.
    if (std::fscanf(f, "%d", &stored) != 1)
    {
        ended("number of subbasins");
    }
    if (stored != n)
    {
        StorageMismatchError(("number of subbasins in " + name).c_str(), n, stored);
    }
    // Without this the label behind the count would meet the next %d and fail it.
    SkipLine(f);
    GlacierPart& g = *glacier_;
    // Codes count from 1, so the vectors need n + 1 elements. For n = 2 six lines are read: ice,
    // firn and snow of subbasin 1, then the same of 2.
    for (int i = 1; i <= n; ++i)
    {
        double* values[3] = {&g.qice[static_cast<std::size_t>(i)],
                             &g.qfirn[static_cast<std::size_t>(i)],
                             &g.qsnow[static_cast<std::size_t>(i)]};
        for (int k = 0; k < 3; ++k)
        {
            const std::string what = "subbasin " + std::to_string(i) + " " + Trimmed(kLabels[k]);
            if (std::fscanf(f, "%d", &stored) != 1)
            {
                ended(what);
            }
            if (stored != i)
            {
                StorageMismatchError(("subbasin code in " + name).c_str(), i, stored);
            }
            // Goes straight into the reservoir, so values read before a later error have already
            // replaced the initial ones.
            if (std::fscanf(f, "%lf", values[k]) != 1)
            {
                ended(what);
            }
            SkipLine(f);
        }
    }
}

void schneemodellklasse::WriteStorageFile(bool append)
{
    // The reservoirs run on the first instance; every instance's file holds them.
    if (glacier_)
    {
        GlacierPart& g = *glacier_;
        // The broadcast is collective and therefore stands before the return on an empty name; the
        // vectors must have the same size on every instance.
        for (std::vector<double>* q : {&g.qice, &g.qfirn, &g.qsnow})
        {
            MPI_Bcast(q->data(), static_cast<int>(q->size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
        }
    }
    if (storageFileName_.empty())
    {
        return;
    }
    std::string name = storageFileName_;
    FileCloser out(PrependDirectory(DefaultOutputDirectory, name)
                       ? statefile::OpenSection(name, append)
                       : nullptr);
    if (out.Get() == nullptr)
    {
        statefile::SectionFailed();
        *diagnostics << "ERROR: error opening storage content file " << name
                     << " for writing: the section [snow_model] is not saved"
                     << DiagStream::kEndEntry;
        return;
    }
    std::FILE* f = out.Get();
    const int n = subbasinCount_;
    std::fprintf(f, "%s\n%d (number of subasins)\n", kSectionLine, n);
    for (int i = 1; i <= n; ++i)
    {
        const std::size_t k = static_cast<std::size_t>(i);
        // Without a glacier part zeros are written, which keeps the section's layout of three
        // lines per subbasin.
        const double values[3] = {glacier_ ? glacier_->qice[k] : 0.0,
                                  glacier_ ? glacier_->qfirn[k] : 0.0,
                                  glacier_ ? glacier_->qsnow[k] : 0.0};
        // All digits: with fewer, every warm start would move the reservoirs off the run they
        // continue.
        for (int j = 0; j < 3; ++j)
        {
            // Seventeen significant digits bring any double back exactly: 0.1 is written as
            // 0.10000000000000001.
            std::fprintf(f, "%d\t%.17g%s", i, values[j], kLabels[j]);
        }
    }
    std::fputs("\n", f);
    // Release gives up the closer's ownership, so the file is closed once, here, where the result
    // can be tested.
    if (!statefile::CloseSection(out.Release()))
    {
        *diagnostics << "ERROR: error writing storage content file " << name
                     << ": the section [snow_model] is incomplete" << DiagStream::kEndEntry;
    }
}

void schneemodellklasse::StorageMismatchError(const char* label, double current, double stored)
{
    std::ostringstream text;
    // The stream's default of 6 digits would show a count of 1234567 as 1.23457e+06.
    text.precision(10);
    text << "(snow model) error in storage file content reading " << label
         << ":\nvalue in actual control is:   " << current
         << "\nbut value in storage file is: " << stored << "\nTarnu throws...";
    Fail(kStateFileContent, text.str());
}
