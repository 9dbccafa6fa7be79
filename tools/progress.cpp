/*
 * Draws a percentage on standard error, overwriting its own line with a carriage return. It draws
 * only to a terminal, only after a second of work and at most every 100 ms. The destructor blanks
 * the line.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

namespace tools {

// total is raised to at least 1 so Update never divides by zero.
Progress::Progress(std::string label, long total)
    : label_(std::move(label)),
      total_(total > 0 ? total : 1),
      terminal_(isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() {
    if (drawn_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size() + 12), "");
}

void Progress::Update(long done) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    drawn_ = true;
    // For example, 37 done of 148 gives 3700 / 148 = 25%.
    std::fprintf(stderr, "\r%s %3ld%%", label_.c_str(), 100 * done / total_);
    std::fflush(stderr);
}

}  // namespace tools
