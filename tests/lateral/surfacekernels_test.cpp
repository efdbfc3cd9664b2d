#include "lateral/surfacekernels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lateral/surfroutsection.h"

namespace
{

using namespace surfacekernel;

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Elevations of the 3 x 3 window around (x, y) of cells of size s, rows from north to south.
template <typename Surface>
void Window(Surface z, double x, double y, double s, double (&w)[3][3])
{
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            w[i][j] = z(x + (j - 1) * s, y - (i - 1) * s);
        }
    }
}

TEST(SurfaceKernels, PlanCurvatureOfClosedFormSurfaces)
{
    struct Case
    {
        const char* name;
        double (*z)(double, double);
        double x;
        double y;
        double expected;  // 1/m
    };
    // The bowl z = x^2 + y^2 curves its contours by 2 everywhere away from its centre (the
    // half-differences Dxx = Dyy = 1, Dxy = 0); a trough along y and a plane have straight
    // contours; a dome curves the other way.
    const Case cases[] = {
        {"bowl east of the centre", [](double x, double y) { return x * x + y * y; }, 3.0, 0.0,
         2.0},
        {"bowl off the axes", [](double x, double y) { return x * x + y * y; }, 2.0, -5.0, 2.0},
        {"dome", [](double x, double y) { return -(x * x + y * y); }, 1.0, 4.0, -2.0},
        {"trough", [](double x, double) { return x * x; }, 3.0, 1.0, 0.0},
        {"plane", [](double x, double y) { return 0.3 * x - 0.2 * y + 5.0; }, 7.0, 2.0, 0.0},
        {"level ground", [](double, double) { return 12.0; }, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double w[3][3];
        Window(c.z, c.x, c.y, 1.0, w);
        EXPECT_NEAR(PlanCurvature(w, 1.0), c.expected, 1e-12);
    }
}

TEST(SurfaceKernels, AspectPointsDownhill)
{
    struct Case
    {
        double ex;  // rise towards east
        double ny;  // rise towards north
        double aspect;
    };
    const Case cases[] = {
        {1.0, 0.0, 270.0}, {-1.0, 0.0, 90.0},  {0.0, 1.0, 180.0},  {0.0, -1.0, 0.0},
        {1.0, 1.0, 225.0}, {-2.0, 2.0, 135.0}, {-1.0, -1.0, 45.0}, {0.0, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.ex << " " << c.ny);
        EXPECT_NEAR(AspectOf(c.ex, c.ny), c.aspect, 1e-11);
    }
}

TEST(SurfaceKernels, SectorRuleSharesByCosineAndSine)
{
    struct Case
    {
        double aspect;
        int main;
        double delta;  // degrees from the main direction
    };
    const Case cases[] = {
        {0.0, 1, 0.0},    {10.0, 1, 10.0},   {-0.0, 1, 0.0},   {40.0, 2, -5.0},
        {200.0, 5, 20.0}, {337.5, 1, -22.5}, {359.0, 1, -1.0}, {337.4, 8, 22.4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.aspect);
        const SectorShares shares = SectorRule(c.aspect, true);
        EXPECT_EQ(shares.main, c.main);
        // c = cos delta; with beta = 45 degrees - |delta| the side towards which delta points
        // gets sin beta cos delta and the other cos beta cos delta (the model's 0.017453 per
        // degree allows 1e-5).
        const double centre = std::cos(c.delta * kDegree);
        const double beta = (45.0 - std::fabs(c.delta)) * kDegree;
        const double previous = centre * (c.delta > 0.0 ? std::cos(beta) : std::sin(beta));
        const double next = centre * (c.delta > 0.0 ? std::sin(beta) : std::cos(beta));
        const double sum = centre + previous + next;
        EXPECT_NEAR(shares.centre, centre / sum, 1e-5);
        EXPECT_NEAR(shares.previous, previous / sum, 1e-5);
        EXPECT_NEAR(shares.next, next / sum, 1e-5);
        const SectorShares single = SectorRule(c.aspect, false);
        EXPECT_EQ(single.main, c.main);
        EXPECT_EQ(single.centre, 1.0);
        EXPECT_EQ(single.previous + single.next, 0.0);
    }
    // Aspect 10 degrees: north, and the north-west side above the north-east.
    const SectorShares ten = SectorRule(10.0, true);
    EXPECT_GT(ten.previous, ten.next);
}

TEST(SurfaceKernels, MainDirectionIsTheLargestLevelTiesToTheLowerNumber)
{
    const double none[9] = {};
    EXPECT_EQ(MainDirection(none), 0);
    const double tie[9] = {0.0, 0.0, 0.3, 0.1, 0.0, 0.0, 0.3, 0.0, 0.2};
    EXPECT_EQ(MainDirection(tie), 2);
    const double last[9] = {5.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.4};
    EXPECT_EQ(MainDirection(last), 8);
}

TEST(SurfaceKernels, OutflowRatioKeepsTheOutflowWithinTheStorage)
{
    EXPECT_EQ(OutflowRatio(10.0, 0.1, 60.0), 1.0);  // 6 m3 of 10
    EXPECT_EQ(OutflowRatio(6.0, 0.1, 60.0), 1.0);   // exactly what it holds
    EXPECT_DOUBLE_EQ(OutflowRatio(3.0, 0.1, 60.0), 0.5);
    EXPECT_EQ(OutflowRatio(0.0, 0.1, 60.0), 0.0);
    EXPECT_EQ(OutflowRatio(0.0, 0.0, 60.0), 1.0);
}

TEST(SurfaceKernels, FixedStricklerVelocityIsCappedByTheShortestSubStep)
{
    // Cells of 100 m, shortest sub-step 60 s: at most 100 / 1200 m/s orthogonally, 1.4142135
    // times that diagonally.
    const DirectionFlow deep = FixedStricklerFlow(1.0, 1.0, 100.0, 60.0);
    EXPECT_DOUBLE_EQ(deep.velocity, 100.0 / 1200.0);
    EXPECT_DOUBLE_EQ(deep.discharge, 100.0 / 1200.0 * 100.0 * 1.0);
    const DirectionFlow diagonal = FixedStricklerFlow(1.0, 1.0, kFlowDiagonal * 100.0, 60.0);
    EXPECT_DOUBLE_EQ(diagonal.velocity, kFlowDiagonal * 100.0 / 1200.0);
    // Shallow water on a gentle slope stays below the cap: v = 10 d^(2/3) sqrt(S).
    const DirectionFlow shallow = FixedStricklerFlow(0.001, 0.01, 100.0, 60.0);
    EXPECT_NEAR(shallow.velocity, 10.0 * std::pow(0.001, 2.0 / 3.0) * 0.01, 1e-4 * 0.001);
}

TEST(SurfaceKernels, ManningStricklerVelocityOnAPlane)
{
    // A plane of slope S covered d deep, friction k fixed: the flow depth reaches the water depth
    // and v = k d^(2/3) sqrt(S) (the model's exponent 0.66667 allows 1e-4 relative).
    struct Case
    {
        const char* name;
        double depth;
        double slope;
        double k;
    };
    const Case cases[] = {
        {"film", 0.002, 0.01, 10.0},
        {"sheet", 0.02, 0.05, 25.0},
        {"deep sheet", 0.1, 0.001, 30.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DirectionInput in;
        in.depth = c.depth;
        in.width = 100.0;
        in.maxDischarge = 100.0 * 100.0 * c.depth / 60.0;  // the storage bound of 60 s
        in.sqrtSlope = std::sqrt(c.slope);
        in.strickler = c.k;
        in.criticalShear = 0.9;
        in.maxError = 1e-12;
        in.maxSteps = 200;
        const DirectionFlow flow = ManningStricklerFlow(in, [&](double, double) { return c.k; });
        const double v = c.k * std::pow(c.depth, 2.0 / 3.0) * std::sqrt(c.slope);
        EXPECT_NEAR(flow.velocity, v, 1e-4 * v);
        EXPECT_NEAR(flow.discharge, flow.velocity * 100.0 * c.depth, 1e-12 * flow.discharge);
    }
    // Below 1e-4 m nothing moves; without iterations neither.
    DirectionInput thin;
    thin.depth = 5e-5;
    thin.width = 100.0;
    thin.maxDischarge = 1.0;
    thin.sqrtSlope = 0.1;
    thin.strickler = 10.0;
    thin.maxError = 1e-9;
    thin.maxSteps = 100;
    const DirectionFlow none = ManningStricklerFlow(thin, [](double, double) { return 10.0; });
    EXPECT_EQ(none.velocity, 0.0);
    EXPECT_EQ(none.discharge, 0.0);
    thin.depth = 0.1;
    thin.maxSteps = 0;
    const DirectionFlow still = ManningStricklerFlow(thin, [](double, double) { return 10.0; });
    EXPECT_EQ(still.velocity + still.discharge, 0.0);
}

TEST(SurfaceKernels, FrictionOfTheLandUse)
{
    FrictionParameters plain;
    plain.cultivation = 3;
    plain.strickler = 12.0;
    EXPECT_EQ(FrictionFactor(plain, 0.3, 0.01, 0.5, 0.1), 12.0);

    // Conserving tillage: Re^r3 / (r1 (100 f)^r2) with Re = 4 v d / 1e-6.
    FrictionParameters residue = plain;
    residue.cultivation = 1;
    residue.rough1[0] = 0.0198;
    residue.rough1[1] = 0.712;
    residue.rough1[2] = 0.142;
    residue.rough2[0] = 0.05;
    residue.rough2[1] = 0.5;
    residue.rough2[2] = 0.2;
    const double laminar = 4.0 * 0.1 * 0.01 / 1e-6;  // 4000
    EXPECT_NEAR(FrictionFactor(residue, 0.1, 0.01, 0.3, 0.1),
                std::pow(laminar, 0.142) / (0.0198 * std::pow(30.0, 0.712)), 1e-9);
    const double turbulent = 4.0 * 0.5 * 0.02 / 1e-6;  // 40000
    EXPECT_NEAR(FrictionFactor(residue, 0.5, 0.02, 0.3, 0.1),
                std::pow(turbulent, 0.2) / (0.05 * std::pow(30.0, 0.5)), 1e-9);
    // Without residue the law would divide by zero: the land use's own coefficient instead.
    EXPECT_EQ(FrictionFactor(residue, 0.1, 0.01, 0.0, 0.1), 12.0);

    // Nonconserving tillage without stems to speak of: 78.5272 / (k^2 d^0.3333) converted back
    // gives k; no depth gives the least coefficient.
    FrictionParameters stems = plain;
    stems.cultivation = 2;
    stems.stemDiameter = 0.0005;
    EXPECT_NEAR(FrictionFactor(stems, 0.2, 0.05, 0.5, 0.1), 12.0, 1e-12);
    stems.stemDiameter = 0.01;
    stems.minCropFlowDepth = 0.1;
    EXPECT_NEAR(FrictionFactor(stems, 0.2, 0.05, 0.5, 0.1), 12.0, 1e-12);
    EXPECT_EQ(FrictionFactor(stems, 0.2, 0.0, 0.5, 0.1), 0.001);
    // Stems in the flow slow it.
    stems.minCropFlowDepth = 0.01;
    stems.maxErrorANL = 1e-4;
    stems.maxStepsANL = 20;
    const double slowed = FrictionFactor(stems, 0.2, 0.05, 0.5, 0.1);
    EXPECT_GT(slowed, 0.001);
    EXPECT_LT(slowed, 12.0);
}

TEST(SurfaceKernels, DragCoefficientOfStems)
{
    struct Case
    {
        double re;
        double cw;
    };
    const Case cases[] = {{100.0, 3.07 * std::pow(100.0, -0.168)},
                          {799.0, 3.07 * std::pow(799.0, -0.168)},
                          {800.0, 1.0},
                          {7999.0, 1.0},
                          {8000.0, 1.2},
                          {10000.0, 1.7},
                          {50000.0, 1.7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.re);
        EXPECT_DOUBLE_EQ(DragCoefficient(c.re, 1.7), c.cw);
    }
}

TEST(SurfaceKernels, FaceConductancesAndEffectiveLevels)
{
    EXPECT_DOUBLE_EQ(HarmonicMean(2.0, 6.0), 3.0);
    EXPECT_EQ(HarmonicMean(0.0, 6.0), 0.0);
    EXPECT_EQ(HarmonicMean(0.0, 0.0), 0.0);

    // A wet cell beside a dry, lower one: the dry side takes the wet conductance (0.2 m x 10).
    const FaceCell wet{10.2, 10.0, 10.0, false};
    const FaceCell dry{9.0, 9.0, 10.0, false};
    double east = -1.0;
    double south = -1.0;
    FaceConductances(wet, &dry, nullptr, east, south);
    EXPECT_NEAR(east, 2.0, 1e-12);
    EXPECT_EQ(south, 0.0);
    // A dry cell beside a wetter, higher one takes the neighbour's conductance itself.
    const FaceCell low{9.0, 9.0, 10.0, false};
    FaceConductances(low, &wet, nullptr, east, south);
    EXPECT_NEAR(east, 2.0, 1e-12);
    // Two dry cells conduct nothing.
    FaceConductances(low, &dry, &dry, east, south);
    EXPECT_EQ(east + south, 0.0);
    // The front runs along every face alike: a dry cell with the wet one south of it, and water
    // below the flow threshold of 0.1 mm, which counts as dry (2 m x 10 on the wet side).
    const FaceCell film{9.00005, 9.0, 10.0, false};
    const FaceCell pond{10.0, 8.0, 10.0, false};
    FaceConductances(low, &pond, &pond, east, south);
    EXPECT_NEAR(south, 20.0, 1e-12);
    EXPECT_NEAR(east, 20.0, 1e-12);
    FaceConductances(film, &pond, &pond, east, south);
    EXPECT_NEAR(south, 20.0, 1e-12);
    // Between two wet cells the harmonic mean (0.2 m and 2 m, each x 10).
    FaceConductances(wet, &pond, nullptr, east, south);
    EXPECT_NEAR(east, 2.0 * 2.0 * 20.0 / 22.0, 1e-12);
    // A river cell conducts as 1 m deep.
    const FaceCell river{5.0, 5.0, 30.0, true};
    FaceConductances(wet, nullptr, &river, east, south);
    EXPECT_NEAR(south, 2.0 * 2.0 * 30.0 / 32.0, 1e-12);

    struct Case
    {
        const char* name;
        double hc, zc, hn, zn;
        bool river;
        double level;
        double depth;
    };
    const Case cases[] = {
        {"river drains to the cell's terrain", 10.3, 10.0, 4.0, 4.0, true, 10.0, 0.0},
        {"higher neighbour acts by its depth", 10.3, 10.0, 11.2, 11.0, false, 10.5, 0.2},
        {"lower neighbour acts as the cell's terrain", 10.3, 10.0, 9.5, 9.4, false, 10.0, 0.0},
        {"neighbour between", 10.3, 10.0, 10.2, 9.9, false, 10.2, 0.3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const NeighbourLevel n = EffectiveLevel(c.hc, c.zc, c.hn, c.zn, c.river);
        EXPECT_NEAR(n.level, c.level, 1e-12);
        EXPECT_NEAR(n.depth, c.depth, 1e-12);
    }
}

TEST(SurfaceKernels, ImplicitLevelsOfTwoCellsWithAFixedConductance)
{
    // Two cells of flat terrain at 0 joined by one face of conductance C with C dt / A = 0.2,
    // 0.2 m of water in cell 1: backward Euler keeps the sum and divides the difference by
    // 1 + 2 x 0.2, so H1 = 0.1 + 0.1 / 1.4 and H2 = 0.1 - 0.1 / 1.4.
    const double area = 1e6;
    const double dt = 60.0;
    const double c = 0.2 * area / dt;
    double h1 = 0.2;
    double h2 = 0.0;
    for (int i = 0; i < 200; ++i)
    {
        const double w[4] = {c, 0.0, 0.0, 0.0};
        const double l1[4] = {EffectiveLevel(h1, 0.0, h2, 0.0, false).level, h1, h1, h1};
        h1 = ImplicitLevel(w, l1, area, 0.2, dt);
        const double l2[4] = {EffectiveLevel(h2, 0.0, h1, 0.0, false).level, h2, h2, h2};
        h2 = ImplicitLevel(w, l2, area, 0.0, dt);
    }
    EXPECT_NEAR(h1, 0.171429, 1e-6);
    EXPECT_NEAR(h2, 0.028571, 1e-6);
    EXPECT_NEAR(h1, 0.1 + 0.1 / 1.4, 1e-12);
    EXPECT_NEAR(h1 + h2, 0.2, 1e-12);
}

TEST(SurfaceKernels, SubStepsFitTheSoilSubStep)
{
    struct Case
    {
        double value;
        double fitted;
    };
    // T = 3600 s: 700 s fits 5 times, so 720 s; a value beyond T, not above 0 or too small for a
    // 32-bit count becomes T; a divisor stays.
    const Case cases[] = {{700.0, 720.0}, {600.0, 600.0},  {3600.0, 3600.0}, {5000.0, 3600.0},
                          {0.0, 3600.0},  {-60.0, 3600.0}, {1e-7, 3600.0},   {59.0, 3600.0 / 61}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(FitSubStep(3600.0, c.value), c.fitted);
    }
}

}  // namespace
