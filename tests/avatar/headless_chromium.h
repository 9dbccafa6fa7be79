// Headless Chromium for tests, driven over its DevTools pipe (--remote-debugging-pipe: the browser
// reads commands on its descriptor 3 and writes answers and events on 4, each JSON message ended
// by a NUL byte). It runs with a profile of its own, renders WebGL in software (SwiftShader) and
// reaches nothing but the pages it is sent to.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace avatar_files {

class HeadlessChromium {
  public:
    // Starts the browser (program) with an empty profile folder and its output into log; throws
    // std::runtime_error when it cannot be started.
    HeadlessChromium(const std::string& program, const std::filesystem::path& profile,
                     const std::filesystem::path& log, int width, int height);
    // Closes the browser; kills its process group when it does not end within seconds.
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Opens url in a new page; returns the page's session.
    std::string Open(const std::string& url);
    // Sends a command and waits up to `seconds` for its answer; returns its result. Throws
    // std::runtime_error for an error answer, a closed pipe and a time-out.
    nlohmann::json Call(const std::string& method, const nlohmann::json& params,
                        const std::string& session = {}, double seconds = 30);
    // The value of a JavaScript expression in the page.
    nlohmann::json Evaluate(const std::string& session, const std::string& expression);
    // The page as PNG bytes.
    std::vector<unsigned char> Screenshot(const std::string& session);

  private:
    pid_t pid_ = -1;
    int socket_ = -1;
    int nextId_ = 0;
    std::string pending_;  // received bytes not yet split into messages
};

}  // namespace avatar_files
