#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/tracerdefinition.h"
#include "tests/lateral/surfacefixture.h"
#include "tests/support/tempdir.h"

namespace
{

using surfacetest::Section;
using surfacetest::SurfaceProbe;
using surfacetest::SurfaceWorld;

// A plane falling to the north-west across the instances' borders, two subbasins with river cells
// along the first row and the first column, flow times of one to three steps.
const tarnutest::Basin kBasin = {
    "1111112", "1111122", "1111222", "1112222", "1122222", "1222222", "2222222", "2222222",
};
constexpr double kNotOwn = -12345.678;
constexpr int kSteps = 4;

class SurfaceRoutingRunMpiTest : public tarnutest::TempDirTest
{
protected:
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// One tracer that evaporates with the water, without statistics or grids written.
std::vector<TracerDefinition> OneTracer()
{
    std::vector<TracerDefinition> table(2);
    table[1].name = "tra";
    table[1].evaporating = 1;
    table[1].halfTime = -9999.0;
    return table;
}

void Prepare(SurfaceWorld& world)
{
    world.Fill(world.Grid("[elevation_model]"),
               [](int r, int c) { return 400.0 + 6.0 * r + 4.0 * c + 0.3 * ((r * c) % 3); });
    world.PlaceRivers([](int r, int c) { return r == 1 || c == 1; });
    world.Add("flow_times", [](int r, int c) { return 1.0 + std::min(r - 1, c - 1) / 3; });
    world.Add("_CONC_QD_1_", tarnutest::Constant(0.0));
    world.Add("_CONC_QI_1_", tarnutest::Constant(0.0));
}

// The values of a cell after a step: surface water, hand-over, the tracer's concentrations of
// the surface storage and of the hand-over, the heads.
std::vector<double> CellValues(SurfaceProbe& model, SurfaceWorld& world, int r, int c)
{
    return {world.Grid("SurfStorSiltingUp")[r][c],
            world.Grid("directflow")[r][c],
            model.storageConc_[1][r][c],
            world.Grid("_CONC_QD_1_")[r][c],
            model.head_[r][c],
            model.fluxes_[r][c][0]};
}
constexpr int kValues = 6;

// Runs the steps; per step every cell's values (own cells, or all on the first instance of a
// single run) and the total runoff of water and tracer of both subbasins.
std::vector<double> RunSteps(SurfaceWorld& world, const std::string& method, bool own,
                             std::ostringstream& console)
{
    Prepare(world);
    Section section;
    section.method = method;
    int status = -1;
    auto model = world.Build(section.Text(), status, 2);
    EXPECT_EQ(status, 0) << console.str();
    if (status != 0)
    {
        return {};
    }
    std::vector<TracerDefinition> tracers = OneTracer();
    model->InitTracers(status, 1, tracers.data(), world.Args().statisticTable,
                       world.Args().statisticCapacity);
    EXPECT_EQ(status, 0) << console.str();
    std::vector<double> kelsqd(3, 120.0);
    std::vector<double> kelsqi(3, 300.0);
    model->SetKelsqd(kelsqd.data());
    model->SetKelsqi(kelsqi.data());
    model->rain = [](int r, int c, int n) { return n <= 2 ? 3.0 + 0.2 * r * c : 0.0; };
    model->inter = [](int r, int, int) { return 0.05 * r; };
    std::vector<double> values;
    for (int n = 1; n <= kSteps; ++n)
    {
        // The tracer comes with the direct runoff of the west half.
        world.Fill(world.Grid("_CONC_QD_1_"), [](int, int c) { return c <= 3 ? 1.0 : 0.0; });
        world.Fill(world.Grid("_CONC_QI_1_"), tarnutest::Constant(0.5));
        model->Step(n);
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                const bool here = own ? world.Own(r, c) : tarnutest::Rank() == 0;
                const std::vector<double> cell =
                    here ? CellValues(*model, world, r, c) : std::vector<double>(kValues, kNotOwn);
                values.insert(values.end(), cell.begin(), cell.end());
            }
        }
        for (int f = 0; f <= 1; ++f)
        {
            for (int s = 1; s <= 2; ++s)
            {
                values.push_back(model->GetQgArray()[f][s]);
            }
        }
    }
    model->ReleaseModuleAndSave(0);
    return values;
}

TEST_F(SurfaceRoutingRunMpiTest, StepsGiveTheSameGridsAndRunoffOnAnyDivision)
{
    const int cells = 8 * 7;
    for (const char* method : {"2", "3", "6"})
    {
        SCOPED_TRACE(method);
        omp_set_num_threads(1);
        std::vector<double> reference;
        {
            SurfaceWorld single(diag_, kBasin, true);
            reference = RunSteps(single, method, false, console_);
        }
        ASSERT_FALSE(reference.empty());
        MPI_Bcast(reference.data(), static_cast<int>(reference.size()), MPI_DOUBLE, 0,
                  MPI_COMM_WORLD);
        for (const int threads : {1, 4})
        {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            omp_set_schedule(omp_sched_dynamic, 1);
            SurfaceWorld divided(diag_, kBasin);
            std::vector<double> values = RunSteps(divided, method, true, console_);
            ASSERT_EQ(values.size(), reference.size());
            const std::size_t perStep = cells * kValues + 4;
            for (std::size_t i = 0; i < values.size(); ++i)
            {
                const std::size_t within = i % perStep;
                const bool runoff = within >= cells * kValues;
                // The subbasin sums (zones, and the rivers' shares of method 6) are added over the
                // instances in their own order: their last digits may differ.
                const bool summed = runoff || (std::string(method) == "6" && within % kValues == 1);
                if (values[i] == kNotOwn || !summed)
                {
                    continue;
                }
                EXPECT_NEAR(values[i], reference[i], 1e-12 * std::fabs(reference[i])) << i;
                values[i] = reference[i];
            }
            int compared = 0;
            tarnutest::ExpectOwnValuesEqual(values, reference, kNotOwn, compared);
            // Every cell once, the runoff on every instance.
            EXPECT_EQ(compared, (cells * kValues + 4 * tarnutest::Size()) * kSteps);
        }
    }
    omp_set_schedule(omp_sched_static, 0);
}

TEST_F(SurfaceRoutingRunMpiTest, AFlowTimeOfNoZoneOnOneInstanceStopsEveryInstance)
{
    SurfaceWorld world(diag_, kBasin);
    world.Add("flow_times", [](int r, int c) { return r == 8 && c == 7 ? 0.0 : 1.0; });
    int status = -1;
    auto model = world.BuildWired(Section().Text(), status, 1, 60.0, 60.0);
    EXPECT_EQ(status, 6);
    // Every instance names the cell, whichever holds it; the first alone writes diagnostics.
    if (tarnutest::Rank() == 0)
    {
        EXPECT_NE(console_.str().find("holds 0 steps in cell row 8, column 7"), std::string::npos)
            << console_.str();
    }
}

}  // namespace
