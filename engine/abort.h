// Exceptions the host raises: an exception that a kernel raised through burst_abort, and the
// host's own report of scratch memory a job left behind.
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

// burst_abort(type, message): thrown from inside the kernel, caught at the call boundary and
// rethrown on the thread that started the job.
class KernelAbort : public std::runtime_error {
  public:
    KernelAbort(std::string type, std::string message)
        : std::runtime_error(type + ": " + message),
          type_(std::move(type)),
          message_(std::move(message)) {}
    const std::string& type() const { return type_; }
    const std::string& message() const { return message_; }

  private:
    std::string type_;
    std::string message_;
};

// A job returned normally but left scratch memory (label Temp) unreleased.
class ScratchLeak : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace engine
