#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace lensprobe {

// The tool's progress log. Each line reads "log_message: INFO: " followed by the message encoded
// in cp932 and written as a bytes literal, e.g. log_message: INFO: b'Start Lensprobe'. Lines end
// with the platform's text line end and are flushed at once, so a run that stops early keeps
// every line written before.
class Logger {
  public:
    // Opens (and truncates) the log file. If it cannot be opened the logger stays off and the
    // tool runs on without a log.
    void create_file(const std::filesystem::path& path);
    // Writes one line; does nothing while the logger is off.
    void log_message(std::string_view text);

  private:
    bool enabled = false;  // on when the log file could be set up
    std::ofstream channel;
};

}  // namespace lensprobe
