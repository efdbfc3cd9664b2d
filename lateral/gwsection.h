#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class DiagStream;
class modelobject;

// The files of one aquifer layer as its eight lines of "groundwater_flow" name them.
struct GroundwaterLayerFiles
{
    std::string heads;
    int headsCode = 0;     // also the write code of the heads at the start of the sub-step
    std::string headsOld;  // derived from heads: "_old" before the extension
    std::string flowX;
    int flowXCode = 0;
    std::string flowY;
    int flowYCode = 0;
    std::string balance;
    int balanceCode = 0;
};

// The section "groundwater_flow" after its control flag and time step, in file order.
struct GroundwaterSection
{
    static constexpr int kPointIteration = 1;
    static constexpr int kRowSolution = 2;
    // The Use-Pond-Flag line is optional.
    static constexpr int kPondFlagAbsent = -1;
    // Grids each layer registers in the pool: heads, old heads, heads of the sub-step before,
    // iteration heads, two transmissivities, two flows, balance, leakage, upper limit.
    static constexpr int kOwnGridsPerLayer = 11;
    // maxiter is bounded by a hundred sweeps per cell of the grid, and never below this.
    static constexpr double kLeastIterationBound = 100000.0;

    int method = 0;
    int maxiter = 0;
    double maxerrorAllowed = 0.0;  // m
    double alpha = 0.0;            // time weighting, 1 fully implicit
    double sorParameter = 0.0;     // 0 or below: adaptive factor
    int gridReadParameter = 0;     // 1: the heads are read from their files
    int layerCount = 0;
    int controlRow = 0;  // 0 0: no control point
    int controlColumn = 0;
    std::string controlPointFile;  // the output directory in front
    int pondFlag = kPondFlagAbsent;
    std::vector<GroundwaterLayerFiles> layers;  // 1..layerCount, element 0 unused

    bool AdaptiveSor() const { return sorParameter <= 0.0; }
    bool HasControlPoint() const { return controlRow >= 1; }
};

// Reads the section from file, positioned behind the time step, through the reader's checked
// readers (an unreadable value: 17 naming its label). Fatal: a control cell outside the grid of
// nrows x ncols cells (8 row, 9 column; only "0 0" means none), a method other than 1 or 2, fewer
// than 1 layer or more than the pool and memory hold, maxiter outside 1 to a hundred sweeps per
// cell (method 1), maxerror_allowed outside 0 to 1000 m, a sor-parameter of 2 or more, alpha
// outside (0, 1], a write code outside 0 to 9999 (17), a control-point file name that does not fit
// with the output directory in front (62); a write code digit that writes nothing is taken with a
// WARNING. module names the section in the messages.
GroundwaterSection ReadGroundwaterSection(modelobject& reader, std::FILE* file, DiagStream& diag,
                                          const char* module, int nrows, int ncols,
                                          const char* outputDirectory);

// The name of the heads at the start of the sub-step: "_old" before the extension of the name's
// last path component, appended when it has none ("out/heads.asc" gives "out/heads_old.asc",
// "./data/heads" "./data/heads_old").
std::string OldHeadsName(std::string_view heads);
