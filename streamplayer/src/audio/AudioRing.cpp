/*
 * Implements the ring for one writer and one reader, each moving only its own index. Acquire loads
 * of the other side's index pair with that side's release stores, so slot contents cross threads
 * intact.
 */
#include "audio/AudioRing.h"

namespace {

int Next(int index) { return (index + 1) % kAudioRingSlots; }

}  // namespace

int AudioRingCount(const AudioRing& ring) {
    // Example: write 3 and read 998 give -995, and adding 1000 gives 5 entries.
    int count = ring.write.load(std::memory_order_acquire) - ring.read.load(std::memory_order_acquire);
    return count < 0 ? count + kAudioRingSlots : count;
}

AudioSlot* AudioRingWriteSlot(AudioRing& ring) {
    int write = ring.write.load(std::memory_order_relaxed);
    // One slot is always left empty so that full and empty differ; with read at 0, write stops at
    // 999.
    if (Next(write) == ring.read.load(std::memory_order_acquire)) return nullptr;
    return &ring.slots[write];
}

void AudioRingCommit(AudioRing& ring) {
    // Release: the slot's contents are visible before the index that publishes them.
    ring.write.store(Next(ring.write.load(std::memory_order_relaxed)), std::memory_order_release);
}

void AudioRingRequestClear(AudioRing& ring) { ring.clearWanted.store(true, std::memory_order_release); }

// Moving read up to write drops everything committed so far. Only the reader calls this.
void AudioRingClear(AudioRing& ring) {
    ring.clearWanted.store(false, std::memory_order_relaxed);
    ring.read.store(ring.write.load(std::memory_order_acquire), std::memory_order_release);
}

const AudioSlot* AudioRingPeek(AudioRing& ring) {
    if (ring.clearWanted.load(std::memory_order_acquire)) AudioRingClear(ring);
    int read = ring.read.load(std::memory_order_relaxed);
    if (read == ring.write.load(std::memory_order_acquire)) return nullptr;
    return &ring.slots[read];
}

void AudioRingPop(AudioRing& ring) {
    // Release: the writer reuses the slot only after the reader is done with it.
    ring.read.store(Next(ring.read.load(std::memory_order_relaxed)), std::memory_order_release);
}
