// The player's end of the two pipes to CoreLink: a little after the session connected, the pipe
// thread opens both pipes and reports whether the remote desktop size differs from the local
// screen; from then on any thread sends statistics and notices, and a reader thread obeys
// CoreLink's bitrate, close and display-mode commands.
//
// The link is opened once. A failed read (a message longer than the reader takes fails it too)
// or write closes it and the streams go on: later sends return 1. Closing ends the reader's
// read at once and joins the reader before the pipes are closed, and the lock that serialises
// the writers lives as long as the link.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/PlayerWindow.h"

namespace platform {
class PipeCancel;
}
struct PlayerSession;

constexpr int kPipeConnectDelayMs = 3000;

// Waits without a time limit for CoreLink's two pipes (until `stop` is triggered), opens them
// and starts the reader with OnCommuPipeMessage as handler. 0; -1 waiting for the write pipe
// ended, -2 waiting for the read pipe ended, -3 a pipe was found but could not be opened.
int ConnectCommuPipe(PlayerSession* session, const platform::PipeCancel* stop = nullptr);

// Writes one whole message: 0 written, 1 not connected, -2 the write failed (the link is then
// closed through the handler), -3 too long for the pipe: nothing was written (a pipe message
// goes whole or not at all).
int CommuPipeSend(int length, const uint8_t* message);

// The session's pipe send: the 18-byte header with the values and, when length > 0, the
// payload, as one message. CommuPipeSend's result, or -1 for a bad payload or no memory.
int SendCommuPipeMessage(int type, int value1, int value2, int value3, int value4, int length,
                         const uint8_t* payload);

// Ends the reader's wait, joins it (unless called on the reader itself, which then ends on
// its own and is joined by the next close) and closes both pipes. Any thread, any number of
// times.
void CloseCommuPipe();

// The handler of what the reader receives, and of a broken pipe (message null, length -1),
// which closes the link. Acts on CoreLink's bitrate, close and display-mode commands and
// ignores every other type; a message shorter than its header is logged and dropped.
void OnCommuPipeMessage(const uint8_t* message, int length, PlayerSession* session);

// The pipe thread's body: waits delayMs, connects, reports the size difference. Returns early
// when `stop` is triggered.
void PipeConnectProc(PlayerSession* session, int delayMs = kPipeConnectDelayMs,
                     const platform::PipeCancel* stop = nullptr);

// The pipe thread as the session runs it: started once after the streams are up; stopping it
// (the player's exit) ends its waits, joins it and closes the link. False when it runs already.
bool StartPipeLink(PlayerSession* session, int delayMs = kPipeConnectDelayMs);
void StopPipeLink();

// Tests watch the window messages the link posts in place of a window; empty restores
// platform::PostWindowMessage.
using WindowPoster =
    std::function<bool(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam)>;
void SetCommuPipeWindowPosterForTesting(WindowPoster poster);
