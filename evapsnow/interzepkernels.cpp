/*
 * Splits the water reaching one vegetation layer into what passes, what is stored and what
 * evaporates, and moves a tracer through the same storage. CarryTracer works out the passing and
 * overflowing water again from the storage before the step, so it has to run before Layer, which
 * changes that storage in place, and both need the same input, cover and capacity.
 */
#include "evapsnow/interzepkernels.h"

#include <algorithm>

namespace interceptionkernel
{

namespace
{

// (a wa + b wb) / (wa + wb), 0 when the weights add up to 0.
double WeightedMean(double a, double b, double wa, double wb)
{
    const double weight = wa + wb;
    return weight != 0.0 ? (a * wa + b * wb) / weight : 0.0;
}

}  // namespace

double Capacity(double intercepCap, double lai, double maxThickness)
{
    return intercepCap < 0.0 ? lai * maxThickness : intercepCap * lai;
}

LayerWater Layer(double input, double cover, double capacity, bool fromInterceptionPotential,
                 double potentialInterception, double& storage, double& potentialTranspiration)
{
    LayerWater w;
    w.throughfall = (1.0 - cover) * input;
    storage += cover * input;
    // With input 10 mm, cover 0.6, capacity 2 and 1 mm stored, 4 mm pass and the storage rises to
    // 7; 5 overflow, so 9 mm leave.
    if (storage > capacity)
    {
        w.overflow = storage - capacity;
        w.throughfall += w.overflow;
        storage = capacity;
    }
    if (fromInterceptionPotential)
    {
        w.evaporation = std::min(storage, potentialInterception);
        // The interception potential may exceed the transpiration potential, so the reduction is
        // capped: 2 mm evaporated against 1.5 leaves 0, not -0.5.
        potentialTranspiration -= std::min(w.evaporation, potentialTranspiration);
    }
    else
    {
        w.evaporation = std::min(storage, potentialTranspiration);
        potentialTranspiration -= w.evaporation;
    }
    storage -= w.evaporation;
    return w;
}

double CarryTracer(const TracerLayer& layer, bool evaporating, double decayFactor,
                   double inputConcentration, double maxConcentration, double& content)
{
    const double passing = (1.0 - layer.cover) * layer.input;  // mm, before the overflow
    const double entering = layer.cover * layer.input;         // mm
    const double filled = layer.storageBefore + entering;      // mm, before the cut
    const double overflow = std::max(filled - layer.capacity, 0.0);
    content *= decayFactor;
    if (evaporating)
    {
        double concentration = inputConcentration;
        content = WeightedMean(content, inputConcentration, layer.storageBefore, entering);
        if (overflow > 0.0)
        {
            concentration = WeightedMean(content, concentration, overflow, passing);
        }
        return concentration;
    }
    double mass = passing * inputConcentration;  // leaving with the throughfall
    content += entering * inputConcentration;
    if (overflow > 0.0)
    {
        // With 4 mm filled, 1 mm overflowing and mass 8, the share is 2; a maximum concentration
        // of 1.5 lets 1.5 leave and 6.5 stay.
        const double share = filled > 0.0 ? overflow / filled * content : 0.0;
        const double leaving = std::min(share, overflow * maxConcentration);
        content -= leaving;
        mass += leaving;
    }
    const double throughfall = passing + overflow;
    return throughfall > 0.0 ? mass / throughfall : 0.0;
}

}  // namespace interceptionkernel
