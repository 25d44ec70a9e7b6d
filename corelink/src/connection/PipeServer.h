// CoreLink's side of the player's two pipes: for each player started, a link that waits for
// the player to open both pipes, reads its messages, writes a keep-alive every 100 ms and lets
// the exports send commands; and one dispatcher that turns the player's messages into events.
//
// Each link has a generation number. Its threads are stopped and joined before its pipes are
// closed, and a disconnect seen by a link's threads ends that link only, never a newer one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "protocol/PlayerPipeMessage.h"

namespace corelink {

// How long a link waits for the player to open both pipes.
constexpr int kPlayerConnectTimeoutMs = 100000;

// What a link learns of the player it serves, for the launch that started that player.
struct PlayerLinkState {
    std::atomic<bool> linked{false};  // the player has opened both pipes
    std::atomic<bool> told{false};    // a close was written to it
};

// Ends the previous link, creates both pipes (so the player never finds a name missing) and
// waits on a thread of the new link for the player, keeping `player` up to date. False when the
// pipes could not be created; the failure is logged.
bool StartPipeServer(int connectTimeoutMs = kPlayerConnectTimeoutMs,
                     std::shared_ptr<PlayerLinkState> player = nullptr);

// Writes the 18-byte header of a command to the player: 0 written; -1 the write failed, or found
// no room on the pipe within a second; 1 the player has not opened both pipes (yet, or any
// more): nothing is kept for later.
int CommuServerSend(const protocol::PlayerPipeMessage& message);

// A command: the type and two values, value3 and value4 0, no payload.
protocol::PlayerPipeMessage NewPipeMessage(int16_t type, int32_t value1, int32_t value2);

// Ends the current link and joins the threads of every ended link. It may run any number of
// times, from any thread but a link's own (a link ends itself through OnCommuMessage).
void ClosePipeServer();

// The library's close: a player linked to the current link that has not been told to close is
// sent COMMU_CLOSE. The pipes go with the library, so this is the last moment a close can
// reach it.
void TellLinkedPlayerToClose();

// CloseCoreLink's part: ClosePipeServer, then stops and joins the dispatcher and the worker
// that asks the time-slot questions. Messages not yet dispatched and questions not yet asked
// are dropped.
void ShutdownPipeServer();

// True while a player is connected to the current link.
bool PipeLinkRunning();

// ---- The receiving side, open to tests and the fuzz target.

// Gets every message the link of `generation` reads, and its disconnect (bytes null, length
// -1 from the reader, -2 from the keep-alive). Messages are queued for the dispatcher, which
// takes them in order; only two statistics samples in a row are merged, the later one kept.
void OnCommuMessage(uint64_t generation, const uint8_t* bytes, int length);

// The generation of the current link; 0 before the first.
uint64_t CurrentPipeGeneration();

// What the dispatcher does with one message: the events of its type, or, for a time-slot text,
// a question queued for the one worker that asks them (dropped, and logged, while a question
// of the same kind is still open).
void DispatchPipeMessage(const uint8_t* bytes, size_t size);

// A time-slot message from the remote machine, read and asked on the caller's thread: it asks
// the user whether to switch the billing mode and, when the answer is yes, switches it.
// Returns 0.
int TimeSlotPushProc(std::string text);

// The switch of the billing mode a time-slot message asks for (the export SwitchTimeslotMode:
// token, 1 time slot, 0 pay by use). Until that export is set here, a stub logs and fails.
// Returns the switch set before, so that one who sets it for a while can put it back.
using TimeslotSwitch = int (*)(const char* sessionToken, int mode);
TimeslotSwitch SetTimeslotSwitch(TimeslotSwitch handler);

// Runs each time-slot text in place of queuing its question; empty restores the queue.
void SetTimeSlotRunnerForTesting(std::function<void(std::string)> runner);

}  // namespace corelink
