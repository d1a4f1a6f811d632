// The block I/O paths that the builds made for tests force, each a way of
// choosing (runtime/block_choice.h) put in the program's record of test
// hooks (runtime/platform/test_hooks.h): every block on the work one at a
// time ("sequential"), on the work a stretch at a time ("stretches"), on
// the writer from the first ("writes"), and turning between the work's
// stretches and the writer every few blocks ("alternating"). The tests and
// bench/run's forced paths name them in KVR_BLOCK_IO (docs/testing.md,
// "Every block I/O path"). The shipped program never links this.
#pragma once

// Forces the named path; nullptr or "" gives the program's own choice back.
// False for any other name, which changes nothing.
bool ForceBlockPath(const char* name);

// ForceBlockPath with the value of KVR_BLOCK_IO, at the start of a test
// build's run: a value that names no path stops the run before it starts,
// with TestSettingStatus and a line on standard error naming it.
void ForceBlockPathFromEnvironment();
