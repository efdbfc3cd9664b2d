#pragma once

// The soil model's world in the benchmarks: its section, the grids of the other sub-models and a
// soil table of two types with the given number of layers.
#include <string>
#include <vector>

#include "benchmarks/benchbasin.h"
#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace soilbench
{

// The tables the arguments point to; they live as long as the model.
struct SoilTables
{
    std::vector<SoilRecord> soils;
    std::vector<LanduseRecord> landuses;
    std::vector<IrrigationRule> rules;
};

// The "[unsatzon_model]" section: method 2, no ponds or clay, statistics and grids without files,
// no control cell, a cold start with the table at 1 / 2.5 of the profile. subbasinLines: the codes
// line, then the six parameter lines.
inline std::string UnsatzonSectionText(int timeStepMinutes, int drainage,
                                       const std::vector<std::string>& subbasinLines)
{
    std::string text = "[unsatzon_model]\n1\n" + std::to_string(timeStepMinutes) +
                       "\n2 method\n0\n0\n" + std::to_string(drainage) +
                       " drainage\n0\n1e-8\n2.5\n";
    for (const char* name : {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond",
                             "qd", "qi", "qb", "qg", "gwin", "gwex", "macro", "infilt"})
    {
        text += std::string(name) + ".stat 0\n";
    }
    for (int i = 0; i < 24; ++i)
    {
        text += "grid" + std::to_string(i) + "\n0\n";
    }
    text += "0 0\nqbottom\ntheta\nhhyd\nother\netr\ninterflow\n";
    for (const std::string& line : subbasinLines)
    {
        text += line + "\n";
    }
    return text + "0 cold start\nstate\n";
}

// The section of the construction and step benchmarks: daily, with drains, one subbasin group.
inline std::string SectionText()
{
    return UnsatzonSectionText(1440, 1, {"1 4", "1 1", "1 1", "1 1", "1 1", "1 1", "1 1"});
}

// Divides the basin with the soil section and puts the grids and tables in place.
inline void SetUpSoilBasin(benchbasin::Basin& basin, int layers, SoilTables& tables)
{
    basin.Divide(SectionText());
    benchbasin::GridStore& store = basin.Store();
    const int first = basin.First();
    const int last = basin.Last();
    SubModelArguments& args = basin.Args();
    // The subbasins are the zones of the basin.
    store.Put("zonegrid_soilmodel", args.gridPool[1].data);
    for (const char* name :
         {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
          "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
          "pot_transpiration1", "real_transpiration0", "real_transpiration1",
          "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
          "drainage_distance", "irrigation_codes"})
    {
        store.Make(name, first, last, 1.0);
    }
    store.Make("root_depth1", first, last, 0.4);
    store.Make("slope_angle", first, last, 5.0);
    // Drains halfway down the profile of layers 0.05 m, 0.10 m, ... thick.
    store.Make("drainage_depth", first, last, 0.0125 * layers * (layers + 1));
    double** soilTypes = store.Make("soil_types", first, last, 1.0);
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= args.ncols; ++c)
        {
            soilTypes[r][c] = 1 + (r + c) % 2;
        }
    }

    std::vector<SoilRecord>& soils = tables.soils;
    soils.assign(3, SoilRecord{});
    soils[0].code = 2;
    for (int s = 1; s <= 2; ++s)
    {
        SoilRecord& soil = soils[s];
        soil.code = s;
        soil.AllocateLayers(layers);
        soil.maxratio = 1000.0;
        for (int k = 1; k <= layers; ++k)
        {
            soil.thickness[k] = 0.05 * k;
            soil.theta_sat[k] = 0.4 + 0.02 * s;
            soil.theta_res[k] = 0.05;
            soil.alpha[k] = 1.0 + s;
            soil.Par_n[k] = 1.4;
            soil.Par_m[k] = 1.0 - 1.0 / 1.4;
            soil.ksat[k] = 1e-5;
            soil.BuildSoilTables(k);
        }
    }
    std::vector<LanduseRecord>& landuses = tables.landuses;
    landuses.assign(2, LanduseRecord{});
    landuses[0].Code = 1;
    landuses[1].HReduDry = 5.0;
    std::vector<IrrigationRule>& rules = tables.rules;
    rules.assign(2, IrrigationRule{});
    rules[0].code = 1;
    rules[1].code = 1;
    rules[1].method = 1;
    rules[1].psi_dry = 20.0;
    rules[1].psi_wet = 3.45;
    args.soilTable = soils.data();
    args.landuseTable = landuses.data();
    args.irrigationTable = rules.data();
}

}  // namespace soilbench
