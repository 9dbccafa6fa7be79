#include "app/audio_file.h"

#include <algorithm>

#include "app/errors.h"

namespace app {

namespace {

// What a pipe can carry: libsndfile decodes some formats only from a file it can seek in.
constexpr const char* kPipeFormats =
    " (through a pipe come WAV, AIFF, AU, W64 and Ogg; FLAC, MP3 and CAF need a file)";

}  // namespace

AudioReader::AudioReader(const std::string& path)
    : path_(path == "-" ? "standard input" : path), pipe_(path == "-") {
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
