#include "meteo/precicorr.h"

#include <cstdio>
#include <string>

#include "framework/errorcodes.h"

precicorrclass::precicorrclass(
    int& status, DiagStream* diagStream, meteointerpol** /*interpolations*/,
    const char* const* /*meteoNames*/, const char* controlFileCopy, double gridXll, double gridYll,
    double gridCellsize, double nodataValue, int /*meteoCount*/, int /*regionCount*/,
    GridPoolEntry* pool, ColumnRange* columnRanges, int gridColumns, int gridRows, int ownFirstRow,
    int ownLastRow, LanduseRecord* landuse, MultiLayerLanduseRecord* multiLayer, bool asciiGrids,
    bool doubleGrids, const char* initialStates, const char* outputDirectory, std::int64_t* cells,
    std::vector<HaloRun>* sends, std::vector<HaloRun>* receives, int spinUpMode,
    HydrologicResponseUnit* units)
    : modelobject(diagStream, controlFileCopy, asciiGrids, doubleGrids, initialStates,
                  outputDirectory, cells, sends, receives, spinUpMode, units)
{
    status = 0;
    xllcorner = gridXll;
    yllcorner = gridYll;
    cellsize = gridCellsize;
    nodata = nodataValue;
    gridPool = pool;
    columnRange = columnRanges;
    ncols = gridColumns;
    nrows = gridRows;
    firstRow = ownFirstRow;
    lastRow = ownLastRow;
    landuseTable = landuse;
    multiLayerTable = multiLayer;

    try
    {
        SetModuleName("precipitation_correction");
        controlFile = std::fopen(controlFileName, "rt");
        if (controlFile == nullptr)
        {
            Fail(kFileOpen, std::string("error opening ") + controlFileName);
        }
        std::snprintf(workBuffer, kTextBufferSize, "[%s]", moduleName);
        FindSection(workBuffer, true);
        ReadValue(controlFile, "%d", &correctionSwitch_, "do_it fuer ", workBuffer);
        FILE* file = controlFile;
        controlFile = nullptr;
        if (std::fclose(file) != 0)
        {
            // The text has no blank before the name.
            Fail(kFileClose, std::string("error closing") + controlFileName);
        }
        return;
    }
    catch (int code)
    {
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
    // The failure is already reported; a close error now would only hide it.
    if (controlFile != nullptr)
    {
        std::fclose(controlFile);
        controlFile = nullptr;
    }
    correctionSwitch_ = 0;
}

void precicorrclass::CorrectStations() {}

void precicorrclass::CorrectGrid() {}

void precicorrclass::SetTopAltitude(double elevation)
{
    topAltitude_ = elevation;
}
