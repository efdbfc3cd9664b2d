/*
 * Decides which pool grids a method of potential evapotranspiration reads and returns their names
 * together with a bit mask. The optional inputs are probed by method first, then combinations that
 * lack a required input end in Fatal, and the temperature comes last. Methods other than the three
 * tested here get a temperature alone.
 */
#include "evapsnow/etpinputs.h"

#include "evapsnow/etpsection.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"

EtpInputs ChooseEtpInputs(int method, const std::function<bool(const char*)>& present,
                          DiagStream& diag)
{
    const bool penmanMonteith = method == static_cast<int>(EtpMethod::kPenmanMonteith);
    const bool wendling = method == static_cast<int>(EtpMethod::kWendling);
    const bool haude = method == static_cast<int>(EtpMethod::kHaude);
    EtpInputs in;
    // A missing grid leaves both mask and name untouched, so a later call can still fill the same
    // slot with a substitute.
    const auto take = [&](int bit, const char* name, const char*& slot)
    {
        if (present(name))
        {
            in.mask |= bit;
            slot = name;
        }
    };
    // For grids with one fixed name the bit says enough, so their name is dropped.
    const char* unused = nullptr;
    if (penmanMonteith)
    {
        take(kEtpPressure, "air_pressure", unused);
        take(kEtpWind, "wind_speed", unused);
        take(kEtpHumidity, "air_humidity", in.humidity);
        take(kEtpVapourPressure, "vapor_pressure", in.vapourPressure);
        take(kEtpRadiation, "net_radiation", in.radiation);
        in.netRadiation = (in.mask & kEtpRadiation) != 0;
    }
    if (haude)
    {
        take(kEtpHumidity, "air_humidity_14", in.humidity);
        take(kEtpVapourPressure, "vapor_pressure_14", in.vapourPressure);
    }
    // For Penman-Monteith global radiation is only the substitute: once net radiation has set the
    // shared bit, this is skipped and netRadiation stays true to the grid chosen.
    if ((penmanMonteith || wendling) && (in.mask & kEtpRadiation) == 0)
    {
        take(kEtpRadiation, "global_radiation", in.radiation);
    }
    if (penmanMonteith || wendling)
    {
        take(kEtpSunshine, "sunshine_duration", unused);
    }

    const std::string line =
        "-------------------------------------------------------------------\n";
    if ((in.mask & (kEtpSunshine | kEtpRadiation)) == 0 && (penmanMonteith || wendling))
    {
        Fatal(diag, kEtpInput,
              "--------------------------- ERROR ----------------------------------------\n"
              "Evapotranspiration requires at least one of the following entities\n"
              "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
              "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n" +
                  line);
    }
    if ((in.mask & (kEtpHumidity | kEtpVapourPressure)) == 0 && (penmanMonteith || haude))
    {
        Fatal(diag, kEtpInput,
              std::string(
                  "---------------------------- ERROR ---------------------------------------\n"
                  "Evapotranspiration requires at least one of the following entities\n"
                  "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n") +
                  (haude ? "HAUDE reads them at 14 h: \"vapor_pressure_14\" or "
                           "\"air_humidity_14\" in [meteo_names] (with \"temperature_14\")\n"
                         : "in [meteo_names]: \"vapor_pressure\" or \"air_humidity\"\n") +
                  line);
    }
    // This bit is set without asking present(). Penman-Monteith with pressure, wind, humidity and
    // global radiation thus ends at 1 + 16 + 32 + 4 + 128 = 181.
    in.mask |= kEtpTemperature;
    if (haude)
    {
        in.temperature = "temperature_14";
    }
    else
    {
        in.temperature = present("corr_temperature") ? "corr_temperature" : "temperature";
    }
    return in;
}
