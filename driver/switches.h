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

void ParseSwitches();
uint16_t CountParameters();
void GetParameter(uint16_t i, TextString& parameter);
