// Runs a program with arguments and captures its exit status, standard output and standard error;
// or starts it, watches its output while it runs, signals it and collects the result.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    long maxRssKb = 0;  // the program's peak resident memory
};

// Where the program's standard output goes, and how large a file it may write.
struct RunOptions {
    // Captured: a pipe; Terminal: a pseudo-terminal, read like the pipe.
    enum class Output { Captured, Terminal, Closed, File };
    Output output = Output::Captured;
    std::string outputFile;         // Output::File: opened for writing, e.g. /dev/full
    long fileSizeLimit = -1;        // bytes (RLIMIT_FSIZE, writes beyond fail); -1: no limit
    std::string inputFile;          // standard input, when not empty (otherwise /dev/null)
    bool inputThroughPipe = false;  // inputFile arrives through a pipe, not as the file itself
    // Bounds that make a run which would exhaust the machine fail fast, as prlimit does: CPU
    // seconds (RLIMIT_CPU; the program then dies of SIGXCPU) and memory in MB (RLIMIT_AS; under
    // the sanitizers, which reserve terabytes of address space, their hard_rss_limit_mb).
    int cpuSeconds = -1;
    long memoryMb = -1;
};

// A program started in the background with its output captured.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const RunOptions& options = {});
    // Kills the program if it still runs.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Reads output until standard output holds the text; false when the program ended or the
    // time ran out first.
    bool WaitForOutput(const std::string& text, double seconds);
    // What the program wrote to standard output so far (as far as WaitForOutput has read).
    const std::string& output() const { return result_.out; }
    void Signal(int signal);
    // Reads the rest of the output and waits for the program; after `seconds` (when positive)
    // it is killed, and the result says so by its status.
    ProgramResult Finish(double seconds = 0);

  private:
    // Reads what is available within the time; false once both outputs are closed.
    bool ReadOutput(int milliseconds);

    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
    ProgramResult result_;
    bool finished_ = false;
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options = {});

}  // namespace testing_support
