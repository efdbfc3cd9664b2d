#include "lateral/gwsection.h"

#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/resultnames.h"
#include "framework/stringhelpers.h"

namespace
{

// The line after the control-point file name is the Use-Pond-Flag when its first token is "0" or
// "1"; otherwise it already names the first layer's heads (a heads file "1heads.asc" stays a
// name). The file is left behind the flag line, or where it was.
int ReadPondFlag(std::FILE* file)
{
    const long position = std::ftell(file);
    std::string token;
    if (ReadFileToken(file, token) && (token == "0" || token == "1"))
    {
        SkipRestOfLine(file);
        return token == "1" ? 1 : 0;
    }
    std::fseek(file, position, SEEK_SET);
    return GroundwaterSection::kPondFlagAbsent;
}

}  // namespace

std::string OldHeadsName(std::string_view heads)
{
    return resultnames::InsertBeforeExtension(heads, "_old");
}

GroundwaterSection ReadGroundwaterSection(modelobject& reader, std::FILE* file, DiagStream& diag,
                                          const char* module, int nrows, int ncols,
                                          const char* outputDirectory)
{
    GroundwaterSection s;
    const std::string m = module != nullptr ? module : "";
    reader.ReadValue(file, "%d", &s.method, "method in ", nullptr);
    reader.ReadValue(file, "%d", &s.maxiter, "maxiter in ", nullptr);
    reader.ReadValue(file, "%lf", &s.maxerrorAllowed, "maxerror_allowed in ", nullptr);
    reader.ReadValue(file, "%lf", &s.alpha, "alpha in ", nullptr);
    reader.ReadValue(file, "%lf", &s.sorParameter, "sor-parameter in ", nullptr);
    reader.ReadValue(file, "%d", &s.gridReadParameter, "grid read parameter in ", nullptr);
    reader.ReadValue(file, "%d", &s.layerCount, "number of layers in ", nullptr);
    reader.ReadTwoValues(file, "%d%d", &s.controlRow, &s.controlColumn,
                         "control_row/column for control point fluxes in ", nullptr);
    reader.ReadValue(file, "%s", &s.controlPointFile, "name of the control point file  ", nullptr);

    // "0 0" is the only way to ask for no control point: a cell with one index 0 names no cell.
    const bool none = s.controlRow == 0 && s.controlColumn == 0;
    if (s.controlRow < 0 || s.controlRow > nrows || (!none && s.controlRow == 0))
    {
        Fatal(diag, kControlCellRow,
              "in modul " + m + ":\nrow index (" + std::to_string(s.controlRow) +
                  ") for output-cell must be between 1 and " + std::to_string(nrows) +
                  " (Input as row col) or 0 0 ");
    }
    if (s.controlColumn < 0 || s.controlColumn > ncols || (!none && s.controlColumn == 0))
    {
        Fatal(diag, kControlCellColumn,
              "in modul " + m + ":\ncolumn index (" + std::to_string(s.controlColumn) +
                  ") for output-cell must be between 1 and " + std::to_string(ncols) +
                  " (Input as row col) ");
    }
    // A method other than 1 or 2 would leave every head where the sub-step start put it.
    if (s.method != GroundwaterSection::kPointIteration &&
        s.method != GroundwaterSection::kRowSolution)
    {
        Fatal(diag, kControlFileError,
              "error in control file, method in " + m + ": " + std::to_string(s.method) +
                  " is no method of the groundwater model; 1 (point iteration) or 2 (row "
                  "solution)");
    }
    if (s.layerCount < 1)
    {
        Fatal(diag, kControlFileError,
              "error in control file, number of layers in " + m + ": " +
                  std::to_string(s.layerCount) + "; the groundwater model needs at least 1 layer");
    }
    // Alpha weighs the new heads against those of the sub-step start; 0 would divide by zero in
    // a cell without storage.
    if (!(s.alpha > 0.0 && s.alpha <= 1.0))
    {
        Fatal(diag, kControlFileError,
              "error in control file, alpha in " + m + ": " + NumberText(s.alpha) +
                  " lies outside (0, 1]");
    }
    if (!PrependDirectory(outputDirectory, s.controlPointFile))
    {
        Fatal(diag, kPointFileCreate,
              "the control point file " + s.controlPointFile + " of " + m + " is longer than " +
                  std::to_string(kMaxNameLength) + " characters with its directory");
    }

    s.pondFlag = ReadPondFlag(file);

    s.layers.assign(static_cast<std::size_t>(s.layerCount) + 1, GroundwaterLayerFiles{});
    for (int k = 1; k <= s.layerCount; ++k)
    {
        GroundwaterLayerFiles& f = s.layers[k];
        reader.ReadValue(file, "%s", &f.heads, "name of grid with hydraulic heads in ", nullptr);
        reader.ReadValue(file, "%d", &f.headsCode, "Writegrid (hydraulic heads) in ", nullptr);
        reader.ReadValue(file, "%s", &f.flowX, "name of grid with x-transmissivities in ", nullptr);
        reader.ReadValue(file, "%d", &f.flowXCode, "Writegrid x-transmissivities in ", nullptr);
        reader.ReadValue(file, "%s", &f.flowY, "name of grid with y-transmissivities in ", nullptr);
        reader.ReadValue(file, "%d", &f.flowYCode, "Writegrid y-transmissivities in ", nullptr);
        reader.ReadValue(file, "%s", &f.balance, "name of grid with balances in ", nullptr);
        reader.ReadValue(file, "%d", &f.balanceCode, "Writegrid balances in ", nullptr);
        f.headsOld = OldHeadsName(f.heads);
    }
    return s;
}
