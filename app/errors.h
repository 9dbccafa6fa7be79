// The two ways the application's work fails, which the commands turn into exit statuses.
#pragma once

#include <stdexcept>

namespace app {

// Bad usage: unknown option, missing or malformed value, settings that cannot work (exit status 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The work itself failed: unreadable file, wrong format, ... (exit status 1).
class WorkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace app
