/*
 * Reads any file libsndfile opens into mono floats by averaging each frame's channels, and writes
 * mono 16-bit PCM WAV. Both functions hold the handle in a unique_ptr whose deleter calls
 * sf_close, so the file is closed on every return and throw.
 */
#include "tools/audio_file.h"

#include <sndfile.h>

#include <memory>

#include "tools/command_line.h"

namespace tools {

namespace {
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;
}  // namespace

MonoAudio ReadMonoAudio(const std::string& path) {
    SF_INFO info{};
    SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    // Passing nullptr to sf_strerror reports the error of the failed open.
    if (!file) throw WorkError("cannot read audio from " + path + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        throw WorkError(path + " has no usable audio (channels " + std::to_string(info.channels) +
                        ", rate " + std::to_string(info.samplerate) + ")");
    // Zero frames give an empty buffer and empty samples.
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_float(file.get(), interleaved.data(), info.frames);
    MonoAudio audio;
    audio.sampleRate = info.samplerate;
    // The samples are sized by the frames actually read, which may be fewer than info.frames.
    audio.samples.resize(static_cast<size_t>(read));
    for (sf_count_t frame = 0; frame < read; ++frame) {
        float sum = 0;
        for (int channel = 0; channel < info.channels; ++channel)
            sum += interleaved[frame * info.channels + channel];
        // For example, a stereo frame of 0.2 and -0.4 becomes -0.1.
        audio.samples[frame] = sum / static_cast<float>(info.channels);
    }
    return audio;
}

void WriteWav(const std::string& path, const std::vector<float>& samples, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) throw WorkError("cannot write " + path + ": " + sf_strerror(nullptr));
    // A short write counts as a failure.
    if (sf_writef_float(file.get(), samples.data(), static_cast<sf_count_t>(samples.size())) !=
        static_cast<sf_count_t>(samples.size()))
        throw WorkError("cannot write " + path + ": " + sf_strerror(file.get()));
}

}  // namespace tools
