#include "evapsnow/glacierlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::TestMatrix;
using tarnutest::TestStack;

constexpr double kNodata = -9999.0;
constexpr double kCellSize = 100.0;  // m: a cell is 0.01 km2
constexpr double kCellArea = 0.01;   // km2
constexpr double kC = 28.5;
constexpr double kGamma = 1.36;

// Whole grids of a small basin drawn as text: per cell its subbasin code, '.' outside.
class GlacierListTest : public tarnutest::TempDirTest
{
protected:
    static constexpr int kRows = 5;
    static constexpr int kColumns = 6;

    GlacierListTest()
    {
        for (int r = 1; r <= kRows; ++r)
        {
            for (int c = 1; c <= kColumns; ++c)
            {
                subbasins_.Rows()[r][c] = c <= 3 ? 1.0 : 2.0;
                codes_.Rows()[r][c] = kNodata;
                codesOld_.Rows()[r][c] = kNodata;
                elevation_.Rows()[r][c] = 3000.0 - 100.0 * r;
            }
        }
    }

    GlacierGrids Grids()
    {
        GlacierGrids g;
        g.share = share_.Rows();
        g.codes = codes_.Rows();
        g.sharesOld = sharesOld_.Rows();
        g.codesOld = codesOld_.Rows();
        g.firn = firn_.Rows();
        g.layers = layers_.Cells();
        g.firnLevels = 2;
        g.massBalance = balance_.Rows();
        g.oldMassBalance = oldBalance_.Rows();
        g.elevation = elevation_.Rows();
        g.subbasins = subbasins_.Rows();
        g.nrows = kRows;
        g.ncols = kColumns;
        g.nodata = kNodata;
        return g;
    }
    static GlacierParameters Parameters(int bands, int extraWeight)
    {
        GlacierParameters p;
        p.cellSize = kCellSize;
        p.vaCoefficient = kC;
        p.vaExponent = kGamma;
        p.bandCount = bands;
        p.band0ExtraWeight = extraWeight;
        p.relSizeNewGlacier = 0.25;
        return p;
    }
    void Glacier(int row, int column, int code, double share)
    {
        codes_.Rows()[row][column] = code;
        codesOld_.Rows()[row][column] = code;
        share_.Rows()[row][column] = share;
        sharesOld_.Rows()[row][column] = share;
    }
    double Share(int row, int column) { return share_.Rows()[row][column]; }
    double Code(int row, int column) { return codes_.Rows()[row][column]; }
    // Area of the glacier's cells in km2 as the grids hold them.
    double AreaOf(int code)
    {
        double area = 0.0;
        for (int r = 1; r <= kRows; ++r)
        {
            for (int c = 1; c <= kColumns; ++c)
            {
                area += Code(r, c) == code ? Share(r, c) * kCellArea : 0.0;
            }
        }
        return area;
    }
    void SetBalance(double balance)
    {
        for (int r = 1; r <= kRows; ++r)
        {
            for (int c = 1; c <= kColumns; ++c)
            {
                balance_.Rows()[r][c] = balance;
            }
        }
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    TestMatrix share_{kRows, kColumns, 1, kRows, 0.0};
    TestMatrix codes_{kRows, kColumns, 1, kRows, kNodata};
    TestMatrix sharesOld_{kRows, kColumns, 1, kRows, 0.0};
    TestMatrix codesOld_{kRows, kColumns, 1, kRows, kNodata};
    TestMatrix firn_{kRows, kColumns, 1, kRows, 0.0};
    TestStack layers_{kRows, kColumns, 1, kRows, 2, 0.0};
    TestMatrix balance_{kRows, kColumns, 1, kRows, 0.0};
    TestMatrix oldBalance_{kRows, kColumns, 1, kRows, 0.0};
    TestMatrix elevation_{kRows, kColumns, 1, kRows, 0.0};
    TestMatrix subbasins_{kRows, kColumns, 1, kRows, 0.0};
};

// V = c A^gamma at the set-up; the smallest glacier keeps 0.001 km2 and c 0.001^gamma.
TEST_F(GlacierListTest, VolumeFollowsTheAreaAndHasALowerBound)
{
    for (int c = 1; c <= 3; ++c)
    {
        Glacier(1, c, 7, 0.5);
    }
    Glacier(5, 6, 9, 0.05);  // 0.0005 km2
    GlacierList list(Grids(), Parameters(2, 0), &diag_);
    list.Build();
    ASSERT_EQ(list.Glaciers().size(), 2u);
    const GlacierRecord& big = list.Glaciers()[0];
    EXPECT_EQ(big.code, 7);
    EXPECT_EQ(big.subbasin, 1);
    EXPECT_EQ(big.cellCount, 3);
    EXPECT_NEAR(big.area, 0.015, 1e-15);
    EXPECT_NEAR(big.volume, kC * std::pow(0.015, kGamma), 1e-15);
    EXPECT_NEAR(big.areaOld, 0.015, 1e-14);
    const GlacierRecord& small = list.Glaciers()[1];
    EXPECT_EQ(small.area, 0.001);
    EXPECT_NEAR(small.volume, kC * std::pow(0.001, kGamma), 1e-18);
    EXPECT_EQ(small.areaOld, 0.001);
    // A glacier on one row: its range is one elevation, its cells fall into the last band.
    EXPECT_EQ(big.minElevation, 2900.0);
    EXPECT_EQ(big.maxElevation, 2900.0);
    EXPECT_EQ(big.bands.back().cells.size(), 3u);

    // Losing almost all of its ice, the big glacier keeps the smallest volume and area.
    SetBalance(-1e6);
    list.UpdateGlaciers();
    EXPECT_EQ(list.Glaciers()[0].area, 0.001);
    EXPECT_NEAR(list.Glaciers()[0].volume, kC * std::pow(0.001, kGamma), 1e-18);
}

TEST_F(GlacierListTest, AGlacierInTwoSubbasinsIsFatal)
{
    Glacier(2, 3, 4, 1.0);
    Glacier(2, 4, 4, 1.0);
    GlacierList list(Grids(), Parameters(1, 0), &diag_);
    try
    {
        list.Build();
        ADD_FAILURE() << "no failure";
    }
    catch (int code)
    {
        EXPECT_EQ(code, 84);
    }
    EXPECT_NE(console_.str().find("glacier 4 is located in more than one subbasin:\nFirst cell was "
                                  "found in subbasin 1,\nwhereas the cell in row 2 and col 4 "
                                  "belongs to subbasin 2."),
              std::string::npos)
        << console_.str();
}

// Three bands of two cells each at share 0.5, band weight 0: band 0 takes 3 shares of the change,
// band 1 two and band 2 one, and the area becomes (V / c)^(1 / gamma).
TEST_F(GlacierListTest, LowerBandsTakeMoreOfTheChange)
{
    for (int r = 1; r <= 3; ++r)
    {
        Glacier(r, 1, 3, 0.5);
        Glacier(r, 2, 3, 0.5);
    }
    GlacierList list(Grids(), Parameters(3, 0), &diag_);
    list.Build();
    const double area = 6 * 0.5 * kCellArea;
    const double volume = kC * std::pow(area, kGamma);
    // -1000 mm of water: 1000 / 0.85 mm of ice over half of each cell.
    SetBalance(-1000.0);
    const double newVolume = volume - 6 * kCellSize * kCellSize * 0.5 * 1.0 / 0.85 / 1e6;
    list.UpdateGlaciers();

    const GlacierRecord& glacier = list.Glaciers()[0];
    const double newArea = std::pow(newVolume / kC, 1.0 / kGamma);
    EXPECT_NEAR(glacier.volume, newVolume, 1e-14);
    EXPECT_NEAR(glacier.area, newArea, 1e-14);
    EXPECT_NEAR(AreaOf(3), newArea, 1e-5 * kCellArea);
    // Rows 3 (lowest, band 0), 2 and 1 lose 3 g, 2 g and g, with 12 g the change in cells.
    const double g = (newArea - area) / kCellArea / 12.0;
    EXPECT_NEAR(Share(3, 1) - 0.5, 3 * g, 1e-9);
    EXPECT_NEAR(Share(2, 2) - 0.5, 2 * g, 1e-9);
    EXPECT_NEAR(Share(1, 1) - 0.5, g, 1e-9);
    EXPECT_EQ(glacier.areaOld, glacier.area);
}

// A cell whose share would fall below 0 leaves the glacier; only its share counts as removed.
TEST_F(GlacierListTest, AShrinkingCellLeavesWithItsShareOnly)
{
    Glacier(2, 2, 6, 0.1);
    ElevationBand band;
    band.cells = {{2, 2}};
    band.fixed = {0};
    GlacierList list(Grids(), Parameters(1, 0), &diag_);
    EXPECT_NEAR(list.ChangeBandArea(band, -0.3), -0.2, 1e-15);
    EXPECT_EQ(Share(2, 2), 0.0);
    EXPECT_EQ(Code(2, 2), kNodata);
}

// Cells marked -1 join a glacier beside them in their subbasin, or start the next code.
TEST_F(GlacierListTest, NewGlacierCellsJoinANeighbourOrStartAGlacier)
{
    Glacier(1, 1, 5, 1.0);
    Glacier(1, 2, 5, 1.0);
    codes_.Rows()[2][2] = -1.0;  // south-east of (1, 1), south of (1, 2): joins 5
    codes_.Rows()[1][4] = -1.0;  // beside (1, 3) of no glacier and in subbasin 2: a new glacier
    codes_.Rows()[2][4] = -1.0;  // north of it the new glacier: joins it
    share_.Rows()[2][2] = 0.25;
    share_.Rows()[1][4] = 0.25;
    share_.Rows()[2][4] = 0.25;
    GlacierList list(Grids(), Parameters(1, 0), &diag_);
    list.Build();
    list.UpdateGlaciers();
    EXPECT_EQ(Code(2, 2), 5.0);
    EXPECT_EQ(codesOld_.Rows()[2][2], 5.0);
    EXPECT_EQ(Code(1, 4), 6.0);
    EXPECT_EQ(Code(2, 4), 6.0);
    ASSERT_NE(list.Find(6), nullptr);
    EXPECT_EQ(list.Find(6)->subbasin, 2);
    EXPECT_EQ(list.Find(6)->cellCount, 2);
    // A new glacier takes the volume of its area.
    EXPECT_NEAR(list.Find(6)->volume, kC * std::pow(2 * 0.25 * kCellArea, kGamma), 1e-15);
}

// A glacier of full cells that gains ice grows into the cells beside it.
TEST_F(GlacierListTest, AGrowingGlacierTakesCellsBesideIt)
{
    Glacier(3, 2, 8, 1.0);
    Glacier(3, 3, 8, 1.0);
    GlacierList list(Grids(), Parameters(1, 0), &diag_);
    list.Build();
    SetBalance(2000.0);
    list.UpdateGlaciers();
    const GlacierRecord& glacier = list.Glaciers()[0];
    EXPECT_GT(glacier.area, 0.02);
    EXPECT_NEAR(AreaOf(8), glacier.area, 1e-5 * kCellArea);
    EXPECT_EQ(Code(3, 2), 8.0);
    // A neighbour in the same subbasin took part of the growth.
    double grown = 0.0;
    for (const auto& [r, c] :
         {std::pair{2, 2}, std::pair{4, 2}, std::pair{3, 1}, std::pair{2, 3}, std::pair{4, 3}})
    {
        grown += Code(r, c) == 8.0 ? Share(r, c) : 0.0;
    }
    EXPECT_NEAR(grown * kCellArea, glacier.area - 0.02, 1e-5 * kCellArea);
    EXPECT_EQ(Code(3, 4), kNodata);  // subbasin 2
}

// The balance of the area a glacier lost is spread over the area it keeps.
TEST_F(GlacierListTest, LostAreaBalanceSpreadsOverTheGlacier)
{
    Glacier(1, 1, 2, 1.0);
    Glacier(1, 2, 2, 0.0);
    sharesOld_.Rows()[1][2] = 0.5;
    codes_.Rows()[1][2] = kNodata;  // left the glacier
    balance_.Rows()[1][1] = -100.0;
    balance_.Rows()[1][2] = -200.0;
    GlacierList list(Grids(), Parameters(1, 0), &diag_);
    list.Build();
    list.SumGlacierStatistics(-1);
    const GlacierRecord& glacier = list.Glaciers()[0];
    EXPECT_DOUBLE_EQ(glacier.massBalanceSum, -100.0);
    EXPECT_DOUBLE_EQ(glacier.oldAreaSum, 1.5);
    EXPECT_DOUBLE_EQ(glacier.newAreaSum, 1.0);
    EXPECT_DOUBLE_EQ(balance_.Rows()[1][1], -200.0);
    EXPECT_DOUBLE_EQ(balance_.Rows()[1][2], -200.0);
}

}  // namespace
