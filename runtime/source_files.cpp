// The numbers shown as the segment part of a report location: one per
// source file, in this fixed order (the first file is 0001). A file that is
// not listed shows as 00FF. Append new files at the end so that existing
// numbers stay the same.
#include "runtime/source_files.h"

const char* const SourceFileTable[] = {
    "driver/filter.cpp",        // 0001
    "driver/switches.cpp",      // 0002
    "driver/small_circle.cpp",  // 0003
    "exchange/rotation.cpp",    // 0004
    "exchange/line_reader.cpp", // 0005
    "exchange/field_reader.cpp",// 0006
    "exchange/records.cpp",     // 0007
    "numbers/real48.cpp",       // 0008
    "numbers/extended.cpp",     // 0009
    "numbers/number_text_in.cpp", // 000A
    "runtime/text_file.cpp",    // 000B
    "runtime/error_stop.cpp",   // 000C
    "runtime/platform_posix.cpp", // 000D
    "runtime/platform_win32.cpp", // 000E
};
const int SourceFileCount = sizeof(SourceFileTable) / sizeof(SourceFileTable[0]);
