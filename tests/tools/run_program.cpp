/*
 * Starts a program in a forked child whose standard output and error go to pipes (standard output
 * optionally to a pseudo-terminal, a file or nowhere), whose input is a file or /dev/null, and
 * whose resource limits are set just before execve. The parent keeps only the two reading ends in
 * fds_. ReadOutput polls both ends and appends what it reads to result_ until both reach end of
 * file. WaitForOutput and Finish loop over it, and Finish then reaps the child with wait4 to fill
 * in the status and peak memory. The destructor kills and reaps a child that Finish has not yet
 * collected.
 */
#include "tools/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "engine/recorder.h"

namespace testing_support {

RunningProgram::RunningProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const RunOptions& options) {
    // The program's environment, prepared before the fork. The suite's record of the variants run
    // is not the program's output: under a file-size limit it would be cut mid-line, so such a run
    // keeps none.
    const std::string dropped = std::string(engine::kVariantRecordVariable) + "=";
    std::vector<char*> environment;
    // Only the pointers of environ are copied. The prefix test with rfind(…, 0) matches only at
    // the start of a variable. With no file-size limit (-1), every variable is kept.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (options.fileSizeLimit < 0 || std::string_view(*variable).rfind(dropped, 0) != 0)
            environment.push_back(*variable);
#ifdef JOBCORE_SANITIZED
    // The sanitizers' own memory bound, added to their options.
    std::vector<std::string> sanitizerOptions;
    if (options.memoryMb > 0)
        for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* given = std::getenv(name);
            // For example, ASAN_OPTIONS=detect_leaks=0 with 512 MB becomes
            // ASAN_OPTIONS=detect_leaks=0:hard_rss_limit_mb=512; an unset or empty value gets no
            // colon.
            sanitizerOptions.push_back(std::string(name) + "=" + (given ? given : "") +
                                       (given && *given ? ":" : "") +
                                       "hard_rss_limit_mb=" + std::to_string(options.memoryMb));
        }
    for (std::string& variable : sanitizerOptions) {
        // The name keeps its '=', so ASAN_OPTIONS= cannot match a longer variable name. The
        // inherited entry is erased before the new one is pushed. The data() pointers stay valid
        // because sanitizerOptions is not resized afterwards and lives until execve.
        const std::string name = variable.substr(0, variable.find('=') + 1);
        std::erase_if(environment, [&](char* e) { return std::string_view(e).starts_with(name); });
        environment.push_back(variable.data());
    }
#endif
    // execve needs the array to end with a null pointer.
    environment.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    if (options.output == RunOptions::Output::Terminal) {
        close(outPipe[0]);
        close(outPipe[1]);
        // The pty's master takes the reading slot and its slave the writing slot, so the rest of
        // the code treats the terminal like the pipe.
        if (openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // After dup2, the child closes its copies so that the only writing ends it holds are its
        // standard output and error.
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        int input =
            open(options.inputFile.empty() ? "/dev/null" : options.inputFile.c_str(), O_RDONLY);
        // A missing input file yields status 127, the same as a failed execve.
        if (input < 0) _exit(127);
        if (options.inputThroughPipe) {
            // A feeder process copies the file into a pipe that becomes standard input.
            int feed[2];
            if (pipe(feed) != 0) _exit(127);
            if (fork() == 0) {
                // Only the pipe: the test reads the outputs until every holder has closed them.
                close(feed[0]);
                close(STDOUT_FILENO);
                close(STDERR_FILENO);
                char buffer[65536];
                for (ssize_t n; (n = read(input, buffer, sizeof buffer)) > 0;)
                    if (write(feed[1], buffer, static_cast<size_t>(n)) != n) break;
                _exit(0);
            }
            // Closing its write end means the program sees end of file as soon as the feeder
            // exits.
            close(feed[1]);
            close(input);
            input = feed[0];
        }
        dup2(input, STDIN_FILENO);
        close(input);
        // The program starts as a shell starts it: with the default action for the signals it
        // may meet, whatever the test runner ignores.
        for (int ending : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(ending, SIG_DFL);
        if (options.output == RunOptions::Output::Closed) close(STDOUT_FILENO);
        if (options.output == RunOptions::Output::File) {
            const int file = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0) _exit(127);
            dup2(file, STDOUT_FILENO);
            close(file);
        }
        if (options.cpuSeconds > 0) {
            // Soft and hard limits are equal, so the program cannot raise them.
            const rlimit limit{static_cast<rlim_t>(options.cpuSeconds),
                               static_cast<rlim_t>(options.cpuSeconds)};
            setrlimit(RLIMIT_CPU, &limit);
        }
#ifndef JOBCORE_SANITIZED
        if (options.memoryMb > 0) {
            // Shifting by 20 converts MB to bytes: 512 gives 536870912.
            const rlimit limit{static_cast<rlim_t>(options.memoryMb) << 20,
                               static_cast<rlim_t>(options.memoryMb) << 20};
            setrlimit(RLIMIT_AS, &limit);
        }
#endif
        if (options.fileSizeLimit >= 0) {
            // A write beyond the limit then fails with EFBIG, as one on a full disk does.
            signal(SIGXFSZ, SIG_IGN);
            // A limit of 0 makes every write to a regular file fail.
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execve(program.c_str(), argv.data(), environment.data());
        // Reached only when execve fails.
        _exit(127);
    }
    // Without closing these write ends, the parent's reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    fds_[0] = outPipe[0];
    fds_[1] = errPipe[0];
}

RunningProgram::~RunningProgram() {
    if (!finished_) {
        // Finish then drains the pipes and reaps the child, so no zombie is left.
        kill(pid_, SIGKILL);
        Finish();
    }
}

bool RunningProgram::ReadOutput(int milliseconds) {
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    std::string* sinks[2] = {&result_.out, &result_.err};
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    // A timeout or a poll error returns true, so callers keep looping; -1 waits with no timeout.
    if (poll(fds, 2, milliseconds) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
        // POLLHUP is included so that a hung-up end is read: the read returns 0 (or -1 with EIO on
        // a terminal), and that end is closed.
        if (fds_[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        // A terminal's reading side fails with EIO once the program has closed it.
        const ssize_t n = read(fds_[i], buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(n));
        } else {
            close(fds_[i]);
            fds_[i] = -1;
        }
    }
    return fds_[0] >= 0 || fds_[1] >= 0;
}

bool RunningProgram::WaitForOutput(const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (result_.out.find(text) == std::string::npos) {
        // The deadline is checked between 20 ms reads. The method returns false as soon as both
        // outputs close without the text appearing.
        if (std::chrono::steady_clock::now() > deadline || !ReadOutput(20)) return false;
    }
    return true;
}

void RunningProgram::Signal(int signal) {
    // Once the child is reaped, its pid may belong to another process.
    if (!finished_) kill(pid_, signal);
}

ProgramResult RunningProgram::Finish(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // With seconds at 0, poll blocks until output arrives. With a positive value, reads come in 20
    // ms slices; after the deadline the child gets one SIGKILL, and setting seconds to 0 turns the
    // rest into blocking reads until end of file.
    while (ReadOutput(seconds > 0 ? 20 : -1))
        if (seconds > 0 && std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            seconds = 0;
        }
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    finished_ = true;
    result_.maxRssKb = usage.ru_maxrss;
    // A death by SIGKILL (9) gives 137, as a shell's $? shows it.
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result_;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options) {
    // The temporary is destroyed after Finish has set finished_, so its destructor sends no kill.
    return RunningProgram(program, arguments, options).Finish();
}

}  // namespace testing_support
