/*
 * Compares two ways of moving cells between MPI instances: the operations of a model object, which
 * take a pool index, and the free functions, which take the decomposition and plain pointers.
 * Twins holds two equal copies; the pool form works on one, the free function on the other, and
 * ExpectAlike demands equal cells afterwards. The pool only points at memory that Twins owns, so a
 * new pair must be registered before an index is used. All instances make the same calls in the
 * same order. Further tests cover error codes and calls that must move nothing.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/modelobject.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::CellValue;
using tarnutest::Decomposed;
using tarnutest::kNodata;
using tarnutest::kUntouched;
using tarnutest::Rank;
using tarnutest::Size;
using tarnutest::TestMatrix;
using tarnutest::TestStack;

constexpr int kLevels = 2;  // stacks hold levels 0 .. 2
// The indices are above 0 because the tests pass 0 where an explicit pointer takes the place of an
// entry. The expected message "pool entry 1 holds no stack" depends on the value 1.
constexpr int kGridEntry = 1;
constexpr int kStackEntry = 2;

// A model object whose exchange operations work on its own pool along a decomposition.
class Exchanger : public modelobject
{
public:
    // d may be null; the exchange operations then move nothing. The module name turns up in the
    // expected messages as "needed within exchanger".
    Exchanger(DiagStream* diag, GridPoolEntry* pool, MpiDecomposition* d)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetModuleName("exchanger");
        SetGridPool(pool);
        SetDecomposition(d);
    }
    // Calls FreeGrid for every slot, registered or not, so that the pool is given up before
    // another Exchanger uses it.
    ~Exchanger() override
    {
        for (int i = 0; i < kGridPoolSize; ++i)
        {
            FreeGrid(i);
        }
    }
};

int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

class ModelObjectExchangeTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
};

// A grid and a stack in two copies each: one for the pool-index operation, one for the free
// function. Own cells hold their values (the whole basin on the first instance when whole).
struct Twins
{
    // Starts all cells at kUntouched and then gives values to the chosen ones, so that a later
    // write to any other cell can be seen. Keeps a reference to run, which must outlive the pair.
    Twins(const Decomposed& run, bool whole)
        : grid(run.NewGrid(kUntouched)),
          gridTwin(run.NewGrid(kUntouched)),
          stack(run.NewStack(kLevels, kUntouched)),
          stackTwin(run.NewStack(kLevels, kUntouched)),
          run_(run)
    {
        const MpiDecomposition& d = run.decomposition;
        for (int row = FirstHeldRow(d); row <= LastHeldRow(d); ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                // With whole, only the first instance gets values, for each basin cell in these
                // rows, whoever owns it; the other instances hold nothing but kUntouched.
                // Otherwise every instance fills just its own cells.
                const bool filled =
                    whole ? d.instance == 0 && run.owners[row][c] >= 0 : run.Own(row, c);
                for (int level = 0; filled && level <= kLevels; ++level)
                {
                    stack.Cells()[row][c][level] = CellValue(row, c, level);
                    stackTwin.Cells()[row][c][level] = CellValue(row, c, level);
                }
                if (filled)
                {
                    grid.Rows()[row][c] = CellValue(row, c);
                    gridTwin.Rows()[row][c] = CellValue(row, c);
                }
            }
        }
    }

    // Both copies agree on every held cell; returns the number of cells that changed.
    int ExpectAlike()
    {
        const MpiDecomposition& d = run_.decomposition;
        // The first instance has storage for all rows, the others only for their held rows;
        // outside those the row pointers are null.
        const int first = d.instance == 0 ? 1 : FirstHeldRow(d);
        const int last = d.instance == 0 ? d.nrows : LastHeldRow(d);
        int moved = 0;
        for (int row = first; row <= last; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                EXPECT_EQ(grid.Rows()[row][c], gridTwin.Rows()[row][c])
                    << "row " << row << " column " << c;
                // Counts cells of grid that hold their value though another instance owns them.
                // After a fill of own cells only, these are the cells received; the stack is
                // compared but not counted.
                moved += grid.Rows()[row][c] == CellValue(row, c) && !run_.Own(row, c) ? 1 : 0;
                for (int level = 0; level <= kLevels; ++level)
                {
                    EXPECT_EQ(stack.Cells()[row][c][level], stackTwin.Cells()[row][c][level])
                        << "row " << row << " column " << c << " level " << level;
                }
            }
        }
        return moved;
    }

    // The first instance forgets the other instances' cells.
    void ForgetOthers()
    {
        const MpiDecomposition& d = run_.decomposition;
        for (int row = 1; d.instance == 0 && row <= d.nrows; ++row)
        {
            for (int c = 1; c <= d.ncols; ++c)
            {
                // Owner 0 is the first instance itself and -1 marks nodata, so both kinds of cell
                // keep their contents.
                if (run_.owners[row][c] > 0)
                {
                    grid.Rows()[row][c] = gridTwin.Rows()[row][c] = kUntouched;
                    for (int level = 0; level <= kLevels; ++level)
                    {
                        stack.Cells()[row][c][level] = stackTwin.Cells()[row][c][level] =
                            kUntouched;
                    }
                }
            }
        }
    }

    TestMatrix grid;
    TestMatrix gridTwin;
    TestStack stack;
    TestStack stackTwin;

private:
    const Decomposed& run_;
};

// Points the two entries at grid and stack; the twin copies stay unknown to the pool, so only the
// free functions reach them. The kLevels given with the stack is the level count that the stack
// operations use when they are called with an index alone.
void RegisterTwins(Exchanger& exchanger, Twins& twins, const MpiDecomposition& d)
{
    exchanger.RegisterGrid(kGridEntry, "grid.asc", twins.grid.Rows(), nullptr, 1, "gridvalues", 0,
                           1, d.nrows);
    exchanger.RegisterGrid(kStackEntry, "stack.bin", nullptr, twins.stack.Cells(), kLevels,
                           "stackvalues", 0, 1, d.nrows);
}

TEST_F(ModelObjectExchangeTest, PoolIndexFormsMoveWhatTheFreeFunctionsMove)
{
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        MpiDecomposition& d = run.decomposition;
        pool_.assign(kGridPoolSize, GridPoolEntry{});
        Exchanger exchanger(&diag_, pool_.data(), &d);

        {
            SCOPED_TRACE("halo");
            Twins twins(run, false);
            RegisterTwins(exchanger, twins, d);
            exchanger.ExchangeHalo(kGridEntry);
            exchanger.ExchangeStackHalo(kStackEntry);
            ExchangeHalo(d, twins.gridTwin.Rows());
            ExchangeStackHalo(d, twins.stackTwin.Cells(), kLevels);
            const int moved = twins.ExpectAlike();
            // Holds in both directions: cells must arrive where there are receive runs, and a
            // single instance, which has none, must not see any.
            EXPECT_EQ(moved > 0, !d.receiveRuns.empty());
        }
        {
            SCOPED_TRACE("halo of explicit grids, level count from the entry");
            Twins twins(run, false);
            RegisterTwins(exchanger, twins, d);
            // Entry 0 is not registered, so the grid can only come from the pointer. The stack
            // call below brings its own pointer too, but needs kStackEntry for the level count.
            exchanger.ExchangeHalo(0, twins.grid.Rows());
            exchanger.ExchangeStackHalo(kStackEntry, twins.stack.Cells());
            ExchangeHalo(d, twins.gridTwin.Rows());
            ExchangeStackHalo(d, twins.stackTwin.Cells(), kLevels);
            twins.ExpectAlike();
        }
        {
            SCOPED_TRACE("scatter");
            Twins twins(run, true);
            RegisterTwins(exchanger, twins, d);
            exchanger.ScatterGrid(kGridEntry);
            exchanger.MPIScatterStack(kStackEntry);
            ScatterGrid(d, twins.gridTwin.Rows(), diag_);
            ScatterStack(d, twins.stackTwin.Cells(), kLevels, diag_);
            twins.ExpectAlike();
        }
        {
            SCOPED_TRACE("scatter of an explicit stack with its level count");
            Twins twins(run, true);
            exchanger.MPIScatterStack(0, twins.stack.Cells(), kLevels);
            ScatterStack(d, twins.stackTwin.Cells(), kLevels, diag_);
            twins.ExpectAlike();
        }
        {
            SCOPED_TRACE("gather");
            Twins twins(run, false);
            RegisterTwins(exchanger, twins, d);
            twins.ForgetOthers();
            exchanger.GatherGrid(kGridEntry);
            exchanger.GatherStack(kStackEntry);
            GatherGrid(d, twins.gridTwin.Rows(), diag_);
            GatherStack(d, twins.stackTwin.Cells(), kLevels, diag_);
            twins.ExpectAlike();
        }
        {
            SCOPED_TRACE("gather into copies");
            Twins twins(run, false);
            RegisterTwins(exchanger, twins, d);
            const bool first = d.instance == 0;
            // On the other instances the row range 1 to 0 is empty: the copies get no cells there,
            // and the free functions are given null instead.
            TestMatrix gridCopy(d.nrows, d.ncols, 1, first ? d.nrows : 0, kUntouched);
            TestStack stackCopy(d.nrows, d.ncols, 1, first ? d.nrows : 0, kLevels, kUntouched);
            Matrix copy = exchanger.GatherGridCopy(kGridEntry);
            Matrix3D copiedStack = exchanger.GatherStackCopy(kStackEntry);
            GatherGridCopy(d, twins.gridTwin.Rows(), first ? gridCopy.Rows() : nullptr, diag_);
            GatherStackCopy(d, twins.stackTwin.Cells(), kLevels,
                            first ? stackCopy.Cells() : nullptr, diag_);
            // A copy exists on the first instance, and only when there is something to gather.
            const bool copied = first && Size() > 1;
            ASSERT_EQ(copy != nullptr, copied);
            ASSERT_EQ(copiedStack != nullptr, copied);
            for (int row = 1; copied && row <= d.nrows; ++row)
            {
                for (int c = 1; c <= d.ncols; ++c)
                {
                    EXPECT_EQ(copy[row][c], gridCopy.Rows()[row][c]) << row << " " << c;
                    // Outside the basin the copy must hold nodata, and so must gridCopy, although
                    // that started as kUntouched. In the first basin (1, 1) gives -9999 and (2, 5)
                    // gives 2005.
                    EXPECT_EQ(copy[row][c], run.owners[row][c] >= 0 ? CellValue(row, c) : kNodata);
                    for (int level = 0; level <= kLevels; ++level)
                    {
                        EXPECT_EQ(copiedStack[row][c][level], stackCopy.Cells()[row][c][level]);
                    }
                }
            }
            exchanger.DeleteMatrix(copy, 1, d.nrows, 1, d.ncols);
            exchanger.Delete3DMatrix(copiedStack, 1, d.nrows);
        }

        // The stack forms say which stack they move, where anything moves.
        if (Rank() == 0)
        {
            // The free functions are not told a name, so a line with stackvalues can only come
            // from the pool forms; with a single instance there must be no such line.
            EXPECT_EQ(Logged("re-distributing stack stackvalues for mpi-rank 0"), Size() > 1);
            EXPECT_EQ(Logged("synchronising stack stackvalues for mpi-rank 0"), Size() > 1);
        }
        // Without this, a message from this basin would satisfy the check for the next one.
        console_.str("");
    }
}

TEST_F(ModelObjectExchangeTest, FaultsShowOnEveryInstanceCount)
{
    Decomposed run(tarnutest::Basins()[1].basin, tarnutest::EqualMeasures(), diag_);
    MpiDecomposition& d = run.decomposition;
    Exchanger exchanger(&diag_, pool_.data(), &d);
    Twins twins(run, true);
    exchanger.RegisterGrid(kGridEntry, "grid.asc", twins.grid.Rows(), nullptr, 1, "gridvalues", 0,
                           1, d.nrows);

    struct Case
    {
        const char* name;
        std::function<void()> action;
        int expected;
        const char* message;
    };
    // A valid stack, so the cases that pass it fail for the missing level count or pool entry
    // alone.
    double*** stack = twins.stack.Cells();
    // Code 1010 goes with a missing level count, 33 with a missing grid, stack or entry. Index -3
    // does not suppress the error here, unlike -1 for ExchangeHalo in the next test.
    const Case cases[] = {
        {"stack without level count", [&] { exchanger.MPIScatterStack(0, stack); }, 1010,
         "no level-count given as (optional) parameter to MPIScatterStack. Please report to the "
         "author."},
        {"negative index, level count 0", [&] { exchanger.MPIScatterStack(-3, stack, 0); }, 1010,
         "no level-count given as (optional) parameter to MPIScatterStack."},
        {"explicit index without stack", [&] { exchanger.MPIScatterStack(0, nullptr, 2); }, 33,
         "MPIScatterStack: no stack given (needed within exchanger)"},
        {"empty pool entry", [&] { exchanger.ExchangeHalo(7); }, 33,
         "ExchangeHalo: no grid given and pool entry 7 holds none (needed within exchanger)"},
        {"entry beyond the pool", [&] { exchanger.ScatterGrid(1000); }, 33,
         "ScatterGrid: no grid given and pool entry 1000 holds none"},
        {"stack without pool entry", [&] { exchanger.ExchangeStackHalo(0, stack); }, 33,
         "ExchangeStackHalo: no pool entry 0 to take the level count from"},
        {"grid entry as stack", [&] { exchanger.GatherStack(kGridEntry); }, 33,
         "GatherStack: pool entry 1 holds no stack (needed within exchanger)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        EXPECT_EQ(ThrownCode(c.action), c.expected);
        if (Rank() == 0)
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
    }
}

TEST_F(ModelObjectExchangeTest, NothingMovesWithoutDecompositionOrWithNegativeIndex)
{
    Decomposed run(tarnutest::Basins()[0].basin, tarnutest::EqualMeasures(), diag_);
    const MpiDecomposition& d = run.decomposition;
    Twins twins(run, false);
    {
        // Scoped so that its destructor gives up the entries before alone registers the same
        // indices in the same pool. The decomposition is present here, so only the index -1 stops
        // the exchange, even when a grid is passed.
        Exchanger exchanger(&diag_, pool_.data(), &run.decomposition);
        RegisterTwins(exchanger, twins, d);
        exchanger.ExchangeHalo(-1);
        exchanger.ExchangeHalo(-1, twins.grid.Rows());
    }
    // Now the entries are filled and the decomposition is missing: each operation must return
    // without throwing, and the copy forms must return null.
    Exchanger alone(&diag_, pool_.data(), nullptr);
    RegisterTwins(alone, twins, d);
    alone.ExchangeHalo(kGridEntry);
    alone.ExchangeStackHalo(kStackEntry);
    alone.ScatterGrid(kGridEntry);
    alone.MPIScatterStack(kStackEntry);
    alone.GatherGrid(kGridEntry);
    alone.GatherStack(kStackEntry);
    EXPECT_EQ(alone.GatherGridCopy(kGridEntry), nullptr);
    EXPECT_EQ(alone.GatherStackCopy(kStackEntry), nullptr);
    // The twin copies were not handed to any operation, so a stray write to grid or stack would
    // show as a difference, and a neighbour's value received in grid as a count above 0.
    EXPECT_EQ(twins.ExpectAlike(), 0);
}

}  // namespace
