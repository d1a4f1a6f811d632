// Where the full blocks of the file being written go: the choice, as a pure
// function of what the run knows (the drawing's size, the blocks so far and
// one reading of the machine). It makes no call and keeps nothing: the
// block I/O (runtime/block_io.cpp) takes the reading it asks for, asks
// again with it, and carries the answer out. Why each rule is as it is:
// docs/architecture.md, "Block I/O beside the work".
#pragma once
#include <cstdint>

#include "runtime/platform/load.h"

// How the full blocks of a file reach it from here on.
enum class BlockWay : uint8_t {
  OneByOne,   // at the open only: the sink leaves the file, whose text file writes each block as it fills
  Stretches,  // the work writes them itself, a stretch at a time (StretchBlocks, runtime/block_io.h)
  Writer,     // the writer thread writes them
};

// The reading of the machine a choice needs before it can answer.
enum class Reading : uint8_t { None, Load, LoadAndQuota };

// What the run knows when it chooses.
struct BlockFacts {
  int64_t DrawingBytes;       // the size of the file read beside this one; -1 where not known
  uint32_t Blocks;            // the file's full blocks so far: 0 at its open
  BlockWay Way;               // how they go now
  bool WriterBusy;            // the writer is writing this file's blocks at this moment
  bool WorkSlept;             // the work has slept for the writer since the last choice
  const LoadSample* Machine;  // the reading made for this choice; nullptr before one is made
};

// What one choice leaves to the next, across the run's files.
struct ChoiceMemory {
  bool Looked;         // a look after an open has been made
  uint32_t FullLooks;  // looks that found the machine full, up to a limit
  uint64_t Ran;        // the work's times at the last look (LoadSample)
  uint64_t Waited;
};

// The answer. With Wants other than Reading::None nothing is decided yet:
// the choice is to be asked again with that reading.
struct BlockChoice {
  Reading Wants;
  BlockWay Way;
  bool StartWriter;    // start the writer thread now, ready for a later choice
  uint32_t LookAfter;  // the blocks that go before the next choice; NeverAgain for none
  ChoiceMemory Memory;
};

constexpr uint32_t NeverAgain = ~0u;

// The program's own choice.
BlockChoice ChooseBlocks(const BlockFacts& facts, const ChoiceMemory& memory);

// A way of choosing: the program's own, or a path that the builds made for
// tests force (runtime/forced_paths.h, through runtime/platform/
// test_hooks.h). ReadsInStretches: the work reads the drawing a stretch at
// a time (else one block at a time, as each is needed).
struct BlockPath {
  bool ReadsInStretches;
  BlockChoice (*Choose)(const BlockFacts& facts, const ChoiceMemory& memory);
};

inline constexpr BlockPath OwnBlockPath = {true, ChooseBlocks};
