#pragma once

// Fatal error codes. Each is thrown as an int after a "FATAL: " message and becomes the exit
// status of every instance. The numbers are part of the program's interface: never renumber.
inline constexpr int kMatrixAllocation = 1;        // matrix allocation and row length
inline constexpr int kNoArguments = 2;             // program started without arguments
inline constexpr int kZoneCodeRange = 3;           // zone or region code outside its range
inline constexpr int kTooManyZones = 4;            // more zones or regions than the tables hold
inline constexpr int kNoValidZoneCell = 7;         // a zone grid without a valid cell
inline constexpr int kFileClose = 11;              // a file could not be closed
inline constexpr int kNoFreeGrid = 12;             // grid pool full
inline constexpr int kControlFileError = 17;       // section or value missing in the control file
inline constexpr int kWriteError = 18;             // file write failed
inline constexpr int kReadError = 19;              // file read failed
inline constexpr int kGridFileOpen = 21;           // grid file not opened
inline constexpr int kGridFileRead = 22;           // grid header or values unreadable
inline constexpr int kGridFileClose = 23;          // grid file not closed
inline constexpr int kFileOpen = 28;               // control file or its copy not opened
inline constexpr int kGridNotFound = 33;           // a grid a module needs is not in the grid pool
inline constexpr int kGifMappingParameters = 49;   // fewer than five GIF mapping parameters
inline constexpr int kTracerParameters = 56;       // a tracer line cannot be read
inline constexpr int kTooManyTracers = 58;         // more than 9 tracers
inline constexpr int kTracerNameClash = 59;        // two tracers with the same short name
inline constexpr int kTimeStepTooShort = 63;       // time step shorter than min_to_int_end
inline constexpr int kMemoryError = 81;            // buffer allocation failed
inline constexpr int kOutputListOrder = 97;        // output-list codes not strictly ascending
inline constexpr int kCtrlCKilled = 98;            // Ctrl-C menu option 2
inline constexpr int kCtrlCEndOfRun = 99;          // Ctrl-C menu option 1
inline constexpr int kConstructorException = 103;  // a constructor caught a non-integer exception
inline constexpr int kTooManyStrips = 120;         // strip list of a grid row beyond the limit
inline constexpr int kMpiDivision = 121;           // grid cannot be divided among the instances
inline constexpr int kMaskCellCount = 122;         // mask cell counts disagree with the grids
inline constexpr int kDayOfYearRange = 150;        // a date outside day 0 to 366 of its year
inline constexpr int kFixPointInterval = 151;      // a day curve without usable fix points
inline constexpr int kAltitudeShiftRange = 152;    // a fix point shifted outside its year
inline constexpr int kNegativeDayOfYear = 153;     // monthly land-use values for a negative day
inline constexpr int kMonthRange = 154;            // monthly land-use values for a bad month
inline constexpr int kDiagFileOpen = 320;          // diagnostics file not opened
inline constexpr int kNoStackLevelCount = 1010;    // stack scatter without its level count
inline constexpr int kNoResponseUnitGrid = 1030;   // response units without their standard grid
inline constexpr int kResponseUnitClass = 1031;    // response-unit class beyond four digits
