// A bounded ring of audio slots between exactly one writer thread and one reader thread.
//
// Each index has one owner: the writer alone moves `write`, the reader alone moves `read`, so
// neither can lose the other's work. A writer that wants the ring emptied asks the reader to do
// it, and the reader does so at its next look.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kAudioRingSlots = 1000;  // full at 999 entries: the write index never reaches read
constexpr int kAudioSlotBytes = 2048;

struct AudioSlot {
    int length = 0;
    int sequence = 0;
    uint8_t data[kAudioSlotBytes];
};

struct AudioRing {
    AudioSlot slots[kAudioRingSlots];
    std::atomic<int> read{0};
    std::atomic<int> write{0};
    std::atomic<bool> clearWanted{false};
};

// Entries waiting; either side.
int AudioRingCount(const AudioRing& ring);

// Writer: the slot to fill next, or null when the ring is full. The entry is not visible to the
// reader until AudioRingCommit.
AudioSlot* AudioRingWriteSlot(AudioRing& ring);
void AudioRingCommit(AudioRing& ring);
// Writer: has the reader drop everything written so far.
void AudioRingRequestClear(AudioRing& ring);

// Reader: the oldest entry, or null when empty; honours a pending clear first.
const AudioSlot* AudioRingPeek(AudioRing& ring);
void AudioRingPop(AudioRing& ring);
// Reader: drops every entry.
void AudioRingClear(AudioRing& ring);
