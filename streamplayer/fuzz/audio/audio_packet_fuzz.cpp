// Feeds arbitrary datagram sequences to the audio channel's parsing, late-packet rule and
// decoder: the input is a run of records, each a 16-bit little-endian length and that many
// bytes. Whatever the lengths, kinds and numbers, every packet taken must lie inside its
// datagram and fit a queue slot, and decoding must stay inside one frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/AudioPlayer.h"
#include "audio/AudioRing.h"
#include "audio/DSoundMixer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static OpusDecoderObject* decoder = [] {
        static OpusDecoderObject object;
        OpusDecoderCreate(&object);
        return &object;
    }();
    static AudioSlot slot;
    AudioSequence sequence;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length > size - at) length = size - at;
        auto* datagram = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
        if (length > 0) std::memcpy(datagram, data + at, length);
        at += length;

        AudioPacketView view;
        int kind = ParseAudioDatagram(datagram, static_cast<int>(length), &view);
        if (kind == 1) {
            if (view.opus < datagram || view.opus + view.opusLength > datagram + length) std::abort();
            if (view.opusLength <= 0 || view.opusLength > kAudioSlotBytes) std::abort();
            int gap = 0;
            if (CheckAudioSequence(&sequence, view.sequence, &gap) != kAudioOld) {
                std::memcpy(slot.data, view.opus, static_cast<size_t>(view.opusLength));
                int16_t pcm[kAudioFrameSize * kAudioChannels];
                int samples = OpusDecode(decoder, slot.data, view.opusLength, pcm, kAudioFrameSize);
                if (samples > kAudioFrameSize) std::abort();
            }
        } else if (kind != 0 && kind != -1) {
            std::abort();
        }
        // The channel's callback owns the datagram: with no player it only counts and frees.
        OnAudioPacket(nullptr, 1, static_cast<int>(length), datagram);
    }
    return 0;
}
