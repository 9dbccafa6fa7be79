#include "app/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/errors.h"

namespace app {

namespace {

// ---- temporary files removed when a signal ends the program ------------------------------------
//
// A signal whose default action ends the program (Ctrl-C, kill, a closed pipe, a hang-up, a CPU
// or file-size limit) would leave the temporary files of the outputs being written. While one
// exists its path sits in a fixed table that the handler reads without locks or allocation; the
// handler removes every file listed, restores the default action and lets the signal end the
// program as it would have. The targets are untouched: a temporary file is only renamed over one
// when it is complete.

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                  SIGALRM, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2};

enum SlotState : int { kFree, kFilling, kLive };
struct TemporarySlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
TemporarySlot temporarySlots[32];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

extern "C" void RemoveTemporariesAndEnd(int signal) {
    for (TemporarySlot& slot : temporarySlots)
        if (slot.state.load(std::memory_order_acquire) == kLive) ::unlink(slot.path);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its handler runs: raised again, it takes its default action
    // as soon as the handler returns.
    ::raise(signal);
}

// Installs the handler for each ending signal that still has its default action: a signal the
// program was started with ignored stays ignored (nohup), and a handler of the program's own
// stays in place.
void RemoveTemporariesOnSignals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal : kEndingSignals) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
                current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = RemoveTemporariesAndEnd;
            sigfillset(&action.sa_mask);  // no second signal interrupts the removal
            ::sigaction(signal, &action, nullptr);
        }
    });
}

// Lists a temporary file for removal on signals; returns its slot, or -1 when none is free.
int ListTemporary(const char* path) {
    if (std::strlen(path) >= PATH_MAX) return -1;
    for (int i = 0; i < static_cast<int>(std::size(temporarySlots)); ++i) {
        int expected = kFree;
        if (!temporarySlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::strcpy(temporarySlots[i].path, path);
        temporarySlots[i].state.store(kLive, std::memory_order_release);
        return i;
    }
    return -1;
}

void UnlistTemporary(int slot) {
    if (slot >= 0) temporarySlots[slot].state.store(kFree, std::memory_order_release);
}

// Creates the temporary file from a mkstemp pattern and lists it, with the ending signals blocked
// in this thread in between: a signal sent to the program then goes to a thread not blocking it,
// usually an idle worker, and a temporary file can only be missed in the microseconds between its
// creation and its listing. Returns the descriptor (or -1 with errno set) and the slot.
int CreateListedTemporary(std::vector<char>& pattern, int& slot) {
    RemoveTemporariesOnSignals();
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    const int error = errno;
    slot = descriptor >= 0 ? ListTemporary(pattern.data()) : -1;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return descriptor;
}

// ---- standard output as an output ---------------------------------------------------------------

// The program's original standard output once an output "-" has taken it, and whether an
// OutputFile writes into it.
int dataDescriptor = -1;
bool dataTaken = false;

int ClaimStandardOutput() {
    if (dataDescriptor >= 0) return dataDescriptor;
    std::fflush(stdout);
    dataDescriptor = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (dataDescriptor < 0)
        throw WorkError(std::string("cannot write to standard output: ") + std::strerror(errno));
    // What the program prints from now on goes where its messages go.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return dataDescriptor;
}

// ---- the file a path names ------------------------------------------------------------------

// The permissions a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The path with the symbolic links of its last part followed (those of its folders are followed
// by the system as it opens them): the file that writing the path would write, which need not
// exist yet. Returns an empty string with errno set when a link cannot be read or they loop.
std::string FollowLinks(std::string path) {
    for (int followed = 0; followed < 40; ++followed) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return {};
        if (length >= static_cast<ssize_t>(target.size())) {
            errno = ENAMETOOLONG;
            return {};
        }
        const std::filesystem::path link(std::string(target.data(), static_cast<size_t>(length)));
        path = link.is_absolute() ? link.string()
                                  : (std::filesystem::path(path).parent_path() / link).string();
    }
    errno = ELOOP;
    return {};
}

// Which of standard output and standard error, when either is this regular file: a path such as
// /dev/stdout that names the program's own redirected output. Writing into that descriptor keeps
// its position and append mode, where replacing the file would lose what the program prints.
int StandardStreamOf(const struct stat& file) {
    for (int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (::fstat(descriptor, &stream) == 0 && S_ISREG(stream.st_mode) &&
            stream.st_dev == file.st_dev && stream.st_ino == file.st_ino)
            return descriptor;
    }
    return -1;
}

// Gives the new file the old one's owner and group where the user may (any user keeps his own;
// a user who belongs to the file's group keeps it), its permissions (without set-user and
// set-group ID when the owner could not be kept), and its access control list if it has one.
// Returns 0, or the errno of a step that must not fail.
int KeepAttributes(int descriptor, const struct stat& old, const std::string& oldPath) {
    struct stat now;
    if (::fstat(descriptor, &now) != 0) return errno;
    bool ownerKept = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    if (!ownerKept) ownerKept = ::fchown(descriptor, old.st_uid, old.st_gid) == 0;
    if (!ownerKept && now.st_uid == old.st_uid)
        ownerKept = ::fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) == 0;
    mode_t mode = old.st_mode & 07777;
    if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (::fchmod(descriptor, mode) != 0) return errno;
    constexpr const char* kAccessAcl = "system.posix_acl_access";
    const ssize_t size = ::getxattr(oldPath.c_str(), kAccessAcl, nullptr, 0);
    if (size > 0) {
        std::vector<char> acl(static_cast<size_t>(size));
        const ssize_t read = ::getxattr(oldPath.c_str(), kAccessAcl, acl.data(), acl.size());
        // Best effort, as cp -p does: a file system without ACLs keeps the permissions above.
        if (read > 0) ::fsetxattr(descriptor, kAccessAcl, acl.data(), static_cast<size_t>(read), 0);
    }
    return 0;
}

}  // namespace

// Buffers the stream's bytes and writes them to a descriptor, all of them or an error: the
// errno of the first write that failed is kept for the message, and after it nothing more is
// written (the stream fails).
class OutputFile::DescriptorBuffer : public std::streambuf {
  public:
    explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor), space_(kSize) {
        setp(space_.data(), space_.data() + space_.size());
    }
    int error() const { return error_; }
    bool failed() const { return failed_; }

    // Writes out what is buffered; false when a write failed, now or before.
    bool Drain() {
        const bool written = WriteAll(pbase(), static_cast<size_t>(pptr() - pbase()));
        setp(space_.data(), space_.data() + space_.size());
        return written;
    }

  protected:
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (count > epptr() - pptr()) {
            if (!Drain()) return 0;
            // A piece larger than the buffer goes straight to the descriptor.
            if (count >= static_cast<std::streamsize>(kSize))
                return WriteAll(bytes, static_cast<size_t>(count)) ? count : 0;
        }
        std::memcpy(pptr(), bytes, static_cast<size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }

    int sync() override { return Drain() ? 0 : -1; }

  private:
    static constexpr size_t kSize = 1 << 16;

    bool WriteAll(const char* bytes, size_t count) {
        while (count > 0 && !failed_) {
            const ssize_t written = ::write(descriptor_, bytes, count);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                failed_ = true;
                error_ = written < 0 ? errno : EIO;
                break;
            }
            bytes += written;
            count -= static_cast<size_t>(written);
        }
        return !failed_;
    }

    int descriptor_;
    std::vector<char> space_;
    bool failed_ = false;
    int error_ = 0;
};

bool IsStandardOutputPath(const std::string& path) {
    return path == "-";
}

void GiveStandardOutputToData(const std::vector<std::string>& paths) {
    int named = 0;
    for (const std::string& path : paths) named += IsStandardOutputPath(path);
    if (named > 1) throw UsageError("only one output can go to standard output ('-')");
    if (named == 1) ClaimStandardOutput();
}

void CheckOutputFolder(const std::string& path, const std::string& option) {
    if (IsStandardOutputPath(path))
        throw UsageError(option +
                         " writes a folder of files, which cannot go to standard output ('-')");
}

void CreateOutputFolder(const std::string& path, const std::string& option) {
    CheckOutputFolder(path, option);
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw WorkError("cannot create " + path + ": " + error.message());
}

std::string OutputName(const std::string& path) {
    return IsStandardOutputPath(path) ? "standard output" : path;
}

OutputFile::OutputFile(std::string path)
    : path_(std::move(path)), name_(OutputName(path_)), stream_(nullptr) {
    if (IsStandardOutputPath(path_)) {
        OpenStandardOutput();
    } else {
        struct stat status;
        const bool exists = ::stat(path_.c_str(), &status) == 0;
        if (!exists && errno != ENOENT) Fail(errno);
        if (exists && !S_ISREG(status.st_mode))
            OpenDirect();
        else if (const int stream = exists ? StandardStreamOf(status) : -1; stream >= 0)
            OpenStandardStream(stream);
        else
            OpenReplacement(exists ? &status : nullptr);
    }
    buffer_ = std::make_unique<DescriptorBuffer>(descriptor_);
    stream_.rdbuf(buffer_.get());
}

void OutputFile::OpenStandardOutput() {
    if (dataTaken) throw UsageError("only one output can go to standard output ('-')");
    kind_ = Kind::StandardOutput;
    descriptor_ = ClaimStandardOutput();
    dataTaken = true;
}

// A device, a FIFO, a terminal, a socket or a folder: written into as it is, never created or
// replaced (open() says why a folder or a socket cannot be).
void OutputFile::OpenDirect() {
    kind_ = Kind::Direct;
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor_ < 0) Fail(errno);
    struct stat status;
    if (::fstat(descriptor_, &status) != 0) Fail(errno);
    if (S_ISREG(status.st_mode)) Fail("it was replaced by a regular file while being opened");
}

void OutputFile::OpenStandardStream(int stream) {
    kind_ = Kind::Direct;
    descriptor_ = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
    if (descriptor_ < 0) Fail(errno);
}

// A regular file, or none yet: a temporary file beside the file the path leads to, with the old
// file's attributes.
void OutputFile::OpenReplacement(const struct stat* old) {
    kind_ = Kind::Replaced;
    target_ = FollowLinks(path_);
    if (target_.empty()) Fail(errno);
    // A file the user may not write is not replaced either.
    if (old != nullptr && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
        Fail(errno);
    const std::filesystem::path target(target_);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    descriptor_ = CreateListedTemporary(name, slot_);
    if (descriptor_ < 0) Fail(errno);
    temporary_ = name.data();
    const int error = old != nullptr ? KeepAttributes(descriptor_, *old, target_)
                                     : (::fchmod(descriptor_, NewFileMode()) == 0 ? 0 : errno);
    if (error != 0) Fail(error);
}

OutputFile::~OutputFile() {
    if (committed_) return;
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    UnlistTemporary(slot_);
}

void OutputFile::Commit() {
    stream_.flush();
    if (!stream_ || buffer_->failed()) Fail();
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // A file system may report a failed write only when the file is closed (NFS, quotas).
    if (::close(descriptor) != 0 && errno != EINTR) Fail(errno);
    if (kind_ == Kind::Replaced) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(errno);
        temporary_.clear();
        UnlistTemporary(slot_);
        slot_ = -1;
    }
    committed_ = true;
}

void OutputFile::Fail(const std::string& reason) {
    std::string why = reason;
    if (why.empty() && buffer_ && buffer_->error() != 0) why = std::strerror(buffer_->error());
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    UnlistTemporary(slot_);
    slot_ = -1;
    committed_ = true;  // nothing is left for the destructor to do
    throw WorkError((kind_ == Kind::StandardOutput ? std::string("cannot write to standard output")
                                                   : "cannot write " + path_) +
                    (why.empty() ? std::string() : ": " + why));
}

void OutputFile::Fail(int error) {
    Fail(error != 0 ? std::string(std::strerror(error)) : std::string());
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
    return error != 0 ? std::string(std::strerror(error)) : "an earlier write failed";
}

}  // namespace app
