#pragma once
// A picture as raw pixels, as the embedded assets carry the window's icon.
#include <cstdint>
#include <vector>

namespace vostrel::assets {

struct RgbaIcon {
  int width = 32, height = 32;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, not premultiplied
};

}  // namespace vostrel::assets
