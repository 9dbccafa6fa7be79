// Audio files for jobcore-run: any format libsndfile reads, mixed down to one channel.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct MonoAudio {
    std::vector<float> samples;
    int sampleRate = 0;
};

// Reads the file and averages its channels. Throws WorkError naming the file for a missing,
// unreadable or non-audio file.
MonoAudio ReadMonoAudio(const std::string& path);

// Writes 16-bit PCM WAV; throws WorkError when the file cannot be written.
void WriteWav(const std::string& path, const std::vector<float>& samples, int sampleRate);

}  // namespace tools
