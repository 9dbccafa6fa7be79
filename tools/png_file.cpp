/*
 * Writes a buffer of packed 32-bit pixels to a PNG file through libpng as 8-bit RGBA, not
 * interlaced, one row at a time. Every failure (a size the buffer cannot fill, a file that will
 * not open, libpng running out of memory or reporting an error, a failed flush) ends in a
 * WorkError naming the path, and the file is closed by its unique_ptr on every path out.
 */
#include "tools/png_file.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "tools/command_line.h"

namespace tools {

void WritePng(const std::string& path, int width, int height,
              const std::vector<uint32_t>& rgbaPixels) {
    // The buffer may be longer than needed, and only the first width × height words are written; a
    // 4 × 3 picture needs at least 12.
    if (width <= 0 || height <= 0 || rgbaPixels.size() < static_cast<size_t>(width) * height)
        throw WorkError("no picture to write to " + path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) throw WorkError("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        throw WorkError("cannot write " + path + ": out of memory");
    }
    // libpng reports its errors by jumping back here, so its structs are destroyed before the
    // throw.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw WorkError("cannot write " + path);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Pixels are little-endian words with red in the low byte: their bytes are already R, G, B, A.
    for (int row = 0; row < height; ++row)
        png_write_row(png, reinterpret_cast<png_const_bytep>(rgbaPixels.data() +
                                                             static_cast<size_t>(row) * width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The flush makes a failed write of data still held in the stdio buffer show up as a WorkError
    // before the file is closed.
    if (std::fflush(file.get()) != 0) throw WorkError("cannot write " + path);
}

}  // namespace tools
