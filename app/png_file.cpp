#include "app/png_file.h"

#include <png.h>

#include <ostream>
#include <string>

#include "app/errors.h"
#include "app/output_file.h"

namespace app {

namespace {

// Where libpng's bytes go, and why libpng stopped when it was not a write.
struct PngSink {
    std::ostream* stream;
    std::string problem;
};

// libpng reports through these instead of printing: the one line the user sees is ours.
void StopOnError(png_structp png, png_const_charp message) {
    static_cast<PngSink*>(png_get_error_ptr(png))->problem = message;
    png_longjmp(png, 1);
}
void IgnoreWarning(png_structp, png_const_charp) {}

void WriteBytes(png_structp png, png_bytep bytes, png_size_t count) {
    auto& sink = *static_cast<PngSink*>(png_get_io_ptr(png));
    if (!sink.stream->write(reinterpret_cast<const char*>(bytes),
                            static_cast<std::streamsize>(count)))
        png_error(png, "write failed");
}

void FlushBytes(png_structp) {}  // OutputFile::Commit flushes

}  // namespace

void WritePng(const std::string& path, int width, int height,
              const std::vector<uint32_t>& rgbaPixels) {
    if (width <= 0 || height <= 0 || rgbaPixels.size() < static_cast<size_t>(width) * height)
        throw WorkError("no picture to write to " + path);
    if (width > kMaxPngSide || height > kMaxPngSide)
        throw WorkError("cannot write " + path + ": a picture of " + std::to_string(width) + "x" +
                        std::to_string(height) + " pixels is more than PNG readers take (" +
                        std::to_string(kMaxPngSide) + " on a side)");
    OutputFile file(path);
    PngSink sink{&file.stream(), {}};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, StopOnError, IgnoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        file.Fail("out of memory");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // A failed write has its reason in the file; anything else is libpng's own.
        if (!file.stream()) file.Fail();
        file.Fail(sink.problem);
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
