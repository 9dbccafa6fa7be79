/*
 * Starts a headless Chromium child in a process group of its own and drives it by request and
 * answer over one end of a Unix socket pair, whose other end serves as the browser's descriptors 3
 * and 4. Call numbers each command, sends it NUL-terminated and keeps received bytes in pending_
 * until the answer with the same id arrives, dropping events and other answers on the way. Open,
 * Evaluate and Screenshot are built on Call, and the session string that Open returns must be
 * passed to the other two. The destructor asks the browser to close, then reaps it and kills its
 * group.
 */
#include "avatar/headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace avatar_files {

namespace {

using Clock = std::chrono::steady_clock;

// Shifts six bits per base64 character into an accumulator and emits a byte whenever eight or more
// are held; any other character, '=' padding included, is skipped. Example: "TQ==" gives T=19 and
// Q=16, so 12 bits are held after Q, one byte bits>>4 = 77 is emitted and the 4 leftover bits are
// dropped. Bits shifted out of the 32-bit accumulator do not matter, because each byte keeps only
// the low eight bits after the shift.
std::vector<unsigned char> DecodeBase64(const std::string& text) {
    std::vector<unsigned char> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            continue;  // padding
        bits = bits << 6 | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    return bytes;
}

}  // namespace

HeadlessChromium::HeadlessChromium(const std::string& program, const std::filesystem::path& profile,
                                   const std::filesystem::path& log, int width, int height) {
    std::filesystem::create_directories(profile);
    int ends[2];
    // Close-on-exec keeps both original descriptors out of the browser; only the dup2 copies at 3
    // and 4 survive the exec, because dup2 clears that flag.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair failed");
    const std::vector<std::string> arguments = {
        program, "--headless", "--no-sandbox", "--disable-gpu",
        // WebGL in software: SwiftShader, which Chromium takes only when asked to.
        "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-quic",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--disable-extensions", "--mute-audio",
        "--user-data-dir=" + profile.string(),
        "--window-size=" + std::to_string(width) + "," + std::to_string(height),
        "--remote-debugging-pipe", "about:blank"};
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A process group of its own, so that its helper processes end with it.
        setpgid(0, 0);
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int input = open("/dev/null", O_RDONLY);
        if (output < 0 || input < 0) _exit(127);
        dup2(input, 0);
        dup2(output, 1);
        dup2(output, 2);
        // The browser reads commands on 3 and writes answers on 4: both our socket's end.
        dup2(ends[1], 3);
        dup2(ends[1], 4);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so program must be a path to the executable.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    setpgid(pid_, pid_);
    // Dropping the parent's copy of the child's end means recv sees end-of-file once the browser
    // and its descriptors are gone.
    close(ends[1]);
    socket_ = ends[0];
}

HeadlessChromium::~HeadlessChromium() {
    if (socket_ >= 0) {
        try {
            // An empty session addresses the browser itself, and the answer is awaited for at most
            // 5 seconds.
            Call("Browser.close", nlohmann::json::object(), {}, 5);
        } catch (const std::exception&) {
            // Killed below if it does not end.
        }
        close(socket_);
    }
    if (pid_ <= 0) return;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Checks every 50 ms for up to 10 seconds; past that the whole group is killed and the browser
    // is reaped with a blocking wait.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Helpers that outlive the browser process go with its group.
    kill(-pid_, SIGKILL);
}

nlohmann::json HeadlessChromium::Call(const std::string& method, const nlohmann::json& params,
                                      const std::string& session, double seconds) {
    const int id = ++nextId_;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    text.push_back('\0');
    for (size_t sent = 0; sent < text.size();) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n = send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("the browser's pipe is closed (" + method + ")");
        sent += static_cast<size_t>(n);
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Messages already buffered are checked before any polling, so bytes left over from an
        // earlier Call are used first.
        for (size_t end; (end = pending_.find('\0')) != std::string::npos;) {
            const nlohmann::json answer =
                nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
            pending_.erase(0, end + 1);
            if (!answer.is_object() || answer.value("id", -1) != id) continue;  // events
            if (answer.contains("error"))
                throw std::runtime_error(method + ": " + answer["error"].dump());
            // An answer without a result gives an empty object.
            return answer.value("result", nlohmann::json::object());
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remaining time is truncated to milliseconds, so 0.4 ms left counts as none and ends
        // the wait.
        if (left.count() <= 0) throw std::runtime_error(method + ": no answer in time");
        pollfd readable{socket_, POLLIN, 0};
        // A time-out or an interrupted poll loops back to recheck the deadline.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) throw std::runtime_error("the browser closed its pipe (" + method + ")");
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::string HeadlessChromium::Open(const std::string& url) {
    const std::string target =
        Call("Target.createTarget", {{"url", "about:blank"}})["targetId"].get<std::string>();
    const std::string session =
        Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"]
            .get<std::string>();
    Call("Page.navigate", {{"url", url}}, session);
    return session;
}

nlohmann::json HeadlessChromium::Evaluate(const std::string& session,
                                          const std::string& expression) {
    const nlohmann::json result =
        Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
    return result["result"].value("value", nlohmann::json());
}

std::vector<unsigned char> HeadlessChromium::Screenshot(const std::string& session) {
    return DecodeBase64(
        Call("Page.captureScreenshot", {{"format", "png"}}, session)["data"].get<std::string>());
}

}  // namespace avatar_files
