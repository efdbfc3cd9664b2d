// Exchange operations of modelobject: the pool-index form of the transfers between instances. The
// transfers themselves are the free functions of exchange.h, named with "::" because the members
// hide them.
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/modelobject.h"
#include "framework/mpidecomposition.h"

namespace
{

// Pool indices count from 1, so 0 and negative values name no entry, and kMaxGridIndex itself is
// still valid. A null result covers both a missing pool and an index out of range, which lets the
// callers test once.
const GridPoolEntry* PoolEntry(const GridPoolEntry* pool, int poolIndex)
{
    if (pool == nullptr || poolIndex < 1 || poolIndex > kMaxGridIndex)
    {
        return nullptr;
    }
    return &pool[poolIndex];
}

// A std::string must not be built from a null pointer, so an entry without a name gives an empty
// text in the log lines.
std::string EntryName(const GridPoolEntry& entry)
{
    return entry.internalName != nullptr ? entry.internalName : "";
}

}  // namespace

// A grid from the caller wins, and poolIndex is then not even looked at, so it may be out of
// range. Only without one does the pool entry have to exist and hold data. The final return
// dereferences entry and therefore relies on Fail not coming back.
Matrix modelobject::ExchangedGrid(int poolIndex, Matrix grid, const char* operation)
{
    if (grid != nullptr)
    {
        return grid;
    }
    const GridPoolEntry* entry = PoolEntry(gridPool, poolIndex);
    if (entry == nullptr || entry->data == nullptr)
    {
        Fail(kGridNotFound, std::string(operation) + ": no grid given and pool entry " +
                                std::to_string(poolIndex) + " holds none (needed within " +
                                ModuleNameText() + ")");
    }
    return entry->data;
}

// Unlike ExchangedGrid, this needs a valid pool entry even when the caller passes a stack, because
// the entry supplies the level count. A passed stack must therefore have as many levels as the
// entry says.
Matrix3D modelobject::ExchangedStack(int poolIndex, Matrix3D stack, int& levelCount,
                                     const char* operation)
{
    const GridPoolEntry* entry = PoolEntry(gridPool, poolIndex);
    const Matrix3D chosen = stack != nullptr ? stack : entry != nullptr ? entry->stack : nullptr;
    // The level count comes from the entry: without one, no message length is known.
    if (entry == nullptr || chosen == nullptr)
    {
        // The two cases are told apart in the message: an index that names no entry, and an entry
        // without a stack when none was passed.
        const std::string index = std::to_string(poolIndex);
        const std::string fault = entry == nullptr
                                      ? "no pool entry " + index + " to take the level count from"
                                      : "pool entry " + index + " holds no stack";
        Fail(kGridNotFound,
             std::string(operation) + ": " + fault + " (needed within " + ModuleNameText() + ")");
    }
    levelCount = entry->levelCount;
    return chosen;
}

void modelobject::ExchangeHalo(int poolIndex, Matrix grid)
{
    // A negative index skips the exchange quietly, even with a grid given. Index 0 goes on: it
    // works with a grid and fails without one.
    if (poolIndex < 0 || decomposition == nullptr)
    {
        return;
    }
    ::ExchangeHalo(*decomposition, ExchangedGrid(poolIndex, grid, "ExchangeHalo"));
}

void modelobject::ExchangeStackHalo(int poolIndex, Matrix3D stack)
{
    if (decomposition == nullptr)
    {
        return;
    }
    int levelCount = 0;
    Matrix3D chosen = ExchangedStack(poolIndex, stack, levelCount, "ExchangeStackHalo");
    ::ExchangeStackHalo(*decomposition, chosen, levelCount);
}

void modelobject::ScatterGrid(int poolIndex, Matrix grid)
{
    if (decomposition == nullptr)
    {
        return;
    }
    Matrix chosen = ExchangedGrid(poolIndex, grid, "ScatterGrid");
    ::ScatterGrid(*decomposition, chosen, *diagnostics);
}

// With a positive poolIndex the entry's level count replaces the argument: levelCount 3 with an
// entry of 10 levels scatters 10. With 0 or less, the caller must give both the stack and a
// positive levelCount.
void modelobject::MPIScatterStack(int poolIndex, Matrix3D stack, int levelCount)
{
    if (decomposition == nullptr)
    {
        return;
    }
    Matrix3D chosen = stack;
    int levels = levelCount;
    if (poolIndex > 0)
    {
        // levels is passed by reference and overwritten here with the entry's count.
        chosen = ExchangedStack(poolIndex, stack, levels, "MPIScatterStack");
    }
    else if (levelCount <= 0)
    {
        // Checked before the instance count, so that a single instance finds the fault too.
        Fail(kNoStackLevelCount,
             "no level-count given as (optional) parameter to MPIScatterStack. Please report to "
             "the author.");
    }
    else if (stack == nullptr)
    {
        Fail(kGridNotFound,
             "MPIScatterStack: no stack given (needed within " + ModuleNameText() + ")");
    }
    if (!StripExchangeActive(*decomposition))
    {
        return;
    }
    // Indexing the pool directly is within range here, since ExchangedStack has already failed for
    // an index without an entry. A stack passed without an index has no name to log.
    if (poolIndex > 0)
    {
        *diagnostics << "re-distributing stack " << EntryName(gridPool[poolIndex])
                     << " for mpi-rank " << decomposition->instance << DiagStream::kEndEntry;
    }
    ::ScatterStack(*decomposition, chosen, levels, *diagnostics);
}

void modelobject::GatherGrid(int poolIndex, Matrix grid)
{
    if (decomposition == nullptr)
    {
        return;
    }
    Matrix chosen = ExchangedGrid(poolIndex, grid, "GatherGrid");
    ::GatherGrid(*decomposition, chosen, *diagnostics);
}

void modelobject::GatherStack(int poolIndex, Matrix3D stack)
{
    if (decomposition == nullptr)
    {
        return;
    }
    int levelCount = 0;
    // Looked up before the test for an active exchange, so a wrong index or missing stack also
    // fails in a run that exchanges nothing.
    Matrix3D chosen = ExchangedStack(poolIndex, stack, levelCount, "GatherStack");
    if (!StripExchangeActive(*decomposition))
    {
        return;
    }
    *diagnostics << "synchronising stack " << EntryName(gridPool[poolIndex]) << " for mpi-rank "
                 << decomposition->instance << DiagStream::kEndEntry;
    ::GatherStack(*decomposition, chosen, levelCount, *diagnostics);
}

// Leaves the instance's own grid as the source and gathers into a new matrix. The result is null
// without a decomposition, without an active exchange, and on every instance but 0, so callers
// must test it. Nothing here frees the matrix; that passes to the caller.
Matrix modelobject::GatherGridCopy(int poolIndex, Matrix grid)
{
    if (decomposition == nullptr)
    {
        return nullptr;
    }
    Matrix chosen = ExchangedGrid(poolIndex, grid, "GatherGridCopy");
    if (!StripExchangeActive(*decomposition))
    {
        return nullptr;
    }
    const MpiDecomposition& d = *decomposition;
    // Only instance 0 allocates the full grid, with rows and columns from 1. The others still make
    // the gather call below, with a null copy.
    Matrix copy = d.instance == 0 ? matrix(1, d.nrows, 1, d.ncols, 0) : nullptr;
    ::GatherGridCopy(d, chosen, copy, *diagnostics);
    return copy;
}

Matrix3D modelobject::GatherStackCopy(int poolIndex, Matrix3D stack)
{
    if (decomposition == nullptr)
    {
        return nullptr;
    }
    int levelCount = 0;
    Matrix3D chosen = ExchangedStack(poolIndex, stack, levelCount, "GatherStackCopy");
    // Returns before anything is allocated: with no active exchange the caller gets null, not a
    // duplicate of its stack.
    if (!StripExchangeActive(*decomposition))
    {
        return nullptr;
    }
    const MpiDecomposition& d = *decomposition;
    *diagnostics << "synchronising stack " << EntryName(gridPool[poolIndex]) << " for mpi-rank "
                 << d.instance << DiagStream::kEndEntry;
    // Grid rows are the "levels" of the 3-D matrix: each row's cells, with all their levels, lie
    // in one block, one cell after the other, as a stack's strips need.
    Matrix3D copy =
        d.instance == 0 ? Create3DMatrix(1, d.nrows, 1, d.ncols, levelCount, 0) : nullptr;
    ::GatherStackCopy(d, chosen, levelCount, copy, *diagnostics);
    // Null on every instance but 0, as in GatherGridCopy; on instance 0 the caller takes over the
    // matrix, indexed by row, column and level.
    return copy;
}
