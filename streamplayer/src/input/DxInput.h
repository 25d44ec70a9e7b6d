// The mouse side of the input channel: relative movement read from the mouse device and
// summed, and a sender that every 5 ms puts the sums, the buttons, the wheel and the pointer's
// place in the picture into a mouse packet (RtpInputList.h).
#pragma once

#include <cstdint>

namespace platform {
class RelativeMouse;
}

constexpr int kMouseIntervalMs = 5;
constexpr int kMouseBufferRecords = 16;

// Starts the mouse event thread (reads `mouse`) and the mouse sender: 0, or -1 when already
// running. `mouse` must outlive StopDxInput (which StopOptionStream calls).
int InitDxInput(platform::RelativeMouse* mouse);
// Stops and joins both threads; nothing happens when they are not running.
void StopDxInput();

// State the window's thread sets and the sender reads.
void SetMouseButton(uint8_t bit, bool down);
void SetMouseWheel(uint8_t wheel);
void SetPointerFraction(float x, float y);
void ReleaseMouseButtons();

// Adds to the movement sums, saturating at the range of their 16-bit fields.
void AddMouseMovement(int dx, int dy);
// Builds and sends one mouse packet from the current state, then clears the sums and the wheel:
// what the sender does every 5 ms. The send result of SendInputPacket.
int SendMouseState();
