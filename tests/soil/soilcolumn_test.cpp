// The soil column step on models built from a fixture: water balance, reference solutions,
// groundwater table, evapotranspiration, dump mode and the faults of the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/riverlink.h"
#include "soil/richards.h"
#include "soil/unsatzon.h"
#include "tables/irrigationrule.h"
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

// decay: factor of the conductivity from one layer to the next.
SoilRecord TextureSoil(int code, const Texture& t, const std::vector<double>& thicknesses,
                       double decay = 1.0)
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
        soil.ksat[k] = t.ksat * std::pow(decay, k - 1);
        soil.BuildSoilTables(k);
    }
    return soil;
}

std::vector<double> Layers(int count, double total)
{
    return std::vector<double>(static_cast<std::size_t>(count), total / count);
}

// A fine-grid reference: cells of size dx (m) from the surface down, mass-conservative implicit
// solution (modified Picard) of the Richards equation with the soil's own tabulated water content
// and relative conductivity of layer 1, free drainage at the bottom.
class ReferenceColumn
{
public:
    ReferenceColumn(const SoilRecord& soil, double depth, double dx, double initialSuction)
        : soil_(soil), dx_(dx), cells_(static_cast<int>(std::lround(depth / dx)))
    {
        psi_.assign(cells_, -initialSuction);
        theta_.assign(cells_, Theta(-initialSuction));
    }
    // Advances by seconds with a flux (m/s, downward) or, when ponded, a head of 0 at the surface.
    void Run(double seconds, double flux, bool ponded)
    {
        double t = 0.0;
        while (t < seconds)
        {
            const double dt = std::min(dt_, seconds - t);
            if (Step(dt, flux, ponded))
            {
                t += dt;
                dt_ = std::min(dt_ * 1.2, maxStep_);
            }
            else
            {
                dt_ /= 3.0;
            }
        }
    }
    // Mean water content between the depths top and bottom (m).
    double Mean(double top, double bottom) const
    {
        double sum = 0.0;
        for (int i = 0; i < cells_; ++i)
        {
            const double a = std::max(top, i * dx_);
            const double b = std::min(bottom, (i + 1) * dx_);
            if (b > a)
            {
                sum += theta_[i] * (b - a);
            }
        }
        return sum / (bottom - top);
    }
    // Depth (m) where the water content first falls below value from the surface down.
    double Front(double value) const
    {
        for (int i = 0; i < cells_; ++i)
        {
            if (theta_[i] < value)
            {
                return i * dx_;
            }
        }
        return cells_ * dx_;
    }
    double Infiltrated() const { return infiltrated_; }  // m
    void SetMaxStep(double seconds) { maxStep_ = seconds; }

private:
    double Theta(double psi) const
    {
        return psi >= 0.0 ? soil_.theta_sat[1] : soil_.GetWaterContent(1, -psi);
    }
    double K(double psi) const
    {
        return soil_.ksat[1] * soil_.GetRelativeConductivity(1, Theta(psi), 1.0);
    }
    double Capacity(double psi) const
    {
        const double d = 1e-5 + 1e-4 * std::fabs(psi);
        return std::max((Theta(psi + d) - Theta(psi - d)) / (2.0 * d), 1e-9);
    }
    bool Step(double dt, double flux, bool ponded)
    {
        const int n = cells_;
        std::vector<double> psi = psi_;
        std::vector<double> a(n), b(n), c(n), d(n), k(n);
        for (int iteration = 0; iteration < 30; ++iteration)
        {
            for (int i = 0; i < n; ++i)
            {
                k[i] = K(psi[i]);
            }
            for (int i = 0; i < n; ++i)
            {
                const double storage = dx_ / dt * Capacity(psi[i]);
                a[i] = b[i] = c[i] = 0.0;
                b[i] = storage;
                d[i] = storage * psi[i] - dx_ / dt * (Theta(psi[i]) - theta_[i]);
                if (i > 0)
                {
                    const double kUp = 0.5 * (k[i - 1] + k[i]);
                    a[i] = -kUp / dx_;
                    b[i] += kUp / dx_;
                    d[i] += kUp;
                }
                else if (ponded)
                {
                    const double kTop = 0.5 * (soil_.ksat[1] + k[0]);
                    b[i] += kTop / (dx_ / 2.0);
                    d[i] += kTop;
                }
                else
                {
                    d[i] += flux;
                }
                if (i < n - 1)
                {
                    const double kDown = 0.5 * (k[i] + k[i + 1]);
                    c[i] = -kDown / dx_;
                    b[i] += kDown / dx_;
                    d[i] -= kDown;
                }
                else
                {
                    d[i] -= k[i];
                }
            }
            // Thomas algorithm
            for (int i = 1; i < n; ++i)
            {
                const double w = a[i] / b[i - 1];
                b[i] -= w * c[i - 1];
                d[i] -= w * d[i - 1];
            }
            std::vector<double> next(n);
            next[n - 1] = d[n - 1] / b[n - 1];
            for (int i = n - 2; i >= 0; --i)
            {
                next[i] = (d[i] - c[i] * next[i + 1]) / b[i];
            }
            double change = 0.0;
            for (int i = 0; i < n; ++i)
            {
                change = std::max(change, std::fabs(next[i] - psi[i]));
            }
            psi = next;
            if (change < 1e-6)
            {
                const double topFlux =
                    ponded ? 0.5 * (soil_.ksat[1] + K(psi[0])) * (1.0 - psi[0] / (dx_ / 2.0))
                           : flux;
                infiltrated_ += topFlux * dt;
                psi_ = psi;
                for (int i = 0; i < n; ++i)
                {
                    theta_[i] = Theta(psi[i]);
                }
                return iteration < 12 || dt <= 1e-3;
            }
        }
        return false;
    }

    const SoilRecord& soil_;
    double dx_;
    int cells_;
    std::vector<double> psi_;    // m, pressure head
    std::vector<double> theta_;  // m3/m3
    double dt_ = 1.0;            // s
    double maxStep_ = 60.0;      // s
    double infiltrated_ = 0.0;   // m
};

// Agreement with the fine-grid reference. Hourly steps on 5 cm layers smear the wetting front over
// about two layers, so the layers at the front get the wider bound. Ponded infiltration falls
// short of the reference by up to 13 % after an hour: saturated layers carry no positive pressure,
// so the saturated zone behind the front drains at the gradient of gravity alone, while the
// reference keeps the capillary drive of the front.
constexpr double kReferenceTolerance = 0.04;     // m3/m3 of a layer mean
constexpr double kFrontTolerance = 0.08;         // m3/m3 of the layers at the front
constexpr double kInfiltrationTolerance = 0.15;  // share of the cumulative infiltration

// One row of three cells of one subbasin: the same soil and forcing in each.
const tarnutest::Basin kRow = {"111"};
const tarnutest::Basin kSingle = {"1"};

class ColumnTest : public tarnutest::TempDirTest
{
protected:
    // A model on kRow with every soil type of the given texture and layers; time step in minutes.
    SoilWorld& Make(const Texture& texture, const std::vector<double>& layers, Section section,
                    const std::vector<std::string>& extraGrids = {}, double decay = 1.0,
                    const tarnutest::Basin& basin = kRow, int subSteps = 1)
    {
        world_ = std::make_unique<SoilWorld>(diag_, basin);
        SoilWorld& w = *world_;
        w.Args().subSteps = subSteps;
        w.Soils() = {SoilRecord(2), TextureSoil(1, texture, layers, decay),
                     TextureSoil(2, texture, layers, decay)};
        w.Args().soilTable = w.Soils().data();
        w.Add("precipitation", tarnutest::Constant(0.0));
        for (const std::string& name : extraGrids)
        {
            w.Add(name, tarnutest::Constant(0.0));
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
    void NoEvapotranspiration()
    {
        for (const char* name :
             {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
        {
            SetAll(name, 0.0);
        }
    }
    // Hourly steps without interflow and baseflow.
    static Section QuietSection()
    {
        Section s = HourlySection();
        s.parameters[2] = "0 0 0";  // channel network density
        s.parameters[4] = "0 0 0";  // QB-Red.Faktor
        return s;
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
    // One step of one sub-step; the real evapotranspiration starts from 0, as the
    // evapotranspiration model leaves it at the start of every time step.
    void Step(long hour = 12, long day = 1, long month = 6, long year = 2020)
    {
        for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation"})
        {
            SetAll(name, 0.0);
        }
        world_->Model().SoilColumnStepBody(hour, day, month, year);
    }
    // A year of random hourly forcing on one cell: showers, a daily cycle of evapotranspiration,
    // root depths, and with externalBaseflow a baseflow flux around zero (shifted down by
    // baseflowShift of its range, so that more or less water leaves than feeds the table).
    struct RandomYear
    {
        const char* name;
        const Texture* texture;
        int layers;
        int method;
        bool externalBaseflow;
        bool pond;
        int maxIterations;
        double rainChance = 0.08;  // per hour
        double baseflowShift = 0.45;
        bool macropores = false;  // above 2 mm/h, 6 mm/h at the surface, down to 0.8 m
        bool river = false;       // the groundwater model on, with a river in the cell
    };
    // Runs the year with the limiter given (empty: the model's own); returns the largest error
    // of the water balance of a step (mm).
    double RunRandomYear(const RandomYear& cs, const soiltest::SoilProbe::Limiter& limiter = {})
    {
        Section section = HourlySection();
        section.method = cs.method;
        section.ponding = cs.pond ? 1 : 0;
        section.parameters[2] = "2 2 2";  // channel network density: some interflow
        section.parameters[3] = "0.5 0.5 0.5";
        section.parameters[4] = "0.3 0.3 0.3";
        section.others =
            "[unsatzon_tuning]\nmax_iterations = " + std::to_string(cs.maxIterations) + "\n";
        // Conductivity falling with depth, so that layers give interflow.
        std::vector<std::string> extra =
            cs.pond ? std::vector<std::string>{"max_ponding_storage"} : std::vector<std::string>{};
        if (cs.river)
        {
            section.surfaceInteraction = 2;
            extra.insert(extra.end(), {"river_depth", "river_width", "kolmation", "river_links",
                                       "aquifer_thickness_1", "gw_storage_coeff_1"});
        }
        SoilWorld& w = Make(*cs.texture, Layers(cs.layers, 2.0), section, extra, 0.93, kSingle);
        if (HasFailure())
        {
            return 0.0;
        }
        if (cs.pond)
        {
            // Built before the conversion to mm: set in mm now.
            SetAll("max_ponding_storage", 15.0);
        }
        if (cs.macropores)
        {
            for (int type = 1; type <= 2; ++type)
            {
                SoilRecord& soil = w.Soils()[type];
                soil.PMacroThresh = 2.0 / 3.6e6;
                soil.MacroCapacity = 6.0 / 3.6e6;
                soil.CapacityRedu = 0.5;
                soil.MacroDepth = 0.8;
            }
        }
        w.Model().groundwaterSwitch = cs.externalBaseflow ? 1 : 0;
        if (cs.river)
        {
            // A bed 1 m deep in the table's range; a small channel that the soil can empty.
            SetAll("river_depth", 1.0);
            SetAll("river_width", 5.0);
            SetAll("kolmation", 1e-5);
            SetAll("river_links", 1.0);
            w.Model().LinkGroundwater();
            w.Model().riverLinks_[1].flowm3s = 2e-4;
            w.Model().riverLinks_[1].speed = 0.5;
        }
        w.Model().limiter = limiter;
        macroporeTotal_ = 0.0;
        std::mt19937 random(20240611);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        double worst = 0.0;
        double riverIn = 0.0;   // mm over the year
        double riverOut = 0.0;  // mm over the year
        for (int hour = 0; hour < 8760; ++hour)
        {
            const int h = hour % 24;
            const double season = 0.5 + 0.5 * std::sin(2.0 * M_PI * (hour / 8760.0 - 0.25));
            double rain = 0.0;
            if (uniform(random) < cs.rainChance)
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
                SetAll("baseflow", (uniform(random) - cs.baseflowShift) * 4e-7);
            }
            if (cs.river)
            {
                w.Model().riverLinks_[1].exchange_sum = 0.0;  // as the routing leaves it
            }
            const double before = Storage(1);
            Step(h, 1 + (hour / 24) % 28, 1 + hour / 730, 2021);
            macroporeTotal_ += world_->Grid("macropore_infiltration")[1][1];
            double river = 0.0;  // mm, soil to river
            if (cs.river)
            {
                river = w.Grid("river_exfiltration")[1][1] - w.Grid("river_infiltration")[1][1];
                // The channel gave at most its water of the step.
                EXPECT_LE(w.Model().riverLinks_[1].exchange_sum, 2e-4 * (1.0 + 1e-12));
                riverIn += w.Grid("river_infiltration")[1][1];
                riverOut += w.Grid("river_exfiltration")[1][1];
            }
            const double error = Storage(1) - before - (rain - Outflow(1) - river);
            worst = std::max(worst, std::fabs(error));
        }
        w.Model().limiter = nullptr;
        if (cs.river)
        {
            // Both ways of the exchange took place.
            EXPECT_GT(riverIn, 0.0);
            EXPECT_GT(riverOut, 0.0);
        }
        return worst;
    }
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<IrrigationRule> rules_;  // outlives the world that points to it
    std::unique_ptr<SoilWorld> world_;
    double macroporeTotal_ = 0.0;  // mm of the last random year
};

// A constant flux below ksat into dry loam: the layer means of the water content follow the
// fine-grid reference after 6, 12 and 24 h, and the wetting front lies within one layer of it.
TEST_F(ColumnTest, ConstantFluxIntoDryLoamFollowsTheReference)
{
    constexpr int kLayers = 30;
    constexpr double kDz = 0.05;           // m
    constexpr double kSuction = 5.0;       // m, dry start
    const double flux = 0.5 * kLoam.ksat;  // m/s
    Section section = QuietSection();
    SoilWorld& w = Make(kLoam, Layers(kLayers, kLayers * kDz), section);
    ASSERT_FALSE(HasFailure());
    const SoilRecord& soil = w.Soils()[1];
    const double dry = soil.GetWaterContent(1, kSuction);
    SetColumns(std::vector<double>(kLayers, dry), -kLayers * kDz, kLayers);
    NoEvapotranspiration();
    SetAll("precipitation", flux * 3600.0 * 1000.0);

    // The front stays above 0.6 m within the day.
    ReferenceColumn reference(soil, 1.0, 0.001, kSuction);
    int hour = 0;
    for (int checkpoint : {6, 12, 24})
    {
        SCOPED_TRACE(std::to_string(checkpoint) + " h");
        for (; hour < checkpoint; ++hour)
        {
            Step(hour);
        }
        reference.Run(3600.0 * (checkpoint - (checkpoint == 6    ? 0
                                              : checkpoint == 12 ? 6
                                                                 : 12)),
                      flux, false);
        const double wet = reference.Mean(0.0, kDz);
        const double middle = 0.5 * (wet + dry);
        int modelFront = 0;  // deepest layer wetter than the middle
        std::vector<double> differences;
        for (int k = 1; k <= 20; ++k)
        {
            const double model = w.Stack("theta")[1][1][k];
            differences.push_back(std::fabs(model - reference.Mean((k - 1) * kDz, k * kDz)));
            if (model > middle)
            {
                modelFront = k;
            }
        }
        const double front = reference.Front(middle);
        const int frontLayer = static_cast<int>(front / kDz) + 1;
        for (int k = 1; k <= 20; ++k)
        {
            SCOPED_TRACE("layer " + std::to_string(k));
            const bool atFront = std::abs(k - modelFront) <= 1 || std::abs(k - frontLayer) <= 1;
            EXPECT_LT(differences[k - 1], atFront ? kFrontTolerance : kReferenceTolerance);
        }
        EXPECT_NEAR(modelFront * kDz, front, kDz) << "m, wetting front";
    }
}

// Ponded infiltration into dry sand: the cumulative infiltration follows the reference within a
// few per cent.
TEST_F(ColumnTest, PondedInfiltrationIntoDrySandFollowsTheReference)
{
    constexpr int kLayers = 60;
    constexpr double kDz = 0.05;      // m
    constexpr double kSuction = 5.0;  // m
    constexpr int kMinutes = 2;       // time step
    Section section = QuietSection();
    section.timeStep = kMinutes;
    SoilWorld& w = Make(kSand, Layers(kLayers, kLayers * kDz), section);
    ASSERT_FALSE(HasFailure());
    const SoilRecord& soil = w.Soils()[1];
    SetColumns(std::vector<double>(kLayers, soil.GetWaterContent(1, kSuction)), -kLayers * kDz,
               kLayers);
    NoEvapotranspiration();
    // Far more than the soil takes: the surface stays ponded.
    SetAll("precipitation", 100.0);
    // The front stays above 1.6 m within the hour.
    ReferenceColumn reference(soil, 1.6, 0.002, kSuction);
    reference.SetMaxStep(5.0);
    double infiltrated = 0.0;  // mm
    for (int minute = kMinutes; minute <= 60; minute += kMinutes)
    {
        Step(minute);
        infiltrated += w.Grid("total_infiltration")[1][1];
        reference.Run(60.0 * kMinutes, 0.0, true);
        if (minute % 20 == 0)
        {
            SCOPED_TRACE(std::to_string(minute) + " min");
            EXPECT_NEAR(infiltrated, reference.Infiltrated() * 1000.0,
                        kInfiltrationTolerance * reference.Infiltrated() * 1000.0);
        }
    }
}

// A column in hydrostatic equilibrium with its table, without input, evapotranspiration or
// baseflow, keeps its water contents, has no flux and no recharge, and its table stays.
TEST_F(ColumnTest, HydrostaticColumnStaysUnchanged)
{
    constexpr int kLayers = 10;
    Section section = QuietSection();
    SoilWorld& w = Make(kLoam, Layers(kLayers, 1.0), section);
    ASSERT_FALSE(HasFailure());
    const SoilRecord& soil = w.Soils()[1];
    const double* geo = w.Stack("geodetic_heads")[1][1];
    const int g = 6;
    const double table = geo[g] + 0.04;  // m, inside layer 6
    std::vector<double> theta(kLayers);
    for (int k = 1; k <= kLayers; ++k)
    {
        const double centre = 0.5 * (geo[k - 1] + geo[k]);
        const double t3 = soil.GetWaterContent(k, 3.45);
        theta[k - 1] = k < g ? soil.GetWaterContent(k, centre - table)
                       : k == g
                           ? t3 + (table - geo[g]) / soil.thickness[g] * (soil.theta_sat[g] - t3)
                           : soil.theta_sat[k];
    }
    SetColumns(theta, table - geo[0], g);
    NoEvapotranspiration();
    Step();
    for (int k = 1; k <= kLayers; ++k)
    {
        SCOPED_TRACE("layer " + std::to_string(k));
        EXPECT_NEAR(w.Stack("theta")[1][1][k], theta[k - 1], 1e-12);
        EXPECT_NEAR(w.Stack("q_down")[1][1][k - 1], 0.0, 1e-15);
    }
    EXPECT_NEAR(w.Grid("groundwater_distance")[1][1], table - geo[0], 1e-9);
    EXPECT_EQ(w.Grid("groundwater_level")[1][1], g);
    EXPECT_NEAR(w.Grid("groundwater_recharge")[1][1], 0.0, 1e-9);
    EXPECT_EQ(w.Grid("directflow")[1][1], 0.0);
}

// A steady flux q below ksat through a deep uniform loam sets the upper layers to the water
// content whose conductivity Kr(theta) ksat equals q.
TEST_F(ColumnTest, SteadyFluxSetsTheConductivityToTheFlux)
{
    constexpr int kLayers = 40;
    Section section = QuietSection();
    SoilWorld& w = Make(kLoam, Layers(kLayers, 4.0), section);
    ASSERT_FALSE(HasFailure());
    const SoilRecord& soil = w.Soils()[1];
    // Dry, so that the front is still above 3 m after 20 days.
    SetColumns(std::vector<double>(kLayers, soil.GetWaterContent(1, 5.0)), -4.0, kLayers);
    NoEvapotranspiration();
    const double flux = 0.1 * kLoam.ksat;  // m/s, 1.0404 mm/h
    SetAll("precipitation", flux * 3600.0 * 1000.0);
    for (int hour = 0; hour < 20 * 24; ++hour)
    {
        Step(hour % 24);
    }
    for (int k = 1; k <= 5; ++k)
    {
        SCOPED_TRACE("layer " + std::to_string(k));
        const double theta = w.Stack("theta")[1][1][k];
        EXPECT_NEAR(soil.GetRelativeConductivity(k, theta, 1.0) * soil.ksat[k], flux, 0.03 * flux);
        EXPECT_NEAR(-w.Stack("q_down")[1][1][k], flux, 0.03 * flux);
    }
}

// What reaches the surface: snow runoff above 10 mm of snow, the silting-up runoff of a time step
// split over its sub-steps, a glacierized cell left alone.
TEST_F(ColumnTest, SurfaceInputsAreSplitAsTheyArrive)
{
    struct Case
    {
        const char* name;
        double snow;       // mm of solid snow
        double siltingUp;  // mm per time step
        int substeps;
        double directflow;  // mm summed over the sub-steps
    };
    const Case cases[] = {
        {"10 mm of snow: no snow runoff", 10.0, 0.0, 1, 0.0},
        {"more snow: 0.3 of the input runs off", 10.5, 0.0, 1, 3.0},
        {"silting-up runoff once per time step", 0.0, 6.0, 2, 6.0},
        {"silting-up runoff over three sub-steps", 0.0, 6.0, 3, 6.0},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        Section section = QuietSection();
        section.parameters[5] = "0.3 0.3 0.3";
        SoilWorld& w =
            Make(kSand, Layers(10, 1.0), section, {"DirectRunoffSiltingUp", "snowstorage_solid"});
        ASSERT_FALSE(HasFailure());
        SetAll("snowstorage_solid", cs.snow);
        w.Model().SetSubSteps(cs.substeps);
        const SoilRecord& soil = w.Soils()[1];
        SetColumns(std::vector<double>(10, soil.GetWaterContent(1, 2.0)), -1.0, 10);
        NoEvapotranspiration();
        SetAll("precipitation", cs.siltingUp > 0.0 ? 0.0 : 10.0);
        SetAll("DirectRunoffSiltingUp", cs.siltingUp);
        double directflow = 0.0;
        for (int sub = 0; sub < cs.substeps; ++sub)
        {
            Step();
            directflow += w.Grid("directflow")[1][1];
        }
        EXPECT_NEAR(directflow, cs.directflow, 1e-9);
    }
}

// The ratio of real to potential transpiration that irrigation reads at the next step is the whole
// step's, however many sub-steps share it: a column that transpires freely gives its vegetation
// cover (the potential is that of a full cover), 0.6, also when four sub-steps each book a quarter.
TEST_F(ColumnTest, TranspirationRatioIsTheStepsWhateverItsSubSteps)
{
    for (const int substeps : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << substeps << " sub-steps");
        world_ = std::make_unique<SoilWorld>(diag_, kRow);
        SoilWorld& w = *world_;
        w.Soils() = {SoilRecord(2), TextureSoil(1, kLoam, Layers(10, 1.0)),
                     TextureSoil(2, kLoam, Layers(10, 1.0))};
        w.Args().soilTable = w.Soils().data();
        // No reduction between the water content at HReduDry (5 m) and 0.95 of saturation.
        w.Landuses()[1].TReduWet = 0.95;
        w.Landuses()[1].LimitReduWet = 0.0;
        // A rule whose upper threshold (0.05 m) lies above the column: the ratio is computed.
        rules_.assign(2, IrrigationRule{});
        rules_[0].code = 1;
        rules_[1].code = 1;
        rules_[1].method = 3;
        rules_[1].origin = 1;
        rules_[1].psi_dry = 20.0;
        rules_[1].psi_wet = 0.05;
        w.Args().irrigationTable = rules_.data();
        w.Add("irrigation_codes", tarnutest::Constant(1.0));
        w.Add("precipitation", tarnutest::Constant(0.0));
        Section section = QuietSection();
        section.codes = "1";
        ASSERT_EQ(w.Build(section.Text()), 0) << console_.str();
        w.Model().SelectWaterInputGrid(false);
        w.Model().SetSubSteps(substeps);
        const SoilRecord& soil = w.Soils()[1];
        SetColumns(std::vector<double>(10, soil.GetWaterContent(1, 2.0)), -1.0, 10);
        SetAll("potential_evaporation", 0.0);
        SetAll("pot_transpiration0", 0.0);
        SetAll("pot_transpiration1", 0.3);  // mm per step
        SetAll("vegetation_coverage_degree1", 0.6);
        // The evapotranspiration model clears the real sums once per time step.
        for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation"})
        {
            SetAll(name, 0.0);
        }
        for (int sub = 0; sub < substeps; ++sub)
        {
            w.Model().SoilColumnStepBody(12, 1, 6, 2020);
        }
        EXPECT_NEAR(w.Grid("real_transpiration1")[1][1], 0.6 * 0.3, 1e-12);
        EXPECT_NEAR(w.Grid("ETR2ETP")[1][1], 0.6, 1e-12);
    }
}

// With the snow model's permafrost grids and heat transfer off, every layer below the thaw depth
// conducts the reduced k_sat of "[permafrost]": ground frozen from the surface takes 3e-9 m/s of an
// hour's 10 mm of rain, 0.0108 mm; a cell thawed below its profile or without a thaw depth takes
// all of it (dry sand, k_sat 297 mm/h).
TEST_F(ColumnTest, PermafrostBelowTheThawDepthConductsItsReducedKsat)
{
    struct Case
    {
        const char* name;
        double thawDepth;     // m, negative as the snow model writes it
        double infiltration;  // mm in the hour
    };
    const Case cases[] = {
        {"frozen from the surface", 0.0, 3e-9 * 3600.0 * 1000.0},
        {"thawed below the profile", -2.0, 10.0},
        {"no thaw depth in the cell", tarnutest::kNodata, 10.0},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        Section section = QuietSection();
        section.others = "[permafrost]\n1\n0.5\n0.2\npf.stat 0\n3e-9\n";
        SoilWorld& w = Make(kSand, Layers(10, 1.0), section,
                            {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"});
        ASSERT_FALSE(HasFailure());
        const SoilRecord& soil = w.Soils()[1];
        SetColumns(std::vector<double>(10, soil.GetWaterContent(1, 2.0)), -1.0, 10);
        NoEvapotranspiration();
        SetAll("PermafrostThawDepth", cs.thawDepth);
        SetAll("precipitation", 10.0);
        const double before = Storage(1);
        Step();
        EXPECT_NEAR(w.Grid("total_infiltration")[1][1], cs.infiltration, 1e-9);
        EXPECT_NEAR(Storage(1) - before, cs.infiltration, 1e-9);
    }
}

// A lower-boundary temperature given as a grid is checked cell by cell, naming the cell.
TEST_F(ColumnTest, LowerBoundaryGridOutsideItsRangeIsRefused)
{
    SoilWorld w(diag_, kRow);
    w.Add("temperature", tarnutest::Constant(5.0));
    w.Add("T_Lower_Boundary_Condition", [](int, int c) { return c == 2 ? 1e12 : 4.0; });
    Section section;
    section.codes = "1";
    section.others = soiltest::HeatSection();
    EXPECT_EQ(w.Build(section.Text()), kControlFileError);
    EXPECT_TRUE(
        Logged("T_Lower_Boundary_Condition), cell row 1 column 2: lower-boundary "
               "temperature 1000000000000 lies outside its range -100 to 100 °C"))
        << console_.str();
}

// A cell wholly under glacier is not stepped: no runoff or transpiration, its soil as it was.
// The surface routing leaves its water in "SurfStorSiltingUp" at the end of every sub-step and
// takes the soil's direct runoff of the next as its storage: with two sub-steps a step the soil
// must take all of that water back every sub-step, or soil and surface lose it between them.
TEST_F(ColumnTest, SurfaceWaterLeftByTheRoutingComesBackWholeEverySubStep)
{
    Section section = QuietSection();
    SoilWorld& w = Make(kLoam, Layers(10, 2.0), section, {"SurfStorSiltingUp"}, 1.0, kSingle, 2);
    ASSERT_FALSE(HasFailure());
    NoEvapotranspiration();
    double surface = 200.0;  // mm
    for (int subStep = 1; subStep <= 6; ++subStep)
    {
        SCOPED_TRACE("sub-step " + std::to_string(subStep));
        SetAll("SurfStorSiltingUp", surface);
        const double before = Storage(1) + surface;
        Step();
        // A cell without neighbours: the routing keeps the direct runoff as its surface water.
        surface = w.Grid("directflow")[1][1];
        EXPECT_NEAR(Storage(1) + Outflow(1), before, 1e-9);
        if (subStep == 1)
        {
            // Part of it enters the soil, part stays on the surface.
            EXPECT_GT(w.Grid("total_infiltration")[1][1], 0.0);
            EXPECT_GT(surface, 0.0);
        }
    }
}

TEST_F(ColumnTest, AGlacierizedCellKeepsItsSoil)
{
    world_ = std::make_unique<SoilWorld>(diag_, kRow);
    SoilWorld& w = *world_;
    w.Add("precipitation", tarnutest::Constant(20.0));
    w.Add("ice_firn", [](int, int c) { return c == 2 ? 1.0 : 0.0; });
    Section section = HourlySection();
    section.codes = "1";
    ASSERT_EQ(w.Build(section.Text()), 0) << console_.str();
    w.Model().SelectWaterInputGrid(false);
    const std::vector<double> before(w.Stack("theta")[1][2] + 1, w.Stack("theta")[1][2] + 4);
    SetAll("directflow", 5.0);
    Step();
    EXPECT_EQ(std::vector<double>(w.Stack("theta")[1][2] + 1, w.Stack("theta")[1][2] + 4), before);
    for (const char* name : {"directflow", "interflow", "baseflow", "real_transpiration0",
                             "real_transpiration1", "total_infiltration", "groundwater_recharge"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(w.Grid(name)[1][2], 0.0);
    }
    EXPECT_GT(w.Grid("total_infiltration")[1][1], 0.0);
}

// A water step that needs more than 100 iterations writes one line to the model log of the
// first instance; 100 write none.
TEST_F(ColumnTest, LongIterationsAreLogged)
{
    for (int iterations : {100, 101})
    {
        SCOPED_TRACE(iterations);
        std::remove("modell_0.log");
        Section section = HourlySection();
        // A tolerance of 0 is met only by a column that does not change at all.
        section.others =
            "[unsatzon_tuning]\nmax_error = 0\nmax_iterations = " + std::to_string(iterations) +
            "\n";
        Make(kLoam, Layers(10, 1.0), section);
        ASSERT_FALSE(HasFailure());
        SetAll("precipitation", 3.0);
        Step(6, 5, 3, 2016);
        const std::string log = tarnutest::ReadTextFile("modell_0.log");
        if (iterations == 100)
        {
            EXPECT_EQ(log.find("ziter"), std::string::npos) << log;
        }
        else
        {
            EXPECT_NE(log.find(" 5. 3.,  6 h r=  1, c=  1 : ziter=101, max_err = "),
                      std::string::npos)
                << log;
        }
    }
}

// Bad soil types and heat-step bounds are refused at construction; a bad river link ends the
// column step with code 199 after the parallel loop.
TEST_F(ColumnTest, BadInputIsRefused)
{
    struct Case
    {
        const char* name;
        double maxratio;
        double thickness;  // m of layer 2
        std::string from;  // in the heat section, replaced by to
        std::string to;
        int status;
        const char* message;
        double dryHeatCapacity = -1.0;  // J/(kg K) of layer 1, -1 the section's
    };
    const Case cases[] = {
        {"maxratio 0", 0.0, 0.5, "", "", 30,
         "error in control file, [soil_table], soil type 1 (): maxratio 0 lies outside its range "
         "above 0"},
        {"maxratio negative", -5.0, 0.5, "", "", 30, "maxratio -5 lies outside its range above 0"},
        {"a layer 0 m thick", 1000.0, 0.0, "", "", 30,
         "[soil_table], soil type 1 (): thickness of layer 2 0 lies outside its range above 0 m"},
        {"shortest heat step 0", 1000.0, 0.5, "\n60\n1800\n", "\n0\n1800\n", 17,
         "error in control file, [heat_transfer]: dTModShortestStep 0 lies outside its range 1 to "
         "86400 s"},
        {"shortest heat step a microsecond", 1000.0, 0.5, "\n60\n1800\n", "\n1e-6\n1e-6\n", 17,
         "dTModShortestStep 1e-06 lies outside its range 1 to 86400 s"},
        {"longest heat step negative", 1000.0, 0.5, "\n60\n1800\n", "\n60\n-1\n", 17,
         "dTModLongestStep -1 lies outside its range 1 to 86400 s"},
        {"longest heat step 1e300", 1000.0, 0.5, "\n60\n1800\n", "\n60\n1e300\n", 17,
         "dTModLongestStep 1e+300 lies outside its range 1 to 86400 s"},
        {"water density 1e-300", 1000.0, 0.5, "\n1000\n", "\n1e-300\n", 17,
         "dTModRhoWater 1e-300 lies outside its range 900 to 1100 kg/m3"},
        {"shortest heat step above the longest", 1000.0, 0.5, "\n60\n1800\n", "\n900\n600\n", 17,
         "dTModShortestStep 900 lies outside its range 1 s to dTModLongestStep (600 s)"},
        {"dry heat capacity 0", 1000.0, 0.5, "\n800\n", "\n0\n", 17,
         "error in control file, [heat_transfer]: dTModCDrySoil 0 lies outside its range 100 to "
         "10000 J/(kg K)"},
        {"ice conductivity negative", 1000.0, 0.5, "\n2.33\n", "\n-2.33\n", 17,
         "dTModLamIce -2.33 lies outside its range 0.1 to 10 W/(m K)"},
        {"latent heat 1e300", 1000.0, 0.5, "\n334000\n", "\n1e300\n", 17,
         "dTModLatHeat 1e+300 lies outside its range 100000 to 1000000 J/kg"},
        {"lower boundary 1e12 deg C", 1000.0, 0.5, "\n12\n", "\n1e12\n", 17,
         "dTModLowBoundBase 1000000000000 lies outside its range -100 to 100 °C"},
        {"n-factor negative", 1000.0, 0.5, "\n1\n1\n", "\n-1\n1\n", 17,
         "dTModNFactorFreezing -1 lies outside its range 0 to 5"},
        {"method 99", 1000.0, 0.5, "\n1 method\n", "\n99 method\n", 17,
         "method of heat transfer modelling 99 lies outside its range 0 to 12"},
        {"soil table's dry heat capacity 0", 1000.0, 0.5, "\n60\n1800\n", "\n60\n1800\n", 30,
         "error in control file, [soil_table], soil type 1 (), layer 1: DryHeatCapacity 0 lies "
         "outside its range above 0; the heat model needs it above 0",
         0.0},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        console_.str("");
        SoilWorld w(diag_, kRow);
        w.Soils()[1].maxratio = cs.maxratio;
        w.Soils()[1].thickness[2] = cs.thickness;
        w.Soils()[1].DryHeatCapacity[1] = cs.dryHeatCapacity;
        Section section;
        section.codes = "1";
        if (!cs.from.empty())
        {
            std::string heat = soiltest::HeatSection();
            heat.replace(heat.find(cs.from), cs.from.size(), cs.to);
            section.others = heat;
            w.Add("temperature", tarnutest::Constant(5.0));
        }
        EXPECT_EQ(w.Build(section.Text()), cs.status);
        EXPECT_TRUE(Logged(cs.message)) << console_.str();
    }

    SoilWorld w(diag_, kRow);
    w.Add("precipitation", tarnutest::Constant(1.0));
    w.Add("river_links", [](int, int c) { return c == 3 ? 7.0 : -9999.0; });
    Section section;
    section.codes = "1";
    section.surfaceInteraction = 2;
    ASSERT_EQ(w.Build(section.Text()), 0) << console_.str();
    w.Model().SelectWaterInputGrid(false);
    w.Model().groundwaterSwitch = 1;
    console_.str("");
    EXPECT_EQ(tarnutest::ThrownCode([&] { w.Model().SoilColumnStepBody(1, 1, 1, 2020); }), 199);
    EXPECT_TRUE(
        Logged("\n\n -------- error! ------------------------------------------"
               "---\n\nThere is a river link \"7\" from the river link grid\nwhich is "
               "not valid for the current routing structure -> there is no routing \n"
               "description for a river with code 7\nPlease check your River link grid "
               "if there are cells defined as routing link 7 and replace those values "
               "by nodata (-9999).\n"))
        << console_.str();
}

// Dump mode: a marked water step writes its dump file while the counter is below the maximum
// (0: no limit), the repair message comes once, then once with its last line, then never; close
// after dump stops the run with 199.
TEST_F(ColumnTest, DumpModeWritesRepairsAndStops)
{
    struct Case
    {
        const char* name;
        bool close;
        bool repair;
        std::int64_t maximum;
        int files;     // of three marked steps
        int messages;  // repair messages
        int status;    // thrown by the first step
    };
    const Case cases[] = {
        {"at most 2 files, repaired", false, true, 2, 2, 2, tarnutest::kNoFailure},
        {"no limit", false, true, 0, 3, 0, tarnutest::kNoFailure},
        {"close after dump", true, false, 0, 1, 0, 199},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        for (const auto& entry : std::filesystem::directory_iterator("."))
        {
            if (entry.path().extension() == ".dmp")
            {
                std::filesystem::remove(entry.path());
            }
        }
        Section section = HourlySection();
        SoilWorld& w = Make(kSand, Layers(5, 1.0), section);
        ASSERT_FALSE(HasFailure());
        w.Model().groundwaterSwitch = 1;
        w.Model().SetDumpMode(true, cs.close, cs.repair, cs.maximum);
        console_.str("");
        int thrown = tarnutest::kNoFailure;
        for (int hour = 1; hour <= 3 && thrown == tarnutest::kNoFailure; ++hour)
        {
            // Only cell 1 gets a baseflow far out of range.
            SetAll("baseflow", 0.0);
            w.Grid("baseflow")[1][1] = -20.0;
            thrown = tarnutest::ThrownCode([&] { Step(hour, 5, 3, 2016); });
            if (hour == 1)
            {
                EXPECT_EQ(thrown, cs.status);
            }
        }
        int files = 0;
        for (int hour = 1; hour <= 3; ++hour)
        {
            char name[64];
            std::snprintf(name, sizeof name, "dgw_dump_row_1_col_1_substep_1_20160305%02d.dmp",
                          hour);
            if (std::filesystem::exists(name))
            {
                ++files;
                // n = 5 layers, m = 1 land-use layer, no heat model
                EXPECT_EQ(std::filesystem::file_size(name), 760u);
            }
        }
        EXPECT_EQ(files, cs.files);
        int messages = 0;
        for (std::size_t at = 0;
             (at = console_.str().find("-repairAfterDump active!", at)) != std::string::npos; ++at)
        {
            ++messages;
        }
        EXPECT_EQ(messages, cs.messages);
        if (cs.repair && cs.maximum == 2)
        {
            EXPECT_EQ(w.Model().dumpCounter_, 3u);
            EXPECT_TRUE(Logged("continuing from now on without that message..."));
        }
        if (cs.close)
        {
            EXPECT_TRUE(Logged(" a dumpfile has been written and Tarnu aborts now.\n"));
        }
    }
}

// Water that the excess pass pushes up through the surface (return flow) runs off with the direct
// runoff instead of leaving the books.
TEST_F(ColumnTest, ReturnFlowRunsOff)
{
    Section section = QuietSection();
    SoilWorld& w = Make(kLoam, Layers(10, 1.0), section);
    ASSERT_FALSE(HasFailure());
    const SoilRecord& soil = w.Soils()[1];
    // A saturated column whose top layer starts above saturation.
    std::vector<double> theta(10, soil.theta_sat[1]);
    theta[0] += 0.02;
    SetColumns(theta, 0.0, 1);
    NoEvapotranspiration();
    const double before = Storage(1);
    Step();
    EXPECT_GT(w.Stack("q_down")[1][1][0], 0.0);
    EXPECT_GT(w.Grid("directflow")[1][1], 0.0);
    EXPECT_NEAR(Storage(1) - before, -Outflow(1), 1e-9);
}

// The column takes its Darcy flux from the model's overridable operation: overridden to 0, a wet
// layer over dry ones keeps its water to the last bit, while the model's own flux drains it.
TEST_F(ColumnTest, TheDarcyFluxIsTheModelsOverridableOperation)
{
    Section section = QuietSection();
    SoilWorld& w = Make(kLoam, Layers(5, 1.0), section);
    ASSERT_FALSE(HasFailure());
    const SoilRecord& soil = w.Soils()[1];
    std::vector<double> theta(5, soil.GetWaterContent(1, 5.0));
    theta[0] = 0.9 * soil.theta_sat[1];
    NoEvapotranspiration();
    for (const bool blocked : {false, true})
    {
        SCOPED_TRACE(blocked ? "overridden to 0" : "the model's own");
        SetColumns(theta, -1.0, 5);
        w.Model().layerFlux = nullptr;
        if (blocked)
        {
            w.Model().layerFlux = [](double, double, double, double, double) { return 0.0; };
        }
        Step();
        w.Model().layerFlux = nullptr;
        const double top = w.Stack("theta")[1][1][1];
        const double below = w.Stack("theta")[1][1][2];
        if (blocked)
        {
            EXPECT_EQ(top, theta[0]);
            EXPECT_EQ(below, theta[1]);
        }
        else
        {
            EXPECT_LT(top, theta[0]);
            EXPECT_GT(below, theta[1]);
        }
    }
}

// A dry coarse soil (theta_r 0.041, theta_s 0.05) without rain under a year of daily cycles of
// transpiration and soil evaporation: no withdrawal takes water below theta_r, in any layer at any
// hour, and the water that left is the profile's loss in every step (a layer that the demand
// takes past theta_r gives what it holds above it and is left at theta_r).
TEST_F(ColumnTest, ADryColumnNeverFallsBelowItsResidualWaterContent)
{
    constexpr Texture kDryGravel{"dry gravel", 0.05, 0.041, 14.5, 2.68, 8.25e-5};
    struct Case
    {
        const char* name;
        int method;
        double vegetation;  // cover fraction
    };
    const Case cases[] = {{"bare, method 2", 2, 0.0},
                          {"half covered, method 3", 3, 0.5},
                          {"fully covered, method 2", 2, 1.0}};
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        Section section = QuietSection();
        section.method = cs.method;
        SoilWorld& w = Make(kDryGravel, Layers(5, 0.5), section, {}, 1.0, kSingle);
        const SoilRecord& soil = w.Soils()[1];
        SetColumns(std::vector<double>(5, 0.0415), -0.5, 5);
        const double start = Storage(1);
        double out = 0.0;  // mm
        double lowest = 1.0;
        double worst = 0.0;             // mm, largest error of a step's balance
        constexpr int kRootLayers = 4;  // of 0.1 m, roots 0.4 m deep
        double lowestRoot[kRootLayers + 1] = {1.0, 1.0, 1.0, 1.0, 1.0};
        for (int hour = 0; hour < 8760; ++hour)
        {
            const int h = hour % 24;
            const double day = h >= 7 && h <= 18 ? 1.0 : 0.0;
            SetAll("pot_transpiration1", 0.3 * day);
            SetAll("potential_evaporation", 0.2 * day);
            SetAll("vegetation_coverage_degree1", cs.vegetation);
            SetAll("root_depth1", 0.4);
            const double before = Storage(1);
            Step(h, 1 + (hour / 24) % 28, 1 + hour / 730, 2021);
            out += Outflow(1);
            worst = std::max(worst, std::fabs(Storage(1) - before + Outflow(1)));
            for (int k = 1; k <= soil.layerCount; ++k)
            {
                const double above = w.Stack("theta")[1][1][k] - soil.theta_res[k];
                lowest = std::min(lowest, above);
                if (k <= kRootLayers)
                {
                    lowestRoot[k] = std::min(lowestRoot[k], above);
                }
            }
        }
        EXPECT_GE(lowest, 0.0) << "m3/m3 of water below theta_r";
        EXPECT_LT(worst, 1e-8) << "mm";
        EXPECT_NEAR(out, start - Storage(1), 1e-6) << "mm";
        // The demand of the year (1095 mm of transpiration, 876 mm of evaporation) would empty
        // the profile many times: the bound stops the withdrawal at theta_r, not before it; every
        // root layer comes within a tenth of its surplus at the start (5e-4), the flow within the
        // step refilling it a little.
        for (int k = 1; k <= kRootLayers; ++k)
        {
            EXPECT_LT(lowestRoot[k], 5e-5) << "layer " << k;
        }
    }
}

// A year of random hourly forcing. Every sub-step keeps its water: storage change = input -
// direct runoff - interflow (drains included) - evapotranspiration - baseflow. And on every
// boundary the flux limiter, which answers a search whose every probe would reverse the heads
// without walking it and predicts the probes whose outcome is certain, gives the bits of the search
// looked up round by round, the flux and the interflow alike; such searches are common.
TEST_F(ColumnTest, AYearOfRandomForcingKeepsTheWaterBalanceAndTheLimiterItsSearch)
{
    const RandomYear cases[] = {
        {"sand 10 method 2 stops at 3 iterations", &kSand, 10, 2, false, false, 3},
        {"sand 30 method 3 given baseflow", &kSand, 30, 3, true, false, 100},
        {"loam 10 method 3 pond", &kLoam, 10, 3, false, true, 100},
        {"loam 30 method 2 given baseflow", &kLoam, 30, 2, true, false, 100},
        {"clay 10 method 2 pond given baseflow", &kClay, 10, 2, true, true, 100},
        {"clay 30 method 3", &kClay, 30, 3, false, false, 100},
        // Rare rain, the table fed from below: water rises from the table to the roots.
        {"capillary rise over a water table, loam 30", &kLoam, 30, 2, true, false, 100, 0.01, 0.55},
        {"capillary rise over a water table, sand 10", &kSand, 10, 2, true, false, 100, 0.01, 0.55},
        // Macropores fill the layers down to 0.8 m past the matrix, the pond's water too.
        {"macropores, loam 10 method 3 pond", &kLoam, 10, 3, false, true, 100, 0.08, 0.45, true},
        {"macropores, clay 30 method 2 given baseflow", &kClay, 30, 2, true, false, 100, 0.08, 0.45,
         true},
        {"river exchange, loam 30", &kLoam, 30, 2, true, false, 100, 0.08, 0.4, false, true},
    };
    long predicted = 0;  // probes of the walked searches decided without their lookups
    long looked = 0;
    for (const RandomYear& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        long boundaries = 0;
        long different = 0;
        long walkedDown = 0;  // searches that reversed at every probe
        richards::LimiterProbes probes;
        auto limiter = [&](const SoilRecord& soil, const richards::Column& column, int k,
                           double& interflowK, double qAbove, double qK, double qBelow, double dtw)
        {
            double walkedInterflow = interflowK;
            const double walked = richards::BalanceLayerFluxBySearch(
                soil, column, k, walkedInterflow, qAbove, qK, qBelow, dtw);
            const double q = richards::BalanceLayerFlux(soil, column, k, interflowK, qAbove, qK,
                                                        qBelow, dtw, probes);
            ++boundaries;
            if (std::memcmp(&q, &walked, sizeof q) != 0 ||
                std::memcmp(&interflowK, &walkedInterflow, sizeof q) != 0)
            {
                ++different;
            }
            if (q != 0.0 && std::fabs(q) <= 0x1p-50 * std::fabs(qK))
            {
                ++walkedDown;
            }
            return q;
        };
        EXPECT_LT(RunRandomYear(cs, limiter), 1e-8) << "mm";
        EXPECT_EQ(macroporeTotal_ > 1.0, cs.macropores) << macroporeTotal_ << " mm";
        EXPECT_EQ(different, 0) << "of " << boundaries << " boundaries";
        EXPECT_GT(walkedDown, 100) << "of " << boundaries << " boundaries";
        predicted += probes.predicted;
        looked += probes.looked;
    }
    // The walks' probes are predicted where both contents stay inside one segment of the table
    // (some 30 % of them here; the others cross segments or reach saturation).
    EXPECT_GT(predicted, looked / 10) << looked << " probes looked up";
}

}  // namespace
