// Reading back what jobcore-run wrote (into a TemporaryFolderTest's folder).
#pragma once

#include <png.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/temporary_folder.h"

namespace testing_support {

// Width and height of a PNG file; (-1, -1) when it does not decode.
inline std::pair<int, int> PngSize(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {-1, -1};
    const std::pair<int, int> size{static_cast<int>(image.width), static_cast<int>(image.height)};
    png_image_free(&image);
    return size;
}

// Lines of a text file that start with a prefix.
inline int CountLines(const std::filesystem::path& path, const std::string& prefix) {
    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0;
    return count;
}

}  // namespace testing_support
