/*
 * Tests how each cell gets weights for its own region and up to two neighbouring regions within a
 * transition distance. Most tests write a control file, build a World from a drawn basin, add a
 * region grid if one is wanted, and then call MakeRegionWeightGrids; that order matters, since the
 * call works on what is already there. The resulting grids are looked up by name and compared cell
 * by cell. Two tests pass a drawn grid straight to RegionWeightsOfCell, where the choice among
 * three or four regions can be seen for a single cell. Rows and columns count from 1 throughout.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/derivedkernels.h"
#include "framework/errorcodes.h"
#include "tests/app/derivedfixture.h"

namespace
{

using derivedtest::kNoFailure;
using derivedtest::ThrownCode;
using derivedtest::World;
using tarnutest::kNodata;

constexpr double kCellsize = 25.0;  // m, as GridGeometryText

class RegionWeightsTest : public tarnutest::TempDirTest
{
protected:
    // Searches everything written since the test began, from each World that shares diag_.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // Builds the section header and, on the line after it, the distance in metres followed by a
    // remark, so the reader has to take the number from the start of that line.
    static std::string Control(double distance)
    {
        std::ostringstream text;
        text << "[region_transition_distance]\n" << distance << "   transition distance in m\n";
        return text.str();
    }

    // Must be declared before diag_, which receives its address: members are built in this order
    // and destroyed in reverse, so the stream outlives its user.
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

// A region grid of whole numbers drawn as text; '.' is nodata.
std::vector<std::vector<double>> Regions(const std::vector<std::string>& drawn)
{
    // One row and one column more than drawn, because the kernel counts from 1; row 0 and column 0
    // stay nodata. The width comes from the first string, so the drawing must not be empty and no
    // later string may be longer than the first.
    std::vector<std::vector<double>> rows(drawn.size() + 1,
                                          std::vector<double>(drawn.front().size() + 1, kNodata));
    for (std::size_t r = 0; r < drawn.size(); ++r)
    {
        for (std::size_t c = 0; c < drawn[r].size(); ++c)
        {
            // One character is one region, so the drawing can hold the regions 0 to 9; '3' - '0'
            // gives 3.
            rows[r + 1][c + 1] = drawn[r][c] == '.' ? kNodata : drawn[r][c] - '0';
        }
    }
    return rows;
}

// Gives the rows of a grid as the pointer table the kernel expects. The pointers lead into the
// grid's own storage, so the grid must outlive this object and its rows must not be resized.
struct RowPointers
{
    explicit RowPointers(std::vector<std::vector<double>>& grid)
    {
        for (auto& row : grid)
        {
            pointers.push_back(row.data());
        }
    }
    std::vector<double*> pointers;
};

TEST_F(RegionWeightsTest, WithoutRegionGridTheBasinIsRegionOneWithWeightOne)
{
    const tarnutest::Basin basin = {".....", ".111.", ".1.1.", "....."};
    // The control file is written before the World is built, here and in the other tests that use
    // one.
    World::WriteControlCopy(Control(50.0));
    World world(basin, diag_, false);
    const int before = world.Settings().standardGridCount;
    world.Settings().MakeRegionWeightGrids();
    const GridPoolEntry* regions = world.Entry("regression_regions");
    const GridPoolEntry* weights = world.Entry("regression_weights1");
    ASSERT_NE(regions, nullptr);
    ASSERT_NE(weights, nullptr);
    // With no region grid given, both names are formed from zones, with the endings $r1 and $w1;
    // when a grid is given, its own file name is the base.
    EXPECT_STREQ(regions->fileName, "zones.$r1");
    EXPECT_STREQ(weights->fileName, "zones.$w1");
    EXPECT_EQ(world.Entry("regression_regions2"), nullptr);
    // One region needs two grids, the regions and their weights. No grids for a second region are
    // added.
    EXPECT_EQ(world.Settings().standardGridCount, before + 2);
    EXPECT_EQ(world.Settings().regionCount, 1);
    EXPECT_EQ(world.Settings().transitionDistance, 50.0);
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            // The region grid is nodata everywhere outside the basin, whereas the weights below
            // distinguish two kinds of outside cells.
            EXPECT_EQ(regions->data[r][c], world.IsBasin(r, c) ? 1.0 : kNodata);
        }
    }
    EXPECT_EQ(weights->data[2][2], 1.0);
    EXPECT_EQ(weights->data[3][4], 1.0);
    EXPECT_EQ(weights->data[3][3], kNodata);  // in the row's range, outside the basin
    EXPECT_EQ(weights->data[3][1], 0.0);      // outside the row's range
    EXPECT_TRUE(Logged("generating region weight grids"));
    // The weights are written once; the region grid is not.
    EXPECT_TRUE(std::filesystem::exists("zones.$w1"));
    EXPECT_FALSE(std::filesystem::exists("zones.$r1"));
}

TEST_F(RegionWeightsTest, TwoRegionsChangeLinearlyOverTheTransitionDistance)
{
    // Region 1 in columns 1 to 6, region 2 in columns 7 to 12; a transition distance of 3 cells.
    const tarnutest::Basin basin(5, std::string(12, '1'));
    // Three cells of 25 m make 75 m, so the distances in the table below can be counted in cells.
    World::WriteControlCopy(Control(3 * kCellsize));
    World world(basin, diag_, false);
    // Has to be in place before the weights are made: otherwise the whole basin would become
    // region 1, as in the test above.
    world.AddGrid("regression_regions", "regions.asc",
                  [](int, int c) { return c <= 6 ? 1.0 : 2.0; });
    world.Settings().MakeRegionWeightGrids();
    EXPECT_EQ(world.Settings().regionCount, 2);
    const Matrix w1 = world.Data("regression_weights1");
    const Matrix r2 = world.Data("regression_regions2");
    const Matrix w2 = world.Data("regression_weights2");
    ASSERT_NE(w2, nullptr);
    EXPECT_EQ(world.Entry("regression_regions3"), nullptr);
    EXPECT_STREQ(world.Entry("regression_weights1")->fileName, "regions.$w1");
    EXPECT_STREQ(world.Entry("regression_regions2")->fileName, "regions.$r2");
    EXPECT_STREQ(world.Entry("regression_weights2")->fileName, "regions.$w2");
    struct Case
    {
        int column;
        double weight1;
        double region2;
        double weight2;
    };
    // The own weight is 1/2 + d/6 for a distance of d cells and a transition of 3, and the other
    // region gets the rest: d = 1 gives 2/3 and 1/3, d = 2 gives 5/6 and 1/6. At d = 3 the other
    // region is still named, with weight 0; column 3 is 4 cells from column 7 and names none, so
    // its second region is 0.
    const Case kCases[] = {
        {6, 2.0 / 3.0, 2, 1.0 / 3.0},  // 1 cell from region 2
        {5, 5.0 / 6.0, 2, 1.0 / 6.0},  // 2 cells
        {4, 1.0, 2, 0.0},              // 3 cells: the end of the transition
        {3, 1.0, 0, 0.0},              // nothing within 3 cells
        {7, 2.0 / 3.0, 1, 1.0 / 3.0},  // and the same from the other side
        {9, 1.0, 1, 0.0},
    };
    for (int r = 1; r <= 5; ++r)
    {
        for (const Case& c : kCases)
        {
            SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(c.column));
            // The thirds and sixths are rounded, hence the tolerance; region numbers are whole and
            // compared exactly.
            EXPECT_NEAR(w1[r][c.column], c.weight1, 1e-15);
            EXPECT_EQ(r2[r][c.column], c.region2);
            EXPECT_NEAR(w2[r][c.column], c.weight2, 1e-15);
        }
    }
}

TEST_F(RegionWeightsTest, ATransitionDistanceOfZeroKeepsEveryCellInItsRegion)
{
    const tarnutest::Basin basin(4, std::string(6, '1'));
    World::WriteControlCopy(Control(0.0));
    World world(basin, diag_, false);
    world.AddGrid("regression_regions", "regions.asc",
                  [](int, int c) { return c <= 3 ? 1.0 : 2.0; });
    // The grids for a second region are still made, but hold 0 everywhere, even in columns 3 and
    // 4, which touch at the border.
    world.Settings().MakeRegionWeightGrids();
    const Matrix w1 = world.Data("regression_weights1");
    const Matrix w2 = world.Data("regression_weights2");
    const Matrix r2 = world.Data("regression_regions2");
    for (int r = 1; r <= 4; ++r)
    {
        for (int c = 1; c <= 6; ++c)
        {
            EXPECT_EQ(w1[r][c], 1.0);
            EXPECT_EQ(w2[r][c], 0.0);
            EXPECT_EQ(r2[r][c], 0.0);
        }
    }
}

TEST_F(RegionWeightsTest, ThreeRegionsShareTheWeightNearTheirMeetingPoint)
{
    // Region 1 on the left, 2 top right, 3 bottom right; a cell on the left border halfway
    // between 2 and 3 sees both at the same distance.
    // clang-format off
    std::vector<std::vector<double>> grid = Regions({
        "1111222",
        "1111222",
        "1111222",
        "1111...",
        "1111333",
        "1111333",
        "1111333",
    });
    // clang-format on
    RowPointers rows(grid);
    const double* const* regions = rows.pointers.data();
    // Cell (4, 4) has region 2 at (3, 5) and region 3 at (5, 5), each one row and one column away.
    // Their weights must therefore be equal, and on this tie region 2 takes the first place.
    const derivedkernel::RegionWeights w =
        derivedkernel::RegionWeightsOfCell(regions, 4, 4, 7, 7, kNodata, 3.0, 3);
    EXPECT_EQ(w.region2, 2.0);
    EXPECT_EQ(w.region3, 3.0);
    EXPECT_NEAR(w.weight2, w.weight3, 1e-15);
    EXPECT_GT(w.weight1, w.weight2);
    EXPECT_NEAR(w.weight1 + w.weight2 + w.weight3, 1.0, 1e-15);
    // Far from every other region: the own region alone.
    const derivedkernel::RegionWeights far =
        derivedkernel::RegionWeightsOfCell(regions, 4, 1, 7, 7, kNodata, 2.0, 3);
    EXPECT_EQ(far.weight1, 1.0);
    EXPECT_EQ(far.region2, 0.0);
    EXPECT_EQ(far.weight2, 0.0);
    EXPECT_EQ(far.region3, 0.0);
    EXPECT_EQ(far.weight3, 0.0);
}

TEST_F(RegionWeightsTest, WithFourRegionsTheTwoNearestRemain)
{
    // Seen from (5, 5): region 3 three cells away (found first), region 4 two cells, region 2
    // one cell; 2 and 4 remain.
    // clang-format off
    std::vector<std::vector<double>> grid = Regions({
        "11111111",
        "11113111",
        "11111111",
        "11111111",
        "11411211",
        "11111111",
        "11111111",
    });
    // clang-format on
    RowPointers rows(grid);
    // With a distance of 4 all three other regions are in reach, so region 3 is dropped for its
    // rank and not for its distance. It was found first, so nearer finds must push it out.
    const derivedkernel::RegionWeights w =
        derivedkernel::RegionWeightsOfCell(rows.pointers.data(), 5, 5, 7, 8, kNodata, 4.0, 4);
    // The places are ordered by distance, not by number or by order of finding: region 2 at one
    // cell comes before region 4 at two.
    EXPECT_EQ(w.region2, 2.0);
    EXPECT_EQ(w.region3, 4.0);
    EXPECT_GT(w.weight2, w.weight3);
    // The dropped region leaves no gap: the three remaining weights still add up to 1.
    EXPECT_NEAR(w.weight1 + w.weight2 + w.weight3, 1.0, 1e-15);
}

TEST_F(RegionWeightsTest, MissingTransitionDistanceIsAControlFileError)
{
    const tarnutest::Basin basin = {".....", ".111.", "....."};
    // Two ways to lack the distance end in the same error code: here the section is absent, and
    // further down it is present but holds a word instead of a number.
    World::WriteControlCopy("[other]\n1\n");
    World world(basin, diag_, false);
    EXPECT_EQ(ThrownCode([&] { world.Settings().MakeRegionWeightGrids(); }), kControlFileError);
    EXPECT_TRUE(Logged("[region_transition_distance]"));
    World::WriteControlCopy("[region_transition_distance]\nfar\n");
    // A second World is built after the control file has been rewritten, so that it starts from
    // the new text.
    World unreadable(basin, diag_, false);
    EXPECT_EQ(ThrownCode([&] { unreadable.Settings().MakeRegionWeightGrids(); }),
              kControlFileError);
    EXPECT_TRUE(Logged("transition distance (if or if not using a region grid) "));
}

}  // namespace
