// The player's log: one file per run in the front end's per-user folder, one whole line per
// event from any thread, and development lines ("PRINT") that go only to the debugger output.
//
// Lines are formatted on the caller's thread and written in batches by one writer thread, so the
// receive threads never wait for the disk. A warning or error that a call site repeats (a line
// per bad packet, say) is written a few times a second and then counted; the count follows once
// the second is over. The file is its user's alone and never passes its cap: its older half is
// dropped first. The debugger output's stand-in is standard error, used only when
// OV_PLAYER_DEBUG_OUTPUT=1 (a debugger is "attached").
#pragma once

#include <cstddef>
#include <string>

// Builds the folder and the file name and starts the writer. 0, -1 no application-data
// folder, -2 the folder or file cannot be made, -3 no time stamp. Until it succeeds the
// writers do nothing.
int OpenPlayerLog();
// Writes what is queued and stops the writer; later lines are dropped.
void ClosePlayerLog();
// The file of this run; empty while no log is open.
std::string PlayerLogPath();
// The size cap of the files opened from now on; 0 restores the usual one.
void SetPlayerLogCapForTesting(size_t bytes);

// "[time][level]message \r\n" to the file and the debugger output.
void PlayerLogWrite(const char* sourceFile, int sourceLine, const char* level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// "[time][level][file:line]message \r\n" to the debugger output only.
void PlayerDebugPrint(const char* sourceFile, int sourceLine, const char* level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// "%d-%d-%d %d:%d:%d.%d" of the local time, no leading zeros.
std::string PlayerLogLineTime();
// "%d-%d-%d-%d.%d" of the local time.
std::string PlayerLogFileStamp();

#define PLOG_INFO(...) PlayerLogWrite(__FILE__, __LINE__, "INFO", __VA_ARGS__)
#define PLOG_WARN(...) PlayerLogWrite(__FILE__, __LINE__, "WARN", __VA_ARGS__)
#define PLOG_ERROR(...) PlayerLogWrite(__FILE__, __LINE__, "ERROR", __VA_ARGS__)
#define PLOG_PRINT(...) PlayerDebugPrint(__FILE__, __LINE__, "PRINT", __VA_ARGS__)
