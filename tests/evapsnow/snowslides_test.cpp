#include "evapsnow/snowslides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr double kNodata = -9999.0;
constexpr int kSouth = 3;

// The grids of the slides over a basin drawn as text (a digit is the zone of its cell), every
// cell of slope 40 degrees, sending everything south, taking up to 100 mm, without snow.
class Field
{
public:
    explicit Field(const std::vector<std::string>& basin, bool glaciers = false)
        : nrows_(static_cast<int>(basin.size())), ncols_(static_cast<int>(basin[0].size()))
    {
        for (snowslide::Grid* grid :
             {&zone_, &slope_, &fractions_[0], &fractions_[1], &fractions_[2], &fractions_[3],
              &maxDeposition_, &elevation_, &total_, &liquid_, &solid_, &share_, &glacierTotal_,
              &glacierLiquid_, &glacierSolid_, &input_, &mobile_, &deposition_})
        {
            grid->Allocate(1, nrows_, nrows_, ncols_, 0.0);
        }
        for (int r = 1; r <= nrows_; ++r)
        {
            for (int c = 1; c <= ncols_; ++c)
            {
                const char z = basin[r - 1][c - 1];
                zone_.Rows()[r][c] = z == '.' ? kNodata : z - '0';
                slope_.Rows()[r][c] = 40.0;
                fractions_[kSouth].Rows()[r][c] = 1.0;
                maxDeposition_.Rows()[r][c] = 100.0;
                elevation_.Rows()[r][c] = 1000.0 - 10.0 * r - c;
            }
        }
        g.nrows = nrows_;
        g.ncols = ncols_;
        g.nodata = kNodata;
        g.zone = zone_.Rows();
        g.slope = slope_.Rows();
        for (int n = 0; n < 4; ++n)
        {
            g.fractions[n] = fractions_[n].Rows();
        }
        g.maxDeposition = maxDeposition_.Rows();
        g.total = total_.Rows();
        g.liquid = liquid_.Rows();
        g.solid = solid_.Rows();
        if (glaciers)
        {
            g.glacierShare = share_.Rows();
            g.glacierTotal = glacierTotal_.Rows();
            g.glacierLiquid = glacierLiquid_.Rows();
            g.glacierSolid = glacierSolid_.Rows();
        }
        g.input = input_.Rows();
        g.mobile = mobile_.Rows();
        g.deposition = deposition_.Rows();
    }

    void Snow(int r, int c, double solid, double liquid)
    {
        g.solid[r][c] = solid;
        g.liquid[r][c] = liquid;
        g.total[r][c] = solid + liquid;
    }
    double** Slope() { return slope_.Rows(); }
    double** Fraction(int n) { return fractions_[n].Rows(); }
    double** MaxDeposition() { return maxDeposition_.Rows(); }
    double** Elevation() { return elevation_.Rows(); }
    double** Share() { return share_.Rows(); }

    void Slide(double minSlideSlope, double slideMassFrac)
    {
        snowslide::Slide(
            g, snowslide::Parameters{minSlideSlope, slideMassFrac},
            snowslide::ElevationOrder(g.zone, elevation_.Rows(), nrows_, ncols_, kNodata));
    }

    // The snow of the cells, each part weighted by its share of the cell.
    double Mass() const
    {
        double sum = 0.0;
        for (int r = 1; r <= nrows_; ++r)
        {
            for (int c = 1; c <= ncols_; ++c)
            {
                if (g.zone[r][c] == kNodata)
                {
                    continue;
                }
                const double w = g.glacierShare != nullptr ? g.glacierShare[r][c] : 0.0;
                sum += (1.0 - w) * g.total[r][c];
                sum += g.glacierTotal != nullptr ? w * g.glacierTotal[r][c] : 0.0;
            }
        }
        return sum;
    }

    snowslide::Grids g;

private:
    int nrows_;
    int ncols_;
    snowslide::Grid zone_, slope_, fractions_[4], maxDeposition_, elevation_, total_, liquid_,
        solid_, share_, glacierTotal_, glacierLiquid_, glacierSolid_, input_, mobile_, deposition_;
};

TEST(SnowSlides, DepositionLimitNeverBelowZero)
{
    struct Case
    {
        const char* name;
        double slope;
        double maxSlope;
        double limit;
    };
    // Factor 2: flat cells take 2 mm, half the maximum slope 1 mm.
    const Case kCases[] = {
        {"flat", 0.0, 55.0, 2.0},
        {"half the maximum slope", 27.5, 55.0, 1.0},
        {"at the maximum slope", 55.0, 55.0, 0.0},
        {"steeper than the maximum slope", 70.0, 55.0, 0.0},
        {"maximum slope 0", 0.0, 0.0, 0.0},
        {"maximum slope 0, steep cell", 30.0, 0.0, 0.0},
        {"no slope", kNodata, 55.0, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snowslide::DepositionLimit(c.slope, 2.0, c.maxSlope), c.limit);
    }
}

// Highest first; of two cells of equal elevation the later one in row-major order comes first.
TEST(SnowSlides, ElevationOrderHighestFirstEqualInReverseRowOrder)
{
    Field field({"11.", "111"});
    // Cells are numbered r * 4 + c.
    const double heights[3][4] = {{}, {0, 500, 700, 0}, {0, 700, 300, 600}};
    for (int r = 1; r <= 2; ++r)
    {
        for (int c = 1; c <= 3; ++c)
        {
            field.Elevation()[r][c] = heights[r][c];
        }
    }
    const std::vector<std::int32_t> order =
        snowslide::ElevationOrder(field.g.zone, field.Elevation(), 2, 3, kNodata);
    // (2,1) and (1,2) at 700: (2,1) first; then (2,3) 600, (1,1) 500, (2,2) 300; (1,3) is outside.
    EXPECT_EQ(order, (std::vector<std::int32_t>{9, 6, 11, 5, 10}));
}

// Hand computations, slideMassFrac 0.1, on a column of cells treated from the top.
TEST(SnowSlides, ReleaseDepositionAndMobileMassByHand)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> basin;
        double topSlope;
        double middleMaximum;  // mm
        double bottomMaximum;  // mm
        double input[3];       // mm, top to bottom
        double deposition[3];
        double mobile[3];
        double total[3];
    };
    // 100 mm (10 of them liquid) on the top cell, 50 mm on the others.
    const Case kCases[] = {
        {"all deposited below",
         {"1", "1", "1"},
         40.0,
         100.0,
         100.0,
         {10.0, 0.0, 0.0},
         {0.0, 10.0, 0.0},
         {0.0, 0.0, 0.0},
         {90.0, 60.0, 50.0}},
        // The middle cell takes 4 mm; the other 6 mm move on and are deposited at the bottom.
        {"beyond the maximum moves on",
         {"1", "1", "1"},
         40.0,
         4.0,
         100.0,
         {10.0, 0.0, 0.0},
         {0.0, 4.0, 6.0},
         {0.0, 0.0, 0.0},
         {90.0, 54.0, 56.0}},
        // The bottom cell takes 2 mm and keeps the rest as mobile mass: it has nowhere to go.
        {"mobile mass with nowhere to go",
         {"1", "1", "1"},
         40.0,
         4.0,
         2.0,
         {10.0, 0.0, 0.0},
         {0.0, 4.0, 2.0},
         {0.0, 0.0, 4.0},
         {90.0, 54.0, 56.0}},
        {"slope exactly the minimum releases",
         {"1", "1", "1"},
         30.0,
         100.0,
         100.0,
         {10.0, 0.0, 0.0},
         {0.0, 10.0, 0.0},
         {0.0, 0.0, 0.0},
         {90.0, 60.0, 50.0}},
        {"just below the minimum releases nothing",
         {"1", "1", "1"},
         29.999,
         100.0,
         100.0,
         {0.0, 0.0, 0.0},
         {0.0, 0.0, 0.0},
         {0.0, 0.0, 0.0},
         {100.0, 50.0, 50.0}},
        // The neighbour below lies in another zone: the released snow settles back.
        {"neighbour in another zone",
         {"1", "2", "2"},
         40.0,
         100.0,
         100.0,
         {10.0, 0.0, 0.0},
         {0.0, 0.0, 0.0},
         {10.0, 0.0, 0.0},
         {100.0, 50.0, 50.0}},
        // A maximum below 0 (given for cells steeper than the deposition slope) takes nothing.
        {"negative maximum takes nothing",
         {"1", "1", "1"},
         40.0,
         -5.0,
         100.0,
         {10.0, 0.0, 0.0},
         {0.0, 0.0, 10.0},
         {0.0, 0.0, 0.0},
         {90.0, 50.0, 60.0}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Field field(c.basin);
        field.Snow(1, 1, 90.0, 10.0);
        field.Snow(2, 1, 50.0, 0.0);
        field.Snow(3, 1, 50.0, 0.0);
        field.Slope()[1][1] = c.topSlope;
        // The lower cells are too flat to release snow of their own.
        field.Slope()[2][1] = 10.0;
        field.Slope()[3][1] = 10.0;
        field.MaxDeposition()[2][1] = c.middleMaximum;
        field.MaxDeposition()[3][1] = c.bottomMaximum;
        field.Slide(30.0, 0.1);
        for (int r = 1; r <= 3; ++r)
        {
            SCOPED_TRACE(r);
            EXPECT_NEAR(field.g.input[r][1], c.input[r - 1], 1e-12);
            EXPECT_NEAR(field.g.deposition[r][1], c.deposition[r - 1], 1e-12);
            EXPECT_NEAR(field.g.mobile[r][1], c.mobile[r - 1], 1e-12);
            EXPECT_NEAR(field.g.total[r][1], c.total[r - 1], 1e-12);
            EXPECT_NEAR(field.g.solid[r][1] + field.g.liquid[r][1], c.total[r - 1], 1e-12);
        }
    }
}

// The liquid water keeps its share of the pack when snow leaves and when it arrives.
TEST(SnowSlides, LiquidKeepsItsShareOfThePack)
{
    Field field({"1", "1"});
    field.Snow(1, 1, 90.0, 10.0);
    field.Snow(2, 1, 45.0, 5.0);
    field.Slope()[2][1] = 0.0;
    field.Slide(30.0, 0.1);
    EXPECT_NEAR(field.g.liquid[1][1], 9.0, 1e-12);
    EXPECT_NEAR(field.g.solid[1][1], 81.0, 1e-12);
    // 50 + 10 mm, a tenth liquid.
    EXPECT_NEAR(field.g.liquid[2][1], 6.0, 1e-12);
    EXPECT_NEAR(field.g.solid[2][1], 54.0, 1e-12);
}

// A partly glacierized cell (share 0.25) releases slideMassFrac of both parts, weighted by the
// shares; the deposit below reaches both parts of the glacierized cell beneath alike.
TEST(SnowSlides, PartlyGlacierizedCellsByHand)
{
    Field field({"1", "1"}, true);
    field.Snow(1, 1, 80.0, 0.0);
    field.g.glacierTotal[1][1] = 200.0;
    field.g.glacierSolid[1][1] = 200.0;
    field.Share()[1][1] = 0.25;
    field.Share()[2][1] = 0.5;
    field.Slope()[2][1] = 0.0;
    field.Slide(30.0, 0.1);
    // 0.75 * 8 + 0.25 * 20 mm.
    EXPECT_NEAR(field.g.input[1][1], 11.0, 1e-12);
    EXPECT_NEAR(field.g.total[1][1], 72.0, 1e-12);
    EXPECT_NEAR(field.g.glacierTotal[1][1], 180.0, 1e-12);
    EXPECT_NEAR(field.g.total[2][1], 11.0, 1e-12);
    EXPECT_NEAR(field.g.glacierTotal[2][1], 11.0, 1e-12);
}

// Random snow on a sloping basin of two zones with partly glacierized cells: the snow of both
// parts, weighted by the shares, stays, and what was released was deposited or kept as mobile.
TEST(SnowSlides, MassOfBothPartsIsConserved)
{
    Field field({"1111..", "11112.", "111222", ".12222", "..2222"}, true);
    std::mt19937 random(41);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int r = 1; r <= 5; ++r)
    {
        for (int c = 1; c <= 6; ++c)
        {
            const double solid = 200.0 * uniform(random);
            field.Snow(r, c, solid, 0.1 * solid * uniform(random));
            field.g.glacierSolid[r][c] = 300.0 * uniform(random);
            field.g.glacierLiquid[r][c] = 5.0 * uniform(random);
            field.g.glacierTotal[r][c] = field.g.glacierSolid[r][c] + field.g.glacierLiquid[r][c];
            field.Share()[r][c] = (r + c) % 3 == 0 ? 0.4 * uniform(random) : 0.0;
            field.Slope()[r][c] = 60.0 * uniform(random);
            field.MaxDeposition()[r][c] = 5.0 * uniform(random) - 1.0;
            for (int n = 0; n < 4; ++n)
            {
                field.Fraction(n)[r][c] = uniform(random);
            }
        }
    }
    field.Share()[2][2] = 1.0;
    const double before = field.Mass();
    field.Slide(20.0, 0.05);
    EXPECT_NEAR(field.Mass(), before, 1e-9 * before);
    double released = 0.0;
    double settled = 0.0;
    for (int r = 1; r <= 5; ++r)
    {
        for (int c = 1; c <= 6; ++c)
        {
            if (field.g.zone[r][c] != kNodata)
            {
                released += field.g.input[r][c];
                settled += field.g.deposition[r][c] + field.g.mobile[r][c];
                EXPECT_GE(field.g.total[r][c], 0.0);
                EXPECT_GE(field.g.deposition[r][c], 0.0);
            }
            else
            {
                EXPECT_EQ(field.g.input[r][c], kNodata);
            }
        }
    }
    EXPECT_GT(released, 1.0);
    EXPECT_NEAR(settled, released, 1e-12 * released);
}

}  // namespace
