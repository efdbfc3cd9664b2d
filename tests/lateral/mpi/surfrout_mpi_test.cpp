#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tests/lateral/surfacefixture.h"
#include "tests/support/tempdir.h"

namespace
{

using surfacetest::Section;
using surfacetest::SurfaceProbe;
using surfacetest::SurfaceWorld;

// Two subbasins that every division among three instances cuts, rivers at both outlets.
const tarnutest::Basin kBasin = {
    "..11111", ".111111", "1111111", "1111112", "1111222",
    "1112222", "1122222", "1222222", "22222..",
};
constexpr double kNotOwn = -12345.678;

bool River(int r, int c)
{
    return (c == 1 && (r == 3 || r == 4)) || (r == 9 && (c == 3 || c == 4));
}

double Terrain(int r, int c)
{
    return 400.0 + 10.0 * c + 5.0 * std::abs(r - 5) + 0.3 * ((7 * r + 3 * c) % 5);
}

// mm; method 5 gets twenty times as much, so that over an hour its cells would send two to four
// times what they hold.
double Water(int r, int c)
{
    return 20.0 + 3.0 * ((r + 2 * c) % 7);
}

class SurfaceRoutingMpiTest : public tarnutest::TempDirTest
{
protected:
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// Every value the passes leave in a cell: heads, storage, hand-over, volumes, curvature and the
// three stacks.
std::vector<double> CellValues(SurfaceProbe& model, SurfaceWorld& world, int r, int c)
{
    std::vector<double> v = {model.head_[r][c],
                             model.headOld_[r][c],
                             world.Grid("SurfStorSiltingUp")[r][c],
                             world.Grid("directflow")[r][c],
                             model.qIn_[r][c],
                             model.qOut_[r][c],
                             model.curvature_[r][c]};
    for (int level = 0; level <= 9; ++level)
    {
        v.push_back(model.velocity_[r][c][level]);
        v.push_back(model.fluxes_[r][c][level]);
        v.push_back(model.weights_[r][c][level]);
    }
    return v;
}
constexpr int kDirectflowValue = 3;  // position of "directflow" among a cell's values

// The cells' values in row order: all on the first instance of a single run, the own cells of a
// divided run (kNotOwn elsewhere).
std::vector<double> Snapshot(SurfaceProbe& model, SurfaceWorld& world, bool own)
{
    std::vector<double> values;
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            if (!world.InBasin(r, c))
            {
                continue;
            }
            const bool here = own ? world.Own(r, c) : tarnutest::Rank() == 0;
            const std::vector<double> cell =
                here ? CellValues(model, world, r, c) : std::vector<double>(37, kNotOwn);
            values.insert(values.end(), cell.begin(), cell.end());
        }
    }
    return values;
}

// Runs sub-steps of the method on world and returns its water over all instances before and after.
std::vector<double> Route(SurfaceWorld& world, const std::string& method, double length,
                          std::ostringstream& console, std::unique_ptr<SurfaceProbe>& model)
{
    world.Fill(world.Grid("[elevation_model]"), Terrain);
    world.PlaceRivers(River);
    Section section;
    section.method = method;
    int status = -1;
    model = world.Build(section.Text(), status);
    EXPECT_EQ(status, 0) << console.str();
    if (status != 0)
    {
        return {};
    }
    const double scale = method == "5" ? 20.0 : 1.0;
    model->PutWater([&](int r, int c) { return scale * Water(r, c); });
    double water[2] = {model->WaterOfInstance(), 0.0};
    for (int i = 0; i < 4; ++i)
    {
        model->SubStep(i, length);
    }
    water[1] = model->WaterOfInstance();
    MPI_Allreduce(MPI_IN_PLACE, water, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return {water[0], water[1]};
}

TEST_F(SurfaceRoutingMpiTest, PassesGiveTheSameGridsOnAnyDivisionAndKeepTheWater)
{
    struct Case
    {
        const char* method;
        double length;  // s
        double water;   // tolerance of the water balance, relative
    };
    // Method 5 sends more than its cells hold over an hour, across the instances' borders too.
    // Method 6 measures the water crossing between subbasins by the face discharges, which follow
    // the levels within the iteration's tolerance.
    const Case cases[] = {{"1", 120.0, 1e-12}, {"2", 120.0, 1e-12},  {"3", 120.0, 1e-12},
                          {"4", 120.0, 1e-12}, {"5", 3600.0, 1e-12}, {"6", 60.0, 1e-9}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.method);
        omp_set_num_threads(1);
        std::vector<double> reference;
        {
            SurfaceWorld single(diag_, kBasin, true);
            std::unique_ptr<SurfaceProbe> model;
            Route(single, k.method, k.length, console_, model);
            ASSERT_TRUE(model);
            reference = Snapshot(*model, single, false);
            model->ReleaseModuleAndSave(0);
        }
        MPI_Bcast(reference.data(), static_cast<int>(reference.size()), MPI_DOUBLE, 0,
                  MPI_COMM_WORLD);
        for (const int threads : {1, 4})
        {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            omp_set_schedule(omp_sched_dynamic, 1);
            SurfaceWorld divided(diag_, kBasin);
            std::unique_ptr<SurfaceProbe> model;
            const std::vector<double> water = Route(divided, k.method, k.length, console_, model);
            ASSERT_EQ(water.size(), 2U);
            EXPECT_NEAR(water[1], water[0], k.water * water[0]);
            std::vector<double> values = Snapshot(*model, divided, true);
            ASSERT_EQ(values.size(), reference.size());
            if (std::string(k.method) == "6")
            {
                // The rivers' share of each subbasin's loss comes from subbasin sums, which the
                // instances add up in their own order: the last digits may differ.
                for (std::size_t i = kDirectflowValue; i < values.size(); i += 37)
                {
                    if (values[i] != kNotOwn)
                    {
                        EXPECT_NEAR(values[i], reference[i], 1e-12 * std::fabs(reference[i]));
                        values[i] = reference[i];
                    }
                }
            }
            int compared = 0;
            tarnutest::ExpectOwnValuesEqual(values, reference, kNotOwn, compared);
            EXPECT_EQ(compared, static_cast<int>(reference.size()));
            model->ReleaseModuleAndSave(0);
        }
    }
    omp_set_schedule(omp_sched_static, 0);
}

}  // namespace
