// The mouse capture: relative movement read from the mouse device and added to the input
// channel's sums, and a sender that every 5 ms has the channel send its mouse packet of the
// sums, the buttons, the wheel and the pointer's place in the picture (RtpInputList.h).
#pragma once

#include <cstdint>

namespace platform {
class RelativeMouse;
}

constexpr int kMouseIntervalMs = 5;
constexpr int kMouseBufferRecords = 16;

// Starts the mouse event thread (reads `mouse`) and the mouse sender: 0, or -1 when already
// running. `mouse` must outlive StopDxInput (which StopOptionStream calls, once the capture
// has handed it over).
int InitDxInput(platform::RelativeMouse* mouse);
// Stops and joins both threads; nothing happens when they are not running.
void StopDxInput();
