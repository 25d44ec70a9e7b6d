// A backend that stands for devices this machine may lack: every step succeeds unless the test
// names it to fail, and every handle it gives out is counted until it is given back.
#pragma once

#include <string>
#include <vector>

#include "Backend.h"

namespace fake {

struct State {
    std::string failAt;  // "facility.step", e.g. "input.openMouse"
    int error = -77;     // what the failing step returns
    int live = 0;        // handles given out and not yet given back
    // The counts that countPointers and countOutputs report.
    int pointers = 1, outputs = 1;
    // What the fake device lists as its decoder profiles.
    std::vector<platform::HwProfile> profiles{platform::HwProfile::kH264High};
    platform::HwProfile decoderProfile = platform::HwProfile::kOther;  // what the decoder was made for
};

// An inline variable, so every translation unit sees this one State.
inline State state;

// Returns the configured error only for the step named in failAt, so exactly one step can be made
// to fail.
inline int Step(const char* name) { return state.failAt == name ? state.error : 0; }

// A failing open gives out nothing and counts nothing. A successful one counts a live handle and
// points it at state, so the handle is never null and Close will count it back.
inline int Open(const char* name, probekit::Handle* handle) {
    if (const int failed = Step(name)) return failed;
    ++state.live;
    *handle = &state;
    return 0;
}

inline void Close(probekit::Handle handle) {
    // Null handles are ignored, so closing something that was never opened leaves the count
    // balanced.
    if (handle) --state.live;
}

inline probekit::InputBackend Input() {
    return {
        [] {
            probekit::Handle video = nullptr;
            return Open("input.startVideo", &video);
        },
        [] { --state.live; },
        [](int* count) {
            *count = state.pointers;
            return Step("input.countPointers");
        },
        [](probekit::Handle* window) { return Open("input.openWindow", window); },
        Close,
        [](probekit::Handle) { return Step("input.leavePointer"); },
        [](probekit::Handle, int records, probekit::Handle* mouse) {
            // Any record count other than 16 fails with -1, which pins the value the probe must
            // pass.
            return records == 16 ? Open("input.openMouse", mouse) : -1;
        },
        Close,
        [](probekit::Handle* event) { return Open("input.openEvent", event); },
        Close,
        [](probekit::Handle) { return Step("input.acquire"); },
    };
}

inline probekit::AudioBackend Audio() {
    return {
        [] {
            probekit::Handle system = nullptr;
            return Open("audio.start", &system);
        },
        [] { --state.live; },
        [](int* count) {
            *count = state.outputs;
            return Step("audio.countOutputs");
        },
        [](probekit::Handle* output) { return Open("audio.openOutput", output); },
        Close,
    };
}

// The accelerated variant's steps are named "render.accelerated.<step>", the software one's
// "render.software.<step>".
inline std::string RenderStep(bool accelerated, const char* step) {
    return std::string("render.") + (accelerated ? "accelerated." : "software.") + step;
}

// displayMode and openTexture get no accelerated flag, so they name their steps after the variant
// passed to the latest findDriver.
inline bool renderAccelerated = true;  // the variant now running, told by findDriver

inline probekit::RenderBackend Render() {
    return {
        [] {
            probekit::Handle video = nullptr;
            return Open("render.startVideo", &video);
        },
        [] { --state.live; },
        [](bool accelerated, int* driver) {
            renderAccelerated = accelerated;
            *driver = accelerated ? 0 : 1;
            return Step(RenderStep(accelerated, "findDriver").c_str());
        },
        [](const char*, int, int, bool accelerated, probekit::Handle* window) {
            return Open(RenderStep(accelerated, "openWindow").c_str(), window);
        },
        Close,
        [](probekit::Handle, int* width, int* height) {
            *width = 1920;
            *height = 1080;
            return Step(RenderStep(renderAccelerated, "displayMode").c_str());
        },
        [](probekit::Handle, int, bool accelerated, probekit::Handle* renderer) {
            return Open(RenderStep(accelerated, "openRenderer").c_str(), renderer);
        },
        Close,
        [](probekit::Handle, int width, int height, probekit::Handle* texture) {
            // Only a 600 by 800 texture opens; any other size returns -1.
            return width == 600 && height == 800
                       ? Open(RenderStep(renderAccelerated, "openTexture").c_str(), texture)
                       : -1;
        },
        Close,
    };
}

// Replaces only the device, profile, surface, decoder and read-back steps. The context steps and
// openTypedDevice stay those of the table passed in.
inline probekit::HwDecodeBackend Hw(probekit::HwDecodeBackend system) {
    system.openDevice = [](probekit::Handle* device) { return Open("hw.openDevice", device); };
    system.closeDevice = Close;
    system.profiles = [](probekit::Handle, platform::HwProfile* list, int capacity, int* count) {
        *count = 0;
        for (platform::HwProfile profile : state.profiles) {
            // Like the system's Profiles, this keeps at most `capacity` entries, but it always
            // returns the step's result.
            if (*count < capacity) list[(*count)++] = profile;
        }
        return Step("hw.profiles");
    };
    system.allocateSurfaces = [](probekit::Handle, int width, int height, int count,
                                 probekit::Handle* surfaces) {
        // Only 19 surfaces of 800 by 608 are accepted; anything else fails with -1.
        return width == 800 && height == 608 && count == 19 ? Open("hw.allocateSurfaces", surfaces) : -1;
    };
    system.releaseSurfaces = Close;
    system.createDecoder = [](probekit::Handle, platform::HwProfile profile) {
        // Recorded so a test can check which profile the probe chose.
        state.decoderProfile = profile;
        return Step("hw.createDecoder");
    };
    system.readBack = [](probekit::Handle) { return Step("hw.readBack"); };
    return system;
}

// The system's backend with the device facilities replaced; reset in the destructor.
class Installed {
  public:
    Installed() {
        // Each installation starts from a fresh State: no failing step, nothing live.
        state = State();
        // Starts from a copy of the real table, so the benchmark window and socket facilities stay
        // the system's.
        backend_ = probekit::SystemBackend();
        backend_.input = Input();
        backend_.audio = Audio();
        backend_.render = Render();
        backend_.hw = Hw(backend_.hw);
        // Installs a pointer to this member, so this object must outlive every probe run that uses
        // it.
        probekit::SetBackendForTesting(&backend_);
    }
    ~Installed() { probekit::SetBackendForTesting(nullptr); }
    probekit::Backend& backend() { return backend_; }

  private:
    probekit::Backend backend_;
};

}  // namespace fake
