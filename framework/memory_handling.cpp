#include "framework/memory_handling.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"

std::size_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageBytes > 0
               ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageBytes)
               : 0;
}

double StackBytes(double cells, int levels, int stacks)
{
    return static_cast<double>(stacks) * cells * (levels + 1.0) *
           static_cast<double>(sizeof(double));
}

namespace
{

// Allocations still to succeed before the test seam makes one fail; negative: seam off.
int allocationsBeforeFailure = -1;

// Allocator bookkeeping that every block adds to its request (bytes); the block sizes are chosen
// so that request plus bookkeeping stays within a power of two.
constexpr std::int64_t kBlockOverhead = 24;

}  // namespace

namespace memorytesting
{
void FailAllocationAfter(int successes)
{
    allocationsBeforeFailure = successes;
}
}  // namespace memorytesting

void* memory_handling::AllocateZeroed(std::size_t count, std::size_t size)
{
    if (allocationsBeforeFailure == 0)
    {
        allocationsBeforeFailure = -1;
        return nullptr;
    }
    if (allocationsBeforeFailure > 0)
    {
        --allocationsBeforeFailure;
    }
    // A request of zero bytes still yields a distinct buffer, never a null that reads as failure.
    return std::calloc(std::max<std::size_t>(count, 1), std::max<std::size_t>(size, 1));
}

void memory_handling::Fail(int code, std::string_view what)
{
    if (diagnostics != nullptr)
    {
        Fatal(*diagnostics, code, what);
    }
    throw code;
}

void memory_handling::CheckRowLength(int lastColumn)
{
    const std::int64_t rowBytes = (static_cast<std::int64_t>(lastColumn) + 1) * sizeof(double);
    if (rowBytes + kBlockOverhead > kMaxBlockBytes)
    {
        Fail(kMatrixAllocation, "too long matrix rows");
    }
}

int memory_handling::CountHalvings(double x)
{
    int halvings = 0;
    double power = 1.0;
    // Terminates for infinity too: the power reaches infinity after 1024 doublings.
    while (x > power)
    {
        power *= 2.0;
        ++halvings;
    }
    return halvings;
}

std::vector<MatrixBlock> memory_handling::MatrixBlocks(int firstRow, int lastRow, int lastColumn)
{
    std::vector<MatrixBlock> blocks;
    if (lastRow < firstRow)
    {
        return blocks;
    }
    const std::int64_t rowBytes = (static_cast<std::int64_t>(lastColumn) + 1) * sizeof(double);
    // The first remainder counts one row more than the range holds.
    std::int64_t remainder = (static_cast<std::int64_t>(lastRow) - firstRow + 2) * rowBytes;
    const auto smallRemainder = static_cast<std::int64_t>(0.1 * static_cast<double>(remainder));
    int row = firstRow;
    while (row <= lastRow)
    {
        const int n = CountHalvings(static_cast<double>(remainder + kBlockOverhead));
        const double power = std::ldexp(1.0, n);
        const double halfPower = std::ldexp(1.0, n - 1);
        if ((remainder <= smallRemainder && power < static_cast<double>(kMaxBlockBytes)) ||
            static_cast<double>(rowBytes + kBlockOverhead) > halfPower)
        {
            blocks.push_back({row, lastRow - row + 1});
            break;
        }
        const double blockBytes = std::min(halfPower - static_cast<double>(kBlockOverhead),
                                           static_cast<double>(kMaxBlockBytes));
        const auto rows = static_cast<int>(blockBytes / static_cast<double>(rowBytes));
        blocks.push_back({row, rows});
        row += rows;
        remainder = (static_cast<std::int64_t>(lastRow) - row + 1) * rowBytes;
        if (remainder <= 0)
        {
            break;
        }
    }
    return blocks;
}

Matrix memory_handling::matrix(int firstRow, int lastRow, int /*firstColumn*/, int lastColumn,
                               int slotCount)
{
    CheckRowLength(lastColumn);
    // A slot count below the last row would put row pointers beyond the array.
    if (firstRow < 0 || lastColumn < 0 || (slotCount > 0 && slotCount < lastRow))
    {
        Fail(kMatrixAllocation, "invalid matrix dimensions in matrix(): rows " +
                                    std::to_string(firstRow) + " to " + std::to_string(lastRow) +
                                    ", last column " + std::to_string(lastColumn) + ", slots " +
                                    std::to_string(slotCount));
    }
    const int slots = slotCount > 0 ? slotCount : std::max(lastRow, 0);
    auto m =
        static_cast<Matrix>(AllocateZeroed(static_cast<std::size_t>(slots) + 1, sizeof(double*)));
    if (m == nullptr)
    {
        Fail(kMatrixAllocation, "memory allocation error 1 in matrix()");
    }
    const std::size_t rowLength = static_cast<std::size_t>(lastColumn) + 1;
    const std::vector<MatrixBlock> blocks = MatrixBlocks(firstRow, lastRow, lastColumn);
    for (std::size_t b = 0; b < blocks.size(); ++b)
    {
        auto block = static_cast<double*>(AllocateZeroed(
            static_cast<std::size_t>(blocks[b].rowCount) * rowLength, sizeof(double)));
        if (block == nullptr)
        {
            // Nothing of a failed matrix is kept: the run ends, but the memory goes back.
            for (std::size_t done = 0; done < b; ++done)
            {
                std::free(m[blocks[done].firstRow]);
            }
            std::free(m);
            Fail(kMatrixAllocation, "memory allocation error 2 in matrix()");
        }
        for (int i = 0; i < blocks[b].rowCount; ++i)
        {
            m[blocks[b].firstRow + i] = block + static_cast<std::size_t>(i) * rowLength;
        }
    }
    return m;
}

void memory_handling::DeleteMatrix(Matrix m, int firstRow, int lastRow, int /*firstColumn*/,
                                   int lastColumn)
{
    // A matrix never made is no error, whatever its dimensions: clean-ups after a failed set-up
    // free every grid they know of, made or not, and must not throw from a destructor.
    if (m == nullptr)
    {
        return;
    }
    CheckRowLength(lastColumn);
    for (const MatrixBlock& block : MatrixBlocks(firstRow, lastRow, lastColumn))
    {
        std::free(m[block.firstRow]);
    }
    std::free(m);
}

Matrix3D memory_handling::Create3DMatrix(int firstLevel, int lastLevel, int firstRow, int lastRow,
                                         int lastColumn, int levelSlotCount)
{
    // A slot count below the last level would put level pointers beyond the array.
    if (firstLevel < 0 || firstRow < 0 || lastRow < 0 || lastColumn < 0 ||
        (levelSlotCount > 0 && levelSlotCount < lastLevel))
    {
        Fail(kMatrixAllocation,
             "invalid matrix dimensions in 3_d_matrix(): levels " + std::to_string(firstLevel) +
                 " to " + std::to_string(lastLevel) + ", rows " + std::to_string(firstRow) +
                 " to " + std::to_string(lastRow) + ", last column " + std::to_string(lastColumn) +
                 ", slots " + std::to_string(levelSlotCount));
    }
    const int slots = levelSlotCount > 0 ? levelSlotCount : std::max(lastLevel, 0);
    auto levels =
        static_cast<Matrix3D>(AllocateZeroed(static_cast<std::size_t>(slots) + 1, sizeof(Matrix)));
    if (levels == nullptr)
    {
        Fail(kMatrixAllocation, "memory allocation error (1) in 3_d_matrix()");
    }
    const std::size_t rowLength = static_cast<std::size_t>(lastColumn) + 1;
    const std::size_t rowSlots = static_cast<std::size_t>(lastRow) + 1;
    for (int level = firstLevel; level <= lastLevel; ++level)
    {
        auto rows = static_cast<Matrix>(AllocateZeroed(rowSlots, sizeof(double*)));
        auto block =
            rows == nullptr
                ? nullptr
                : static_cast<double*>(AllocateZeroed(rowSlots * rowLength, sizeof(double)));
        if (block == nullptr)
        {
            // Nothing of a failed matrix is kept: the run ends, but the memory goes back.
            std::free(rows);
            Delete3DMatrix(levels, firstLevel, level - 1);
            Fail(kMatrixAllocation, rows == nullptr
                                        ? "memory allocation error (2) in 3_d_matrix()"
                                        : "memory allocation error (3) in 3_d_matrix()");
        }
        rows[0] = block;
        for (int row = firstRow; row <= lastRow; ++row)
        {
            rows[row] = block + static_cast<std::size_t>(row) * rowLength;
        }
        levels[level] = rows;
    }
    return levels;
}

void memory_handling::Delete3DMatrix(Matrix3D matrix3d, int firstLevel, int lastLevel)
{
    if (matrix3d == nullptr)
    {
        return;
    }
    for (int level = firstLevel; level <= lastLevel; ++level)
    {
        if (matrix3d[level] != nullptr)
        {
            std::free(matrix3d[level][0]);
            std::free(matrix3d[level]);
        }
    }
    std::free(matrix3d);
}

void* memory_handling::AllocBuffer(std::size_t size, int errorCode)
{
    void* buffer = AllocateZeroed(size, 1);
    if (buffer == nullptr)
    {
        MemoryError(errorCode);
    }
    return buffer;
}

void memory_handling::MemoryError(int code)
{
    // No closing parenthesis: every memory failure of the program reports this same form.
    Fail(kMemoryError, "memory allocation error in " +
                           std::string(moduleName != nullptr ? moduleName : "") + " (" +
                           std::to_string(code));
}
