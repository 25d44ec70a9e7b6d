// The remote cursor's messages: put together from their fragments (in any order) and turned
// into the pointer shape of the player's window, or into a hidden pointer.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace platform {
struct PlayerWindow;
}

constexpr int kArrowHeaderSize = 16;      // fragment header before the payload
constexpr int kArrowMessageSize = 36864;  // largest cursor message
constexpr int kArrowHeldLimit = 1 << 20;  // payload bytes held while a message is incomplete
constexpr int kArrowMessageHeaderSize = 13;
constexpr int kArrowPictureSideLimit = 256;

// Window messages posted by the cursor channel.
constexpr uint32_t kMessageShowRemoteCursor = 0x2004;  // the new cursor is in `cursorHandle`
constexpr uint32_t kMessageHideRemoteCursor = 0x2005;

enum ArrowCursorKind : uint8_t {
    kArrowPng = 1,
    kArrowMonochrome = 2,
    kArrowHide = 3,
    kArrowHideAndMark = 4,  // also sets the word at `cursorState` to 3
};

struct ArrowReassembly {
    uint16_t current = 0;                           // number of the message being put together
    int expected = 0;                               // its fragment count
    bool first = true;                              // no fragment taken since program start
    std::map<uint16_t, std::vector<uint8_t>> held;  // payloads by fragment index
    int heldBytes = 0;
};

enum ArrowAddResult { kArrowDropped = -1, kArrowWaiting = 0, kArrowComplete = 1 };

// Adds one datagram (header and payload). On kArrowComplete the joined message is in
// `message` (kArrowMessageSize bytes), its length in *messageLength and its number in *number.
// Fragments of older messages, repeats, bad counts and short datagrams are dropped.
int AddArrowFragment(ArrowReassembly& reassembly, const uint8_t* datagram, int length, uint8_t* message,
                     int* messageLength, uint16_t* number);
// Forgets the fragments held; the current number and the first-fragment switch stay.
void EmptyArrowReassembly(ArrowReassembly& reassembly);

struct CursorMessageHeader {
    int kind = 0;
    int hotX = 0, hotY = 0;
    int height = 0, width = 0;  // monochrome
    int planeFactor = 0;        // monochrome: the XOR plane starts width * factor bytes after the AND plane
    int imageLength = 0;        // PNG
};
// False when the message is too short for its header, or its image lies outside it.
bool ParseCursorMessage(const uint8_t* message, int length, CursorMessageHeader* header);

struct CursorPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
// 0, -4 not a PNG, -5 the picture cannot be decoded, -6 too large for a cursor.
int DecodeCursorPng(const uint8_t* png, int length, CursorPicture* picture);

// Where a cursor goes: the window it is shown in and the parameter block's two words.
struct ArrowTarget {
    platform::PlayerWindow* window = nullptr;
    void** cursorHandle = nullptr;  // a platform::Cursor*, written on the window's thread only
    int* cursorState = nullptr;
};

// Decodes the message and has the window's thread make the cursor current before it posts
// kMessageShowRemoteCursor; hide messages post kMessageHideRemoteCursor. 0, -2 a message whose
// lengths do not fit, -4 to -6 as DecodeCursorPng, -7 the window is gone.
int ApplyCursorMessage(const uint8_t* message, int length, const ArrowTarget& target);

// The window procedure's handling of kMessageShowRemoteCursor and kMessageHideRemoteCursor:
// true when `message` was one of them. Window's thread.
bool HandleRemoteCursorMessage(uint32_t message, void** cursorHandle);

// Frees the remote cursor kept in `cursorHandle` (at the window's end). Window's thread.
void ReleaseRemoteCursor(void** cursorHandle);
