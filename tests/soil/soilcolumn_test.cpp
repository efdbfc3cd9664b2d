// The soil column step on models built from a fixture: water balance, reference solutions,
// groundwater table, evapotranspiration, dump mode and the faults of the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "soil/unsatzon.h"
#include "tables/soilrecord.h"
#include "tests/soil/soilfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using soiltest::Section;
using soiltest::SoilWorld;

// Van Genuchten parameters of three textures (Carsel and Parrish, 1988).
struct Texture
{
    const char* name;
    double thetaSat;
    double thetaRes;
    double alpha;  // 1/m
    double n;
    double ksat;  // m/s
};
constexpr Texture kSand{"sand", 0.43, 0.045, 14.5, 2.68, 8.25e-5};
constexpr Texture kLoam{"loam", 0.43, 0.078, 3.6, 1.56, 2.89e-6};
constexpr Texture kClay{"clay", 0.38, 0.068, 0.8, 1.09, 5.56e-7};

SoilRecord TextureSoil(int code, const Texture& t, const std::vector<double>& thicknesses)
{
    SoilRecord soil(code);
    const int layers = static_cast<int>(thicknesses.size());
    soil.AllocateLayers(layers);
    soil.maxratio = 1000.0;
    soil.EvapMaxDepth = 0.1;
    soil.totalSoilDepth = 0.0;
    for (int k = 1; k <= layers; ++k)
    {
        soil.thickness[k] = thicknesses[k - 1];
        soil.totalSoilDepth += soil.thickness[k];
        soil.theta_sat[k] = t.thetaSat;
        soil.theta_res[k] = t.thetaRes;
        soil.alpha[k] = t.alpha;
        soil.Par_n[k] = t.n;
        soil.Par_m[k] = 1.0 - 1.0 / t.n;
        // Conductivity falling with depth, so that layers give interflow.
        soil.ksat[k] = t.ksat * std::pow(0.93, k - 1);
        soil.BuildSoilTables(k);
    }
    return soil;
}

std::vector<double> Layers(int count, double total)
{
    return std::vector<double>(static_cast<std::size_t>(count), total / count);
}

// One row of three cells of one subbasin: the same soil and forcing in each.
const tarnutest::Basin kRow = {"111"};

class ColumnTest : public tarnutest::TempDirTest
{
protected:
    // A model on kRow with every soil type of the given texture and layers; time step in minutes.
    SoilWorld& Make(const Texture& texture, const std::vector<double>& layers, Section section,
                    const std::string& extraGrid = "")
    {
        world_ = std::make_unique<SoilWorld>(diag_, kRow);
        SoilWorld& w = *world_;
        w.Soils() = {SoilRecord(2), TextureSoil(1, texture, layers),
                     TextureSoil(2, texture, layers)};
        w.Args().soilTable = w.Soils().data();
        w.Add("precipitation", tarnutest::Constant(0.0));
        if (!extraGrid.empty())
        {
            w.Add(extraGrid, tarnutest::Constant(0.0));
        }
        section.codes = "1";
        const int status = w.Build(section.Text());
        EXPECT_EQ(status, 0) << console_.str();
        if (status == 0)
        {
            w.Model().SelectWaterInputGrid(false);
        }
        return w;
    }
    static Section HourlySection()
    {
        Section s;
        s.timeStep = 60;
        return s;
    }
    // Sets a grid to one value in every cell.
    void SetAll(const std::string& name, double value)
    {
        Matrix g = world_->Grid(name);
        for (int c = 1; c <= world_->Columns(); ++c)
        {
            g[1][c] = value;
        }
    }
    // Sets the column of every cell to theta (layers 1..n) with its table distance and layer.
    void SetColumns(const std::vector<double>& theta, double distance, double level)
    {
        for (int c = 1; c <= world_->Columns(); ++c)
        {
            for (std::size_t k = 0; k < theta.size(); ++k)
            {
                world_->Stack("theta")[1][c][k + 1] = theta[k];
            }
            world_->Grid("groundwater_distance")[1][c] = distance;
            world_->Grid("groundwater_level")[1][c] = level;
        }
    }
    // Water of the cell's profile and pond (mm).
    double Storage(int c)
    {
        const SoilRecord& soil = world_->Soils()[1];
        double sum = 0.0;
        for (int k = 1; k <= soil.layerCount; ++k)
        {
            sum += world_->Stack("theta")[1][c][k] * soil.thickness[k] * 1000.0;
        }
        const int pond = world_->Index("ponding_storage");
        return sum + (pond != 0 ? world_->Pool()[pond].data[1][c] : 0.0);
    }
    // Everything that left the cell in the sub-step (mm).
    double Outflow(int c)
    {
        return world_->Grid("directflow")[1][c] + world_->Grid("interflow")[1][c] +
               world_->Grid("real_transpiration0")[1][c] + world_->Grid("baseflow")[1][c];
    }
    void Step(long hour = 12, long day = 1, long month = 6, long year = 2020)
    {
        world_->Model().SoilColumnStepBody(hour, day, month, year);
    }
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::unique_ptr<SoilWorld> world_;
};

// Every sub-step of every cell keeps its water: storage change = input - direct runoff -
// interflow (drains included) - evapotranspiration - baseflow, for a year of random hourly
// forcing. Identical cells stay identical, so no cell inherits another's work arrays.
TEST_F(ColumnTest, AYearOfRandomForcingKeepsTheWaterBalance)
{
    struct Case
    {
        const char* name;
        const Texture* texture;
        int layers;
        int method;
        bool externalBaseflow;  // baseflow given as a flux, rising and falling tables
        bool pond;
        int maxIterations;
    };
    const Case cases[] = {
        {"sand 10 method 2", &kSand, 10, 2, false, false, 100},
        {"sand 30 method 3 given baseflow", &kSand, 30, 3, true, false, 100},
        {"loam 10 method 3 pond", &kLoam, 10, 3, false, true, 100},
        {"loam 30 method 2 given baseflow", &kLoam, 30, 2, true, false, 100},
        {"clay 10 method 2 pond given baseflow", &kClay, 10, 2, true, true, 100},
        {"clay 30 method 3", &kClay, 30, 3, false, false, 100},
        {"loam 30 method 2 stops at 3 iterations", &kLoam, 30, 2, false, false, 3},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        Section section = HourlySection();
        section.method = cs.method;
        section.ponding = cs.pond ? 1 : 0;
        section.parameters[2] = "2 2 2";  // channel network density: some interflow
        section.parameters[3] = "0.5 0.5 0.5";
        section.parameters[4] = "0.3 0.3 0.3";
        section.others =
            "[unsatzon_tuning]\nmax_iterations = " + std::to_string(cs.maxIterations) + "\n";
        SoilWorld& w = Make(*cs.texture, Layers(cs.layers, 2.0), section,
                            cs.pond ? "max_ponding_storage" : "");
        if (HasFailure())
        {
            return;
        }
        if (cs.pond)
        {
            // Built before the conversion to mm: set in mm now.
            SetAll("max_ponding_storage", 15.0);
        }
        w.Model().groundwaterSwitch = cs.externalBaseflow ? 1 : 0;
        std::mt19937 random(20240611);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        double worst = 0.0;
        int cellDifferences = 0;
        double sums[6] = {};
        for (int hour = 0; hour < 8760; ++hour)
        {
            const int h = hour % 24;
            const double season = 0.5 + 0.5 * std::sin(2.0 * M_PI * (hour / 8760.0 - 0.25));
            double rain = 0.0;
            if (uniform(random) < 0.08)
            {
                rain = -std::log(1.0 - uniform(random)) * 3.0;
                if (uniform(random) < 0.05)
                {
                    rain += 40.0 * uniform(random);
                }
            }
            const double day = h >= 7 && h <= 18 ? 1.0 : 0.0;
            SetAll("precipitation", rain);
            SetAll("pot_transpiration1", 0.4 * season * day * uniform(random));
            SetAll("potential_evaporation", 0.1 * season * day);
            SetAll("vegetation_coverage_degree1", 0.3 + 0.6 * season);
            if (h == 0)
            {
                SetAll("root_depth1", 0.05 + 1.2 * uniform(random));
            }
            if (cs.externalBaseflow)
            {
                SetAll("baseflow", (uniform(random) - 0.45) * 4e-7);
            }
            std::vector<double> before;
            for (int c = 1; c <= 3; ++c)
            {
                before.push_back(Storage(c));
            }
            Step(h, 1 + (hour / 24) % 28, 1 + hour / 730, 2021);
            sums[0] += w.Grid("directflow")[1][1];
            sums[1] += w.Grid("interflow")[1][1];
            sums[2] += w.Grid("total_infiltration")[1][1];
            sums[3] += w.Grid("real_transpiration0")[1][1];
            sums[4] += w.Grid("baseflow")[1][1];
            sums[5] += w.Grid("groundwater_distance")[1][1] / 8760.0;
            for (int c = 1; c <= 3; ++c)
            {
                const double error = Storage(c) - before[c - 1] - (rain - Outflow(c));
                worst = std::max(worst, std::fabs(error));
            }
            for (int c = 2; c <= 3; ++c)
            {
                for (int k = 1; k <= cs.layers; ++k)
                {
                    cellDifferences +=
                        w.Stack("theta")[1][c][k] != w.Stack("theta")[1][1][k] ? 1 : 0;
                }
            }
        }
        if (std::getenv("TARNU_DEBUG_BALANCE") != nullptr)
        {
            std::printf("%s: worst %g storage %g dq %g ex %g inf %g et %g bf %g gw %g\n", cs.name,
                        worst, Storage(1), sums[0], sums[1], sums[2], sums[3], sums[4], sums[5]);
        }
        EXPECT_LT(worst, 1e-8) << "mm";
        EXPECT_EQ(cellDifferences, 0);
    }
}

}  // namespace
