#include "app/png_file.h"

#include <png.h>

#include <cerrno>
#include <ostream>

#include "app/errors.h"
#include "app/output_file.h"

namespace app {

namespace {

// libpng reports through these instead of printing: the one line the user sees is ours.
void StopOnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void IgnoreWarning(png_structp, png_const_charp) {}

// Where libpng's bytes go, and the errno of the write that failed.
struct PngSink {
    std::ostream* stream;
    int error = 0;
};

void WriteBytes(png_structp png, png_bytep bytes, png_size_t count) {
    auto& sink = *static_cast<PngSink*>(png_get_io_ptr(png));
    errno = 0;
    if (!sink.stream->write(reinterpret_cast<const char*>(bytes),
                            static_cast<std::streamsize>(count))) {
        sink.error = errno;
        png_error(png, "write failed");
    }
}

void FlushBytes(png_structp) {}  // OutputFile::Commit flushes

}  // namespace

void WritePng(const std::string& path, int width, int height,
              const std::vector<uint32_t>& rgbaPixels) {
    if (width <= 0 || height <= 0 || rgbaPixels.size() < static_cast<size_t>(width) * height)
        throw WorkError("no picture to write to " + path);
    OutputFile file(path);
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, StopOnError, IgnoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        throw WorkError("cannot write " + path + ": out of memory");
    }
    PngSink sink{&file.stream()};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        file.Fail(sink.error);
    }
    png_set_write_fn(png, &sink, WriteBytes, FlushBytes);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Pixels are little-endian words with red in the low byte: their bytes are already R, G, B, A.
    for (int row = 0; row < height; ++row)
        png_write_row(png, reinterpret_cast<png_const_bytep>(rgbaPixels.data() +
                                                             static_cast<size_t>(row) * width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    file.Commit();
}

}  // namespace app
