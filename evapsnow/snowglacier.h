#pragma once

// The glacier and permafrost parts of the snow sub-model, for its own source files.

#include <memory>
#include <vector>

#include "evapsnow/glacierkernels.h"
#include "evapsnow/glacierlist.h"
#include "evapsnow/glaciersection.h"
#include "evapsnow/snowmod.h"
#include "framework/glaciershares.h"
#include "framework/zonesums.h"

struct schneemodellklasse::GlacierPart
{
    IceFirnSection section;
    bool dynamic = false;          // methods 11 to 13
    bool withRadiation = false;    // methods 2, 12, 13
    bool snowModelMethod = false;  // method 13: the glacier's snow by the snow model's method

    Matrix fraction = nullptr;  // "ice_firn" or "GlacierizedCells"
    int fractionIndex = 0;
    Matrix codes = nullptr;  // "GlacierCodes"
    int codesIndex = 0;
    Matrix debris = nullptr;     // "debris_on_glaciers"
    Matrix radiation = nullptr;  // "global_radiation" or "Ieff_max"
    double aice = 0.0;           // seasonal radiation factors of the step
    double asnow = 0.0;

    OwnGrid meltFromFirn;     // mm
    OwnGrid meltFromIce;      // mm
    OwnGrid firn;             // "firn_WE_stack", mm; its stack holds the layers
    int firnLevels = 0;       // layers of the stack
    OwnGrid massBalance;      // mm over the glacierized part
    OwnGrid oldMassBalance;   // mm
    OwnGrid solid;            // snow on the glacierized part, mm
    OwnGrid liquid;           // mm
    OwnGrid total;            // mm
    OwnGrid surfaceTemp;      // K
    OwnGrid snowTemp;         // K
    OwnGrid sharesOld;        // "GlacierizedCellsOld"
    OwnGrid codesOld;         // "GlacierCodesOld"
    OwnGrid snowMelt;         // "SnowMelt_onGlacier", mm
    OwnGrid snowEvaporation;  // "SnowEvaporation_onGlacier", mm
    // What left the glacier's snow in a step with melt, mm: the snow statistics' glacier part.
    // Not a pool grid.
    OwnGrid snowMeltOnly;

    Statistic firnMelt;  // per subbasin
    Statistic iceMelt;
    Statistic snowOnIce;
    Statistic totalMelt;
    Statistic snowWithoutGlaciers;  // per zone
    Statistic firnWater;            // per subbasin, dynamic methods
    Statistic massBalanceSubbasin;
    Statistic massBalanceGlacier;

    // Melt of the step per subbasin for the reservoirs, kept whatever the statistics write:
    // firn areas, ice areas, snow on ice. The reservoirs are a state the run carries on: their
    // sums take the same bits at any division among the instances.
    ZoneTotals firnSums;
    ZoneTotals iceSums;
    ZoneTotals snowSums;
    // Outflow of the ice, firn and snow reservoirs per subbasin, mm per step over the glacier.
    std::vector<double> qice;
    std::vector<double> qfirn;
    std::vector<double> qsnow;
    std::vector<SubbasinGlacierShare> shares;
    std::unique_ptr<GlacierList> list;  // first instance, dynamic methods

    // The configured day has begun without a step that ended it (hours stamped 0 to 23).
    bool annualPending = false;
};

struct schneemodellklasse::PermafrostPart
{
    PermafrostSection section;
    Matrix thawCoefficient = nullptr;  // "ThawCoeffPermaFrost", m per square root of a day
    Matrix thawDepth = nullptr;        // "PermafrostThawDepth", m
    Matrix rootDepth = nullptr;        // "root_depth1", m
    Matrix snowFreeDays = nullptr;     // "SnowFreeDaysGrid", days
    Matrix snowCoverDays = nullptr;    // "SnowCoverDaysGrid", days
    OwnGrid ownFreeDays;               // made here when the pool holds none
    OwnGrid ownCoverDays;
    Statistic thawStatistic;
};
