/*
 * Compares the subbasins' total runoff, and the tracer concentrations in it, with values that
 * ExpectedTotals computes directly from the basin map. The cell functions for water and
 * concentration serve both sides: the model probe calls them as its input, and the expectation
 * sums them over travel-time zones and linear storages. Each test repeats this for one and four
 * threads. As every instance holds the routed results, all of them check every subbasin.
 */
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "tests/soil/runofffixture.h"
#include "tests/support/tempdir.h"

namespace
{

using soiltest::BuildRunoffProbe;
using soiltest::Section;
using soiltest::SoilWorld;

// Three subbasins to the grid's edges; three instances cut through them.
const tarnutest::Basin kBasin = {
    "1111111111", "1111111222", "1122222222", "3332222223", "3333333333",
};
constexpr int kSubbasins = 3;
constexpr double kDay = 86400.0;  // s, the section's time step
constexpr int kSubSteps = 2;
constexpr int kSteps = 6;

int Zone(int r, int c)
{
    // The zones run from 1 to 3: cell (1,1) lies in zone 1, cell (1,2) in zone 3.
    return 1 + (r + 2 * c) % 3;
}
double Direct(int r, int c, int step)
{
    // Direct runoff stops after step 3. Its last water leaves zone 3 in step 5, so step 6 shows
    // the storage emptying without inflow.
    return step <= 3 ? 0.2 * r + 0.1 * c * step : 0.0;
}
double Inter(int r, int c, int step)
{
    return 0.05 * (r + c) / step;
}
double Base(int r, int, int step)
{
    // Positive in every cell and step, which keeps the water total above zero where the
    // concentration is divided by it.
    return 0.01 * r * step;
}

// Concentrations of a cell's direct runoff, interflow and baseflow (the same for every step).
double DirectConc(int, int c)
{
    return 1.0 + 0.1 * c;
}
double InterConc(int r, int)
{
    return 2.0 + 0.05 * r;
}
double BaseConc(int r, int c)
{
    return 0.5 + 0.1 * (r + c);
}

class RunoffMpiTest : public tarnutest::TempDirTest
{
protected:
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// The total runoff of every step and subbasin as the travel-time zones define it: a cell's water
// of step t leaves zone 1 in step t + zone - 1, divided by the subbasin's cell count, then passes
// the two linear storages; the baseflow is the cells' mean.
// With tracer the concentration of the total runoff instead: the tracer's mass passes the zones
// and the linear storages as the water does.
std::vector<std::vector<double>> ExpectedTotals(const Section& section, bool tracer = false)
{
    // The share of a storage's outflow that remains after one step of 1440 minutes, with the
    // storage constant in hours: a constant of 24 would give exp(-1), about 0.37.
    const double a = std::exp(-1440.0 / (std::stod(section.parameters[0]) * 60.0));
    const double b = std::exp(-1440.0 / (std::stod(section.parameters[1]) * 60.0));
    std::vector<std::vector<double>> totals(kSteps + 1, std::vector<double>(kSubbasins + 1, 0.0));
    for (int s = 1; s <= kSubbasins; ++s)
    {
        double cells = 0.0;
        double directOut = 0.0;
        double interOut = 0.0;
        double directMassOut = 0.0;
        double interMassOut = 0.0;
        for (int t = 1; t <= kSteps; ++t)
        {
            double direct = 0.0;
            double inter = 0.0;
            double base = 0.0;
            double directMass = 0.0;
            double interMass = 0.0;
            double baseMass = 0.0;
            // Counted afresh in each step; without the reset the divisor would grow from step to
            // step.
            cells = 0.0;
            for (int r = 1; r <= static_cast<int>(kBasin.size()); ++r)
            {
                for (int c = 1; c <= static_cast<int>(kBasin[0].size()); ++c)
                {
                    if (kBasin[r - 1][c - 1] != '0' + s)
                    {
                        continue;
                    }
                    cells += 1.0;
                    // The step in which the water now leaving the zones was formed. For zone 3
                    // that is step 1 when t is 3; when t is 1 it is -1, and the cell gives nothing
                    // yet.
                    const int from = t - Zone(r, c) + 1;
                    if (from >= 1)
                    {
                        // The functions give the amount of one sub-step, and the probe applies it
                        // in each of the two, hence the factor.
                        direct += kSubSteps * Direct(r, c, from);
                        inter += kSubSteps * Inter(r, c, from);
                        directMass += kSubSteps * Direct(r, c, from) * DirectConc(r, c);
                        interMass += kSubSteps * Inter(r, c, from) * InterConc(r, c);
                    }
                    // Baseflow takes the current step t, not the delayed one, since it passes
                    // neither zones nor storages.
                    base += kSubSteps * Base(r, c, t);
                    baseMass += kSubSteps * Base(r, c, t) * BaseConc(r, c);
                }
            }
            // The old outflow decays by a and the new inflow enters with 1 - a, so a constant
            // inflow is approached without loss. Mass uses the same factors below, otherwise a
            // uniform concentration would not be preserved.
            directOut = a * directOut + (1.0 - a) * direct / cells;
            interOut = b * interOut + (1.0 - b) * inter / cells;
            directMassOut = a * directMassOut + (1.0 - a) * directMass / cells;
            interMassOut = b * interMassOut + (1.0 - b) * interMass / cells;
            totals[t][s] = directOut + interOut + base / cells;
            if (tracer)
            {
                // Mass divided by the water total just stored in the same element, so the water
                // has to be written first.
                totals[t][s] = (directMassOut + interMassOut + baseMass / cells) / totals[t][s];
            }
        }
    }
    return totals;
}

TEST_F(RunoffMpiTest, TotalRunoffFromTheFirstStepDoesNotDependOnInstancesOrThreads)
{
    Section section;
    section.codes = "1 3";
    const std::vector<std::vector<double>> expected = ExpectedTotals(section);
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        SoilWorld world(diag_, kBasin);
        // Each time ends 30 s short of a full number of days, for example 86370 s for zone 1, so
        // that it lies clearly inside its zone and not on the border between two.
        world.Add("flow_times", [](int r, int c) { return kDay * Zone(r, c) - 30.0; });
        int status = -1;
        auto model = BuildRunoffProbe(world, section.Text(), kSubSteps, status);
        ASSERT_EQ(status, 0) << console_.str();

        // The start: the mean over every instance's cells of Q0 exp(kelsqlat distance).
        double sums[2 * kSubbasins] = {};
        for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (world.Own(r, c))
                {
                    const int s = kBasin[r - 1][c - 1] - '0';
                    // Each subbasin has two slots, the sum and then the cell count: subbasin 3
                    // uses 4 and 5. The mean is formed only after the reduction, so an instance
                    // without cells of a subbasin adds two zeros and causes no division by zero.
                    sums[2 * (s - 1)] +=
                        0.01 * std::exp(2.5 * world.Grid("groundwater_distance")[r][c]);
                    sums[2 * (s - 1) + 1] += 1.0;
                }
            }
        }
        MPI_Allreduce(MPI_IN_PLACE, sums, 2 * kSubbasins, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
        for (int s = 1; s <= kSubbasins; ++s)
        {
            // A tolerance is needed because the order of the additions depends on how the basin is
            // divided.
            EXPECT_NEAR(model->Qg(s), sums[2 * s - 2] / sums[2 * s - 1], 1e-14);
        }

        // Set only after the start values are checked, and before the first Step, which needs
        // them.
        model->direct = Direct;
        model->inter = Inter;
        model->base = Base;
        for (int step = 1; step <= kSteps; ++step)
        {
            model->Step(step);
            for (int s = 1; s <= kSubbasins; ++s)
            {
                // Every instance holds the routed arrays of the first one.
                EXPECT_NEAR(model->Qg(s), expected[step][s], 1e-12 * expected[step][s])
                    << "step " << step << ", subbasin " << s;
            }
        }
        model->EndOfRunBalance(0);
    }
    omp_set_num_threads(2);
}

// The concentrations of the runoff of a mass tracer (the cells' loads) and of an evaporating one
// (the cells' concentrations), summed over the instances' cells: those of the whole basin.
TEST_F(RunoffMpiTest, TracerConcentrationsDoNotDependOnInstancesOrThreads)
{
    Section section;
    section.codes = "1 3";
    const std::vector<std::vector<double>> expected = ExpectedTotals(section, true);
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        SoilWorld world(diag_, kBasin);
        world.Add("flow_times", [](int r, int c) { return kDay * Zone(r, c) - 30.0; });
        world.Add("concflux_tracer_1_input", tarnutest::Constant(0.0));
        world.Add("concflux_tracer_2_input", tarnutest::Constant(0.0));
        world.WriteControlFile(section.Text());
        world.Args().subSteps = kSubSteps;
        int status = -1;
        soiltest::RunoffProbe model(status, world.Args(), "unsatzon_model");
        ASSERT_EQ(status, 0) << console_.str();
        model.SetSubSteps(kSubSteps);
        std::vector<TracerDefinition> tracers = soiltest::NamedTracers(2);
        // Records are indexed by tracer number, so this is tracer 2; tracer 1 stays a mass tracer.
        tracers[2].evaporating = 1;
        model.InitTracers(status, 2, tracers.data(), nullptr, 0);
        ASSERT_EQ(status, 0) << console_.str();
        model.SetActive(1);
        model.direct = Direct;
        model.inter = Inter;
        model.base = Base;
        // The lambda refers to world and model, both of which outlive the steps that call it.
        model.tracerLoads = [&](int r, int c)
        {
            const int step = model.step;
            // Tracer 1 is given loads, tracer 2 plain concentrations. In cell (1,1) at step 1 the
            // direct runoff is 0.3 and its concentration 1.1, so tracer 1 gets 0.33 and tracer 2
            // gets 1.1. Both must lead to the same runoff concentration, which is why one expected
            // table serves both.
            world.Grid("_CONC_QD_1_")[r][c] = DirectConc(r, c) * Direct(r, c, step);
            world.Grid("_CONC_QI_1_")[r][c] = InterConc(r, c) * Inter(r, c, step);
            model.tracerRecords[1].flux[r][c] = BaseConc(r, c) * Base(r, c, step);
            world.Grid("_CONC_QD_2_")[r][c] = DirectConc(r, c);
            world.Grid("_CONC_QI_2_")[r][c] = InterConc(r, c);
            model.tracerRecords[2].flux[r][c] = BaseConc(r, c);
        };
        for (int step = 1; step <= kSteps; ++step)
        {
            model.Step(step);
            for (int t = 1; t <= 2; ++t)
            {
                for (int s = 1; s <= kSubbasins; ++s)
                {
                    EXPECT_NEAR(model.GetQgArray()[t][s], expected[step][s],
                                1e-12 * expected[step][s])
                        << "tracer " << t << ", step " << step << ", subbasin " << s;
                }
            }
        }
        model.EndOfRunBalance(0);
    }
    omp_set_num_threads(2);
}

}  // namespace
