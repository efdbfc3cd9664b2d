/*
 * Fills one SectionGridOutput through the caller's positional reader; the three reads must keep
 * the order of the control file's lines, because each one takes the next line.
 */
#include "evapsnow/gridoutput.h"

#include "framework/modelobject.h"

void ReadSectionGridOutput(modelobject& reader, std::FILE* file, SectionGridOutput& out,
                           const char* nameLabel, const char* codeLabel, const char* statisticLabel)
{
    reader.ReadValue(file, "%s", &out.gridName, nameLabel, nullptr);
    reader.ReadValue(file, "%d", &out.writeCode, codeLabel, nullptr);
    // A null label reads nothing here, so the statistic fields keep their previous values.
    if (statisticLabel != nullptr)
    {
        reader.ReadTwoValues(file, "%s%d", &out.statisticFile, &out.statisticCode, statisticLabel,
                             nullptr);
    }
}
