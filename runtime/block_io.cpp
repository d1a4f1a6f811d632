#include "runtime/block_io.h"

#include <atomic>
#include <cstring>

#include "runtime/late_results.h"
#include "runtime/platform/error_codes.h"
#include "runtime/platform/files.h"
#include "runtime/platform/process.h"
#include "runtime/platform/threads.h"

namespace {

constexpr unsigned char CtrlZ = 0x1A;

// Ring sizes are powers of two, so that a free-running 32-bit count modulo
// the size is the slot, across the count's wrap too.
constexpr uint32_t ReadRingBlocks = 256;
constexpr uint32_t WriteRingBlocks = 1024;
// A side rings the other's bell once every this many blocks it moves, not
// for each one: a wake-up is a system call, and the other side then finds
// a batch waiting. The ring is eight batches deep, so that a writer woken
// late still finds room behind it.
constexpr uint32_t BellEvery = 128;
// The writer rings the work's bell only every half ring: a work that waits
// for room (the writer is the slower side) then wakes once to half a ring
// of room, not once for each batch, and the writer still has half a ring
// to write while the work wakes up.
constexpr uint32_t RoomBellEvery = 512;
// The work writes this many blocks itself before it hands any over.
constexpr uint32_t OwnBlocksFirst = 64;
// Blocks go to a writer only while a file of at least this many bytes is
// read beside them (the drawing, read as its new text is written). Below
// it the work writes every block itself, in stretches: there the thread's
// start, its wake-ups and the blocks' trips between processors cost 12 to
// 30 % more processor time than the work's own writes, for a gain in time
// of 10 % at most and none at a few thousand records.
constexpr int64_t WriterSourceBytes = 1024 * 1024;
// Where the work writes the blocks itself (on every path but the
// sequential one), it gathers this many in the ring and then writes them
// one after another; and where it reads them itself, it reads this many one
// after another before it takes the first. Between two system calls the
// kernel's own work pushes the work's code and tables out of the
// processor's caches: calls that follow each other find the kernel's in
// the caches instead, and the work then runs through the lines of many
// blocks with its own.
constexpr uint32_t StretchBlocks = 32;
// Then it asks again every this many blocks whether a processor is free for
// the writer: where none is, the writer's wake-ups and the blocks' trips
// between processors are time that another program wanted, and the work
// writes the blocks itself, as on one processor.
constexpr uint32_t AskAgainEvery = 2048;
// Up to 2048 << 6 blocks (16 MB) after the sixth full look.
constexpr uint32_t MaxFullLooks = 6;
// KVR_BLOCK_IO=alternating turns between the two every this many blocks, so
// that tests meet every turn, at every place in the ring.
constexpr uint32_t AlternateEvery = 37;

// A slot begins a cache line, so that the bytes of one block share no line
// with the next block's, which the other side may be writing meanwhile.
struct alignas(64) BlockSlot {
  unsigned char Bytes[BlockSize];
  int Count;      // bytes read
  uint16_t Code;  // the read's result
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

// ---------------------------------------------------------------- the path

enum class Path : uint8_t { Unchosen, Sequential, Chosen, Writes, Threaded, Alternating, Stretches };
Path RunPath = Path::Unchosen;

// The path of this run, from KVR_BLOCK_IO, chosen at the first file.
Path ThePath() {
  if (RunPath != Path::Unchosen) return RunPath;
  const char* setting = PlatformEnvironmentEntry("KVR_BLOCK_IO=");
  RunPath = Path::Chosen;
  if (setting != nullptr && std::strcmp(setting, "sequential") == 0) RunPath = Path::Sequential;
  if (setting != nullptr && std::strcmp(setting, "writes") == 0) RunPath = Path::Writes;
  if (setting != nullptr && std::strcmp(setting, "threaded") == 0) RunPath = Path::Threaded;
  if (setting != nullptr && std::strcmp(setting, "alternating") == 0) RunPath = Path::Alternating;
  if (setting != nullptr && std::strcmp(setting, "stretches") == 0) RunPath = Path::Stretches;
  return RunPath;
}

// ---------------------------------------------------------------- writing

// Who may write the ring's blocks: nobody yet (the first to take it), the
// writer, or the work. The work holds it whenever no file's blocks go
// through the ring, and it is free between two stretches whoever writes
// them.
constexpr uint32_t WritingFree = 0;
constexpr uint32_t WriterWrites = 1;
constexpr uint32_t WorkWrites = 2;

// The work fills WriteSlots[WriteHead % size]; the one who holds Writing
// writes WriteSlots[WriteTail % size]. After a failure nothing more is
// written: WriteTail stays at the failed block.
BlockSlot WriteSlots[WriteRingBlocks];
CallSite WriteTags[WriteRingBlocks];  // the work's own: the CheckIO after each block
intptr_t WriteHandle;                 // published by Writing's release
std::atomic<uint32_t> Writing{WorkWrites};
alignas(64) std::atomic<uint32_t> WriteHead;
alignas(64) std::atomic<uint32_t> WriteTail;
std::atomic<uint32_t> WriteFailed;  // 1 once a block failed
uint32_t FailedBlock;               // published by WriteFailed
uint16_t FailedCode;
alignas(64) std::atomic<uint32_t> WriterBell;  // the writer sleeps here
alignas(64) std::atomic<uint32_t> WorkBell;    // the work waits here for the writer

// The work's own.
bool SinkOpen = false;
bool SinkHandsOver = false;  // the writer writes the ring's blocks (else the work, in stretches)
bool SinkHandedOver = false; // blocks go through the ring: its counts and tags hold for the file
uint32_t BlocksToChoice = 0; // before the sink chooses again
int RunProcessors = 0;       // PlatformProcessorCount, when a sink first may hand blocks over
bool Looked = false;         // the sink has made its first choice
uint32_t FullLooks = 0;      // the choices that found no processor free for the writer
uint64_t WorkRan = 0;        // the work's times at the last choice
uint64_t WorkWaited = 0;
intptr_t SinkHandle;
uint32_t Handed = 0;     // the work's copy of WriteHead
uint32_t KnownTail = 0;  // WriteTail as the work last read it
uint32_t Tagged = 0;     // blocks before this one carry their tag
bool WriterStarted = false;
bool WriterWorks = false;
bool WorkSlept = false;  // the work has slept for the writer since the last choice

// Writes the ring's blocks from WriteTail on, for as long as the work hands
// them over, by whoever holds Writing; the writer rings the work's bell as
// it goes. Stops once caught up, or at a failure.
void WriteStretch(bool byWriter) {
  if (WriteFailed.load(std::memory_order_acquire) != 0) return;
  uint32_t tail = WriteTail.load(std::memory_order_relaxed);
  uint32_t head = WriteHead.load(std::memory_order_acquire);
  while (tail != head) {
    const BlockSlot& slot = WriteSlots[tail % WriteRingBlocks];
    int written = 0;
    uint16_t code = PlatformWrite(WriteHandle, slot.Bytes, BlockSize, &written);
    if (code == 0 && written < BlockSize) code = CodeDiskWrite;
    if (code != 0) {
      FailedBlock = tail;
      FailedCode = code;
      WriteFailed.store(1, std::memory_order_release);
      return;
    }
    WriteTail.store(++tail, std::memory_order_release);
    if (byWriter && tail % RoomBellEvery == 0) Ring(WorkBell);
    if (tail == head) head = WriteHead.load(std::memory_order_acquire);
  }
}

void WriterBody() {
  for (;;) {
    uint32_t bell = Listen(WriterBell);
    uint32_t expected = WritingFree;
    // A look first, so that a writer with nothing to write never takes
    // the writing from the work.
    if (WriteFailed.load(std::memory_order_relaxed) == 0 &&
        WriteHead.load(std::memory_order_relaxed) != WriteTail.load(std::memory_order_relaxed) &&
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
    KnownTail = WriteTail.load(std::memory_order_acquire);
    if (Handed - KnownTail < WriteRingBlocks || WriteFailed.load(std::memory_order_acquire) != 0) return;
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

bool BlockTagged(uint32_t block) { return Handed - block > Handed - Tagged; }

// ---------------------------------------------------------------- reading

// A request to the reader: a generation number times two, plus one while
// the reader is to read its handle. The reader acknowledges the request it
// has taken up; an acknowledged request without the read bit means the
// reader no longer touches the handle.
constexpr uint32_t Active = 1;

// The reader fills ReadSlots[ReadHead % size], the work takes
// ReadSlots[ReadTail % size]; ReadHead - ReadTail blocks are ready.
BlockSlot ReadSlots[ReadRingBlocks];
intptr_t ReadHandle;  // published by ReadRequest
std::atomic<uint32_t> ReadRequest;
std::atomic<uint32_t> ReadAck;
alignas(64) std::atomic<uint32_t> ReadHead;
alignas(64) std::atomic<uint32_t> ReadTail;
alignas(64) std::atomic<uint32_t> ReaderBell;  // the reader sleeps here
alignas(64) std::atomic<uint32_t> WorkReadBell;  // the work waits here for a block or an acknowledgement

// The work's own.
int64_t SourceBytes = -1;      // the size of the file the work reads, where known
bool SourceOpen = false;
bool ReadAheadEnded = false;   // the work has taken the reader's last block
bool ReadNotStarted = false;   // reading ahead waits for the work's first read
bool ReaderStarted = false;
bool ReaderWorks = false;
// The work reading ahead itself, in stretches, into the same ring: it reads
// ReadSlots[OwnHead % size] and takes ReadSlots[OwnTail % size].
bool OwnReadsOpen = false;
uint32_t OwnHead = 0;
uint32_t OwnTail = 0;

bool EndsReading(const BlockSlot& slot) {
  return slot.Code != 0 || slot.Count <= 0 || std::memchr(slot.Bytes, CtrlZ, static_cast<size_t>(slot.Count));
}

void ReaderBody() {
  uint32_t taken = 0;
  uint32_t head = 0;
  bool ended = true;
  for (;;) {
    uint32_t bell = Listen(ReaderBell);
    uint32_t latest = ReadRequest.load(std::memory_order_acquire);
    if (latest != taken) {
      taken = latest;
      head = 0;
      ended = (taken & Active) == 0;
      ReadAck.store(taken, std::memory_order_release);
      Ring(WorkReadBell);
      continue;
    }
    if (!ended && head - ReadTail.load(std::memory_order_acquire) < ReadRingBlocks) {
      BlockSlot& slot = ReadSlots[head % ReadRingBlocks];
      int got = 0;
      slot.Code = PlatformRead(ReadHandle, slot.Bytes, BlockSize, &got);
      slot.Count = got;
      ended = EndsReading(slot);
      ReadHead.store(++head, std::memory_order_release);
      Ring(WorkReadBell);
      continue;
    }
    PlatformWait(ReaderBell, bell);
  }
}

// The next block of the work's own reading ahead: when none is left, the
// next stretch is read first, up to and with a read that ends the reading.
uint16_t TakeOwnBlock(unsigned char* buffer, int* got) {
  if (OwnTail == OwnHead) {
    bool ended = false;
    for (uint32_t i = 0; i < StretchBlocks && !ended; ++i) {
      BlockSlot& slot = ReadSlots[OwnHead++ % ReadRingBlocks];
      int count = 0;
      slot.Code = PlatformRead(ReadHandle, slot.Bytes, BlockSize, &count);
      slot.Count = count;
      ended = EndsReading(slot);
    }
  }
  const BlockSlot& slot = ReadSlots[OwnTail++ % ReadRingBlocks];
  std::memcpy(buffer, slot.Bytes, BlockSize);
  *got = slot.Count;
  ReadAheadEnded = EndsReading(slot);
  return slot.Code;
}

// Asks the reader to leave its handle and, with wait, waits until it has.
void ReleaseReader(bool wait) {
  uint32_t inactive = (ReadRequest.load(std::memory_order_relaxed) | Active) + 1;
  ReadRequest.store(inactive, std::memory_order_release);
  Ring(ReaderBell);
  while (wait) {
    uint32_t bell = Listen(WorkReadBell);
    if (ReadAck.load(std::memory_order_acquire) == inactive) break;
    PlatformWait(WorkReadBell, bell);
  }
  SourceOpen = false;
}

// ---------------------------------------------------------------- stops

// Before every stop: the writes handed over made, the reader out of its
// handle, and nothing left to follow.
void SettleForStop() {
  if (SourceOpen) {
    // A process that ends needs no wait: its end stops the reader. Where a
    // stop returns to a caller (fuzz builds) or the calls are logged (fault
    // builds), the reader must be out of the handle first.
#if defined(KVR_FUZZ) || defined(KVR_FAULT_INJECTION)
    ReleaseReader(true);
#else
    ReleaseReader(false);
#endif
  }
  if (SinkHandedOver) TakeWriting();
  SinkHandsOver = false;
  SinkHandedOver = false;
  SinkOpen = false;
  OwnReadsOpen = false;
  LateResults = nullptr;
}

// LateResults while blocks are handed over or read ahead.
EarlierStop FollowChecks(StopPoint point, CallSite site) {
  if (point == StopPoint::Check) {
    for (; Tagged != Handed; ++Tagged) WriteTags[Tagged % WriteRingBlocks] = site;
    if (WriteFailed.load(std::memory_order_acquire) == 0) return EarlierStop{0, site};
  }
  SettleForStop();
  // A failed block whose statement has not reached its CheckIO yet leaves
  // the stop at hand as it is: a run that wrote it at once would have
  // stopped there too. A user break stops without a report whatever failed.
  if (point != StopPoint::Exit && WriteFailed.load(std::memory_order_acquire) != 0 && BlockTagged(FailedBlock))
    return EarlierStop{FailedCode, WriteTags[FailedBlock % WriteRingBlocks]};
  return EarlierStop{0, site};
}

// The file's blocks go through the ring from the next block on, written by
// the work in stretches until they are handed over to the writer. The
// ring's counts go on from where they were when the file took it before.
void BeginRing() {
  if (SinkHandedOver) return;
  WriteHandle = SinkHandle;
  WriteHead.store(0, std::memory_order_relaxed);
  WriteTail.store(0, std::memory_order_relaxed);
  WriteFailed.store(0, std::memory_order_relaxed);
  Handed = KnownTail = Tagged = 0;
  SinkHandedOver = true;
  LateResults = FollowChecks;
  Writing.store(WritingFree, std::memory_order_release);
}

// Starts the writer thread, once for the process.
void StartWriter() {
  if (WriterStarted) return;
  WriterStarted = true;
  WriterWorks = PlatformStartThread(WriterBody);
}

// Hands the file's blocks over to the writer from the next block on; false
// when no writer can be had.
bool StartHandingOver() {
  StartWriter();
  if (!WriterWorks) return false;
  BeginRing();
  SinkHandsOver = true;
  return true;
}

// The work writes every block in the ring that is not yet written, and
// gives the writing back.
void WriteOwnStretch() {
  if (TakeWriting()) Writing.store(WritingFree, std::memory_order_release);
  KnownTail = WriteTail.load(std::memory_order_acquire);
}

// True when the work has waited for a processor for more than an eighth of
// its time since the last choice: the processors are all taken, whatever
// the count of idle ones said at that moment.
bool WorkWaitsForProcessors() {
  uint64_t ran = 0, waited = 0;
  if (!PlatformThreadTimes(&ran, &waited)) return false;
  const uint64_t run = ran - WorkRan, wait = waited - WorkWaited;
  WorkRan = ran;
  WorkWaited = waited;
  // After a sleep for the writer, the time from the wake-up to the work's
  // next turn counts as waiting too, and on a processor that had gone idle
  // it can reach milliseconds however idle the machine: only a work that
  // has not slept since the last choice is judged by its waits.
  const bool slept = WorkSlept;
  WorkSlept = false;
  return !slept && wait > (run + wait) / 8;
}

// Whether the blocks from now on go to the writer. The forced paths hand
// every block over (or, =stretches, none) and never ask again; the
// program's own choice, where PrepareWriter let it ask at all, asks each
// time for a free processor on the machine (not counting its own writer,
// which is busy with this file) and a work that has not had to wait for
// its own.
void Choose() {
  BlocksToChoice = AskAgainEvery;
  bool wanted = true;
  if (RunPath == Path::Alternating) {
    BlocksToChoice = AlternateEvery;
    wanted = !SinkHandsOver;
  } else if (RunPath != Path::Chosen) {
    BlocksToChoice = ~0u;
    wanted = RunPath != Path::Stretches;
  } else {
    const bool first = !Looked;
    Looked = true;
    int idle = PlatformAllowedProcessors() < 2 ? 0 : PlatformIdleProcessors();
    if (idle >= 0 && SinkHandsOver && Writing.load(std::memory_order_relaxed) == WriterWrites) ++idle;
    // The first look only takes the work's times: until then they hold the
    // start of the process, whose first wait for a processor says nothing
    // of the run.
    const bool waited = WorkWaitsForProcessors() && !first;
    wanted = idle != 0 && !waited;
    // Each time the machine is found full, the next look comes twice as
    // late as the last. In a batch of runs the count of ready threads drops
    // for a moment whenever some of them wait for their fsyncs, and a
    // writer started in such a moment is soon beside a full machine again;
    // a run alone on the machine that meets a moment of other work soon
    // looks again.
    if (!wanted) {
      if (FullLooks < MaxFullLooks) ++FullLooks;
      BlocksToChoice = AskAgainEvery << FullLooks;
    }
  }
  if (wanted == SinkHandsOver || WriteFailed.load(std::memory_order_acquire) != 0) return;
  if (!wanted) {
    // Every block handed over is written before the work writes the next.
    WriteOwnStretch();
    SinkHandsOver = false;
  } else if (!StartHandingOver()) {
    BlocksToChoice = ~0u;
  }
}

// The program's own choice, at the sink's open: whether this file's blocks
// may go to a writer at all, and if so the writer started now. A run on one
// processor (at the start: one for the whole run; processors taken away
// later make the work write its own blocks again) and a small file never
// start one. The file was just created, and the directory's fsync follows:
// this kernel gives a new thread its first turn on its creator's processor,
// once the creator sleeps or its turn ends, and the fsync is such a sleep,
// where a writer started at the first choice had its first turn
// milliseconds later, while the ring filled.
void PrepareWriter() {
  BlocksToChoice = ~0u;
  if (SourceBytes < WriterSourceBytes) return;
  if (RunProcessors == 0) RunProcessors = PlatformProcessorCount();
  if (RunProcessors < 2) return;
  BlocksToChoice = OwnBlocksFirst;
  if (!WriterStarted && PlatformIdleProcessors() != 0) StartWriter();
}

}  // namespace

// ---------------------------------------------------------------- writing

bool OpenBlockSink(intptr_t handle) {
  const Path path = ThePath();
  if (SinkOpen || path == Path::Sequential) return false;
  SinkOpen = true;
  SinkHandsOver = false;
  SinkHandedOver = false;
  SinkHandle = handle;
  BlocksToChoice = 0;
  if (path == Path::Chosen) PrepareWriter();
  return true;
}

uint16_t SinkBlock(const unsigned char* block) {
  if (BlocksToChoice-- == 0) Choose();
  BeginRing();
  // After a failed block nothing more reaches the file: the failure ends
  // the run at its own check.
  if (WriteFailed.load(std::memory_order_acquire) != 0) return 0;
  if (Handed - KnownTail == WriteRingBlocks) {
    MakeRoom();
    if (WriteFailed.load(std::memory_order_acquire) != 0) return 0;
  }
  std::memcpy(WriteSlots[Handed % WriteRingBlocks].Bytes, block, BlockSize);
  WriteHead.store(++Handed, std::memory_order_release);
  if (SinkHandsOver) {
    if (Handed == 1 || Handed % BellEvery == 0) Ring(WriterBell);
  } else if (Handed - KnownTail >= StretchBlocks) {
    WriteOwnStretch();
  }
  return 0;
}

uint16_t SettleBlockSink() {
  if (!SinkHandedOver) return 0;
  WriteOwnStretch();
  return WriteFailed.load(std::memory_order_acquire) != 0 ? FailedCode : 0;
}

uint16_t CloseBlockSink() {
  uint16_t code = 0;
  if (SinkHandedOver) {
    TakeWriting();
    code = WriteFailed.load(std::memory_order_acquire) != 0 ? FailedCode : 0;
    SinkHandsOver = false;
    SinkHandedOver = false;
    if (!SourceOpen && code == 0) LateResults = nullptr;
  }
  SinkOpen = false;
  return code;
}

// ---------------------------------------------------------------- reading

bool OpenBlockSource(intptr_t handle) {
  const Path path = ThePath();
  if (SourceOpen || OwnReadsOpen) return false;
  if (path == Path::Chosen || path == Path::Stretches) {
    if (path == Path::Chosen) SourceBytes = PlatformFileBytes(handle);
    ReadHandle = handle;
    OwnHead = OwnTail = 0;
    ReadAheadEnded = false;
    OwnReadsOpen = true;
    return true;
  }
  if (path != Path::Threaded) return false;
  if (!ReaderStarted) {
    ReaderStarted = true;
    ReaderWorks = PlatformStartThread(ReaderBody);
  }
  if (!ReaderWorks) return false;
  ReadHandle = handle;
  ReadHead.store(0, std::memory_order_relaxed);
  ReadTail.store(0, std::memory_order_relaxed);
  ReadAheadEnded = false;
  ReadNotStarted = true;
  SourceOpen = true;
  LateResults = FollowChecks;
  return true;
}

uint16_t SourceBlock(unsigned char* buffer, int* got) {
  // Past the reader's last block every read is the work's again (a read
  // after the end of the data is made again, and gives 0 again).
  if (ReadAheadEnded) return PlatformRead(ReadHandle, buffer, BlockSize, got);
  if (OwnReadsOpen) return TakeOwnBlock(buffer, got);
  // The reader starts at the work's first read, so that no block is read
  // before the rest of the rotation is done.
  if (ReadNotStarted) {
    ReadNotStarted = false;
    ReadRequest.store((ReadRequest.load(std::memory_order_relaxed) | Active) + 2, std::memory_order_release);
    Ring(ReaderBell);
  }
  uint32_t tail = ReadTail.load(std::memory_order_relaxed);
  for (;;) {
    uint32_t bell = Listen(WorkReadBell);
    if (ReadHead.load(std::memory_order_acquire) != tail) break;
    PlatformWait(WorkReadBell, bell);
  }
  const BlockSlot& slot = ReadSlots[tail % ReadRingBlocks];
  std::memcpy(buffer, slot.Bytes, BlockSize);
  *got = slot.Count;
  uint16_t code = slot.Code;
  ReadAheadEnded = EndsReading(slot);
  ReadTail.store(++tail, std::memory_order_release);
  if (tail % BellEvery == 0) Ring(ReaderBell);
  return code;
}

void CloseBlockSource() {
  OwnReadsOpen = false;
  SourceBytes = -1;
  if (!SourceOpen) return;
  ReleaseReader(true);
  if (!SinkHandedOver) LateResults = nullptr;
}

void ResetBlockIO() {
  if (SinkHandedOver) TakeWriting();
  WriteFailed.store(0, std::memory_order_relaxed);
  RunPath = Path::Unchosen;
  SinkOpen = false;
  SinkHandsOver = false;
  SinkHandedOver = false;
  BlocksToChoice = 0;
  RunProcessors = 0;
  Looked = false;
  SourceBytes = -1;
  FullLooks = 0;
  WorkRan = WorkWaited = 0;
  WorkSlept = false;
  Handed = 0;
  KnownTail = 0;
  Tagged = 0;
  SourceOpen = false;
  OwnReadsOpen = false;
  OwnHead = OwnTail = 0;
  ReadAheadEnded = false;
  ReadNotStarted = false;
  LateResults = nullptr;
}
