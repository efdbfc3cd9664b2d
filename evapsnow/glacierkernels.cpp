/*
 * Computes melt, firn layers, snow transfer and runoff for one cell or reservoir at a time. The
 * functions keep no state: they work on the values, packs and layer arrays handed in. Factors
 * supplies the melt per degree, the snow step tells how much snow melted, and the ice and firn
 * functions take that amount off before melting what lies below.
 */
#include "evapsnow/glacierkernels.h"

#include <algorithm>
#include <cmath>

namespace glacierkernel
{

MeltFactors Factors(bool withRadiation, double DDFsnow, double DDFfirn, double DDFice, double MF,
                    double stepsPerDay, double radiation, double Asnow, double Aice, double debris)
{
    MeltFactors f;
    if (withRadiation)
    {
        // With MF 2.4, 24 steps a day, radiation 500 and Asnow 0.0002 this is 0.1 + 0.1 = 0.2 mm
        // per degree and step.
        f.snow = MF / stepsPerDay + radiation * Asnow;
        f.firn = f.snow;
        f.ice = debris * (MF / stepsPerDay + radiation * Aice);
    }
    else
    {
        f.snow = DDFsnow / stepsPerDay;
        f.firn = DDFfirn / stepsPerDay;
        f.ice = debris * DDFice / stepsPerDay;
    }
    return f;
}

SnowMelt IndexSnowStep(snowkernel::Pack& pack, double snowfall, double rainfall, double factor,
                       double t, double t0, double CWH)
{
    SnowMelt out;
    // Taken before the new snow enters, so that snow falling on bare ground does not melt in the
    // same step.
    const double before = pack.solid + pack.liquid;
    pack.solid += snowfall;
    pack.liquid += rainfall;
    if (t > t0 && before > 0.0)
    {
        out.melt = std::min(pack.solid, factor * (t - t0));
        pack.liquid += out.melt;
        pack.solid -= out.melt;
        // Uses the solid storage after melt: 10 mm solid and 1 mm liquid with 2 mm melt and CWH
        // 0.1 hold 0.8 of 3 mm, so 2.2 mm flow out.
        const double capacity = CWH * pack.solid;
        if (pack.liquid > capacity)
        {
            out.outflow = pack.liquid - capacity;
            if (out.melt > 0.0)
            {
                out.meltOnly = out.outflow;
            }
            pack.liquid = capacity;
        }
    }
    pack.total = pack.solid + pack.liquid;
    return out;
}

IceFirnMelt StaticMelt(double iceFirn, double excess, const MeltFactors& factors, double snowMelt)
{
    IceFirnMelt m;
    if (iceFirn == 1.0)
    {
        m.ice = std::max(excess * factors.ice - snowMelt, 0.0);
    }
    else if (iceFirn == 2.0)
    {
        m.firn = std::max(excess * factors.firn - snowMelt, 0.0);
    }
    return m;
}

IceFirnMelt DynamicMelt(bool hasFirn, double excess, const MeltFactors& factors, double snowMelt)
{
    IceFirnMelt m;
    if (hasFirn)
    {
        m.firn = std::max(excess * factors.firn - snowMelt, 0.0);
    }
    else
    {
        m.ice = std::max(excess * factors.ice - snowMelt, 0.0);
    }
    return m;
}

double TakeFromFirn(double* levels, int layers, double melt, double nodata)
{
    double rest = melt;
    double sum = 0.0;
    // Runs on after the melt is covered, to clear nodata and complete the sum. Layers of 5 and 10
    // mm with 8 mm melt become 0 and 7.
    for (int k = 1; k <= layers; ++k)
    {
        double& layer = levels[k];
        if (layer == nodata)
        {
            layer = 0.0;
        }
        if (rest > 0.0)
        {
            const double taken = std::min(layer, rest);
            layer -= taken;
            rest -= taken;
        }
        sum += layer;
    }
    levels[0] = sum;
    return std::max(rest, 0.0);
}

void ShiftFirn(double* levels, int layers, double youngest, double nodata)
{
    // From the deepest upwards, or layer 1 would be copied into all.
    for (int k = layers; k >= 2; --k)
    {
        levels[k] = levels[k - 1] == nodata ? 0.0 : levels[k - 1];
    }
    levels[1] = youngest;
    double sum = 0.0;
    for (int k = 1; k <= layers; ++k)
    {
        sum += levels[k];
    }
    levels[0] = sum;
}

double MoveExcessSnow(snowkernel::Pack& open, snowkernel::Pack& glacier, double f, double maxPack)
{
    const double total = open.solid + open.liquid;
    // Shares of 0 and 1 are turned away before the division by f.
    if (!(f > 0.0 && f < 1.0) || total <= maxPack)
    {
        return 0.0;
    }
    const double excess = total - maxPack;
    const double solidShare = open.solid / total;
    const double liquidShare = open.liquid / total;
    // With f = 0.25, 100 mm from the open part become 300 mm on the glacier.
    const double gained = (1.0 - f) / f * excess;
    glacier.solid += gained * solidShare;
    glacier.liquid += gained * liquidShare;
    glacier.total = glacier.solid + glacier.liquid;
    open.solid -= excess * solidShare;
    open.liquid -= excess * liquidShare;
    open.total = open.solid + open.liquid;
    return excess;
}

double ReservoirStep(double outflow, double input, double k)
{
    const double kept = std::exp(-1.0 / k);
    return outflow * kept + (1.0 - kept) * input;
}

}  // namespace glacierkernel
