#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

class DiagStream;

// A 2-D matrix of doubles, represented only by its row-pointer array: matrix[row][column]. Grids
// use grid rows (from 1, north to south) and grid columns (from 1); element 0 of both dimensions
// exists but the model does not use it. Slots outside the allocated rows are null.
using Matrix = double**;
// A 3-D matrix: level-pointer array of row-pointer arrays, matrix[level][row][column]. Row slot 0
// of a level holds the address of the level's single block.
using Matrix3D = double***;

// Bytes of physical memory of this machine (0 when unknown). Counts and sizes read from input are
// held against it before anything is allocated: the kernel's overcommit would otherwise let a
// mistyped count grow until the process is killed.
std::size_t PhysicalMemoryBytes();
// Bytes that stacks stacks of levels levels over cells cells take (levels + 1 doubles a cell, as
// the stacks are allocated), to be held against PhysicalMemoryBytes before they are.
double StackBytes(double cells, int levels, int stacks);

// One block of consecutive rows of a 2-D matrix, allocated as a whole.
struct MatrixBlock
{
    int firstRow;
    int rowCount;
};

// Root base of every model object, of the application object and of the spline interpolator: the
// diagnostics stream, the module name and the allocation of matrices and buffers. Every failing
// allocation is fatal.
class memory_handling
{
public:
    static constexpr std::size_t kModuleNameSize = 101;  // 100 characters and terminator
    // Largest block of one allocation (bytes): below 2^31 so that every block stays addressable
    // by 32-bit byte counts.
    static constexpr long kMaxBlockBytes = 2147480000;

    memory_handling() = default;
    virtual ~memory_handling() = default;

    // Levels firstLevel..lastLevel of rows firstRow..lastRow with columns 0..lastColumn, zeroed.
    // The level array has levelSlotCount + 1 slots when levelSlotCount > 0, else lastLevel + 1.
    virtual Matrix3D Create3DMatrix(int firstLevel, int lastLevel, int firstRow, int lastRow,
                                    int lastColumn, int levelSlotCount);
    // Frees the set levels of firstLevel..lastLevel and the level array; null is ignored.
    virtual void Delete3DMatrix(Matrix3D matrix3d, int firstLevel, int lastLevel);
    // Rows firstRow..lastRow with columns 0..lastColumn (firstColumn is ignored), zeroed. The
    // row-pointer array has slotCount + 1 slots when slotCount > 0, else lastRow + 1; an
    // instance's rows of a grid take slotCount = all grid rows so that grid rows index them.
    virtual Matrix matrix(int firstRow, int lastRow, int firstColumn, int lastColumn,
                          int slotCount);
    // Frees a matrix of matrix() given the same first row, last row and last column; null is
    // ignored.
    virtual void DeleteMatrix(Matrix m, int firstRow, int lastRow, int firstColumn, int lastColumn);
    // A zeroed buffer of size bytes; MemoryError(errorCode) when it cannot be had.
    virtual void* AllocBuffer(std::size_t size, int errorCode);
    // Logs "memory allocation error in <module> (<code>" and throws 81.
    [[noreturn]] virtual void MemoryError(int code);
    // Smallest n >= 0 with x <= 2^n.
    virtual int CountHalvings(double x);

    // The blocks that hold rows firstRow..lastRow of a matrix with columns 0..lastColumn: the
    // largest power of two below the remainder, less 24 bytes, at most kMaxBlockBytes, until the
    // remainder is small. The row length must not exceed kMaxBlockBytes - 24 bytes.
    std::vector<MatrixBlock> MatrixBlocks(int firstRow, int lastRow, int lastColumn);

protected:
    // Logs "FATAL: " + what when a stream is set, then throws code.
    [[noreturn]] void Fail(int code, std::string_view what);
    // Zeroed memory, or null when none can be had (subject to the test seam below).
    static void* AllocateZeroed(std::size_t count, std::size_t size);

    int active = 0;                     // set by SetActive; "initialised" mark of the application
    DiagStream* diagnostics = nullptr;  // the one diagnostics stream; set by the derived class
    char* moduleName = nullptr;         // kModuleNameSize characters; set by the derived class

private:
    // Fatal when rows of columns 0..lastColumn would not fit into one block.
    void CheckRowLength(int lastColumn);
};

namespace memorytesting
{
// Test seam: the allocation of memory_handling that follows `successes` more successful ones
// fails (once); a negative value switches the seam off.
void FailAllocationAfter(int successes);
}  // namespace memorytesting
