#include "lateral/gwsection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/gridpool.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/resultnames.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

// m: no head changes by a kilometre within one sub-step's iteration.
constexpr double kLargestHeadChange = 1000.0;

// The line after the control-point file name is the Use-Pond-Flag when its first token is "0" or
// "1"; otherwise it already names the first layer's heads (a heads file "1heads.asc" stays a
// name). The file is left behind the flag line, or where it was.
// A number there is the flag itself, mistyped: it is refused under its own name rather than taken
// for a file name that makes the next key unreadable.
int ReadPondFlag(std::FILE* file, DiagStream& diag, const std::string& place)
{
    const long position = std::ftell(file);
    std::string token;
    if (ReadFileToken(file, token))
    {
        if (token == "0" || token == "1")
        {
            SkipRestOfLine(file);
            return token == "1" ? 1 : 0;
        }
        char* end = nullptr;
        const double number = std::strtod(token.c_str(), &end);
        if (end != token.c_str() && *end == '\0')
        {
            RefuseValue(diag, place, "Use-Pond-Flag", number,
                        "0 or 1 (or no line: no pond storage)");
        }
    }
    std::fseek(file, position, SEEK_SET);
    return GroundwaterSection::kPondFlagAbsent;
}

// Each layer registers its own grids in the pool and links its input grids there, and holds its
// matrices in memory: a layer count that cannot fit either is refused before anything is read or
// allocated for it.
void CheckLayerCount(DiagStream& diag, const std::string& place, int layers, int nrows, int ncols)
{
    constexpr int kEntriesPerLayer = GroundwaterSection::kOwnGridsPerLayer + 7;
    const int poolEntries = kNoFreeGridIndex - 1;
    const int mostLayers = (poolEntries + 1) / kEntriesPerLayer;
    if (layers < 1 || layers > mostLayers)
    {
        RefuseValue(diag, place, "number of layers", layers,
                    "1 to " + std::to_string(mostLayers) + " (each layer takes " +
                        std::to_string(GroundwaterSection::kOwnGridsPerLayer) +
                        " grids of its own and 7 input grids of the pool of " +
                        std::to_string(poolEntries) + " grids)");
    }
    const double needed = GroundwaterSection::kOwnGridsPerLayer * static_cast<double>(layers) *
                          (nrows + 3.0) * (ncols + 1.0) * sizeof(double);  // bytes, halo rows
    const double available = static_cast<double>(PhysicalMemoryBytes());
    if (available > 0.0 && needed > available)
    {
        constexpr double kMegabyte = 1048576.0;
        RefuseValue(diag, place, "number of layers", layers,
                    "of what the memory holds: " + std::to_string(layers) + " layers of " +
                        std::to_string(nrows) + " x " + std::to_string(ncols) +
                        " cells would need " + std::to_string(std::llround(needed / kMegabyte)) +
                        " MB, more than the " +
                        std::to_string(std::llround(available / kMegabyte)) +
                        " MB of memory of this machine");
    }
}

// The point iteration sweeps every layer up to maxiter times per sub-step. Gauss-Seidel needs some
// rows x columns sweeps to bring a change across the grid down by its order; a hundred times that,
// and never less than GroundwaterSection::kLeastIterationBound, is what any grid of the run can
// use.
void CheckIteration(DiagStream& diag, const std::string& place, const GroundwaterSection& s,
                    int nrows, int ncols)
{
    const double bound = std::max(GroundwaterSection::kLeastIterationBound,
                                  100.0 * static_cast<double>(nrows) * static_cast<double>(ncols));
    if (s.method == GroundwaterSection::kPointIteration)
    {
        CheckRange(diag, place, "maxiter", s.maxiter, ValueRange{1.0, bound});
    }
    // 0 is allowed: every sub-step then sweeps maxiter times, which the bound above limits.
    CheckRange(diag, place, "maxerror_allowed", s.maxerrorAllowed,
               ValueRange{0.0, kLargestHeadChange, "m"});
    // 0 or below switches the adaptive factor on; a fixed factor of 2 or more diverges.
    CheckRange(diag, place, "sor-parameter", s.sorParameter,
               ValueRange{-ValueRange::kNone, 2.0, "", false, true});
    if (s.gridReadParameter != 0 && s.gridReadParameter != 1)
    {
        WarnValue(diag, place, "grid read parameter", s.gridReadParameter,
                  "it acts as 0: the start heads are computed from the soil's table (1 reads "
                  "them)");
    }
    if (s.method == GroundwaterSection::kRowSolution)
    {
        WarnValue(diag, place, "maxiter", s.maxiter,
                  "maxiter and sor-parameter (" + ValueText(s.sorParameter) +
                      ") have no effect with method 2: every sub-step solves each layer once");
    }
}

// A grid's write code, digit by digit: ones, the grid itself; tens, sums or means; hundreds,
// extremes; thousands, the vegetation period. More than four digits would be read as the last four,
// a negative code as digits that write nothing (-1, a grid switched off, is taken as 0). Digits
// beyond those that write something still
// have a meaning: they write nothing (ones and tens 9, hundreds 4 to 9) or sum over the vegetation
// period as 1 does (thousands 3 to 9); the run takes them and says so.
void CheckWriteCode(DiagStream& diag, const std::string& place, const std::string& key, int& code)
{
    code = TakeWriteCode(diag, place, key, code);
    const int ones = code % 10;
    const int tens = code / 10 % 10;
    const int hundreds = code / 100 % 10;
    const int thousands = code / 1000;
    std::string effects;
    auto add = [&](const std::string& effect)
    { effects += (effects.empty() ? "" : "; ") + effect; };
    if (ones == 9)
    {
        add("its ones digit 9 writes the grid never, as 0 does");
    }
    if (tens == 9)
    {
        add("its tens digit 9 sums the grid and never writes the sum");
    }
    if (hundreds >= 4)
    {
        add("its hundreds digit " + std::to_string(hundreds) +
            " keeps no minimum or maximum (1 minimum, 2 maximum, 3 both)");
    }
    if (thousands >= 3)
    {
        add("its thousands digit " + std::to_string(thousands) +
            " sums over the vegetation period as 1 does");
    }
    if (!effects.empty())
    {
        WarnValue(diag, place, key, code, effects);
    }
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
    const std::string place = SectionPlace(m);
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
        RefuseValue(diag, place, "control row", s.controlRow,
                    "1 to " + std::to_string(nrows) + " (a row of the grid), or 0 0 for none",
                    kControlCellRow);
    }
    if (s.controlColumn < 0 || s.controlColumn > ncols || (!none && s.controlColumn == 0))
    {
        RefuseValue(diag, place, "control column", s.controlColumn,
                    "1 to " + std::to_string(ncols) + " (a column of the grid), or 0 0 for none",
                    kControlCellColumn);
    }
    // A method other than 1 or 2 would leave every head where the sub-step start put it.
    if (s.method != GroundwaterSection::kPointIteration &&
        s.method != GroundwaterSection::kRowSolution)
    {
        RefuseValue(diag, place, "method", s.method, "1 (point iteration) or 2 (row solution)");
    }
    CheckLayerCount(diag, place, s.layerCount, nrows, ncols);
    CheckIteration(diag, place, s, nrows, ncols);
    // Alpha weighs the new heads against those of the sub-step start; 0 would divide by zero in
    // a cell without storage.
    CheckRange(diag, place, "alpha", s.alpha, ValueRange{0.0, 1.0, "", true});
    if (!PrependDirectory(outputDirectory, s.controlPointFile))
    {
        Fatal(diag, kPointFileCreate,
              "the control point file " + s.controlPointFile + " of " + m + " is longer than " +
                  std::to_string(kMaxNameLength) + " characters with its directory");
    }

    s.pondFlag = ReadPondFlag(file, diag, place);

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
        const std::string layer = " of layer " + std::to_string(k);
        CheckWriteCode(diag, place, "Writegrid (hydraulic heads)" + layer, f.headsCode);
        CheckWriteCode(diag, place, "Writegrid x-transmissivities" + layer, f.flowXCode);
        CheckWriteCode(diag, place, "Writegrid y-transmissivities" + layer, f.flowYCode);
        CheckWriteCode(diag, place, "Writegrid balances" + layer, f.balanceCode);
    }
    return s;
}
