// The one table of report locations. A user who quotes "error 101 at
// 0007:0133" means the same place in every version: the pairs below are
// the only source of what a report shows, and runtime/call_site_test.cpp
// holds a copy that fails when one of them changes.
//
// The segment groups the sites by the part of the program they belong to
// (0003 the small-circle rule, 0004 the rotation of the drawing, 0005 the
// line reader, 0007 the records, 000D the processor); the offsets are the
// values these sites had when the table was made. No pair is 0000:0000,
// which means "no error".
#include "runtime/call_site.h"

// The order of the rows matters as much as their contents, because StopSiteOf finds a row by its
// position and never compares the Site field. The rows therefore follow the enumerators of
// CallSite, not the offsets: LockDirectory comes first although 003D is the highest offset of its
// group, and WriteHeader with 0158 stands before WriteHk with 00FB. Two swapped rows would still
// compile, and each site would then report the other's pair. Name and Doing are checked data too:
// the tests look up the expected pair by Name and compare Doing word for word with the manual
// page, so a change of wording has to be made in both places.
const StopSiteEntry StopSiteTable[] = {
    {CallSite::LockDirectory, "LockDirectory", 0x0004, 0x003D, "locking the current directory for this run"},
    {CallSite::EraseStaleBackup, "EraseStaleBackup", 0x0004, 0x001D, "erasing a backup left by an earlier run"},
    {CallSite::RenameToBackup, "RenameToBackup", 0x0004, 0x0021, "renaming the drawing to the backup"},
    {CallSite::OpenBackup, "OpenBackup", 0x0004, 0x0024, "opening the backup for reading"},
    {CallSite::CreateNewDrawing, "CreateNewDrawing", 0x0004, 0x0027, "creating the new drawing"},
    {CallSite::SyncAfterCreate, "SyncAfterCreate", 0x0004, 0x0029,
     "making the rename and the create durable"},
    {CallSite::CloseBackup, "CloseBackup", 0x0004, 0x002F, "closing the backup"},
    {CallSite::CloseNewDrawing, "CloseNewDrawing", 0x0004, 0x0031,
     "writing out and closing the new drawing"},
    {CallSite::SyncBeforeErase, "SyncBeforeErase", 0x0004, 0x0035,
     "making the new drawing durable before the backup goes"},
    {CallSite::EraseBackup, "EraseBackup", 0x0004, 0x0038, "erasing the backup"},

    {CallSite::TestEndOfInput, "TestEndOfInput", 0x0005, 0x001D, "reading the backup (looking for its end)"},
    {CallSite::ReadInputLine, "ReadInputLine", 0x0005, 0x0023, "reading a line of the backup"},

    {CallSite::ReadHk, "ReadHk", 0x0007, 0x009B, "reading the number of an hk record"},
    {CallSite::ReadHs, "ReadHs", 0x0007, 0x009F, "reading the numbers of an hs record"},
    {CallSite::ReadLg, "ReadLg", 0x0007, 0x00A2, "reading the value of an lg record"},
    {CallSite::ReadLy, "ReadLy", 0x0007, 0x00A5, "reading the value of an ly record"},
    {CallSite::ReadHcw, "ReadHcw", 0x0007, 0x00A9, "reading the numbers of an hcw record"},
    {CallSite::ReadHch, "ReadHch", 0x0007, 0x00AD, "reading the numbers of an hch record"},
    {CallSite::ReadHcd, "ReadHcd", 0x0007, 0x00B2, "reading the whole numbers of an hcd record"},
    {CallSite::ReadHn, "ReadHn", 0x0007, 0x00B8, "reading the numbers of an hn record"},
    {CallSite::ReadHp, "ReadHp", 0x0007, 0x00BD, "reading the numbers of an hp record"},
    {CallSite::ReadLt, "ReadLt", 0x0007, 0x00C5, "reading the value of an lt record"},
    {CallSite::ReadLc, "ReadLc", 0x0007, 0x00C8, "reading the value of an lc record"},
    {CallSite::ReadPn, "ReadPn", 0x0007, 0x00CB, "reading the value of a pn record"},
    {CallSite::ReadCn, "ReadCn", 0x0007, 0x00CE, "reading the value of a cn record"},
    {CallSite::ReadCircle, "ReadCircle", 0x0007, 0x00D2, "reading the centre and radius of a ci record"},
    {CallSite::ReadArc, "ReadArc", 0x0007, 0x00D5, "reading the arc values of a ci record"},
    {CallSite::ReadPoint, "ReadPoint", 0x0007, 0x00DB, "reading the numbers of a pt record"},
    {CallSite::ReadLineRecord, "ReadLineRecord", 0x0007, 0x00E1, "reading the numbers of a line record"},
    {CallSite::ReadText, "ReadText", 0x0007, 0x00E6, "reading the numbers of a text record"},

    {CallSite::WriteHeader, "WriteHeader", 0x0007, 0x0158,
     "writing the header line of the new drawing (also: no drawing to open)"},
    {CallSite::WriteHk, "WriteHk", 0x0007, 0x00FB, "writing an hk record to the new drawing"},
    {CallSite::WriteHs, "WriteHs", 0x0007, 0x0101, "writing an hs record to the new drawing"},
    {CallSite::WriteLg, "WriteLg", 0x0007, 0x0106, "writing an lg record to the new drawing"},
    {CallSite::WriteLy, "WriteLy", 0x0007, 0x010B, "writing an ly record to the new drawing"},
    {CallSite::WriteHcw, "WriteHcw", 0x0007, 0x0110, "writing an hcw record to the new drawing"},
    {CallSite::WriteHch, "WriteHch", 0x0007, 0x0115, "writing an hch record to the new drawing"},
    {CallSite::WriteHcd, "WriteHcd", 0x0007, 0x011A, "writing an hcd record to the new drawing"},
    {CallSite::WriteLt, "WriteLt", 0x0007, 0x011F, "writing an lt record to the new drawing"},
    {CallSite::WriteLc, "WriteLc", 0x0007, 0x0124, "writing an lc record to the new drawing"},
    {CallSite::WritePn, "WritePn", 0x0007, 0x0129, "writing a pn record to the new drawing"},
    {CallSite::WriteCn, "WriteCn", 0x0007, 0x012E, "writing a cn record to the new drawing"},
    {CallSite::WriteCircle, "WriteCircle", 0x0007, 0x0133, "writing a circle to the new drawing"},
    {CallSite::WriteArc, "WriteArc", 0x0007, 0x0138, "writing an arc to the new drawing"},
    {CallSite::WritePoint, "WritePoint", 0x0007, 0x013D, "writing a point to the new drawing"},
    {CallSite::WriteLineRecord, "WriteLineRecord", 0x0007, 0x0143, "writing a line record to the new drawing"},
    {CallSite::WriteText, "WriteText", 0x0007, 0x0147, "writing a text record to the new drawing"},

    {CallSite::RoundFitCheck, "RoundFitCheck", 0x0003, 0x0021, "rounding to hundredths: the range test"},
    {CallSite::PowerReciprocal, "PowerReciprocal", 0x0003, 0x0028, "a power of ten: the reciprocal"},
    {CallSite::PowerReciprocalStore, "PowerReciprocalStore", 0x0003, 0x0029,
     "a power of ten: storing the reciprocal"},
    {CallSite::PowerSquare, "PowerSquare", 0x0003, 0x002E, "a power of ten: the square"},
    {CallSite::PowerSquareStore, "PowerSquareStore", 0x0003, 0x002F, "a power of ten: storing the square"},
    {CallSite::PowerProduct, "PowerProduct", 0x0003, 0x0032, "a power of ten: the product"},
    {CallSite::PowerProductStore, "PowerProductStore", 0x0003, 0x0033, "a power of ten: storing the product"},
    {CallSite::SwitchValueStore, "SwitchValueStore", 0x0003, 0x0041, "storing the value of an S switch"},
    {CallSite::SwitchValueCompare, "SwitchValueCompare", 0x0003, 0x004E,
     "comparing an S value with its limits"},
    {CallSite::RoundScale, "RoundScale", 0x0003, 0x0062, "rounding to hundredths: the scaling"},
    {CallSite::RoundScaleStore, "RoundScaleStore", 0x0003, 0x0064,
     "rounding to hundredths: storing the scaled value"},
    {CallSite::RoundToWhole, "RoundToWhole", 0x0003, 0x0066, "rounding to hundredths: the whole number"},
    {CallSite::RoundDivide, "RoundDivide", 0x0003, 0x0069, "rounding to hundredths: the division back"},
    {CallSite::RoundDivideStore, "RoundDivideStore", 0x0003, 0x006A,
     "rounding to hundredths: storing the result"},
    {CallSite::CircleRatio, "CircleRatio", 0x0003, 0x0081, "dividing a circle's radius by its group scale"},
    {CallSite::CircleRatioStore, "CircleRatioStore", 0x0003, 0x0083, "storing a circle's ratio"},
    {CallSite::CircleCompare, "CircleCompare", 0x0003, 0x0089, "comparing a circle's ratio with the threshold"},

    {CallSite::DivisionFault, "DivisionFault", 0x000D, 0x0148, "a processor division fault"},
};

// The array takes its size from its rows, so this compares the rows really written with the number
// of enumerators between None and Count. There are 65 of each now; a new enumerator without a row
// would make StopSiteCount 66 and end the build here, where otherwise StopSiteOf could reach past
// the last row. Only the number is checked: rows in the wrong order pass, and it takes the first
// test in runtime/call_site_test.cpp to find them.
static_assert(sizeof(StopSiteTable) / sizeof(StopSiteTable[0]) == StopSiteCount,
              "every site has one row of the table");

// LocationOf calls this on the way to every error stop, including the one taken from the division
// fault handler. It has to stay a plain lookup in constant data, with no allocation, lock or
// library call. The pointer refers to the table itself, so it stays valid for the whole run and
// nobody frees it. A caller must be ready for nullptr; LocationOf turns it into 00FF:FFFF.
const StopSiteEntry* StopSiteOf(CallSite site) {
  // None takes the value 0 and has no row, so the first real site, 1, belongs to index 0.
  // RenameToBackup, for example, is 3 and gives index 2, the third row. The index is a signed int
  // so that None becomes -1 and is caught by the test below instead of wrapping to a large number.
  const int index = static_cast<int>(site) - 1;
  // Both ends can be reached: None gives -1, and Count, which is 66, gives 65, one past the last
  // row at index 64. A CallSite can hold any value of its uint8_t, up to 255, so a damaged tag is
  // turned away here as well.
  if (index < 0 || index >= StopSiteCount) return nullptr;
  // This is the address of the row and not of a copy; the test compares it with the address of the
  // table's own element.
  return &StopSiteTable[index];
}
