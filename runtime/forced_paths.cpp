/*
 * Looks a path name up in a constant table and stores the entry's address in TestHooksInUse. Each
 * entry's function answers with a fixed way, or the opposite of the current one, and hands back
 * the ChoiceMemory it was given. An unknown name leaves the hook as it was, and at start-up ends
 * the process.
 */
#include "runtime/forced_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/block_choice.h"
#include "runtime/platform/process.h"
#include "runtime/platform/test_hooks.h"

namespace {

// The alternating path turns every this many blocks, a number prime to the
// ring's size, so that a drawing crosses every turn at every place in the
// ring.
constexpr uint32_t AlternateEvery = 37;

BlockChoice Forced(BlockWay way, uint32_t lookAfter, const ChoiceMemory& memory) {
  return BlockChoice{Reading::None, way, false, lookAfter, memory};
}

BlockChoice OneByOne(const BlockFacts&, const ChoiceMemory& m) { return Forced(BlockWay::OneByOne, NeverAgain, m); }
BlockChoice Stretches(const BlockFacts&, const ChoiceMemory& m) { return Forced(BlockWay::Stretches, NeverAgain, m); }
BlockChoice Writer(const BlockFacts&, const ChoiceMemory& m) { return Forced(BlockWay::Writer, NeverAgain, m); }
BlockChoice Alternate(const BlockFacts& facts, const ChoiceMemory& m) {
  // With Blocks at 0 the writer is chosen whatever Way holds; afterwards Writer gives Stretches,
  // and any other way gives Writer.
  const bool writer = facts.Blocks == 0 || facts.Way != BlockWay::Writer;
  return Forced(writer ? BlockWay::Writer : BlockWay::Stretches, AlternateEvery, m);
}

struct NamedPath {
  const char* Name;
  BlockPath Path;
};

constexpr NamedPath Paths[] = {
    {"sequential", {false, OneByOne}},
    {"stretches", {true, Stretches}},
    {"writes", {false, Writer}},
    {"alternating", {false, Alternate}},
};

}  // namespace

bool ForceBlockPath(const char* name) {
  if (name == nullptr || name[0] == 0) {
    TestHooksInUse.ForcedBlockPath = nullptr;
    return true;
  }
  for (const NamedPath& p : Paths) {
    if (std::strcmp(p.Name, name) != 0) continue;
    // Paths has static storage, so this pointer stays valid after the return.
    TestHooksInUse.ForcedBlockPath = &p.Path;
    return true;
  }
  return false;
}

void ForceBlockPathFromEnvironment() {
  const char* name = PlatformEnvironmentEntry("KVR_BLOCK_IO=");
  // An unset variable gives nullptr, which succeeds here, so the message below has a real string
  // to print.
  if (ForceBlockPath(name)) return;
  std::fprintf(stderr, "kvrfilter: KVR_BLOCK_IO=%s: no such path (sequential, stretches, writes, alternating)\n", name);
  std::fflush(stderr);
  std::_Exit(TestSettingStatus);
}
