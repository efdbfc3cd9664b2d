#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/modelobject.h"
#include "framework/responseunit.h"
#include "framework/submodelarguments.h"
#include "framework/zonesums.h"
#include "meteo/idw.h"
#include "meteo/inputchecks.h"
#include "meteo/interpolationsection.h"
#include "meteo/regression.h"
#include "meteo/regressionfile.h"
#include "meteo/stationfile.h"
#include "meteo/stationmesh.h"

struct RegionRecord;
struct StatisticEntry;
class TSplines;
class zonalstatistic;

namespace interpolationsetup
{

// Methods that read station files (all but 2, regression only, and 9, grid list).
bool ReadsStationFiles(int method);
// Methods whose distances may be stretched by the anisotropy ellipse.
bool UsesAnisotropy(int method);

// Rotates (x, y) about (x0, y0) by slope (radians, counter-clockwise axis) so that the main axis
// of the anisotropy ellipse becomes the x axis; rho receives the distance from (x0, y0).
void RotatePoint(double x, double y, double x0, double y0, double slope, double& xRotated,
                 double& yRotated, double& rho);

// Average distance of the stations 1..n to their nearest neighbour to the right and above, in
// the coordinates given (m); -9999 where no station has such a neighbour.
struct StationSpacing
{
    double horizontal = -9999.0;  // m
    double vertical = -9999.0;    // m
};
StationSpacing ComputeSpacing(int stationCount, const double* x, const double* y);

// The title of the zone statistic of an interpolated variable: its method and inputs.
std::string StatisticHeaderText(const InterpolationSection& section,
                                const std::string& variableName, const std::string& zoneGridName,
                                const std::string& controlFileName);

// Grid row and column of the cell that holds the point (x, y), each clamped into the grid.
struct PointCell
{
    int row = 1;
    int column = 1;
};
PointCell CellOfPoint(double x, double y, double xllcorner, double yllcorner, double cellsize,
                      int nrows, int ncols);

// grid[row][column] as held by the instances whose rows heldFirst..heldLast include row, the
// same on every instance; nodata when no instance holds the row. With an owner grid ("MPIRegions")
// only the instance that computes the cell (owner value = instance) gives it, so that a cell that
// the others hold as nodata or unprocessed counts as theirs alike; nodata when no instance
// computes it. Collective: every instance calls it with the same row and column.
double CellOnAnyInstance(const double* const* grid, int heldFirst, int heldLast, int row,
                         int column, double nodata, const double* const* owner = nullptr,
                         double instance = 0.0);

}  // namespace interpolationsetup

// The interpolation of one meteorological input variable: it reads the variable's control-file
// section, opens and positions its input files, owns the result grid into which each step
// interpolates the variable, registered in the grid pool under the variable's name, and keeps the
// zone statistic of that grid. The first object's current input record gives the model its date.
//
// The constructor never throws: it reports 0, the fatal code, or 103 for any other exception,
// through status, and leaves a usable object only with status 0.
class meteointerpol : public modelobject
{
public:
    // The variable's name is also its section and module name; its result grid is registered
    // at pool entry resultPoolIndex.
    meteointerpol(int& status, const SubModelArguments& args, const char* variableName,
                  int resultPoolIndex);
    ~meteointerpol() override;

    void ReleaseModule() override;

    // Bytes that the stored station weights of inverse distance weighting may take on this
    // instance, all interpolation objects together; by default a quarter of the physical memory
    // divided by the number of instances. Objects whose weights do not fit compute them at every
    // step instead, to the same values.
    static void SetWeightMemoryLimit(std::size_t bytes);
    static std::size_t WeightMemoryLimit();
    // Whether the weights that a few exact operations give (1/d and 1/d²) are computed anew at
    // every step on vectors of at most the given width (the default: the widest the processor
    // runs) rather than stored; the same values either way. For measurements.
    static void SetWeightRecomputation(bool recompute, interpolationkernel::VectorWidth widest);

    virtual void SetWarnings(int warningSwitch);
    virtual void SetTimeStepHours(double hours);
    // The date of the current input record.
    virtual void GetDataDate(long& hour, long& day, long& month, long& year);
    // Interpolates the current input record into the result grid: every cell this instance
    // computes gets its method's value, then the scaling factor, the limits, the scenario and the
    // scaling grid; then the zone statistic takes the step. The date must be the record's (code
    // 52). Collective (the zone statistic combines the instances).
    virtual void InterpolateStep(long hour, long day, long month, long year);
    // Takes the next record of every input file and checks that their dates agree.
    virtual void AdvanceInput();
    // 1 once the input has ended (end of the data or end of the run reached), else 0.
    virtual int IsEndOfData();
    // Makes the current date the end of the run, so that the next AdvanceInput ends the input.
    virtual void SetDateKey();
    virtual void FlushStatistics();
    // At the end of the run, the WARNINGs that count over the run: steps without any reporting
    // station, station readings that ran though just beyond the range of their variable, rows
    // with more values than stations, listed grids without a value in the basin and (warnings on)
    // the cells without a station in reach, named at the first over all instances. Collective.
    void ReportStepsWithoutStations() const;
    // Fatal (52) for this object's input, which has ended while going's goes on: naming the
    // input that ended, rather than the one whose date then differs from it.
    [[noreturn]] void FailEndedBefore(const meteointerpol& going);
    // Returns every input to its start record; the following AdvanceInput makes the start record
    // current again, so that a SpinUp pass repeats the first pass exactly.
    virtual void RewindInput();
    virtual void FillStationBuffer(int slot);
    virtual void NextStationRecord(int slot);
    virtual void ReadParameters();
    virtual void ReadStationHeader(int slot);
    virtual void SeekStartDate(int slot);
    // Logs the average horizontal and vertical station spacing in the anisotropy frame.
    virtual void ComputeStationSpacing();
    // The first station of the first file (file order) strictly inside the box xc + dx1 .. xc +
    // dx2, yc + dy1 .. yc + dy2 of the anisotropy frame; 0 when none.
    virtual int FindStationInBox(double xc, double yc, double dx1, double dx2, double dy1,
                                 double dy2);
    // The weight code of inverse distance weighting and the station coordinates in the
    // anisotropy frame; slope or ratio out of range is fatal (code 54).
    virtual void PrepareAnisotropy();
    // 1 when any of values[1..n] is non-zero, else 0 (also for n <= 0).
    virtual int AnyNonZero(const int* values, int n);

    // Per-cell values of the methods, called from the parallel cell loop: they only read shared
    // data and write the caller's work buffer of station count + 1 doubles. A value below -N
    // means that the method has none.
    //
    // Scenario value of the cell (SzenMeth 5 and 6: the month's scenario grid, where a cell
    // without a value changes nothing) or, for the other SzenMeth, of the scenario row nearest to
    // (x, y): the cell's working coordinates, which are those of the anisotropy frame when
    // anisotropy is active, compared with the rows as given.
    virtual double ScenarioValue(int row, int column, double x, double y);
    // Inverse distance weighting of station file `file` (0 or 1) at plain coordinates.
    virtual double IdwValue(int file, double* work, double x, double y);
    // The same in the anisotropy frame: rotated coordinates, differences along the main axis
    // shortened by b/a.
    virtual double IdwAnisoValue(int file, double* work, double xRotated, double yRotated);
    // The value of the nearest station with a valid value (Thiessen polygons), plain coordinates.
    virtual double NearestStationValue(int file, double* work, double x, double y);
    // The nearest station's value shifted to elevation z by the lapse rate, and by the upper
    // lapse rate above the inversion height where that is above -9998 (method 12).
    virtual double NearestWithLapseRate(double x, double y, double z, double lapseRate,
                                        double inversionHeight, double upperLapseRate);
    // The elevation profile with its trend plane at plain coordinates x, y and elevation z
    // (methods 2, 3, 10, 11); -N-1 when a1 is not valid. Row and column are not used.
    virtual double RegressionValue(int row, int column, double x, double y, double z);
    // The bilinear form over the four corner stations of the cell (methods 5, 6), in the frame of
    // the mesh, with station file `file`'s values; inverse distance weighting where a corner or
    // its value is missing or the box has no width or height. A cell takes the form fixed at
    // set-up at its working coordinates (x' and y' serve the fallback only); with row and column
    // 0 (a point rather than a cell, from ValueAtPoint) the corners are chosen for the point
    // itself, so that the value does not depend on the rows the instance holds.
    virtual double BilinearMeshValue(int file, int row, int column, double* work, double xRotated,
                                     double yRotated);
    // Determinant of the 3 x 3 matrix of the columns a, b, c (elements 1 to 3 each).
    virtual double Det3(const double* a, const double* b, const double* c);
    // Fits the elevation profile of methods 10 and 11 to the current record of station file
    // `file` (0: the first); the application calls it before each step's interpolation.
    virtual void FitStationRegression(int file);
    virtual void WriteResultGrid();

    // The interpolated and post-processed value at a point (plain coordinates, m; elevation z,
    // m), without the scaling grid; a value below -N when the method has none. work holds station
    // count + 1 doubles. The same on every instance, wherever the point lies; collective for
    // method 9 and the monthly scenario grids (SzenMeth 5 and 6), whose cells only the instances
    // holding their row have: every instance then calls it with the same point.
    double ValueAtPoint(double* work, double x, double y, double z);

    // Regression coefficients for the precipitation correction (methods 2, 3, 10 and 11; every
    // other method gives -N-1 throughout). a and g hold four elements, 1 to 3 used.
    void GetRegressionCoefficients(int fileIndex, double& h1, double& h2, double* a, double* g);
    // Stores a, g and h2 (h1 stays). A trend plane keeps its offset from a1: it moves with a1, so
    // that a corrected a1 neither cancels below h1 nor shifts the segments above.
    void SetRegressionCoefficients(int fileIndex, const double* a, const double* g, double h2);
    // The current profile (methods 2, 3, 10 and 11).
    const regressionkernel::Profile& Profile() const { return profile_; }

    // What the precipitation correction reads of the object.
    int GetMethod() const { return interpolationMethod; }
    double GetNodata() const { return section_.nodata; }
    // The first station file (methods that read station files only).
    StationFile& FirstStationFile() { return *stationFiles_[0]; }
    const StationFile& FirstStationFile() const { return *stationFiles_[0]; }
    bool HasStationFiles() const { return static_cast<bool>(stationFiles_[0]); }
    // The station mesh of methods 7 and 8: its rows (stations per column) and columns.
    int MeshRows() const { return meshRows_; }
    int MeshColumns() const { return meshColumns_; }
    // Pool entries of the rotated coordinate grids; 0 when anisotropy is not active.
    int RotatedXIndex() const { return rotatedXIndex_; }
    int RotatedYIndex() const { return rotatedYIndex_; }

    // Interpolation method, 1 to 12; the application calls the regression fit of methods 10 and
    // 11 by it.
    int interpolationMethod = 0;

protected:
    // Methods 5 to 8: the direction of the station mesh from each station's nearest neighbour; it
    // replaces the section's anisotropy slope (degrees here) and ratio (0.995 for a turned mesh,
    // else 1).
    virtual void PrepareMesh();
    // The station places of the look-up and spline methods: each a number within a million
    // kilometres (70). Stations at the place of an earlier one are kept in meshTwins_; methods 5
    // and 6 run with them and say so in a WARNING, the mesh of methods 7 and 8 refuses them.
    void CheckMeshStations();
    // The WARNING of methods 5 and 6 about stations at one place: what the run does with them.
    void WarnMeshTwins() const;
    // The end of methods 7 and 8 with stations at one place (mesh columns of the stations),
    // naming the first pair: 70 where the columns differ in length, else 82.
    [[noreturn]] void FailMeshTwins(const std::vector<std::deque<int>>& columns);
    // Registers "CoordXRot_<variable>" and "CoordYRot_<variable>" in the two lowest free pool
    // entries (none free: code 12), fills them with the rotated cell coordinates and makes them
    // the working coordinates, when anisotropy is active (b/a below 1 with a method that uses it).
    virtual void CreateRotatedCoordGrids();
    // Methods 5 and 6: the four corner stations of every cell this instance computes, from the
    // first file's stations (both files hold the same ones), kept for the run.
    virtual void ChooseLookupStations(int fileCount);
    // Methods 7 and 8: the first file's stations as a mesh of columns of equal length (code 70
    // otherwise), and its splines.
    virtual void BuildStationMesh();
    // The regression file of methods 2 and 3: positioned at the start record, which becomes
    // current, and its next record.
    virtual void OpenRegressionFile(int fileIndex);
    virtual void NextRegressionRecord(int fileIndex);
    // The grid list of method 9: header (the georeference of GIF grids), start record, next
    // record.
    virtual void SeekStartDateGridList();
    virtual void NextGridListRecord();
    // Methods 7 and 8 before the cell loop: the splines of the first file's values and, for
    // method 8, of the second file's at the nodes of the spline grid (splineNodes_), whose
    // values the cell loop takes for the cells; nodata where they do not reach.
    virtual void EvaluateSplineGrids();
    // The step's values of station file `file` at the mesh positions (missing ones as the mesh's
    // nodata).
    void FillMeshValues(int file);
    // Reads the current grid of the list, or the last valid one where the list names "-9999"
    // (code 1050 before any valid name). Collective.
    virtual void ReadListedGrid();

    // The mesh of methods 7 and 8: its size, and per position (row from the top, column from the
    // west) the station of the first file, its coordinates in the mesh frame, the step's values
    // and their second derivatives along the columns.
    int meshRows_ = 0;
    int meshColumns_ = 0;
    // Methods 5 to 8: each station of the first file that stands at the place of an earlier one,
    // with the first station there (file order); none in a mesh of distinct stations.
    struct StationTwin
    {
        int first = 0;
        int later = 0;
    };
    std::vector<StationTwin> meshTwins_;
    std::vector<int> meshStation_;  // (row - 1) * meshColumns_ + column - 1
    Matrix meshX_ = nullptr;        // m
    Matrix meshY_ = nullptr;        // m
    Matrix meshValues_ = nullptr;
    Matrix meshSecond_ = nullptr;
    std::unique_ptr<TSplines> splines_;
    // The step's spline values at the nodes, of the first file and (method 8) of the second.
    std::array<std::vector<double>, 2> splineNodes_;

private:
    // What a cell of the loop comes to.
    enum class CellWarning : unsigned char
    {
        None = 0,
        NoStationWide,  // method 1: "WARNING:  at x=" (two blanks)
        NoStation,      // methods 3 and 11: "WARNING: at x=" (one blank)
    };

    // Grid-list records read ahead at once.
    static constexpr int kGridListBlock = 1024;
    // The regression file's current record into the profile.
    void TakeRegressionRecord();
    // The stations of the first file in the frame of the mesh, with its spacings.
    stationmesh::MeshFrame MeshView() const;
    // first + second x z for methods 6 and 8 (z: elevation, m); missing where either is.
    double WithElevationTerm(double first, double second, double z) const
    {
        const double lowest = -section_.nodata;
        return first < lowest || second < lowest ? lowest - 1.0 : first + second * z;
    }
    // Whether the first station file's current record holds a valid value.
    bool AnyValidStation() const;
    // Anisotropy is active: b/a below 1 with a method whose distances it stretches.
    bool AnisotropyActive() const;
    void WriteProgressLine(long hour);
    void PrepareScenarioRows();
    // SzenMeth 5 and 6: registers the scenario grid in the entry behind the result grid, for the
    // month's grids to be read into from the first step on (the grids are read by every instance
    // together, which needs the decomposition that the object receives after its construction).
    void ReserveScenarioGrid();
    // SzenMeth 5 and 6: reads the grid of the current record's month when another month's grid
    // (or none) is loaded; warns of basin cells without a value. Collective.
    void LoadScenarioMonth();
    // The first valid value of an all-equal record into the first station's slot; false when the
    // record holds no valid value.
    bool SpreadCommonValue();
    void RunCellLoop(bool allEqual, bool commonValid);
    // Which cells of the own rows the step computes and which it sets to nodata, and the cells
    // of each zone that the zone statistic counts: fixed once "MPIRegions" is known.
    void BuildCellPlan();
    // Methods 1, 3 and 11 over the planned cells, by blocks of interpolationkernel::kBlockCells
    // cells, with the stations' weights stored at the first step where they fit; the
    // zone statistic takes each row as soon as it is done.
    void RunInverseDistanceRows(bool allEqual, bool commonValid);
    // The station weights of every planned cell, when they fit the memory limit.
    void StoreStationWeights();
    // Frees the stored weights and rankings and gives their bytes back to the memory limit.
    void ReleaseStoredWeights();
    // Whether the step computes the weights of these settings anew rather than storing them, and
    // on vectors of which width.
    static bool RecomputesWeights(const interpolationkernel::IdwSettings& settings);
    static interpolationkernel::VectorWidth RecomputedWidth();
    // The weights of stations[0..stationCount - 1] (1-based) for the cells of one block: the
    // columns of row, cellCount of them; the other lanes weigh 0.
    void ComputeBlockWeights(int row, const int* columns, int cellCount, const int* stations,
                             int stationCount, double* weights) const;
    // Adds the counted cells of an own row to the zone statistic, in column order as AddValue.
    void AddRowToZones(int row);
    // The zone statistic takes the rows of a cell loop in row order, each as soon as it and
    // every row before it are done: the loop reports each row it has finished (RowDone), then
    // FinishZoneRows adds what is left, after which FeedZoneStatistic only completes the interval.
    struct ZoneRowFeed
    {
        std::uint32_t pass = 0;  // of the cell loop
        int nextRow = 0;         // the first row not yet added
        bool feed = false;       // whether the statistic takes sums at all
    };
    ZoneRowFeed BeginZoneRows();
    void RowDone(ZoneRowFeed& feed, int row);
    void AddDoneZoneRows(ZoneRowFeed& feed);
    void FinishZoneRows(ZoneRowFeed& feed);
    // Method 12: the ranking of each planned cell's nearest stations, when it fits the memory
    // limit of the stored weights.
    void StoreNearestStations();
    regressionkernel::LapseRateSettings LapseRateView() const;
    // The value of planned cell `cell` (row, column) by its method; false when the cell keeps its
    // previous value untouched.
    // Methods 1, 3 and 11 run in RunInverseDistanceRows, which also collects the warnings, and
    // methods 5 to 8 in MeshRowValues unless the record is all-equal.
    bool MethodCellValue(int row, int column, int cell, double* work, bool allEqual,
                         bool commonValid, double& value);
    // The post-processing settings of the section, read once per step.
    struct PostProcessing
    {
        double factor = 1.0;
        interpolationkernel::Limits limits;
        bool scenario = false;
        int szenMeth = 0;
        Matrix scalingGrid = nullptr;
    };
    PostProcessing StepPostProcessing() const;
    // Methods 5 to 8 over the planned cells of an own row, post-processed; the number of cells.
    int MeshRowValues(int row, double* work, const PostProcessing& post);
    double PostProcess(const PostProcessing& post, double value, int row, int column);
    // Counts the step's cells without a station in reach (warnings on) and keeps the first.
    void CountWarnings();
    // The WARNING of those cells over the run, on every instance alike. Collective.
    void ReportCellsWithoutStations() const;
    void FindMasterCells();
    void FeedZoneStatistic();
    interpolationkernel::Stations StationView(int file, bool rotated) const;
    interpolationkernel::IdwSettings IdwView() const;

    void Construct(int resultPoolIndex);
    // Fatal (73) unless the second station file holds the first file's stations.
    void CheckSameStations();
    // The range of the station values of this variable and method.
    StationValueCheck StationCheck() const;
    void FreeOwnData();
    // The file whose records date the object's steps.
    const std::string& InputPath() const;
    // A WARNING when a span of steps without any reporting station begins, an INFO when it ends.
    void ReportSilentStations();
    // Whether the step's input holds any valid value: a station that reports, a valid profile.
    bool StepHasInput() const;
    // Ends the run (49) at a step without any valid input before any step had one: its grid would
    // hold nothing but the nodata value, which the sub-models would take as the variable.
    void CheckFirstInput();
    // WARNINGs at set-up about the places of the stations: far outside the grid, or all at one
    // place, where the coordinates are most likely not in the grids' map units.
    void WarnStationPlaces() const;
    // Station elevations that give the elevation profile no gradient (methods 10, 11), or that lie
    // far from the elevation model at their cells (10 to 12): a WARNING each.
    void WarnStationElevations() const;
    // The WARNING of stations whose altitude lies far from the elevation model at their cells.
    // Collective.
    void WarnStationsOffTheirCells() const;
    // A WARNING when the stations of a mesh method lie on one line: a mesh of one row.
    void WarnMeshOnOneLine() const;
    // Method 9: a WARNING at the first listed grid without any value in the basin, counted for
    // the end of the run. Collective.
    void WarnEmptyListedGrid();

    InterpolationSection section_;
    std::string variableName_;
    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;
    int warnings_ = 0;
    double timeStepHours_ = 0.0;  // h
    long emptyGrids_ = 0;         // listed grids without a value in the basin (method 9)
    std::string firstEmptyGrid_;

    // Settings of the run kept for the method parts.
    RegionRecord* regionRecords_ = nullptr;
    int regionCount_ = 0;
    int maxRegionCode_ = 0;
    int* regionIndex_ = nullptr;

    // Result grid
    Matrix result_ = nullptr;
    int resultIndex_ = 0;  // pool entry
    bool resultRegistered_ = false;
    int resultFirstRow_ = 0;
    int resultLastRow_ = 0;
    std::string statisticHeader_;

    // Grids taken from the pool
    Matrix relCellArea_ = nullptr;
    Matrix plainX_ = nullptr;  // "CoordX" and "CoordY" (m)
    Matrix plainY_ = nullptr;
    Matrix coordX_ = nullptr;  // working cell coordinates (m): "CoordX", or rotated
    Matrix coordY_ = nullptr;
    Matrix rotatedXGrid_ = nullptr;  // own rows; owned here when anisotropy is active
    Matrix rotatedYGrid_ = nullptr;
    Matrix regionsGrid_ = nullptr;  // "MPIRegions", looked up at the first step
    Matrix zoneGrid_ = nullptr;
    Matrix elevation_ = nullptr;  // m
    Matrix responseUnitGrid_ = nullptr;
    Matrix masterResponseUnitGrid_ = nullptr;
    Matrix scalingGrid_ = nullptr;
    int rotatedXIndex_ = 0;  // pool entries of the rotated coordinate grids; 0: none
    int rotatedYIndex_ = 0;

    // Scenario grid of SzenMeth 5 and 6
    Matrix scenarioGrid_ = nullptr;
    int scenarioIndex_ = 0;
    int scenarioMonth_ = 0;  // month loaded, 0 before the first

    // Station files (slot 0, and slot 1 for methods 6 and 8)
    std::array<std::unique_ptr<StationFile>, 2> stationFiles_;
    // Station coordinates in the anisotropy frame (m), and each station's distance from the
    // rotation origin; without anisotropy the plain coordinates.
    std::array<std::vector<double>, 2> rotatedXStorage_;
    std::array<std::vector<double>, 2> rotatedYStorage_;
    std::array<std::vector<double>, 2> originDistance_;
    std::array<const double*, 2> rotatedX_{};
    std::array<const double*, 2> rotatedY_{};
    int weightCode_ = 0;            // floor(1000 x IDW weight)
    double anisotropySlope_ = 0.0;  // radians after the set-up
    double anisotropyRatio_ = 1.0;  // b/a
    interpolationsetup::StationSpacing spacing_;
    double boxTolerance_ = 0.0;
    // Methods 5 and 6: the corner stations of each cell of the own rows and its place in their
    // box, at (row - firstRow) * (ncols + 1) + column; none (0) where the instance does not
    // compute the cell.
    std::vector<stationmesh::BilinearCell> lookupStations_;

    // The elevation profile of methods 2, 3, 10 and 11: the regression file's current record, or
    // fitted to the stations at each step.
    regressionkernel::Profile profile_;
    std::unique_ptr<RegressionFile> regressionFile_;
    // The grid list of method 9, and the last grid name that was not "-9999".
    std::unique_ptr<StationFile> gridList_;
    std::string lastValidGridName_;

    // Zone statistic of the result grid, with its own zone records (codes and shares copied from
    // the zone table), through whose pointer it sums.
    std::unique_ptr<zonalstatistic> statistic_;
    std::vector<ZoneRecord> statisticZones_;
    ZoneRecord* statisticZonesPointer_ = nullptr;

    // Work of the step, sized outside the parallel loop: one station buffer per thread and, with
    // warnings on, the warning of every cell of the own rows.
    std::vector<double> threadWork_;
    std::vector<CellWarning> cellWarnings_;
    // Cells without a station in reach over the run, said in one WARNING at its end: the steps
    // interpolated with warnings on, this instance's count of such cells over those steps and
    // its first such cell (earliest step, then row order; step 0: none).
    struct NoStationCell
    {
        long step = 0;
        int row = 0;
        int column = 0;
        double x = 0.0;  // m, as the warning names the cell
        double y = 0.0;
        CellWarning kind = CellWarning::None;
        MeteoDate date;
    };
    long warningSteps_ = 0;
    long noStationCells_ = 0;
    NoStationCell firstNoStation_;
    // The cell plan (BuildCellPlan), by own row r at r - firstRow: the columns computed, then the
    // columns within the row's column range that are set to nodata.
    bool planned_ = false;
    std::vector<int> rowCells_;  // first entry of each row in cellColumns_, and the end
    std::vector<int> cellColumns_;
    std::vector<int> rowMaskedCells_;  // the same for maskedColumns_
    std::vector<int> maskedColumns_;
    // First block of each row in the weight store: the computed cells of a row fill whole blocks.
    std::vector<std::size_t> rowBlocks_;
    // Cells the zone statistic counts, by own row (rowZoneRuns_[r - firstRow] to the next row's
    // first run) in column order: runs of consecutive cells of one zone (0 to zoneCount). Not
    // used in response-unit mode, where the statistics pass first copies the masters' values.
    struct ZoneRun
    {
        int zone;
        int firstColumn;
        int lastColumn;
    };
    std::vector<int> rowZoneRuns_;
    std::vector<ZoneRun> zoneRuns_;
    bool zoneRunsUsable_ = false;
    bool zonesFed_ = false;  // the cell loop of the step has fed the zone statistic
    // Per own row the number of the cell loop pass that has done it.
    std::unique_ptr<std::atomic<std::uint32_t>[]> rowDone_;
    std::uint32_t cellLoopPass_ = 0;
    // Station weights of the planned cells, block after block, station after station within a
    // block (interpolationkernel::InverseDistanceBlock); empty when they are computed per step.
    std::unique_ptr<double[]> weightStore_;
    std::size_t weightStoreBytes_ = 0;  // counted against the memory limit
    bool weightsTried_ = false;
    // The stations that report in the current record (1-based, ascending), and per thread the
    // weights of one block when they are not stored.
    std::vector<int> reporting_;
    std::vector<double> blockWeights_;
    // Method 12: the nearestRanked_ stations nearest to each planned cell, nearest first
    // (regressionkernel::RankNearestStations); empty when they are searched at every step.
    static constexpr int kNearestRanked = 4;
    std::unique_ptr<int[]> nearestStore_;
    std::size_t nearestStoreBytes_ = 0;  // counted against the memory limit of the weights
    int nearestRanked_ = 0;
    bool nearestTried_ = false;
    regressionkernel::LapseRateSettings lapseRate_;  // of the section

    MasterCellValues masters_;  // response-unit mode
    // Set once a step has computed the cells: from then on a record without any valid value keeps
    // the previous values instead of turning them into the missing marker.
    bool haveValues_ = false;
    // Set at the first step whose input holds a valid value; the same on every instance.
    bool hadInput_ = false;

    // The current date and the end flag
    MeteoDate date_;
    int endFlag_ = 0;
    inputchecks::RecordSpacing recordSpacing_;
    // A span of steps in which no station of the variable reports: where and when it began.
    bool stationsSilent_ = false;
    MeteoDate silentFrom_;
    long silentSteps_ = 0;
    long silentStepsInRun_ = 0;  // over every span and SpinUp pass
    bool released_ = false;
};
