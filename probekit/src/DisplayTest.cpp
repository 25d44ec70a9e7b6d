// Whether this PC can show video the way the player does, and decode H.264 in hardware.
#include <vector>

#include "Backend.h"
#include "Steps.h"
#include "probekit.h"

namespace probekit {
namespace {

// The texture asked of each renderer, 600 x 800, is larger than its 200 x 300 window; the two
// sizes are only passed through to the backend.
constexpr int kWindowWidth = 200, kWindowHeight = 300;
constexpr int kSurfaceWidth = 600, kSurfaceHeight = 800;
// The hardware path's video: the player's sample size, aligned up to a multiple of 16.
constexpr int kVideoWidth = 800, kVideoHeight = 608;
constexpr int kDecoderSurfaces = 19;
// Slots for the driver's profile list: a driver that reports more than 64 profiles has only its
// first 64 looked at, because the scan stops at both count and capacity.
constexpr int kProfileCapacity = 64;

// One renderer variant; `first` is the code of its first step.
void RenderVariant(const RenderBackend& render, bool accelerated, int first, Steps& steps) {
    Handle window = nullptr, renderer = nullptr, texture = nullptr;
    int driver = -1;
    // Each release is registered only when Run reports its step done, so ReleaseAll undoes just
    // what was opened. The release lambdas capture the handles by reference, so they see the value
    // the open call wrote, not the null these start with.
    if (steps.Run(first, render.startVideo)) steps.OnRelease(render.stopVideo);
    // When no driver is found, driver stays -1 and openRenderer is still called with it.
    steps.Run(first + 1, [&] { return render.findDriver(accelerated, &driver); });
    if (steps.Run(first + 2, [&] {
            return render.openWindow("D3D9", kWindowWidth, kWindowHeight, accelerated, &window);
        }))
        steps.OnRelease([&render, &window] { render.closeWindow(window); });
    // Only the query's result matters; the mode it reports is discarded.
    steps.Run(first + 3, [&] {
        int width = 0, height = 0;
        return render.displayMode(window, &width, &height);
    });
    if (steps.Run(first + 4, [&] { return render.openRenderer(window, driver, accelerated, &renderer); }))
        steps.OnRelease([&render, &renderer] { render.closeRenderer(renderer); });
    // The steps use codes first to first + 5: 0x6001 to 0x6006 for the accelerated variant, 0x600B
    // to 0x6010 for the plain one.
    if (steps.Run(first + 5,
                  [&] { return render.openTexture(renderer, kSurfaceWidth, kSurfaceHeight, &texture); }))
        steps.OnRelease([&render, &texture] { render.closeTexture(texture); });
    steps.ReleaseAll();
}

// Only these three profiles count as H.264; kOther and every other profile do not.
bool IsH264(platform::HwProfile profile) {
    return profile == platform::HwProfile::kH264ConstrainedBaseline ||
           profile == platform::HwProfile::kH264Main || profile == platform::HwProfile::kH264High;
}

void HardwarePath(const HwDecodeBackend& hw, Steps& steps) {
    // Every step after opening the device shares this one code, so these steps differ only in the
    // result they report.
    constexpr int kLaterStep = 0x6022;
    Handle device = nullptr, surfaces = nullptr;
    // Stays kOther when the profile step fails or finds no H.264 profile; createDecoder then
    // receives kOther.
    platform::HwProfile chosen = platform::HwProfile::kOther;
    if (steps.Run(0x601F, [&] { return hw.openDevice(&device); }))
        steps.OnRelease([&hw, &device] { hw.closeDevice(device); });
    steps.Run(kLaterStep, [&]() -> int {
        std::vector<platform::HwProfile> profiles(kProfileCapacity);
        int count = 0;
        const int result = hw.profiles(device, profiles.data(), kProfileCapacity, &count);
        if (result != 0) return result;
        // The driver's order decides, not the order of the accepted profiles.
        for (int i = 0; i < count && i < kProfileCapacity; ++i) {
            if (IsH264(profiles[static_cast<size_t>(i)])) {
                chosen = profiles[static_cast<size_t>(i)];
                return 0;
            }
        }
        // A driver that lists profiles but no H.264 one fails this step with the device's own
        // no-profile code.
        return platform::kHwDeviceNoProfile;
    });
    if (steps.Run(kLaterStep, [&] {
            return hw.allocateSurfaces(device, kVideoWidth, kVideoHeight, kDecoderSurfaces, &surfaces);
        }))
        steps.OnRelease([&hw, &surfaces] { hw.releaseSurfaces(surfaces); });
    steps.Run(kLaterStep, [&] { return hw.createDecoder(surfaces, chosen); });
    steps.Run(kLaterStep, [&] { return hw.readBack(surfaces); });
    steps.ReleaseAll();
}

}  // namespace
}  // namespace probekit

// A nonzero useDxva2 runs the hardware path alone. Otherwise the accelerated renderer runs first,
// and only if one of its steps fails does the plain variant run on fresh Steps, whose code and
// last result replace the first variant's. For example, if the accelerated openRenderer fails
// (0x6005) and every plain step succeeds, the call returns 0.
extern "C" PROBEKIT_API int TestD3D9Video(int* lastResult, int useDxva2) {
    const probekit::Backend& backend = probekit::CurrentBackend();
    probekit::Steps steps;
    if (useDxva2) {
        probekit::HardwarePath(backend.hw, steps);
    } else {
        probekit::RenderVariant(backend.render, true, 0x6001, steps);
        if (steps.code() != 0) {
            probekit::Steps plain;
            probekit::RenderVariant(backend.render, false, 0x600B, plain);
            if (lastResult) *lastResult = plain.last();
            return plain.code();
        }
    }
    if (lastResult) *lastResult = steps.last();
    return steps.code();
}
