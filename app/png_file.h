// PNG pictures for jobcore-run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// The largest width and height written: libpng, and the readers built on it, refuse larger
// pictures by default (its user limits), so a larger file could not be opened.
constexpr int kMaxPngSide = 1000000;

// Writes width × height pixels of four bytes each (red, green, blue, alpha), row by row, the first
// row at the top. Throws WorkError when the file cannot be written, or when a side is longer
// than kMaxPngSide.
void WritePng(const std::string& path, int width, int height,
              const std::vector<uint32_t>& rgbaPixels);

}  // namespace app
