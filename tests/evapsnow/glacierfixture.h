/*
 * Builds two sections of a control text from string fields that already hold defaults. Text()
 * joins the fields in a fixed order and checks nothing, so a changed field reaches the reader of
 * the text exactly as written. In the glacier section the method number also decides how many
 * lines follow.
 */
#pragma once

// The glacier and permafrost sections of the snow sub-model in tests, each line from a field a
// test may change.

#include <sstream>
#include <string>

#include "tests/evapsnow/snowfixture.h"

namespace snowtest
{

struct IceFirn
{
    // Compared as text in Dynamic(), so "11" selects the long form but " 11" or "011" would not.
    std::string method = "11";
    // DDFice, DDFfirn, DDFsnow (mm/(deg C day)), MF, Aice_min/max, Asnow_min/max
    std::string factors =
        "6 DDFice\n4 DDFfirn\n3 DDFsnow\n2.4 MF\n0.0002 Aice_min\n0.0006 Aice_max\n"
        "0.0001 Asnow_min\n0.0003 Asnow_max\n";
    std::string reservoirs = "2 kice\n5 kfirn\n3 ksnow\n0 Qice\n0 Qfirn\n0 Qsnow\n";
    std::string outputs =
        "firnmelt.grd\n0\nfirnmelt.stat 0\nicemelt.grd\n0\nicemelt.stat 0\nqglac.stat 0\n";
    std::string snowOnIce = "snowonice.stat 0\n";
    int readGrids = 0;
    // This line and the next two carry no line break because Text() adds it; the multi-line fields
    // bring their own, and a replacement must keep to that.
    std::string firnLine = "2 2000 5 firn_levels firn_base deltafirnper100m";
    std::string dateLine = "30 9 GMBEvalDay GMBEvalMonth";
    std::string vaLine = "28.5 1.36 3 0 VAscaling VAexponent numElevBands extraWeight";
    std::string dynamicOutputs =
        "firn.stk\n0\nfirn.stat 0\nmb.grd\n0\noldmb.grd\n0\nmb1.stat 0\nmb2.stat 0\n1 debris\n"
        "noglac.stat 0\ngsolid.grd\n0\ngliquid.grd\n0\ngtotal.grd\n0\ngmelt.grd\n0\n"
        "gsurf.grd\n0\ngtemp.grd\n0\ngevap.grd\n0\n";
    std::string newGlacierLine = "1000 0.25 maxSnowPackToCreateGlacier relSizeNewGlacier\n";

    bool Dynamic() const { return method == "11" || method == "12" || method == "13"; }
    std::string Text() const
    {
        std::ostringstream text;
        text << "[ice_firn]\n" << method << " glacier method\n" << factors << reservoirs << outputs;
        // With a method such as "1" the section ends after the outputs, and changes to the fields
        // below have no effect.
        if (Dynamic())
        {
            text << snowOnIce << readGrids << " read grids\n"
                 << firnLine << "\n"
                 << dateLine << "\n"
                 << vaLine << "\n"
                 << dynamicOutputs << newGlacierLine;
        }
        return text.str();
    }
};

struct Permafrost
{
    std::string method = "1";
    std::string rest =
        "5 Min_Snow_Age_Refreeze\n2 Max_SWE_SnowFree\nthaw.stat 0\n1e-9 reduced k_sat\n";
    std::string Text() const { return "[permafrost]\n" + method + " method\n" + rest; }
};

}  // namespace snowtest
