// Measuring one data centre: 56 delay probes over one connection, turned into a one-way
// delay estimate, a jitter figure and a grade.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "datacentres/IdcRecords.h"
#include "datacentres/ProbeTransport.h"

namespace corelink {

// The largest delays (ms) that grade 1, 2 and 3; anything above grades 4.
struct DelayThresholds {
    int excellent = 0;
    int medium = 0;
    int inferior = 0;
};

int GradeDelay(int delay, const DelayThresholds& thresholds);

// The integer mean of the values (truncated toward zero) and their standard deviation as
// a percentage of it, computed in single precision as the service's grading expects. An
// empty list or a mean of 0 gives a jitter of 0.
struct MeanAndJitter {
    int mean = 0;
    float jitter = 0.0f;
};
MeanAndJitter CalcMeanAndJitter(const std::vector<int32_t>& values);

constexpr int kProbeCycles = 56;
constexpr int kProbeGroupSize = 5;
constexpr uint32_t kProbeWaitMs = 1000;
constexpr uint32_t kProbePauseMs = 50;
constexpr int kProbePenaltyMs = 1000;
constexpr int kProbeTimeoutsToAbandon = 5;

// Probes the job's data centre through the transport and fills delay, netFluctuate and
// level. False when the data centre is abandoned (five unanswered waits, no sample at all,
// or a stop request), in which case it has no result.
bool ProbeIdcDelay(IdcSpeed& job, ProbeTransport& transport, const DelayThresholds& thresholds);

// The pause between cycles; tests make it instant.
void SetProbePauseForTesting(std::function<void(uint32_t)> pause);

}  // namespace corelink
