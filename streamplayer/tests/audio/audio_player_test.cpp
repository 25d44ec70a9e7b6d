/*
 * Tests the audio path from the datagram up: sequence checks across the 16-bit wrap, the datagram
 * parser, Opus decoding of the machine's tone, the ring shared by one writer and one reader, and
 * the whole player against a simulated machine on SDL's dummy audio output. Decoded sound is
 * judged by the left channel's frequency, taken from zero crossings, and by its RMS level rather
 * than byte for byte. The player fixture works in a fresh temporary folder, where DumpBytes reads
 * the file named by AudioDumpFileName, and restores the old folder and removes the new one
 * afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioPlayer.h"
#include "audio/AudioRing.h"
#include "audio/DSoundMixer.h"
#include "base/PlayerCounters.h"
#include "testbed/MachineAudio.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Frequency of the left channel of interleaved stereo PCM, from its rising zero crossings.
double LeftFrequency(const int16_t* pcm, size_t frames) {
    int crossings = 0;
    size_t first = 0, last = 0;
    // Left samples sit at even indices. n rising crossings span n-1 periods between the first and
    // the last, so at 48000 Hz, 45 crossings 4800 frames apart give 44 * 48000 / 4800 = 440 Hz.
    for (size_t i = 1; i < frames; ++i) {
        if (pcm[2 * (i - 1)] < 0 && pcm[2 * i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // With fewer than two crossings there is no full period, reported as 0.
    if (crossings < 2) return 0;
    return (crossings - 1) * 48000.0 / static_cast<double>(last - first);
}

double Rms(const int16_t* pcm, size_t samples) {
    double sum = 0;
    for (size_t i = 0; i < samples; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    // No samples gives 0 instead of a division by zero.
    return samples ? std::sqrt(sum / static_cast<double>(samples)) : 0;
}

// Polls done every 5 ms and returns false once timeoutMs has passed without it holding.
bool Eventually(const std::function<bool()>& done, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(AudioSequenceTest, LatePacketsAreDroppedAndGapsMeasuredAcrossTheWrap) {
    struct Step {
        uint16_t seq;
        AudioSequenceVerdict verdict;
        int gap;
    };
    // The gap is the forward distance from the last number taken: 101 to 103 gives 2, 0 to 3 gives
    // 3, and 5000 to 2999 through the wrap gives 65536 - 2001 = 63535. 1000 is exactly 2000 behind
    // 3000 and so still counts as late.
    const std::vector<std::vector<Step>> runs = {
        {{100, kAudioNext, 0},
         {101, kAudioNext, 0},
         {103, kAudioAfterGap, 2},
         {102, kAudioOld, 0},
         {103, kAudioOld, 0},
         {104, kAudioNext, 0}},
        {{65535, kAudioNext, 0}, {0, kAudioNext, 0}, {3, kAudioAfterGap, 3}},
        // The first packet is taken whatever its number; more than 2000 behind is a new start,
        // not a late packet, and its gap is counted forward through the wrap.
        {{5000, kAudioNext, 0}, {2999, kAudioAfterGap, 63535}, {3000, kAudioNext, 0}, {1000, kAudioOld, 0}},
    };
    for (const auto& run : runs) {
        // A fresh state for each run, so the run's first packet is taken as the next one.
        AudioSequence state;
        for (const Step& step : run) {
            // Starting at -1 shows whether the call wrote the gap; every verdict here expects it
            // written, 0 when there is no gap.
            int gap = -1;
            EXPECT_EQ(CheckAudioSequence(&state, step.seq, &gap), step.verdict) << "seq " << step.seq;
            EXPECT_EQ(gap, step.gap) << "seq " << step.seq;
        }
    }
}

TEST(AudioDatagramTest, OnlyWellFormedAudioPacketsAreTaken) {
    // A datagram filled with 0xAB, with the kind at byte 7 and the sequence 0x1234 stored low byte
    // first in bytes 0 and 1.
    auto datagram = [](size_t length, uint8_t kind) {
        Bytes d(length, 0xAB);
        if (length > 7) d[7] = kind;
        if (length > 1) d[0] = 0x34, d[1] = 0x12;
        return d;
    };
    // The header is 16 bytes. Kind 1 with at least one byte after the header gives 1 and another
    // kind gives 0. A datagram that is empty, too short, or longer than the header plus a slot
    // gives -1.
    struct Case {
        const char* name;
        Bytes bytes;
        int result;
    } cases[] = {
        {"empty", {}, -1},
        {"shorter than the kind byte", datagram(7, 1), -1},
        {"header without a packet", datagram(16, 1), -1},
        {"another kind", datagram(40, 2), 0},
        {"smallest packet", datagram(17, 1), 1},
        {"largest datagram", datagram(1500, 1), 1},
        {"larger than a slot", datagram(16 + kAudioSlotBytes + 1, 1), -1},
    };
    for (const Case& c : cases) {
        AudioPacketView view;
        int result = ParseAudioDatagram(c.bytes.data(), static_cast<int>(c.bytes.size()), &view);
        EXPECT_EQ(result, c.result) << c.name;
        if (result == 1) {
            EXPECT_EQ(view.sequence, 0x1234) << c.name;
            // The view points into the datagram itself: the Opus bytes start right after the
            // 16-byte header.
            EXPECT_EQ(view.opus, c.bytes.data() + 16) << c.name;
            EXPECT_EQ(view.opusLength, static_cast<int>(c.bytes.size()) - 16) << c.name;
        }
    }
    // A null datagram is rejected even though a length is given.
    EXPECT_EQ(ParseAudioDatagram(nullptr, 100, nullptr), -1);
}

TEST(OpusDecodeTest, MachineToneDecodesToTheToneAndWrongPacketsFail) {
    OpusDecoderObject decoder;
    ASSERT_EQ(OpusDecoderCreate(&decoder), 0);
    testbed::ToneEncoder tone(440.0);
    std::vector<int16_t> pcm;
    for (int i = 0; i < 50; ++i) {
        Bytes packet = tone.Next();
        ASSERT_FALSE(packet.empty());
        int16_t frame[kAudioFrameSize * 2];
        // Every packet must decode to exactly one frame of kAudioFrameSize stereo samples.
        ASSERT_EQ(
            OpusDecode(&decoder, packet.data(), static_cast<int>(packet.size()), frame, kAudioFrameSize),
            kAudioFrameSize);
        if (i >= 5) pcm.insert(pcm.end(), frame, frame + kAudioFrameSize * 2);  // past the encoder's start-up
    }
    // The frequency must be within 3 %, and an RMS above 3000 shows the tone is not near silence.
    EXPECT_NEAR(LeftFrequency(pcm.data(), pcm.size() / 2), 440.0, 440.0 * 0.03);
    EXPECT_GT(Rms(pcm.data(), pcm.size()), 3000.0);

    int16_t frame[kAudioFrameSize * 2];
    // With no data the decoder still returns a full frame.
    EXPECT_EQ(OpusDecode(&decoder, nullptr, 0, frame, kAudioFrameSize), kAudioFrameSize)
        << "a lost packet is concealed";
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    EXPECT_LT(OpusDecode(&decoder, garbage, sizeof garbage, frame, kAudioFrameSize), 0);
    OpusDecoderDestroy(&decoder);
    // After destruction the decoder refuses to decode.
    EXPECT_LT(OpusDecode(&decoder, garbage, sizeof garbage, frame, kAudioFrameSize), 0) << "no decoder";
}

// The writer fills slots with a pattern of their sequence and now and then asks for the ring to
// be emptied; the reader must only ever see whole entries, in order, each at most once.
TEST(AudioRingTest, ConcurrentWriterAndReaderSeeWholeEntriesInOrder) {
    auto ring = std::make_unique<AudioRing>();
    constexpr int kEntries = 200000;
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        // seq advances only on a committed slot. When the ring is full the writer yields, and on
        // every seventh number it also asks the reader to empty the ring.
        for (int seq = 0; seq < kEntries;) {
            AudioSlot* slot = AudioRingWriteSlot(*ring);
            if (!slot) {
                if (seq % 7 == 0) AudioRingRequestClear(*ring);
                std::this_thread::yield();
                continue;
            }
            slot->sequence = seq;
            // A length of 1 to 64 and a byte pattern taken from the sequence let the reader spot a
            // torn or mixed entry.
            slot->length = 1 + seq % 64;
            std::memset(slot->data, seq & 0xFF, static_cast<size_t>(slot->length));
            AudioRingCommit(*ring);
            ++seq;
        }
        writerDone = true;
    });
    int last = -1, taken = 0;
    bool whole = true;
    // Reading continues after the writer ends until the ring is empty.
    while (!writerDone || AudioRingPeek(*ring)) {
        const AudioSlot* slot = AudioRingPeek(*ring);
        if (!slot) continue;
        // Clears may skip entries, so sequences must rise but need not be consecutive.
        ASSERT_GT(slot->sequence, last);
        // The ring never holds more than kAudioRingSlots - 1 entries, as the next test shows.
        ASSERT_LE(AudioRingCount(*ring), kAudioRingSlots - 1);
        for (int i = 0; i < slot->length; ++i) whole = whole && slot->data[i] == (slot->sequence & 0xFF);
        whole = whole && slot->length == 1 + slot->sequence % 64;
        last = slot->sequence;
        AudioRingPop(*ring);
        ++taken;
        // The reader also empties the ring itself every 5000 entries.
        if (taken % 5000 == 0) AudioRingClear(*ring);
    }
    writer.join();
    EXPECT_TRUE(whole);
    EXPECT_GT(taken, 0);
    EXPECT_EQ(AudioRingCount(*ring), 0);
}

TEST(AudioRingTest, HoldsOneEntryLessThanItsSlots) {
    auto ring = std::make_unique<AudioRing>();
    int written = 0;
    // Writes until the writer gets no slot, which happens once kAudioRingSlots - 1 entries are
    // waiting.
    while (AudioSlot* slot = AudioRingWriteSlot(*ring)) {
        slot->length = 0;
        AudioRingCommit(*ring);
        ++written;
    }
    EXPECT_EQ(written, kAudioRingSlots - 1);
    EXPECT_EQ(AudioRingCount(*ring), kAudioRingSlots - 1);
    // A clear requested by the writer takes effect when the reader next peeks, which then finds
    // nothing, and the writer has room again.
    AudioRingRequestClear(*ring);
    EXPECT_EQ(AudioRingPeek(*ring), nullptr) << "the reader honours the writer's clear";
    EXPECT_NE(AudioRingWriteSlot(*ring), nullptr);
}

// The player against the simulated machine's audio port, with SDL's dummy output pulling the
// sound and the dump file recording what it played.
class AudioPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The dummy driver pulls sound without any device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string pattern = (std::filesystem::temp_directory_path() / "audio_player_XXXXXX").string();
        // mkdtemp replaces XXXXXX in place, so pattern then holds the created folder's name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ASSERT_NE(getcwd(oldFolder_, sizeof oldFolder_), nullptr);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        ASSERT_TRUE(machine_.Start());
    }
    void TearDown() override {
        // The player is destroyed before the machine stops and before its folder is removed.
        DestroyAudioPlayer();
        machine_.Stop();
        ASSERT_EQ(chdir(oldFolder_), 0);
        std::system(("rm -rf " + folder_).c_str());
    }
    Bytes DumpBytes() {
        std::ifstream in(AudioDumpFileName(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    const std::string token_ = "a1b2c3d4e5f6g7h8";
    testbed::MachineAudio machine_{token_};
    std::string folder_;
    char oldFolder_[4096] = {};
};

TEST_F(AudioPlayerTest, RegistersAndPlaysTheMachinesTone) {
    int bytesBefore = Counters().bytesCounter;
    ASSERT_EQ(CreateAudioPlayer(machine_.Port(), 1, "127.0.0.1", token_.c_str(), nullptr), 0);
    ASSERT_EQ(StartAudioPlayer(), 0);
    ASSERT_TRUE(machine_.WaitForPlayer(3000));
    auto registrations = machine_.Registrations();
    ASSERT_FALSE(registrations.empty());
    // The registration is "PING" followed by the first ten characters of the token.
    EXPECT_EQ(registrations[0].bytes,
              Bytes({'P', 'I', 'N', 'G', 'a', '1', 'b', '2', 'c', '3', 'd', '4', 'e', '5'}));
    EXPECT_TRUE(registrations[0].tokenMatches);

    machine_.Play(100);
    ASSERT_TRUE(machine_.WaitSent(100, 5000));
    ASSERT_TRUE(Eventually([] { return AudioPacketsQueued() >= 100; }));
    // Waits for 80 chunks of output from the 100 packets sent.
    ASSERT_TRUE(Eventually([&] { return DumpBytes().size() >= 80u * kAudioChunkBytes; }));
    EXPECT_GT(Counters().bytesCounter, bytesBefore);
    // Destroying the player closes the dump, so the bytes read next are final.
    DestroyAudioPlayer();

    Bytes dump = DumpBytes();
    // Stereo 16-bit samples make the dump a multiple of 4 bytes; it is copied into int16_t for
    // analysis.
    ASSERT_EQ(dump.size() % 4, 0u);
    std::vector<int16_t> pcm(dump.size() / 2);
    std::memcpy(pcm.data(), dump.data(), dump.size());
    size_t skip = 10 * kAudioFrameSize * 2;  // the encoder's start-up
    ASSERT_GT(pcm.size(), skip);
    EXPECT_NEAR(LeftFrequency(pcm.data() + skip, (pcm.size() - skip) / 2), 440.0, 440.0 * 0.03);
    EXPECT_GT(Rms(pcm.data() + skip, pcm.size() - skip), 3000.0);
}

TEST_F(AudioPlayerTest, MalformedAndLatePacketsAreDroppedAndARestartStartsAfresh) {
    ASSERT_EQ(CreateAudioPlayer(machine_.Port(), 0, "127.0.0.1", token_.c_str(), nullptr), 0);
    ASSERT_EQ(StartAudioPlayer(), 0);
    ASSERT_TRUE(machine_.WaitForPlayer(3000));

    testbed::ToneEncoder tone(440.0);
    Bytes packet = tone.Next();
    // A well-formed datagram whose kind byte is changed to another kind.
    Bytes otherKind = testbed::AudioDatagram(1, packet);
    otherKind[7] = 2;
    // Every datagram received is counted here, taken or not, so all six are waited for.
    const int received = Counters().packetsCounter;
    ASSERT_TRUE(machine_.SendDatagram(testbed::AudioDatagram(500, packet)));
    ASSERT_TRUE(machine_.SendDatagram(testbed::AudioDatagram(499, packet)));  // late
    ASSERT_TRUE(machine_.SendDatagram(testbed::AudioDatagram(502, packet)));  // after a gap
    for (const Bytes& bad : {Bytes{1, 2, 3}, Bytes(16, 0), otherKind})
        ASSERT_TRUE(machine_.SendDatagram(bad));
    // One thread takes the datagrams in turn: once the last is counted, those before it are dealt
    // with.
    ASSERT_TRUE(Eventually([&] { return Counters().packetsCounter >= received + 6; }));
    // Of the six, only 500 and 502 are queued: 499 is late and the other three are malformed or of
    // another kind.
    EXPECT_EQ(AudioPacketsQueued(), 2u);

    // A restart is a new stream: a number far behind is taken again. It re-registers from a new port.
    uint16_t oldPort = *machine_.PlayerPort();
    // oldPort holds the port the player registered from before the restart.
    ASSERT_EQ(RestartAudioChannel(token_.c_str(), "127.0.0.1", machine_.Port()), 0);
    ASSERT_TRUE(Eventually([&] { return machine_.PlayerPort() != oldPort; }));
    // 400 is 102 behind 502 and would be late in the old stream; after the restart it is the first
    // packet and is taken.
    ASSERT_TRUE(machine_.SendDatagram(testbed::AudioDatagram(400, packet)));
    EXPECT_TRUE(Eventually([] { return AudioPacketsQueued() >= 3; }));

    StopAudioChannel();
    // After the channel is stopped, the three queued packets are still counted.
    EXPECT_EQ(AudioPacketsQueued(), 3u);
}

TEST_F(AudioPlayerTest, WithNothingToPlayTheOutputGetsSilence) {
    ASSERT_EQ(CreateAudioPlayer(machine_.Port(), 1, "127.0.0.1", token_.c_str(), nullptr), 0);
    int length = -1;
    uint8_t chunk[kAudioChunkBytes] = {};
    // Before start, with nothing queued, SupplyPcm reports -1 and a length of 0.
    EXPECT_EQ(SupplyPcm(&length, chunk), -1);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(StartAudioPlayer(), 0);
    ASSERT_TRUE(Eventually([] { return AudioChunksSupplied() >= 4; })) << "the output asks for sound";
    DestroyAudioPlayer();  // the dump is closed, all it was given written
    EXPECT_TRUE(DumpBytes().empty()) << "silence is not a decoded frame";
}

TEST(AudioPlayerCreateTest, FailuresAreReportedByStep) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Each step fails with its own code: a bad address gives -2 and an unknown audio driver gives
    // -4.
    EXPECT_EQ(CreateAudioPlayer(7000, 0, "not an address", "token", nullptr), -2);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(CreateAudioPlayer(7000, 0, "127.0.0.1", "token", nullptr), -4);
    EXPECT_EQ(StartAudioPlayer(), -1) << "nothing to start after a failed creation";
    DestroyAudioPlayer();
    // The driver is set back to dummy for later tests in the process.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

}  // namespace
