// How the probes reach the machine: one table of functions per facility (input, sound, the
// display test's renderer, the benchmark's window, hardware decoding, sockets), filled once for
// the system and replaced by tests. A probe never calls SDL, FFmpeg's devices or a socket but
// through it, so a fake can fail any step or stand for a device this machine lacks.
//
// Functions that can fail return 0 or the platform's error of the step (negative, or an errno
// for sockets), which the probes report as the last result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/HwDecodeDevice.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

namespace probekit {

using Handle = void*;

struct InputBackend {
    int (*startVideo)();
    void (*stopVideo)();
    int (*countPointers)(int* count);
    int (*openWindow)(Handle* window);  // hidden, taking the mouse's relative motion
    void (*closeWindow)(Handle window);
    int (*leavePointer)(Handle window);  // the pointer stays uncaptured, with the desktop
    int (*openMouse)(Handle window, int records, Handle* mouse);
    void (*closeMouse)(Handle mouse);
    int (*openEvent)(Handle* event);
    void (*closeEvent)(Handle event);
    int (*acquire)(Handle mouse);
};

struct AudioBackend {
    int (*start)();
    void (*stop)();
    int (*countOutputs)(int* count);
    int (*openOutput)(Handle* output);
    void (*closeOutput)(Handle output);
};

// The display test's renderer.
struct RenderBackend {
    int (*startVideo)();
    void (*stopVideo)();
    int (*findDriver)(bool accelerated, int* driver);
    int (*openWindow)(const char* title, int width, int height, bool accelerated, Handle* window);
    void (*closeWindow)(Handle window);
    int (*displayMode)(Handle window, int* width, int* height);
    int (*openRenderer)(Handle window, int driver, bool accelerated, Handle* renderer);
    void (*closeRenderer)(Handle renderer);
    int (*openTexture)(Handle renderer, int width, int height, Handle* texture);  // YV12, streaming
    void (*closeTexture)(Handle texture);
};

// The benchmark's window, its message loop and the surface software frames are shown in.
struct VideoWindowBackend {
    // A window whose destruction ends its loop; null when none can be made.
    Handle (*open)(const char* title, const char* className, int width, int height);
    void (*show)(Handle window);
    int (*runLoop)(Handle window);     // until the window is closed
    void (*postClose)(Handle window);  // any thread
    void (*close)(Handle window);
    int (*openSurface)(Handle window, int width, int height, Handle* surface);  // YV12
    // Any thread, while the loop runs. Lock hands out the planes (see ShowSoftwareFrame).
    int (*lockSurface)(Handle surface, uint8_t** pixels, int* pitch);
    int (*presentSurface)(Handle surface, int width, int height);  // unlocks, stretches, presents
    void (*closeSurface)(Handle surface);
};

struct HwDecodeBackend {
    // The display test's steps.
    int (*openDevice)(Handle* device);
    void (*closeDevice)(Handle device);
    int (*profiles)(Handle device, platform::HwProfile* list, int capacity, int* count);
    int (*allocateSurfaces)(Handle device, int width, int height, int count, Handle* surfaces);
    void (*releaseSurfaces)(Handle surfaces);
    int (*createDecoder)(Handle surfaces, platform::HwProfile profile);
    int (*readBack)(Handle surfaces);
    // The benchmark's video context (the player's): 0, -1 no memory, -2 no device, -3 no
    // decoder for H.264 of that size, -4 no way to show the pictures.
    int (*createContext)(Handle window, int width, int height, Handle* context);
    int (*attachContext)(Handle context, AVCodecContext* codec);  // 0 or -1
    int (*renderFrame)(Handle context, const AVFrame* frame);
    void (*releaseContext)(Handle context);
    // A device of FFmpeg's hardware type `type` for a codec context: 0 or FFmpeg's error.
    int (*openTypedDevice)(const char* type, AVBufferRef** device);
};

struct SocketBackend {
    int (*openIcmp)(Handle* socket);  // 0 or errno
    void (*closeIcmp)(Handle socket);
    int (*sendIcmp)(Handle socket, uint32_t address, const uint8_t* message, size_t size);  // bytes or -errno
    int (*waitIcmp)(Handle socket, int timeoutMs);  // 1, 0 time-out, -errno
    int (*receiveIcmp)(Handle socket, uint8_t* buffer, size_t capacity, uint32_t* from);  // bytes, 0, -errno

    // UDP: 0 or errno. The socket is connected to one peer, so it reads nobody else's packets.
    int (*openUdp)(Handle* socket);
    void (*closeUdp)(Handle socket);
    int (*setReceiveBuffer)(Handle socket, int bytes);
    int (*connectUdp)(Handle socket, uint32_t address, uint16_t port);
    int (*sendUdp)(Handle socket, const uint8_t* bytes, size_t size);    // bytes or -errno
    int (*waitUdp)(Handle socket, int timeoutMs);                        // 1, 0 time-out, -errno
    int (*receiveUdp)(Handle socket, uint8_t* buffer, size_t capacity);  // bytes or -errno
};

struct Backend {
    InputBackend input;
    AudioBackend audio;
    RenderBackend render;
    VideoWindowBackend window;
    HwDecodeBackend hw;
    SocketBackend sockets;
};

const Backend& SystemBackend();
// The backend the probes use now.
const Backend& CurrentBackend();
// Tests: probes use `backend` until it is reset with null. Not while a probe runs.
void SetBackendForTesting(const Backend* backend);

}  // namespace probekit
