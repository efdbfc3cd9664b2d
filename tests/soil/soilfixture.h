#pragma once

// The world of the soil model in tests: the basin world with the grids the settings object and the
// evapotranspiration sub-model provide, a soil table of two types, the section texts and the soil
// model with its protected state in view.

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "soil/unsatzon.h"
#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"
#include "tests/support/basinworld.h"
#include "tests/support/thrown.h"

namespace soiltest
{

using tarnutest::Basin;
using tarnutest::kNodata;
using tarnutest::kNoFailure;
using tarnutest::ThrownCode;

// Layer thicknesses of both soil types (m): bottoms at 0.25, 0.75 and 1.5 m, sums exact in binary.
inline const std::vector<double> kThicknesses = {0.25, 0.5, 0.75};

// "[unsatzon_model]" and the sections beside it, each line from a field a test may change.
struct Section
{
    int controlFlag = 1;
    int timeStep = 1440;  // minutes
    int method = 2;
    int surfaceInteraction = 0;
    int ponding = 0;
    int drainage = 0;
    int clay = 0;
    std::string iniGwLevel = "2";
    std::array<std::string, kSoilStatisticCount> statistics = {
        "qdrain.stat 0", "gwstand.stat 0", "gwn.stat 0",   "sb1.stat 0",
        "sb2.stat 0",    "root.stat 0",    "infex.stat 0", "pond.stat 0",
        "qd.stat 0",     "qi.stat 0",      "qb.stat 0",    "qg.stat 0",
        "gwin.stat 0",   "gwex.stat 0",    "macro.stat 0", "infilt.stat 0"};
    std::array<std::string, kSoilGridCount> grids = {
        "sb05.asc",   "sb1.asc",     "wurz.asc",    "theta.stk",  "hh.stk",      "hgeo.stk",
        "qunten.stk", "gwstand.asc", "gwtheta.asc", "gwn.asc",    "gwlevel.asc", "qdrain.asc",
        "satt.asc",   "infex.asc",   "qd.asc",      "qi.asc",     "deltagw.asc", "gwin.asc",
        "gwex.asc",   "pond.asc",    "uprise.asc",  "percol.asc", "macro.asc",   "irrig.asc"};
    std::array<int, kSoilGridCount> writeCodes{};
    std::string controlCell = "0 0";
    std::array<std::string, kSoilPointFileCount> pointFiles = {
        "qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"};
    // Values for subbasin codes 0, 1 and 2 where code 0 is a zone, a comment otherwise.
    std::string codes = "1 2";
    std::array<std::string, 6> parameters = {"3 3 3",       "8 8 8",          "14 14 14",
                                             "0.4 0.4 0.4", "0.01 0.01 0.01", "0.1 0.1 0.1"};
    int readGrids = 0;
    std::string storage = "state.txt";
    std::string methodThree = "60 minimum step\nsubsteps.stat 0\nsubsteps.asc\n0\n";
    std::string others;  // further sections

    std::string Text() const
    {
        std::ostringstream text;
        text << "[unsatzon_model]\n"
             << controlFlag << " flow control\n"
             << timeStep << " time step\n"
             << method << " method\n"
             << surfaceInteraction << " surface water interaction\n"
             << ponding << " ponding\n"
             << drainage << " drainage\n"
             << clay << " clay\n1e-8 k_sat of the clay layer\n"
             << iniGwLevel << " ini_gw_level\n";
        for (const std::string& s : statistics)
        {
            text << s << "\n";
        }
        for (int i = 0; i < kSoilGridCount; ++i)
        {
            text << grids[i] << "\n" << writeCodes[i] << " write code\n";
        }
        text << controlCell << " control cell\n";
        for (const std::string& p : pointFiles)
        {
            text << p << "\n";
        }
        text << codes << "\n";
        for (const std::string& p : parameters)
        {
            text << p << "\n";
        }
        text << readGrids << " read grids\n" << storage << "\n";
        if (method == 3)
        {
            text << methodThree;
        }
        text << "\n" << others;
        return text.str();
    }
};

// "[heat_transfer]" switched on with the default parameters and the given heat method.
inline std::string HeatSection(int controlFlag = 1, int method = 1)
{
    return "[heat_transfer]\n" + std::to_string(controlFlag) + "\n" + std::to_string(method) +
           " method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
           "2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemper.txt\nthaw.stat 0\n"
           "temper.stk\n0\nthaw.asc\n0\n";
}

// The soil model with its protected state in view.
class SoilProbe : public unsatzonmodellklasse
{
public:
    using unsatzonmodellklasse::dumpCounter_;
    using unsatzonmodellklasse::glacierShares_;
    using unsatzonmodellklasse::heat_;
    using unsatzonmodellklasse::initialTemperaturesPending_;
    using unsatzonmodellklasse::layerCount_;
    using unsatzonmodellklasse::LinkGroundwater;
    using unsatzonmodellklasse::lowerBoundaryHeatFluxPresent_;
    using unsatzonmodellklasse::optionTags_;
    using unsatzonmodellklasse::permafrostKsat_;
    using unsatzonmodellklasse::pointFiles_;
    using unsatzonmodellklasse::poolIndices_;
    using unsatzonmodellklasse::riverLinks_;
    using unsatzonmodellklasse::section_;
    using unsatzonmodellklasse::siltingUpSource_;
    using unsatzonmodellklasse::SoilColumnStepBody;
    using unsatzonmodellklasse::temperatureFile_;
    using unsatzonmodellklasse::tuning_;
    using unsatzonmodellklasse::unsatzonmodellklasse;

    // When set, takes the place of the flux limiter at every boundary.
    using Limiter = std::function<double(const SoilRecord&, const richards::Column&, int, double&,
                                         double, double, double, double)>;
    Limiter limiter;
    // When set, takes the place of the Darcy flux at every boundary.
    std::function<double(double, double, double, double, double)> layerFlux;

protected:
    double LayerFlux(double k, double hUpper, double hLower, double dzUpper,
                     double dzLower) override
    {
        return layerFlux ? layerFlux(k, hUpper, hLower, dzUpper, dzLower)
                         : unsatzonmodellklasse::LayerFlux(k, hUpper, hLower, dzUpper, dzLower);
    }
    double BalanceLayerFlux(const SoilRecord& soil, const richards::Column& column, int k,
                            double& interflowK, double qAbove, double qK, double qBelow,
                            double dtw) override
    {
        return limiter ? limiter(soil, column, k, interflowK, qAbove, qK, qBelow, dtw)
                       : unsatzonmodellklasse::BalanceLayerFlux(soil, column, k, interflowK, qAbove,
                                                                qK, qBelow, dtw);
    }
};

// A soil type with van Genuchten layers (alpha 2/m, n 1.5) of the given saturated contents.
inline SoilRecord SoilType(int code, double thetaSat,
                           const std::vector<double>& thicknesses = kThicknesses)
{
    SoilRecord soil(code);
    const int layers = static_cast<int>(thicknesses.size());
    soil.AllocateLayers(layers);
    soil.totalSoilDepth = 0.0;
    soil.maxratio = 1000.0;
    for (int k = 1; k <= layers; ++k)
    {
        soil.thickness[k] = thicknesses[k - 1];
        soil.totalSoilDepth += soil.thickness[k];
        soil.theta_sat[k] = thetaSat;
        soil.theta_res[k] = 0.05;
        soil.alpha[k] = 2.0;
        soil.Par_n[k] = 1.5;
        soil.Par_m[k] = 1.0 - 1.0 / 1.5;
        soil.ksat[k] = 1e-5;
        soil.BuildSoilTables(k);
    }
    return soil;
}

// The basin with what the soil model needs in the pool: soil types 1 (theta_sat 0.45, even
// columns) and 2 (0.40, odd columns), one land use with HReduDry 5 m and root depth 0.4 m.
class SoilWorld : public tarnutest::BasinWorld
{
public:
    SoilWorld(DiagStream& diag, const Basin& basin, bool whole = false)
        : BasinWorld(diag, basin, whole)
    {
        Register("zonegrid_soilmodel", Grid("zones"));
        soils_.push_back(SoilRecord(2));
        soils_.push_back(SoilType(1, 0.45));
        soils_.push_back(SoilType(2, 0.40));
        landuses_.resize(2);
        landuses_[0].Code = 1;
        landuses_[1].Code = 1;
        landuses_[1].HReduDry = 5.0;
        Args().soilTable = soils_.data();
        Args().landuseTable = landuses_.data();
        Add("landuse1", tarnutest::Constant(1.0));
        Add("root_depth1", tarnutest::Constant(0.4));
        for (const char* name :
             {"vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
              "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
              "pot_transpiration1", "real_transpiration0", "real_transpiration1",
              "SurfaceEvaporationResistance", "albedo", "potential_evaporation",
              "real_evaporation"})
        {
            Add(name, tarnutest::Constant(1.0));
        }
        Add("slope_angle", [](int r, int) { return 10.0 * r; });
        Add("soil_types", [](int, int c) { return c % 2 == 0 ? 1.0 : 2.0; });
    }
    ~SoilWorld() override = default;

    // Builds the soil model from text; the one built before is released first.
    int Build(const std::string& text)
    {
        model_.reset();
        WriteControlFile(text);
        int status = -1;
        model_ = std::make_unique<SoilProbe>(status, Args(), "unsatzon_model");
        return status;
    }
    SoilProbe& Model() { return *model_; }
    void Release() { model_.reset(); }
    std::vector<SoilRecord>& Soils() { return soils_; }
    // Soil types 1 and 2 of the given layer thicknesses (m).
    void SetLayers(const std::vector<double>& thicknesses)
    {
        soils_ = {SoilRecord(2), SoilType(1, 0.45, thicknesses), SoilType(2, 0.40, thicknesses)};
        Args().soilTable = soils_.data();
    }
    std::vector<LanduseRecord>& Landuses() { return landuses_; }
    const SoilRecord& SoilAt(int /*row*/, int column) { return soils_[column % 2 == 0 ? 1 : 2]; }
    Matrix3D Stack(const std::string& name) { return Pool()[Index(name)].stack; }
    // The grids, then stack levels first..last, of every cell in row order; notOwn at the cells of
    // other instances, so that decompositions compare cell by cell.
    template <std::size_t G, std::size_t S>
    std::vector<double> CollectOwn(const char* const (&grids)[G], const char* const (&stacks)[S],
                                   int first, int last, double notOwn)
    {
        std::vector<double> values;
        for (int r = 1; r <= Rows(); ++r)
        {
            for (int c = 1; c <= Columns(); ++c)
            {
                const bool own = Own(r, c);
                for (const char* name : grids)
                {
                    values.push_back(own ? Grid(name)[r][c] : notOwn);
                }
                for (const char* name : stacks)
                {
                    for (int k = first; k <= last; ++k)
                    {
                        values.push_back(own ? Stack(name)[r][c][k] : notOwn);
                    }
                }
            }
        }
        return values;
    }

private:
    std::vector<SoilRecord> soils_;
    std::vector<LanduseRecord> landuses_;
    std::unique_ptr<SoilProbe> model_;
};

// The values of a binary stack file of doubles, cell after cell in row order, levels 0..L of each.
inline std::vector<double> ReadDoubleStack(const std::string& path)
{
    constexpr int kHeaderValues = 12;
    std::vector<double> values;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        return values;
    }
    double value = 0.0;
    for (int i = 0; std::fread(&value, sizeof value, 1, file) == 1; ++i)
    {
        if (i >= kHeaderValues)
        {
            values.push_back(value);
        }
    }
    std::fclose(file);
    return values;
}

// The line of a model log that begins with start, empty when there is none.
inline std::string LogLine(const std::string& log, const std::string& start)
{
    const std::size_t at = log.find(start);
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
}

// The number behind the last ": " of a log line (NaN when there is none).
inline double LoggedNumber(const std::string& line)
{
    const std::size_t colon = line.rfind(": ");
    return colon == std::string::npos ? std::nan("") : std::stod(line.substr(colon + 2));
}

// An ASCII grid file of the test geometry (1000 m cells from (0, 0)).
inline void WriteAsciiGrid(const std::string& path, int nrows, int ncols,
                           const tarnutest::CellFunction& value)
{
    std::ostringstream text;
    text << "ncols " << ncols << "\nnrows " << nrows
         << "\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            text << value(r, c) << (c < ncols ? " " : "\n");
        }
    }
    tarnutest::WriteTextFile(path, text.str());
}

}  // namespace soiltest
