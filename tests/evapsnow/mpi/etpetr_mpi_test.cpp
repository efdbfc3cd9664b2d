/*
 * Runs the evapotranspiration sub-model through one day of hourly steps twice, on the whole basin
 * with one thread and on the decomposed basin with four, and demands identical numbers. Both runs
 * take the same path: inputs are added, the model is built, and each hour's weather is filled in
 * before the step. Every step appends its grids to one flat vector ordered by step, grid, row and
 * column, with a marker in cells another instance owns, so the two vectors can be compared index
 * by index. The first instance then checks the statistics file against the reference.
 */
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/etpetr.h"
#include "tables/landuserecord.h"
#include "tests/evapsnow/etpfixture.h"

namespace
{

using etptest::EtpWorld;
using etptest::kNodata;
using etptest::Section;

constexpr double kNotOwn = -123456.0;  // marks the cells of other instances
// Has to match the number of names in Run's list: the expected number of comparisons and the
// offset of the last step are computed from it.
constexpr int kGridsKept = 12;         // per step, in Run's order

// Inputs that differ from cell to cell and from hour to hour.
double Temperature(int r, int c, int hour)
{
    // 0.2618 is about 2 pi / 24, so the cycle lasts a day: the sine is 1 at hour 15 and -1 at hour
    // 3, and cell (1, 1) swings between about 10.1 and -1.9.
    return 4.0 + 0.3 * r - 0.2 * c + 6.0 * std::sin((hour - 9) * 0.2618);
}
double Radiation(int r, int c, int hour)
{
    const double sun = std::sin((hour - 6) * 0.2618);
    // Night hours give exactly 0. At hour 18 the argument is 3.1416, just above pi, so the sine is
    // slightly negative and cut off; at noon cell (1, 1) gets about 430.
    return sun > 0.0 ? sun * (420.0 + 7.0 * r + 3.0 * c) : 0.0;
}

class EtpMpiTest : public tarnutest::TempDirTest
{
protected:
    // Two vegetation layers of Penman-Monteith on hourly steps, from station-like inputs; the
    // second layer is missing in some cells, and the radiation correction is set.
    void Prepare(EtpWorld& world)
    {
        // Only a placeholder, like global_radiation below: the grid must exist when the model is
        // built, and SetHour overwrites its values before each step.
        world.Add("temperature", etptest::Constant(0.0));
        world.Add("air_humidity", [](int r, int c) { return 0.4 + 0.03 * ((r + c) % 7); });
        world.Add("wind_speed", [](int r, int c) { return 0.5 + 0.25 * ((3 * r + c) % 9); });
        world.Add("global_radiation", etptest::Constant(0.0));
        world.Add("albedo", [](int r, int) { return 0.15 + 0.01 * r; });
        world.Add("SurfaceEvaporationResistance", etptest::Constant(150.0));
        world.Add("landuse", etptest::Constant(1.0));
        world.Add("snowstorage_solid", [](int r, int c) { return (r + c) % 3 == 0 ? 0.3 : 0.0; });
        // Belongs to the world prepared last, so a world has to be run before the next one is
        // prepared.
        correction_ = world.Add("radiation_correction",
                                [](int r, int c) { return 0.6 + 0.1 * ((r * c) % 8); });
        multiLayer_.assign(2, MultiLayerLanduseRecord{});
        multiLayer_[0].Code = 1;
        multiLayer_[1].LayerCount = 2;
        multiLayer_[1].k_extinct = 0.4;
        world.Args().multiLayerTable = multiLayer_.data();
        for (int k = 1; k <= 2; ++k)
        {
            const std::string n = std::to_string(k);
            // In layer 2 the same cells are missing from every grid, for example (1, 2), as 1 + 2
            // * 2 is divisible by 5. The inner function copies k and value because it is used
            // after this call has returned.
            const auto layer = [k](double value)
            {
                return [k, value](int r, int c)
                { return k == 2 && (r + 2 * c) % 5 == 0 ? kNodata : value + 0.1 * ((r + c) % 4); };
            };
            world.Add("landuse" + n, layer(k));
            world.Add("leaf_area_index" + n, layer(3.0 / k));
            world.Add("root_depth" + n, layer(0.5));
            world.Add("vegetation_coverage_degree" + n, layer(0.7));
            world.Add("SurfaceCanopyResistance" + n, layer(80.0 * k));
            world.Add("SurfaceIntercepResistance" + n, layer(20.0));
            world.Add("RoughnessLength" + n, layer(0.5 / k));
        }
    }
    void SetHour(EtpWorld& world, int hour)
    {
        world.Fill(world.Grid("temperature"),
                   [hour](int r, int c) { return Temperature(r, c, hour); });
        world.Fill(world.Grid("global_radiation"),
                   [hour](int r, int c) { return Radiation(r, c, hour); });
    }
    // Runs the hours of 21 March and keeps, per step, the grids of every own cell.
    std::vector<double> Run(EtpWorld& world, const std::string& section, int threads)
    {
        EXPECT_EQ(world.Build(section), 0) << console_.str();
        // The setters follow Build because Build replaces the model object; anything set on an
        // earlier one would be lost.
        world.Model().SetRadiationCorrection(correction_);
        world.Model().SetSnowStorage(world.Grid("snowstorage_solid"));
        world.Model().SetSnowMethod(1);
        omp_set_num_threads(threads);
        std::vector<double> values;
        for (int hour = 1; hour <= 24; ++hour)
        {
            SetHour(world, hour);
            world.Model().RunPotentialEvapotranspiration(hour, 21, 3, 2000);
            world.Model().RunSnowEvaporation(hour, 21, 3, 2000);
            world.Model().BeginRealEvapotranspiration(hour, 21, 3, 2000);
            world.Model().SumEvapotranspiration(hour, 21, 3, 2000);
            // pot_transpiration0 has to stay first: the statistics check reads the first grid of
            // the last step as the total potential.
            for (const char* name :
                 {"pot_transpiration0", "pot_transpiration1", "pot_transpiration2",
                  "potential_InterceptionEvap0", "potential_InterceptionEvap2",
                  "potential_evaporation", "snow_evaporation", "AspectCorrectedGlobalRadiation",
                  "cloudiness", "SSDTemp", "global_radiation", "real_transpiration0"})
            {
                const Matrix grid = world.Grid(name);
                for (int r = 1; r <= world.Rows(); ++r)
                {
                    for (int c = 1; c <= world.Columns(); ++c)
                    {
                        // The marker keeps the vector equally long on every instance, and the grid
                        // is read in own cells only.
                        values.push_back(world.Own(r, c) ? grid[r][c] : kNotOwn);
                    }
                }
            }
        }
        omp_set_num_threads(2);
        return values;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    Matrix correction_ = nullptr;
    std::vector<MultiLayerLanduseRecord> multiLayer_;
};

// The decomposed basin on four threads gives in its own cells exactly what the whole basin gives
// on one, whatever the number of instances; its statistics combine the instances.
TEST_F(EtpMpiTest, GridsDoNotDependOnInstancesOrThreads)
{
    const tarnutest::Basin& basin = tarnutest::Basins()[0].basin;
    Section section;
    section.method = 1;
    section.timeStep = 60.0;
    std::vector<double> reference;
    {
        // The inner scope releases the whole-basin model before the decomposed one is built; only
        // the reference values remain.
        EtpWorld whole(diag_, basin, true);
        Prepare(whole);
        reference = Run(whole, section.Text(), 1);
    }
    // Assigned after the reference run, so these outputs reach the decomposed world alone, whose
    // etp.stat is read back below.
    section.outputs =
        "etp.grd\n0\netp.stat 1001\netr.grd\n0\netr.stat 0\nevap.grd\n0\nevap.stat 0\n"
        "evar.grd\n0\nevar.stat 0\nevas.grd\n0\nevas.stat 0\neip.grd\n0\neip.stat 0\n"
        "rgex.stat 0\n";
    EtpWorld world(diag_, basin);
    Prepare(world);
    const std::vector<double> decomposed = Run(world, section.Text(), 4);
    ASSERT_EQ(decomposed.size(), reference.size());
    int comparedEverywhere = 0;
    const int compared =
        tarnutest::ExpectOwnValuesEqual(decomposed, reference, kNotOwn, comparedEverywhere);
    int positive = 0;
    for (double value : decomposed)
    {
        positive += value != kNotOwn && value > 0.0 ? 1 : 0;
    }
    const int cellsPerGrid = world.Rows() * world.Columns();
    int basinCells = 0;
    for (int i = 0; i < cellsPerGrid; ++i)
    {
        basinCells += reference[i] != kNotOwn ? 1 : 0;
    }
    // Each basin cell must be compared once over all instances, 12 * 24 = 288 values per cell; a
    // cell owned by none or by two would change the total.
    EXPECT_EQ(comparedEverywhere, basinCells * kGridsKept * 24);
    EXPECT_GT(positive, compared / 4);

    // The basin mean of the last step's total potential, combined over the instances.
    world.Model().FlushStatistics();
    if (tarnutest::Rank() == 0)
    {
        // Skips 23 steps of 12 grids, 276 grids in all, to reach pot_transpiration0 of hour 24.
        const std::size_t last = static_cast<std::size_t>(23 * kGridsKept) * cellsPerGrid;
        double sum = 0.0;
        for (int i = 0; i < cellsPerGrid; ++i)
        {
            sum += reference[last + i] != kNotOwn ? reference[last + i] : 0.0;
        }
        std::istringstream lines(tarnutest::ReadTextFile("etp.stat"));
        std::string line;
        std::string lastLine;
        while (std::getline(lines, line))
        {
            lastLine = line.empty() ? lastLine : line;
        }
        EXPECT_NE(lastLine.find("2000\t 3\t21\t24\t"), std::string::npos) << lastLine;
        // The mean is the field after the last tab; the tolerance allows for the rounding of the
        // printed number.
        EXPECT_NEAR(std::stod(lastLine.substr(lastLine.rfind('\t') + 1)), sum / basinCells, 1e-5);
    }
}

}  // namespace
