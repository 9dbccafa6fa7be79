#include "app/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "app/errors.h"

namespace app {

namespace {

// What a pipe can carry: libsndfile decodes some formats only from a file it can seek in.
constexpr const char* kPipeFormats =
    " (through a pipe come WAV, AIFF, AU, W64 and Ogg; FLAC, MP3 and CAF need a file)";

// The audio data a container's header declares: where it starts and how many bytes it has.
struct DeclaredData {
    uint64_t start = 0, length = 0;
};

// Reads a file's bytes at an offset from `base`; false when fewer are there.
template <size_t N>
bool ReadAt(int descriptor, off_t base, uint64_t offset, std::array<unsigned char, N>& bytes) {
    const ssize_t read = ::pread(descriptor, bytes.data(), N, base + static_cast<off_t>(offset));
    return read == static_cast<ssize_t>(N);
}

uint64_t Little(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

uint64_t Big(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// The data a file's header declares, for the containers that declare its length: RIFF and RIFX
// WAVE (the "data" chunk), Sony Wave64 (its data GUID), AIFF and AIFC (the "SSND" chunk) and
// Sun/NeXT AU. Empty for other formats and for a length declared unknown (streamed files write 0
// or all ones). Chunks are followed from the header; a file of more than a few thousand chunks
// before its data is left to libsndfile.
std::optional<DeclaredData> ReadDeclaredData(int descriptor, off_t base) {
    constexpr int kMostChunks = 4096;
    constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                            0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    constexpr unsigned char kW64Data[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                            0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    std::array<unsigned char, 16> head{};
    if (!ReadAt(descriptor, base, 0, head)) return std::nullopt;
    const auto is = [&](const char* tag, size_t at) { return std::memcmp(&head[at], tag, 4) == 0; };
    const auto known = [](uint64_t length, uint64_t unknown) {
        return length != 0 && length != unknown;
    };
    if ((is("RIFF", 0) || is("RIFX", 0) || is("FORM", 0)) &&
        (is("WAVE", 8) || is("AIFF", 8) || is("AIFC", 8))) {
        // 8-byte chunk headers (a tag and a 32-bit length, padded to an even length) from byte 12.
        const bool little = is("RIFF", 0);
        const char* dataTag = is("FORM", 0) ? "SSND" : "data";
        uint64_t offset = 12;
        for (int chunk = 0; chunk < kMostChunks; ++chunk) {
            std::array<unsigned char, 8> header{};
            if (!ReadAt(descriptor, base, offset, header)) return std::nullopt;
            const uint64_t length = little ? Little(&header[4], 4) : Big(&header[4], 4);
            if (std::memcmp(header.data(), dataTag, 4) == 0) {
                if (!known(length, 0xFFFFFFFFu)) return std::nullopt;
                return DeclaredData{offset + 8, length};
            }
            offset += 8 + length + (length & 1);
        }
        return std::nullopt;
    }
    if (std::memcmp(head.data(), kW64Riff, 16) == 0) {
        // 24-byte chunk headers (a GUID and a 64-bit length that counts the header), 8-aligned,
        // after the 40-byte file header.
        uint64_t offset = 40;
        for (int chunk = 0; chunk < kMostChunks; ++chunk) {
            std::array<unsigned char, 24> header{};
            if (!ReadAt(descriptor, base, offset, header)) return std::nullopt;
            const uint64_t length = Little(&header[16], 8);
            if (length < 24) return std::nullopt;
            if (std::memcmp(header.data(), kW64Data, 16) == 0)
                return DeclaredData{offset + 24, length - 24};
            if (length > UINT64_MAX / 2) return std::nullopt;
            offset += (length + 7) / 8 * 8;
        }
        return std::nullopt;
    }
    if (is(".snd", 0)) {
        const uint64_t length = Big(&head[8], 4);
        if (!known(length, 0xFFFFFFFFu)) return std::nullopt;
        return DeclaredData{Big(&head[4], 4), length};
    }
    return std::nullopt;
}

// Refuses a regular file (or standard input redirected from one, from `base` on) whose header
// declares more audio data than the file holds.
void CheckDeclaredLength(int descriptor, off_t base, const std::string& name) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return;
    const std::optional<DeclaredData> declared = ReadDeclaredData(descriptor, base);
    const uint64_t size = static_cast<uint64_t>(std::max<off_t>(status.st_size - base, 0));
    if (!declared || declared->start > size || declared->length <= size - declared->start) return;
    throw WorkError(name + " is cut short: its header announces " +
                    std::to_string(declared->length) + " bytes of audio data, the file holds " +
                    std::to_string(size - declared->start));
}

}  // namespace

AudioReader::AudioReader(const std::string& path)
    : path_(path == "-" ? "standard input" : path), pipe_(path == "-") {
    // A directory is named as such (libsndfile would call it an unrecognised format), and the
    // length a regular file's header declares is compared with the file before it is read.
    if (pipe_) {
        const off_t start = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (start >= 0) CheckDeclaredLength(STDIN_FILENO, start, path_);
    } else {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            throw WorkError("cannot read audio from " + path_ + ": it is a directory");
        reopenable_ = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        if (reopenable_) {
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor >= 0) {
                struct Closer {
                    int descriptor;
                    ~Closer() { ::close(descriptor); }
                } closer{descriptor};
                CheckDeclaredLength(descriptor, 0, path_);
            }
        }
    }
    // libsndfile reads standard input for the name "-".
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (file_ == nullptr)
        throw WorkError("cannot read audio from " + path_ + ": " + sf_strerror(nullptr) +
                        (pipe_ ? kPipeFormats : ""));
    if (info_.channels < 1 || info_.samplerate < 1) {
        sf_close(file_);
        throw WorkError(path_ + " has no usable audio (channels " + std::to_string(info_.channels) +
                        ", rate " + std::to_string(info_.samplerate) + ")");
    }
}

AudioReader::~AudioReader() {
    sf_close(file_);
}

bool AudioReader::Read(std::vector<float>& mono, size_t maxFrames) {
    // The block is sized by the request, never by the header's frame count.
    const size_t channels = static_cast<size_t>(info_.channels);
    interleaved_.resize(std::max<size_t>(maxFrames, 1) * channels);
    const sf_count_t read = sf_readf_float(file_, interleaved_.data(),
                                           static_cast<sf_count_t>(interleaved_.size() / channels));
    if (sf_error(file_) != SF_ERR_NO_ERROR)
        throw WorkError("cannot decode " + path_ + ": " + sf_strerror(file_) +
                        (pipe_ ? kPipeFormats : ""));
    mono.resize(read > 0 ? static_cast<size_t>(read) : 0);
    framesRead_ += mono.size();
    // A header that announced more than arrived: a truncated stream, or a format that cannot be
    // read through a pipe. Unknown lengths are announced as the largest count.
    if (mono.empty() && info_.frames > 0 && info_.frames < SF_COUNT_MAX &&
        framesRead_ < static_cast<uint64_t>(info_.frames))
        throw WorkError(path_ + " ended after " + std::to_string(framesRead_) + " of the " +
                        std::to_string(info_.frames) + " frames its header announces: cut short" +
                        (pipe_ ? std::string(", or a format that needs a file") + kPipeFormats
                               : std::string()));
    for (size_t frame = 0; frame < mono.size(); ++frame) {
        float sum = 0;
        for (size_t channel = 0; channel < channels; ++channel)
            sum += interleaved_[frame * channels + channel];
        mono[frame] = sum / static_cast<float>(channels);
        if (!std::isfinite(mono[frame]))
            throw WorkError(path_ + ": the sample of frame " +
                            std::to_string(framesRead_ - mono.size() + frame) +
                            (channels > 1 ? " (the mean of its channels)" : "") +
                            " is not a finite number");
    }
    return !mono.empty();
}

void WriteWav(const std::string& path, const std::vector<float>& samples, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw WorkError("cannot write " + path + ": " + sf_strerror(nullptr));
    const bool complete =
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())) ==
        static_cast<sf_count_t>(samples.size());
    const std::string reason = sf_strerror(file);
    if (sf_close(file) != 0 || !complete) throw WorkError("cannot write " + path + ": " + reason);
}

}  // namespace app
