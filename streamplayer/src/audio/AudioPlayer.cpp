/*
 * Runs the audio channel as three threads linked by two single-writer rings held in the file-wide
 * `player`. The UDP client's receive thread calls OnAudioPacket, which parses each datagram, drops
 * late ones and copies the Opus payload into `packets`. DecodeLoop decodes those packets into
 * `pcm`. The sound output's thread pulls PCM through the mixer into SupplyPcm. CreateAudioPlayer
 * must succeed before StartAudioPlayer makes the decoder, starts the output and launches the
 * decode thread, and DestroyAudioPlayer stops every thread before freeing what they share.
 */
#include "audio/AudioPlayer.h"

#include <opus_multistream.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>

#include "audio/AudioRing.h"
#include "audio/DSoundMixer.h"
#include "base/PlayerCounters.h"
#include "base/PlayerLog.h"
#include "net/UdpSelectClient.h"

static_assert(kAudioChunkBytes <= kAudioSlotBytes, "a decoded frame fits a slot");

namespace {

struct AudioPlayerState {
    // Lets DestroyAudioPlayer return at once when nothing was created.
    bool created = false;
    UdpClient* client = nullptr;
    uint8_t registration[kAudioRegistrationSize] = {};
    const AudioDecoderKind* decoderKind = nullptr;
    OpusDecoderObject decoder;
    const AudioOutputKind* output = nullptr;
    DSoundMixer mixer;
    AudioRing* packets = nullptr;  // written by the receive thread, read by the decode thread
    AudioRing* pcm = nullptr;      // written by the decode thread, read by the output's thread
    AudioSequence sequence;        // the receive thread's
    std::thread decodeThread;
    std::atomic<bool> running{false};
    int audioDump = 0;
    std::string dumpName;
    FILE* dump = nullptr;  // the output thread's
    // Each counter is bumped by one thread only (receive, decode and output, in that order) and
    // read from any thread.
    std::atomic<uint64_t> queued{0};
    std::atomic<uint64_t> decoded{0};
    std::atomic<uint64_t> supplied{0};
};

AudioPlayerState player;

// Fields are not zero-padded, so hour 9 and minute 5 appear as "9.5".
std::string MakeDumpName() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char name[128];
    std::snprintf(name, sizeof name, "audio/audio.%d-%d-%d.%d.%d.%d.%d.pcm", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return name;
}

// The dump is opened lazily on the first chunk, after the "audio" folder is created, and in append
// mode. A failed open is tried again at the next chunk.
void DumpChunk(const uint8_t* chunk, int length) {
    if (!player.dump) {
        mkdir("audio", 0755);
        player.dump = std::fopen(player.dumpName.c_str(), "ab");
        if (!player.dump) return;
    }
    std::fwrite(chunk, 1, static_cast<size_t>(length), player.dump);
}

// Runs on the decode thread, which is the reader of `packets` and the writer of `pcm`. When
// nothing is waiting it sleeps 1 ms and looks again.
void DecodeLoop() {
    AudioRing& packets = *player.packets;
    AudioRing& pcm = *player.pcm;
    while (player.running) {
        if (AudioRingCount(packets) > kAudioQueueLimit) {
            PLOG_WARN("audio decode buffer over flow and clear. ");
            // As the reader of `packets`, this thread may empty that ring directly.
            AudioRingClear(packets);
            continue;
        }
        const AudioSlot* packet = AudioRingPeek(packets);
        if (!packet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        AudioSlot* frame = AudioRingWriteSlot(pcm);
        if (!frame) {
            PLOG_PRINT("unuse audio buffer full \n");
            // As the writer of `pcm`, this thread cannot move its read index, so it asks the
            // output thread to clear the ring at its next peek, and this packet is dropped.
            AudioRingRequestClear(pcm);
            AudioRingPop(packets);
            continue;
        }
        int samples = player.decoderKind->decode(&player.decoder, packet->data, packet->length,
                                                 reinterpret_cast<int16_t*>(frame->data), kAudioFrameSize);
        // The sequence is read before the pop because the receive thread may overwrite the slot as
        // soon as it is popped.
        int sequence = packet->sequence;
        AudioRingPop(packets);
        if (samples < 0) {
            PLOG_WARN("audio decode failed :%d. ", samples);
            // A failed decode leaves the pcm slot uncommitted, so the next frame reuses it.
            continue;
        }
        // Byte length is samples per channel times kAudioChannels times 2 bytes; 480 stereo
        // samples give 1920 bytes.
        frame->length = samples * kAudioChannels * 2;
        frame->sequence = sequence;
        AudioRingCommit(pcm);
        player.decoded++;
    }
}

UdpClient* NewAudioClient(const char* address, int port) {
    // The client is given `player.registration`, so that buffer must be built before this call.
    return NewUdpClient(port, address, kAudioRegistrationSize, player.registration, OnAudioPacket, nullptr);
}

void CloseAudioClient() {
    FreeUdpClient(player.client);  // joins the receive and registration threads
    player.client = nullptr;
}

}  // namespace

// The sequence is read from the first two bytes, little-endian, so 0x34 then 0x12 gives 0x1234.
// The Opus payload is everything after the 16-byte header. A 16-byte datagram leaves no payload
// and a 2065-byte one leaves 2049, more than a slot; both are malformed.
int ParseAudioDatagram(const uint8_t* datagram, int length, AudioPacketView* view) {
    if (!datagram || length <= kAudioKindOffset) return -1;
    if (datagram[kAudioKindOffset] != kAudioKind) return 0;
    int opusLength = length - kAudioHeaderSize;
    if (opusLength <= 0 || opusLength > kAudioSlotBytes) return -1;
    view->sequence = static_cast<uint16_t>(datagram[0] | datagram[1] << 8);
    view->opus = datagram + kAudioHeaderSize;
    view->opusLength = opusLength;
    return 1;
}

// Traced with last at 100: 100 or 95 is old (a repeat counts as old), 101 is next, and 103 gives
// gap 3 with kAudioAfterGap. The first packet after a reset is always next.
AudioSequenceVerdict CheckAudioSequence(AudioSequence* state, uint16_t seq, int* gap) {
    *gap = 0;
    AudioSequenceVerdict verdict = kAudioNext;
    if (state->seenFirst) {
        auto last = static_cast<uint16_t>(state->last);
        if (last >= seq && last - seq <= kAudioOldWindow) return kAudioOld;
        // The subtraction wraps modulo 65536, so last 65535 and seq 1 give ahead 2.
        int ahead = static_cast<uint16_t>(seq - last);
        if (ahead > 1) {
            *gap = ahead;
            verdict = kAudioAfterGap;
        }
    }
    state->seenFirst = true;
    state->last = seq;
    return verdict;
}

// Runs on the receive thread, the only writer of `packets` and `player.sequence`. The callback
// owns the datagram and frees it on every path. Bytes and packets are counted before parsing, so
// non-audio and malformed datagrams are counted too.
void OnAudioPacket(void*, int kind, int length, uint8_t* datagram) {
    if (kind != kUdpDatagram || !datagram || length <= 0) {
        std::free(datagram);
        return;
    }
    PlayerCounters& counters = Counters();
    counters.bytesCounter += length;
    counters.packetsCounter += 1;
    AudioPacketView view;
    if (ParseAudioDatagram(datagram, length, &view) == 1 && player.packets) {
        int gap = 0;
        // Saved for the log line because CheckAudioSequence overwrites `last`.
        int previous = player.sequence.last;
        switch (CheckAudioSequence(&player.sequence, view.sequence, &gap)) {
            case kAudioOld:
                PLOG_WARN("throw old audio packet:%d .", view.sequence);
                break;
            case kAudioAfterGap:
                PLOG_WARN("audio gap:%d-%d. ", previous, gap);
                [[fallthrough]];
            case kAudioNext:
                // When the ring is full, the packet is dropped without a log line.
                if (AudioSlot* slot = AudioRingWriteSlot(*player.packets)) {
                    std::memcpy(slot->data, view.opus, static_cast<size_t>(view.opusLength));
                    slot->length = view.opusLength;
                    slot->sequence = view.sequence;
                    AudioRingCommit(*player.packets);
                    player.queued++;
                }
                break;
        }
    }
    std::free(datagram);
}

namespace {

// Runs on the output's thread, the reader of `pcm`, so it may clear that ring itself. The first
// peek also carries out a clear that the decode thread requested.
int TakePcm(int* length, uint8_t* chunk) {
    *length = 0;
    AudioRing& pcm = *player.pcm;
    if (!AudioRingPeek(pcm)) return -1;
    if (AudioRingCount(pcm) > kAudioQueueLimit) {
        PLOG_WARN("audio decode buffer over flow and clear. ");
        AudioRingClear(pcm);
        return -2;
    }
    const AudioSlot* frame = AudioRingPeek(pcm);
    // A frame longer than a chunk is cut to kAudioChunkBytes, and the rest is lost with the pop.
    int n = frame->length < kAudioChunkBytes ? frame->length : kAudioChunkBytes;
    std::memcpy(chunk, frame->data, static_cast<size_t>(n));
    AudioRingPop(pcm);
    *length = n;
    if (player.audioDump) DumpChunk(chunk, n);
    return 0;
}

}  // namespace

int SupplyPcm(int* length, uint8_t* chunk) {
    const int result = TakePcm(length, chunk);
    player.supplied++;  // once the chunk is dumped, so a count seen is a chunk written
    return result;
}

// One coupled stream with the mapping {0,1} decodes both channels as a single stereo stream. An
// error that is not OPUS_OK and not negative becomes -1, so a failure always returns a negative
// value.
int OpusDecoderCreate(OpusDecoderObject* object) {
    static const unsigned char kMapping[2] = {0, 1};
    int error = OPUS_OK;
    object->decoder = opus_multistream_decoder_create(object->rate, object->channels, 1, 1, kMapping, &error);
    if (error != OPUS_OK) {
        object->decoder = nullptr;
        return error < 0 ? error : -1;
    }
    return 0;
}

void OpusDecoderDestroy(OpusDecoderObject* object) {
    if (object->decoder) opus_multistream_decoder_destroy(object->decoder);
    object->decoder = nullptr;
}

int OpusDecode(OpusDecoderObject* object, const uint8_t* packet, int length, int16_t* pcm, int frameSize) {
    if (!object->decoder) return OPUS_INVALID_STATE;
    // A null or empty packet reaches libopus as null with length 0, which asks for loss
    // concealment. FEC decoding is off.
    if (length <= 0) packet = nullptr;
    return opus_multistream_decode(object->decoder, packet, packet ? length : 0, pcm, frameSize, 0);
}

const AudioDecoderKind* FindAudioDecoder(const char* name) {
    static const AudioDecoderKind kOpus = {"opus", OpusDecoderCreate, OpusDecoderDestroy, OpusDecode};
    // Only "opus" matches; a null or other name gives null.
    return name && std::strcmp(name, kOpus.name) == 0 ? &kOpus : nullptr;
}

int CreateAudioPlayer(int port, int audioDump, const char* address, const char* channelToken,
                      platform::PlayerWindow* window) {
    // Any earlier player is torn down first. `created` is set before the allocation check so that
    // every failure path's DestroyAudioPlayer frees whatever was already made.
    DestroyAudioPlayer();
    player.packets = new (std::nothrow) AudioRing;
    player.pcm = new (std::nothrow) AudioRing;
    player.created = true;
    if (!player.packets || !player.pcm) {
        PLOG_ERROR("memory allocate failed. ");
        DestroyAudioPlayer();
        return -1;
    }
    player.sequence = AudioSequence{};
    player.queued = 0;
    player.decoded = 0;
    player.supplied = 0;
    player.audioDump = audioDump;
    player.dumpName = MakeDumpName();
    // The registration is built before the client is made, because the client sends this buffer.
    BuildAudioRegistration(channelToken, player.registration);
    player.client = NewAudioClient(address, port);
    if (!player.client) {
        DestroyAudioPlayer();
        return -2;
    }
    player.decoderKind = FindAudioDecoder("opus");
    if (!player.decoderKind) {
        DestroyAudioPlayer();
        return -3;
    }
    player.output = FindAudioOutput("dsound");
    // The mixer is reset and given its supply before the output is created, since the output pulls
    // PCM through it.
    player.mixer = DSoundMixer{};
    player.mixer.window = window;
    player.mixer.supply = SupplyPcm;
    if (!player.output || player.output->create(&player.mixer) != 0) {
        DestroyAudioPlayer();
        return -4;
    }
    PLOG_INFO("create audio player success. ");
    return 0;
}

int StartAudioPlayer() {
    // Assumes CreateAudioPlayer returned 0, because decoderKind and output are used without
    // checks. `running` is set before the thread starts, so DecodeLoop does not exit at once.
    if (!player.client || kUdpSelectClientKind.start(player.client) != 0) return -1;
    if (player.decoderKind->create(&player.decoder) != 0) return -2;
    if (player.output->start(&player.mixer) != 0) return -3;
    player.running = true;
    player.decodeThread = std::thread(DecodeLoop);
    return 0;
}

int RestartAudioChannel(const char* token, const char* address, int port) {
    CloseAudioClient();
    // The receive thread, the sequence's only writer, is joined: the next one starts afresh.
    player.sequence = AudioSequence{};
    // The registration is rebuilt from the new token before the client that sends it is made.
    BuildAudioRegistration(token, player.registration);
    player.client = NewAudioClient(address, port);
    if (!player.client) return -1;
    if (kUdpSelectClientKind.start(player.client) != 0) return -2;
    return 0;
}

void StopAudioChannel() { CloseAudioClient(); }

void DestroyAudioPlayer() {
    if (!player.created) return;
    // Order matters here. The decode thread is joined, the receive thread is joined in
    // CloseAudioClient and the output is destroyed, all before the rings they use are deleted.
    player.running = false;
    if (player.decodeThread.joinable()) player.decodeThread.join();
    CloseAudioClient();
    if (player.output) player.output->destroy(&player.mixer);  // the supply is not called after this
    player.output = nullptr;
    if (player.decoderKind) player.decoderKind->destroy(&player.decoder);
    player.decoderKind = nullptr;
    if (player.dump) std::fclose(player.dump);
    player.dump = nullptr;
    delete player.packets;
    delete player.pcm;
    player.packets = nullptr;
    player.pcm = nullptr;
    player.created = false;
}

const char* AudioDumpFileName() { return player.dumpName.c_str(); }
uint64_t AudioPacketsQueued() { return player.queued; }
uint64_t AudioFramesDecoded() { return player.decoded; }
uint64_t AudioChunksSupplied() { return player.supplied; }
