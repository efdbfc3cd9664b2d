#include "evapsnow/interzepsection.h"

#include "evapsnow/sectionlines.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/valuerange.h"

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
    const std::string place = SectionPlace(moduleName);
    reader.ReadValue(controlFile, "%d", &s.method, " method for ", nullptr);
    // Any other number would store and pass water but never evaporate it.
    if (!interceptionmethod::Known(s.method))
    {
        Fatal(diag, kControlFileError,
              RangeMessage(place, "method", s.method, ValueRange{1.0, 12.0}) +
                  " (1 or 2 after snow, 11 or 12 before snow)");
    }
    const auto output = [&](SectionGridOutput& out, const char* nameLabel, const char* codeLabel,
                            const char* statisticLabel, const char* key)
    {
        ReadSectionGridOutput(reader, controlFile, out, nameLabel, codeLabel, statisticLabel);
        out.writeCode = TakeWriteCode(diag, place, key, out.writeCode);
        CheckStatisticCode(diag, place, SectionLines::StatisticKey(out.statisticFile),
                           out.statisticCode);
    };
    output(s.throughfall, "name outflow grid for ", "write code outflow grid for ",
           "name outflow statistics file for ", "write code outflow grid");
    output(s.evaporation, "name potential interception evaporation grid for ",
           "write code potential interception evaporation grid for ",
           "name potential interception statistics file for ",
           "write code potential interception evaporation grid");
    output(s.storage, "name interception storage grid for ",
           "write code interception storage grid for ",
           "name interception storage statistics file for ",
           "write code interception storage grid");
    reader.ReadValue(controlFile, "%lf", &s.maxThickness,
                     "parameter interception storage maximum water layer thickness for ", nullptr);
    // A negative capacity would hand out more water than the canopy received; leaves hold a
    // film of a fraction of a millimetre, so 10 mm per unit of leaf area is far beyond any canopy.
    CheckRange(diag, place, "maximum water layer thickness", s.maxThickness,
               ValueRange{0.0, 10.0, "mm per unit of leaf area index"});
    reader.ReadValue(controlFile, "%d", &s.readGrids, "readgrid parameter for ", nullptr);
    // Only 1 reads the storage grids; every other value starts with empty canopies, as 0 does.
    if (s.readGrids != 0 && s.readGrids != 1)
    {
        WarnValue(diag, place, "readgrid parameter", s.readGrids,
                  "only 1 reads the storage grids: the canopies start empty");
    }
    return s;
}
