// The program's entry and its one pass over the exchange file.
#pragma once

void HideCursor();
// Runs the whole filter; never returns (ends through ExitProgram/ErrorStop).
[[noreturn]] void FilterMain(int argc, char** argv);
// The pass itself, after the start-up, the switches, the cursor and the
// directory's lock (held to the end of the process, so taken once): rotates
// the exchange file, writes the header, sets the point threshold, rewrites
// every record and closes both files. Returns after a complete pass; a
// failure stops the program as anywhere else.
void FilterExchangeFile();
