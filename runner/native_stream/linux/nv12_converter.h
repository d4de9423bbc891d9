// Conversion of a 32-bit BGRX screen image into an NV12 picture of a fixed output size: BT.709
// limited range, the picture scaled into its letterbox rectangle, black bars around it.
//
// The colour conversion is our own tight loop, about twice as fast as swscale's generic RGB
// input path; swscale then only scales NV12 to NV12 when the output is smaller than the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "screen_capture.h"

struct SwsContext;

namespace orvan {

// An NV12 picture in system memory: the luma plane followed by the interleaved chroma plane.
// Rows are padded, as swscale's vector code writes a little past a row's last pixel.
struct Nv12Buffer {
  Nv12Buffer(int32_t width, int32_t height);
  // Black: luma 16, chroma 128.
  void Clear();

  std::vector<uint8_t> bytes;
  Nv12Frame frame;  // view on `bytes`
};

// The letterbox rectangle moved to even coordinates with even size, as NV12's half-resolution
// chroma needs.
LetterboxRect EvenLetterbox(int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth,
                            int32_t outHeight);

// BGRX rows [firstRow, endRow) (even bounds, even width) to NV12: luma per pixel, chroma from
// the mean of each 2x2 block.
void BgrxToNv12Rows(const uint8_t* bgrx, int32_t stride, int32_t width, int32_t firstRow,
                    int32_t endRow, uint8_t* luma, int32_t lumaStride, uint8_t* chroma,
                    int32_t chromaStride);

class Nv12Converter {
 public:
  Nv12Converter() = default;
  ~Nv12Converter();
  Nv12Converter(const Nv12Converter&) = delete;
  Nv12Converter& operator=(const Nv12Converter&) = delete;

  // Converts the BGRX image (stride in bytes) into `target`, whose bars must already be black
  // for this source size. An odd last row or column of the source is left out.
  bool Convert(const uint8_t* bgrx, int32_t width, int32_t height, int32_t stride,
               Nv12Buffer& target);

  // The same, band by band while the image is still arriving: Begin, then Band for row ranges
  // that follow each other from the top (even bounds), then Finish. `bgrx` always points at the
  // image's first row.
  bool Begin(int32_t width, int32_t height, Nv12Buffer& target);
  bool Band(const uint8_t* bgrx, int32_t stride, int32_t firstRow, int32_t endRow);
  bool Finish();

 private:
  void ToNv12(const uint8_t* bgrx, int32_t stride, int32_t firstRow, int32_t endRow,
              const Nv12Frame& into);
  bool PrepareScaler(int32_t width, int32_t height, const LetterboxRect& rect);
  bool ScaleRows(int32_t firstRow, int32_t endRow);
  void CopyIntoRect(const Nv12Buffer& from, Nv12Buffer& to) const;

  std::unique_ptr<Nv12Buffer> full_;     // the screen in NV12 when it must still be scaled
  std::unique_ptr<Nv12Buffer> scratch_;  // a scaled picture narrower than the output
  SwsContext* scaler_ = nullptr;
  int32_t scaledFromWidth_ = 0;
  int32_t scaledFromHeight_ = 0;
  LetterboxRect rect_;
  // The conversion in progress.
  Nv12Buffer* target_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool scaling_ = false;
};

}  // namespace orvan
