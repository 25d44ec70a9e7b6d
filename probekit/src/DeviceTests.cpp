// The mouse and sound tests, and the text of a system error code.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "Backend.h"
#include "Steps.h"
#include "probekit.h"

namespace probekit {
namespace {

constexpr int kMouseRecords = 16;

// The locale's text of an errno value; empty when the C library knows no text for it.
std::string ErrorText(int code) {
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    if (!text || std::strncmp(text, "Unknown error", 13) == 0) return std::string();
    return text;
}

// Converts `text` (the locale's multibyte code) into `buffer`: its characters, or -1 when it
// does not fit with its terminator or does not convert.
int ToWide(const std::string& text, wchar_t* buffer, int size) {
    std::mbstate_t state{};
    const char* at = text.c_str();
    const size_t needed = std::mbsrtowcs(nullptr, &at, 0, &state);
    if (needed == static_cast<size_t>(-1) || needed >= static_cast<size_t>(size)) return -1;
    at = text.c_str();
    state = std::mbstate_t{};
    std::mbsrtowcs(buffer, &at, needed + 1, &state);
    return static_cast<int>(needed);
}

}  // namespace
}  // namespace probekit

using probekit::CurrentBackend;
using probekit::Handle;
using probekit::Steps;

extern "C" PROBEKIT_API int WinErrorMsg(int code, wchar_t* buffer, int size) {
    if (!buffer || size < 1) return 0;
    // Formatted in full first: swprintf gives no defined text when cut short.
    wchar_t fallback[32];
    std::swprintf(fallback, std::size(fallback), L"Error code %u", static_cast<unsigned>(code));
    const size_t kept = std::min(std::wcslen(fallback), static_cast<size_t>(size) - 1);
    std::wmemcpy(buffer, fallback, kept);
    buffer[kept] = L'\0';
    const std::string text = probekit::ErrorText(code);
    if (text.empty()) return 0;
    // The text goes to a copy first, so a text that does not fit leaves the "Error code" one.
    std::wstring wide(static_cast<size_t>(size), L'\0');
    const int written = probekit::ToWide(text, wide.data(), size);
    if (written < 0) return 0;
    std::wmemcpy(buffer, wide.data(), static_cast<size_t>(written) + 1);
    return written;
}

extern "C" PROBEKIT_API int TestDirectInput(int* lastResult) {
    const probekit::InputBackend& input = CurrentBackend().input;
    Steps steps;
    Handle window = nullptr, mouse = nullptr, event = nullptr;
    if (steps.Run(0x1001, input.startVideo)) steps.OnRelease(input.stopVideo);
    steps.Run(0x1002, [&] {
        int count = 0;
        const int result = input.countPointers(&count);
        // A display without a mouse answers, but has nothing to open.
        return result != 0 ? result : count > 0 ? 0 : -1;
    });
    if (steps.Run(0x1003, [&] { return input.openWindow(&window); }))
        steps.OnRelease([&] { input.closeWindow(window); });
    steps.Run(0x1004, [&] { return input.leavePointer(window); });
    if (steps.Run(0x1005, [&] { return input.openMouse(window, probekit::kMouseRecords, &mouse); }))
        steps.OnRelease([&] { input.closeMouse(mouse); });
    if (steps.Run(0x1006, [&] { return input.openEvent(&event); }))
        steps.OnRelease([&] { input.closeEvent(event); });
    steps.Run(0x1007, [&] { return input.acquire(mouse); });
    steps.ReleaseAll();
    if (lastResult) *lastResult = steps.last();
    return steps.code();
}

extern "C" PROBEKIT_API int TestCoreAudio(int* lastResult) {
    const probekit::AudioBackend& audio = CurrentBackend().audio;
    Steps steps;
    Handle output = nullptr;
    if (steps.Run(0x2001, audio.start)) steps.OnRelease(audio.stop);
    steps.Run(0x2002, [&] {
        int count = 0;
        const int result = audio.countOutputs(&count);
        return result != 0 ? result : count > 0 ? 0 : -1;
    });
    if (steps.Run(0x2003, [&] { return audio.openOutput(&output); }))
        steps.OnRelease([&] { audio.closeOutput(output); });
    steps.ReleaseAll();
    if (lastResult) *lastResult = steps.last();
    return steps.code();
}
