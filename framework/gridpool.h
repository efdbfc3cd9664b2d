#pragma once

#include "framework/memory_handling.h"

struct ZoneRecord;
class zonalstatistic;

// Entries of the grid pool: entry 0 is not used, entries 1 to kMaxGridIndex hold grids and entry
// kNoFreeGridIndex is never filled, so that reaching it means the pool is full.
inline constexpr int kGridPoolSize = 1001;
inline constexpr int kMaxGridIndex = 999;
inline constexpr int kNoFreeGridIndex = 1000;

// One grid of the grid pool, through which model objects exchange their grids: registered under
// its internal name by the module that produces it, looked up by that name by every module that
// needs it. A default-constructed entry is the empty state.
//
// Text buffers are allocated zeroed (AllocBuffer) and released with std::free. A null name means
// "none"; an empty text is a name (grids registered with the file name "" are not free entries).
// The data and stack matrices belong to the registering module; the aggregate matrices (sum,
// minimum, maximum, vegetation-period sum) and their name buffers belong to the entry and are
// released by FreeGrid.
struct GridPoolEntry
{
    Matrix data = nullptr;     // current values of the grid
    Matrix sum = nullptr;      // running sum or mean (tens digit)
    Matrix minimum = nullptr;  // running minimum (hundreds digit 1 or 3)
    Matrix maximum = nullptr;  // running maximum (hundreds digit 2 or 3)
    Matrix3D stack = nullptr;  // levels of a stack grid
    int levelCount = 1;        // number of stack levels
    char* fileName = nullptr;  // file the grid is read from or written to
    char* sumName = nullptr;   // copy of the file name, base of the sum and mean file names
    char* minimumName = nullptr;
    char* maximumName = nullptr;
    char* internalName = nullptr;  // name under which modules look the grid up
    int onesDigit = 0;             // write code mod 10: when and how the grid itself is written
    int tensDigit = 0;             // (write code mod 100) / 10: sums and means
    int minimumFlag = 0;           // 1 when the entry has a minimum matrix
    int maximumFlag = 0;           // 1 when the entry has a maximum matrix
    int extremesStarted = 0;       // 0 until minimum and maximum hold first values
    int fillCode = 0;              // how nodata holes are filled when the grid is read
    int ownValues = 0;  // 1 when the owner computes the data itself although the entry has a stack
    double summedSteps = 1.0;  // steps in the running sum
    int thousandsDigit = 0;    // (write code mod 10000) / 1000: vegetation-period sums and means
    Matrix vegetationSum = nullptr;
    char* vegetationName = nullptr;  // copy of the file name for the vegetation-period files
    int vegetationWriteFlag = 0;
    int vegetationResetFlag = 0;
    // Data of "VegetationStart", "VegetationStop" and "VegetationDuration" of the entry's layer,
    // looked up on first use.
    Matrix vegetationStart = nullptr;
    Matrix vegetationStop = nullptr;
    Matrix vegetationDuration = nullptr;
    // Periodic re-reading of the grid
    int periodicityCount = -1;  // above 0 for a grid re-read periodically
    int periodCounter = -1;
    int periodicityStep = 0;
    int stepCounter = 0;
    int lastWatchedValue = 0;
    int secondMarker = 0;
    char* periodicityUnit = nullptr;   // "H", "D", "M" or "Y"
    char* periodicFileName = nullptr;  // file re-read in a period
    bool persistent = true;            // re-read data stay in force
    bool restoreArmed = false;
    Matrix savedFirstData = nullptr;  // data restored after the persistence duration
    int persistenceDuration = 0;      // time steps
    int durationCounter = 0;          // time steps
    double defaultValue = 0.0;        // value for holes and for grids not read
    char* outputName = nullptr;       // name of the written files; a copy of the file name if none
    int statisticsCode = 0;           // zone statistics mode of the grid
    char* statisticsFileName = nullptr;  // none: the grid has no zone statistics
    ZoneRecord* zoneSums = nullptr;      // one per zone
    zonalstatistic* zoneStatistic = nullptr;
    Matrix zoneGrid = nullptr;
    int* zoneIndex = nullptr;   // zone number per zone code
    int readCode = 1;           // whether the grid is read from its file
    int writeCode = 0;          // as the control file gives it; RegisterGrid is handed it to split
    int outputNameOwned = 0;    // 1 when RegisterGrid made the output name and FreeGrid frees it
    long repeatCounter = 0;     // suffix counter of stamped names written twice with one stamp
    int plainStampWritten = 0;  // 1 once the last stamp's name without a counter is taken
    long lastStampYear = 0;
    long lastStampMonth = 0;
    long lastStampDay = 0;
    long lastStampHour = 0;
    long firstRow = 0;  // row range of the sum, minimum, maximum and vegetation-period matrices
    long lastRow = 0;
};
