#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

class DiagStream;
class modelobject;
struct ZoneRecord;

// A zone statistic as a section names it: file name and statistics code (below 1001: no file).
struct SoilStatisticName
{
    std::string fileName;
    int code = 0;
};

// A grid or stack as a section names it: file name and write code.
struct SoilGridName
{
    std::string fileName;
    int writeCode = 0;
};

// The statistics of "[unsatzon_model]", in file order.
enum SoilStatisticEntry : int
{
    kQDrainStatistic,
    kGroundwaterDistanceStatistic,  // GWSTAND
    kRechargeStatistic,             // GWN
    kRootZoneMoistureStatistic,     // SB_1_
    kProfileMoistureStatistic,      // SB_2_
    kRootDepthStatistic,
    kInfiltrationExcessStatistic,
    kPondStatistic,
    kDirectRunoffStatistic,       // QD
    kInterflowStatistic,          // QI
    kBaseflowStatistic,           // QB
    kTotalRunoffStatistic,        // Qg
    kRiverInfiltrationStatistic,  // GWIN
    kRiverExfiltrationStatistic,  // GWEX
    kMacroporeStatistic,
    kInfiltrationStatistic,
    kSoilStatisticCount
};

// The grids and stacks of "[unsatzon_model]", in file order.
enum SoilGridEntry : int
{
    kRootZoneMoistureGrid,  // SB05, "SB_1_grid"
    kProfileMoistureGrid,   // SB1_, "SB_2_grid"
    kRootDepthGrid,         // WURZ, "ROOTgrid"
    kThetaStack,
    kHydraulicHeadStack,
    kGeodeticHeadStack,
    kQDownStack,
    kGroundwaterDistanceGrid,  // GWSTAND
    kGroundwaterThetaGrid,     // GWtheta
    kRechargeGrid,             // GWN
    kGroundwaterLevelGrid,     // GWLEVEL
    kQDrainGrid,
    kSaturationGrid,
    kInfiltrationExcessGrid,
    kDirectRunoffGrid,       // QD
    kInterflowGrid,          // QI
    kBaseflowGrid,           // DELTAGW
    kRiverInfiltrationGrid,  // GWIN
    kRiverExfiltrationGrid,  // GWEX
    kPondGrid,
    kUpriseGrid,
    kPercolationGrid,
    kMacroporeGrid,
    kIrrigationGrid,
    kSoilGridCount
};

// The single-point files of the control cell, in file order.
enum SoilPointFile : int
{
    kBottomFluxFile,  // Qbottom
    kThetaFile,
    kHydraulicHeadFile,  // hhyd
    kOtherDataFile,
    kEtrFile,
    kInterflowFile,
    kSoilPointFileCount
};

// Per subbasin position 1..n of the ranked subbasin grid; element 0 is 0 and no subbasin.
struct SubbasinParameters
{
    std::vector<double> code;         // zone code of the subbasin
    std::vector<double> kelsqd;       // minutes, recession constant of direct runoff
    std::vector<double> kelsqi;       // minutes, recession constant of interflow
    std::vector<double> density;      // channel network density
    std::vector<double> kelsqlat;     // 1/m: reciprocal of the recession depth given; 0 for < 0
    std::vector<double> maxBaseflow;  // "QB-Red.Faktor"
    std::vector<double> snowRunoffFraction;  // share of snowmelt that runs off directly
};

// What the subbasin table is read against: the subbasins ranked by code.
struct SubbasinZones
{
    int count = 0;                   // n
    int maxCode = 0;                 // largest zone code
    const int* codeIndex = nullptr;  // position by code, 0 for a code that is no zone
    std::vector<double> codes;       // codes by position 1..n (element 0 unused)
    std::string smallestCodePlace;   // where a cell holds codes[1], for messages
};

// Line helpers of the section readers. The next line of file that holds more than blanks; false
// at the end of the file.
bool NextFilledLine(std::FILE* file, std::string& line);
// The blank-separated tokens of line.
std::vector<std::string> LineTokens(const std::string& line);
// token as a whole int: no other character, no overflow.
bool WholeInteger(const std::string& token, int& value);

// The zones of a sub-model as the subbasin tables are read against them.
SubbasinZones MakeSubbasinZones(const ZoneRecord* records, int count, int maxCode,
                                const int* codeIndex);

// Where "[unsatzon_model]" is read and what its checks need.
struct UnsatzonContext
{
    std::string moduleName;       // section name without brackets
    std::string controlFilePath;  // quoted by the subbasin code message
    int instanceCount = 1;
    int rank = 0;
    int nrows = 0;
    int ncols = 0;
    const char* outputDirectory = nullptr;  // prefix of the single-point file names
    SubbasinZones zones;
    double timeStepMinutes = 0.0;  // as the line before the method gave it
    int subSteps = 1;              // sub-steps per time step
};

// "[unsatzon_model]" after the control flag and the time step, in file order.
struct UnsatzonSection
{
    int method = 0;              // 2 fixed time step, 3 dynamic time step
    int surfaceInteraction = 0;  // 0 none, 1, 2
    int ponding = 0;             // only 1 switches an option on
    int drainage = 0;
    int clay = 0;
    double clayKsat = 0.0;    // m/s
    double iniGwLevel = 0.0;  // divisor of the layer count that places a cold start's table
    std::array<SoilStatisticName, kSoilStatisticCount> statistics;
    std::array<SoilGridName, kSoilGridCount> grids;
    int controlRow = 0;  // 0 0: no control point
    int controlColumn = 0;
    std::array<std::string, kSoilPointFileCount> pointFiles;  // with the output directory
    SubbasinParameters subbasins;
    int readGrids = 0;            // 1, 3 state files; 2 groundwater table grid; else cold start
    std::string storageFileName;  // with "_" and the instance number
    double minStepSeconds = 0.0;  // method 3
    SoilStatisticName substepsStatistic;  // method 3
    SoilGridName substepsGrid;            // method 3

    bool PondingOn() const { return ponding == 1; }
    bool DrainageOn() const { return drainage == 1; }
    bool ClayOn() const { return clay == 1; }
};

// "[heat_transfer]"; the defaults hold when it is absent or switched off.
struct HeatTransferSection
{
    int controlFlag = 0;  // the heat model is on above 0
    int method = 0;
    int unused3 = 0;  // entries 3 and 4: read, never used
    int unused4 = 0;
    double dTModLowBoundBase = 12.0;  // deg C, lower boundary at elevation 0
    double dTModLapseRate = -0.007;   // K/m
    double dTModCDrySoil = 800.0;     // J/(kg K)
    double dTModRhoDrySoil = 1500.0;  // kg/m3
    double dTModLamDrySoil = 0.58;    // W/(m K)
    double dTModKmin = 1e-10;         // m/s, frozen soil
    double dTModLamWat = 0.5562;      // W/(m K)
    double dTModLamIce = 2.33;        // W/(m K)
    double dTModCWater = 4187.0;      // J/(kg K)
    double dTModCIce20 = 1940.0;      // J/(kg K) at -20 deg C
    double dTModCIce0 = 2090.0;       // J/(kg K) at 0 deg C
    double dTModLatHeat = 334000.0;   // J/kg
    double dTModRhoWater = 1000.0;    // kg/m3
    double dTModFactor = 1.22;        // m of suction per K below 0 deg C
    double dTModSEForStat = 0.5;
    double dTModShortestStep = 60.0;   // s
    double dTModLongestStep = 1800.0;  // s
    double dTModNFactorFreezing = 1.0;
    double dTModNFactorThawing = 1.0;
    std::string temperatureFile;  // single point, with the output directory
    SoilStatisticName thawDepthStatistic;
    SoilGridName temperatureStack;  // "Soil_Temperature_Stack"
    SoilGridName thawDepthGrid;     // "ThawDepthTMod"

    bool On() const { return controlFlag > 0; }
};

// "[unsatzon_tuning]": convergence of the soil-water iteration.
struct TuningSection
{
    double maxError = 1e-5;
    double maxIterations = 100.0;
};

// Reads "[unsatzon_model]" from file, the control file of reader positioned behind the time step,
// up to the last entry of the method. Fatal: an unreadable value (17), a surface interaction above
// 1 with several instances (9), a control point outside the grid (8 row, 9 column), a method
// other than 2 and 3 (91), a subbasin table that cannot be read (10), a name that does not fit its
// buffer with its directory or instance number (17).
UnsatzonSection ReadUnsatzonSection(modelobject& reader, std::FILE* file, DiagStream& diag,
                                    const UnsatzonContext& context);

// The subbasin table: a codes line, then one line per parameter. Fatal (10): a code that cannot
// be read, is no zone or does not rise, a codes line that ends before the largest code, a value
// that cannot be read from its line.
SubbasinParameters ReadSubbasinTable(std::FILE* file, DiagStream& diag,
                                     const UnsatzonContext& context);

// A subbasin table of one parameter, as ReadSubbasinTable reads it, for the section moduleName:
// a value that cannot be read names name (up to "["), the code and suffix.
std::vector<double> ReadSubbasinColumn(std::FILE* file, DiagStream& diag,
                                       const std::string& moduleName,
                                       const std::string& controlFilePath,
                                       const SubbasinZones& zones, const char* name,
                                       const char* suffix);

// "[heat_transfer]" from file positioned behind its header; the single-point file gets
// outputDirectory in front. Fatal: an unreadable value (17).
HeatTransferSection ReadHeatTransferSection(modelobject& reader, std::FILE* file,
                                            const char* outputDirectory);

// The values of "[heat_transfer]" against their physical ranges, for a sub-step of
// subStepSeconds. Fatal (17): a value outside, naming the key and the value. Warns of the two
// entries that are read and never used when they are not 0.
void CheckHeatTransferSection(DiagStream& diag, const HeatTransferSection& heat,
                              double subStepSeconds);

// "[unsatzon_tuning]" from file positioned behind its header. Fatal (17): a line that sets a value
// without a number after its "=".
TuningSection ReadTuningSection(std::FILE* file, DiagStream& diag);

// The reduced k_sat (m/s), the fifth entry of "[permafrost]" from file positioned behind its
// header. Fatal: an unreadable value (17).
double ReadPermafrostKsat(modelobject& reader, std::FILE* file);

// kelsqd and kelsqi given in hours, in minutes: at least 0.06.
double RecessionMinutes(double hours);
// kelsqlat as the soil model keeps it: the reciprocal of the recession depth given, 0 for a
// negative one.
double InverseRecessionDepth(double depth);
