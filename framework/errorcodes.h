#pragma once

// Fatal error codes. Each is thrown as an int after a "FATAL: " message and becomes the exit
// status of every instance. The numbers are part of the program's interface: never renumber.
inline constexpr int kMatrixAllocation = 1;        // matrix allocation and row length
inline constexpr int kNoArguments = 2;             // program started without arguments
inline constexpr int kFileClose = 11;              // a file could not be closed
inline constexpr int kNoFreeGrid = 12;             // grid pool full
inline constexpr int kControlFileError = 17;       // section or value missing in the control file
inline constexpr int kWriteError = 18;             // file write failed
inline constexpr int kReadError = 19;              // file read failed
inline constexpr int kFileOpen = 28;               // control file or its copy not opened
inline constexpr int kTracerParameters = 56;       // a tracer line cannot be read
inline constexpr int kTooManyTracers = 58;         // more than 9 tracers
inline constexpr int kTracerNameClash = 59;        // two tracers with the same short name
inline constexpr int kMemoryError = 81;            // buffer allocation failed
inline constexpr int kOutputListOrder = 97;        // output-list codes not strictly ascending
inline constexpr int kCtrlCKilled = 98;            // Ctrl-C menu option 2
inline constexpr int kCtrlCEndOfRun = 99;          // Ctrl-C menu option 1
inline constexpr int kConstructorException = 103;  // a constructor caught a non-integer exception
inline constexpr int kDiagFileOpen = 320;          // diagnostics file not opened
