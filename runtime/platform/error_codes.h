// The program's error codes by name: the numbers a run reports after
// "Runtime error" and ends with. The platform layer answers its calls with
// the first group; the text files add the second; the arithmetic and the
// stop handlers the third.
#pragma once
#include <cstdint>

// What the system said, as the program reports it.
inline constexpr uint16_t CodeFileNotFound = 2;
inline constexpr uint16_t CodePathNotFound = 3;
inline constexpr uint16_t CodeTooManyOpenFiles = 4;
inline constexpr uint16_t CodeAccessDenied = 5;  // also a full directory
inline constexpr uint16_t CodeInvalidHandle = 6;
inline constexpr uint16_t CodeNotSameDevice = 17;
inline constexpr uint16_t CodeDiskWrite = 101;  // the data found no room
// The hardware errors run from write-protected to general failure.
inline constexpr uint16_t CodeWriteProtected = 150;
inline constexpr uint16_t CodeGeneralFailure = 162;

// A text file used against its state.
inline constexpr uint16_t CodeNotBound = 102;
inline constexpr uint16_t CodeNotOpen = 103;
inline constexpr uint16_t CodeNotOpenForInput = 104;
inline constexpr uint16_t CodeNotOpenForOutput = 105;

// The stops that are not a file's.
inline constexpr uint16_t CodeDivisionByZero = 200;
inline constexpr uint16_t CodeUserBreak = 255;  // the status of a break, which has no report
