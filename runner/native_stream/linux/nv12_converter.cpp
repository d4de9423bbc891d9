/*
 * Converts a BGRX screen image into a fixed-size NV12 picture in BT.709 limited range, placed in
 * an even letterbox rectangle over black bars. Nv12Buffer owns the planes and a view on them, and
 * BgrxToNv12Rows does the per-pixel colour conversion. Nv12Converter::Begin chooses between two
 * paths: writing straight into the target, when the source exactly fills the output width at its
 * own size, or converting into a full-size intermediate that swscale then scales NV12 to NV12.
 * Band handles row ranges in order from the top, and Finish copies a narrower picture into place.
 * target_, width_, height_, scaling_ and rect_ carry the state between these three calls.
 */
#include "nv12_converter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace orvan {
namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;
// Rows are padded to a multiple of 64 bytes, e.g. a width of 1350 gives a stride of 1408; the 64
// tail bytes take writes past the end of the last row.
constexpr int32_t kRowAlignment = 64;
constexpr size_t kTailPadding = 64;

// BT.709 studio range in Q15: Y = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B), and the
// colour differences scaled to 224/255.
constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
constexpr int kUR = -3298, kUG = -11094, kUB = 14392;
constexpr int kVR = 14392, kVG = -13073, kVB = -1320;

// (16 << 15) adds the studio offset and (1 << 14) is half the divisor, so the shift rounds to
// nearest: white gives (28142 × 255 + 524288 + 16384) >> 15 = 235, and black gives 16.
inline uint8_t Luma(int r, int g, int b) {
  return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + (16 << 15) + (1 << 14)) >> 15);
}

}  // namespace

// Both planes share one stride, and the chroma plane starts right after height luma rows. The size
// covers half-height chroma rows plus the tail padding.
Nv12Buffer::Nv12Buffer(int32_t width, int32_t height) {
  const int32_t stride = (width + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  bytes.resize(static_cast<size_t>(stride) * height * 3 / 2 + kTailPadding);
  frame.width = width;
  frame.height = height;
  frame.luma = bytes.data();
  frame.lumaStride = stride;
  frame.chroma = bytes.data() + static_cast<size_t>(stride) * height;
  frame.chromaStride = stride;
  Clear();
}

void Nv12Buffer::Clear() {
  const size_t lumaBytes = static_cast<size_t>(frame.lumaStride) * frame.height;
  std::memset(bytes.data(), kBlackLuma, lumaBytes);
  // Everything after the luma plane gets 128, tail padding included. Nothing in this file repaints
  // the bars after this, so later conversions write only the picture area.
  std::memset(bytes.data() + lumaBytes, kNeutralChroma, bytes.size() - lumaBytes);
}

LetterboxRect EvenLetterbox(int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth,
                            int32_t outHeight) {
  LetterboxRect rect = ComputeLetterbox(sourceWidth, sourceHeight, outWidth, outHeight);
  // & ~1 rounds a non-negative value down to even. The size is then cut so the rectangle still
  // ends inside the output after the move, and is made even too.
  rect.left &= ~1;
  rect.top &= ~1;
  rect.width = std::min(rect.width, outWidth - rect.left) & ~1;
  rect.height = std::min(rect.height, outHeight - rect.top) & ~1;
  return rect;
}

void BgrxToNv12Rows(const uint8_t* bgrx, int32_t stride, int32_t width, int32_t firstRow,
                    int32_t endRow, uint8_t* luma, int32_t lumaStride, uint8_t* chroma,
                    int32_t chromaStride) {
  // Works on 2x2 blocks: each pass reads two source rows and writes two luma rows and one chroma
  // row. The bounds and width must be even, or the row after endRow and the column after width
  // would be read.
  for (int32_t y = firstRow; y < endRow; y += 2) {
    const uint8_t* top = bgrx + static_cast<size_t>(y) * stride;
    const uint8_t* bottom = top + stride;
    uint8_t* lumaTop = luma + static_cast<size_t>(y) * lumaStride;
    uint8_t* lumaBottom = lumaTop + lumaStride;
    uint8_t* uv = chroma + static_cast<size_t>(y / 2) * chromaStride;
    for (int32_t x = 0; x < width; x += 2) {
      // Source pixels are 4 bytes in B, G, R, X order, so a[0..3] is the left pixel and a[4..7]
      // its right neighbour.
      const uint8_t* a = top + x * 4;
      const uint8_t* c = bottom + x * 4;
      lumaTop[x] = Luma(a[2], a[1], a[0]);
      lumaTop[x + 1] = Luma(a[6], a[5], a[4]);
      lumaBottom[x] = Luma(c[2], c[1], c[0]);
      lumaBottom[x + 1] = Luma(c[6], c[5], c[4]);
      // Sums of the 2x2 block: the shift by 17 takes the mean and the Q15 scale together.
      const int r = a[2] + a[6] + c[2] + c[6];
      const int g = a[1] + a[5] + c[1] + c[5];
      const int b = a[0] + a[4] + c[0] + c[4];
      // Each chroma row stores one U, V pair per block at byte x. For solid red the sums are r =
      // 1020 and g = b = 0, so U = (−3298 × 1020 + 16842752) >> 17 = 102 and V = (14392 × 1020 +
      // 16842752) >> 17 = 240.
      uv[x] = static_cast<uint8_t>((kUR * r + kUG * g + kUB * b + (128 << 17) + (1 << 16)) >> 17);
      uv[x + 1] =
          static_cast<uint8_t>((kVR * r + kVG * g + kVB * b + (128 << 17) + (1 << 16)) >> 17);
    }
  }
}

Nv12Converter::~Nv12Converter() {
  sws_freeContext(scaler_);
}

// One thread: while a capture converts one band, the X server copies the next on another core.
void Nv12Converter::ToNv12(const uint8_t* bgrx, int32_t stride, int32_t firstRow, int32_t endRow,
                           const Nv12Frame& into) {
  BgrxToNv12Rows(bgrx, stride, into.width, firstRow, endRow, const_cast<uint8_t*>(into.luma),
                 into.lumaStride, const_cast<uint8_t*>(into.chroma), into.chromaStride);
}

bool Nv12Converter::Convert(const uint8_t* bgrx, int32_t width, int32_t height, int32_t stride,
                            Nv12Buffer& target) {
  // The && chain stops at the first failure, so a failed Begin skips both Band and Finish. height
  // & ~1 matches the even height that Begin keeps.
  return Begin(width, height, target) && Band(bgrx, stride, 0, height & ~1) && Finish();
}

bool Nv12Converter::Begin(int32_t width, int32_t height, Nv12Buffer& target) {
  // Odd source sizes lose their last column and row, as the 2x2 chroma blocks need even sizes.
  width_ = width & ~1;
  height_ = height & ~1;
  target_ = &target;
  const LetterboxRect rect =
      EvenLetterbox(width_, height_, target.frame.width, target.frame.height);
  if (rect.width <= 0 || rect.height <= 0) return false;
  // The screen is the output: no scaling, no bars.
  scaling_ = !(rect.width == width_ && rect.height == height_ && rect.width == target.frame.width);
  // Without scaling, Band converts straight into the target's planes, and no intermediate buffer
  // or scaler is set up.
  if (!scaling_) return true;
  // full_ and scratch_ are kept across frames and are rebuilt only when their size no longer
  // matches.
  if (!full_ || full_->frame.width != width_ || full_->frame.height != height_) {
    full_ = std::make_unique<Nv12Buffer>(width_, height_);
  }
  // scratch_ is needed only when the scaled picture is narrower than the output; otherwise swscale
  // writes into the target's rows directly.
  if (rect.width < target.frame.width &&
      (!scratch_ || scratch_->frame.width != rect.width || scratch_->frame.height != rect.height)) {
    scratch_ = std::make_unique<Nv12Buffer>(rect.width, rect.height);
  }
  return PrepareScaler(width_, height_, rect);
}

bool Nv12Converter::Band(const uint8_t* bgrx, int32_t stride, int32_t firstRow, int32_t endRow) {
  // Bands past the even height are clipped, and an empty range succeeds without work. For example,
  // rows 322–368 of a 360-row image become 322–360.
  endRow = std::min(endRow, height_);
  if (firstRow >= endRow) return true;
  if (!scaling_) {
    // A copy of the target's view with the source's size, so the conversion covers only the
    // source's width and rows.
    Nv12Frame whole = target_->frame;
    whole.width = width_;
    whole.height = height_;
    ToNv12(bgrx, stride, firstRow, endRow, whole);
    return true;
  }
  // With scaling, each band is first converted into the full-size intermediate at the same rows
  // and then handed to swscale.
  ToNv12(bgrx, stride, firstRow, endRow, full_->frame);
  return ScaleRows(firstRow, endRow);
}

bool Nv12Converter::Finish() {
  // A picture narrower than the output was scaled apart, so that writes past a row's end stay
  // off the right-hand bar.
  if (scaling_ && rect_.width < target_->frame.width) CopyIntoRect(*scratch_, *target_);
  return true;
}

bool Nv12Converter::PrepareScaler(int32_t width, int32_t height, const LetterboxRect& rect) {
  // A context is reused when the source size and scaled size both match; only rect_ is refreshed,
  // since the rectangle's position does not enter the context. A failed creation leaves scaler_
  // null, which fails this test, so the next Begin tries again.
  if (scaler_ && width == scaledFromWidth_ && height == scaledFromHeight_ &&
      rect.width == rect_.width && rect.height == rect_.height) {
    rect_ = rect;
    return true;
  }
  sws_freeContext(scaler_);
  scaler_ = sws_getContext(width, height, AV_PIX_FMT_NV12, rect.width, rect.height, AV_PIX_FMT_NV12,
                           SWS_BILINEAR, nullptr, nullptr, nullptr);
  scaledFromWidth_ = width;
  scaledFromHeight_ = height;
  rect_ = rect;
  return scaler_ != nullptr;
}

// Feeds rows of the full-size NV12 picture to swscale, which writes each output row as soon as
// the rows it needs have come in.
bool Nv12Converter::ScaleRows(int32_t firstRow, int32_t endRow) {
  const Nv12Frame& from = full_->frame;
  // The slice starts at firstRow in luma and at firstRow / 2 in chroma. swscale is told the
  // slice's position as firstRow and its height as the band's row count.
  const uint8_t* source[2] = {from.luma + static_cast<size_t>(firstRow) * from.lumaStride,
                              from.chroma + static_cast<size_t>(firstRow / 2) * from.chromaStride};
  const int sourceStrides[2] = {from.lumaStride, from.chromaStride};
  // Output goes to scratch_ from its top row when the picture is narrower than the output, and
  // otherwise into the target at rect_.top. Both planes use the luma stride, since every
  // Nv12Buffer is built with one stride.
  Nv12Buffer& into = rect_.width < target_->frame.width ? *scratch_ : *target_;
  const int32_t top = &into == target_ ? rect_.top : 0;
  const int32_t stride = into.frame.lumaStride;
  uint8_t* base = into.bytes.data();
  uint8_t* destination[2] = {base + static_cast<size_t>(top) * stride,
                             base + static_cast<size_t>(stride) * into.frame.height +
                                 static_cast<size_t>(top / 2) * stride};
  const int destinationStrides[2] = {stride, stride};
  return sws_scale(scaler_, source, sourceStrides, firstRow, endRow - firstRow, destination,
                   destinationStrides) >= 0;
}

// Copies rect_.height luma rows and half as many chroma rows into the rectangle. A chroma row
// holds rect_.width bytes because U and V interleave, and the even rect_.left keeps each pair
// aligned.
void Nv12Converter::CopyIntoRect(const Nv12Buffer& from, Nv12Buffer& to) const {
  const Nv12Frame& f = from.frame;
  const Nv12Frame& t = to.frame;
  uint8_t* base = to.bytes.data();
  const size_t chromaOffset = static_cast<size_t>(t.lumaStride) * t.height;
  for (int32_t y = 0; y < rect_.height; ++y) {
    std::memcpy(base + static_cast<size_t>(rect_.top + y) * t.lumaStride + rect_.left,
                f.luma + static_cast<size_t>(y) * f.lumaStride, static_cast<size_t>(rect_.width));
  }
  for (int32_t y = 0; y < rect_.height / 2; ++y) {
    std::memcpy(
        base + chromaOffset + static_cast<size_t>(rect_.top / 2 + y) * t.chromaStride + rect_.left,
        f.chroma + static_cast<size_t>(y) * f.chromaStride, static_cast<size_t>(rect_.width));
  }
}

}  // namespace orvan
