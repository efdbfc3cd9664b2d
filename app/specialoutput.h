#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/teilmod.h"

// One entity of a point-output file: the points at which one pool grid is sampled.
struct SpecialOutputEntity
{
    int pointCount = 0;
    int gridIndex = 0;            // pool entry whose internal name is ID; 0: its points give -9999
    std::string ID;               // internal name of the sampled grid
    std::string Symbol;           // label in the file header
    std::vector<double> Xcoords;  // map units
    std::vector<double> Ycoords;  // map units
    std::vector<int> Level;       // stack level of each point, or empty
    std::vector<int> columns;     // grid column of each point (from 1)
    std::vector<int> rows;        // grid row of each point (from 1, top row first)
    bool isFlux = false;          // summed over the sub-steps of a step instead of sampled after it
};

// Date of one buffered row of a point-output file.
struct SpecialOutputDate
{
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
};

// One point-output file: its entities and the rows buffered before they are appended to it.
struct SpecialOutputFile
{
    int pointCount = 0;  // P, the points of all entities; values are at positions 1..P
    long capacity = 0;   // rows held before they are written
    long bufferedRows = 0;
    std::string header;    // header word
    std::string filename;  // with the output directory in front
    std::vector<SpecialOutputEntity> entities;
    bool newRow = true;  // the next sample opens a new row
    // Rows 1..capacity: dates, and P + 1 values per row (position 0 unused).
    std::vector<SpecialOutputDate> rowDates;
    std::vector<double> rowValues;
    std::vector<double> reduced;  // one row combined over the instances (positions 1..P)

    double& Value(long row, int position)
    {
        return rowValues[static_cast<std::size_t>(row) * (pointCount + 1) + position];
    }
};

// Point output: time series of chosen pool grids at chosen map coordinates, sampled every step
// (grids that carry fluxes per sub-step: summed over the sub-steps), buffered in about 2 MiB per
// file and appended to text files by the first instance. Its section "[special_output]" holds,
// after the control flag and the time step, a line "numfiles = n;" and n blocks
//   {
//   header = word; filename = name;
//   entity { ID = grid; Symbol = label; Xcoords = x1, x2; Ycoords = y1, y2; Level = 1, 2; }
//   }
// with any number of entities; "Level" is optional, for stacks.
class SpecialOutputClass : public teilmodellklasse
{
public:
    static constexpr long kBufferBytes = 2097152;
    static constexpr double kNoValue = -9999.0;  // a point whose value this instance lacks

    // It takes the sub-steps per step of args. status: 0; the code of a failure with a FATAL
    // message: 104 for an incomplete definition, 1006 X and Y lists of different length, 1007
    // levels not one per point or a file that cannot be created, 1008 a point outside the grid; 103
    // for any other exception. The constructor never throws.
    SpecialOutputClass(int& status, const SubModelArguments& args, const char* sectionName);

    // Samples every point at the current date: after sub-step k (1..n) with subStepCall, only
    // the flux entities; after the step (k 0), the others, and completes the row. All instances
    // call it together; a full buffer is written (collective).
    void WriteSpecialOutput(long hour, long day, long month, long year, bool subStepCall, int k);
    // Appends the buffered rows of every file. All instances call it together; the first writes.
    // A file that cannot be opened for appending is fatal (65), one that cannot be written 18.
    void FlushSpecialOutput();
    // Forgets the files without writing them: the application flushes first.
    void ReleaseModule() override;

    const std::vector<SpecialOutputFile>& Files() const { return files; }

protected:
    std::vector<SpecialOutputFile> files;
    int numfiles = 0;
    int subStepCount = 0;  // soil, surface-routing and groundwater sub-steps per step

private:
    // Construction when the control flag is set: the definitions from the open control file.
    void ReadDefinitions();
    // Lines of one file block, from its opening brace to the closing one; fatal (104) at the
    // end of the control file.
    std::string ReadBlock(int fileNumber);
    SpecialOutputFile ParseFileBlock(const std::string& block, int fileNumber);
    SpecialOutputEntity ParseEntity(const std::string& text, int fileNumber);
    [[noreturn]] void DefinitionError(const std::string& what);
    // The first instance creates the file with its three header lines (1007 when it cannot).
    void WriteFileHeader(const SpecialOutputFile& file);
    void WriteRows(SpecialOutputFile& file);
    double SampleValue(const SpecialOutputEntity& entity, std::size_t point) const;

    Matrix regions_ = nullptr;  // "MPIRegions": the instance that computes each cell
};
