// The block writes of one text file, and if asked the block reads of
// another, made on helper threads beside the work, so that the run takes
// the time of its system calls and little more. The text files
// (runtime/text_file.cpp) use it for a file created for writing when
// BlockWritesBesideWork says so, and for a file opened for reading when
// BlockReadsAheadOfWork does; otherwise, and always for a character device,
// they read and write every block themselves.
//
// Nothing that can be observed changes:
//  - each file sees the same system calls in the same order: one read of
//    up to 128 bytes per block, one write per full block, in turn; the
//    final part-block, the close and everything else stay with the work,
//    made after every block handed over has been written;
//  - reading ahead stops after the read that returned 0 or failed, and
//    after the block that holds the first Ctrl-Z, as the work would;
//  - a failed block write stops the run with its code at the CheckIO that
//    followed the statement in which the block filled, even when the work
//    has run ahead of it meanwhile: every CheckIO tags the blocks handed
//    over since the last one with its own call site, and the first stop
//    or CheckIO that learns of the failure reports the failed block's tag.
//    No block after a failed one is written;
//  - every stop first waits until each block handed over is written, so
//    that the new file holds exactly the blocks written before the stop.
//
// Each direction has one fixed ring of 128-byte blocks with one producer
// and one consumer, set up once: no lock and no system call per block in
// the steady state. A side that finds its ring empty or full spins, then
// sleeps until the other side has made room for half a ring (the writer:
// until a batch of blocks waits). The spin is long while every thread has
// a processor of its own, a moment otherwise (block_io.cpp says why).
#pragma once
#include <cstdint>

#include "runtime/call_site.h"

// The block of the text files and of the rings: what one read asks for, and
// what one write of a full block stores.
constexpr int BlockSize = 128;

// True while the block writes of a file are made beside the work.
extern bool BlockWritesBeside;
// True while a file is read ahead.
extern bool BlockReadsAhead;
// True from the start of the writes beside the work until every block
// handed over is known to be written: CheckIO calls NoteCheckIO meanwhile.
extern bool BlockWritesToCheck;

// Chooses the path once, at the start of the run, and starts the helpers
// it wants that are not running yet. Where the process may run on two
// processors or more the block writes are made beside the work and the
// work reads its own blocks; on one, the work makes every block itself.
// The environment entry KVR_BLOCK_IO=sequential, =writes or =threaded (the
// reads beside the work too) forces a path. With a processor for each
// thread the work and the helpers are each held on their own. Where the
// platform has no helper threads every block is read and written by the
// work.
void BlockIOStartUp();
// What BlockIOStartUp chose for the files opened from then on.
extern bool BlockWritesBesideWork;
extern bool BlockReadsAheadOfWork;

// Reading. StartReadingAhead begins the reads on handle (at most one file
// at a time); TakeBlockReadAhead gives the next block exactly as
// PlatformRead would have (the code, and in *got the bytes read, 0 at the
// end); StopReadingAhead returns once the helper no longer uses the handle.
void StartReadingAhead(intptr_t handle);
uint16_t TakeBlockReadAhead(unsigned char* buffer, int* got);
void StopReadingAhead();

// Writing. HandOverBlock queues one full block of a file created for
// writing; after a failed block it discards the block, as the work itself
// does. WaitForBlocksHandedOver returns once every block handed over is
// written, with 0, or once one has failed, with its code. FinishWritingBeside
// waits too, and gives the file back to the work.
void StartWritingBeside(intptr_t handle);
void HandOverBlock(const unsigned char* block, int count);
uint16_t WaitForBlocksHandedOver();
uint16_t FinishWritingBeside();

// Called by CheckIO(site): tags the blocks handed over since the last call
// with site. True when a tagged block has failed: the run stops with *code
// at *failedSite, the CheckIO after the statement in which it filled.
bool NoteCheckIO(CallSite site, uint16_t* code, CallSite* failedSite);

// Every process-wide variable of the work's side is reset here
// (ResetProgramState calls it), for a process that runs the filter more than
// once; the helpers, started once, are idle after every stop.
void ResetBlockIO();

// The first step of every stop: waits for the blocks handed over and stops
// the reading ahead. With reportFailedBlock, a failed block whose statement
// has reached its CheckIO replaces code and site: the work only ran past
// that stop because it learned of the failure late.
void SettleBeforeStop(uint16_t& code, CallSite& site, bool reportFailedBlock);
