// The probes' backend on this system: SDL and the platform layer for windows, input, sound and
// pictures, FFmpeg's VAAPI device for hardware decoding, and sockets.
#include <SDL2/SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "Backend.h"
#include "HwVideoContext.h"
#include "platform/AudioOut.h"
#include "platform/HwDecodeDevice.h"
#include "platform/IcmpSocket.h"
#include "platform/InputDevices.h"
#include "platform/OffscreenSurface.h"
#include "platform/PlayerWindow.h"

namespace probekit {
namespace {

// Handles are opaque; both the input window and the benchmark's video window are PlayerWindow
// pointers stored as handles, and this casts them back.
platform::PlayerWindow* WindowOf(Handle window) { return static_cast<platform::PlayerWindow*>(window); }

// Started inside someone else's program: SDL must not take SIGINT and SIGTERM for itself.
int StartSdl(uint32_t subsystem) {
    // The hint must be set before the subsystem starts, because SDL reads it when it initialises.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(subsystem);
}

// Shared by the input and render facilities in kSystem; each returns SDL's result, 0 or negative.
int StartVideo() { return StartSdl(SDL_INIT_VIDEO); }
void StopVideo() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

// ---- input ----

// A hidden window of the library's: it leaves the process's signals to the program.
platform::PlayerWindow* OpenWindow(const char* title, const char* className, int width, int height,
                                   platform::WindowProcedure procedure) {
    platform::PlayerWindowOptions options;
    options.title = title;
    options.className = className;
    options.width = width;
    options.height = height;
    options.procedure = procedure;
    options.closeOnTerminateSignal = false;
    return platform::CreatePlayerWindow(options);
}

// A tiny 64 by 64 window with no procedure of its own; window creation gives no error code, so a
// null window becomes -1.
int OpenInputWindow(Handle* window) {
    *window = OpenWindow("ProbeKit input", "ProbeKitInput", 64, 64, nullptr);
    return *window ? 0 : -1;
}

void CloseInputWindow(Handle window) { platform::ReleasePlayerWindow(WindowOf(window)); }

// Releases any mouse capture; the window handle is not needed for that.
int LeavePointer(Handle) { return SDL_CaptureMouse(SDL_FALSE); }

// The error starts as kMouseNoDevice, so that code is returned when opening yields no mouse and
// reports nothing else.
int OpenMouse(Handle window, int records, Handle* mouse) {
    int error = platform::kMouseNoDevice;
    std::unique_ptr<platform::RelativeMouse> opened =
        platform::OpenRelativeMouse(WindowOf(window), records, &error);
    *mouse = opened.release();
    return *mouse ? 0 : error;
}

void CloseMouse(Handle mouse) { delete static_cast<platform::RelativeMouse*>(mouse); }

// A non-blocking, close-on-exec eventfd whose descriptor number is carried in the handle's pointer
// bits; failure returns errno negated.
int OpenEvent(Handle* event) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return -errno;
    *event = reinterpret_cast<Handle>(static_cast<intptr_t>(fd));
    return 0;
}

void CloseEvent(Handle event) { close(static_cast<int>(reinterpret_cast<intptr_t>(event))); }

int Acquire(Handle mouse) { return static_cast<platform::RelativeMouse*>(mouse)->Acquire(); }

// ---- sound ----

int StartAudio() {
    // The hint is set here too, because the sound facility may start before any video subsystem
    // does.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return platform::StartAudioSystem();
}

// The output's fill callback never touches the buffer and always returns 0.
int Silence(void*, uint8_t*, int) { return 0; }

int OpenOutput(Handle* output) {
    platform::AudioOut* out = nullptr;
    // The handle is written even when creation fails, so it holds whatever the platform call left
    // in `out`, null by default.
    const int result = platform::CreateAudioOut(48000, 2, 3840, Silence, nullptr, &out);
    *output = out;
    return result;
}

void CloseOutput(Handle output) { platform::DestroyAudioOut(static_cast<platform::AudioOut*>(output)); }

// ---- the display test's renderer ----

int FindDriver(bool accelerated, int* driver) {
    // Takes the first driver whose flags include the requested kind. Drivers whose info cannot be
    // read are skipped, and -1 means none fits. For example, if driver 0 is accelerated only and
    // driver 1 is software, asking for software gives 1.
    const int count = SDL_GetNumRenderDrivers();
    for (int i = 0; i < count; ++i) {
        SDL_RendererInfo info{};
        if (SDL_GetRenderDriverInfo(i, &info) != 0) continue;
        const bool fits = accelerated ? (info.flags & SDL_RENDERER_ACCELERATED) != 0
                                      : (info.flags & SDL_RENDERER_SOFTWARE) != 0;
        if (fits) {
            *driver = i;
            return 0;
        }
    }
    return -1;
}

// Hidden and placed at 0,0; the accelerated flag is accepted for the table's signature but unused.
int OpenRenderWindow(const char* title, int width, int height, bool, Handle* window) {
    *window = SDL_CreateWindow(title, 0, 0, width, height, SDL_WINDOW_HIDDEN);
    return *window ? 0 : -1;
}

void CloseRenderWindow(Handle window) { SDL_DestroyWindow(static_cast<SDL_Window*>(window)); }

// Reports the current mode of whichever display the window sits on; either lookup failing gives -1
// and leaves the outputs untouched.
int DisplayMode(Handle window, int* width, int* height) {
    const int display = SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(window));
    SDL_DisplayMode mode{};
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return -1;
    *width = mode.w;
    *height = mode.h;
    return 0;
}

// `driver` is an index from FindDriver, and the renderer flags repeat the variant FindDriver was
// asked for.
int OpenRenderer(Handle window, int driver, bool accelerated, Handle* renderer) {
    *renderer = SDL_CreateRenderer(static_cast<SDL_Window*>(window), driver,
                                   accelerated ? SDL_RENDERER_ACCELERATED : SDL_RENDERER_SOFTWARE);
    return *renderer ? 0 : -1;
}

void CloseRenderer(Handle renderer) { SDL_DestroyRenderer(static_cast<SDL_Renderer*>(renderer)); }

// A streaming YV12 texture, which is planar YUV and updated from the CPU.
int OpenTexture(Handle renderer, int width, int height, Handle* texture) {
    *texture = SDL_CreateTexture(static_cast<SDL_Renderer*>(renderer), SDL_PIXELFORMAT_YV12,
                                 SDL_TEXTUREACCESS_STREAMING, width, height);
    return *texture ? 0 : -1;
}

void CloseTexture(Handle texture) { SDL_DestroyTexture(static_cast<SDL_Texture*>(texture)); }

// ---- the benchmark's window ----

intptr_t QuitWhenDestroyed(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam, void*) {
    // Posting quit on destroy is what lets RunLoop return once the window goes away; every message
    // still reaches the default procedure.
    if (message == platform::kMessageDestroy) platform::PostQuitMessage(window, 0);
    return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

Handle OpenVideoWindow(const char* title, const char* className, int width, int height) {
    return OpenWindow(title, className, width, height, QuitWhenDestroyed);
}

void ShowVideoWindow(Handle window) { platform::ShowPlayerWindow(WindowOf(window)); }
int RunLoop(Handle window) { return platform::RunMessageLoop(WindowOf(window)); }
// Queues a close message on the window instead of releasing it here; the window's own handling of
// that message then runs inside RunLoop.
void PostClose(Handle window) {
    platform::PostWindowMessage(WindowOf(window), platform::kMessageClose, 0, 0);
}
void CloseVideoWindow(Handle window) { platform::ReleasePlayerWindow(WindowOf(window)); }

int OpenSurface(Handle window, int width, int height, Handle* surface) {
    platform::OffscreenSurface* made = nullptr;
    // As with the other open calls, the handle takes whatever the platform left in `made`, even on
    // failure.
    const int result = platform::CreateOffscreenSurface(WindowOf(window), width, height, &made);
    *surface = made;
    return result;
}

int LockSurface(Handle surface, uint8_t** pixels, int* pitch) {
    return platform::LockOffscreenSurface(static_cast<platform::OffscreenSurface*>(surface), pixels, pitch);
}

int PresentSurface(Handle surface, int width, int height) {
    return platform::PresentOffscreenSurface(static_cast<platform::OffscreenSurface*>(surface), width,
                                             height);
}

void CloseSurface(Handle surface) {
    platform::DestroyOffscreenSurface(static_cast<platform::OffscreenSurface*>(surface));
}

// ---- hardware decoding ----

int OpenHwDevice(Handle* device) {
    platform::HwDecodeDevice* opened = nullptr;
    const int result = platform::OpenHwDecodeDevice(nullptr, &opened);
    *device = opened;
    return result;
}

void CloseHwDevice(Handle device) {
    platform::DestroyHwDecodeDevice(static_cast<platform::HwDecodeDevice*>(device));
}

// Copies at most `capacity` profiles into the caller's array and drops the rest. For example, with
// five listed and room for three, count becomes 3. The listing call's result is returned even
// though the copy happens regardless.
int Profiles(Handle device, platform::HwProfile* list, int capacity, int* count) {
    std::vector<platform::HwProfile> profiles;
    const int result =
        platform::ListHwDecoderProfiles(static_cast<platform::HwDecodeDevice*>(device), &profiles);
    *count = 0;
    for (platform::HwProfile profile : profiles) {
        if (*count == capacity) break;
        list[(*count)++] = profile;
    }
    return result;
}

// `count` surfaces of width by height are made on the device; the handle is then passed to
// CreateDecoder and ReadBack.
int AllocateSurfaces(Handle device, int width, int height, int count, Handle* surfaces) {
    platform::HwDecoderSurfaces* made = nullptr;
    const int result = platform::AllocateHwDecoderSurfaces(static_cast<platform::HwDecodeDevice*>(device),
                                                           width, height, count, &made);
    *surfaces = made;
    return result;
}

void ReleaseSurfaces(Handle surfaces) {
    platform::ReleaseHwDecoderSurfaces(static_cast<platform::HwDecoderSurfaces*>(surfaces));
}

int CreateDecoder(Handle surfaces, platform::HwProfile profile) {
    return platform::CreateHwDecoder(static_cast<platform::HwDecoderSurfaces*>(surfaces), profile);
}

int ReadBack(Handle surfaces) {
    return platform::ReadBackHwSurface(static_cast<platform::HwDecoderSurfaces*>(surfaces));
}

int CreateContext(Handle window, int width, int height, Handle* context) {
    HwVideoContext* made = nullptr;
    const int result = CreateHwVideoContext(WindowOf(window), width, height, &made);
    *context = made;
    return result;
}

int AttachContext(Handle context, AVCodecContext* codec) {
    return AttachHwVideoContext(static_cast<HwVideoContext*>(context), codec);
}

int RenderFrame(Handle context, const AVFrame* frame) {
    return RenderHwVideoFrame(static_cast<HwVideoContext*>(context), frame);
}

void ReleaseContext(Handle context) { ReleaseHwVideoContext(static_cast<HwVideoContext*>(context)); }

// An unknown type name gives AV_HWDEVICE_TYPE_NONE from the lookup. The result is FFmpeg's: 0 or a
// negative AVERROR.
int OpenTypedDevice(const char* type, AVBufferRef** device) {
    return av_hwdevice_ctx_create(device, av_hwdevice_find_type_by_name(type), nullptr, nullptr, 0);
}

// ---- sockets ----

int OpenIcmp(Handle* socket) {
    platform::IcmpSocket* opened = nullptr;
    const int result = platform::OpenIcmpSocket(&opened);
    *socket = opened;
    return result;
}

void CloseIcmp(Handle socket) { platform::CloseIcmpSocket(static_cast<platform::IcmpSocket*>(socket)); }

int SendIcmp(Handle socket, uint32_t address, const uint8_t* message, size_t size) {
    return platform::SendIcmp(static_cast<platform::IcmpSocket*>(socket), address, message, size);
}

int WaitIcmp(Handle socket, int timeoutMs) {
    return platform::WaitIcmp(static_cast<platform::IcmpSocket*>(socket), timeoutMs);
}

int ReceiveIcmp(Handle socket, uint8_t* buffer, size_t capacity, uint32_t* from) {
    return platform::ReceiveIcmp(static_cast<platform::IcmpSocket*>(socket), buffer, capacity, from);
}

// Sockets opened by OpenUdp carry their descriptor in the handle's pointer bits, and this unpacks
// it.
int FdOf(Handle socket) { return static_cast<int>(reinterpret_cast<intptr_t>(socket)); }

// Error signs differ between calls: this and SetReceiveBuffer and ConnectUdp return errno as it
// is, while SendUdp, WaitUdp and ReceiveUdp return it negated.
int OpenUdp(Handle* socket) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    *socket = reinterpret_cast<Handle>(static_cast<intptr_t>(fd));
    return 0;
}

void CloseUdp(Handle socket) { close(FdOf(socket)); }

int SetReceiveBuffer(Handle socket, int bytes) {
    return setsockopt(FdOf(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

// `address` goes straight into s_addr, so it must already be in network byte order; only the port
// is converted with htons. Connecting fixes the peer for send and recv.
int ConnectUdp(Handle socket, uint32_t address, uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(port);
    return connect(FdOf(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ? 0 : errno;
}

int SendUdp(Handle socket, const uint8_t* bytes, size_t size) {
    // MSG_NOSIGNAL makes a send on a broken socket fail with EPIPE instead of raising SIGPIPE in
    // the host program. On success it returns the byte count.
    const ssize_t sent = send(FdOf(socket), bytes, size, MSG_NOSIGNAL);
    return sent < 0 ? -errno : static_cast<int>(sent);
}

int WaitUdp(Handle socket, int timeoutMs) {
    pollfd wait{FdOf(socket), POLLIN, 0};
    const int ready = poll(&wait, 1, timeoutMs);
    // Returns 1 when readable, 0 on timeout, or errno negated; a negative timeoutMs waits without
    // limit, as poll does.
    return ready < 0 ? -errno : ready > 0 ? 1 : 0;
}

int ReceiveUdp(Handle socket, uint8_t* buffer, size_t capacity) {
    // MSG_DONTWAIT keeps a receive from blocking even without a prior WaitUdp; with nothing
    // queued, it returns EAGAIN negated.
    const ssize_t got = recv(FdOf(socket), buffer, capacity, MSG_DONTWAIT);
    return got < 0 ? -errno : static_cast<int>(got);
}

// Positional aggregate initialisation, so each group's entries must follow the member order of
// Backend's facility structs; the input and render groups share StartVideo and StopVideo.
const Backend kSystem = {
    {StartVideo, StopVideo, platform::CountPointerDevices, OpenInputWindow, CloseInputWindow, LeavePointer,
     OpenMouse, CloseMouse, OpenEvent, CloseEvent, Acquire},
    {StartAudio, platform::StopAudioSystem, platform::CountAudioOutputs, OpenOutput, CloseOutput},
    {StartVideo, StopVideo, FindDriver, OpenRenderWindow, CloseRenderWindow, DisplayMode, OpenRenderer,
     CloseRenderer, OpenTexture, CloseTexture},
    {OpenVideoWindow, ShowVideoWindow, RunLoop, PostClose, CloseVideoWindow, OpenSurface, LockSurface,
     PresentSurface, CloseSurface},
    {OpenHwDevice, CloseHwDevice, Profiles, AllocateSurfaces, ReleaseSurfaces, CreateDecoder, ReadBack,
     CreateContext, AttachContext, RenderFrame, ReleaseContext, OpenTypedDevice},
    {OpenIcmp, CloseIcmp, SendIcmp, WaitIcmp, ReceiveIcmp, OpenUdp, CloseUdp, SetReceiveBuffer, ConnectUdp,
     SendUdp, WaitUdp, ReceiveUdp},
};

// Atomic so that a swap made by SetBackendForTesting is seen by other threads; it starts at the
// real table.
std::atomic<const Backend*> current{&kSystem};

}  // namespace

// Always the real table, whatever is installed, so tests can copy it and replace only some
// facilities.
const Backend& SystemBackend() { return kSystem; }
const Backend& CurrentBackend() { return *current.load(); }
// Null restores the real table. The pointer is not owned, so the caller must keep it alive while
// it is installed.
void SetBackendForTesting(const Backend* backend) { current = backend ? backend : &kSystem; }

}  // namespace probekit
