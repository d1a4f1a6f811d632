// Reading the exchange file line by line and classifying each line by the
// keyword at its front.
#pragma once
#include "runtime/fixed_string.h"

// The line being read by ReadRecord; what is left of it after its fields
// were read is not kept.
extern TextString CurrentLine;

// Reads the next line of InputFile into CurrentLine, classifies it, has its
// fields read into the record store and sets RecordCode (CodeEndOfInput at
// the end of the input, CodeUnknownLine for a line that matches no keyword).
// Every file operation is followed by CheckIO.
void ReadRecord();

// Puts CurrentLine back as a new process has it (empty). Every process-wide
// variable of this file is reset here (ResetProgramState calls it).
void ResetLineReader();
