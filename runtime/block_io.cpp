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
// a writer that keeps up would otherwise be woken once a block.
constexpr uint32_t WriterBatch = WriteRingBlocks / 8;

struct BlockSlot {
  unsigned char Bytes[BlockSize];
  int Count;      // bytes read, or bytes to write
  uint16_t Code;  // the read's result
};

// One sleeper and any number of wakers. The sleeper takes Signal, announces
// itself in Sleeping, tests its condition once more and sleeps while Signal
// is unchanged; a waker changes the condition, then, seeing Sleeping, moves
// Signal on and wakes. All of it sequentially consistent, so that either
// the sleeper sees the new condition or the waker sees the sleeper.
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

// The first waker takes the sleeper's announcement, so that the wakers
// that follow before the sleeper runs again make no system call.
void Wake(Wakeup& w) {
  if (w.Sleeping.load() == 0 || w.Sleeping.exchange(0) == 0) return;
  w.Signal.fetch_add(1);
  PlatformWakeAll(w.Signal);
}

// Spinning before sleeping costs a moment of processor time and saves two
// system calls whenever the other side is about to move.
constexpr int SpinRounds = 200;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A request to a helper: a generation number times two, plus one while the
// helper is to work on its handle. The helper acknowledges the request it
// has taken up; an acknowledged request without the work bit means the
// helper no longer touches the handle.
constexpr uint32_t Active = 1;

// ---------------------------------------------------------------- state

bool HelpersStarted = false;
bool HelpersWork = false;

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
std::atomic<uint32_t> WriteFlush;     // 1 once the work waits for the last blocks
Wakeup WriterWakeup;
Wakeup WorkWriteWakeup;
uint32_t Handed;  // the work's copy of WriteHead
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
  bool stopped = true;
  for (;;) {
    if (TakeRequest(WriteRequest, WriteAck, WorkWriteWakeup, taken)) {
      tail = 0;
      stopped = (taken & Active) == 0;
    }
    if (!stopped && WriteHead.load() != tail) {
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
      WriteTail.store(++tail);
      if (WorkWriteWakeup.Sleeping.load() != 0 && WriteRingBlocks - (WriteHead.load() - tail) >= WorkWantsRoom.load())
        Wake(WorkWriteWakeup);
      continue;
    }
    for (int i = 0; i < SpinRounds && WriteHead.load(std::memory_order_relaxed) == tail &&
                    WriteRequest.load(std::memory_order_relaxed) == taken;
         ++i)
      Pause();
    // Asleep, the writer is woken for a batch of blocks, or for the last
    // ones when the work waits for them.
    uint32_t signal = PrepareSleep(WriterWakeup);
    uint32_t queued = WriteHead.load() - tail;
    if (WriteRequest.load() != taken || (!stopped && queued != 0 && (queued >= WriterBatch || WriteFlush.load() != 0))) {
      CancelSleep(WriterWakeup);
      continue;
    }
    Sleep(WriterWakeup, signal);
  }
}

// Waits on the work's side until ready() holds: a short spin, then sleeps.
template <typename Ready>
void WorkWaitUntil(Wakeup& w, Ready ready) {
  for (int i = 0; i < SpinRounds; ++i) {
    if (ready()) return;
    Pause();
  }
  while (!ready()) {
    uint32_t signal = PrepareSleep(w);
    if (ready()) {
      CancelSleep(w);
      return;
    }
    Sleep(w, signal);
  }
}

bool BlockTagged(uint32_t block) { return Handed - block > Handed - Tagged; }

// Waits until the writer has written every block handed over or has failed.
// The count waited for is WriteHead, the writer's own view, not Handed: a
// user break can run this from its handler on top of a HandOverBlock that
// has counted its block in Handed but not yet published it, and the writer
// would never reach that count.
void DrainWrites() {
  WriteFlush.store(1);
  Wake(WriterWakeup);
  WorkWantsRoom.store(WriteRingBlocks);
  WorkWaitUntil(WorkWriteWakeup, [] { return WriteTail.load() == WriteHead.load() || WriteFailed.load() != 0; });
  WriteFlush.store(0);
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
  bool threaded = setting != nullptr && std::strcmp(setting, "threaded") == 0;
  bool writesOnly = setting != nullptr && std::strcmp(setting, "writes") == 0;
  if (setting == nullptr || (!threaded && !writesOnly && std::strcmp(setting, "sequential") != 0))
    threaded = PlatformProcessorCount() >= 2;
  BlockWritesBesideWork = false;
  BlockReadsAheadOfWork = false;
  if (!threaded && !writesOnly) return;
  if (!HelpersStarted) {
    HelpersStarted = true;
    HelpersWork = PlatformStartHelper(ReaderBody) && PlatformStartHelper(WriterBody);
  }
  BlockWritesBesideWork = HelpersWork;
  BlockReadsAheadOfWork = HelpersWork && threaded;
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
  WriteFlush.store(0);
  Handed = 0;
  Tagged = 0;
  WriteRequest.store((WriteRequest.load() | Active) + 2);
  Wake(WriterWakeup);
  BlockWritesBeside = true;
  BlockWritesToCheck = true;
}

void HandOverBlock(const unsigned char* block, int count) {
  if (WriteFailed.load() != 0) return;
  if (Handed - WriteTail.load() == WriteRingBlocks) {
    WorkWantsRoom.store(WriteRingBlocks / 2);
    WorkWaitUntil(WorkWriteWakeup, [] {
      return WriteRingBlocks - (Handed - WriteTail.load()) >= WorkWantsRoom.load() || WriteFailed.load() != 0;
    });
    if (WriteFailed.load() != 0) return;
  }
  BlockSlot& slot = WriteSlots[Handed % WriteRingBlocks];
  std::memcpy(slot.Bytes, block, static_cast<size_t>(count));
  slot.Count = count;
  WriteHead.store(++Handed);
  if (WriterWakeup.Sleeping.load() != 0 && Handed - WriteTail.load() >= WriterBatch) Wake(WriterWakeup);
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
  Tagged = 0;
  ReadAheadEnded = false;
  ReadNotStarted = false;
}
