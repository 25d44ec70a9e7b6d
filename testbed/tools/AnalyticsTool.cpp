// The analytics tool's stand-in, installed beside ClientShell under the tool's name and started
// by it with "-g". It reads ClientShell's analytics pipe through testbed::AnalyticsSink and
// appends each record it accepts (and "! <problem>" for each bad frame) as one line to the file
// named by OV_ANALYTICS_SINK_RECORDS. OV_ANALYTICS_SINK_MODE: "read" (default), "stop-reading",
// "lag:<ms>", or "disconnect-after:<n>" (it ends after n records, as a tool that died).
// It ends when ClientShell drops the pipe.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "testbed/AnalyticsSink.h"

int main(int argc, char* argv[]) {
    if (argc != 2 || std::strcmp(argv[1], "-g") != 0) {
        std::fprintf(stderr, "usage: %s -g\n", argv[0]);
        return 2;
    }
    const char* recordsPath = std::getenv("OV_ANALYTICS_SINK_RECORDS");
    const int records = recordsPath ? open(recordsPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    const std::string mode = std::getenv("OV_ANALYTICS_SINK_MODE") ? std::getenv("OV_ANALYTICS_SINK_MODE") : "read";

    testbed::AnalyticsSink sink;
    if (mode == "stop-reading") {
        sink.SetBehaviour(testbed::AnalyticsSink::Behaviour::StopReading);
    } else if (mode.rfind("lag:", 0) == 0) {
        sink.SetBehaviour(testbed::AnalyticsSink::Behaviour::Lag, std::chrono::milliseconds(std::atoi(mode.c_str() + 4)));
    } else if (mode.rfind("disconnect-after:", 0) == 0) {
        sink.SetBehaviour(testbed::AnalyticsSink::Behaviour::DisconnectAfter, {},
                          static_cast<size_t>(std::atoi(mode.c_str() + 17)));
    }
    sink.OnRecord([records](const std::string& line) {
        if (records < 0) return;
        const std::string text = line + "\n";
        // One write per line: O_APPEND keeps the lines of successive tools whole.
        [[maybe_unused]] const ssize_t written = write(records, text.data(), text.size());
    });
    sink.Start(false);
    while (!sink.Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sink.Stop();
    if (records >= 0) close(records);
    return 0;
}
