/*
 * Reads three values of the lake section in the order they stand in the file and checks them only
 * after all three are in. A second function reports an unusual flow control without altering it.
 * Both take the place named in their messages from the section header through SectionPlace.
 */
#include "framework/lakesection.h"

#include "framework/errorcodes.h"
#include "framework/modelobject.h"
#include "framework/valuerange.h"

LakeValues ReadLakeValues(modelobject& reader, std::FILE* file, DiagStream& diag,
                          const std::string& header)
{
    LakeValues values;
    reader.ReadValue(file, "%d", &values.initialisation, "initialization method for ", nullptr);
    reader.ReadValue(file, "%lf", &values.albedo, "Albedo_OpenWater for ", nullptr);
    reader.ReadValue(file, "%lf", &values.z0, "z0_OpenWater for ", nullptr);
    const std::string place = SectionPlace(header);
    if (values.initialisation != 1 && values.initialisation != 2)
    {
        RefuseValue(diag, place, "initialization method", values.initialisation,
                    "1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN)", kLakeInitMethod);
    }
    // The aerodynamic resistance over open water takes the logarithm of 20 m / z0; no water
    // surface is rougher than 1 m.
    CheckRanges(diag, place,
                {{"Albedo_OpenWater", values.albedo, kFractionRange},
                 {"z0_OpenWater", values.z0, ValueRange{0.0, 1.0, "m", true}}},
                kParameterBlock);
    return values;
}

void WarnLakeFlowControl(DiagStream& diag, const std::string& header, int flowControl)
{
    // The flag comes by value, so a 2 or a -1 is reported here while the caller's copy stays as it
    // was read; 0 and 1 pass silently.
    if (flowControl != 0 && flowControl != 1)
    {
        WarnValue(diag, SectionPlace(header), "flow control", flowControl,
                  "taken as lakes on with the river exchange and the macropores stopped in every "
                  "cell (1 stops them only in lake cells whose pond holds 1 mm or more)");
    }
}
