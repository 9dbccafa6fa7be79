#pragma once

// What the tool writes, as the tests expect it.

#include <string>
#include <vector>

namespace lensprobe::testing {

inline constexpr char kEmptyDocument[] =
    R"({"connected_cameras": {}, "camera_supported_resolutions": {}})";

// Log lines for messages whose bytes literal is the text itself in apostrophes (no apostrophe,
// backslash or byte outside printable ASCII; escapes may be written out in the text).
inline std::vector<std::string> Logged(const std::vector<std::string>& messages) {
    std::vector<std::string> lines;
    for (const std::string& message : messages)
        lines.push_back("log_message: INFO: b'" + message + "'");
    return lines;
}

// The log of a whole run: the messages every run starts and ends with, these in between.
inline std::vector<std::string> RunLog(const std::vector<std::string>& listingMessages) {
    std::vector<std::string> messages = {"Start Lensprobe", "Get Connected Cameras"};
    messages.insert(messages.end(), listingMessages.begin(), listingMessages.end());
    messages.insert(messages.end(), {"Save data", "Print data", "Done!"});
    return Logged(messages);
}

}  // namespace lensprobe::testing
