/*
 * Builds a configuration section as text from preset fields and binds the shared test world to the
 * evapotranspiration model class. A test changes the fields it cares about and then calls Text(),
 * which reads them at that moment. EtpWorld takes no Section; the two share only the section name,
 * written as the header here and passed to the base there.
 */
#pragma once

// The world of the evapotranspiration sub-model in tests: the basin world with the sub-model and
// its section text.

#include <memory>
#include <sstream>
#include <string>

#include "evapsnow/etpetr.h"
#include "tests/evapsnow/modelworld.h"
#include "tests/support/thrown.h"

namespace etptest
{

using evapsnowtest::kNodata;
using tarnutest::kNoFailure;
using tarnutest::ThrownCode;

// The section "[evapotranspiration]", each line from a field a test may change.
struct Section
{
    int controlFlag = 1;
    double timeStep = 1440.0;  // minutes
    int method = 2;
    std::string pec = "0.8 0.8 1.0 1.0 1.0 1.0 1.0 1.0 1.0 1.0 1.0 0.8";
    std::string fh = "0.2 0.2 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2";
    std::string fk = "1.0 fk - coast factor";
    // Text() adds no line break after this block, so a replacement must end in one or the line
    // from c runs into its last entry.
    std::string outputs =
        "etp.grd\n0 write code\netp.stat 0\n"
        "etr.grd\n0\netr.stat 0\n"
        "evap.grd\n0\nevap.stat 0\n"
        "evar.grd\n0\nevar.stat 0\n"
        "evas.grd\n0\nevas.stat 0\n"
        "eip.grd\n0\neip.stat 0\n"
        "rgex.stat 0\n";
    std::string c = "0.25 0.5 0.25 0.0 radiation ratio";
    std::string cs = "0.072 -0.808 1.749 -0.239 sunshine duration";
    std::string tau = "0.7 0.05 transmissivity";
    std::string elevationScale = "1000 elevation scale (m)";
    std::string amplitudes = "0 0 0 0 0 0 0 0 0 0 0 0 amplitudes (K)";
    std::string dayFraction = "0.6 0.1 day fraction, annual variability";
    // Written as it stands, so it carries its own line break.
    std::string last = "cloudiness.stat 0\n";

    std::string Text() const
    {
        // The default stream format keeps six significant digits: a time step of 1440.0 is written
        // as 1440, and 1234.567 would become 1234.57.
        std::ostringstream text;
        text << "[evapotranspiration]\n"
             << controlFlag << " flow control\n"
             << timeStep << " time step\n"
             << method << " method\n"
             << pec << "\n"
             << fh << "\n"
             << fk << "\n"
             << outputs << c << "\n"
             << cs << "\n"
             << tau << "\n"
             << elevationScale << "\n"
             << amplitudes << "\n"
             << dayFraction << "\n"
             << last;
        return text.str();
    }
};

using evapsnowtest::CellFunction;
using evapsnowtest::Constant;

class EtpWorld : public evapsnowtest::ModelWorld<verdunstungsmodellklasse>
{
public:
    EtpWorld(DiagStream& diag, const tarnutest::Basin& basin, bool whole = false)
        : ModelWorld(diag, basin, "evapotranspiration", whole)
    {
    }
};

}  // namespace etptest
