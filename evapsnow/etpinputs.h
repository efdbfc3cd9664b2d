#pragma once

#include <functional>

class DiagStream;

// Bits of the optional inputs a method takes from the grid pool.
inline constexpr int kEtpPressure = 1;         // "air_pressure"
inline constexpr int kEtpRadiation = 4;        // "net_radiation" or "global_radiation"
inline constexpr int kEtpSunshine = 8;         // "sunshine_duration"
inline constexpr int kEtpWind = 16;            // "wind_speed"
inline constexpr int kEtpHumidity = 32;        // relative humidity
inline constexpr int kEtpVapourPressure = 64;  // vapour pressure
inline constexpr int kEtpTemperature = 128;    // air temperature

// The pool grids a method of potential evapotranspiration takes.
struct EtpInputs
{
    int mask = 0;               // kEtp... bits of the inputs found
    bool netRadiation = false;  // the radiation grid holds net radiation
    const char* temperature = nullptr;
    const char* radiation = nullptr;  // when the mask holds kEtpRadiation
    const char* humidity = nullptr;
    const char* vapourPressure = nullptr;
};

// Chooses the inputs of method from the grids that present() finds in the pool. WENDLING's
// formula is one of global radiation: it never takes "net_radiation". Fatal (46): methods 1 and 3
// without radiation or sunshine duration, methods 1 and 4 without humidity or vapour pressure.
EtpInputs ChooseEtpInputs(int method, const std::function<bool(const char*)>& present,
                          DiagStream& diag);
