// The audio channel: registers with the remote machine's audio port, drops late packets,
// queues the rest, decodes them on its own thread into 10 ms chunks of 16-bit stereo PCM at
// 48 kHz and hands those to the sound output. Both queues stay short (about half a second each)
// so the sound never lags far behind the picture: an overfull queue is emptied. No audio
// failure ends the session.
#pragma once

#include <cstdint>

struct OpusMSDecoder;
namespace platform {
struct PlayerWindow;
}

constexpr int kAudioHeaderSize = 16;  // the Opus packet follows the header
constexpr int kAudioKindOffset = 7;
constexpr uint8_t kAudioKind = 1;
constexpr int kAudioQueueLimit = 50;   // more waiting packets or frames than this are dropped
constexpr int kAudioOldWindow = 2000;  // a sequence this far behind the last one is late

// Lifecycle, for the session. Created at connect, started once; around a reconnect the UDP
// client alone is stopped and restarted while the queues, decoder and output keep running.
//
// 0; -1 no memory for the queues ("memory allocate failed. "); -2 the UDP client cannot be made;
// -3 no decoder; -4 the sound output cannot be created. A player created before is destroyed first.
int CreateAudioPlayer(int port, int audioDump, const char* address, const char* channelToken,
                      platform::PlayerWindow* window);
// 0; -1 the UDP client does not start; -2 the decoder cannot be made; -3 the output does not play.
int StartAudioPlayer();
// Closes the channel's client and starts a new one (same registration) to `address`:`port`;
// the next packet is taken as the first. 0; -1 the client cannot be made; -2 it does not start.
int RestartAudioChannel(const char* token, const char* address, int port);
// Closes the channel's client (joined); used when a reconnect starts.
void StopAudioChannel();
// Stops and joins the decode thread, closes the client and the output, and only then frees the
// queues and the decoder. Safe when nothing was created.
void DestroyAudioPlayer();

// The UDP client's callback (context unused).
void OnAudioPacket(void* context, int kind, int length, uint8_t* datagram);
// The output's supply: fills a zeroed chunk with one decoded frame. 0 (a frame was copied and
// *length set), -1 nothing decoded (silence), -2 the queue overflowed and was emptied (silence).
int SupplyPcm(int* length, uint8_t* chunk);

// One audio datagram. 1 an audio packet (`sequence`, `opus` and `opusLength` set); 0 another
// kind (ignored); -1 malformed (too short for its header, no packet, or larger than a slot).
struct AudioPacketView {
    uint16_t sequence = 0;
    const uint8_t* opus = nullptr;
    int opusLength = 0;
};
int ParseAudioDatagram(const uint8_t* datagram, int length, AudioPacketView* view);

// Late-packet rule on 16-bit sequence numbers that wrap.
struct AudioSequence {
    bool seenFirst = false;
    int last = -1;
};
enum AudioSequenceVerdict { kAudioNext, kAudioAfterGap, kAudioOld };
// kAudioAfterGap sets *gap to seq - last; anything but kAudioOld makes seq the last one.
AudioSequenceVerdict CheckAudioSequence(AudioSequence* state, uint16_t seq, int* gap);

// The decoder object. Decoders are tables chosen by name; "opus" is the one built.
struct OpusDecoderObject {
    int channels = 2;
    int rate = 48000;
    int bits = 16;
    int frameSize = 480;
    OpusMSDecoder* decoder = nullptr;
};
// 0 or the library's (negative) error.
int OpusDecoderCreate(OpusDecoderObject* object);
void OpusDecoderDestroy(OpusDecoderObject* object);
// Samples per channel written to `pcm` (room for frameSize stereo samples), or a negative
// library error. No packet (null or length 0) conceals a lost one.
int OpusDecode(OpusDecoderObject* object, const uint8_t* packet, int length, int16_t* pcm, int frameSize);

struct AudioDecoderKind {
    const char* name;
    int (*create)(OpusDecoderObject* object);
    void (*destroy)(OpusDecoderObject* object);
    int (*decode)(OpusDecoderObject* object, const uint8_t* packet, int length, int16_t* pcm, int frameSize);
};
const AudioDecoderKind* FindAudioDecoder(const char* name);

// The dump file of the player created last ("audio/audio.<local time>.pcm", relative to the
// working folder), written when `audioDump` is set.
const char* AudioDumpFileName();
// Packets taken into the queue, frames decoded and chunks the output asked for (silence
// included) since creation (for tests).
uint64_t AudioPacketsQueued();
uint64_t AudioFramesDecoded();
uint64_t AudioChunksSupplied();
