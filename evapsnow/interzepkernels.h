#pragma once

// The canopy of one cell, layer by layer: what a vegetation layer catches of the water arriving
// from above, what it passes on, and what evaporates from its storage; and a tracer carried
// through the storage of a single layer. Water amounts are mm per step over the cell's
// unglacierized part.
namespace interceptionkernel
{

// Storage capacity (mm) of a layer of leaf area index lai: intercepCap mm per unit of leaf area
// index from the land-use table, or, where the table gives none (negative), maxThickness.
double Capacity(double intercepCap, double lai, double maxThickness);

struct LayerWater
{
    double throughfall = 0.0;  // mm passed on: the uncovered share and the overflow
    double overflow = 0.0;     // mm of the storage above its capacity
    double evaporation = 0.0;  // mm evaporated from the storage
};

// One layer covering the share cover of the cell: input reaches it, cover input enters its
// storage, the rest and what exceeds capacity pass on, then the storage evaporates up to the
// potential transpiration, or with fromInterceptionPotential up to the potential interception
// evaporation. The potential transpiration is lowered by the evaporation (at most to 0).
LayerWater Layer(double input, double cover, double capacity, bool fromInterceptionPotential,
                 double potentialInterception, double& storage, double& potentialTranspiration);

// A tracer in the storage of a single layer over the step, before the storage evaporates.
// Radioactive tracers decay by decayFactor first (1 for a stable tracer). content is the mass in
// the storage for a tracer that stays behind when water evaporates, else its concentration;
// the result is the concentration of the throughfall. storageBefore is the storage (mm) before
// the step's input entered it; maxConcentration bounds what the overflow carries away.
struct TracerLayer
{
    double input = 0.0;     // mm reaching the layer
    double cover = 0.0;     // share of the cell the layer covers
    double capacity = 0.0;  // mm
    double storageBefore = 0.0;
};
double CarryTracer(const TracerLayer& layer, bool evaporating, double decayFactor,
                   double inputConcentration, double maxConcentration, double& content);

}  // namespace interceptionkernel
