// PNG pictures for jobcore-run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Writes width × height pixels of four bytes each (red, green, blue, alpha), row by row, the first
// row at the top. Throws WorkError when the file cannot be written.
void WritePng(const std::string& path, int width, int height,
              const std::vector<uint32_t>& rgbaPixels);

}  // namespace app
