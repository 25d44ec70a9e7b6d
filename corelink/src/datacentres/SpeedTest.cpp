/*
 * Coordinates the speed tests. It fetches a data-centre list, stores its thresholds and turns the
 * entries into jobs. A pool of threads then pulls those jobs from a shared queue and pushes
 * finished results back. The atomic busy flag serves as the engine: each test takes it with
 * AcquireSpeedEngine before RunSpeedTest and gives it back after, so no two pools overlap. The
 * start-up run's list and results are kept behind their own mutex, and the submit helpers merge
 * results into module lists before posting them.
 */
#include "datacentres/SpeedTest.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/Workers.h"
#include "datacentres/IdcRequests.h"
#include "datacentres/IdcSubmit.h"

namespace corelink {
namespace {

constexpr int kEngineWaitTries = 100;  // 100 × 100 ms: ten seconds
constexpr unsigned kWorkerStaggerMs = 20;

std::atomic<bool> g_busy{false};
// Guards only SpeedTest, so a second call of the old test returns -1 at once instead of waiting
// for the engine.
std::atomic<bool> g_oldTestRunning{false};

std::mutex g_thresholdsMutex;
DelayThresholds g_thresholds;
int g_networkThreshold = 0;  // kept as the service sends it; nothing reads it

std::mutex g_storedMutex;
IdcResult2 g_storedList;
IdcSpeedList g_storedResults;

std::mutex g_factoryMutex;
std::function<std::unique_ptr<ProbeTransport>()> g_factoryForTesting;

// A null transport from a test factory makes the worker skip that job without a result.
std::unique_ptr<ProbeTransport> NewTransport() {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return g_factoryForTesting ? g_factoryForTesting() : MakeEnetProbeTransport();
}

void TakeThresholds(const IdcExtra& extra) {
    std::lock_guard<std::mutex> lock(g_thresholdsMutex);
    g_thresholds = {extra.delay_param.excellent, extra.delay_param.medium, extra.delay_param.inferior};
    g_networkThreshold = extra.netWork_param.inferior;
}

// The jobs still to probe and the results so far of one pool run.
struct Pool {
    std::mutex mutex;
    IdcSpeedList jobs;
    IdcSpeedList results;
    DelayThresholds thresholds;
};

void SpeedTestWorkerProc(Pool& pool) {
    for (;;) {
        IdcSpeed job;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            // Each worker takes jobs until the queue is empty, so any number of workers from one
            // up drains it.
            if (pool.jobs.empty()) return;
            job = pool.jobs.front();
            pool.jobs.pop_front();
        }
        // Each job gets its own transport, released when the loop turns, so a connection never
        // carries over to the next data centre.
        std::unique_ptr<ProbeTransport> transport = NewTransport();
        if (transport && ProbeIdcDelay(job, *transport, pool.thresholds)) {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.results.push_back(job);
        }
    }
}

// The entry of a result for a data centre listed in a submitted module.
IdcData2 EntryFromResult(const IdcSpeed& r) {
    IdcData2 entry;
    entry.id = r.id;
    entry.ip = r.ip;
    entry.port = r.port;
    entry.queue_num = r.queue_num;
    entry.delay = r.delay;
    entry.level = r.level;
    entry.netFluctuate = r.netFluctuate;
    return entry;
}

// A linear search; the first result with the id wins.
const IdcSpeed* FindResult(const IdcSpeedList& results, const std::string& id) {
    for (const IdcSpeed& r : results) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

int Submit(const RapidJsonHelper::JsonArray<IdcModule>& modules) {
    std::string reply;
    return IdcSpeedSubmmit(RapidJsonHelper::ToJsonText(modules), reply);
}

}  // namespace

int SpeedTestWorkerCount() {
    const unsigned processors = std::thread::hardware_concurrency();
    // Never fewer than eight: an unknown count of 0 gives 8, and 12 processors give 24.
    return 2 * static_cast<int>(std::max(processors, 4u));
}

IdcSpeedList BuildSpeedJobs(const IdcResult2& list) {
    IdcSpeedList jobs;
    for (const IdcModule& module : list.data.items) {
        for (const IdcData2& entry : module.idc_list.items) {
            IdcSpeed job;
            job.id = entry.id;
            job.ip = entry.ip;
            job.port = entry.port;
            job.queue_num = entry.queue_num;
            job.resid = module.resid;
            jobs.push_back(std::move(job));
        }
    }
    // Stable: among equal ids the first module in reply order stays first, and keeps its job.
    jobs.sort([](const IdcSpeed& a, const IdcSpeed& b) {
        // Freshly built jobs all carry the same delay, so this orders them by numeric id, with
        // "10" after "9".
        if (a.delay != b.delay) return a.delay < b.delay;
        return std::atoi(a.id.c_str()) < std::atoi(b.id.c_str());
    });
    jobs.unique([](const IdcSpeed& a, const IdcSpeed& b) { return a.id == b.id; });
    return jobs;
}

void RunSpeedTest(IdcSpeedList& list) {
    Pool pool;
    pool.jobs = list;
    // A snapshot, so thresholds stored by a concurrent list fetch do not change grades in this
    // run.
    pool.thresholds = CurrentDelayThresholds();
    const Workers::StopToken stop = Workers::CurrentStopToken();
    std::vector<std::thread> workers;
    const int count = SpeedTestWorkerCount();
    for (int i = 0; i < count; ++i) {
        try {
            // The workers hold the pool by reference, so the joins below must come before the
            // results are moved out and the pool is destroyed. Adopting the caller's stop token
            // lets a stop sent to the caller end the probes.
            workers.emplace_back([&pool, stop] {
                Workers::AdoptStopToken(stop);
                SpeedTestWorkerProc(pool);
            });
        } catch (const std::system_error&) {
            break;  // the pool runs with the workers it has; one drains the queue
        }
        // Starts are 20 ms apart. A stop request during that gap starts no more workers, and the
        // workers already running see the same stop.
        if (!Workers::SleepUnlessStopped(kWorkerStaggerMs)) break;
    }
    for (std::thread& worker : workers) worker.join();
    list = std::move(pool.results);
}

bool AcquireSpeedEngine(int tries) {
    for (int i = 0; i < tries; ++i) {
        bool idle = false;
        // On failure compare_exchange_strong overwrites idle with the current value, which is why
        // idle is reset to false on each try. With tries of 0 this returns false at once.
        if (g_busy.compare_exchange_strong(idle, true)) return true;
        if (!Workers::SleepUnlessStopped(100)) return false;
    }
    return false;
}

void ReleaseSpeedEngine() { g_busy.store(false); }

bool SpeedTestBusy() { return g_busy.load(); }

DelayThresholds CurrentDelayThresholds() {
    std::lock_guard<std::mutex> lock(g_thresholdsMutex);
    return g_thresholds;
}

void ResetSpeedTestState() {
    {
        std::lock_guard<std::mutex> lock(g_thresholdsMutex);
        g_thresholds = {};
        g_networkThreshold = 0;
    }
    g_busy.store(false);
}

int SpeedTest2(IdcSpeedList& results, IdcResult2& list) {
    std::string reply;
    if (HttpReqGetIdcList2("", reply) != 0) return -2;
    CleanJsonNull(reply);
    RapidJsonHelper::FromJsonText(list, reply);
    if (!list.success) return -3;
    TakeThresholds(list.extra);

    IdcSpeedList jobs = BuildSpeedJobs(list);
    if (!AcquireSpeedEngine(kEngineWaitTries)) {
        // On a busy engine the unmeasured jobs are still appended to results before -1 is
        // returned.
        results.splice(results.end(), jobs);
        return -1;
    }
    RunSpeedTest(jobs);
    ReleaseSpeedEngine();
    results.splice(results.end(), jobs);
    return 0;
}

int SpeedTest(IdcSpeedList& results) {
    bool idle = false;
    if (!g_oldTestRunning.compare_exchange_strong(idle, true)) return -1;
    struct Clear {
        // Clears the guard on every return, including the early -1, -2 and -3.
        ~Clear() { g_oldTestRunning.store(false); }
    } clearOnReturn;

    std::string reply;
    if (HttpReqGetIdcList(reply) != 0) return -2;
    CleanJsonNull(reply);
    IdcResult list;
    RapidJsonHelper::FromJsonText(list, reply);
    if (!list.success) return -3;
    TakeThresholds(list.extra);

    IdcSpeedList jobs;
    for (const IdcData& entry : list.data.items) {
        IdcSpeed job;
        job.id = entry.id;
        job.ip = entry.ip;
        job.port = entry.port;
        jobs.push_back(std::move(job));
    }
    // Two pools never run at once: the old test waits for the engine like the new one.
    if (!AcquireSpeedEngine(kEngineWaitTries)) return -1;
    RunSpeedTest(jobs);
    ReleaseSpeedEngine();
    results.splice(results.end(), jobs);
    return 0;
}

int SpeedOnStart2() {
    {
        std::lock_guard<std::mutex> lock(g_storedMutex);
        // Cleared first, so readers during the test, and after a failure, see an empty list and no
        // results.
        g_storedList = IdcResult2();
        g_storedResults.clear();
    }
    IdcSpeedList results;
    IdcResult2 list;
    const int result = SpeedTest2(results, list);
    if (result != 0) {
        LOG_ERROR("SpeedTest2 failed and no idc ");
        SaveLastError(kCategoryLocal, result, ErrorMessage(kTextSpeedTestFailed));
        return -2;
    }
    {
        std::lock_guard<std::mutex> lock(g_storedMutex);
        g_storedList = std::move(list);
        g_storedResults = std::move(results);
    }
    LOG_INFO("SpeedOnStart2 success ");
    return 0;
}

int SpeedOnSpecial(IdcSpeedList& jobs) {
    LOG_INFO("speed on special start ");
    if (!AcquireSpeedEngine(kEngineWaitTries)) {
        jobs.clear();
        return -1;
    }
    // Read before RunSpeedTest, which replaces the list with results and may leave it empty. The
    // last job's resid names the submitted module.
    const std::string resid = jobs.empty() ? std::string() : jobs.back().resid;
    RunSpeedTest(jobs);
    ReleaseSpeedEngine();
    LOG_INFO("speed on special end ");
    return Submit(SpecialModules(jobs, resid));
}

int SubmmitSpeedTestInQueue(const std::string& wssToken) {
    LOG_INFO("SubmmitSpeedTestInQueue");
    IdcSpeedList results;
    IdcResult2 list;
    if (SpeedTest2(results, list) != 0) return -1;
    std::string reply;
    // The submission's code and reply are only logged; this returns 0 once the test has succeeded.
    HttpReqSubmitIdcListDelay(wssToken, QueueDelayListText(results), reply);
    LOG_INFO("HttpReqSubmitIdcListDelay result:%s", reply.c_str());
    return 0;
}

RapidJsonHelper::JsonArray<IdcModule> SpeedListModules(const IdcSpeedList& results, const IdcResult2& list) {
    RapidJsonHelper::JsonArray<IdcModule> modules = list.data;
    for (IdcModule& module : modules.items) {
        for (IdcData2& entry : module.idc_list.items) {
            if (const IdcSpeed* r = FindResult(results, entry.id)) {
                entry.delay = r->delay;
                entry.level = r->level;
                entry.netFluctuate = r->netFluctuate;
            } else {
                // Data centres without a result are reported at the worst values: 1000 ms delay,
                // grade 4 and fluctuation 1000.
                entry.delay = 1000;
                entry.level = 4;
                entry.netFluctuate = 1000;
            }
        }
    }
    return modules;
}

RapidJsonHelper::JsonArray<IdcModule> StoredResultModules(const IdcSpeedList& results, const IdcResult2& list) {
    RapidJsonHelper::JsonArray<IdcModule> modules;
    for (const IdcModule& listed : list.data.items) {
        IdcModule& module = modules.items.emplace_back();
        module.resid = listed.resid;
        module.name = listed.name;
        module.resource_code = listed.resource_code;
        module.config_desc = listed.config_desc;
        for (const IdcData2& entry : listed.idc_list.items) {
            // Unlike SpeedListModules, this leaves unmeasured data centres out. A module whose
            // data centres all failed is still sent, with an empty list.
            if (const IdcSpeed* r = FindResult(results, entry.id)) module.idc_list.items.push_back(EntryFromResult(*r));
        }
    }
    return modules;
}

RapidJsonHelper::JsonArray<IdcModule> SpecialModules(const IdcSpeedList& results, const std::string& resid) {
    RapidJsonHelper::JsonArray<IdcModule> modules;
    IdcModule& module = modules.items.emplace_back();
    module.resid = resid;
    for (const IdcSpeed& r : results) module.idc_list.items.push_back(EntryFromResult(r));
    return modules;
}

std::string QueueDelayListText(const IdcSpeedList& results) {
    std::map<std::string, int> delays;
    // The map keeps one delay per id, the last result's, and orders ids byte-wise: results 9→35
    // and 10→20 give {"10":20,"9":35}.
    for (const IdcSpeed& r : results) delays[r.id] = r.delay;
    std::string text = "{";
    for (const auto& [id, delay] : delays) text += "\"" + id + "\":" + std::to_string(delay) + ",";
    // With no results the text is only "{", so nothing is trimmed and {} is returned.
    if (text.back() == ',') text.pop_back();
    return text + "}";
}

int SubmitIdcSpeedList(const IdcSpeedList& results, const IdcResult2& list) {
    return Submit(SpeedListModules(results, list));
}

int SubmitStoredSpeedResults(const IdcSpeedList& results) {
    // Merges with the list SpeedOnStart2 kept, copied out under its lock, not with a list from the
    // caller.
    return Submit(StoredResultModules(results, StoredIdcList()));
}

IdcSpeedList StoredSpeedResults() {
    std::lock_guard<std::mutex> lock(g_storedMutex);
    return g_storedResults;
}

IdcResult2 StoredIdcList() {
    std::lock_guard<std::mutex> lock(g_storedMutex);
    return g_storedList;
}

void SetProbeTransportFactoryForTesting(std::function<std::unique_ptr<ProbeTransport>()> factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factoryForTesting = std::move(factory);
}

}  // namespace corelink
