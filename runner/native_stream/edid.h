// Reading the monitor's product name out of an EDID block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvan {

// The text of the base block's monitor name descriptor (tag 0xFC), without its line feed and
// padding, or the empty text when the block is not a valid EDID or has no name. Only
// printable ASCII is kept.
std::string EdidMonitorName(const std::vector<uint8_t>& edid);

}  // namespace orvan
