// The Windows encoder factory. NvencEncoder and MfEncoder are built in their own piece of work;
// until they exist the factory makes neither, and the choice reports both as not available.
#include "encoder_selection.h"

namespace orvan {

std::unique_ptr<VideoEncoder> CreateEncoder(const std::string&) {
  return nullptr;
}

}  // namespace orvan
