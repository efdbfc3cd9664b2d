#pragma once

// The interception sub-model in tests: its section text and a basin with the grids the settings,
// the land-use table, the interpolation and evapotranspiration would provide.

#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/interzep.h"
#include "tables/landuserecord.h"
#include "tests/evapsnow/modelworld.h"

namespace interceptiontest
{

using evapsnowtest::Constant;
using evapsnowtest::kNodata;
using InterceptionWorld = evapsnowtest::ModelWorld<interzeptionsmodellklasse>;

// The section "[interception_model]", each line from a field a test may change.
struct Section
{
    double timeStep = 1440.0;  // minutes
    std::string method = "1";
    std::string outputs =
        "throughfall.grd\n0\nthroughfall.stat 0\nevaporation.grd\n0\nevaporation.stat 0\n"
        "storage.grd\n0\nstorage.stat 0\n";
    std::string thickness = "0.35";
    int readGrids = 0;

    std::string Text() const
    {
        std::ostringstream text;
        text << "[interception_model]\n1 flow control\n"
             << timeStep << " time step\n"
             << method << " method\n"
             << outputs << thickness << " maximum water layer thickness (mm)\n"
             << readGrids << " read the storage grids\n";
        return text.str();
    }
};

// Land uses 1 (IntercepCap 0.3 mm) and 2 (no IntercepCap: the section's thickness); layers
// 1..layers of land use 1 with leaf area index 4 and cover 0.8 everywhere, and the potentials of
// the evapotranspiration at 0. With several layers the multilayer table says so. without: a grid
// left out.
inline void AddInputs(InterceptionWorld& world, std::vector<LanduseRecord>& landuse,
                      std::vector<MultiLayerLanduseRecord>& multiLayer, int layers = 1,
                      const std::string& without = "")
{
    landuse.assign(3, LanduseRecord(1));
    landuse[0].Code = 2;
    landuse[1].Code = 1;
    landuse[1].IntercepCap = 0.3;
    landuse[2].Code = 2;
    landuse[2].IntercepCap = -1.0;
    world.Args().landuseTable = landuse.data();
    multiLayer.assign(2, MultiLayerLanduseRecord{});
    multiLayer[0].Code = 1;
    multiLayer[1].LayerCount = layers;
    world.Args().multiLayerTable = layers > 1 ? multiLayer.data() : nullptr;
    const auto add = [&](const std::string& name, double value)
    {
        if (name != without)
        {
            world.Add(name, Constant(value));
        }
    };
    add("precipitation", 0.0);
    for (int k = 0; k <= layers; ++k)
    {
        const std::string n = std::to_string(k);
        if (k > 0)
        {
            add("landuse" + n, 1.0);
            add("leaf_area_index" + n, 4.0);
            add("vegetation_coverage_degree" + n, 0.8);
        }
        add("pot_transpiration" + n, 0.0);
        add("potential_InterceptionEvap" + n, 0.0);
        add("real_transpiration" + n, 0.0);
    }
}

}  // namespace interceptiontest
