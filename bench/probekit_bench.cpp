// ProbeKit's decode benchmark, as the environment check runs it: the 1920x1080 clip of the
// build decoded in software and shown in a hidden window, `runs` times (default 3), on a
// virtual screen when Xvfb is there (else SDL's offscreen driver); hardware decoding too when
// this machine has a device. Prints each run's figures and the median run's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "probekit.h"
#include "testbed/Desk.h"

namespace {

struct Figures {
    int result = 0, worst = 0, frame = 0, decode = 0, show = 0;
};

Figures RunOnce(int hardware) {
    Figures f;
    f.result = TestVideoPerformance(&f.worst, &f.frame, &f.decode, &f.show, hardware);
    return f;
}

void Report(const char* what, std::vector<Figures> runs) {
    for (size_t i = 0; i < runs.size(); ++i) {
        const Figures& f = runs[i];
        std::printf("%s run %zu: result %d, average frame %d ms (decode %d ms + show %d ms), worst frame %d ms\n", what,
                    i + 1, f.result, f.frame, f.decode, f.show, f.worst);
    }
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.frame < b.frame; });
    const Figures& m = runs[runs.size() / 2];
    std::printf("%s median: average frame %d ms (decode %d ms + show %d ms), worst frame %d ms, %d fps\n", what, m.frame,
                m.decode, m.show, m.worst, m.frame > 0 ? 1000 / m.frame : 0);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string clip = platform::ProgramBeside(reinterpret_cast<const void*>(&RunOnce), "benchmark.h264");
    if (!std::filesystem::exists(clip)) {
        std::fprintf(stderr, "no clip at %s\n", clip.c_str());
        return 1;
    }
    std::filesystem::current_path(std::filesystem::path(clip).parent_path());
    testbed::VirtualDisplay screen;
    if (screen.Ready()) {
        setenv("DISPLAY", screen.Name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::printf("screen: virtual display %s\n", screen.Name().c_str());
    } else {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::printf("screen: SDL's offscreen driver\n");
    }
    std::vector<Figures> software;
    for (int i = 0; i < runs; ++i) software.push_back(RunOnce(0));
    Report("software 1080p", software);
    const Figures probe = RunOnce(1);
    if (probe.result != 0) {
        std::printf("hardware decoding: not available here (result %d)\n", probe.result);
        return 0;
    }
    std::vector<Figures> hardware{probe};
    for (int i = 1; i < runs; ++i) hardware.push_back(RunOnce(1));
    Report("hardware 1080p", hardware);
    return 0;
}
