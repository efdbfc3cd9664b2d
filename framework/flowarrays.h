#pragma once

#include <vector>

// Runoff of the subbasins handed between the soil model, the surface routing, snow, irrigation,
// groundwater and the discharge routing: arrays[flowIndex][subbasin], flow index 0 water (mm per
// time step) and 1 to 9 the tracers (concentrations), subbasins from 1 (element 0 unused). The
// sub-model that allocates the arrays owns them; receivers keep the pointer for the whole run.
using SubbasinFlowArray = double**;

// A SubbasinFlowArray with its storage: flow indexes 0..T, subbasins 0..n, all 0 when allocated.
struct OwnedFlowArray
{
    std::vector<double> values;
    std::vector<double*> indexes;
    void Allocate(int flowIndexes, int subbasins);
    void Release();
    SubbasinFlowArray Get() { return indexes.empty() ? nullptr : indexes.data(); }
};
