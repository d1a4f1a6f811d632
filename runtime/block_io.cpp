#include "runtime/block_io.h"

#include <atomic>
#include <cstring>

#include "runtime/platform.h"

bool BlockWritesBeside = false;
bool BlockReadsAhead = false;
bool BlockWritesToCheck = false;
bool BlockWritesBesideWork = false;
bool BlockReadsAheadOfWork = false;

namespace {

constexpr unsigned char CtrlZ = 0x1A;
constexpr uint16_t CodeDiskWrite = 101;

// Ring sizes are powers of two, so that a free-running 32-bit count modulo
// the size is the slot, across the count's wrap too.
constexpr uint32_t ReadRingBlocks = 256;
constexpr uint32_t WriteRingBlocks = 1024;
// A sleeping writer is woken when this many blocks wait, not for each one:
// a writer that keeps up would otherwise be woken once a block. (The first
// block of a file wakes it at once: its wake-up then overlaps the blocks
// that follow.)
constexpr uint32_t WriterBatch = WriteRingBlocks / 8;
// The room a spinning work waits for in a full write ring; a sleeping one
// waits for half the ring.
constexpr uint32_t SpinningRoom = WriterBatch / 2;

// A slot begins a cache line, so that the bytes of one block share no line
// with the next block's, which the other side may be writing meanwhile.
struct alignas(64) BlockSlot {
  unsigned char Bytes[BlockSize];
  int Count;      // bytes read, or bytes to write
  uint16_t Code;  // the read's result
};

// One sleeper and any number of wakers. The sleeper takes Signal, announces
// itself in Sleeping, tests its condition once more and sleeps while Signal
// is unchanged; a waker changes the condition, then, seeing Sleeping, moves
// Signal on and wakes. The announcement and the waker's look at it are
// sequentially consistent (the look through MayBeSleeping's fence), so that
// either the sleeper sees the new condition or the waker sees the sleeper.
struct Wakeup {
  std::atomic<uint32_t> Signal;
  std::atomic<uint32_t> Sleeping;
};

uint32_t PrepareSleep(Wakeup& w) {
  uint32_t signal = w.Signal.load();
  w.Sleeping.store(1);
  return signal;
}

void Sleep(Wakeup& w, uint32_t signal) {
  PlatformWaitWhileEqual(w.Signal, signal);
  w.Sleeping.store(0);
}

void CancelSleep(Wakeup& w) { w.Sleeping.store(0); }

// A waker that has changed the condition with a release store (the ring
// counts below) orders that store before its look at Sleeping with a full
// fence. The fence waits for the waker's stores to drain, so the counts
// are not stored sequentially consistent themselves, and a side that moves
// one block at a time looks at the other's Sleeping only now and then.
bool MayBeSleeping(const Wakeup& w) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return w.Sleeping.load(std::memory_order_relaxed) != 0;
}

// How often, in blocks, a side that moves the write ring looks whether the
// other sleeps; and always when it has caught up.
constexpr uint32_t WakeCheckEvery = 8;

// The first waker takes the sleeper's announcement, so that the wakers
// that follow before the sleeper runs again make no system call.
void Wake(Wakeup& w) {
  if (!MayBeSleeping(w) || w.Sleeping.exchange(0) == 0) return;
  w.Signal.fetch_add(1);
  PlatformWakeAll(w.Signal);
}

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spinning before sleeping saves the two system calls of a sleep and, far
// more, the wait for the sleeper to run again: tens of microseconds, and at
// times milliseconds on a virtual machine, whose idle processor must first
// be given back to it. While every thread has a processor of its own
// (BlockIOStartUp placed them) a side spins for up to 2 ms; otherwise
// for a moment only, so that a spinning thread never keeps the thread it
// waits for off a processor they share.
constexpr uint64_t LongSpinNanoseconds = 2000 * 1000;
constexpr int ShortSpinRounds = 200;
// Set by the work at each start-up, after a helper may already be spinning.
std::atomic<bool> SpinLong{false};

// Spins until ready() holds, or until the spin is over: true when it holds.
template <typename Ready>
bool SpinUntil(Ready ready) {
  if (!SpinLong.load(std::memory_order_relaxed)) {
    for (int i = 0; i < ShortSpinRounds; ++i) {
      if (ready()) return true;
      Pause();
    }
    return ready();
  }
  // The other side's counters are read about once a microsecond, not at
  // every pause, so that the spin does not keep their cache lines from the
  // side that writes them.
  const uint64_t end = PlatformNanoseconds() + LongSpinNanoseconds;
  for (;;) {
    for (int i = 0; i < 4; ++i) {
      if (ready()) return true;
      for (int k = 0; k < 16; ++k) Pause();
    }
    if (PlatformNanoseconds() >= end) return ready();
  }
}

// A request to a helper: a generation number times two, plus one while the
// helper is to work on its handle. The helper acknowledges the request it
// has taken up; an acknowledged request without the work bit means the
// helper no longer touches the handle.
constexpr uint32_t Active = 1;

// ---------------------------------------------------------------- state

// Each helper is started once, when a run first wants it, and then serves
// every later run of the process.
bool ReaderStarted = false;
bool ReaderWorks = false;
bool ReaderPlaced = false;
bool WriterStarted = false;
bool WriterWorks = false;
bool WriterPlaced = false;

// Reading: the reader fills ReadSlots[ReadHead % size], the work takes
// ReadSlots[ReadTail % size]; ReadHead - ReadTail blocks are ready.
BlockSlot ReadSlots[ReadRingBlocks];
intptr_t ReadHandle;
std::atomic<uint32_t> ReadRequest;
std::atomic<uint32_t> ReadAck;
alignas(64) std::atomic<uint32_t> ReadHead;
alignas(64) std::atomic<uint32_t> ReadTail;
Wakeup ReaderWakeup;    // the reader sleeps here
Wakeup WorkReadWakeup;  // the work waits here for a block or an acknowledgement
bool ReadAheadEnded;    // the work has taken the reader's last block
bool ReadNotStarted;    // reading ahead waits for the work's first read

// Writing: the work fills WriteSlots[WriteHead % size], the writer writes
// WriteSlots[WriteTail % size]. After a failure the writer stops: WriteTail
// stays at the failed block, whose slot (and tag) is never used again.
BlockSlot WriteSlots[WriteRingBlocks];
CallSite WriteTags[WriteRingBlocks];  // the work's own: the CheckIO after each block
intptr_t WriteHandle;
std::atomic<uint32_t> WriteRequest;
std::atomic<uint32_t> WriteAck;
alignas(64) std::atomic<uint32_t> WriteHead;
alignas(64) std::atomic<uint32_t> WriteTail;
std::atomic<uint32_t> WriteFailed;    // 1 once a block failed
uint32_t FailedBlock;                 // published by WriteFailed
uint16_t FailedCode;
std::atomic<uint32_t> WorkWantsRoom;  // free slots the sleeping work waits for
Wakeup WriterWakeup;
Wakeup WorkWriteWakeup;
uint32_t Handed;     // the work's copy of WriteHead
uint32_t KnownTail;  // WriteTail as the work last read it
uint32_t Tagged;  // blocks before this one carry their tag

// ---------------------------------------------------------------- helpers

// On a helper: takes up the work's latest request, if it is new, and
// acknowledges it. True when it was new.
bool TakeRequest(const std::atomic<uint32_t>& request, std::atomic<uint32_t>& ack, Wakeup& work, uint32_t& taken) {
  uint32_t latest = request.load();
  if (latest == taken) return false;
  taken = latest;
  ack.store(taken);
  Wake(work);
  return true;
}

bool EndsReading(const BlockSlot& slot) {
  return slot.Code != 0 || slot.Count <= 0 || std::memchr(slot.Bytes, CtrlZ, static_cast<size_t>(slot.Count));
}

void ReaderBody() {
  uint32_t taken = 0;
  uint32_t head = 0;
  bool ended = true;
  for (;;) {
    if (TakeRequest(ReadRequest, ReadAck, WorkReadWakeup, taken)) {
      head = 0;
      ended = (taken & Active) == 0;
    }
    if (!ended && head - ReadTail.load() < ReadRingBlocks) {
      BlockSlot& slot = ReadSlots[head % ReadRingBlocks];
      int got = 0;
      slot.Code = PlatformRead(ReadHandle, slot.Bytes, BlockSize, &got);
      slot.Count = got;
      ended = EndsReading(slot);
      ReadHead.store(++head);
      Wake(WorkReadWakeup);
      continue;
    }
    if (!ended && SpinUntil([&head, taken] {
          return ReadRequest.load(std::memory_order_relaxed) != taken ||
                 head - ReadTail.load(std::memory_order_relaxed) < ReadRingBlocks;
        }))
      continue;
    uint32_t signal = PrepareSleep(ReaderWakeup);
    if (ReadRequest.load() != taken || (!ended && head - ReadTail.load() < ReadRingBlocks)) {
      CancelSleep(ReaderWakeup);
      continue;
    }
    Sleep(ReaderWakeup, signal);
  }
}

void WriterBody() {
  uint32_t taken = 0;
  uint32_t tail = 0;
  uint32_t knownHead = 0;  // WriteHead as the writer last read it
  bool stopped = true;
  for (;;) {
    if (TakeRequest(WriteRequest, WriteAck, WorkWriteWakeup, taken)) {
      tail = knownHead = 0;
      stopped = (taken & Active) == 0;
    }
    if (!stopped && (knownHead != tail || (knownHead = WriteHead.load()) != tail)) {
      const BlockSlot& slot = WriteSlots[tail % WriteRingBlocks];
      int written = 0;
      uint16_t code = PlatformWrite(WriteHandle, slot.Bytes, slot.Count, &written);
      if (code == 0 && written < slot.Count) code = CodeDiskWrite;
      if (code != 0) {
        FailedBlock = tail;
        FailedCode = code;
        WriteFailed.store(1);
        stopped = true;
        Wake(WorkWriteWakeup);
        continue;
      }
      WriteTail.store(++tail, std::memory_order_release);
      if ((tail % WakeCheckEvery == 0 || tail == knownHead) && MayBeSleeping(WorkWriteWakeup) &&
          WriteRingBlocks - (WriteHead.load() - tail) >= WorkWantsRoom.load())
        Wake(WorkWriteWakeup);
      continue;
    }
    if (SpinUntil([tail, taken, stopped] {
          return (!stopped && WriteHead.load(std::memory_order_relaxed) != tail) ||
                 WriteRequest.load(std::memory_order_relaxed) != taken;
        }))
      continue;
    // The writer sleeps only with nothing to write. Asleep, it is woken for
    // the first block of a file, for a batch of blocks, or for the last ones
    // when the work waits for them.
    uint32_t signal = PrepareSleep(WriterWakeup);
    if (WriteRequest.load() != taken || (!stopped && WriteHead.load() != tail)) {
      CancelSleep(WriterWakeup);
      continue;
    }
    Sleep(WriterWakeup, signal);
  }
}

// Sleeps on the work's side until ready() holds.
template <typename Ready>
void WorkSleepUntil(Wakeup& w, Ready ready) {
  while (!ready()) {
    uint32_t signal = PrepareSleep(w);
    if (ready()) {
      CancelSleep(w);
      return;
    }
    Sleep(w, signal);
  }
}

// Waits on the work's side until ready() holds: a spin, then sleeps.
template <typename Ready>
void WorkWaitUntil(Wakeup& w, Ready ready) {
  if (!SpinUntil(ready)) WorkSleepUntil(w, ready);
}

bool BlockTagged(uint32_t block) { return Handed - block > Handed - Tagged; }

// Waits until the writer has written every block handed over or has failed.
// The count waited for is WriteHead, the writer's own view, not Handed: a
// user break can run this from its handler on top of a HandOverBlock that
// has counted its block in Handed but not yet published it, and the writer
// would never reach that count.
void DrainWrites() {
  Wake(WriterWakeup);
  auto done = [] { return WriteTail.load() == WriteHead.load() || WriteFailed.load() != 0; };
  // Up to a ring of blocks may wait: with a processor of its own the work
  // spins for as long as the writer moves, and sleeps once it stalls.
  if (SpinLong.load(std::memory_order_relaxed)) {
    uint32_t seen = WriteTail.load();
    while (!done() && SpinUntil([&done, &seen] { return done() || WriteTail.load() != seen; })) seen = WriteTail.load();
  } else {
    SpinUntil(done);
  }
  WorkWantsRoom.store(WriteRingBlocks);
  WorkSleepUntil(WorkWriteWakeup, done);
}

// On the work: asks a helper to leave its handle and, with wait, waits
// until it has.
void Release(std::atomic<uint32_t>& request, const std::atomic<uint32_t>& ack, Wakeup& helper, Wakeup& work,
             bool wait) {
  uint32_t inactive = (request.load() | Active) + 1;
  request.store(inactive);
  Wake(helper);
  if (wait) WorkWaitUntil(work, [&ack, inactive] { return ack.load() == inactive; });
}

void ReleaseWriter() {
  Release(WriteRequest, WriteAck, WriterWakeup, WorkWriteWakeup, true);
  BlockWritesBeside = false;
}

void ReleaseReader(bool wait) {
  Release(ReadRequest, ReadAck, ReaderWakeup, WorkReadWakeup, wait);
  BlockReadsAhead = false;
}

}  // namespace

void BlockIOStartUp() {
  const char* setting = PlatformEnvironmentEntry("KVR_BLOCK_IO=");
  const int processors = PlatformProcessorCount();
  bool writes = processors >= 2;
  bool reads = false;
  if (setting != nullptr && std::strcmp(setting, "sequential") == 0) writes = false;
  if (setting != nullptr && std::strcmp(setting, "writes") == 0) writes = true;
  if (setting != nullptr && std::strcmp(setting, "threaded") == 0) writes = reads = true;
  BlockWritesBesideWork = false;
  BlockReadsAheadOfWork = false;
  SpinLong.store(false, std::memory_order_relaxed);
  if (!writes) return;
  // The work, the writer and the reader each get a processor of their own
  // when there are enough of them: left to itself the scheduler often puts
  // a helper on the work's processor, where the two then take turns.
  const int threads = reads ? 3 : 2;
  if (!WriterStarted) {
    WriterStarted = true;
    WriterWorks = PlatformStartHelper(WriterBody, processors >= threads ? 1 : 0, &WriterPlaced);
  }
  if (reads && !ReaderStarted) {
    ReaderStarted = true;
    ReaderWorks = PlatformStartHelper(ReaderBody, processors >= threads ? 2 : 0, &ReaderPlaced);
  }
  BlockWritesBesideWork = WriterWorks;
  BlockReadsAheadOfWork = WriterWorks && reads && ReaderWorks;
  SpinLong.store(WriterPlaced && (!BlockReadsAheadOfWork || ReaderPlaced), std::memory_order_relaxed);
}

// ---------------------------------------------------------------- reading

void StartReadingAhead(intptr_t handle) {
  ReadHandle = handle;
  ReadHead.store(0);
  ReadTail.store(0);
  ReadAheadEnded = false;
  ReadNotStarted = true;
  BlockReadsAhead = true;
}

uint16_t TakeBlockReadAhead(unsigned char* buffer, int* got) {
  // Past the reader's last block every read is the work's again (a read
  // after the end of the data is made again, and gives 0 again).
  if (ReadAheadEnded) return PlatformRead(ReadHandle, buffer, BlockSize, got);
  // The reader starts at the work's first read, so that no block is read
  // before the rest of the rotation is done.
  if (ReadNotStarted) {
    ReadNotStarted = false;
    ReadRequest.store((ReadRequest.load() | Active) + 2);
    Wake(ReaderWakeup);
  }
  uint32_t tail = ReadTail.load(std::memory_order_relaxed);
  WorkWaitUntil(WorkReadWakeup, [tail] { return ReadHead.load() != tail; });
  const BlockSlot& slot = ReadSlots[tail % ReadRingBlocks];
  std::memcpy(buffer, slot.Bytes, BlockSize);
  *got = slot.Count;
  uint16_t code = slot.Code;
  ReadAheadEnded = EndsReading(slot);
  ReadTail.store(tail + 1);
  if (ReaderWakeup.Sleeping.load() != 0 && ReadRingBlocks - (ReadHead.load() - (tail + 1)) >= ReadRingBlocks / 2)
    Wake(ReaderWakeup);
  return code;
}

void StopReadingAhead() {
  if (BlockReadsAhead) ReleaseReader(true);
}

// ---------------------------------------------------------------- writing

void StartWritingBeside(intptr_t handle) {
  WriteHandle = handle;
  WriteHead.store(0);
  WriteTail.store(0);
  WriteFailed.store(0);
  Handed = 0;
  KnownTail = 0;
  Tagged = 0;
  WriteRequest.store((WriteRequest.load() | Active) + 2);
  Wake(WriterWakeup);
  BlockWritesBeside = true;
  BlockWritesToCheck = true;
}

void HandOverBlock(const unsigned char* block, int count) {
  if (WriteFailed.load() != 0) return;
  if (Handed - KnownTail == WriteRingBlocks) KnownTail = WriteTail.load();
  if (Handed - KnownTail == WriteRingBlocks) {
    auto room = [](uint32_t wanted) {
      return WriteRingBlocks - (Handed - WriteTail.load()) >= wanted || WriteFailed.load() != 0;
    };
    if (!SpinUntil([&room] { return room(SpinningRoom); })) {
      WorkWantsRoom.store(WriteRingBlocks / 2);
      WorkSleepUntil(WorkWriteWakeup, [&room] { return room(WorkWantsRoom.load()); });
    }
    if (WriteFailed.load() != 0) return;
    KnownTail = WriteTail.load();
  }
  BlockSlot& slot = WriteSlots[Handed % WriteRingBlocks];
  std::memcpy(slot.Bytes, block, static_cast<size_t>(count));
  slot.Count = count;
  WriteHead.store(++Handed, std::memory_order_release);
  if ((Handed == 1 || Handed % WakeCheckEvery == 0) && MayBeSleeping(WriterWakeup) &&
      (Handed == 1 || Handed - WriteTail.load() >= WriterBatch))
    Wake(WriterWakeup);
}

uint16_t WaitForBlocksHandedOver() {
  if (!BlockWritesBeside) return 0;
  DrainWrites();
  return WriteFailed.load() != 0 ? FailedCode : 0;
}

uint16_t FinishWritingBeside() {
  uint16_t code = WaitForBlocksHandedOver();
  if (BlockWritesBeside) ReleaseWriter();
  if (code == 0) BlockWritesToCheck = false;
  return code;
}

bool NoteCheckIO(CallSite site, uint16_t* code, CallSite* failedSite) {
  for (; Tagged != Handed; ++Tagged) WriteTags[Tagged % WriteRingBlocks] = site;
  if (WriteFailed.load() == 0) return false;
  *code = FailedCode;
  *failedSite = WriteTags[FailedBlock % WriteRingBlocks];
  return true;
}

void SettleBeforeStop(uint16_t& code, CallSite& site, bool reportFailedBlock) {
  if (BlockReadsAhead) {
    // A process that ends needs no wait: its end stops the reader. Where a
    // stop returns to a caller (fuzz builds) or the calls are logged (fault
    // builds), the reader must be out of the handle first.
#if defined(KVR_FUZZ) || defined(KVR_FAULT_INJECTION)
    ReleaseReader(true);
#else
    ReleaseReader(false);
#endif
  }
  if (BlockWritesBeside) {
    DrainWrites();
    ReleaseWriter();
  }
  if (BlockWritesToCheck && WriteFailed.load() != 0 && reportFailedBlock && BlockTagged(FailedBlock)) {
    code = FailedCode;
    site = WriteTags[FailedBlock % WriteRingBlocks];
  }
}

void ResetBlockIO() {
  BlockWritesBeside = false;
  BlockReadsAhead = false;
  BlockWritesToCheck = false;
  BlockWritesBesideWork = false;
  BlockReadsAheadOfWork = false;
  WriteFailed.store(0);
  Handed = 0;
  KnownTail = 0;
  Tagged = 0;
  ReadAheadEnded = false;
  ReadNotStarted = false;
}
