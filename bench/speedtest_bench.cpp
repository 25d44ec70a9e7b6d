// Runs the whole data-centre speed test against 8, 32 and 64 probe servers on loopback
// with known round trips, and prints per run the wall time, the ideal time for the pool's
// worker count, and each centre's measured delay against its set one-way delay.
//
//   speedtest_bench [count...]      default: 8 32 64
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "core/Deployment.h"
#include "core/Endpoints.h"
#include "core/LogService.h"
#include "core/SessionState.h"
#include "datacentres/SpeedTest.h"
#include "platform/DataFolder.h"
#include "testbed/ProbeServer.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// The set round trip of centre i: spread over 4..64 ms.
Ms RoundTrip(size_t i) { return Ms(4 + (i * 13) % 61); }

// A probe needs 56 cycles of one round trip and a 50 ms pause; the pool starts its workers
// 20 ms apart and each takes the next job when it is free.
double IdealMs(const std::vector<Ms>& roundTrips, int workers) {
    std::priority_queue<double, std::vector<double>, std::greater<double>> freeAt;
    for (int w = 0; w < workers; ++w) freeAt.push(20.0 * w);
    double end = 0;
    for (Ms rtt : roundTrips) {
        const double start = freeAt.top();
        freeAt.pop();
        const double done = start + 56.0 * (static_cast<double>(rtt.count()) + 50.0);
        end = std::max(end, done);
        freeAt.push(done);
    }
    return end;
}

void Run(testbed::WebApi& api, size_t count) {
    std::vector<Ms> roundTrips;
    for (size_t i = 0; i < count; ++i) roundTrips.push_back(RoundTrip(i));
    testbed::ProbeFarm farm(roundTrips);
    testbed::DataCentreModule module;
    module.resid = "1";
    module.name = "bench";
    for (size_t i = 0; i < count; ++i) {
        module.entries.push_back(testbed::ProbedCentre(std::to_string(i + 1), "centre", farm.Ports()[i]));
    }
    api.SetDataCentres({module});

    corelink::IdcSpeedList results;
    corelink::IdcResult2 list;
    const auto started = std::chrono::steady_clock::now();
    const int result = corelink::SpeedTest2(results, list);
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    const int workers = corelink::SpeedTestWorkerCount();
    std::printf("\n%zu data centres, %d workers: result %d, %zu measured\n", count, workers, result, results.size());
    std::printf("  wall time %.0f ms, ideal %.0f ms (%.1f%% over)\n", wallMs, IdealMs(roundTrips, workers),
                100.0 * (wallMs / IdealMs(roundTrips, workers) - 1.0));
    std::map<int, const corelink::IdcSpeed*> byId;
    for (const corelink::IdcSpeed& r : results) byId[std::atoi(r.id.c_str())] = &r;
    double sumError = 0;
    std::printf("  %4s %8s %8s %6s %6s\n", "id", "set ms", "measured", "jitter", "grade");
    for (const auto& [id, r] : byId) {
        const double set = roundTrips[static_cast<size_t>(id - 1)].count() / 2.0;
        sumError += r->delay - set;
        std::printf("  %4d %8.1f %8d %6d %6d\n", id, set, r->delay, r->netFluctuate, r->level);
    }
    if (!byId.empty()) std::printf("  mean measured - set: %+.2f ms\n", sumError / static_cast<double>(byId.size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(static_cast<size_t>(std::atoi(argv[i])));
    if (counts.empty()) counts = {8, 32, 64};

    testbed::WebApi api;
    api.Start();
    char pattern[] = "/tmp/ovbench-XXXXXX";
    const std::filesystem::path work = mkdtemp(pattern);
    std::filesystem::create_directories(work / "OVClientShell");
    platform::SetRoamingAppDataFolderForTesting(work.string());
    corelink::DeploymentSettings deployment;
    std::string error;
    if (!corelink::LoadDeploymentFile(api.WriteDeploymentFile((work / "deploy").string()), deployment, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    corelink::SetDeployment(deployment);
    corelink::SelectServerEnvironment(1, 1);
    corelink::LogService::Instance().Init();

    for (size_t count : counts) Run(api, count);
    api.Stop();
    std::filesystem::remove_all(work);
    return 0;
}
