// The player's parameter block: filled by the start-up from the command line and the
// resolution file, then handed by address to the session, which passes pointers to single
// fields on to the channels.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {
struct PlayerWindow;  // platform/PlayerWindow.h
}

struct PlayerParams {
    char externIp[32];         // field 6: the remote machine's dotted IPv4 address
    char sessionKey[64];       // field 7: identity (first 32 characters) and "ovreso.ini" section
    int controlPort;           // field 20: TCP control stream
    int inputPort;             // field 19
    int videoPort;             // field 2
    int audioPort;             // field 3
    int cursorPort;            // field 5
    int delayPort;             // field 4: ENet delay and message service
    int hwDecode;              // field 11; 0 written back after a fall-back to software
    int videoDump;             // 0; non-zero appends every received frame to a stream file
    int fullScreen;            // field 8
    int audioDump;             // 0
    std::atomic<int> arrowLock;  // Ctrl+Alt+Enter: the mouse is confined to the window
    int autoBitrate;           // 1 when field 14 is 0
    int startKbps;             // start bitrate; megabits per second once the window exists
    int frameRate;             // from field 9
    int keyInterval;           // 10 ms between held-key packets
    int width, height;         // the resolution asked of the remote machine
    int protocol;              // field 18
    int hevcForce;             // 0
    int textureMode;           // 0
    std::atomic<int> disMode;  // field 17: 1 stretch, else centred
    int hevc;                  // field 10, confirmed by the handshake and the decoder
    int protocolCode;          // field 13
    platform::PlayerWindow* window;
    void* module;
    void** cursorHandle;       // where the cursor channel stores the current remote cursor
    int* cursorState;
    short screenHeight, screenWidth;
    char channelToken[32];     // from the handshake: sent by the UDP channels
    short remoteHeight, remoteWidth;
    int protocolVersion;       // 20190222, 20190221 or 0
    short packetSize;          // 1024
    int identityZero;          // a 32-bit zero sent in the identity message
    short identityTwo;         // the constant 2 sent in the identity message
    short startParamsZero;     // the last word of the start parameters
    std::atomic<int> closing;  // set when the window starts closing: no more reconnects
    int appMode;               // field 16
    char startPaths[4160];     // field 22, UTF-8
    char startNames[1040];     // field 23
    char szBkg[260];           // field 24
    char szSteamAccount[260];  // field 25
    char szSteamPassword[260]; // field 26, never logged
    char szGameMark[260];      // field 27
    int startMode;             // field 21; -1: no application is started
};

// The window the block refers to.
inline platform::PlayerWindow* WindowOf(const PlayerParams& params) { return params.window; }
