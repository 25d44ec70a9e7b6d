/*
 * Loads libProbeKit.so from beside this program and runs its tests by hand. ShowProbes sets the
 * SDL environment through ScopedEnvironment. When a 1920x1080 virtual screen is ready, it runs the
 * environment check and the decode benchmarks on it; the pings run either way.
 * ShowEnvironmentCheck's expectations depend on whether /dev/dri exists. ShowPings scripts the
 * test bed's UDP ping server with known drops so the reported losses can be checked exactly, then
 * silences it, and finally pings the loopback address over ICMP.
 */
#include "ProbeSteps.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "Report.h"
#include "platform/Process.h"
#include "probekit.h"
#include "testbed/Desk.h"
#include "testbed/PingServer.h"
#include "testbed/ProbeKitLibrary.h"

namespace ovrun {
namespace {

namespace fs = std::filesystem;

// Environment variables set for the step and put back after it.
class ScopedEnvironment {
  public:
    // Records the value from before this change, or its absence, so the destructor can put it back
    // or unset it.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        // Restores newest first, so a name set twice ends with the value it had before the first
        // Set.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void ShowEnvironmentCheck(const testbed::ProbeKitLibrary& kit, const fs::path& binaries) {
    // Without /dev/dri there is no hardware decoding device, and the hardware rows must then
    // report their own failure codes.
    const bool gpu = fs::exists("/dev/dri");
    int last = 0;
    int result = kit.testDirectInput(&last);
    Print("   TestDirectInput -> 0x%X (last result %d)\n", result, last);
    Check(result == 0, "the mouse opens");
    result = kit.testCoreAudio(&last);
    Print("   TestCoreAudio -> 0x%X (last result %d)\n", result, last);
    Check(result == 0, "the sound output opens");
    result = kit.testD3D9Video(&last, 0);
    Print("   TestD3D9Video(0) -> 0x%X (last result %d)\n", result, last);
    Check(result == 0, "video can be shown");
    result = kit.testD3D9Video(&last, 1);
    Print("   TestD3D9Video(1) -> 0x%X (last result %d)%s\n", result, last,
          gpu ? "" : ": no hardware decoding device here");
    // With a device either of two results passes; without one only the single code does.
    Check(gpu ? result == 0 || result == 0x6022 : result == 0x601F,
          "the hardware decoding row names its step");

    // The benchmark reads its clip from the working folder: the build's, beside the library.
    const fs::path previous = fs::current_path();
    // Changed for both benchmarks and put back only after the second, so nothing in between may
    // depend on the working folder.
    fs::current_path(binaries);
    int worst = 0, frame = 0, decode = 0, show = 0;
    Print("   TestVideoPerformance(0), software decoding of the 1920x1080 clip:\n");
    result = kit.testVideoPerformance(&worst, &frame, &decode, &show, 0);
    Print("   TestVideoPerformance(0) -> 0x%X: worst %d ms, frame %d ms (decode %d + show %d), %s\n", result,
          worst, frame, decode, show, frame >= 1 && 1000 / frame < 60 ? "below 60 fps" : "60 fps or more");
    Check(result == 0 && worst > 0 && frame == decode + show, "the clip was decoded and shown");
    int hwWorst = 0, hwFrame = 0, hwDecode = 0, hwShow = 0;
    result = kit.testVideoPerformance(&hwWorst, &hwFrame, &hwDecode, &hwShow, 1);
    fs::current_path(previous);
    Print("   TestVideoPerformance(1) -> %d: worst %d ms, frame %d ms (decode %d + show %d)\n", result,
          hwWorst, hwFrame, hwDecode, hwShow);
    // With a device, the hardware benchmark's figures are not checked.
    Check(gpu || (result == -2 && hwWorst == 0 && hwFrame == 0),
          "hardware decoding without a device reports it");
}

void ShowPings(const testbed::ProbeKitLibrary& kit) {
    testbed::PingServer server;
    server.Start();
    testbed::PingServer::Script script;
    script.groups = 10;
    script.packetsPerGroup = 5;
    // Pairs of group and packet index; these three drops touch only groups 3 and 6.
    script.drops = {{3, 0}, {3, 2}, {6, 4}};
    server.SetScript(script);
    Print(
        "   UDP ping server on 127.0.0.1:%u: 10 groups of 5, packets 0 and 2 of group 3 and 4 of group 6 "
        "dropped\n",
        server.Port());
    int lossA = -1, lossB = -1, error = 0;
    int result = kit.testUdpPing(4000, "127.0.0.1", server.Port(), &lossA, &lossB, &error, 1);
    int total = 0, groups = 0, fourth = 0, first = 0;
    kit.getUdpPingDesc(&total, &groups, &fourth, &first);
    Print(
        "   TestUDPPing -> %d: loss A %d %%, loss B %d %% (announced %d packets in %d groups, figures %d and "
        "%d)\n",
        result, lossA, lossB, total, groups, first, fourth);
    // Three of 50 packets dropped is 6 % for loss A. The two groups with a drop leave 8 of 10
    // whole, which is 20 % for loss B.
    Check(result == 0 && lossA == 6 && lossB == 20, "47 of 50 packets and 8 of 10 groups arrived");

    testbed::PingServer::Script silent;
    silent.answer = false;
    server.SetScript(silent);
    // The same outputs are reused; against the silent server only the result is checked.
    result = kit.testUdpPing(500, "127.0.0.1", server.Port(), &lossA, &lossB, &error, 1);
    Print("   TestUDPPing against a server that never answers -> %d\n", result);
    Check(result == -4, "no answer to the opening");

    int average = -1, worst = 0;
    result = kit.testIcmpPing(32, 4, 50, 1000, "127.0.0.1", 0, &average, &worst, &error);
    // A user without the right to open ICMP sockets gets the reason printed, and the step returns
    // without a failed check.
    if (result == -1 && (error == EPERM || error == EACCES)) {
        Print("   TestICMPPing(127.0.0.1): this user may open no ICMP socket (%s)\n", std::strerror(error));
        return;
    }
    Print("   TestICMPPing(127.0.0.1, 4 requests) -> %d: average %d ms, worst %d ms\n", result, average,
          worst);
    Check(result == 0, "127.0.0.1 answers its echo requests");
}

}  // namespace

void ShowProbes(const fs::path& output) {
    Step("ProbeKit: the environment check on a virtual screen, and the ping tests");
    const std::string library =
        platform::ProgramBeside(reinterpret_cast<const void*>(&ShowProbes), "libProbeKit.so");
    const std::optional<testbed::ProbeKitLibrary> kit = testbed::LoadProbeKit(library);
    Check(kit.has_value(), "libProbeKit.so loads and its tests resolve by name");
    if (!kit) return;

    // Mesa's software GL driver comes and goes with each display; pinned, what it keeps stays
    // reachable instead of counting as leaked in sanitizer runs.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    testbed::VirtualDisplay screen(1920, 1080, (output / "xvfb-probekit.log").string());
    ScopedEnvironment environment;
    environment.Set("SDL_AUDIODRIVER", "dummy");
    if (screen.Ready()) {
        environment.Set("DISPLAY", screen.Name().c_str());
        environment.Set("SDL_VIDEODRIVER", "x11");
        Print("   the tests' screen: virtual display %s (no graphics hardware)\n", screen.Name().c_str());
        ShowEnvironmentCheck(*kit, fs::path(library).parent_path());
    } else {
        Print("   no virtual display: the environment check is left out\n");
        // Without a display, the skipped check counts as a failure only when the test bed requires
        // one; the pings still run.
        if (testbed::DisplayRequired()) Check(false, "a virtual display for the environment check (Xvfb)");
    }
    ShowPings(*kit);
}

}  // namespace ovrun
