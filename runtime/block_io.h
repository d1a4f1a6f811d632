// The block sink and the block source of the text files (runtime/text_file.cpp):
// the full blocks of the file being written go to the sink, and the blocks
// of the file being read may come from the source. Each chooses how the
// blocks move; the text files know only that each block is taken in turn.
//
// The sink gathers the blocks in a fixed ring, and the work writes them
// itself in stretches of 32, one write after another; so does the source
// with the reads, 32 after another before the work takes the first block.
// Between two system calls the kernel's own work pushes the work's code and
// tables out of the processor's caches; calls that follow each other find
// the kernel's still there, and the work then runs through the lines of
// many blocks at once. Where the process may use two processors or more and
// the file has grown past the first blocks, the sink hands the ring over to
// a writer thread instead, so that the run takes the time of its system
// calls and little more. Whoever of the two finds blocks waiting and the
// writing free takes it: the writer when it runs, the work when the ring is
// full and the writer has not run since it was woken, or when the work
// waits for the blocks at a close or a stop. The writes stay one at a time
// and in order.
//
// Nothing that can be observed changes:
//  - the new file sees the same system calls in the same order on every
//    path: one write per full block, in turn; the final part-block, the
//    close and everything else stay with the work, made after every block
//    handed over has been written;
//  - a failed block write stops the run with its code at the CheckIO that
//    followed the statement in which the block filled, even when the work
//    has run ahead of it meanwhile: the sink follows the checks through
//    LateResults (runtime/late_results.h), tags the blocks handed over since
//    the last check with that check's site, and answers with the failed
//    block's tag. No block after a failed one is written;
//  - every stop first waits until each block handed over is written, so
//    that the new file holds exactly the blocks written before the stop.
//    (A user break that lands while the work itself is writing blocks out
//    of the ring leaves the later ones unwritten: the file then holds what
//    a run broken at that block would hold.)
// What does differ is how far the backup is read: the work learns of a
// failed block write only when it next looks, and by then it may have read
// further than a run that wrote each block itself; the source, reading
// ahead, reads further before any stop. Every read is still one of the
// calls that a complete run makes, the same 128-byte reads in the same
// order, and none is made past the end of the data.
//
// The source reads ahead on a thread of its own only when KVR_BLOCK_IO asks
// for it (below); otherwise the work reads every block itself, in
// stretches. Reading ahead stops after the read that returned 0 or failed,
// and after the block that holds the first Ctrl-Z, as the work would.
//
// The environment entry KVR_BLOCK_IO is for tests and diagnosis: =sequential
// keeps every block on the work, one read or write at a time as each block
// is needed or full; =stretches keeps them on the work in stretches; =writes
// hands every block of the file to the writer from the first (the work
// reading one block at a time), =threaded reads ahead too, and =alternating
// turns between the work's own stretches and the writer every few blocks.
// Without it the sink chooses as above, and asks again now and then: it
// hands the blocks over only while the file read beside them (the drawing)
// holds 1 MB or more, the machine has a processor free and the work has
// not had to wait for its own.
#pragma once
#include <cstdint>

// The block of the text files and of the rings: what one read asks for, and
// what one write of a full block stores.
constexpr int BlockSize = 128;

// Writing. OpenBlockSink gives the sink the file just created on handle;
// false when another file has it, or on the sequential path (the text file
// then writes its blocks itself). SinkBlock takes one full block, in order,
// and returns 0: the block is written later, or discarded after a failed
// block (a failure ends the run through LateResults). SettleBlockSink
// waits until every block given is written and returns 0, or the code of a
// late failure; CloseBlockSink settles too and gives the file back.
bool OpenBlockSink(intptr_t handle);
uint16_t SinkBlock(const unsigned char* block);
uint16_t SettleBlockSink();
uint16_t CloseBlockSink();

// Reading. OpenBlockSource takes the file just opened on handle when blocks
// are read ahead, by the work in stretches or by the reader (at most one
// file at a time); false on the sequential and writes paths.
// SourceBlock gives the next block exactly as PlatformRead would have (the
// code, and in *got the bytes read, 0 at the end); CloseBlockSource returns
// once the reader no longer uses the handle.
bool OpenBlockSource(intptr_t handle);
uint16_t SourceBlock(unsigned char* buffer, int* got);
void CloseBlockSource();

// Every process-wide variable of the work's side is reset here
// (ResetProgramState calls it), for a process that runs the filter more than
// once; the threads, started once, are idle after every stop.
void ResetBlockIO();
