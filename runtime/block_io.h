// The block sink and the block source of the text files (runtime/text_file.cpp):
// the full blocks of the file being written go to the sink, and the blocks
// of the file being read may come from the source. Each decides how the
// blocks move; the text files know only that each block is taken in turn.
// The design, and what it keeps the same on every path: docs/architecture.md,
// "Block I/O beside the work". Where the blocks go is the choice's
// (runtime/block_choice.h).
#pragma once
#include <cstdint>

// The block of the text files and of the rings: what one read asks for, and
// what one write of a full block stores.
constexpr int BlockSize = 128;

// Where the work writes the blocks itself, it gathers this many and then
// writes them one after another; where it reads them itself, it reads this
// many one after another before it takes the first. Between two system
// calls the kernel's own work pushes the work's code and tables out of the
// processor's caches: calls that follow each other find the kernel's in the
// caches instead, and the work then runs through the lines of many blocks
// with its own. A power of two, as the rings' counts need.
constexpr uint32_t StretchBlocks = 32;

// Writing. OpenBlockSink gives the sink the file just created on handle;
// false when another file has it, or when the path in force leaves every
// block to the text file. SinkBlock takes one full block, in order, and
// returns 0: the block is written later, or discarded after a failed block
// (a failure ends the run through LateResults, runtime/late_results.h).
// SettleBlockSink waits until every block given is written and returns 0,
// or the code of a late failure; CloseBlockSink settles too and gives the
// file back.
bool OpenBlockSink(intptr_t handle);
uint16_t SinkBlock(const unsigned char* block);
uint16_t SettleBlockSink();
uint16_t CloseBlockSink();

// Reading. OpenBlockSource takes the file just opened on handle (at most
// one file at a time) when the work reads it a stretch at a time; false
// when the path in force reads each block as it is needed. SourceBlock
// gives the next block exactly as PlatformRead would have: the code, and
// in *got the bytes read, 0 at the end.
bool OpenBlockSource(intptr_t handle);
uint16_t SourceBlock(unsigned char* buffer, int* got);
void CloseBlockSource();

// Every process-wide variable of the work's side is reset here
// (ResetProgramState calls it), for a process that runs the filter more than
// once; the writer thread, started once, is idle after every stop.
void ResetBlockIO();
