#include "meteo/precicorr.h"

#include <cstdio>
#include <string>

#include "framework/errorcodes.h"

precicorrclass::precicorrclass(int& status, const SubModelArguments& args,
                               meteointerpol** /*interpolations*/,
                               const char* const* /*meteoNames*/, int /*meteoCount*/)
    : modelobject(args.diagStream, args.controlFileCopy, args.writeAsciiGrids,
                  args.writeDoubleGrids, args.initialStateDirectory, args.defaultOutputDirectory,
                  args.cellsPerInstance, args.sendRuns, args.receiveRuns, args.spinUp,
                  args.responseUnits)
{
    status = 0;
    SetDecomposition(args.decomposition);
    xllcorner = args.xllcorner;
    yllcorner = args.yllcorner;
    cellsize = args.cellsize;
    nodata = args.nodata_value;
    gridPool = args.gridPool;
    columnRange = args.columnRange;
    ncols = args.ncols;
    nrows = args.nrows;
    firstRow = args.firstRow;
    lastRow = args.lastRow;
    landuseTable = args.landuseTable;
    multiLayerTable = args.multiLayerTable;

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
        if (correctionSwitch_ != 0)
        {
            // A switch must never do nothing silently.
            Fail(kNotBuilt, "the section [precipitation_correction] is switched on (do_it " +
                                std::to_string(correctionSwitch_) +
                                "), but the module precipitation_correction is not available "
                                "in this build");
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
