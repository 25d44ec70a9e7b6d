// Process-wide counters and switches that several of the player's threads share. Each is
// written by one side and read by others; a stale read only affects one statistics sample.
#pragma once

#include <atomic>

struct PlayerCounters {
    std::atomic<int> framesShown{0};      // frames decoded and shown since start
    std::atomic<int> fpsCounter{0};       // frames shown in the current second
    std::atomic<int> bytesCounter{0};     // bytes received on the video and audio channels this second
    std::atomic<int> packetsCounter{0};   // datagrams received on them this second
    std::atomic<int> expectedPackets{0};  // packets of frames completed or abandoned
    std::atomic<int> receivedPackets{0};  // ... and those of them that arrived
    std::atomic<int> frameDelay{0};       // ms between the last two frames shown
    // Set while the video must wait for a key frame: by the depacketizer after a loss, by the
    // decode thread after a failure; cleared when a key frame is taken.
    std::atomic<int> waitKeyFrame{1};
};

PlayerCounters& Counters();
