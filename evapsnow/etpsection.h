#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "evapsnow/gridoutput.h"

class DiagStream;
class modelobject;

// The methods of potential evapotranspiration.
enum class EtpMethod : int
{
    kPenmanMonteith = 1,
    kHamon = 2,
    kWendling = 3,
    kHaude = 4,
};

using EtpGridOutput = SectionGridOutput;

// Monthly values, [1] January .. [12] December; [0] repeats December and [13] January, so that
// interpolation between neighbouring months needs no wrap.
using MonthlyTable = std::array<double, 14>;

// The section "[evapotranspiration]" after the control flag and the time step, in file order.
struct EvapotranspirationSection
{
    int method = 0;                        // EtpMethod
    MonthlyTable pec{};                    // HAMON factor
    MonthlyTable fh{};                     // HAUDE factor
    double fk = 0.0;                       // coast factor of WENDLING
    EtpGridOutput potentialTranspiration;  // layer 0; the layers' names are derived from it
    EtpGridOutput realTranspiration;       // layer 0
    EtpGridOutput potentialEvaporation;
    EtpGridOutput realEvaporation;
    EtpGridOutput snowEvaporation;
    EtpGridOutput potentialInterception;  // layer 0
    std::string radiationStatisticFile;   // global radiation corrected by exposition
    int radiationStatisticCode = 0;
    // Radiation ratio (actual / clear sky) = c0 + c1 s + c2 s^2 + c3 s^3 of the relative sunshine
    // duration s; c0 is the diffuse fraction.
    std::array<double, 4> c{};
    // Relative sunshine duration = CS0 + CS1 x + CS2 x^2 + CS3 x^3 of the radiation ratio x.
    std::array<double, 4> cs{};
    double x0 = 0.0;  // radiation ratio below which no sunshine is assumed
    // Clear-sky transmissivity tau = a + b cos(...) of the day of year.
    double tauA = 0.0;
    double tauB = 0.0;
    double elevationScale = 0.0;  // m, decay of the temperature amplitude with elevation
    MonthlyTable amplitude{};     // K, daily temperature amplitude
    double dayFraction = 0.0;     // share of the amplitude added by day (0..1)
    double annualVariability = 0.0;
    std::string cloudinessStatisticFile = "cloudiness";
    int cloudinessStatisticCode = 0;
};

// Reads the section from controlFile, the open control-file copy of reader positioned after the
// time step, in file order. layerCount is the number of vegetation layers, timeStep the step in
// minutes. Every fault is fatal: a value line the model object's readers cannot read (17), a
// method outside 1..4, a method other than Penman-Monteith with several layers or steps shorter
// than a day, or a radiation method with steps longer than a day (44), fewer than 12 HAMON or
// HAUDE factors (45), a radiation, sunshine or temperature-amplitude line that cannot be read or
// is out of range (10); an elevation scale of 0 m or below only where the amplitude is used
// (Penman-Monteith with steps above 720 minutes).
EvapotranspirationSection ReadEvapotranspirationSection(modelobject& reader, std::FILE* controlFile,
                                                        DiagStream& diag,
                                                        const std::string& moduleName,
                                                        int layerCount, double timeStep);
