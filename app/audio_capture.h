// Audio captured from a microphone: one source of a PulseAudio server (or of PipeWire's PulseAudio
// service), one channel of floats at the source's own rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace app {

class AudioCapture {
  public:
    // Connects and finds the source (the server's default when device is empty) and its rate.
    // Throws WorkError with one line when there is no server or no such input.
    explicit AudioCapture(const std::string& device);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    const std::string& name() const;
    int rate() const;

    // Starts recording, asking the server for fragments of fragmentBytes; returns the fragment
    // size the server granted.
    uint32_t Start(uint32_t fragmentBytes);
    // Fills samples with the next count samples, waiting for them; throws WorkError when the input
    // goes away.
    void Read(float* samples, size_t count);

  private:
    class Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace app
