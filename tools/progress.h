// Progress of long work on standard error, shown only when standard error is a terminal and the
// work has run for more than about a second.
#pragma once

#include <chrono>
#include <string>

namespace tools {

class Progress {
  public:
    Progress(std::string label, long total);
    ~Progress();  // clears the line it drew
    void Update(long done);

  private:
    std::string label_;
    long total_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace tools
