// Audio files for jobcore-run: any format libsndfile reads, mixed down to one channel and read in
// blocks, so that memory does not depend on the file's length.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct MonoAudio {
    std::vector<float> samples;
    int sampleRate = 0;
};

// Reads a sound file block by block and averages its channels.
class AudioReader {
  public:
    // Opens the file ("-" reads standard input). Throws WorkError naming the file for a missing,
    // unreadable or non-audio file, a directory, and a file (or standard input redirected from
    // one) whose header announces more audio data than the file holds: libsndfile would read
    // such a file as far as it goes, while the same bytes through a pipe end before the frames
    // announced, which is an error.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const std::string& path() const { return path_; }  // "standard input" for "-"
    // Whether opening the path again gives the same audio: a regular file named by its path, not
    // standard input, a pipe or a device.
    bool reopenable() const { return reopenable_; }
    int sampleRate() const { return info_.samplerate; }
    // What the header says; only a hint (for progress), since a header may claim anything.
    int64_t claimedFrames() const { return info_.frames; }

    // Replaces mono with the next frames, at most maxFrames of them; returns false at the end.
    // Throws WorkError naming the file when the data cannot be decoded, ends before the frames
    // its header announces, or holds a sample that is not a finite number (a float file can hold
    // NaN and infinity, and channels can sum beyond single precision).
    bool Read(std::vector<float>& mono, size_t maxFrames = 8192);

  private:
    std::string path_;  // as messages name it
    bool pipe_;
    bool reopenable_ = false;
    SF_INFO info_{};
    uint64_t framesRead_ = 0;
    SNDFILE* file_ = nullptr;
    std::vector<float> interleaved_;
};

// Writes 16-bit PCM WAV; throws WorkError when the file cannot be written.
void WriteWav(const std::string& path, const std::vector<float>& samples, int sampleRate);

}  // namespace app
