// The block sink and the block source of runtime/block_io.h. The sink is
// one mechanism: a fixed ring of blocks that the work fills, written out in
// order by whoever holds the writing, the writer thread or the work itself,
// a stretch at a time; the choice of which (runtime/block_choice.h) is
// asked now and then and carried out here. The source is the work's own
// reads, a stretch at a time. How the two keep every observable as it is:
// docs/architecture.md, "Block I/O beside the work".
#include "runtime/block_io.h"

#include <atomic>
#include <cstring>

#include "runtime/block_choice.h"
#include "runtime/late_results.h"
#include "runtime/platform/error_codes.h"
#include "runtime/platform/files.h"
#include "runtime/platform/load.h"
#include "runtime/platform/test_hooks.h"
#include "runtime/platform/threads.h"

namespace {

// The ring's size is a power of two, so that a free-running 32-bit count
// modulo the size is the slot, across the count's wrap too.
constexpr uint32_t RingBlocks = 1024;
// The work rings the writer's bell once every this many blocks it hands
// over, not for each one: a wake-up is a system call, and the writer then
// finds a batch waiting. The ring is eight batches deep, so that a writer
// woken late still finds room behind it.
constexpr uint32_t BellEvery = 128;
// The writer rings the work's bell only every half ring: a work that waits
// for room (the writer is the slower side) then wakes once to half a ring
// of room, not once for each batch, and the writer still has half a ring
// to write while the work wakes up.
constexpr uint32_t RoomBellEvery = 512;

// A slot begins a cache line, so that the bytes of one block share no line
// with the next block's, which the other side may be writing meanwhile.
struct alignas(64) BlockSlot {
  unsigned char Bytes[BlockSize];
};

// A bell: a count that a side moves on, then wakes the sleepers, after it
// has changed what the other side waits for. A sleeper reads the count
// before it tests its condition and sleeps only while the count is still
// the one it read; so a change made between its test and its sleep moves
// the count first, and the sleep does not begin. No wake-up is lost, and
// no ordering beyond the release of the change and the acquire of the
// count is needed for it.
void Ring(std::atomic<uint32_t>& bell) {
  bell.fetch_add(1, std::memory_order_release);
  PlatformWake(bell);
}

uint32_t Listen(const std::atomic<uint32_t>& bell) { return bell.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- the ring

// Who may write the ring's blocks: nobody yet (the first to take it), the
// writer, or the work. The work holds it whenever no file's blocks go
// through the ring, and it is free between two stretches whoever writes
// them.
constexpr uint32_t WritingFree = 0;
constexpr uint32_t WriterWrites = 1;
constexpr uint32_t WorkWrites = 2;

// The work fills Slots[Head % size]; the one who holds Writing writes
// Slots[Tail % size]. After a failure nothing more is written: Tail stays
// at the failed block.
BlockSlot Slots[RingBlocks];
CallSite Tags[RingBlocks];  // the work's own: the CheckIO after each block
intptr_t RingHandle;        // published by Writing's release
std::atomic<uint32_t> Writing{WorkWrites};
alignas(64) std::atomic<uint32_t> Head;
alignas(64) std::atomic<uint32_t> Tail;
std::atomic<uint32_t> Failed;  // 1 once a block failed
uint32_t FailedBlock;          // published by Failed
uint16_t FailedCode;
alignas(64) std::atomic<uint32_t> WriterBell;  // the writer sleeps here
alignas(64) std::atomic<uint32_t> WorkBell;    // the work waits here for the writer

// The work's own.
bool SinkOpen = false;
bool SourceOpen = false;
BlockWay Way = BlockWay::Stretches;  // how the sink's file's blocks go now
bool RingInUse = false;   // the file's blocks go through the ring: its counts and tags hold for the file
intptr_t SinkHandle;
uint32_t Handed = 0;      // the work's copy of Head
uint32_t KnownTail = 0;   // Tail as the work last read it
uint32_t Tagged = 0;      // blocks before this one carry their tag
bool WriterStarted = false;
bool WriterWorks = false;
bool WorkSlept = false;   // the work has slept for the writer since the last choice

// Writes the ring's blocks from Tail on, for as long as the work hands them
// over, by whoever holds Writing; the writer rings the work's bell as it
// goes. Stops once caught up, or at a failure.
void WriteStretch(bool byWriter) {
  if (Failed.load(std::memory_order_acquire) != 0) return;
  uint32_t tail = Tail.load(std::memory_order_relaxed);
  uint32_t head = Head.load(std::memory_order_acquire);
  while (tail != head) {
    int written = 0;
    uint16_t code = PlatformWrite(RingHandle, Slots[tail % RingBlocks].Bytes, BlockSize, &written);
    if (code == 0 && written < BlockSize) code = CodeDiskWrite;
    if (code != 0) {
      FailedBlock = tail;
      FailedCode = code;
      Failed.store(1, std::memory_order_release);
      return;
    }
    Tail.store(++tail, std::memory_order_release);
    if (byWriter && tail % RoomBellEvery == 0) Ring(WorkBell);
    if (tail == head) head = Head.load(std::memory_order_acquire);
  }
}

void WriterBody() {
  for (;;) {
    uint32_t bell = Listen(WriterBell);
    uint32_t expected = WritingFree;
    // A look first, so that a writer with nothing to write never takes
    // the writing from the work.
    if (Failed.load(std::memory_order_relaxed) == 0 &&
        Head.load(std::memory_order_relaxed) != Tail.load(std::memory_order_relaxed) &&
        Writing.compare_exchange_strong(expected, WriterWrites, std::memory_order_acq_rel)) {
      WriteStretch(true);
      Writing.store(WritingFree, std::memory_order_release);
      Ring(WorkBell);
      continue;
    }
    PlatformWait(WriterBell, bell);
  }
}

// Takes the writing, waiting while the writer writes, and writes every block
// handed over that is not yet written. False when the work held it already:
// only a stop handler that interrupted the work's own stretch finds that,
// and the blocks after the one in progress then stay unwritten.
bool TakeWriting() {
  for (;;) {
    uint32_t bell = Listen(WorkBell);
    uint32_t expected = WritingFree;
    if (Writing.compare_exchange_strong(expected, WorkWrites, std::memory_order_acq_rel)) {
      WriteStretch(false);
      return true;
    }
    if (expected == WorkWrites) return false;
    WorkSlept = true;
    PlatformWait(WorkBell, bell);
  }
}

// The ring is full. While the writer writes, the work waits for the room it
// makes; when the writer has not begun since it was rung, the work writes
// the ring out itself and gives the writing back.
void MakeRoom() {
  for (;;) {
    uint32_t bell = Listen(WorkBell);
    KnownTail = Tail.load(std::memory_order_acquire);
    if (Handed - KnownTail < RingBlocks || Failed.load(std::memory_order_acquire) != 0) return;
    uint32_t expected = WritingFree;
    if (Writing.compare_exchange_strong(expected, WorkWrites, std::memory_order_acq_rel)) {
      WriteStretch(false);
      Writing.store(WritingFree, std::memory_order_release);
      continue;
    }
    WorkSlept = true;
    PlatformWait(WorkBell, bell);
  }
}

// The ring has just been written out by the work, which holds the writing:
// where no block failed it is empty, and every count moves on by the same
// amount to the start of the ring's next turn, so that the next block is
// handed over in the first slot again. The work's own stretches then fill
// the same StretchBlocks slots over and over, which stay in the
// processor's caches, instead of walking the ring's 128 KB a slot at a
// time, each slot long gone from them. Only the slots move: the blocks'
// order, their tags and every difference of two counts stay as they are
// (a count is free-running and the ring's size divides its range). The
// writer sees the new counts only once it takes the writing, after the
// work's release of it.
void StartNextTurn() {
  if (Failed.load(std::memory_order_relaxed) != 0) return;
  uint32_t move = (RingBlocks - Handed % RingBlocks) % RingBlocks;
  Handed += move;
  KnownTail = Handed;
  Tagged += move;
  Tail.store(Handed, std::memory_order_relaxed);
  Head.store(Handed, std::memory_order_relaxed);
}

// The work writes every block in the ring that is not yet written, and
// gives the writing back.
void WriteOwnStretch() {
  if (TakeWriting()) {
    StartNextTurn();
    Writing.store(WritingFree, std::memory_order_release);
  }
  KnownTail = Tail.load(std::memory_order_acquire);
}

bool BlockTagged(uint32_t block) { return Handed - block > Handed - Tagged; }

// Before every stop: the blocks handed over written, and nothing left to
// follow.
void SettleForStop() {
  if (RingInUse) TakeWriting();
  RingInUse = false;
  Way = BlockWay::Stretches;
  SinkOpen = false;
  SourceOpen = false;
  LateResults = nullptr;
  LateCheckDue = false;
}

// LateResults while the file's blocks go through the ring. A check is due
// once a block has been handed over since the last one (SinkBlock): it tags
// them, and a failure comes up no later than the check after the next block.
// Where the work writes the blocks itself, a block fails only within
// SinkBlock (or within the settling that makes a code pending), so that is
// every check that can see it. Where the writer writes them, a failure is
// seen as late as a writer a little slower would have made it.
EarlierStop FollowChecks(StopPoint point, CallSite site) {
  if (point == StopPoint::Check) {
    for (; Tagged != Handed; ++Tagged) Tags[Tagged % RingBlocks] = site;
    if (Failed.load(std::memory_order_acquire) == 0) {
      LateCheckDue = false;
      return EarlierStop{0, site};
    }
  }
  SettleForStop();
  // A failed block whose statement has not reached its CheckIO yet leaves
  // the stop at hand as it is: a run that wrote it at once would have
  // stopped there too. A user break stops without a report whatever failed.
  if (point != StopPoint::Exit && Failed.load(std::memory_order_acquire) != 0 && BlockTagged(FailedBlock))
    return EarlierStop{FailedCode, Tags[FailedBlock % RingBlocks]};
  return EarlierStop{0, site};
}

// The file's blocks go through the ring from the next block on, written by
// the work in stretches until they are handed over to the writer.
void BeginRing() {
  if (RingInUse) return;
  RingHandle = SinkHandle;
  Head.store(0, std::memory_order_relaxed);
  Tail.store(0, std::memory_order_relaxed);
  Failed.store(0, std::memory_order_relaxed);
  Handed = KnownTail = Tagged = 0;
  RingInUse = true;
  LateResults = FollowChecks;
  Writing.store(WritingFree, std::memory_order_release);
}

// Starts the writer thread, once for the process.
void StartWriter() {
  if (WriterStarted) return;
  WriterStarted = true;
  WriterWorks = PlatformStartThread(WriterBody);
}

// ---------------------------------------------------------------- the choice

// The path in force: one that a build made for tests forces, or the
// program's own.
const BlockPath& ThePath() {
  return TestHooksInUse.ForcedBlockPath != nullptr ? *TestHooksInUse.ForcedBlockPath : OwnBlockPath;
}

int64_t DrawingBytes = -1;      // the size of the file the work reads, where known
uint32_t FileBlocks = 0;        // the sink's file's full blocks so far
uint32_t BlocksToLook = 0;      // before the next choice
ChoiceMemory Memory = {false, 0, 0, 0};

// Asks the path where the blocks go from here on (with the reading of the
// machine it asks for) and carries the answer out: blocks handed over are
// all written before the work writes the next one itself, and where no
// writer can be had the work writes every block and asks no more. Returns
// the way chosen; OneByOne, at the open, leaves the file to its text file.
BlockWay Look() {
  const BlockPath& path = ThePath();
  BlockFacts facts = {DrawingBytes, FileBlocks, Way,
                      Way == BlockWay::Writer && Writing.load(std::memory_order_relaxed) == WriterWrites, WorkSlept,
                      nullptr};
  BlockChoice choice = path.Choose(facts, Memory);
  LoadSample machine;
  if (choice.Wants != Reading::None) {
    machine = PlatformLoadSample(choice.Wants == Reading::LoadAndQuota);
    facts.Machine = &machine;
    choice = path.Choose(facts, Memory);
  }
  Memory = choice.Memory;
  WorkSlept = false;
  BlocksToLook = choice.LookAfter;
  if (choice.StartWriter) StartWriter();
  if (choice.Way == Way || choice.Way == BlockWay::OneByOne || Failed.load(std::memory_order_acquire) != 0)
    return choice.Way;
  if (choice.Way == BlockWay::Stretches) {
    WriteOwnStretch();
    Way = BlockWay::Stretches;
    return Way;
  }
  StartWriter();
  if (!WriterWorks) {
    BlocksToLook = NeverAgain;
    return Way;
  }
  BeginRing();
  Way = BlockWay::Writer;
  return Way;
}

// ---------------------------------------------------------------- reading

constexpr unsigned char CtrlZ = 0x1A;
static_assert((StretchBlocks & (StretchBlocks - 1)) == 0, "the read ring's count wraps onto its slots");

// The work reads Reads[ReadHead % size] and takes Reads[ReadTail % size]:
// a stretch at a time, ReadHead - ReadTail blocks read and not yet taken.
struct ReadSlot {
  unsigned char Bytes[BlockSize];
  int Count;      // bytes read
  uint16_t Code;  // the read's result
  bool Ends;      // EndsReading, found once as the block is read
};
ReadSlot Reads[StretchBlocks];
intptr_t ReadHandle;
bool ReadsEnded = false;  // the last block read ahead has been taken: the reads are the text file's own again
uint32_t ReadHead = 0;
uint32_t ReadTail = 0;

// The read that ends the reading ahead: one that failed or gave nothing,
// or whose block holds the first Ctrl-Z, behind which nothing is read.
bool EndsReading(const ReadSlot& slot) {
  return slot.Code != 0 || slot.Count <= 0 || std::memchr(slot.Bytes, CtrlZ, static_cast<size_t>(slot.Count));
}

}  // namespace

// ---------------------------------------------------------------- writing

bool OpenBlockSink(intptr_t handle) {
  if (SinkOpen) return false;
  SinkHandle = handle;
  Way = BlockWay::Stretches;
  FileBlocks = 0;
  RingInUse = false;
  SinkOpen = Look() != BlockWay::OneByOne;
  return SinkOpen;
}

uint16_t SinkBlock(const unsigned char* block) {
  if (BlocksToLook == 0) Look();
  --BlocksToLook;
  ++FileBlocks;
  BeginRing();
  LateCheckDue = true;
  // After a failed block nothing more reaches the file: the failure ends
  // the run at its own check.
  if (Failed.load(std::memory_order_acquire) != 0) return 0;
  if (Handed - KnownTail == RingBlocks) {
    MakeRoom();
    if (Failed.load(std::memory_order_acquire) != 0) return 0;
  }
  std::memcpy(Slots[Handed % RingBlocks].Bytes, block, BlockSize);
  Head.store(++Handed, std::memory_order_release);
  if (Way == BlockWay::Writer) {
    if (Handed == 1 || Handed % BellEvery == 0) Ring(WriterBell);
  } else if (Handed - KnownTail >= StretchBlocks) {
    WriteOwnStretch();
  }
  return 0;
}

uint16_t SettleBlockSink() {
  if (!RingInUse) return 0;
  WriteOwnStretch();
  return Failed.load(std::memory_order_acquire) != 0 ? FailedCode : 0;
}

uint16_t CloseBlockSink() {
  uint16_t code = 0;
  if (RingInUse) {
    TakeWriting();
    code = Failed.load(std::memory_order_acquire) != 0 ? FailedCode : 0;
    RingInUse = false;
    if (code == 0) LateResults = nullptr;
    LateCheckDue = code != 0;
  }
  Way = BlockWay::Stretches;
  SinkOpen = false;
  return code;
}

// ---------------------------------------------------------------- reading

bool OpenBlockSource(intptr_t handle) {
  if (SourceOpen || !ThePath().ReadsInStretches) return false;
  DrawingBytes = PlatformFileBytes(handle);
  ReadHandle = handle;
  ReadHead = ReadTail = 0;
  ReadsEnded = false;
  SourceOpen = true;
  return true;
}

// The next block: when none is left, the next stretch is read first, up to
// and with a read that ends the reading ahead. Past that read every read is
// the text file's own again (a read after the end of the data is made
// again, and gives 0 again).
uint16_t SourceBlock(unsigned char* buffer, int* got) {
  if (ReadsEnded) return PlatformRead(ReadHandle, buffer, BlockSize, got);
  if (ReadTail == ReadHead) {
    bool ended = false;
    for (uint32_t i = 0; i < StretchBlocks && !ended; ++i) {
      ReadSlot& slot = Reads[ReadHead++ % StretchBlocks];
      int count = 0;
      slot.Code = PlatformRead(ReadHandle, slot.Bytes, BlockSize, &count);
      slot.Count = count;
      slot.Ends = EndsReading(slot);
      ended = slot.Ends;
    }
  }
  const ReadSlot& slot = Reads[ReadTail++ % StretchBlocks];
  std::memcpy(buffer, slot.Bytes, BlockSize);
  *got = slot.Count;
  ReadsEnded = slot.Ends;
  return slot.Code;
}

void CloseBlockSource() {
  SourceOpen = false;
  DrawingBytes = -1;
}

void ResetBlockIO() {
  if (RingInUse) TakeWriting();
  Failed.store(0, std::memory_order_relaxed);
  SinkOpen = false;
  RingInUse = false;
  Way = BlockWay::Stretches;
  FileBlocks = 0;
  BlocksToLook = 0;
  Memory = ChoiceMemory{false, 0, 0, 0};
  WorkSlept = false;
  Handed = 0;
  KnownTail = 0;
  Tagged = 0;
  DrawingBytes = -1;
  SourceOpen = false;
  ReadsEnded = false;
  ReadHead = ReadTail = 0;
  LateResults = nullptr;
  LateCheckDue = false;
}
