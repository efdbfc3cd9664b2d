#pragma once

// The snow sub-model in tests: its section text and a basin with the grids the settings, the
// interpolation and evapotranspiration would provide.

#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/snowmod.h"
#include "tables/landuserecord.h"
#include "tests/evapsnow/modelworld.h"

namespace snowtest
{

using evapsnowtest::Constant;
using evapsnowtest::kNodata;
using SnowWorld = evapsnowtest::ModelWorld<schneemodellklasse>;

// The section "[snow_model]", each line from a field a test may change.
struct Section
{
    int controlFlag = 1;
    double timeStep = 1440.0;  // minutes
    std::string method = "1";
    std::string parameters =
        "1.0 transzone\n0.5 T0R\n0.0 T0\n0.1 CWH\n0.5 CRFR\n3.0 C0\n2.0 C1\n0.5 C2\n0.01 z0\n"
        "1.0 RMFMIN\n2.5 RMFMAX\n0.5 ALBsnow_min\n0.9 ALBsnow_max\n";
    std::string outputs =
        "rain.grd\n0\nrain.stat 0\nsnow.grd\n0\nsnow.stat 0\nsnowdays.grd\n0\nsnowdays.stat 0\n"
        "snowage.grd\n0\nsnowage.stat 0\nalbedo.stat 0\nsnowout.grd\n0\nsnowout.stat 0\n"
        "meltout.grd\n0\nmeltout.stat 0\nsolid.grd\n0\nliquid.grd\n0\ntotal.stat 0\n"
        "total.grd\n0\n";
    int readStorageGrids = 0;
    std::string extra =
        "snowtemp.grd\n0\nsnowtemp.stat 0\nsurftemp.grd\n0\nsurftemp.stat 0\n"
        "input_mass.grd\n0\ninput_mass.stat 0\nmobile_mass.grd\n0\nmobile_mass.stat 0\n"
        "deposition.grd\n0\ndeposition.stat 0\n55 maxDepositionSlope\n1 maxDepositionFactor\n"
        "30 minSlideSlope\n0.01 slideMassFrac\n1 LWINcorr\n1 LWOUTcorr\n1.0 EnBalScaling\n";

    std::string Text() const
    {
        std::ostringstream text;
        text << "[snow_model]\n"
             << controlFlag << " flow control\n"
             << timeStep << " time step\n"
             << method << " method\n"
             << parameters << outputs << readStorageGrids << " read storage grids\n";
        if (std::stoi(method) > 4)
        {
            text << extra;
        }
        return text.str();
    }
};

// The grids every snow run needs, meadow land use (albedo 0.2) and 450 m and more of elevation.
// without: a grid left out.
inline void AddInputs(SnowWorld& world, std::vector<LanduseRecord>& landuse,
                      const std::string& without = "")
{
    landuse.assign(2, LanduseRecord(1));
    landuse[0].Code = 1;
    landuse[1].Method = 2;
    landuse[1].SetJulDays(std::vector<int>{1, 366});
    landuse[1].Albedo = {0.2, 0.2, 0.2};
    landuse[1].AltDep = {0.0, 0.0, 0.0};
    world.Args().landuseTable = landuse.data();
    world.Register("zonegrid_soilmodel", world.Grid("zones"));
    const auto add = [&](const std::string& name, double value)
    {
        if (name != without)
        {
            world.Add(name, Constant(value));
        }
    };
    add("landuse1", 1.0);
    add("albedo", 0.2);
    add("precipitation", 0.0);
    add("temperature", 0.0);
    add("temperature_night", 0.0);
    add("wind_speed", 2.0);
    add("vapor_pressure", 6.0);
    add("deposition_index", 0.0);
    add("cloudiness", 0.5);
    add("air_humidity", 0.7);
    add("AspectCorrectedGlobalRadiation", 2000.0);
    add("snow_evaporation", 0.0);
    // Snow slides: 35 degrees everywhere, a quarter of the released snow to each neighbour.
    add("slope_angle", 35.0);
    for (const char* name :
         {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4"})
    {
        add(name, 0.25);
    }
}

}  // namespace snowtest
