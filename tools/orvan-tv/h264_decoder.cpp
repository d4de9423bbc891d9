/*
 * Wraps libavcodec to decode H.264 access units one at a time, keeping the newest picture, and to
 * convert pictures to and from PNG files through swscale. Open installs a process-wide log
 * callback once, and that callback counts error reports in logErrors. Decode compares the count
 * before and after each unit to notice damage the decoder concealed. WritePng and ReadPng each
 * create and free their own codec context per call.
 */
#include "h264_decoder.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace orvan::tv {
namespace {

std::atomic<int64_t> logErrors{0};

// libavcodec reports concealed damage only in its log: count those reports, and show them
// only when ORVAN_TV_LIBAV_LOG is set.
void CountingLog(void* object, int level, const char* format, va_list arguments) {
  // Lower levels are more severe, so this counts errors, fatal errors and panics.
  if (level <= AV_LOG_ERROR) ++logErrors;
  static const bool show = std::getenv("ORVAN_TV_LIBAV_LOG") != nullptr;
  if (show) av_log_default_callback(object, level, format, arguments);
}

void InstallLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(CountingLog); });
}

// Converts a picture to RGB24 with swscale; `bt709` and `fullRange` describe a YUV source.
bool Convert(const uint8_t* const* data, const int* lines, int width, int height,
             AVPixelFormat from, uint8_t* const* outData, const int* outLines, AVPixelFormat to,
             bool bt709 = false, bool fullRange = false) {
  // A new scaler is made on each call with the same size in and out, so only the pixel format
  // changes.
  SwsContext* scaler = sws_getContext(width, height, from, width, height, to, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
  if (!scaler) return false;
  const int* table = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
  // Sets the source matrix and range, full-range output, no brightness change, and unit contrast
  // and saturation (1 << 16 is 1.0 in 16.16 fixed point). The default table is BT.601.
  sws_setColorspaceDetails(scaler, table, fullRange ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
  sws_scale(scaler, data, lines, 0, height, outData, outLines);
  sws_freeContext(scaler);
  return true;
}

}  // namespace

int64_t DecoderLogErrors() {
  return logErrors;
}

H264Decoder::~H264Decoder() {
  // Each free call takes the pointer's address and also accepts pointers left null by a failed
  // Open.
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  av_frame_free(&next_);
}

bool H264Decoder::Open(std::string& error) {
  InstallLog();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  context_ = codec ? avcodec_alloc_context3(codec) : nullptr;
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  next_ = av_frame_alloc();
  if (!context_ || !packet_ || !frame_ || !next_) {
    error = "no H.264 decoder in libavcodec";
    return false;
  }
  // Every access unit is one whole picture: output it at once, no frame-threading delay.
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // A count of 0 lets libavcodec choose the number of threads, and slice threading splits one
  // picture without holding frames back.
  context_->thread_count = 0;
  context_->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    error = "the H.264 decoder could not be opened";
    return false;
  }
  return true;
}

bool H264Decoder::Decode(const std::vector<uint8_t>& unit) {
  // The packet points into unit without owning it.
  packet_->data = const_cast<uint8_t*>(unit.data());
  packet_->size = static_cast<int>(unit.size());
  // Snapshot of the shared count, so reports logged while this unit decodes can be told apart from
  // earlier ones.
  const int64_t logged = logErrors;
  if (avcodec_send_packet(context_, packet_) < 0) {
    ++errors_;
    return false;
  }
  // A unit that yields no picture returns false without counting an error.
  bool good = false;
  // receive_frame empties its frame when nothing comes out: the last picture is kept apart.
  while (avcodec_receive_frame(context_, next_) == 0) {
    av_frame_unref(frame_);
    av_frame_move_ref(frame_, next_);
    hasPicture_ = true;
    // Only the last picture drained decides the result; earlier ones in the same call only add to
    // errors_.
    good = frame_->decode_error_flags == 0 && !(frame_->flags & AV_FRAME_FLAG_CORRUPT);
    if (!good) ++errors_;
  }
  // Log reports make the call fail even when the picture carries no error flag.
  if (logErrors != logged) {
    errors_ += logErrors - logged;
    good = false;
  }
  return good;
}

const AVFrame* H264Decoder::picture() const {
  return hasPicture_ ? frame_ : nullptr;
}

int64_t H264Decoder::errors() const {
  return errors_;
}

bool WritePng(const AVFrame* picture, const std::string& path, std::string& error) {
  if (!picture) {
    error = "no picture decoded yet";
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* rgb = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool written = false;
  if (context && rgb && packet) {
    context->width = rgb->width = picture->width;
    context->height = rgb->height = picture->height;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    rgb->format = AV_PIX_FMT_RGB24;
    // The encoder needs a time base before it opens, and any value suits a single still picture.
    context->time_base = AVRational{1, 1};
    if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(rgb, 0) == 0 &&
        Convert(picture->data, picture->linesize, picture->width, picture->height,
                static_cast<AVPixelFormat>(picture->format), rgb->data, rgb->linesize,
                AV_PIX_FMT_RGB24, picture->colorspace == AVCOL_SPC_BT709,
                picture->color_range == AVCOL_RANGE_JPEG) &&
        avcodec_send_frame(context, rgb) == 0 && avcodec_receive_packet(context, packet) == 0) {
      std::ofstream file(path, std::ios::binary);
      file.write(reinterpret_cast<const char*>(packet->data), packet->size);
      // True only when the stream reports no error after the write.
      written = static_cast<bool>(file);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&rgb);
  avcodec_free_context(&context);
  if (!written) error = "cannot write " + path;
  return written;
}

bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb,
             std::string& error) {
  std::ifstream file(path, std::ios::binary);
  // Reads the whole file. A missing or empty file leaves bytes empty, and the read fails.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool read = false;
  if (!bytes.empty() && context && packet && frame && avcodec_open2(context, codec, nullptr) == 0) {
    packet->data = bytes.data();
    packet->size = static_cast<int>(bytes.size());
    if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0) {
      width = frame->width;
      height = frame->height;
      // Rows are tightly packed: a 640x480 picture needs 640 * 480 * 3 = 921,600 bytes, with 1920
      // bytes per row.
      rgb.resize(static_cast<size_t>(width) * height * 3);
      uint8_t* out[1] = {rgb.data()};
      const int lines[1] = {width * 3};
      read = Convert(frame->data, frame->linesize, width, height,
                     static_cast<AVPixelFormat>(frame->format), out, lines, AV_PIX_FMT_RGB24, false,
                     true);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  if (!read) error = "cannot read PNG " + path;
  return read;
}

}  // namespace orvan::tv
