#include "exchange/rotation.h"

#include "exchange/keywords.h"
#include "runtime/error_stop.h"

TextFile InputFile;
TextFile OutputFile;

bool FileExists(const char* name) {
  ProbeFile probe = {};
  AssignProbe(probe, name);
  OpenProbe(probe);
  CloseProbe(probe);
  // An empty name opens standard input without an error: the name decides.
  return TakeIOError() == 0 && name[0] != 0;
}

void RotateExchangeFile() {
  if (!FileExists(ExchangeFileName)) {
    RecordCode = CodeNoExchangeFile;
    return;
  }
  // A backup left by a run that stopped gives way to this run's data. A
  // backup that cannot be opened for writing is left alone: the rename
  // below then fails on it and both files stay as they are.
  if (FileExists(BackupFileName)) {
    AssignFile(InputFile, BackupFileName);
    EraseFile(InputFile);
    CheckIO(CallSite::EraseStaleBackup);
  }
  AssignFile(InputFile, ExchangeFileName);
  RenameFile(InputFile, BackupFileName);
  CheckIO(CallSite::RenameToBackup);
  AssignFile(InputFile, BackupFileName);
  OpenForReading(InputFile);
  CheckIO(CallSite::OpenBackup);
  AssignFile(OutputFile, ExchangeFileName);
  CreateForWritingLike(OutputFile, InputFile);
  CheckIO(CallSite::CreateNewDrawing);
  SyncDirectory();  // the rename and the create survive a power cut from here on
  CheckIO(CallSite::SyncAfterCreate);
  RecordCode = CodeReady;
}

void CloseExchangeFile() {
  CloseFile(InputFile);
  CheckIO(CallSite::CloseBackup);
  CloseFile(OutputFile);
  CheckIO(CallSite::CloseNewDrawing);
  // The backup goes only now that the new exchange file is complete on disk
  // under its name: a lost erase then leaves both, never neither.
  SyncDirectory();
  CheckIO(CallSite::SyncBeforeErase);
  AssignFile(InputFile, BackupFileName);
  // The erase is the commit point: once it has succeeded the run has,
  // and a user break must not then report a backup that is gone.
  HoldOffUserBreak();
  EraseFile(InputFile);
  CheckIO(CallSite::EraseBackup);
}

void LockExchangeDirectory() {
  LockDirectory();
  CheckIO(CallSite::LockDirectory);
}

void ResetExchangeFiles() {
  InputFile = TextFile{};
  OutputFile = TextFile{};
}
