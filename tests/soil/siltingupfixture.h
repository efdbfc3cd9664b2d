#pragma once

// The silting-up sub-model in tests: its section text and a basin with the grids and tables the
// settings, the interpolation, interception and the surface routing would provide.

#include <sstream>
#include <string>
#include <vector>

#include "soil/siltingup.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"
#include "tests/evapsnow/modelworld.h"

namespace siltinguptest
{

using evapsnowtest::Constant;
using evapsnowtest::kNodata;
using SiltingUpWorld = evapsnowtest::ModelWorld<siltingupclass>;

// The section "[SiltingUpModel]", each part from a field a test may change.
struct Section
{
    double timeStep = 60.0;  // minutes
    std::string method = "1 method";
    std::string outputs =
        "sdisp.stat 0\nqdsu.stat 0\ncv.grd\n0\nrp.grd\n0\nek.grd\n0\ntsbb.grd\n0\nqdsu.grd\n0\n";
    std::string codes = "1 2";
    std::string pauses = "0.1 0.1";  // days
    std::string readGrids = "0";
    std::string tail;  // method 2 parameters or method 3 formulas

    std::string Text() const
    {
        std::ostringstream text;
        text << "[SiltingUpModel]\n1 flow control\n"
             << timeStep << " time step\n"
             << method << "\n"
             << outputs << codes << "\n"
             << pauses << "\n"
             << readGrids << " readgrid\n"
             << tail;
        return text.str();
    }
};

// Land use 1 is tilled on days 100 and 300, land use 2 never; soil 1 is a loam of 40 % sand,
// 40 % silt and 20 % clay with silting-up parameters 1..10, soil 2 a clay without sand.
struct Tables
{
    std::vector<LanduseRecord> landuse;
    std::vector<SoilRecord> soils;

    void Attach(SiltingUpWorld& world)
    {
        landuse.assign(3, LanduseRecord(1));
        landuse[0].Code = 2;
        for (int k = 1; k <= 2; ++k)
        {
            // A residue coverage of 0.01 the year round.
            landuse[k].Method = 2;
            landuse[k].SetJulDays(std::vector<int>{1, 366});
            landuse[k].AltDep = {0.0, 0.0, 0.0};
            landuse[k].SR_ResidCovrg = {0.01, 0.01, 0.01};
        }
        landuse[1].Code = 1;
        const int days[] = {100, 300};
        landuse[1].SetSoilTillage(days);
        landuse[2].Code = 2;
        landuse[2].SetSoilTillage({});
        soils.assign(3, SoilRecord(0));
        soils[0].code = 2;
        soils[1] = SoilRecord(1);
        soils[1].name = "loam";
        soils[1].sand = 0.4;
        soils[1].silt = 0.4;
        soils[1].clay = 0.2;
        for (int i = 1; i <= 10; ++i)
        {
            soils[1].siltingUpParameters[i] = i;
        }
        soils[2] = SoilRecord(2);
        soils[2].name = "clay";
        soils[2].sand = 0.0;
        soils[2].silt = 0.3;
        soils[2].clay = 0.7;
        world.Args().landuseTable = landuse.data();
        world.Args().soilTable = soils.data();
    }
};

// The inputs: rain on "precipitation", soil 1, land use 1 with a vegetation cover of 0.19 (0.2
// with the residue's 0.01), an empty surface storage. without: a grid left out.
inline void AddInputs(SiltingUpWorld& world, const std::string& without = "")
{
    const auto add = [&](const std::string& name, double value)
    {
        if (name != without)
        {
            world.Add(name, Constant(value));
        }
    };
    add("precipitation", 0.0);
    add("soil_types", 1.0);
    add("landuse1", 1.0);
    add("vegetation_coverage_degree1", 0.19);
    add("SurfStorSiltingUp", 0.0);
}

}  // namespace siltinguptest
