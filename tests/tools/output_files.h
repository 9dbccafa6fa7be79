// Reading back what jobcore-run wrote (into a TemporaryFolderTest's folder).
#pragma once

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/audio_file.h"
#include "app/formant_synthesizer.h"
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

// The pixels of a PNG file as RGBA bytes, with its width and height; empty when it does not
// decode.
inline std::vector<uint8_t> PngPixels(const std::filesystem::path& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

// Lines of a text file that start with a prefix.
inline int CountLines(const std::filesystem::path& path, const std::string& prefix) {
    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0;
    return count;
}

// The whole file, byte for byte (empty when it cannot be read).
inline std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The number of line ends in a text, and its lines without them.
inline size_t Lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A temporary folder with a short recording in it (the vowels a and u, synthesized at 16 kHz),
// made on first use.
class FolderWithVowels : public TemporaryFolderTest {
  protected:
    std::string Vowels() {
        const std::string path = (folder_ / "vowels.wav").string();
        if (!std::filesystem::exists(path))
            app::WriteWav(path, app::SynthesizeVowels({{'a', 0.3}, {'u', 0.3}}, 16000), 16000);
        return path;
    }
};

}  // namespace testing_support
