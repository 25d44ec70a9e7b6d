// Real H.264 access units for the player's tests, from libavcodec's libx264 encoder set up as
// the remote machine streams: no B-frames, no look-ahead, headers repeated at every key frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

class H264TestEncoder {
  public:
    // The bytes of every packet the encoder gave back for one sent frame, with key set when any of
    // those packets carries the key flag.
    struct Unit {
        std::vector<uint8_t> bytes;
        bool key = false;
    };

    H264TestEncoder(int width, int height) {
        av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are noise here
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) throw std::runtime_error("no libx264 encoder");
        context_ = avcodec_alloc_context3(codec);
        context_->width = width;
        context_->height = height;
        context_->time_base = AVRational{1, 60};
        context_->framerate = AVRational{60, 1};
        context_->pix_fmt = AV_PIX_FMT_YUV420P;
        // At 60 frames a second, a group of 600 frames means the encoder itself starts a key frame
        // only every 10 seconds. Tests get key frames by asking for them in Encode.
        context_->gop_size = 600;
        context_->max_b_frames = 0;
        av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context_->priv_data, "forced-idr", "1", 0);
        av_opt_set(context_->priv_data, "x264-params", "repeat-headers=1", 0);
        if (avcodec_open2(context_, codec, nullptr) < 0) throw std::runtime_error("libx264 does not open");
        frame_ = av_frame_alloc();
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width;
        frame_->height = height;
        // The planes may be padded past the width, which is why Solid steps through rows by
        // linesize.
        av_frame_get_buffer(frame_, 0);
        packet_ = av_packet_alloc();
    }
    ~H264TestEncoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    H264TestEncoder(const H264TestEncoder&) = delete;
    H264TestEncoder& operator=(const H264TestEncoder&) = delete;

    // One frame of a solid colour (Y, U, V); the first frame is always a key frame.
    Unit Solid(uint8_t y, uint8_t u, uint8_t v, bool key = false) {
        // The encoder may still reference the buffer of the last frame it was sent. Without this
        // call, painting would change that frame.
        av_frame_make_writable(frame_);
        const uint8_t values[3] = {y, u, v};
        for (int plane = 0; plane < 3; ++plane) {
            // In 4:2:0 the U and V planes are half width and half height, rounded down for odd
            // sizes.
            const int rows = plane == 0 ? frame_->height : frame_->height / 2;
            const int bytes = plane == 0 ? frame_->width : frame_->width / 2;
            for (int row = 0; row < rows; ++row) {
                std::fill_n(frame_->data[plane] + row * frame_->linesize[plane], bytes, values[plane]);
            }
        }
        return Encode(key);
    }

    // The frame buffer to paint before Encode.
    AVFrame* Canvas() {
        av_frame_make_writable(frame_);
        return frame_;
    }

    Unit Encode(bool key = false) {
        frame_->pts = pts_++;
        frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        Unit unit;
        if (avcodec_send_frame(context_, frame_) < 0) throw std::runtime_error("encoder refused a frame");
        // Drains every packet that is ready, stopping when the encoder asks for more input.
        // Without B-frames or look-ahead, this normally holds the packet of the frame just sent.
        while (avcodec_receive_packet(context_, packet_) == 0) {
            unit.bytes.insert(unit.bytes.end(), packet_->data, packet_->data + packet_->size);
            unit.key = unit.key || (packet_->flags & AV_PKT_FLAG_KEY);
            av_packet_unref(packet_);
        }
        return unit;
    }

  private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t pts_ = 0;
};
