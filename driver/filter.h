// The program's entry and its one pass over the exchange file.
#pragma once

void HideCursor();
// Runs the whole filter; never returns (ends through ExitProgram/ErrorStop).
[[noreturn]] void FilterMain(int argc, char** argv);
