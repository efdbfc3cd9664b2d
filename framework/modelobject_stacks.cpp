// Stack files of the model object: ASCII and binary stacks, reading them onto the rows of every
// instance, and the output of pool stacks by the ones digit of their write codes.
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/exchange.h"
#include "framework/filehelpers.h"
#include "framework/gridfilehelpers.h"
#include "framework/gridpool.h"
#include "framework/instancefailure.h"
#include "framework/modelobject.h"
#include "framework/mpidecomposition.h"
#include "framework/resultnames.h"
#include "framework/statefile.h"
#include "framework/stringhelpers.h"

namespace
{

constexpr int kHeaderValues = 12;
constexpr int kGeometryValues = 6;
constexpr int kLevelCountValue = 11;
// Only binary stacks with this nodata value are recognised, whatever the model's nodata.
constexpr double kBinaryNodata = -9999.0;
constexpr std::size_t kNameTail = 35;  // characters of a file name in the measure message
constexpr int kStampBaseLength = 4;    // characters of the base of a stamped stack name
// Values the binary writer collects before each write: bounds its buffer on large grids.
constexpr std::int64_t kValuesPerWrite = std::int64_t{1} << 20;

using gridfiles::BufferFree;
using gridfiles::MakePath;

// Format codes as the first instance broadcasts them.
enum StackFormat : int
{
    kFloatStack = 0,
    kAsciiStack = 1,
    kDoubleStack = 2,
};

// Frees a stack unless it is handed on.
class StackKeeper
{
public:
    StackKeeper(memory_handling& owner, Matrix3D stack, int rowFirst, int rowLast)
        : owner_(owner), stack_(stack), rowFirst_(rowFirst), rowLast_(rowLast)
    {
    }
    ~StackKeeper() { owner_.Delete3DMatrix(stack_, rowFirst_, rowLast_); }
    StackKeeper(const StackKeeper&) = delete;
    StackKeeper& operator=(const StackKeeper&) = delete;

    Matrix3D Get() const { return stack_; }
    Matrix3D Release()
    {
        Matrix3D stack = stack_;
        stack_ = nullptr;
        return stack;
    }

private:
    memory_handling& owner_;
    Matrix3D stack_;
    int rowFirst_;
    int rowLast_;
};

using ByteBuffer = std::unique_ptr<unsigned char[], BufferFree>;

// A single instance opens its files alone, so that it never waits for instances that do not
// share its grid.
MPI_Comm FileCommunicator(int instanceCount)
{
    return instanceCount > 1 ? MPI_COMM_WORLD : MPI_COMM_SELF;
}

// Every instance learns the largest of the values, so that all stop alike.
int LargestOfAll(int value, MPI_Comm communicator)
{
    int largest = value;
    MPI_Allreduce(&value, &largest, 1, MPI_INT, MPI_MAX, communicator);
    return largest;
}

// The cause of a failed MPI file operation in the words of the system: the library's own text is
// a stack of its internal calls ("Other I/O error , error stack: ADIOI_GEN_WRITECONTIG(80): ...")
// that tells a user nothing more. error is errno just after the call (0: none set).
std::string MpiFileCause(int code, int error)
{
    int errorClass = MPI_ERR_OTHER;
    MPI_Error_class(code, &errorClass);
    // Classes that name the cause themselves; the others (an I/O error of any kind) take errno.
    const std::pair<int, int> kClassErrors[] = {{MPI_ERR_NO_SPACE, ENOSPC},
                                                {MPI_ERR_QUOTA, EDQUOT},
                                                {MPI_ERR_ACCESS, EACCES},
                                                {MPI_ERR_READ_ONLY, EROFS},
                                                {MPI_ERR_NO_SUCH_FILE, ENOENT}};
    for (const auto& [known, systemError] : kClassErrors)
    {
        if (errorClass == known)
        {
            return std::strerror(systemError);
        }
    }
    if (error != 0)
    {
        return std::strerror(error);
    }
    char text[MPI_MAX_ERROR_STRING] = {};
    int length = 0;
    MPI_Error_string(errorClass, text, &length);
    return std::string(text, static_cast<std::size_t>(length));
}

std::int64_t SmallestOfAll(std::int64_t value, MPI_Comm communicator)
{
    std::int64_t smallest = value;
    MPI_Allreduce(&value, &smallest, 1, MPI_INT64_T, MPI_MIN, communicator);
    return smallest;
}

// Reads the twelve header values of an open stack file and recognises its format. An ASCII stack
// is reopened in text mode. Returns 0, or the failure code with its text.
int ReadStackHeader(FILE*& file, const char* path, int& format, double (&header)[kHeaderValues],
                    std::string& failure)
{
    // An ASCII stack saved by an editor may begin with a byte-order mark, as an ASCII grid.
    SkipByteOrderMark(file);
    unsigned char start[kHeaderValues * sizeof(double)] = {};
    const std::size_t length = std::fread(start, 1, sizeof start, file);
    if (length >= 5 && std::memcmp(start, "stack", 5) == 0)
    {
        format = kAsciiStack;
        file = std::freopen(path, "rt", file);
        if (file == nullptr)
        {
            failure = "error opening " + std::string(path);
            return kGridFileOpen;
        }
        SkipByteOrderMark(file);
        // Keys are not checked; the width keeps an overlong key inside its buffer.
        char key[1024] = {};
        for (double& value : header)
        {
            if (std::fscanf(file, "%1023s%lf", key, &value) != 2)
            {
                failure = "error reading from " + std::string(path);
                return kGridFileRead;
            }
        }
        return 0;
    }
    double doubles[kHeaderValues] = {};
    float floats[kHeaderValues] = {};
    std::memcpy(doubles, start, sizeof doubles);
    std::memcpy(floats, start, sizeof floats);
    if (length >= sizeof doubles && doubles[5] == kBinaryNodata)
    {
        format = kDoubleStack;
        std::copy(doubles, doubles + kHeaderValues, header);
    }
    // A float stack of a few cells is shorter than a double header: it is recognised all the same.
    else if (length >= sizeof floats && floats[5] == static_cast<float>(kBinaryNodata))
    {
        format = kFloatStack;
        std::copy(floats, floats + kHeaderValues, header);
    }
    else if (length < sizeof floats)
    {
        failure = "error reading from " + std::string(path);
        return kGridFileRead;
    }
    else
    {
        failure = "could not recognise file format (ascii, double or double) for stack " +
                  std::string(path);
        return kGridFileRead;
    }
    if (std::fseek(file,
                   static_cast<long>(kHeaderValues *
                                     (format == kDoubleStack ? sizeof(double) : sizeof(float))),
                   SEEK_SET) != 0)
    {
        failure = "error reading from " + std::string(path);
        return kGridFileRead;
    }
    return 0;
}

// Reads the levels of one cell from a binary stack; false on a short read.
bool ReadBinaryCell(FILE* file, int format, double* cell, int valuesPerCell, float* floats)
{
    const auto count = static_cast<std::size_t>(valuesPerCell);
    if (format == kDoubleStack)
    {
        return std::fread(cell, sizeof(double), count, file) == count;
    }
    if (std::fread(floats, sizeof(float), count, file) != count)
    {
        return false;
    }
    std::copy(floats, floats + count, cell);
    return true;
}

}  // namespace

Matrix3D modelobject::NewStack(int rowFirst, int rowLast, int levels)
{
    // Grid rows are the outer index: each row is one block of its cells, level after level.
    return Create3DMatrix(rowFirst, rowLast, 1, ncols, levels, nrows);
}

std::string modelobject::StackMeasuresMessage(const char* path, const double* header) const
{
    const char* zoneName = gridPool != nullptr ? gridPool[1].fileName : nullptr;
    std::string text = std::string(path) + " has not the specified grid measures (in " +
                       (moduleName != nullptr ? moduleName : "") + ")\n" +
                       TailText(zoneName != nullptr ? zoneName : "", kNameTail) + " " +
                       TailText(path, kNameTail) + "\n";
    text += std::to_string(ncols) + " " + NumberText(header[0]) + "\n";
    text += std::to_string(nrows) + " " + NumberText(header[1]) + "\n";
    text += NumberText(xllcorner) + " " + NumberText(header[2]) + "\n";
    text += NumberText(yllcorner) + " " + NumberText(header[3]) + "\n";
    text += NumberText(cellsize) + " " + NumberText(header[4]) + "\n";
    text += NumberText(nodata) + " " + NumberText(header[5]);
    return text;
}

int modelobject::ReadStack(const char* name, Matrix3D& stack, bool wholeOnFirst)
{
    CtrlCIgnored sigint(ResetCtrlC);
    char path[kMaxNameLength + 1] = {};
    if (name == nullptr || !MakePath(name, InitialStateDirectory, path))
    {
        Fail(kGridFileOpen, "error opening " + std::string(name != nullptr ? name : "") +
                                ": the name is longer than " + std::to_string(kMaxNameLength) +
                                " characters with its directory.");
    }
    // A stack that an unfinished commit lists is a mix of two states.
    if (diagnostics != nullptr)
    {
        statefile::CheckReadable(*diagnostics, path, false);
    }
    const bool several = instanceCount > 1;
    const MPI_Comm communicator = FileCommunicator(instanceCount);
    FindDecompositionGrids();
    if (!DividedAmongInstances())
    {
        // Every instance stops alike: the others would otherwise keep a stack of zeros.
        Fail(kGridFileRead, "error reading stack " + std::string(path) +
                                ": the grid is not yet divided among the instances");
    }

    // What the first instance learns from the header; a failure travels with it, so that every
    // instance stops alike instead of waiting for the others.
    struct
    {
        int failure;
        int format;
        int levels;
        double geometry[kGeometryValues];
    } shared = {0, kAsciiStack, 0, {}};
    std::string failure;
    FileCloser file;
    if (rank == 0)
    {
        // A FIFO or device is refused like a missing file, on every instance together.
        const std::string refused = NonRegularFileCause(path);
        file.Reset(refused.empty() ? std::fopen(path, "rb") : nullptr);
        double header[kHeaderValues] = {};
        if (file.Get() == nullptr)
        {
            shared.failure = kGridFileOpen;
            failure =
                "error opening " + std::string(path) + (refused.empty() ? "" : ": " + refused);
        }
        else
        {
            if (diagnostics != nullptr)
            {
                *diagnostics << "reading " << path << " for "
                             << (moduleName != nullptr ? moduleName : "") << "..."
                             << DiagStream::kEndEntry;
            }
            // Reading the header may reopen the file as text.
            FILE* opened = file.Get();
            shared.failure = ReadStackHeader(opened, path, shared.format, header, failure);
            file.Reset(opened);
        }
        const double levels = std::floor(header[kLevelCountValue]);
        if (shared.failure == 0 &&
            !(levels >= 0.0 && levels < static_cast<double>(std::numeric_limits<int>::max())))
        {
            shared.failure = kGridFileRead;
            failure = "error reading from " + std::string(path) + ": level count " +
                      NumberText(header[kLevelCountValue]);
        }
        shared.levels = shared.failure == 0 ? static_cast<int>(levels) : 0;
        // Stacks are state: unlike grids they must lie exactly on the model grid, as exactly as
        // the file can hold it (a float stack of the model grid holds its corners as floats).
        auto asInFile = [&](double value) {
            return shared.format == kFloatStack ? static_cast<double>(static_cast<float>(value))
                                                : value;
        };
        const bool fits = std::floor(header[0]) == static_cast<double>(ncols) &&
                          std::floor(header[1]) == static_cast<double>(nrows) &&
                          header[2] == asInFile(xllcorner) && header[3] == asInFile(yllcorner) &&
                          header[4] == asInFile(cellsize) && header[5] == asInFile(nodata);
        if (shared.failure == 0 && !fits)
        {
            shared.failure = kGridMeasures;
            failure = StackMeasuresMessage(path, header);
            if (!file.Close())
            {
                if (diagnostics != nullptr)
                {
                    *diagnostics << ("FATAL: " + failure).c_str() << DiagStream::kEndEntry;
                }
                shared.failure = kGridFileClose;
                failure = "error closing stack (1) " + std::string(path);
            }
        }
        std::copy(header, header + kGeometryValues, shared.geometry);
    }
    if (several)
    {
        int codes[3] = {shared.failure, shared.format, shared.levels};
        MPI_Bcast(codes, 3, MPI_INT, 0, MPI_COMM_WORLD);
        shared.failure = codes[0];
        shared.format = codes[1];
        shared.levels = codes[2];
        MPI_Bcast(shared.geometry, kGeometryValues, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    }
    if (shared.failure != 0)
    {
        Fail(shared.failure, rank == 0 ? failure : "error reading stack " + std::string(path));
    }
    if (several)
    {
        MPI_Barrier(MPI_COMM_WORLD);
    }

    const int levels = shared.levels;
    const int valuesPerCell = levels + 1;
    const int format = shared.format;
    const bool binary = format != kAsciiStack;
    const bool parallelInput = binary && !wholeOnFirst;
    const bool whole = rank == 0 && !parallelInput;
    const int rowFirst = whole ? 1 : firstRow;
    const int rowLast = whole ? nrows : lastRow;
    StackKeeper result(*this, NewStack(rowFirst, rowLast, levels), rowFirst, rowLast);
    Matrix3D values = result.Get();
    const std::string kind = format == kDoubleStack ? "double" : "float";

    if (parallelInput)
    {
        int code = 0;
        if (rank == 0 && !file.Close())
        {
            code = kGridFileClose;
            failure = "error closing grid " + std::string(path);
        }
        code = LargestOfAll(code, communicator);
        if (code != 0)
        {
            Fail(code, rank == 0 ? failure : "error closing grid " + std::string(path));
        }
        // Read-only: a write-protected state file is input like any other.
        MPI_File input = MPI_FILE_NULL;
        code =
            MPI_File_open(communicator, path, MPI_MODE_RDONLY, MPI_INFO_NULL, &input) == MPI_SUCCESS
                ? 0
                : kGridFileOpen;
        if (LargestOfAll(code, communicator) != 0)
        {
            if (input != MPI_FILE_NULL)
            {
                MPI_File_close(&input);
            }
            Fail(kGridFileOpen, "error opening " + std::string(path));
        }
        MPI_File_set_errhandler(input, MPI_ERRORS_RETURN);

        const bool doubles = format == kDoubleStack;
        const MPI_Datatype type = doubles ? MPI_DOUBLE : MPI_FLOAT;
        const MPI_Offset width = doubles ? sizeof(double) : sizeof(float);
        const int rowValues = ncols * valuesPerCell;
        ByteBuffer floats(static_cast<unsigned char*>(
            AllocBuffer((static_cast<std::size_t>(rowValues) + 1) * sizeof(float), 1)));
        auto* rowFloats = reinterpret_cast<float*>(floats.get());
        // First failing cell in row-major order, as cell index r * (ncols + 1) + c.
        std::int64_t failedCell = std::numeric_limits<std::int64_t>::max();
        for (int r = rowFirst; r <= rowLast && code == 0; ++r)
        {
            const MPI_Offset offset =
                (kHeaderValues + static_cast<MPI_Offset>(r - 1) * rowValues) * width;
            void* target = doubles ? static_cast<void*>(values[r][1]) : rowFloats;
            MPI_Status status;
            int received = 0;
            if (MPI_File_read_at(input, offset, target, rowValues, type, &status) != MPI_SUCCESS ||
                MPI_Get_count(&status, type, &received) != MPI_SUCCESS || received != rowValues)
            {
                code = kGridFileRead;
                const int column = std::max(received, 0) / valuesPerCell + 1;
                failedCell = static_cast<std::int64_t>(r) * (ncols + 1) + column;
                break;
            }
            if (!doubles)
            {
                std::copy(rowFloats, rowFloats + rowValues, values[r][1]);
            }
        }
        if (MPI_File_close(&input) != MPI_SUCCESS && code == 0)
        {
            code = kGridFileClose;
        }
        code = LargestOfAll(code, communicator);
        failedCell = SmallestOfAll(failedCell, communicator);
        if (code == kGridFileRead)
        {
            Fail(code, "error reading " + kind + " stack " + path + "at row " +
                           std::to_string(failedCell / (ncols + 1)) + ", column " +
                           std::to_string(failedCell % (ncols + 1)));
        }
        if (code != 0)
        {
            Fail(code, "error closing stack (2) " + std::string(path));
        }
    }
    else
    {
        int code = 0;
        if (rank == 0)
        {
            FILE* in = file.Get();
            ByteBuffer floats(static_cast<unsigned char*>(
                AllocBuffer(static_cast<std::size_t>(valuesPerCell) * sizeof(float), 1)));
            auto* cellFloats = reinterpret_cast<float*>(floats.get());
            for (int r = 1; r <= nrows && code == 0; ++r)
            {
                for (int c = 1; c <= ncols && code == 0; ++c)
                {
                    double* cell = values[r][c];
                    if (!binary)
                    {
                        for (int k = 0; k <= levels; ++k)
                        {
                            if (std::fscanf(in, "%lf", &cell[k]) != 1)
                            {
                                code = kGridFileRead;
                                failure = "error reading ascii stack " + std::string(path) +
                                          "at row " + std::to_string(r) + ", column " +
                                          std::to_string(c) + ", level " + std::to_string(k);
                                break;
                            }
                        }
                    }
                    else if (!ReadBinaryCell(in, format, cell, valuesPerCell, cellFloats))
                    {
                        code = kGridFileRead;
                        failure = "error reading " + kind + " stack " + path + "at row " +
                                  std::to_string(r) + ", column " + std::to_string(c);
                    }
                }
            }
            if (code == 0 && !file.Close())
            {
                code = kGridFileClose;
                failure = "error closing stack (2) " + std::string(path);
            }
        }
        if (several)
        {
            MPI_Bcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD);
        }
        if (code != 0)
        {
            Fail(code, rank == 0 ? failure : "error reading stack " + std::string(path));
        }
        if (several && decomposition != nullptr && diagnostics != nullptr &&
            StripExchangeActive(*decomposition))
        {
            ::ScatterStack(*decomposition, values, levels, *diagnostics);
        }
        if (rank != 0)
        {
            // Cells of other instances hold nothing read; level 0 stays as received.
            for (int r = rowFirst; r <= rowLast; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    if (CellOwner(r, c) != rank)
                    {
                        std::fill(values[r][c] + 1, values[r][c] + valuesPerCell, nodata);
                    }
                }
            }
        }
        else if (!wholeOnFirst)
        {
            StackKeeper own(*this, NewStack(firstRow, lastRow, levels), firstRow, lastRow);
            const std::size_t rowValues =
                (static_cast<std::size_t>(ncols) + 1) * static_cast<std::size_t>(valuesPerCell);
            for (int r = firstRow; r <= lastRow; ++r)
            {
                std::copy(values[r][0], values[r][0] + rowValues, own.Get()[r][0]);
            }
            stack = own.Release();
            return levels;
        }
    }
    stack = result.Release();
    return levels;
}

void modelobject::WriteStack(const char* name, Matrix3D stack, int levels, bool ascii,
                             bool doubleValues)
{
    CtrlCIgnored sigint(ArmCtrlC);
    char path[kMaxNameLength + 1] = {};
    if (name == nullptr || !MakePath(name, DefaultOutputDirectory, path))
    {
        Fail(kFileCreate, "error opening " + std::string(name != nullptr ? name : "") +
                              ": the name is longer than " + std::to_string(kMaxNameLength) +
                              " characters with its directory.");
    }
    FindDecompositionGrids();
    const double header[kHeaderValues] = {static_cast<double>(ncols),
                                          static_cast<double>(nrows),
                                          xllcorner,
                                          yllcorner,
                                          cellsize,
                                          nodata,
                                          0.0,
                                          0.0,
                                          0.0,
                                          0.0,
                                          0.0,
                                          static_cast<double>(levels)};
    std::copy(header, header + kHeaderValues, gridHeader);
    const int valuesPerCell = levels + 1;
    // Cells outside the basin are nodata in every file, whichever instance writes them.
    auto valueAt = [&](int r, int c, int k)
    {
        return stack != nullptr && stack[r] != nullptr && CellOwner(r, c) >= 0 ? stack[r][c][k]
                                                                               : nodata;
    };

    if (ascii)
    {
        if (rank != 0)
        {
            return;
        }
        CreateParentDirectories(diagnostics, path);
        FileCloser file(std::fopen(path, "wt"));
        if (file.Get() == nullptr)
        {
            Fail(kFileCreate, "error opening " + std::string(path) + InstanceCause(rank, errno));
        }
        // The first instance writes the file alone: the message names it, and the cause.
        const auto writeFailed = [&]
        {
            Fail(kWriteError, "write error " + std::string(path) + " ! (" +
                                  std::to_string(kWriteError) + ")" + InstanceCause(rank, errno));
        };
        FILE* out = file.Get();
        if (std::fprintf(out,
                         // The corners and the cell size with every digit: the reader takes
                         // a stack only on exactly the model grid, and six digits would move
                         // projected corners by metres.
                         "stack_ncols\t%lg\nnrows\t%lg\nxll\t%.17lg\nyll\t%.17lg\ncs\t%.17lg\n"
                         "nodata\t%lg\n"
                         "cnt\t%lg\nmin\t%lg\nmax\t%lg\nsum\t%lg\naverage\t%lg\nnumlevels\t%lg\n",
                         header[0], header[1], header[2], header[3], header[4], header[5],
                         header[6], header[7], header[8], header[9], header[10], header[11]) < 0)
        {
            writeFailed();
        }
        for (int r = 1; r <= nrows; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                for (int k = 0; k < valuesPerCell; ++k)
                {
                    if (std::fprintf(out, "%lg\n", valueAt(r, c, k)) < 0)
                    {
                        writeFailed();
                    }
                }
            }
        }
        // A full disk often shows only when the buffer goes out: a short file is no result.
        if (std::fflush(out) != 0 || std::ferror(out) != 0)
        {
            writeFailed();
        }
        if (!file.Close())
        {
            Fail(kOutputFileClose,
                 "error closing " + std::string(path) + InstanceCause(rank, errno));
        }
        return;
    }

    // Binary: every instance writes one stretch of the file. The stretches begin at the first
    // own cell of each instance in row-major order; the stretch with the first cell of the grid
    // begins at the file's first cell and each ends where the next begins, so that the cells
    // outside the basin between two instances are written, once, by the instance before them.
    if (instanceCount > 1 && MPIRegions == nullptr)
    {
        // Without owners every instance would take the whole stack for its own.
        Fail(kWriteError, "write error " + std::string(path) +
                              ": the grid is not yet divided among the instances");
    }
    const MPI_Comm communicator = FileCommunicator(instanceCount);
    const std::int64_t cellCount = static_cast<std::int64_t>(nrows) * ncols;
    std::int64_t firstOwn = cellCount;
    std::int64_t ownCells = 0;
    for (int r = std::max(firstRow, 1); r <= std::min(lastRow, nrows); ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (CellOwner(r, c) == rank)
            {
                firstOwn = std::min(firstOwn, static_cast<std::int64_t>(r - 1) * ncols + (c - 1));
                ++ownCells;
            }
        }
    }
    int instances = 1;
    MPI_Comm_size(communicator, &instances);
    std::vector<std::int64_t> firsts(static_cast<std::size_t>(instances));
    MPI_Allgather(&firstOwn, 1, MPI_INT64_T, firsts.data(), 1, MPI_INT64_T, communicator);
    std::int64_t begin = firstOwn;
    std::int64_t end = cellCount;
    bool lowest = true;
    for (std::int64_t first : firsts)
    {
        lowest = lowest && first >= firstOwn;
        if (first > firstOwn)
        {
            end = std::min(end, first);
        }
    }
    if (lowest)
    {
        begin = 0;
    }

    enum Failure : int
    {
        kNone = 0,
        kOpen = 1,
        kWrite = 2,
        kStretch = 3,
        kClose = 4,
    };
    // Every instance opens the file: each makes sure of its directory, and all see the same ones.
    CreateParentDirectories(diagnostics, path);
    int failed = kNone;
    std::string cause;  // of this instance's failure, for the message
    const auto note = [&](int kind, int code)
    {
        const int error = errno;
        if (failed == kNone)
        {
            cause = MpiFileCause(code, error);
        }
        failed = std::max(failed, kind);
    };
    MPI_File output = MPI_FILE_NULL;
    errno = 0;
    if (const int code = MPI_File_open(communicator, path, MPI_MODE_WRONLY | MPI_MODE_CREATE,
                                       MPI_INFO_NULL, &output);
        code != MPI_SUCCESS)
    {
        note(kOpen, code);
    }
    if (LargestOfAll(failed, communicator) != kNone)
    {
        if (output != MPI_FILE_NULL)
        {
            MPI_File_close(&output);
        }
        Fail(kFileCreate,
             "error opening " + std::string(path) +
                 InstanceCause(FirstFailedInstance(failed != kNone, cause, communicator)));
    }
    MPI_File_set_errhandler(output, MPI_ERRORS_RETURN);

    const MPI_Datatype type = doubleValues ? MPI_DOUBLE : MPI_FLOAT;
    const MPI_Offset width = doubleValues ? sizeof(double) : sizeof(float);
    // An older, longer file would otherwise keep its tail behind the new stack.
    const MPI_Offset bytes = (kHeaderValues + cellCount * valuesPerCell) * width;
    errno = 0;
    if (const int code = MPI_File_set_size(output, bytes); code != MPI_SUCCESS)
    {
        note(kWrite, code);
    }
    const std::int64_t cellsPerWrite = std::max<std::int64_t>(kValuesPerWrite / valuesPerCell, 1);
    const std::int64_t bufferValues =
        std::max<std::int64_t>(std::min(cellsPerWrite, end - begin), 1) * valuesPerCell;
    ByteBuffer buffer(static_cast<unsigned char*>(
        AllocBuffer(static_cast<std::size_t>(std::max<std::int64_t>(bufferValues, kHeaderValues)) *
                        static_cast<std::size_t>(width),
                    1)));
    auto* doubles = reinterpret_cast<double*>(buffer.get());
    auto* floats = reinterpret_cast<float*>(buffer.get());
    auto put = [&](std::int64_t i, double value)
    {
        if (doubleValues)
        {
            doubles[i] = value;
        }
        else
        {
            floats[i] = static_cast<float>(value);
        }
    };
    auto writeAt = [&](std::int64_t firstValue, std::int64_t count)
    {
        MPI_Status status;
        int written = 0;
        errno = 0;
        const int code = MPI_File_write_at(output, firstValue * width, buffer.get(),
                                           static_cast<int>(count), type, &status);
        if (code != MPI_SUCCESS)
        {
            note(kWrite, code);
        }
        else if (MPI_Get_count(&status, type, &written) != MPI_SUCCESS || written != count)
        {
            if (failed == kNone)
            {
                cause = std::to_string(written) + " of " + std::to_string(count) +
                        " values written: is the disk full?";
            }
            failed = kWrite;
        }
    };
    if (failed == kNone && rank == 0)
    {
        for (int i = 0; i < kHeaderValues; ++i)
        {
            put(i, header[i]);
        }
        writeAt(0, kHeaderValues);
    }
    std::int64_t ownWritten = 0;
    for (std::int64_t chunk = begin; chunk < end && failed == kNone; chunk += cellsPerWrite)
    {
        const std::int64_t chunkEnd = std::min(end, chunk + cellsPerWrite);
        std::int64_t i = 0;
        for (std::int64_t cell = chunk; cell < chunkEnd; ++cell)
        {
            const int r = static_cast<int>(cell / ncols) + 1;
            const int c = static_cast<int>(cell % ncols) + 1;
            const bool own = CellOwner(r, c) == rank;
            ownWritten += own ? 1 : 0;
            for (int k = 0; k < valuesPerCell; ++k)
            {
                put(i++, own ? valueAt(r, c, k) : nodata);
            }
        }
        writeAt(kHeaderValues + chunk * valuesPerCell, i);
    }
    if (failed == kNone && ownWritten != ownCells)
    {
        failed = kStretch;
    }
    errno = 0;
    if (const int code = MPI_File_close(&output); code != MPI_SUCCESS && failed == kNone)
    {
        note(kClose, code);
    }
    const int own = failed;
    failed = LargestOfAll(failed, communicator);
    if (failed == kNone)
    {
        return;
    }
    // The message names the first instance that met the failure, and why.
    const std::string where =
        InstanceCause(FirstFailedInstance(own == failed, cause, communicator));
    if (failed == kWrite)
    {
        Fail(kWriteError, "write error " + std::string(path) + " ! (" +
                              std::to_string(kWriteError) + ")" + where);
    }
    if (failed == kStretch)
    {
        Fail(kWriteError, "write error " + std::string(path) +
                              ": the cells of an instance do not form one stretch of the file");
    }
    Fail(kOutputFileClose, "error closing " + std::string(path) + where);
}

void modelobject::WriteStackOutput(int index)
{
    if (index < 1 || index > kNoFreeGridIndex || gridPool == nullptr)
    {
        return;
    }
    GridPoolEntry& entry = gridPool[index];
    if ((entry.onesDigit == 0 && entry.tensDigit == 0) || entry.stack == nullptr ||
        entry.fileName == nullptr)
    {
        return;
    }
    const resultnames::OutputMoments moments = resultnames::MomentsAt(
        currentHour, currentDay, currentMonth, static_cast<long>(GetTimeShift()),
        DateKey(currentYear, currentMonth, currentDay, currentHour) >= endKey);
    const std::string fileName = entry.fileName;
    // Stacks know the ones digits 1 to 5 of grids.
    const auto [due, stamped] = entry.onesDigit <= 5
                                    ? resultnames::CurrentOutputAt(entry.onesDigit, moments)
                                    : resultnames::CurrentOutput{};
    if (!due)
    {
        return;
    }
    const bool againAtEnd = stamped && moments.runEnd;
    // At the end the stack under its own name is a state for a warm start: one of the files of
    // the state's commit.
    const std::string stateName =
        moments.runEnd ? statefile::Stage(fileName, DefaultOutputDirectory, rank == 0) : fileName;
    const std::string name =
        stamped ? resultnames::StampedName(fileName, kStampBaseLength, currentYear, currentMonth,
                                           currentDay, currentHour, entry)
                : stateName;
    const int levels = entry.levelCount;

    const auto write = [&]
    {
        if (!WriteAsciiGrids)
        {
            WriteStack(name.c_str(), entry.stack, levels, false, WriteDoubleGrids);
            if (againAtEnd)
            {
                WriteStack(stateName.c_str(), entry.stack, levels, false, WriteDoubleGrids);
            }
            return;
        }
        FindDecompositionGrids();
        if (!DividedAmongInstances())
        {
            Fail(kWriteError,
                 "write error " + name + ": the grid is not yet divided among the instances");
        }
        const bool gather = instanceCount > 1;
        Matrix3D gathered = gather && rank == 0 ? NewStack(1, nrows, levels) : nullptr;
        StackKeeper copy(*this, gathered, 1, nrows);
        if (gather)
        {
            ::GatherStackCopy(*decomposition, entry.stack, levels, gathered, *diagnostics);
        }
        Matrix3D source = gathered != nullptr ? gathered : entry.stack;
        if (rank == 0)
        {
            WriteStack(name.c_str(), source, levels, true, WriteDoubleGrids);
            if (againAtEnd)
            {
                WriteStack(stateName.c_str(), source, levels, true, WriteDoubleGrids);
            }
        }
    };
    // The last step's stack under its own name belongs to the state: a failure to write it ends
    // the run only after the step, so that every other output keeps it.
    if (moments.runEnd)
    {
        statefile::WriteStaged(*diagnostics, write);
    }
    else
    {
        write();
    }
}

std::string modelobject::InitialStatePath(const std::string& name) const
{
    std::string path = name;
    PrependDirectory(InitialStateDirectory, path);
    return path;
}

void modelobject::RequireStateFile(const std::string& name, std::string_view section,
                                   std::string_view key)
{
    const std::string path = InitialStatePath(name);
    // The model-state file lies in the state's directory itself, whatever folder the name adds.
    const std::string directory =
        InitialStateDirectory != nullptr && InitialStateDirectory[0] != '\0'
            ? std::string(InitialStateDirectory)
            : std::string(".");
    int present = 0;
    if (rank == 0)
    {
        FileCloser probe(std::fopen(path.c_str(), "rb"));
        present = probe.Get() != nullptr ? 1 : (statefile::HoldsModelState(directory) ? 0 : -1);
    }
    MPI_Bcast(&present, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (present == 1)
    {
        return;
    }
    // A state file is whole or not there when the run starts: waiting for it, as for a grid
    // another program still writes, would only repeat the message.
    std::string where(section);
    if (where.empty())
    {
        where.append("[").append(moduleName).append("]");
    }
    std::string code(key);
    if (code.empty())
    {
        code.append("write code of ").append(name);
    }
    const std::string write = "a run leaves " + name + " for a warm start when the " + code +
                              " in " + where +
                              " has 3 as its ones digit (3, or 23 beside yearly sums: written at "
                              "the end of the run)";
    if (present < 0)
    {
        Fail(kGridFileOpen, "the initial-state directory " + directory +
                                " holds no model state (no model-state file: a run cut before its "
                                "end, during its set-up for one, leaves none), and the warm start "
                                "of " +
                                moduleName + " reads " + path + " there; " + write);
    }
    Fail(kGridFileOpen, "the warm start of " + std::string(moduleName) + " reads " + path +
                            ", which the run that wrote the state there did not write: " + write);
}

bool modelobject::OptionalStateFilePresent(const std::string& name, const std::string& what,
                                           std::string_view missing)
{
    const std::string path = InitialStatePath(name);
    int present = 0;
    if (rank == 0)
    {
        FileCloser probe(std::fopen(path.c_str(), "rb"));
        present = probe.Get() != nullptr ? 1 : 0;
    }
    MPI_Bcast(&present, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (present == 0 && rank == 0 && diagnostics != nullptr)
    {
        *diagnostics << "WARNING: " << moduleName << ": " << what << " " << path << " "
                     << std::string(missing) << DiagStream::kEndEntry;
    }
    return present != 0;
}

Matrix3D modelobject::ReadOptionalStateStack(const std::string& name, const std::string& what,
                                             int levels, std::string_view missing)
{
    if (!OptionalStateFilePresent(name, what, missing))
    {
        return nullptr;
    }
    Matrix3D stack = nullptr;
    const int found = ReadStack(name.c_str(), stack, false);
    if (found != levels)
    {
        Delete3DMatrix(stack, firstRow, lastRow);
        Fail(kStateFileContent, "error in storage file content reading " + what + " " +
                                    InitialStatePath(name) + ": " + std::to_string(found + 1) +
                                    " levels, not " + std::to_string(levels + 1));
    }
    return stack;
}
