// The limits of ConnectServer, the export that leads from a product to a remote machine.
#pragma once

#include <optional>

namespace corelink {

// Connect requests per call: a service that keeps asking for speed tests is given up on.
constexpr int kMaxConnectRounds = 5;
// 100 ms waits for a running speed test before intelligent selection gives up: 20 s.
constexpr int kSpeedEngineWaits = 200;

// Tests shorten the wait for a running speed test; nullopt restores it.
void SetSpeedEngineWaitsForTesting(std::optional<int> waits);

}  // namespace corelink
