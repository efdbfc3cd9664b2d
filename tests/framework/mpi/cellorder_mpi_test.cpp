#include <gtest/gtest.h>
#include <mpi.h>

#include <chrono>
#include <thread>
#include <vector>

#include "framework/cellorder.h"
#include "tests/support/mpiworld.h"

namespace
{

using tarnutest::Rank;
using tarnutest::Size;

struct Record
{
    double key;
    double owner;
};

constexpr int kRows = 6;
constexpr int kColumns = 5;

TEST(AddInCellOrder, AddsEveryInstancesRecordsOnceInTheGridsOrder)
{
    // Whichever instance owns a cell and whichever comes late to the gather, the first instance
    // adds the cells row by row, column by column, each once and with its owner's record.
    struct Case
    {
        const char* name;
        int (*owner)(int row, int size);
        int late;  // the instance that comes 30 ms late, so that the others wait for it
    };
    const Case kCases[] = {
        {"blocks of rows", [](int row, int size) { return (row - 1) * size / kRows; }, -1},
        {"rows dealt out in turn, first instance late",
         [](int row, int size) { return row % size; }, 0},
        {"every cell on the last instance, it late", [](int, int size) { return size - 1; },
         Size() - 1},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Record> own;
        for (int r = 1; r <= kRows; ++r)
        {
            for (int col = 1; col <= kColumns; ++col)
            {
                if (c.owner(r, Size()) == Rank())
                {
                    own.push_back({cellorder::CellKey(r, col, kColumns), double(Rank())});
                }
            }
        }
        if (Rank() == c.late)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds{30});
        }
        std::vector<Record> added;
        cellorder::AddInCellOrder(own, [&](const Record& record) { added.push_back(record); });
        if (Rank() != 0)
        {
            EXPECT_TRUE(added.empty());
            continue;
        }
        ASSERT_EQ(added.size(), static_cast<std::size_t>(kRows * kColumns));
        std::size_t i = 0;
        for (int r = 1; r <= kRows; ++r)
        {
            for (int col = 1; col <= kColumns; ++col, ++i)
            {
                EXPECT_EQ(added[i].key, cellorder::CellKey(r, col, kColumns)) << "row " << r;
                EXPECT_EQ(added[i].owner, c.owner(r, Size())) << "row " << r;
            }
        }
    }
}

TEST(AddInCellOrder, KeepsTheListOrderOfSeveralRecordsOfOneCell)
{
    // Cells dealt out one by one and in runs of three, each with two records: the first instance
    // adds both records of a cell together, in the order its owner listed them, and the cells in
    // the grid's order, however often the lists take turns.
    struct Numbered
    {
        double key;
        double owner;
        double ordinal;
    };
    for (const int run : {1, 3})
    {
        SCOPED_TRACE(run);
        const auto owner = [&](int r, int col)
        { return ((r - 1) * kColumns + col - 1) / run % Size(); };
        std::vector<Numbered> own;
        for (int r = 1; r <= kRows; ++r)
        {
            for (int col = 1; col <= kColumns; ++col)
            {
                if (owner(r, col) == Rank())
                {
                    for (const double ordinal : {0.0, 1.0})
                    {
                        own.push_back(
                            {cellorder::CellKey(r, col, kColumns), double(Rank()), ordinal});
                    }
                }
            }
        }
        std::vector<Numbered> added;
        cellorder::AddInCellOrder(own, [&](const Numbered& record) { added.push_back(record); });
        if (Rank() != 0)
        {
            EXPECT_TRUE(added.empty());
            continue;
        }
        ASSERT_EQ(added.size(), static_cast<std::size_t>(2 * kRows * kColumns));
        std::size_t i = 0;
        for (int r = 1; r <= kRows; ++r)
        {
            for (int col = 1; col <= kColumns; ++col)
            {
                for (const double ordinal : {0.0, 1.0})
                {
                    EXPECT_EQ(added[i].key, cellorder::CellKey(r, col, kColumns));
                    EXPECT_EQ(added[i].owner, owner(r, col));
                    EXPECT_EQ(added[i].ordinal, ordinal) << "row " << r << " column " << col;
                    ++i;
                }
            }
        }
    }
}

}  // namespace
