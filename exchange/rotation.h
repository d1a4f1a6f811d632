// Moving the exchange file aside to its backup and back.
#pragma once
#include "runtime/text_file.h"

constexpr const char* ExchangeFileName = "kvr_temp.txt";
constexpr const char* BackupFileName = "kvr_temp.$$$";

extern TextFile InputFile;    // reads the backup
extern TextFile OutputFile;   // writes the new exchange file

// True when name is not empty and a file of that name opens for reading and
// writing. Never stops the program, leaves nothing open and PendingIOError 0.
bool FileExists(const char* name);
// Takes the run's lock on the directory of the exchange file, held to the
// end of the process: a second run in the same directory stops here with 5,
// before it has touched either file.
void LockExchangeDirectory();
// Sets RecordCode to CodeNoExchangeFile (nothing touched) or CodeReady.
void RotateExchangeFile();
// Closes both files and erases the backup.
void CloseExchangeFile();

// Puts InputFile and OutputFile back as a new process has them (unbound).
// Every process-wide variable of this file is reset here (ResetProgramState
// calls it).
void ResetExchangeFiles();
