#include "runtime/block_choice.h"

namespace {

// A writer helps only beside a drawing of at least this many bytes, read
// as its new text is written. Below it the thread's start, its wake-ups and
// the blocks' trips between processors cost more processor time than they
// save in time: the work writes every block itself, in stretches.
constexpr int64_t WriterDrawingBytes = 1024 * 1024;
// The work writes this many blocks itself before any goes to the writer:
// the writer, started at the open, has had its first turn by then, when
// the work slept for the directory's fsync that follows the create.
constexpr uint32_t OwnBlocksFirst = 64;
// The looks that follow come this many blocks apart: often enough to follow
// a machine whose load changes while the file is written, seldom enough
// that the reading's calls cost nothing beside the blocks' own.
constexpr uint32_t LookEvery = 2048;
// A look that finds the machine full makes the next come twice as late as
// the last, up to this many times over (LookEvery << 6 blocks: 16 MB of
// output). In a batch of runs the count of ready threads drops for a moment
// whenever some of them wait for their fsyncs, and a writer started then is
// soon beside a full machine again; a run alone that meets a moment of
// other work soon looks again.
constexpr uint32_t MostFullLooks = 6;
// A work that waited for a processor for more than this share of its time
// since the last look finds the processors taken, whatever the count of
// ready threads said at the moment of the look.
constexpr uint64_t WaitedShare = 8;

// The processors no thread runs on or waits for: the larger of the moment's
// count of ready threads and the last minute's average rounded up counts as
// taken, since in a batch of runs the moment's count falls whenever some of
// them wait for their fsyncs, and they are back a moment later. The caller
// is among the ready threads. -1 where the machine does not say.
int IdleProcessors(const LoadSample& machine) {
  if (machine.Online <= 0 || machine.Ready <= 0 || machine.ReadyMinute < 0) return -1;
  const int minute = (machine.ReadyMinute + 99) / 100;
  const int taken = machine.Ready > minute ? machine.Ready : minute;
  return machine.Online > taken ? machine.Online - taken : 0;
}

// The open of a drawing's file: no writer for a small drawing nor for a
// process held to one processor (processors taken away later make the work
// write its own blocks again at a look); otherwise the writer is started
// now, where a processor is free for it, and the work writes the first
// blocks itself.
BlockChoice ChooseAtOpen(const BlockFacts& facts, const ChoiceMemory& memory) {
  BlockChoice choice = {Reading::None, BlockWay::Stretches, false, NeverAgain, memory};
  if (facts.DrawingBytes < WriterDrawingBytes) return choice;
  if (facts.Machine == nullptr) {
    choice.Wants = Reading::LoadAndQuota;
    return choice;
  }
  const LoadSample& machine = *facts.Machine;
  const int processors = machine.Quota > 0 && machine.Quota < machine.Allowed ? machine.Quota : machine.Allowed;
  if (processors < 2) return choice;
  choice.LookAfter = OwnBlocksFirst;
  choice.StartWriter = IdleProcessors(machine) != 0;
  return choice;
}

}  // namespace

// After the open: the blocks go to the writer while the machine has a
// processor free for it (not counting the writer itself, which is busy with
// this file), the process may still run on two, and the work has not had
// to wait for its own.
BlockChoice ChooseBlocks(const BlockFacts& facts, const ChoiceMemory& memory) {
  if (facts.Blocks == 0) return ChooseAtOpen(facts, memory);
  BlockChoice choice = {Reading::None, facts.Way, false, LookEvery, memory};
  if (facts.Machine == nullptr) {
    choice.Wants = Reading::Load;
    return choice;
  }
  const LoadSample& machine = *facts.Machine;
  int idle = machine.Allowed < 2 ? 0 : IdleProcessors(machine);
  if (idle >= 0 && facts.Way == BlockWay::Writer && facts.WriterBusy) ++idle;
  // The first look only takes the work's times: until then they hold the
  // start of the process, whose waits for a processor say nothing of the
  // run. After a sleep for the writer the time from the wake-up to the
  // work's next turn counts as waiting too, however idle the machine: only
  // a work that has not slept since the last look is judged by its waits.
  bool waited = false;
  if (machine.TimesKnown) {
    const uint64_t ran = machine.Ran - memory.Ran, wait = machine.Waited - memory.Waited;
    choice.Memory.Ran = machine.Ran;
    choice.Memory.Waited = machine.Waited;
    waited = memory.Looked && !facts.WorkSlept && wait > (ran + wait) / WaitedShare;
  }
  choice.Memory.Looked = true;
  const bool writer = idle != 0 && !waited;
  choice.Way = writer ? BlockWay::Writer : BlockWay::Stretches;
  if (!writer) {
    if (choice.Memory.FullLooks < MostFullLooks) ++choice.Memory.FullLooks;
    choice.LookAfter = LookEvery << choice.Memory.FullLooks;
  }
  return choice;
}
