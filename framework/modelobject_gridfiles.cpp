// Grid files of the model object: writing ASCII and binary grids, and reading them back (with GIF
// images as a further input format) onto the rows of every instance.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/exchange.h"
#include "framework/filehelpers.h"
#include "framework/gifgrid.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridpool.h"
#include "framework/modelobject.h"
#include "framework/mpidecomposition.h"
#include "framework/stringhelpers.h"

// Format codes as the first instance broadcasts them.
enum class modelobject::GridFormat : long
{
    Float = 0,
    Ascii = 1,
    Double = 2,
    Gif = 3,
};

namespace
{

constexpr int kZoneGridIndex = 1;  // pool entry of the zone grid, which marks the basin
constexpr int kHeaderValues = 12;
constexpr int kGeometryValues = 6;
constexpr int kStatisticsValues = 6;
// Binary header values are written as floats with 32-bit and as doubles with 64-bit grids.
constexpr long kFloatStatisticsOffset = kGeometryValues * sizeof(float);    // bytes
constexpr long kDoubleStatisticsOffset = kGeometryValues * sizeof(double);  // bytes
// Only binary grids with this nodata value are recognised, whatever the model's nodata.
constexpr double kBinaryNodata = -9999.0;
constexpr int kOpenRetries = 5;
constexpr std::chrono::milliseconds kOpenRetryPause{200};
constexpr int kAsciiKeyLength = 1023;  // characters of a header key word
constexpr int kMaxHoleDistance = 10;   // cells searched around a hole
constexpr std::size_t kNameTail = 35;  // characters of a file name in the measure message

using gridfiles::BufferFree;
using gridfiles::MakePath;

template <typename T>
using Buffer = std::unique_ptr<T[], BufferFree>;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

void modelobject::WriteGrid(const char* name, Matrix grid, bool ascii, bool doubleValues)
{
    WriteGridFile(name, grid, ascii, doubleValues, false);
}

void modelobject::WriteClippedGrid(const char* name, Matrix grid, bool ascii, bool doubleValues)
{
    WriteGridFile(name, grid, ascii, doubleValues, true);
}

const ColumnRange* modelobject::RowColumnRanges() const
{
    if (columnRange != nullptr)
    {
        return columnRange;
    }
    if (decomposition != nullptr &&
        decomposition->columnRange.size() > static_cast<std::size_t>(std::max(nrows, 0)))
    {
        return decomposition->columnRange.data();
    }
    return nullptr;
}

void modelobject::ClipGridRow(double* row, int r)
{
    const ColumnRange* ranges = RowColumnRanges();
    int first = 1;
    int last = ncols;
    if (ranges != nullptr)
    {
        first = ranges[r].first;
        last = ranges[r].last;
    }
    if (last < 1)
    {
        first = ncols + 1;
    }
    for (int c = 1; c <= ncols; ++c)
    {
        if (c < first || c > last)
        {
            row[c] = nodata;
        }
    }
}

void modelobject::CountGridRow(const double* row, int r, bool clipped)
{
    const ColumnRange* ranges = RowColumnRanges();
    const int first = ranges != nullptr ? ranges[r].first : 0;
    const int last = ranges != nullptr ? ranges[r].last : -1;
    if (last >= 1)
    {
        // Rows of the relative cell area that this instance does not hold weigh 1: the grid is
        // kept for the held rows only.
        const double* weights = relativeCellArea != nullptr ? relativeCellArea[r] : nullptr;
        for (int c = std::max(first, 1); c <= std::min(last, ncols); ++c)
        {
            AddToStatistics(row[c], weights != nullptr ? weights[c] : 1.0);
        }
    }
    else if (!clipped || ranges == nullptr)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            AddToStatistics(row[c], 1.0);
        }
    }
}

void modelobject::WriteGridFile(const char* name, Matrix grid, bool ascii, bool doubleValues,
                                bool clip)
{
    CtrlCIgnored ctrlC(ArmCtrlC);
    const char* mode = ascii ? " for writing in text mode." : " for writing in binary mode.";
    char path[kMaxNameLength + 1] = {};
    if (name == nullptr || !MakePath(name, DefaultOutputDirectory, path))
    {
        Fail(kFileCreate, "error creating " + std::string(name != nullptr ? name : "") + mode +
                              " The name is longer than " + std::to_string(kMaxNameLength) +
                              " characters with its directory.");
    }
    CreateParentDirectories(diagnostics, path);
    FileCloser file(std::fopen(path, ascii ? "wt" : "wb"));
    if (file.Get() == nullptr)
    {
        Fail(kFileCreate, "error creating " + std::string(path) + mode);
    }
    FILE* out = file.Get();
    auto rowOf = [grid](int r) { return grid != nullptr ? grid[r] : nullptr; };

    if (ascii)
    {
        if (std::fprintf(out,
                         // %.15g, not %g: six digits would move projected corners by metres
                         // and the grid could no longer be read as input of the model grid.
                         "ncols\t%d\nnrows\t%d\nxllcorner\t%.15g\nyllcorner\t%.15g\n"
                         "cellsize\t%.15g\nnodata_value\t%g\n",
                         ncols, nrows, xllcorner, yllcorner, cellsize, nodata) < 0)
        {
            WriteError(path, kWriteError);
        }
        for (int r = 1; r <= nrows; ++r)
        {
            double* row = rowOf(r);
            if (row != nullptr && clip)
            {
                ClipGridRow(row, r);
            }
            for (int c = 1; c <= ncols; ++c)
            {
                int written = 0;
                if (row != nullptr)
                {
                    written = std::fprintf(out, c < ncols ? "%g\t" : "%g\n", row[c]);
                }
                else if (clip)
                {
                    written = std::fprintf(out, c < ncols ? "%lg\t" : "%lg\n", nodata);
                }
                else
                {
                    written = std::fputs(c < ncols ? "-9999\t" : "-9999\n", out);
                }
                if (written < 0)
                {
                    WriteError(path, kWriteError);
                }
            }
        }
    }
    else
    {
        const double geometry[kGeometryValues] = {static_cast<double>(ncols),
                                                  static_cast<double>(nrows),
                                                  xllcorner,
                                                  yllcorner,
                                                  cellsize,
                                                  nodata};
        std::copy(geometry, geometry + kGeometryValues, gridHeader);
        std::fill(gridHeader + kGeometryValues, gridHeader + kHeaderValues, 0.0);
        // The statistics follow the rows; the zeros hold their place until then.
        auto writeHeaderValues = [&](int first, int count)
        {
            if (doubleValues)
            {
                if (std::fwrite(gridHeader + first, sizeof(double), count, out) !=
                    static_cast<std::size_t>(count))
                {
                    WriteError(path, kWriteError);
                }
                return;
            }
            for (int i = first; i < first + count; ++i)
            {
                const auto value = static_cast<float>(gridHeader[i]);
                if (std::fwrite(&value, sizeof value, 1, out) != 1)
                {
                    WriteError(path, kWriteError);
                }
            }
        };
        writeHeaderValues(0, kHeaderValues);
        ResetStatistics(nodata);

        const std::size_t width = doubleValues ? sizeof(double) : sizeof(float);
        const std::size_t count = static_cast<std::size_t>(std::max(ncols, 0));
        Buffer<unsigned char> buffer(
            static_cast<unsigned char*>(AllocBuffer((count + 1) * width, 1)));
        auto* floats = reinterpret_cast<float*>(buffer.get());
        auto* doubles = reinterpret_cast<double*>(buffer.get());
        for (int r = 1; r <= nrows; ++r)
        {
            double* row = rowOf(r);
            const void* values = buffer.get();
            if (row == nullptr)
            {
                for (std::size_t c = 0; c < count; ++c)
                {
                    if (doubleValues)
                    {
                        doubles[c] = nodata;
                    }
                    else
                    {
                        floats[c] = static_cast<float>(nodata);
                    }
                }
            }
            else
            {
                if (clip)
                {
                    ClipGridRow(row, r);
                }
                CountGridRow(row, r, clip);
                if (doubleValues)
                {
                    values = row + 1;
                }
                else
                {
                    for (int c = 1; c <= ncols; ++c)
                    {
                        floats[c - 1] = static_cast<float>(row[c]);
                    }
                }
            }
            if (std::fwrite(values, width, count, out) != count)
            {
                WriteError(path, kWriteError);
            }
        }

        GetStatistics(gridHeader[6], gridHeader[7], gridHeader[8], gridHeader[9], gridHeader[10],
                      gridHeader[11]);
        if (std::fseek(out, doubleValues ? kDoubleStatisticsOffset : kFloatStatisticsOffset,
                       SEEK_SET) != 0)
        {
            WriteError(path, kWriteError);
        }
        writeHeaderValues(kGeometryValues, kStatisticsValues);
    }

    if (!file.Close())
    {
        Fail(kOutputFileClose, "error closing " + std::string(path));
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

FILE* modelobject::OpenGridFile(const char* path)
{
    for (int retriesLeft = kOpenRetries;; --retriesLeft)
    {
        FILE* file = std::fopen(path, "rb");
        if (file != nullptr)
        {
            return file;
        }
        if (retriesLeft == 0)
        {
            Fail(kGridFileOpen, "still error opening " + std::string(path) + " - no retry.");
        }
        if (diagnostics != nullptr)
        {
            *diagnostics << "FATAL: error opening " << path << ". Will try again in "
                         << static_cast<int>(kOpenRetryPause.count())
                         << " ms... (retriesleft = " << retriesLeft << ")" << DiagStream::kEndEntry;
        }
        // A file that another program is still writing gets time; the wait must not spin.
        std::this_thread::sleep_for(kOpenRetryPause);
    }
}

modelobject::GridFormat modelobject::RecogniseGridFormat(FILE* file, const char* path)
{
    // The first 96 bytes hold a whole double header, a float header and every signature.
    unsigned char start[kHeaderValues * sizeof(double)] = {};
    const std::size_t length = std::fread(start, 1, sizeof start, file);
    double doubles[kHeaderValues] = {};
    float floats[kGeometryValues] = {};
    std::memcpy(doubles, start, sizeof doubles);
    std::memcpy(floats, start, sizeof floats);
    GridFormat format{};
    if (length >= 4 && std::memcmp(start, "ncol", 4) == 0)
    {
        format = GridFormat::Ascii;
    }
    else if (length >= sizeof doubles && doubles[5] == kBinaryNodata)
    {
        format = GridFormat::Double;
    }
    else if (length >= sizeof floats && floats[5] == static_cast<float>(kBinaryNodata))
    {
        format = GridFormat::Float;
    }
    else if (length >= 4 && std::memcmp(start, "GIF8", 4) == 0)
    {
        format = GridFormat::Gif;
    }
    else
    {
        Fail(kGridFileRead,
             "could not recognise file format (neither ascii, nor single, double, or GIF) for " +
                 std::string(path));
    }
    std::rewind(file);
    return format;
}

void modelobject::ReadGridHeader(FILE* file, GridFormat format, const char* path)
{
    switch (format)
    {
        case GridFormat::Ascii:
            for (int i = 0; i < kGeometryValues; ++i)
            {
                // The key words are not checked: the values count by their position.
                char key[kAsciiKeyLength + 1];
                if (std::fscanf(file, "%1023s%lf", key, &gridHeader[i]) != 2)
                {
                    Fail(kGridFileRead,
                         "error reading ascii value #" + std::to_string(i + 1) + " from " + path);
                }
            }
            break;
        case GridFormat::Double:
            if (std::fread(gridHeader, sizeof(double), kHeaderValues, file) != kHeaderValues)
            {
                Fail(kGridFileRead,
                     "error reading double value from the header of " + std::string(path));
            }
            break;
        case GridFormat::Float:
            for (int i = 0; i < kHeaderValues; ++i)
            {
                float value = 0.0F;
                if (std::fread(&value, sizeof value, 1, file) != 1)
                {
                    Fail(kGridFileRead, "error reading double value #" + std::to_string(i + 1) +
                                            " from the header of " + path);
                }
                gridHeader[i] = value;
            }
            break;
        case GridFormat::Gif:
            // An image has no geometry of its own: it is resampled onto the model grid.
            gridHeader[0] = ncols;
            gridHeader[1] = nrows;
            gridHeader[2] = xllcorner;
            gridHeader[3] = yllcorner;
            gridHeader[4] = cellsize;
            gridHeader[5] = nodata;
            break;
    }
    gridHeader[2] = std::floor(gridHeader[2]);
    gridHeader[3] = std::floor(gridHeader[3]);
}

bool modelobject::GridMeasuresFit() const
{
    // Corners compare by their whole map units only; the cell size must match exactly. A file
    // nodata below the model's is turned into the model's while reading.
    return std::floor(gridHeader[0]) == ncols && std::floor(gridHeader[1]) == nrows &&
           std::floor(xllcorner) == gridHeader[2] && std::floor(yllcorner) == gridHeader[3] &&
           gridHeader[4] == cellsize && gridHeader[5] <= nodata;
}

std::string modelobject::GridMeasuresMessage(const char* path) const
{
    const std::string model[kGeometryValues] = {std::to_string(ncols), std::to_string(nrows),
                                                NumberText(xllcorner), NumberText(yllcorner),
                                                NumberText(cellsize),  NumberText(nodata)};
    std::string message = std::string(path) + " has not the specified grid measures (in " +
                          (moduleName != nullptr ? moduleName : "") + ")!\n" +
                          TailText(ZoneGridFileName(), kNameTail) + " " +
                          TailText(path, kNameTail) + "\n";
    for (int i = 0; i < kGeometryValues; ++i)
    {
        message +=
            model[i] + " " + NumberText(gridHeader[i]) + (i + 1 < kGeometryValues ? "\n" : "");
    }
    return message;
}

void modelobject::ReadGridRows(FILE* file, GridFormat format, Matrix grid, const char* path)
{
    const double fileNodata = gridHeader[5];
    if (format == GridFormat::Gif)
    {
        ReadGifGrid(path, grid);
        return;
    }
    const std::size_t count = static_cast<std::size_t>(std::max(ncols, 0));
    Buffer<float> floats;
    if (format == GridFormat::Float)
    {
        floats.reset(static_cast<float*>(AllocBuffer((count + 1) * sizeof(float), 1)));
    }
    for (int r = 1; r <= nrows; ++r)
    {
        double* row = grid[r];
        switch (format)
        {
            case GridFormat::Ascii:
                for (int c = 1; c <= ncols; ++c)
                {
                    if (std::fscanf(file, "%lf", &row[c]) != 1)
                    {
                        Fail(kGridFileRead, "error reading ascii grid " + std::string(path) +
                                                " in ASCII-Format in row " + std::to_string(r) +
                                                ", col " + std::to_string(c));
                    }
                }
                break;
            case GridFormat::Double:
                if (std::fread(row + 1, sizeof(double), count, file) != count)
                {
                    Fail(kGridFileRead, "error reading double grid " + std::string(path));
                }
                break;
            case GridFormat::Float:
                if (std::fread(floats.get(), sizeof(float), count, file) != count)
                {
                    Fail(kGridFileRead, "error reading double grid " + std::string(path));
                }
                std::copy(floats.get(), floats.get() + count, row + 1);
                break;
            case GridFormat::Gif:
                break;
        }
        ReplaceFileNodata(row, fileNodata);
    }
}

void modelobject::ReplaceFileNodata(double* row, double fileNodata) const
{
    for (int c = 1; c <= ncols; ++c)
    {
        if (row[c] == fileNodata)
        {
            row[c] = nodata;
        }
    }
}

void modelobject::ReadGridRowsInParallel(GridFormat format, Matrix grid, int firstHeld,
                                         int lastHeld, const char* path)
{
    // Every MPI-IO result is checked: file errors return by default, and a short read even
    // reports success, so neither may pass for a grid read. All instances then agree on the
    // outcome, so that no instance is left waiting in a collective call.
    enum Failure : int
    {
        kNone = 0,
        kOpen = 1,
        kRead = 2,
        kClose = 3,
    };
    int failure = kNone;
    MPI_File file = MPI_FILE_NULL;
    if (MPI_File_open(MPI_COMM_WORLD, path, MPI_MODE_RDONLY, MPI_INFO_NULL, &file) != MPI_SUCCESS)
    {
        failure = kOpen;
    }
    int anyFailure = kNone;
    MPI_Allreduce(&failure, &anyFailure, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyFailure != kNone)
    {
        // The collective close cannot run when the open failed anywhere; the run ends here.
        Fail(kGridFileOpen, "error opening " + std::string(path) + " on every instance");
    }
    MPI_File_set_errhandler(file, MPI_ERRORS_RETURN);

    const bool doubles = format == GridFormat::Double;
    const MPI_Datatype type = doubles ? MPI_DOUBLE : MPI_FLOAT;
    const MPI_Offset width = doubles ? sizeof(double) : sizeof(float);
    const std::size_t count = static_cast<std::size_t>(std::max(ncols, 0));
    Buffer<float> floats;
    if (!doubles)
    {
        floats.reset(static_cast<float*>(AllocBuffer((count + 1) * sizeof(float), 1)));
    }
    const double fileNodata = gridHeader[5];
    for (int r = firstHeld; r <= lastHeld && failure == kNone; ++r)
    {
        const MPI_Offset offset = (kHeaderValues + static_cast<MPI_Offset>(r - 1) * ncols) * width;
        void* target = doubles ? static_cast<void*>(grid[r] + 1) : floats.get();
        MPI_Status status;
        int received = 0;
        if (MPI_File_read_at(file, offset, target, ncols, type, &status) != MPI_SUCCESS ||
            MPI_Get_count(&status, type, &received) != MPI_SUCCESS || received != ncols)
        {
            failure = kRead;
            break;
        }
        if (!doubles)
        {
            std::copy(floats.get(), floats.get() + count, grid[r] + 1);
        }
        ReplaceFileNodata(grid[r], fileNodata);
    }
    if (MPI_File_close(&file) != MPI_SUCCESS && failure == kNone)
    {
        failure = kClose;
    }
    MPI_Allreduce(&failure, &anyFailure, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyFailure == kRead)
    {
        Fail(kGridFileRead, "error reading double grid " + std::string(path));
    }
    if (anyFailure == kClose)
    {
        Fail(kGridFileClose, "error closing grid " + std::string(path));
    }
}

void modelobject::SetGifGeoReference(double x0, double y0, double gifCellSize, Matrix mask)
{
    gifGeoReference = {x0, y0, gifCellSize, mask};
}

void modelobject::ReadGifGrid(const char* path, Matrix grid)
{
    try
    {
        GifReader reader(path);
        int width = 0;
        int height = 0;
        reader.ReadScreenSize(width, height);
        Matrix raster = matrix(1, height, 1, width, height);
        struct RasterRelease
        {
            modelobject* owner;
            Matrix raster;
            int width;
            int height;
            ~RasterRelease() { owner->DeleteMatrix(raster, 1, height, 1, width); }
        } release{this, raster, width, height};
        reader.Decode(raster);
        reader.Close();
        ResampleBilinear(raster, width, height, gifGeoReference.x0, gifGeoReference.y0,
                         gifGeoReference.gifCellSize, xllcorner, yllcorner, cellsize, grid, ncols,
                         nrows, gifGeoReference.mask);
        ConvertGifValues(grid, ncols, nrows, gifMapping.f1, gifMapping.x1, gifMapping.f2,
                         gifMapping.x2, gifMapping.threshold);
    }
    catch (const std::string& text)
    {
        Fail(kGridFileRead, "error reading GIF " + std::string(path) + " (" + text + ")");
    }
}

void modelobject::FillGridHoles(Matrix grid, int fillCode, bool verbose, double defaultValue,
                                bool fillFromNeighbours, const char* path)
{
    if (verbose && diagnostics != nullptr)
    {
        *diagnostics << "... " << path << " checking nodata values and replace"
                     << DiagStream::kEndEntry;
    }
    const Matrix zone = ZoneGridData();
    bool zoneWhole = zone != nullptr;
    for (int r = 1; zoneWhole && r <= nrows; ++r)
    {
        zoneWhole = zone[r] != nullptr;
    }
    if (!zoneWhole)
    {
        // Holes are cells inside the basin: without the whole zone grid none can be told.
        Fail(kGridFileRead, "error reading grid " + std::string(path) +
                                ": the zone grid is not present with all its rows for the "
                                "replacement of nodata values");
    }
    char logName[32];
    std::snprintf(logName, sizeof logName, "modell_%d.log", rank);
    FileCloser log(std::fopen(logName, "a"));
    if (log.Get() == nullptr)
    {
        Fail(kLogFileOpen, "error opening log file " + std::string(logName));
    }
    Matrix copy = matrix(1, nrows, 1, ncols, nrows);
    struct CopyRelease
    {
        modelobject* owner;
        Matrix copy;
        ~CopyRelease() { owner->DeleteMatrix(copy, 1, owner->nrows, 1, owner->ncols); }
    } release{this, copy};
    for (int r = 1; r <= nrows; ++r)
    {
        std::copy(grid[r] + 1, grid[r] + ncols + 1, copy[r] + 1);
    }

    long holes = 0;
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (zone[r][c] == nodata)
            {
                copy[r][c] = nodata;
                continue;
            }
            if (grid[r][c] != nodata)
            {
                continue;
            }
            ++holes;
            if (fillCode != 1 || !fillFromNeighbours)
            {
                copy[r][c] = defaultValue;
                continue;
            }
            bool found = false;
            double value = nodata;
            // Rows r - d .. r + d from the top; the k-th of them is searched in the columns
            // c - k .. c + k, so that the window widens row by row, below the hole as well.
            for (int d = 1; d <= kMaxHoleDistance && !found; ++d)
            {
                for (int k = 0; k <= 2 * d && !found; ++k)
                {
                    const int y = r - d + k;
                    if (y < 1 || y > nrows)
                    {
                        continue;
                    }
                    for (int x = std::max(c - k, 1); x <= std::min(c + k, ncols); ++x)
                    {
                        if (grid[y][x] != nodata)
                        {
                            value = grid[y][x];
                            found = true;
                            break;
                        }
                    }
                }
            }
            if (!found)
            {
                std::fprintf(log.Get(), "In %s is a too big hole at x/y = %d/%d\n!\n", path, c, r);
                Fail(kGridHoleTooBig, "In " + std::string(path) + " is a too big hole at x/y = " +
                                          std::to_string(c) + "/" + std::to_string(r) + "!");
            }
            copy[r][c] = value;
            if (diagnostics != nullptr)
            {
                *diagnostics << "DEBUG: "
                             << "y: " << r << " x: " << c << "in " << path << ": " << grid[r][c]
                             << " replaced by " << value << DiagStream::kEndEntry;
            }
            std::fprintf(log.Get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, path,
                         grid[r][c], value);
        }
    }
    if (holes > 0)
    {
        if (diagnostics != nullptr)
        {
            *diagnostics << "DEBUG: In " << path << ": " << holes << " nodata values replaced!"
                         << DiagStream::kEndEntry;
        }
        std::fprintf(log.Get(), "in %s: %ld nodata values replaced!\n\n", path, holes);
        for (int r = 1; r <= nrows; ++r)
        {
            std::copy(copy[r] + 1, copy[r] + ncols + 1, grid[r] + 1);
        }
    }
}

void modelobject::ReadGrid(const char* name, Matrix& grid, int fillCode, bool allocate,
                           bool verbose, double defaultValue, bool fillFromNeighbours,
                           bool keepWholeGrid, bool firstInstanceOnly, bool withHalo)
{
    CtrlCIgnored ctrlC(ResetCtrlC);
    if (!firstInstanceOnly && instanceCount > 1 &&
        (decomposition == nullptr || diagnostics == nullptr))
    {
        // Every instance stops alike: the other instances would otherwise keep a grid of nodata.
        Fail(kGridFileRead, "error reading grid " + std::string(name != nullptr ? name : "") +
                                ": the grid is not yet divided among the instances");
    }
    char path[kMaxNameLength + 1] = {};
    long formatCode = 0;
    FileCloser file;
    if (rank == 0)
    {
        if (name == nullptr || !MakePath(name, InitialStateDirectory, path))
        {
            Fail(kGridFileOpen, "error opening " + std::string(name != nullptr ? name : "") +
                                    ": the name is longer than " + std::to_string(kMaxNameLength) +
                                    " characters with its directory.");
        }
        file.Reset(OpenGridFile(path));
        const GridFormat format = RecogniseGridFormat(file.Get(), path);
        formatCode = static_cast<long>(format);
        if (verbose && diagnostics != nullptr)
        {
            *diagnostics << "reading " << path << " for "
                         << (moduleName != nullptr ? moduleName : "") << "..."
                         << DiagStream::kEndEntry;
        }
        ReadGridHeader(file.Get(), format, path);
        if (!GridMeasuresFit())
        {
            if (diagnostics != nullptr)
            {
                *diagnostics << ("FATAL: " + GridMeasuresMessage(path)).c_str()
                             << DiagStream::kEndEntry;
            }
            if (!file.Close())
            {
                Fail(kGridFileClose, "error closing grid " + std::string(path));
            }
            throw kGridMeasures;
        }
    }
    if (!firstInstanceOnly)
    {
        MPI_Bcast(path, sizeof path, MPI_CHAR, 0, MPI_COMM_WORLD);
        MPI_Bcast(&formatCode, 1, MPI_LONG, 0, MPI_COMM_WORLD);
        MPI_Bcast(gridHeader, kGeometryValues, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        MPI_Barrier(MPI_COMM_WORLD);
    }
    const auto format = static_cast<GridFormat>(formatCode);

    // Only instances that all take part can open the file together.
    const bool parallelInput = (format == GridFormat::Float || format == GridFormat::Double) &&
                               fillCode == 0 && !keepWholeGrid && !firstInstanceOnly;
    const int firstHeld = withHalo ? std::max(firstRow - 1, 1) : firstRow;
    const int lastHeld = withHalo ? std::min(lastRow + 1, nrows) : lastRow;
    const bool wholeGrid = rank == 0 && !parallelInput;
    const int firstHere = wholeGrid ? 1 : firstHeld;
    const int lastHere = wholeGrid ? nrows : lastHeld;
    if (!firstInstanceOnly)
    {
        MPI_Barrier(MPI_COMM_WORLD);
    }

    if (allocate)
    {
        grid = matrix(firstHere, lastHere, 1, ncols, nrows);
        for (int r = firstHere; r <= lastHere; ++r)
        {
            std::fill(grid[r] + 1, grid[r] + ncols + 1, nodata);
        }
    }
    bool rowsPresent = grid != nullptr;
    // The rows this instance reads or receives must exist: a missing one would be written through
    // a null pointer.
    for (int r = firstHere; rowsPresent && r <= lastHere; ++r)
    {
        rowsPresent = grid[r] != nullptr;
    }
    if (!rowsPresent)
    {
        Fail(kGridFileRead, "error reading grid " + std::string(path) +
                                " no memory allocated (pointer given to function is NULL)");
    }

    if (parallelInput)
    {
        if (rank == 0 && !file.Close())
        {
            Fail(kGridFileClose, "error closing grid " + std::string(path));
        }
        ReadGridRowsInParallel(format, grid, firstHeld, lastHeld, path);
    }
    else if (rank == 0)
    {
        ReadGridRows(file.Get(), format, grid, path);
        if (!file.Close())
        {
            Fail(kGridFileClose, "error closing grid " + std::string(path));
        }
        if (fillCode == 1 || fillCode == 2)
        {
            FillGridHoles(grid, fillCode, verbose, defaultValue, fillFromNeighbours, path);
        }
    }

    if (!firstInstanceOnly && !parallelInput && decomposition != nullptr && diagnostics != nullptr)
    {
        ::ScatterGrid(*decomposition, grid, *diagnostics);
    }
    if (wholeGrid && !keepWholeGrid)
    {
        // The first instance keeps its own rows like every other instance; the cells that the
        // halo exchange does not fill read as nodata there too.
        Matrix own = matrix(firstHeld, lastHeld, 1, ncols, nrows);
        for (int r = firstHeld; r <= lastHeld; ++r)
        {
            if (r >= firstRow && r <= lastRow)
            {
                std::copy(grid[r] + 1, grid[r] + ncols + 1, own[r] + 1);
            }
            else
            {
                std::fill(own[r] + 1, own[r] + ncols + 1, nodata);
            }
        }
        DeleteMatrix(grid, 1, nrows, 1, ncols);
        grid = own;
    }
    if (withHalo && !firstInstanceOnly && decomposition != nullptr)
    {
        ::ExchangeHalo(*decomposition, grid);
    }
}

Matrix modelobject::ZoneGridData() const
{
    return gridPool != nullptr ? gridPool[kZoneGridIndex].data : nullptr;
}

std::string modelobject::ZoneGridFileName() const
{
    const char* name = gridPool != nullptr ? gridPool[kZoneGridIndex].fileName : nullptr;
    return name != nullptr ? name : "";
}
