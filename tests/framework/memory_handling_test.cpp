/*
 * Checks how memory_handling allocates and frees row-pointer matrices and level arrays, and how it
 * reports failures. TestMemory supplies what the class needs from a module, a diagnostics stream
 * and a name. The tests compare pointers and contents directly, and provoke failures through a
 * countdown in memorytesting that makes a chosen allocation fail. Errors come back as thrown int
 * codes plus a logged message. Matrices use inclusive bounds, and a matrix is released with the
 * bounds it was made with.
 */
#include "framework/memory_handling.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

class TestMemory : public memory_handling
{
public:
    TestMemory(DiagStream* diag, const char* name)
    {
        diagnostics = diag;
        // Copies at most one character less than the buffer holds. name_ is zero-filled before the
        // body runs, so the last byte stays 0 and a cut name is still terminated.
        std::strncpy(name_, name, sizeof name_ - 1);
        moduleName = name_;
    }

private:
    char name_[kModuleNameSize] = {0};
};

class MemoryHandlingTest : public tarnutest::TempDirTest
{
protected:
    // The countdown belongs to no fixture object, so it would carry over into the next test; -1
    // switches it off.
    ~MemoryHandlingTest() override { memorytesting::FailAllocationAfter(-1); }

    // The console shows every message without its level prefix.
    void ExpectLogged(const std::string& text)
    {
        // Searches everything logged since console_ was last cleared. A test that expects several
        // messages in turn has to empty it in between, or an older message may match.
        EXPECT_NE(console_.str().find(text), std::string::npos) << console_.str();
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    TestMemory memory_{&diag_, "snow_model"};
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

TEST_F(MemoryHandlingTest, MatrixAllocatesOnlyItsRowsZeroedWithColumnZero)
{
    // Rows 5 to 7, columns 1 to 3, and pointer slots up to 10. Slots outside the rows are null, so
    // a module can index by global row number while just its own rows take memory.
    Matrix m = memory_.matrix(5, 7, 1, 3, 10);
    for (int slot = 0; slot <= 10; ++slot)
    {
        SCOPED_TRACE(slot);
        if (slot < 5 || slot > 7)
        {
            EXPECT_EQ(m[slot], nullptr);
            continue;
        }
        ASSERT_NE(m[slot], nullptr);
        for (int column = 0; column <= 3; ++column)
        {
            // Also guards against overlapping rows: elements already visited hold 50 or more, so a
            // shared one would not read 0 here.
            EXPECT_EQ(m[slot][column], 0.0);
            m[slot][column] = slot * 10.0 + column;  // every element is writable
        }
    }
    EXPECT_EQ(m[7][3], 73.0);
    memory_.DeleteMatrix(m, 5, 7, 1, 3);
}

TEST_F(MemoryHandlingTest, WholeGridMatrixHasOneSlotPerRowPlusSlotZero)
{
    // A slot count of 0 lets the pointer array end at the last row, here slots 0 to 4.
    Matrix m = memory_.matrix(1, 4, 1, 3, 0);
    EXPECT_EQ(m[0], nullptr);
    for (int row = 1; row <= 4; ++row)
    {
        ASSERT_NE(m[row], nullptr);
        m[row][3] = row;
    }
    memory_.DeleteMatrix(m, 1, 4, 1, 3);
}

TEST_F(MemoryHandlingTest, RowsAreGroupedIntoPowerOfTwoBlocks)
{
    struct Case
    {
        const char* name;
        int firstRow;
        int lastRow;
        int lastColumn;
        std::vector<int> blockRows;
    };
    // A row takes (last column + 1) x 8 bytes and a block 24 more. With 99 columns that is 800 per
    // row: 655 rows need 524024 bytes, just under 2^19 = 524288, and one more row would pass it.
    // The next 327 rows need 261624, under 2^18, and 18 remain. With 10 columns a row has 88
    // bytes, and 5 rows with their 24 make 464, under 512.
    const Case kCases[] = {
        {"1000 rows of 99 columns", 1, 1000, 99, {655, 327, 18}},
        {"10 rows of 10 columns", 1, 10, 10, {5, 2, 2, 1}},
        {"one row", 3, 3, 5, {1}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<MatrixBlock> blocks =
            memory_.MatrixBlocks(c.firstRow, c.lastRow, c.lastColumn);
        std::vector<int> rows;
        int next = c.firstRow;
        for (const MatrixBlock& block : blocks)
        {
            // Together with the sum in next this proves that the blocks cover the rows in order,
            // without gap or overlap.
            EXPECT_EQ(block.firstRow, next);
            next += block.rowCount;
            rows.push_back(block.rowCount);
        }
        EXPECT_EQ(rows, c.blockRows);

        // Within a block rows follow each other in memory; the matrix uses exactly these blocks.
        Matrix m = memory_.matrix(c.firstRow, c.lastRow, 1, c.lastColumn, 0);
        for (const MatrixBlock& block : blocks)
        {
            for (int row = block.firstRow + 1; row < block.firstRow + block.rowCount; ++row)
            {
                ASSERT_EQ(m[row], m[row - 1] + c.lastColumn + 1) << "row " << row;
            }
            const int after = block.firstRow + block.rowCount;
            // The last block has no row after it, and m[lastRow + 1] would lie beyond the pointer
            // array.
            if (after <= c.lastRow)
            {
                EXPECT_NE(m[after], m[after - 1] + c.lastColumn + 1) << "row " << after;
            }
        }
        memory_.DeleteMatrix(m, c.firstRow, c.lastRow, 1, c.lastColumn);
    }
}

TEST_F(MemoryHandlingTest, DeleteMatrixIgnoresNull)
{
    memory_.DeleteMatrix(nullptr, 1, 10, 1, 10);
    memory_.Delete3DMatrix(nullptr, 1, 3);
}

TEST_F(MemoryHandlingTest, CountHalvingsIsTheSmallestPowerOfTwoAtOrAboveX)
{
    struct Case
    {
        double x;
        int expected;
    };
    // The result is the exponent, not the power: 1025 lies above 2^10 = 1024, so 11 is needed,
    // while 1024 itself gives 10. Values up to 1 give 0, negative ones included, and 2^32 shows
    // that the argument may exceed an int.
    constexpr Case kCases[] = {{-5.0, 0}, {0.0, 0},     {1.0, 0},     {1.5, 1},
                               {2.0, 1},  {1024.0, 10}, {1025.0, 11}, {4294967296.0, 32}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(memory_.CountHalvings(c.x), c.expected);
    }
}

TEST_F(MemoryHandlingTest, RowsLongerThanABlockAreRefused)
{
    // (last column + 1) x 8 + 24 bytes just above 2147480000.
    constexpr int kTooLong = 268434997;
    // 268434998 x 8 + 24 = 2147480008; one column fewer would give exactly 2147480000.
    EXPECT_EQ(ThrownCode([&] { memory_.matrix(1, 2, 1, kTooLong, 0); }), 1);
    ExpectLogged("too long matrix rows");
    // A clean-up after that failure frees the matrix never made: no throw, no message.
    console_.str("");
    memory_.DeleteMatrix(nullptr, 1, 2, 1, kTooLong);
    EXPECT_EQ(console_.str(), "");
    // A matrix of such rows cannot have come from matrix(): the caller's dimensions are wrong.
    double* rows[3] = {};
    // The refusal has to come before a row is released, since this pointer array lives on the
    // stack and must not reach the allocator.
    EXPECT_EQ(ThrownCode([&] { memory_.DeleteMatrix(rows, 1, 2, 1, kTooLong); }), 1);
    ExpectLogged("too long matrix rows");
}

TEST_F(MemoryHandlingTest, SlotCountBelowLastRowIsRefused)
{
    // Ten rows need slots up to 10; with 5 the row pointers would be stored past the end of the
    // array. The call below does the same with levels, 5 of them in 3 slots.
    EXPECT_EQ(ThrownCode([&] { memory_.matrix(1, 10, 1, 3, 5); }), 1);
    ExpectLogged("invalid matrix dimensions in matrix(): rows 1 to 10, last column 3, slots 5");
    EXPECT_EQ(ThrownCode([&] { memory_.Create3DMatrix(1, 5, 1, 2, 2, 3); }), 1);
    ExpectLogged("invalid matrix dimensions in 3_d_matrix()");
}

TEST_F(MemoryHandlingTest, Create3DMatrixHoldsOneBlockPerLevel)
{
    constexpr int kLastColumn = 5;
    Matrix3D m = memory_.Create3DMatrix(2, 3, 1, 4, kLastColumn, 6);
    for (int level : {0, 1, 4, 5, 6})
    {
        EXPECT_EQ(m[level], nullptr) << "level " << level;
    }
    for (int level : {2, 3})
    {
        SCOPED_TRACE(level);
        ASSERT_NE(m[level], nullptr);
        // Row 0 exists here, unlike in matrix(), and marks the start of the level's block. With 6
        // elements per row, row 4 starts at element 24 and the block ends after 30.
        double* block = m[level][0];
        ASSERT_NE(block, nullptr);
        for (int row = 1; row <= 4; ++row)
        {
            ASSERT_EQ(m[level][row], block + row * (kLastColumn + 1));
            for (int column = 0; column <= kLastColumn; ++column)
            {
                EXPECT_EQ(m[level][row][column], 0.0);
                m[level][row][column] = level;
            }
        }
    }
    // Just the levels are needed, no rows or columns, as each level is one block.
    memory_.Delete3DMatrix(m, 2, 3);

    // Without a slot count the level array ends at the last level.
    Matrix3D whole = memory_.Create3DMatrix(1, 2, 1, 1, 1, 0);
    EXPECT_EQ(whole[0], nullptr);
    whole[2][1][1] = 1.0;
    memory_.Delete3DMatrix(whole, 1, 2);
}

TEST_F(MemoryHandlingTest, FailedAllocationsAreFatalWithTheirMessage)
{
    struct Case
    {
        const char* name;
        int successes;  // allocations that succeed before the failing one
        std::function<void(TestMemory&)> allocate;
        const char* message;
    };
    // The count follows the order of allocation. matrix() takes the pointer array first and then
    // the blocks, so 3 successes cover the array and two blocks, and the third block fails; 10
    // rows of 10 columns make four blocks. Create3DMatrix takes the level array, then a row array
    // and a block per level: the 3rd allocation is the first level's block, the 4th the second
    // level's row array.
    const Case kCases[] = {
        {"row-pointer array", 0, [](TestMemory& m) { m.matrix(1, 10, 1, 10, 0); },
         "memory allocation error 1 in matrix()"},
        {"third block", 3, [](TestMemory& m) { m.matrix(1, 10, 1, 10, 0); },
         "memory allocation error 2 in matrix()"},
        {"level array", 0, [](TestMemory& m) { m.Create3DMatrix(1, 2, 1, 3, 3, 0); },
         "memory allocation error (1) in 3_d_matrix()"},
        {"row array of the second level", 3,
         [](TestMemory& m) { m.Create3DMatrix(1, 2, 1, 3, 3, 0); },
         "memory allocation error (2) in 3_d_matrix()"},
        {"block of the first level", 2, [](TestMemory& m) { m.Create3DMatrix(1, 2, 1, 3, 3, 0); },
         "memory allocation error (3) in 3_d_matrix()"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        // Set anew for each case, as the failure before has used up the countdown.
        memorytesting::FailAllocationAfter(c.successes);
        EXPECT_EQ(ThrownCode([&] { c.allocate(memory_); }), 1);
        ExpectLogged(c.message);
    }
}

TEST_F(MemoryHandlingTest, AllocBufferIsZeroedAndItsFailureNamesTheModule)
{
    auto* buffer = static_cast<unsigned char*>(memory_.AllocBuffer(64, 1));
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ(buffer[i], 0) << i;
    }
    // The caller owns the buffer and releases it with std::free, so AllocBuffer has to stay with
    // the C allocator.
    std::free(buffer);

    memorytesting::FailAllocationAfter(0);
    // 81 sets this failure apart from the matrix functions, which throw 1. The second argument, 1,
    // comes back in the message as the code behind the module name.
    EXPECT_EQ(ThrownCode([&] { memory_.AllocBuffer(64, 1); }), 81);
    // No closing parenthesis after the code.
    ExpectLogged("memory allocation error in snow_model (1");
    EXPECT_EQ(console_.str().find("(1)"), std::string::npos) << console_.str();
}

}  // namespace
