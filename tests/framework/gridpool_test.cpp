/*
 * Exercises the grid pool, a flat array of entries that RegisterGrid fills, FindGrid and the
 * GetGridIndex variants search by internal name, and FreeGrid empties. The fixture owns the pool
 * and hands it to a PoolUser, a minimal model object that records writes instead of doing them.
 * Tests register through the helper Register, then read the entry straight from pool_ or the
 * messages from console_. Fatal errors arrive as thrown int codes, which ThrownCode turns into
 * return values. A search that finds nothing returns index 0, so the tests register their grids
 * from index 1 on.
 */
#include "framework/gridpool.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/modelobject.h"
#include "tests/support/tempdir.h"

namespace
{

constexpr int kColumns = 4;
constexpr int kRows = 5;

// A model object on a 5 x 4 grid that counts the immediate writes of RegisterGrid.
class PoolUser : public modelobject
{
public:
    // Module name and grid shape are set by hand here, before a test registers a grid. The name
    // turns up in the expected messages as pool_user, so changing it breaks those comparisons.
    PoolUser(DiagStream* diag, GridPoolEntry* pool)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetModuleName("pool_user");
        SetGridPool(pool);
        ncols = kColumns;
        nrows = kRows;
        // The module's own rows 1 to 5 differ from the rows 2 to 4 that Register passes, so a test
        // can tell whether a buffer follows the entry or the module.
        firstRow = 1;
        lastRow = kRows;
    }

    // Replaces the real output by a record of the arguments, so a test can count the writes and no
    // result file appears.
    void WriteResultGrids(int index, bool gatherToFirst, bool intermediate) override
    {
        writes.push_back({index, gatherToFirst, intermediate});
    }

    struct Write
    {
        int index;
        bool gatherToFirst;
        bool intermediate;
    };
    std::vector<Write> writes;
};

// Returns the int that the action throws, or 0 if it returns normally; 0 therefore stands for "not
// refused" in the tests. An exception of another type is not caught and fails the test.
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

class GridPoolTest : public tarnutest::TempDirTest
{
protected:
    // The body runs before the members are destroyed, so user_ and pool_ are still alive here. It
    // sweeps the whole pool, index 0 included, which relies on FreeGrid accepting entries that
    // were never filled or are already emptied. Tests thus need no clean-up of their own, even
    // after a failed ASSERT.
    ~GridPoolTest() override
    {
        for (int i = 0; i < kGridPoolSize; ++i)
        {
            user_.FreeGrid(i);
        }
    }

    // Fixes the arguments the tests rarely vary: one level and rows 2 to 4. With withData false
    // the entry gets its names but a null data pointer, the case in which the second argument of
    // FindGrid matters.
    void Register(int index, const char* fileName, const char* internalName, int writeCode = 0,
                  bool withData = true)
    {
        user_.RegisterGrid(index, fileName, withData ? data_ : nullptr, nullptr, 1, internalName,
                           writeCode, 2, 4);
    }

    // The console shows every message without its level prefix.
    std::string Logged() const { return console_.str(); }

    // One slot per row plus the unused slot 0. The pointers stay null because the tests just need
    // a non-null Matrix to register; the numbers behind it are not read. The array is part of the
    // fixture, so FreeGrid may reset the entry's pointer to it but must not release it.
    double* rows_[kRows + 1] = {};
    Matrix data_ = rows_;  // stands for a grid the registering module owns
    // Has its full size from the start, since user_ keeps working on the address from data() and
    // one test registers at kMaxGridIndex. Growing the vector later could move the entries.
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    // Declaration order matters from here on: diag_ takes the address of console_, and user_ takes
    // those of diag_ and the pool. Members are destroyed in reverse, so user_ goes first.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    PoolUser user_{&diag_, pool_.data()};
};

TEST(GridPoolEntry, StartsEmpty)
{
    // These defaults are not what FreeGrid leaves behind: a fresh entry has levelCount 1 and
    // summedSteps 1.0, a freed one has 0 for both.
    const GridPoolEntry entry;
    EXPECT_EQ(entry.data, nullptr);
    EXPECT_EQ(entry.fileName, nullptr);
    EXPECT_EQ(entry.internalName, nullptr);
    EXPECT_EQ(entry.outputName, nullptr);
    EXPECT_EQ(entry.levelCount, 1);
    EXPECT_EQ(entry.summedSteps, 1.0);
    EXPECT_EQ(entry.periodicityCount, -1);
    EXPECT_EQ(entry.periodCounter, -1);
    EXPECT_TRUE(entry.persistent);
    EXPECT_FALSE(entry.restoreArmed);
    EXPECT_EQ(entry.readCode, 1);
    EXPECT_EQ(entry.outputNameOwned, 0);
}

TEST_F(GridPoolTest, FindGridStopsAtTheFirstEntryWithoutName)
{
    Register(1, "zones.asc", "zonegrid_soilmodel");
    Register(2, "dem.asc", "elevation");
    Register(3, "area.asc", "RelCellArea");
    EXPECT_EQ(user_.FindGrid("elevation", false), 2);
    EXPECT_EQ(user_.FindGrid("RelCellArea", false), 3);
    EXPECT_EQ(user_.GetGridIndex("RelCellArea"), 3);
    // With true, missing data is no reason to pass over an entry, so the 0 can just mean that the
    // name is absent.
    EXPECT_EQ(user_.FindGrid("missing", true), 0);

    // An emptied entry hides every entry behind it.
    user_.FreeGrid(2);
    EXPECT_EQ(user_.FindGrid("RelCellArea", true), 0);
    // FindGrid answers a miss with 0, whereas GetGridIndex logs the message below and throws 33.
    EXPECT_EQ(ThrownCode([&] { user_.GetGridIndex("RelCellArea"); }), 33);
    EXPECT_NE(Logged().find("\n---------------- !!! ERROR !!!  --------------------------\n"
                            "RelCellArea not found in memory,\n"
                            "These data are needed within pool_user \n"
                            "if they are interpolated data, please specify an interpolator for\n"
                            "RelCellArea in the control file or read it in as a standardfile,\n"
                            "-----------------------------------------------------------\n"),
              std::string::npos)
        << Logged();
}

TEST_F(GridPoolTest, FindGridSkipsNothingButStopsAtAnEntryWithoutData)
{
    Register(1, "zones.asc", "zonegrid_soilmodel");
    Register(2, "area.asc", "RelCellArea", 0, false);
    Register(3, "dem.asc", "elevation");
    EXPECT_EQ(user_.FindGrid("RelCellArea", false), 0);
    // The second argument decides whether an entry without data counts: with true its index 2 is
    // returned, with false the search ends there with 0.
    EXPECT_EQ(user_.FindGrid("RelCellArea", true), 2);
    // The entry without data also ends the scan for the grids behind it.
    EXPECT_EQ(user_.FindGrid("elevation", false), 0);
    EXPECT_EQ(user_.FindGrid("elevation", true), 3);
    // GetGridIndex does not look at the data.
    EXPECT_EQ(user_.GetGridIndex("elevation"), 3);
}

TEST_F(GridPoolTest, AnEmptyFileNameIsANameNotAFreeEntry)
{
    Register(1, "", "MPIRegions");
    Register(2, "", "MPIHelper");
    Register(3, "dem.asc", "elevation");
    EXPECT_EQ(user_.FindGrid("MPIHelper", false), 2);
    EXPECT_EQ(user_.FindGrid("elevation", false), 3);
    EXPECT_STREQ(pool_[1].fileName, "");
    EXPECT_STREQ(pool_[1].outputName, "");
}

TEST_F(GridPoolTest, GetGridIndexOfSeveralNamesTakesTheFirstNamePresent)
{
    Register(1, "a.asc", "alpha");
    Register(2, "b.asc", "beta");
    // Argument order decides, not pool order.
    EXPECT_EQ(user_.GetGridIndexOf3("gamma", "beta", "alpha"), 2);
    // The same three names in another order give another result: alpha comes first here, so its
    // index 1 wins, while the call above reaches beta before alpha and returns 2.
    EXPECT_EQ(user_.GetGridIndexOf3("alpha", "beta", "gamma"), 1);
    EXPECT_EQ(user_.GetGridIndexOf4("x", "y", "z", "alpha"), 1);
    EXPECT_EQ(user_.GetGridIndexOf4("x", "beta", "z", "alpha"), 2);

    // A std::string rather than a literal, so that the operator + below can join it to the literal
    // text of the message.
    const std::string dashes(71, '-');
    EXPECT_EQ(ThrownCode([&] { user_.GetGridIndexOf3("x", "y", "z"); }), 33);
    EXPECT_NE(
        Logged().find("\n---------------- !!! ERROR !!!  "
                      "------------------------------------\n"
                      "Wether x, y or z \nwhere found in memory,\n"
                      "One of these data sets has to be present within pool_user \n"
                      "If the data are to be interpolated, please specify an interpolatior "
                      "for\nx, y or z in the control file,\nor read it as a standard grid \n" +
                      dashes + "\n"),
        std::string::npos)
        << Logged();
    // The console still holds the message of the three-name call. The search below stays
    // unambiguous because its text begins with "Wether w, x", which the earlier message does not
    // contain.
    EXPECT_EQ(ThrownCode([&] { user_.GetGridIndexOf4("w", "x", "y", "z"); }), 33);
    EXPECT_NE(Logged().find("Wether w, x, y or z \nwhere found in memory,\n"
                            "One of these data sets has to be present within pool_user \n"
                            "If the data are to be interpolated, please specify an interpolatior "
                            "for\nw, x, y or z in the control file,\nor read it as a standard "
                            "grid \n" +
                            dashes + "\n"),
              std::string::npos)
        << Logged();
}

TEST_F(GridPoolTest, WriteCodeDigitsSelectTheAggregates)
{
    struct Case
    {
        const char* name;
        int writeCode;
        int ones;
        bool sum;
        bool minimum;
        bool maximum;
        bool vegetation;
    };
    // The code is read digit by digit. Ones go to onesDigit, a tens digit above 0 keeps a sum,
    // hundreds 1 keeps the minimum, 2 the maximum and 3 both, and a thousands digit above 0 keeps
    // the vegetation sum. So 1381 splits into 1, 3, 8 and 1 and yields all four aggregates, while
    // 155 yields minimum and sum with ones digit 5.
    constexpr Case kCases[] = {
        {"0: nothing", 0, 0, false, false, false, false},
        {"10: sum", 10, 0, true, false, false, false},
        {"300: extremes only", 300, 0, false, true, true, false},
        {"155: sum, minimum, ones 5", 155, 5, true, true, false, false},
        {"200: maximum", 200, 0, false, false, true, false},
        {"400: hundreds 4 keeps none", 400, 0, false, false, false, false},
        {"900: hundreds 9 keeps none", 900, 0, false, false, false, false},
        {"2000: vegetation period", 2000, 0, false, false, false, true},
        {"1381: everything", 1381, 1, true, true, true, true},
    };
    int index = 1;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // A file name of its own: grids that write one file are refused.
        const std::string fileName = "out/x" + std::to_string(index) + ".grd";
        Register(index, fileName.c_str(), "x", c.writeCode);
        const GridPoolEntry& entry = pool_[index];
        EXPECT_EQ(entry.onesDigit, c.ones);
        // Registration sets this to 0.0, although a default-constructed entry starts with 1.0.
        EXPECT_EQ(entry.summedSteps, 0.0);
        EXPECT_EQ(entry.firstRow, 2);
        EXPECT_EQ(entry.lastRow, 4);
        // Pairs each matrix with its name and the expected state, so that one loop can check that
        // both exist or both are null.
        const struct
        {
            Matrix matrix;
            char* name;
            bool expected;
        } aggregates[] = {{entry.sum, entry.sumName, c.sum},
                          {entry.minimum, entry.minimumName, c.minimum},
                          {entry.maximum, entry.maximumName, c.maximum},
                          {entry.vegetationSum, entry.vegetationName, c.vegetation}};
        for (const auto& aggregate : aggregates)
        {
            EXPECT_EQ(aggregate.matrix != nullptr, aggregate.expected);
            EXPECT_EQ(aggregate.name != nullptr, aggregate.expected);
            // The elements may be read just for aggregates that should exist; the others are null
            // pointers.
            if (aggregate.expected)
            {
                EXPECT_EQ(aggregate.name, fileName);
                // The entry's rows, all columns, zeroed.
                EXPECT_EQ(aggregate.matrix[1], nullptr);
                // Slot 5 can be read although the entry ends at row 4: the pointer array spans all
                // kRows rows, and the rows outside 2 to 4 hold null.
                EXPECT_EQ(aggregate.matrix[5], nullptr);
                EXPECT_EQ(aggregate.matrix[2][kColumns], 0.0);
                EXPECT_EQ(aggregate.matrix[4][1], 0.0);
            }
        }
        EXPECT_EQ(entry.minimumFlag, c.minimum ? 1 : 0);
        EXPECT_EQ(entry.maximumFlag, c.maximum ? 1 : 0);
        ++index;
    }
    // None of the codes above ends in 8, the ones digit that triggers a write during registration;
    // the 8 in 1381 is its tens digit.
    EXPECT_TRUE(user_.writes.empty());
}

TEST_F(GridPoolTest, OnesDigitEightWritesAtOnce)
{
    Register(1, "x.grd", "x", 8);
    // ASSERT instead of EXPECT, because the next lines index writes[0] and must not run on an
    // empty vector.
    ASSERT_EQ(user_.writes.size(), 1u);
    EXPECT_EQ(user_.writes[0].index, 1);
    EXPECT_TRUE(user_.writes[0].gatherToFirst);
    EXPECT_FALSE(user_.writes[0].intermediate);
    // 18 has the ones digit 8 as well; its tens digit 1 adds a sum but does not hold back the
    // write.
    Register(2, "y.grd", "y", 18);
    EXPECT_EQ(user_.writes.size(), 2u);
}

TEST_F(GridPoolTest, RegisteringAgainReusesTheBuffers)
{
    Register(1, "first.grd", "first", 10);
    // Keeps the addresses, not the texts, so that the comparisons below show whether the same
    // buffers were filled again.
    const char* fileName = pool_[1].fileName;
    const char* internalName = pool_[1].internalName;
    const char* outputName = pool_[1].outputName;
    const char* sumName = pool_[1].sumName;

    // Without FreeGrid in between; the sum of the first registration must not be lost.
    user_.RegisterGrid(1, "second.grd", data_, nullptr, 1, "second", 310, 1, 5);
    const GridPoolEntry& entry = pool_[1];
    EXPECT_EQ(entry.fileName, fileName);
    EXPECT_EQ(entry.internalName, internalName);
    EXPECT_EQ(entry.sumName, sumName);
    EXPECT_STREQ(entry.fileName, "second.grd");
    EXPECT_STREQ(entry.internalName, "second");
    EXPECT_STREQ(entry.sumName, "second.grd");
    // An existing output name stays as it is.
    EXPECT_EQ(entry.outputName, outputName);
    EXPECT_STREQ(entry.outputName, "first.grd");
    ASSERT_NE(entry.sum, nullptr);
    // The first registration covered rows 2 to 4, which left slot 1 null. A row here proves that
    // the sum matrix now follows the new rows 1 to 5, while its name buffer stayed the same.
    EXPECT_NE(entry.sum[1], nullptr);
    EXPECT_NE(entry.minimum, nullptr);
    EXPECT_NE(entry.maximum, nullptr);
}

// Two grids that write one file of the output directory would overwrite each other unseen; grids
// that are only read may share a name ("none.asc" of defaults).
TEST_F(GridPoolTest, TwoGridsWritingOneFileAreFatal)
{
    struct Case
    {
        const char* name;
        const char* secondFile;
        int firstCode;
        int secondCode;
        bool refused;
    };
    // Two entries clash when they share the file name and also the kind of output. Ones digits
    // clash if both are above 0, as 5 and 2 do; 200 and 300 clash because 3 includes the maximum.
    // Sums clash on equal tens digits, so 10 and 20 may share a name, and so may 1 and 10.
    constexpr Case kCases[] = {
        {"both write the grid", "a.grd", 1, 3, true},
        {"both write it dated, the state at the end", "a.grd", 5, 2, true},
        {"the same sums", "a.grd", 10, 10, true},
        {"both keep the maximum", "a.grd", 200, 300, true},
        {"one only read", "a.grd", 0, 1, false},
        {"both only read", "a.grd", 0, 0, false},
        {"sums of other periods", "a.grd", 10, 20, false},
        {"the grid and a sum", "a.grd", 1, 10, false},
        {"other names", "b.grd", 1, 1, false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Clears the messages of the case before, which has the same text and would satisfy the
        // search below.
        console_.str("");
        Register(1, "a.grd", "first", c.firstCode);
        const int thrown = ThrownCode([&] { Register(2, c.secondFile, "second", c.secondCode); });
        EXPECT_EQ(thrown, c.refused ? 17 : 0);
        if (c.refused)
        {
            EXPECT_NE(Logged().find("error in control file: grid second (a.grd) of pool_user and "
                                    "grid first (a.grd) would both write the file a.grd, one over "
                                    "the other"),
                      std::string::npos)
                << Logged();
        }
        // Both entries must be emptied before the next case: an existing output name survives a
        // new registration, so the old one would otherwise stay in the entry.
        user_.FreeGrid(1);
        user_.FreeGrid(2);
    }
}

TEST_F(GridPoolTest, IndexOfTheFullPoolIsFatal)
{
    // This index means that no entry is free. It leads to the same code 12 as indices above or
    // below the pool.
    EXPECT_EQ(ThrownCode([&] { Register(kNoFreeGridIndex, "x.grd", "x"); }), 12);
    EXPECT_NE(Logged().find("no free grid in memory,(max. 1000)!"), std::string::npos) << Logged();
    // Indices outside the pool never write into it.
    EXPECT_EQ(ThrownCode([&] { Register(1001, "x.grd", "x"); }), 12);
    EXPECT_EQ(ThrownCode([&] { Register(-1, "x.grd", "x"); }), 12);
    // The last usable entry is 999.
    Register(kMaxGridIndex, "x.grd", "x");
    EXPECT_STREQ(pool_[kMaxGridIndex].internalName, "x");
}

// Whatever section a write code comes from, a code without its digits' meaning is refused where
// every grid is registered: a negative one decoded into digits that never write.
TEST_F(GridPoolTest, WriteCodesBeyondFourDigitsOrBelowZeroAreFatal)
{
    // -5 and -15 lie below the range, and 10000 is the first value above it, the smallest with
    // five digits.
    for (const int code : {-5, -15, 10000})
    {
        SCOPED_TRACE(code);
        console_.str("");
        EXPECT_EQ(ThrownCode([&] { Register(3, "out/x.grd", "x", code); }), 17);
        EXPECT_NE(Logged().find("error in grid x (out/x.grd) of pool_user: write code " +
                                std::to_string(code) + " lies outside its range 0 to 9999"),
                  std::string::npos)
            << Logged();
        // Shows that the code is checked before a name is stored, so a refused call leaves the
        // entry empty.
        EXPECT_EQ(pool_[3].internalName, nullptr) << "nothing is registered";
    }
    Register(3, "out/x.grd", "x", 9999);
    EXPECT_EQ(pool_[3].thousandsDigit, 9);
}

TEST_F(GridPoolTest, FreeGridEmptiesTheEntry)
{
    // 1310 has tens digit 1, hundreds 3 and thousands 1, so all four aggregates exist and FreeGrid
    // has each of them to release.
    Register(1, "x.grd", "x", 1310);
    // A model object with other own rows frees with the entry's rows (checked by the sanitizer).
    PoolUser other(&diag_, pool_.data());
    other.SetGridPool(pool_.data());
    other.FreeGrid(1);
    const GridPoolEntry& entry = pool_[1];
    EXPECT_EQ(entry.fileName, nullptr);
    EXPECT_EQ(entry.internalName, nullptr);
    EXPECT_EQ(entry.outputName, nullptr);
    EXPECT_EQ(entry.data, nullptr);
    EXPECT_EQ(entry.sum, nullptr);
    EXPECT_EQ(entry.sumName, nullptr);
    EXPECT_EQ(entry.minimum, nullptr);
    EXPECT_EQ(entry.maximum, nullptr);
    EXPECT_EQ(entry.vegetationSum, nullptr);
    EXPECT_EQ(entry.vegetationName, nullptr);
    EXPECT_EQ(entry.onesDigit, 0);
    EXPECT_EQ(entry.levelCount, 0);
    EXPECT_EQ(entry.summedSteps, 0.0);
    // Digits and flags keep their values; a second call frees nothing more.
    EXPECT_EQ(entry.tensDigit, 1);
    EXPECT_EQ(entry.minimumFlag, 1);
    EXPECT_EQ(entry.thousandsDigit, 1);
    other.FreeGrid(1);
    EXPECT_EQ(entry.sum, nullptr);

    // Indices beyond the pool are ignored.
    other.FreeGrid(1001);
    // Returns quietly, unlike RegisterGrid, which throws 12 for an index outside the pool.
    other.FreeGrid(-5);
}

TEST_F(GridPoolTest, FreeGridKeepsAnOutputNameItDidNotMake)
{
    char outname[] = "given_by_the_control_file.grd";
    // Has to be set before Register, which makes an output name of its own just when the entry has
    // none. outputNameOwned stays 0 then, and FreeGrid leaves the pointer alone.
    pool_[1].outputName = outname;
    Register(1, "x.grd", "x");
    EXPECT_EQ(pool_[1].outputName, outname);
    EXPECT_EQ(pool_[1].outputNameOwned, 0);
    user_.FreeGrid(1);
    EXPECT_EQ(pool_[1].outputName, outname);
    // The array is local to this test, while the fixture's destructor visits the entry later; the
    // reset keeps it from meeting a dangling pointer.
    pool_[1].outputName = nullptr;
}

TEST_F(GridPoolTest, OverlongNamesAreFatalNotCut)
{
    // 1200 characters fit every name buffer of the entry, the aggregates' copies included.
    const std::string longest(1200, 'a');
    // 2310 asks for sum, minimum, maximum and vegetation sum, so the file name is copied into each
    // aggregate's name buffer as well.
    Register(1, longest.c_str(), "x", 2310);
    EXPECT_EQ(std::string(pool_[1].minimumName), longest);
    EXPECT_EQ(std::string(pool_[1].vegetationName), longest);

    const std::string tooLong(1201, 'a');
    EXPECT_EQ(ThrownCode([&] { Register(2, tooLong.c_str(), "y"); }), 17);
    EXPECT_NE(Logged().find("grid file name longer than 1200 characters"), std::string::npos);
    const std::string longName(101, 'n');
    // One character above the limit of 100. Both length errors throw 17, so the message alone
    // tells which name was too long.
    EXPECT_EQ(ThrownCode([&] { Register(2, "y.grd", longName.c_str()); }), 17);
    EXPECT_NE(Logged().find("internal grid name longer than 100 characters"), std::string::npos);
}

}  // namespace
