// Command-line switches by parameter position.
#pragma once
#include <cstdint>
#include "runtime/fixed_string.h"

struct SwitchEntry {
  unsigned char Letter;   // second character of the parameter, as typed; 0 when none
  ValueString Value;      // the characters from the third on, first 20 kept
};

// Entry i (1..256) belongs to the i-th parameter; slot 0 unused.
extern SwitchEntry SwitchTable[257];

// Fills SwitchTable from the run's command tail (ParseSwitchTail below).
void ParseSwitches();

// A command tail split into parameters, and its switches recorded. A
// parameter is a maximal run of bytes 33..255; bytes 0..32 separate
// parameters, and nothing else (quotes included) is special.
using CommandTail = FixedString<127>;
// The number of parameters in the tail.
uint16_t CountTailParameters(const CommandTail& tail);
// The i-th parameter (from 1) exactly as it stands; empty when there is none.
void GetTailParameter(const CommandTail& tail, uint16_t i, TextString& parameter);
// Records every switch of the tail in SwitchTable; entries of other
// parameters are left as they are.
void ParseSwitchTail(const CommandTail& tail);

// Puts SwitchTable back as a new process has it (every entry empty). Every
// process-wide variable of this file is reset here (ResetProgramState calls
// it).
void ResetSwitchTable();
