#include "app/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/errors.h"

namespace app {

namespace {

// The permissions a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    const std::filesystem::path target(path_);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) Fail(errno);
    temporary_ = name.data();
    const bool ready = ::fchmod(descriptor, NewFileMode()) == 0;
    const int error = errno;
    ::close(descriptor);
    if (!ready) Fail(error);
    stream_.open(temporary_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream_.is_open()) Fail(errno);
}

OutputFile::~OutputFile() {
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::Commit() {
    errno = 0;
    stream_.flush();
    const bool written = stream_.good();
    const int writeError = errno;
    stream_.close();
    if (!written || stream_.fail()) Fail(writeError != 0 ? writeError : errno);
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(errno);
    committed_ = true;
}

void OutputFile::Fail(int error) {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    throw WorkError("cannot write " + path_ +
                    (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

void OccupyClosedStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
        // open() takes the lowest free descriptor: the closed one, as the lower ones are open.
        if (opened >= 0 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

std::string FlushStandardOutput() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) return {};
    return error != 0 ? std::strerror(error) : "an earlier write failed";
}

}  // namespace app
