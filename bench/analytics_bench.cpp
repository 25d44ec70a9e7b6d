// How long ActionSubmit::uploadEvent keeps its caller while the analytics tool reads normally,
// lags, or has stopped reading altogether (the writer then sits in a blocked write). Producers
// on four threads send events of a typical size; each call is timed on its own.
// Usage: analytics_bench [calls per thread]
#include <unistd.h>

#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/ActionSubmit.h"
#include "testbed/AnalyticsSink.h"
#include "testbed/Eventually.h"

namespace {

using Clock = std::chrono::steady_clock;
using Behaviour = testbed::AnalyticsSink::Behaviour;

// Latency figures for one case, in microseconds per uploadEvent call.
struct Figures {
    double p50 = 0, p99 = 0, max = 0;
};

// Each call builds its own reporter and sink, so cases share no pipe state; the 50 ms passed to
// SetBehaviour goes with the chosen behaviour.
Figures Run(Behaviour behaviour, int callsPerThread) {
    ActionSubmit::Settings settings;
    settings.toolPath = "/bin/true";  // the sink below reads in its place
    ActionSubmit reporter(settings);
    reporter.setStartRecord("appkey", "partner", "channel", false, false);
    reporter.startPipe();
    testbed::AnalyticsSink sink;
    sink.SetBehaviour(behaviour, std::chrono::milliseconds(50));
    sink.Start();
    // Timing starts only once the sink holds exactly one connection, so no call measures the
    // connect.
    testbed::Eventually([&] { return sink.Connections() == 1; });

    constexpr int kThreads = 4;
    // One vector per producer, so recording a latency needs no lock between threads.
    std::vector<std::vector<double>> latencies(kThreads);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            // Reserving up front keeps vector growth out of the loop between timed calls.
            latencies[t].reserve(static_cast<size_t>(callsPerThread));
            for (int i = 0; i < callsPerThread; ++i) {
                // The event is built before the clock starts, so only uploadEvent is timed;
                // errorCode differs on every call.
                const QJsonObject data{{"product_code", "P100"}, {"serverIp", "10.0.0.2"}, {"idc", "3"},
                                       {"errorCode", QString::number(i)}};
                const auto start = Clock::now();
                reporter.uploadEvent("connecting_error", data);
                latencies[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    for (std::thread& producer : producers) producer.join();
    // The reporter is finished while the sink is still running, and the sink is stopped after.
    reporter.finish(100);
    sink.Stop();

    std::vector<double> all;
    for (const auto& some : latencies) all.insert(all.end(), some.begin(), some.end());
    std::sort(all.begin(), all.end());
    Figures figures;
    // Percentiles by index into the sorted samples: with the default 4 x 100000 calls, p50 is
    // element 200000 and p99 is element 396000.
    figures.p50 = all[all.size() / 2];
    figures.p99 = all[all.size() * 99 / 100];
    figures.max = all.back();
    return figures;
}

}  // namespace

int main(int argc, char* argv[]) {
    // With no argument, each of the four producers makes 100000 calls.
    const int calls = argc > 1 ? std::atoi(argv[1]) : 100000;
    // mkdtemp replaces the XXXXXX in this array with the name of the directory it made.
    char folder[] = "/tmp/analytics_bench_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    // The environment points the runtime directory at the fresh folder, overwriting any existing
    // value, so whatever the run puts there is removed at the end.
    setenv("XDG_RUNTIME_DIR", folder, 1);
    std::printf("analytics_bench: 4 producers x %d uploadEvent calls each, latency per call in microseconds\n", calls);
    const struct {
        Behaviour behaviour;
        const char* name;
    } cases[] = {{Behaviour::Read, "reading"}, {Behaviour::Lag, "lagging"}, {Behaviour::StopReading, "stalled"}};
    for (const auto& c : cases) {
        const Figures figures = Run(c.behaviour, calls);
        std::printf("analytics_bench sink %-8s p50 %.2f us p99 %.2f us max %.1f us\n", c.name, figures.p50, figures.p99,
                    figures.max);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
