#include "evapsnow/interzepsection.h"

#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"

namespace interceptionmethod
{

bool Known(int method)
{
    return method == kAfterSnowTranspiration || method == kAfterSnowInterception ||
           method == kBeforeSnowTranspiration || method == kBeforeSnowInterception;
}

bool BeforeSnow(int method)
{
    return method > kAfterSnowInterception;
}

bool FromInterceptionPotential(int method)
{
    return method == kAfterSnowInterception || method == kBeforeSnowInterception;
}

}  // namespace interceptionmethod

InterceptionSection ReadInterceptionSection(modelobject& reader, std::FILE* controlFile,
                                            DiagStream& diag, const std::string& moduleName)
{
    InterceptionSection s;
    reader.ReadValue(controlFile, "%d", &s.method, " method for ", nullptr);
    // Any other number would store and pass water but never evaporate it.
    if (!interceptionmethod::Known(s.method))
    {
        Fatal(diag, kControlFileError,
              "error in control file, [" + moduleName + "]:  method for " + moduleName +
                  " must be 1 or 2 (after snow) or 11 or 12 (before snow), read: " +
                  std::to_string(s.method));
    }
    ReadSectionGridOutput(reader, controlFile, s.throughfall, "name outflow grid for ",
                          "write code outflow grid for ", "name outflow statistics file for ");
    ReadSectionGridOutput(reader, controlFile, s.evaporation,
                          "name potential interception evaporation grid for ",
                          "write code potential interception evaporation grid for ",
                          "name potential interception statistics file for ");
    ReadSectionGridOutput(reader, controlFile, s.storage, "name interception storage grid for ",
                          "write code interception storage grid for ",
                          "name interception storage statistics file for ");
    reader.ReadValue(controlFile, "%lf", &s.maxThickness,
                     "parameter interception storage maximum water layer thickness for ", nullptr);
    // A negative capacity would hand out more water than the canopy received; leaves hold a
    // film of a fraction of a millimetre, so 10 mm per unit of leaf area is far beyond any canopy.
    constexpr double kMaxThickness = 10.0;  // mm per unit of leaf area index
    if (!(s.maxThickness >= 0.0 && s.maxThickness <= kMaxThickness))
    {
        Fatal(diag, kControlFileError,
              "error in control file, [" + moduleName +
                  "]: parameter interception storage maximum water layer thickness for " +
                  moduleName + " must lie within 0 to " + NumberText(kMaxThickness) +
                  " mm, read: " + NumberText(s.maxThickness));
    }
    reader.ReadValue(controlFile, "%d", &s.readGrids, "readgrid parameter for ", nullptr);
    if (s.readGrids != 0 && s.readGrids != 1)
    {
        Fatal(diag, kControlFileError,
              "error in control file, [" + moduleName + "]: readgrid parameter for " + moduleName +
                  " must be 0 (start empty) or 1 (read the storage grids), read: " +
                  std::to_string(s.readGrids));
    }
    return s;
}
