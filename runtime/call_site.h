// The places in the program that can stop a run, as a stop reports them.
#pragma once
#include <cstdint>

// Every call of CheckIO, every ErrorStop and every numeric operation that
// may stop the run names one of these. The report shows the site's pair
// from StopSiteTable (runtime/call_site.cpp), never anything taken from the
// source, so a report means the same place in every build and version.
//
// The enumerators are numbered in table order. A new site goes at the end
// of its group with a pair of its own; a pair once given is never changed
// or reused.
enum class CallSite : uint8_t {
  None = 0,  // no site: the state of a tag that no CheckIO has set

  // Moving the drawing aside and back (exchange/rotation.cpp).
  LockDirectory,
  EraseStaleBackup,
  RenameToBackup,
  OpenBackup,
  CreateNewDrawing,
  SyncAfterCreate,
  CloseBackup,
  CloseNewDrawing,
  SyncBeforeErase,
  EraseBackup,

  // Reading the backup (exchange/line_reader.cpp).
  TestEndOfInput,
  ReadInputLine,

  // Reading the fields of each kind of record (exchange/records.cpp).
  ReadHk,
  ReadHs,
  ReadLg,
  ReadLy,
  ReadHcw,
  ReadHch,
  ReadHcd,
  ReadHn,
  ReadHp,
  ReadLt,
  ReadLc,
  ReadPn,
  ReadCn,
  ReadCircle,
  ReadArc,
  ReadPoint,
  ReadLineRecord,
  ReadText,

  // Writing the new drawing (exchange/records.cpp).
  WriteHeader,
  WriteHk,
  WriteHs,
  WriteLg,
  WriteLy,
  WriteHcw,
  WriteHch,
  WriteHcd,
  WriteLt,
  WriteLc,
  WritePn,
  WriteCn,
  WriteCircle,
  WriteArc,
  WritePoint,
  WriteLineRecord,
  WriteText,

  // The small-circle rule and its threshold (driver/small_circle.cpp).
  // None of these is expected to stop a run; each still has its pair.
  RoundFitCheck,
  PowerReciprocal,
  PowerReciprocalStore,
  PowerSquare,
  PowerSquareStore,
  PowerProduct,
  PowerProductStore,
  SwitchValueStore,
  SwitchValueCompare,
  RoundScale,
  RoundScaleStore,
  RoundToWhole,
  RoundDivide,
  RoundDivideStore,
  CircleRatio,
  CircleRatioStore,
  CircleCompare,

  // A processor division fault, wherever it happens (the platform layer).
  DivisionFault,

  Count
};

// One row of the table: the site, its name, the pair the report shows, and
// what the program was doing there, as the manual page says it.
struct StopSiteEntry {
  CallSite Site;
  const char* Name;
  uint16_t Segment;
  uint16_t Offset;
  const char* Doing;
};

extern const StopSiteEntry StopSiteTable[];
constexpr int StopSiteCount = static_cast<int>(CallSite::Count) - 1;

// The table's row for site, or nullptr for CallSite::None and any value
// outside the table.
const StopSiteEntry* StopSiteOf(CallSite site);
