// The data-centre speed test: every data centre of the service's list is probed on a pool
// of worker threads, graded, kept and reported to the service.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "datacentres/IdcRecords.h"
#include "datacentres/ProbeTransport.h"
#include "datacentres/SpeedProbe.h"

namespace corelink {

using IdcSpeedList = std::list<IdcSpeed>;

// The jobs of a detailed list: one per data centre, in numeric id order, each carrying the
// module of the first module (in reply order) that lists it.
IdcSpeedList BuildSpeedJobs(const IdcResult2& list);

// Probes the jobs on the worker pool; the list is replaced by the results, in the order
// the probes finished. Abandoned data centres have no result.
void RunSpeedTest(IdcSpeedList& list);

// Fetches the detailed list and measures it: 0; -1 another test kept the engine busy for
// 10 s; -2 the list request failed in transport; -3 the service refused it.
int SpeedTest2(IdcSpeedList& results, IdcResult2& list);
// The older test over the plain list: 0; -1 already running or busy; -2; -3.
int SpeedTest(IdcSpeedList& results);
// The start-up test, whose list and results are kept: 0, or -2 with the last error set.
int SpeedOnStart2();
// Measures the data centres a connect reply offered and submits them: 0 or the libcurl
// code of the submission; -1 the engine stayed busy (the list is then emptied).
int SpeedOnSpecial(IdcSpeedList& jobs);
// Thread body while the user waits in a queue: measures again and reports the delays to
// the services gateway with the user's push-channel token. 0, or -1 when the test failed.
int SubmmitSpeedTestInQueue(const std::string& wssToken);

// The module lists that are submitted to the service.
RapidJsonHelper::JsonArray<IdcModule> SpeedListModules(const IdcSpeedList& results, const IdcResult2& list);
RapidJsonHelper::JsonArray<IdcModule> StoredResultModules(const IdcSpeedList& results, const IdcResult2& list);
RapidJsonHelper::JsonArray<IdcModule> SpecialModules(const IdcSpeedList& results, const std::string& resid);
// {"<id>":<delay>,...} in byte-wise id order; {} when empty.
std::string QueueDelayListText(const IdcSpeedList& results);

int SubmitIdcSpeedList(const IdcSpeedList& results, const IdcResult2& list);
int SubmitStoredSpeedResults(const IdcSpeedList& results);

// What the start-up test kept, copied out under its lock.
IdcSpeedList StoredSpeedResults();
IdcResult2 StoredIdcList();

// Waits (100 ms steps, at most `tries`) until no test runs; true once this caller holds
// the engine, which it gives back with ReleaseSpeedEngine.
bool AcquireSpeedEngine(int tries);
void ReleaseSpeedEngine();
bool SpeedTestBusy();

DelayThresholds CurrentDelayThresholds();
// What CloseCoreLink resets: the thresholds and the busy flag.
void ResetSpeedTestState();

// Tests replace the ENet transport and the pool size.
void SetProbeTransportFactoryForTesting(std::function<std::unique_ptr<ProbeTransport>()> factory);
int SpeedTestWorkerCount();

}  // namespace corelink
