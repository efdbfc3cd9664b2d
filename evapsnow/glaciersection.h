#pragma once

#include <cstdio>
#include <string>

#include "evapsnow/gridoutput.h"

class DiagStream;
class modelobject;

// Glacier methods: 1 and 2 static glaciers ("ice_firn"), 11 to 13 dynamic glaciers
// ("GlacierizedCells" with codes, firn layers and a yearly re-sizing).
namespace glaciermethod
{
bool Known(int method);          // 1, 2, 11, 12, 13
bool Dynamic(int method);        // 11, 12, 13
bool WithRadiation(int method);  // 2, 12, 13
}  // namespace glaciermethod

// The section "[ice_firn]" in file order. Lines from the snow-on-ice statistic on are read only for
// the dynamic methods.
struct IceFirnSection
{
    int glacierMethod = 0;
    double DDFice = 0.0;   // mm/(deg C day)
    double DDFfirn = 0.0;  // mm/(deg C day)
    double DDFsnow = 0.0;  // mm/(deg C day)
    double MF = 0.0;       // mm/(deg C day), melt factor of the radiation methods
    double Aice_min = 0.0;
    double Aice_max = 0.0;
    double Asnow_min = 0.0;
    double Asnow_max = 0.0;
    double kice_els = 0.0;  // recession constants of the glacier reservoirs, time steps
    double kfirn_els = 0.0;
    double ksnow_els = 0.0;
    double Qice_els = 0.0;  // initial outflow of every subbasin's reservoirs, mm per step
    double Qfirn_els = 0.0;
    double Qsnow_els = 0.0;
    SectionGridOutput meltFromFirn;      // "melt_from_firn" with the firn-area melt statistic
    SectionGridOutput meltFromIce;       // "melt_from_ice" with the ice-area melt statistic
    std::string totalMeltStatisticFile;  // the "qglac" line
    int totalMeltStatisticCode = 0;
    // Methods 1 and 2: formed from the "qglac" name ("%s_qsgl_%s"), with its code.
    std::string snowOnIceStatisticFile;
    int snowOnIceStatisticCode = 0;
    // Dynamic methods
    int glacierReadGrids = 0;  // 1: state grids and firn stack from files
    int firn_levels = 0;
    double firn_base = 0.0;         // m
    double deltafirnper100m = 0.0;  // mm of water equivalent per layer and m above firn_base
    int GMBEvalDay = 0;
    int GMBEvalMonth = 0;
    double VAscaling = 28.5;  // c of V = c A^gamma (V in 10^6 m3, A in km2)
    double VAexponent = 1.36;
    int numElevBands = 0;
    int extraWeightFactorBand0 = 0;
    SectionGridOutput firnStack;  // "firn_WE_stack" with the firn statistic
    SectionGridOutput massBalance;
    SectionGridOutput oldMassBalance;
    std::string massBalanceStatisticFile;  // mm per subbasin
    int massBalanceStatisticCode = 0;
    std::string glacierMassBalanceStatisticFile;  // mm over the glacierized part
    int glacierMassBalanceStatisticCode = 0;
    double debrisScaling = 1.0;
    std::string snowWithoutGlaciersStatisticFile;
    int snowWithoutGlaciersStatisticCode = 0;
    SectionGridOutput glacierSolid;
    SectionGridOutput glacierLiquid;
    SectionGridOutput glacierTotal;
    SectionGridOutput glacierSnowMelt;
    SectionGridOutput glacierSurfaceTemperature;
    SectionGridOutput glacierSnowTemperature;
    SectionGridOutput glacierSnowEvaporation;
    double maxSnowPackToCreateGlacier = 1000.0;  // mm
    double relSizeNewGlacier = 0.25;
};

// Reads "[ice_firn]" from controlFile, positioned behind the section line, through the positional
// readers of reader; module names the reading module in messages. Fatal: an unreadable value (17),
// a glacier method other than 1, 2, 11, 12, 13 or a short line of several values (80), a "qglac"
// file name without "." for methods 1 and 2 (103), and values that the glaciers cannot work with
// (80): every value outside its physical range, named with its key and value (melt factors
// below 0, recession constants not above 0, a date of the yearly update that no year holds, fewer
// than one firn layer or elevation band, ...). A missing last line and melt factors the method
// does not use are warnings.
IceFirnSection ReadIceFirnSection(modelobject& reader, std::FILE* controlFile, DiagStream& diag,
                                  const std::string& module);
// The counts of the dynamic glaciers against the grid of cells cells, before anything is
// allocated: more elevation bands than cells, or firn layers beyond this machine's memory (80).
void CheckIceFirnCounts(const IceFirnSection& s, long long cells, DiagStream& diag);

struct PermafrostSection
{
    int method = 0;
    double Min_Snow_Age_Refreeze = 0.0;  // days of snow cover that refreeze the ground
    double Max_SWE_SnowFree = 0.0;       // mm of snow up to which the ground counts as snow-free
    std::string thawDepthStatisticFile;
    int thawDepthStatisticCode = 0;
    double reducedKsat = 0.0;  // m/s, read here for the soil model
};

// Reads "[permafrost]" as ReadIceFirnSection does "[ice_firn]". Fatal: an unreadable value (17), a
// method other than 1, a negative snow age or snow-free water equivalent, a reduced k_sat outside
// 0 to 1 m/s (80).
PermafrostSection ReadPermafrostSection(modelobject& reader, std::FILE* controlFile,
                                        DiagStream& diag);
