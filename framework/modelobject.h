#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/columnrange.h"
#include "framework/gifgrid.h"
#include "framework/memory_handling.h"
#include "framework/rowstatistics.h"

struct GridPoolEntry;
struct HaloRun;
struct HydrologicResponseUnit;
struct MpiDecomposition;
struct MultiLayerLanduseRecord;
struct SoilRecord;
struct ZoneRecord;
class LanduseRecord;

// One target of the positional control-file readers. Text targets carry their capacity, so that
// no token can run past them: a longer token is a fatal control-file error, never a cut value.
class ScanTarget
{
public:
    enum class Kind
    {
        Int,     // "%d", "%i"
        Long,    // "%ld", "%li"
        Double,  // "%lf", "%le", "%lg"
        Chars,   // "%s" (at most capacity - 1 characters) or "%c" (at most capacity characters)
        String,  // "%s", at most modelobject::kMaxTokenLength characters
    };

    ScanTarget(int* value) : kind_(Kind::Int), pointer_(value) {}
    ScanTarget(long* value) : kind_(Kind::Long), pointer_(value) {}
    ScanTarget(double* value) : kind_(Kind::Double), pointer_(value) {}
    ScanTarget(std::string* text) : kind_(Kind::String), pointer_(text) {}
    // capacity: bytes available at text, the terminator included.
    ScanTarget(char* text, std::size_t capacity)
        : kind_(Kind::Chars), pointer_(text), capacity_(capacity)
    {
    }
    template <std::size_t N>
    ScanTarget(char (&text)[N]) : ScanTarget(text, N)
    {
    }

    Kind GetKind() const { return kind_; }
    void* Pointer() const { return pointer_; }
    std::size_t Capacity() const { return capacity_; }

private:
    Kind kind_;
    void* pointer_;
    std::size_t capacity_ = 0;
};

// Base of every model object: its copy of the model-wide settings and the services all model
// objects share (control-file access, running statistics, interpolation, end of run, model log).
// The grid pool, grid and stack files and the exchange between instances extend it.
class modelobject : public memory_handling
{
public:
    static constexpr std::size_t kTextBufferSize = 1201;  // 1200 characters and terminator
    // Longest token, and longest rest of a line, of the control file (characters).
    static constexpr int kMaxTokenLength = 1199;

    // Directories and the decomposition stay owned by the settings object and the application.
    modelobject(DiagStream* diagnostics, const char* controlFileName, bool writeAsciiGrids,
                bool writeDoubleGrids, const char* initialStateDirectory,
                const char* defaultOutputDirectory, std::int64_t* cellsPerInstance,
                std::vector<HaloRun>* sendRuns, std::vector<HaloRun>* receiveRuns, int spinUp,
                HydrologicResponseUnit* responseUnits);
    ~modelobject() override;
    modelobject(const modelobject&) = delete;
    modelobject& operator=(const modelobject&) = delete;

    // Appends the local time and text to "modell_0.log" in the working directory (rank 0 only).
    virtual void WriteModelLog(const char* text);
    // Stores the end of run and its date key.
    virtual void SetEndOfRun(long year, long month, long day, long hour);
    virtual void SetMessageInterval(int hours);
    virtual int GetMessageInterval();
    // Shift of the meteorological data hour to the end of the time step (hours).
    virtual double GetTimeShift();

    // Control-file access. Each error logs a FATAL message and throws its code:
    // "error in control file, " + text + "; " + secondText + "not found!", code 17.
    [[noreturn]] virtual void ControlFileError(const char* text, const char* secondText);
    // "write error " + fileName + " ! (" + number + ")", code 18.
    [[noreturn]] virtual void WriteError(const char* fileName, int number);
    // "read error " + fileName + " ! (" + number + ")", code 19.
    [[noreturn]] virtual void ReadError(const char* fileName, int number);
    // Reads one value with a scanf format into target, then the rest of the line (a free
    // comment, at most kMaxTokenLength characters) into lineRest, which holds kTextBufferSize
    // characters (null: the rest is dropped). Returns 1; a value that cannot be read is echoed
    // and fatal (code 17, naming description and the module).
    virtual int ReadValue(FILE* file, const char* format, ScanTarget target,
                          const char* description, char* lineRest);
    // As ReadValue for a format of two values on one line (for example "%s%d"); returns 2.
    virtual int ReadTwoValues(FILE* file, const char* format, ScanTarget first, ScanTarget second,
                              const char* description, char* lineRest);
    // Reads one value with a scanf format and leaves the rest of its line, for values that share a
    // line. Returns false when none can be read; a section header in its place is fatal as in
    // ReadValue (code 17, naming the line, the header, the section and description).
    bool ScanValue(FILE* file, const char* format, ScanTarget target, const char* description);
    // Positions the control file at the line after the line whose first token is header. A
    // missing section is fatal (code 17) when required, else the result is false.
    virtual bool FindSection(const char* header, bool required);

    // Running statistics of weighted values; values at or below threshold + 1 are ignored.
    virtual void ResetStatistics(double threshold);
    virtual void AddToStatistics(double value, double weight);
    // mean -9999 without weight; standard deviation -9999 unless the count exceeds 2.
    virtual void GetStatistics(double& count, double& minimum, double& maximum, double& sum,
                               double& mean, double& standardDeviation);

    // Grid files: ASCII grids and binary grids of 32-bit floats or 64-bit doubles with a header
    // of 12 values (geometry and statistics). Every failure logs a FATAL message naming the file
    // and throws its code.
    //
    // Reads name (InitialStateDirectory in front unless it begins with "/" or "~") into grid,
    // recognising ASCII, double, float and GIF files, and checks its measures against the model
    // grid. Every instance calls it with the same arguments, except with firstInstanceOnly (only
    // the first instance calls). fillCode 1 or 2 replaces nodata holes inside the basin (1 with
    // fillFromNeighbours: from the nearest valid cell; otherwise defaultValue). allocate: grid
    // receives new rows (set to nodata); otherwise the caller's rows are filled. keepWholeGrid:
    // the first instance keeps every row. withHalo: one more row above and below the own rows,
    // filled by the halo exchange. Afterwards grid holds rows 1..nrows on the first instance with
    // keepWholeGrid, else the instance's own rows (with the halo rows when withHalo). Binary
    // grids read with fillCode 0 and without keepWholeGrid are read by every instance, its own
    // rows only, through MPI file input.
    virtual void ReadGrid(const char* name, Matrix& grid, int fillCode, bool allocate, bool verbose,
                          double defaultValue, bool fillFromNeighbours, bool keepWholeGrid,
                          bool firstInstanceOnly, bool withHalo);
    // Writes grid (rows 1..nrows, absent rows as nodata) to name (DefaultOutputDirectory in front
    // unless it begins with "/" or "~"); the grid is not changed. No communication.
    virtual void WriteGrid(const char* name, Matrix grid, bool ascii, bool doubleValues);
    // As WriteGrid, after setting every cell outside its row's column range to nodata in the
    // caller's grid itself.
    virtual void WriteClippedGrid(const char* name, Matrix grid, bool ascii, bool doubleValues);

    // Geo-reference of GIF input: (x0, y0) the lower-left corner of the image in model
    // coordinates, gifCellSize its cell size (map units), mask a grid of the model geometry whose
    // cells <= -9999 stay nodata (may be null). The object keeps the pointer.
    void SetGifGeoReference(double x0, double y0, double gifCellSize, Matrix mask);

    // y at x on the line through (x1, y1) and (x2, y2); y1 when x1 equals x2.
    virtual double Interpolate(double x1, double y1, double x2, double y2, double x);
    virtual void SetActive(int flag);
    // Logs the release and frees the module name, control-file name, line and work buffers. The
    // release of every model class ends with it.
    virtual void ReleaseModule();

    // Grid pool. Scans run from entry 1 and stop at the first entry without a name, so entries
    // are filled contiguously and a freed entry hides every entry behind it.
    void SetGridPool(GridPoolEntry* pool) { gridPool = pool; }
    // The division of the grid among the instances, owned by the settings object; the exchange
    // operations work along it.
    void SetDecomposition(MpiDecomposition* d) { decomposition = d; }
    // Index of the first entry whose internal name is name, or 0 (never fails). The scan stops at
    // the first entry without file name and, unless includeWithoutData, at the first entry
    // without data.
    virtual int FindGrid(const char* name, bool includeWithoutData);
    // Index of the first entry whose internal name is name; the scan stops at the first entry
    // without internal name. A missing grid is fatal (code 33), naming it and this module.
    virtual int GetGridIndex(const char* name);
    // GetGridIndex of the first of the names present; none present is fatal (code 33).
    virtual int GetGridIndexOf3(const char* name1, const char* name2, const char* name3);
    virtual int GetGridIndexOf4(const char* name1, const char* name2, const char* name3,
                                const char* name4);
    // Writes the entry's grid and aggregates as its write code asks at the current date.
    virtual void WriteResultGrids(int index, bool gatherToFirst, bool intermediate);
    // Binary result grids written by every instance at its own offsets go to the file in the
    // background while the model goes on (off by default: the file is complete when the write
    // returns). A failure is reported at the next such grid or at FinishGridWrites, by every
    // instance, naming the file.
    static void SetBackgroundGridWrites(bool on);
    // Waits for the grids still being written and fails as the write of the failed one would
    // have. Collective.
    void FinishGridWrites();
    // Fills entry index (1 to 999; 1000 means the pool is full, code 12) with copies of the names
    // and the matrices the owner keeps, and allocates the aggregate matrices of the write code
    // over rows rowFirst..rowLast: tens digit sum or mean, hundreds digit 1 minimum, 2 maximum,
    // 3 both, thousands digit vegetation-period sum or mean. Ones digit 8 writes the grid at once.
    virtual void RegisterGrid(int index, const char* fileName, Matrix data, Matrix3D stack,
                              int levelCount, const char* internalName, int writeCode, int rowFirst,
                              int rowLast);
    // FATAL 17 when the grid of entry index writes a file of the output directory that another
    // registered grid writes too (same name and kind of file).
    void RefuseSharedOutputFile(int index);
    // Empties entry index: frees the names, the aggregates and an output name of its own; the
    // data and stack stay with their owner. Indices outside the pool are ignored.
    virtual void FreeGrid(int index);
    // The lowest entry without a file name (1 to 999), or 1000 when every entry is taken.
    int FreeGridIndex() const;

    // Exchange between instances along the decomposition (SetDecomposition). Each operation
    // works on the matrix or stack given, or else on the data or stack of pool entry poolIndex;
    // the stack forms take the entry's level count (levels 0 .. level count). Every instance calls
    // it at the same point with the same grid, outside parallel regions. Without a decomposition
    // nothing moves, and the strip operations also return at once with one instance. An absent
    // grid, or a stack form without a pool entry to take its level count from, is fatal (33) on
    // every instance count.
    //
    // Copies this instance's border cells to the instances that need them and receives its halo
    // cells; a negative poolIndex does nothing.
    void ExchangeHalo(int poolIndex, Matrix grid = nullptr);
    void ExchangeStackHalo(int poolIndex, Matrix3D stack = nullptr);
    // The first instance's whole grid or stack to the owners of its cells.
    void ScatterGrid(int poolIndex, Matrix grid = nullptr);
    // With a poolIndex of 0 or below the stack must be given with its levelCount (fatal 1010
    // without one); with an entry, the entry's level count is taken and the transfer logged.
    void MPIScatterStack(int poolIndex, Matrix3D stack = nullptr, int levelCount = 0);
    // The owners' cells onto the first instance's whole grid or stack.
    void GatherGrid(int poolIndex, Matrix grid = nullptr);
    void GatherStack(int poolIndex, Matrix3D stack = nullptr);
    // As the gathers, into a new whole grid or stack on the first instance, whose other cells are
    // nodata; null on every other instance and with one instance. The caller frees it with
    // DeleteMatrix(copy, 1, nrows, 1, ncols) or Delete3DMatrix(copy, 1, nrows).
    Matrix GatherGridCopy(int poolIndex, Matrix grid = nullptr);
    Matrix3D GatherStackCopy(int poolIndex, Matrix3D stack = nullptr);

    // Stack files: per cell a vector of levels 0..L, stack[row][column][level] with rows and
    // columns from 1, the levels of the cells of a row one after the other (NewStack). ASCII stacks
    // are written by the first instance alone, binary stacks by every instance at the offsets of
    // its own cells. Every failure logs a FATAL message naming the file and throws its code.
    //
    // Reads name (InitialStateDirectory in front unless it begins with "/" or "~") into a new
    // stack and returns its level count L. Rows: the instance's own rows; on the first instance
    // rows 1..nrows when wholeOnFirst. The caller frees it with Delete3DMatrix(stack, first row,
    // last row). Every instance calls it together.
    virtual int ReadStack(const char* name, Matrix3D& stack, bool wholeOnFirst);
    // name of a warm-start state file behind InitialStateDirectory, as the readers open it.
    std::string InitialStatePath(const std::string& name) const;
    // A file of the warm-start state that the run that wrote the state leaves only when asked to
    // (name behind InitialStateDirectory, as the first instance finds it): when it is missing the
    // run ends at once (kGridFileOpen) with one FATAL naming the file, the key of section that
    // writes it (section empty: the module's own; key empty: "write code of <name>") and the code
    // to give it, or saying that the directory holds no model state at all. Every instance calls
    // it together.
    void RequireStateFile(const std::string& name, std::string_view section = {},
                          std::string_view key = {});
    // Whether a file of the warm-start state that a state written by an older run may lack is
    // there (name behind InitialStateDirectory), as the first instance finds it. Missing: a WARNING
    // "<module>: <what> <path> <missing>". Every instance calls it together.
    bool OptionalStateFilePresent(const std::string& name, const std::string& what,
                                  std::string_view missing);
    // Such a file that is a stack, read into a new stack of the own rows (nullptr where it is
    // missing). Another level count than 0..levels ends the run (kStateFileContent) naming what and
    // path.
    Matrix3D ReadOptionalStateStack(const std::string& name, const std::string& what, int levels,
                                    std::string_view missing);
    // Writes stack with levels 0..levels to name (DefaultOutputDirectory in front unless it begins
    // with "/" or "~"), replacing the file. Cells outside the basin are written as nodata, so that
    // the file does not depend on the number of instances. ASCII: the first instance writes the
    // whole stack it is given (absent rows as nodata); the others return at once. Binary: every
    // instance calls it with its own part.
    virtual void WriteStack(const char* name, Matrix3D stack, int levels, bool ascii,
                            bool doubleValues);
    // Writes the stack of pool entry index as the ones digit of its write code asks at the current
    // date. Every instance calls it together.
    virtual void WriteStackOutput(int index);
    // Rows rowFirst..rowLast of a zeroed stack with levels 0..levels (row slots 0..nrows).
    Matrix3D NewStack(int rowFirst, int rowLast, int levels);

    // Dates compare by this key; it grows strictly with the date for months 1-12, days 1-31 and
    // hours 0-24.
    long DateKey(long year, long month, long day, long hour) const
    {
        return year * keyWeights[0] + month * keyWeights[1] + day * keyWeights[2] +
               hour * keyWeights[3];
    }

protected:
    // Writes grid (own basin cells) to name as a state for a later warm start, as the result grids
    // are written, and waits until the file is complete. Collective.
    void WriteStateGrid(Matrix grid, const std::string& name);
    // Copies name into the module name; a name beyond 100 characters is fatal (code 17).
    void SetModuleName(std::string_view name);

    // Control file
    char* lineBuffer = nullptr;       // kTextBufferSize: the rest of each control-file line
    char* workBuffer = nullptr;       // kTextBufferSize: section header and scratch text
    char* controlFileName = nullptr;  // kTextBufferSize: the (preprocessed) file this module reads
    FILE* controlFile = nullptr;      // the open control file, or null

    // Time step and progress
    double minToIntEnd = 0.0;  // minutes from the hour entry of the meteorological data to step end
    double hourShift = 0.0;    // minToIntEnd / 60 (hours)
    int messageInterval = 0;   // hours between progress messages
    // Days of months 1 to 12; the framework's day counts give February 28 days in every year.
    int daysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    // Model grid geometry and this instance's rows (set by the derived constructor)
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;        // first row this instance computes
    int lastRow = 0;         // last row this instance computes
    double xllcorner = 0.0;  // lower-left corner (map units, m)
    double yllcorner = 0.0;  // lower-left corner (map units, m)
    double cellsize = 0.0;   // m
    double nodata = 0.0;     // nodata value of the grids (-9999 in practice)

    // Dates of the current step, the run start and the end of run
    long currentHour = 0, currentDay = 0, currentMonth = 0, currentYear = 0;
    long startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
    long endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
    long keyWeights[4] = {93000, 7750, 250, 1};  // year, month, day, hour
    long endKey = 0;                             // DateKey of the end of run

    // Settings handed over by the derived constructors (owned by the settings object)
    int outputListCount = 0;
    int* outputListCodes = nullptr;      // element 0 holds the count
    Matrix relativeCellArea = nullptr;   // data of "RelCellArea" when it exists
    ZoneRecord* zoneRecords = nullptr;   // zone table, records 0 (totals) to zoneCount
    int* zoneIndex = nullptr;            // zone number by zone code
    ColumnRange* columnRange = nullptr;  // per grid row 0 to nrows
    int zoneCount = 0;
    int maxZoneCode = 0;
    MultiLayerLanduseRecord* multiLayerTable = nullptr;
    LanduseRecord* landuseTable = nullptr;
    SoilRecord* soilTable = nullptr;
    GridPoolEntry* gridPool = nullptr;  // kGridPoolSize entries, shared by all model objects

    // Output options and directories (the texts belong to the settings object)
    bool WriteAsciiGrids = false;
    bool WriteDoubleGrids = false;
    const char* DefaultOutputDirectory = nullptr;  // prefix of relative output file names
    const char* InitialStateDirectory = nullptr;   // prefix of relative input file names

    // Instances and decomposition (owned by the application)
    int rank = 0;           // MPI rank of this instance in the world communicator
    int instanceCount = 1;  // instances in the world communicator
    MpiDecomposition* decomposition = nullptr;    // rows, strips and halo runs of the instances
    std::int64_t* cellsPerInstance = nullptr;     // cells computed by each instance
    std::vector<HaloRun>* sendRuns = nullptr;     // own border cells other instances need
    std::vector<HaloRun>* receiveRuns = nullptr;  // halo cells this instance needs
    int spinUp = 0;  // non-zero when SpinUp with response units is active
    HydrologicResponseUnit* responseUnits = nullptr;
    // Data of the pool grids "MPIRegions" (owner of each basin cell, nodata outside the basin) and
    // "MPIHelper" (strip lists), looked up by name when result files are written.
    Matrix MPIRegions = nullptr;
    Matrix MPIHelper = nullptr;

    // Grid files
    // GIF input: geo-reference (SetGifGeoReference) and the conversion of the resampled palette
    // indices into values (set by the meteorological interpolation).
    struct GifGeoReference
    {
        double x0 = 0.0;           // lower-left corner of the image (map units)
        double y0 = 0.0;           // lower-left corner of the image (map units)
        double gifCellSize = 0.0;  // map units
        Matrix mask = nullptr;
    };
    GifGeoReference gifGeoReference;
    GifMappingParameters gifMapping;
    // Header of the last binary grid written or grid file read: ncols, nrows, xllcorner,
    // yllcorner, cellsize, nodata, then count, minimum, maximum, sum, mean, standard deviation.
    double gridHeader[12] = {};

    // A section header read where a value of the section belongs means that the section has
    // fewer lines than its reader reads: every later value would be taken from the wrong line.
    // Fatal (code 17), naming the file's line (the token ends at endOffset), the header, the
    // section being read and the value expected.
    [[noreturn]] void FailHeaderInPlace(FILE* file, const std::string& header, long endOffset,
                                        const char* description);
    // Before or after a scan of its own (a reader that cannot use ReadValue): when the next token
    // is a section header, FailHeaderInPlace; else the file stays where it was.
    void CheckHeaderInPlace(FILE* file, const char* description);
    // After the last line a reader reads of section, which it names by afterWhat ("number of
    // grids 10", "end year, its last line,"): the lines that are not blank before the next
    // section header or the end of the file are read by nobody. Each is named in one WARNING
    // (line number and text); the run goes on, as the sections are found by their headers. A
    // line that holds one of passedOver is read by another reader and left out. The file stays
    // where it was.
    void WarnLinesPassedOver(std::string_view section, std::string_view afterWhat,
                             std::initializer_list<std::string_view> passedOver = {});
    // The same after a counted section: afterWhat is key and count.
    void WarnLinesPassedOver(std::string_view section, std::string_view key, long count,
                             std::initializer_list<std::string_view> passedOver = {});
    // After a value scanned with format from offset start on, the file standing right behind it:
    // when the format's last conversion is a number, the text glued to the number decides. A
    // decimal comma ("4,521") would be read as its whole part, the rest taken for a comment: fatal
    // (17) naming the section, description and the text. A letter ("20O1", "600s") is a unit or
    // comment typed without a blank: a WARNING names the text and the number taken. The file
    // stays where it was.
    void CheckTextAfterNumber(FILE* file, const char* format, long start, const char* description);
    // The same for a line of one value, read with a format of one number: a second number after
    // it ("47 17", degrees and minutes) is taken for a comment, as the rest of every such line;
    // a WARNING names the text and the number taken. The file stays where it was.
    void WarnNumberAfterValue(FILE* file, const char* format, long start, const char* description);
    // A file name read at start (the line's first token) that a blank cut: FATAL 17 naming the
    // section, the key and the whole path (PathCutByBlank). The file stays where the scan left it.
    void FailOnBlankInPath(FILE* file, long start, const char* token, bool numberFollows,
                           const char* description);
    // The line of file that holds offset (from 1); the file is left at offset.
    long LineNumberAt(FILE* file, long offset);
    // The next line of file that is not blank, without its line end (at most kMaxTokenLength
    // characters); "" at the end of the file. The file is left at the start of that line.
    std::string PeekNextLine(FILE* file);

private:
    // Result files (modelobject_resultgrids.cpp, modelobject_stacks.cpp)
    // Looks up "MPIRegions" and "MPIHelper" while they are not known.
    void FindDecompositionGrids();
    // True with one instance, or when the grid is divided among the instances (decomposition with
    // its strips, "MPIRegions" and a diagnostics stream), so that grids can be gathered.
    bool DividedAmongInstances() const;
    // True when cell (r, c) lies in the basin and belongs to this instance. Without "MPIRegions"
    // every basin cell counts as this instance's.
    bool OwnBasinCell(int r, int c) const;
    // Owner of cell (r, c) by "MPIRegions": -1 outside the basin or where this instance holds no
    // row of it; 0 everywhere without "MPIRegions".
    int CellOwner(int r, int c) const;
    // Collects grid on the first instance, every cell outside the basin nodata (gathered when
    // gather is true and several instances share the grid), and lets the first instance write it
    // under name and, when secondName is not empty, again under secondName; clipped writes with
    // WriteClippedGrid, else WriteGrid. Binary grids are instead written by every instance at
    // the offsets of its own cells (WriteSharedGrid) where the instances' cells allow it, to the
    // same bytes.
    void WriteCollectedGrid(Matrix grid, bool gather, bool clipped, const std::string& name,
                            const std::string& secondName);
    // The part of a binary grid file that this instance writes: the stretch of cells (row-major,
    // from 0) from the start of its own cells to the start of the next instance's, the whole file
    // up to there for the first stretch, and the neighbouring stretches, whose instances pass
    // the running statistics of the header on in file order. Fixed while "MPIRegions" stays.
    struct GridFileShare
    {
        bool made = false;
        bool usable = false;       // every instance's own cells lie in its stretch
        Matrix regions = nullptr;  // the "MPIRegions" it was made for
        std::int64_t begin = 0;
        std::int64_t end = 0;
        int previous = -1;  // instance of the stretch before, -1 for the first
        int next = -1;      // instance of the stretch after, -1 for the last
        // Rows with own cells; the first may continue the previous instance's last row, the last
        // may go on in the next instance's first row.
        int firstRow = 0;
        int lastRow = -1;
        bool sharesFirstRow = false;
        bool sharesLastRow = false;
        // First instance: the rows whose sums each instance completes, as counts and
        // displacements of kRowValues doubles.
        std::vector<int> completedCounts;
        std::vector<int> completedDisplacements;
        // Own cells: runs (first and last column) of row r at runStart[r] .. runStart[r + 1] - 1.
        std::vector<int> runStart;
        std::vector<std::pair<int, int>> runs;
    };
    // The share of this instance, made on first use (collective).
    const GridFileShare& SharedGridFile();
    // Writes grid as a binary grid file, every instance its stretch of own cells, as
    // WriteCollectedGrid with gathering does (clipped: as WriteClippedGrid). Collective.
    void WriteSharedGrid(const std::string& name, Matrix grid, bool clipped);
    // The instances agree on this instance's outcome failed of the grid at path (0: none) and on
    // the grid writes done in the background meanwhile; a failure anywhere fails every instance
    // alike, after its own background writes are done. Collective.
    // error: errno after this instance's failure, for the message.
    void AgreeOnGridWrites(int failed, const char* path, int error);
    // Waits for this instance's grid writes in the background and, with everyInstance while they
    // are on, for those of every instance (collective then).
    void WaitForGridWrites(bool everyInstance);
    // "FATAL: " text of a stack file whose header differs from the model grid.
    std::string StackMeasuresMessage(const char* path, const double* header) const;
    // Grid files (modelobject_gridfiles.cpp)
    enum class GridFormat : long;
    void WriteGridFile(const char* name, Matrix grid, bool ascii, bool doubleValues, bool clip);
    // The column ranges of the rows (rows 0..nrows), or null before they exist.
    const ColumnRange* RowColumnRanges() const;
    // Sets the cells of row r outside its column range to nodata (all of them without a range).
    void ClipGridRow(double* row, int r);
    // The statistics of the header of binary grids sum each row on its own (rowstatistics.h).
    using RowStatistics = rowstatistics::RowStatistics;
    static constexpr int kRowValues = rowstatistics::kRowValues;
    // Adds row[first..last] with weights[c] (1 without weights), skipping values at or below the
    // threshold of the running statistics + 1, as AddToStatistics does.
    void AddToRowStatistics(RowStatistics& partial, const double* row, const double* weights,
                            int first, int last) const;
    // Adds a row's sums to the running statistics.
    void AddRowStatistics(const RowStatistics& partial);
    // Adds row r to the running statistics (binary header); clipped rows without range count
    // nothing.
    void CountGridRow(const double* row, int r, bool clipped);
    // The columns of row r that the header statistics count (none when first > last), and
    // whether the relative cell area weighs them.
    void CountedColumns(int r, bool clipped, int& first, int& last, bool& weighted) const;
    FILE* OpenGridFile(const char* path);
    GridFormat RecogniseGridFormat(FILE* file, const char* path);
    void ReadGridHeader(FILE* file, GridFormat format, const char* path);
    bool GridMeasuresFit() const;
    std::string GridMeasuresMessage(const char* path) const;
    // Rows 1..nrows on the first instance, from the open file.
    void ReadGridRows(FILE* file, GridFormat format, Matrix grid, const char* path);
    // Rows firstHeld..lastHeld on every instance, through MPI file input.
    void ReadGridRowsInParallel(GridFormat format, Matrix grid, int firstHeld, int lastHeld,
                                const char* path);
    void ReadGifGrid(const char* path, Matrix grid);
    void ReplaceFileNodata(double* row, double fileNodata) const;
    void FillGridHoles(Matrix grid, int fillCode, bool verbose, double defaultValue,
                       bool fillFromNeighbours, const char* path);
    Matrix ZoneGridData() const;
    std::string ZoneGridFileName() const;

    void FreeBuffers();
    // Reads the rest of the current line into rest (kTextBufferSize, or null to drop it); a rest
    // beyond kMaxTokenLength characters is fatal, naming what.
    void ReadLineRest(FILE* file, char* rest, const std::string& what);
    // Scans values of format into targets (one or two); returns the number assigned.
    int ScanValues(FILE* file, const char* format, const ScanTarget* targets, int targetCount,
                   const char* description);
    std::string currentSection_;  // the header FindSection found last
    // The message of WarnLinesPassedOver, empty when every line up to the next header is blank;
    // counted adds that the count may be too low.
    std::string LinesPassedOver(std::string_view section, std::string_view afterWhat,
                                std::initializer_list<std::string_view> passedOver, bool counted);
    std::string ModuleNameText() const;
    // The grid an exchange operation works on: grid, else the data of pool entry poolIndex.
    Matrix ExchangedGrid(int poolIndex, Matrix grid, const char* operation);
    // The stack and level count of pool entry poolIndex; stack replaces the entry's stack.
    Matrix3D ExchangedStack(int poolIndex, Matrix3D stack, int& levelCount, const char* operation);
    // Index of the first entry whose internal name is name, or 0; stops at the first entry
    // without internal name.
    int ScanInternalNames(const char* name) const;

public:
    // The names that a look-up (FindGrid, ScanInternalNames and the GetGridIndex family) asked for
    // while the pool held no such grid, in this process since its start, sorted; a grid given
    // under a misspelt name shows as such a miss close to its name. StopRecordingMissedGrids ends
    // the record once the set-up is over.
    static std::vector<std::string> MissedGridNames();
    // Whether any look-up asked for name, found or not.
    static bool GridNameAskedFor(const std::string& name);
    static void StopRecordingMissedGrids();

private:
    // Copies text into the entry's buffer of kTextBufferSize (allocated when null); a text that
    // does not fit is fatal (code 17), naming what.
    void CopyName(char*& buffer, std::size_t size, const char* text, const char* what);

    // Running statistics
    double statisticsCount_ = 0.0;  // sum of the weights added
    double statisticsMinimum_ = 0.0;
    double statisticsMaximum_ = 0.0;
    double statisticsSum_ = 0.0;         // sum of weight x value
    double statisticsSumSquares_ = 0.0;  // sum of weight x value x value
    double statisticsThreshold_ = 0.0;
    bool statisticsStarted_ = false;  // a value has been added since the reset

    GridFileShare gridFileShare_;
    // The values of the stretch a binary grid file gets from this instance and the sums of its
    // rows, kept between writes.
    std::vector<unsigned char> gridFileBuffer_;
    std::vector<RowStatistics> gridRowStatistics_;
};
