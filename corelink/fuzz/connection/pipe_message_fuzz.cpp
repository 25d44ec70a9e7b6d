// Feeds arbitrary bytes to the dispatcher as one message from the player: whatever the length,
// type, values and payload, decoding and every action (texts bounded by what arrived, the
// statistics record, the time-slot JSON) must neither crash nor read out of bounds.
#include <cstdint>
#include <string>
#include <utility>

#include "connection/PipeServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Time-slot texts are handled in place: no threads inside the fuzzer. Without an event
    // callback every question is declined, so nothing is switched.
    static const bool inPlace = [] {
        corelink::SetTimeSlotRunnerForTesting(
            [](std::string text) { corelink::TimeSlotPushProc(std::move(text)); });
        return true;
    }();
    (void)inPlace;
    corelink::DispatchPipeMessage(data, size);
    return 0;
}
