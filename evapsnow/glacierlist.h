#pragma once

#include <map>
#include <utility>
#include <vector>

#include "framework/memory_handling.h"

class DiagStream;

// The grids of the dynamic glaciers, whole (rows 1..nrows) on the first instance, which alone
// keeps the glacier list.
struct GlacierGrids
{
    Matrix share = nullptr;           // "GlacierizedCells": glacierized share of the cell
    Matrix codes = nullptr;           // "GlacierCodes": glacier code, > 0; -1 a cell to join
    Matrix sharesOld = nullptr;       // "GlacierizedCellsOld"
    Matrix codesOld = nullptr;        // "GlacierCodesOld"
    Matrix firn = nullptr;            // "firn_WE_stack": water equivalent of the firn, mm
    Matrix3D layers = nullptr;        // its layers 1..firnLevels, level 0 their sum, mm
    int firnLevels = 0;               // firn layers
    Matrix massBalance = nullptr;     // "GlacierMassBalance", mm over the glacierized part
    Matrix oldMassBalance = nullptr;  // "OldGlacierMassBalance", mm
    Matrix elevation = nullptr;       // m
    Matrix subbasins = nullptr;       // subbasin code of the cell
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
};

struct GlacierParameters
{
    double cellSize = 0.0;            // m
    double vaCoefficient = 28.5;      // c of V = c A^gamma, V in 10^6 m3 and A in km2
    double vaExponent = 1.36;         // gamma
    int bandCount = 1;                // elevation bands of a glacier
    int band0ExtraWeight = 0;         // extra changes of the lowest band
    double relSizeNewGlacier = 0.25;  // share of a cell that joins a glacier
};

// A band of a glacier's elevation range [lower, upper) and the cells it changes.
struct ElevationBand
{
    double lower = 0.0;                      // m
    double upper = 0.0;                      // m
    double width = 0.0;                      // m
    std::vector<std::pair<int, int>> cells;  // row, column
    std::vector<char> fixed;                 // 1: the cell may not change in this update
};

struct GlacierRecord
{
    int code = 0;
    double cellSize = 0.0;  // m
    int cellCount = 0;
    double area = 0.0;       // km2
    double volume = 0.0;     // 10^6 m3 of ice
    double areaOld = 0.0;    // after the previous update
    double volumeOld = 0.0;  // after the previous update
    double vaCoefficient = 0.0;
    double vaExponent = 0.0;
    double minElevation = 0.0;  // m
    double maxElevation = 0.0;  // m
    int bandCount = 0;
    double areaChangeCells = 0.0;  // area change of the update, in cells
    double appliedChange = 0.0;
    int assignedCells = 0;
    int band0ExtraWeight = 0;
    int subbasin = 0;  // subbasin code
    double massBalanceSum = 0.0;
    double oldAreaSum = 0.0;
    double newAreaSum = 0.0;
    double specificMassBalance = 0.0;  // mm
    std::vector<ElevationBand> bands;
};

// The glaciers of the dynamic glacier model, built from the grids at the set-up and re-sized once
// a year by volume-area scaling over elevation bands. Works on the grids it was given; never
// inside a parallel region.
class GlacierList
{
public:
    GlacierList(const GlacierGrids& grids, const GlacierParameters& parameters, DiagStream* diag);

    // The glaciers of the grids with their volumes, bands and cells. Fatal: a glacier in two
    // subbasins (84).
    void Build();
    // The yearly update after the cells' mass balance of the year.
    void UpdateGlaciers();
    // Spreads the mass balance of the area a glacier lost over its cells; code < 0: all.
    void SumGlacierStatistics(int code);

    // The parts, for the update and for tests.
    void BuildElevationBands(GlacierRecord& glacier) const;
    // code < 0: all glaciers.
    void AssignCellsToBands(int code);
    // The cells of the glacier (code < 0: every cell that names one); widenAlways: every cell
    // widens the elevation range, else those without firn after the first.
    void CollectGlacierCells(int code, bool widenAlways);
    // Spreads change (a share per changeable cell) over the band's cells; returns the part that
    // could not be applied.
    double ChangeBandArea(ElevationBand& band, double change);
    void GrowGlacier(int code);

    const std::vector<GlacierRecord>& Glaciers() const { return glaciers_; }
    // The glacier of code, or null.
    GlacierRecord* Find(int code);
    // Smallest volume, that of 0.001 km2 (10^6 m3).
    double MinimumVolume() const;

private:
    void AddCellToBands(GlacierRecord& glacier, int row, int column) const;
    GlacierRecord& NewGlacier(int code, int subbasin);
    // The cell's area in km2 at share.
    double CellArea(double share) const;
    // Adds the cell to the glacier's count, area and elevation range.
    void CountCell(GlacierRecord& glacier, int row, int column, double share, bool widen);
    // A new part of the glacier of share relSizeNewGlacier: its volume grows along the relation.
    void AddNewPart(GlacierRecord& glacier, double share);
    void ResetRange(GlacierRecord& glacier) const;
    void Resize(GlacierRecord& glacier, double remaining);
    void AreaFromVolume(GlacierRecord& glacier) const;
    bool Basin(int row, int column) const;
    int CodeAt(int row, int column) const;
    bool Inside(int row, int column) const;
    bool OnEdge(int row, int column, int code) const;
    bool NoFirn(int row, int column) const;
    void LogDebug(const std::string& text) const;

    GlacierGrids g_;
    GlacierParameters p_;
    DiagStream* diag_ = nullptr;
    std::vector<GlacierRecord> glaciers_;
    std::map<int, int> position_;  // code -> position in glaciers_
};
