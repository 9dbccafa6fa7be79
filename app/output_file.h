// Files that jobcore-run writes, and its standard streams.
//
// Every output goes through OutputFile, which writes what the path names without destroying it:
//  - a regular file (or a new one) is written to a temporary file beside it and renamed over it
//    only when every byte has reached it, so a reader sees the old file or the new one, never a
//    fragment left by a full disk, an error or a signal half-way. The new file keeps the old
//    one's permissions, and its owner and group where the user may set them. A symbolic link is
//    followed: the file it names is replaced in its own folder and the link stays.
//  - anything else (a device such as /dev/null, a FIFO, a terminal, the program's own standard
//    output as /dev/stdout) is opened for writing as it is and written straight into: it is
//    never replaced, and what was written before an error stays written.
//  - "-" is the program's standard output (see GiveStandardOutputToData).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace app {

// Whether an output path is "-": standard output.
bool IsStandardOutputPath(const std::string& path);

// Gives the program's standard output to the output among `paths` that is "-", if one is: from
// then on what the program prints (its summary, its lines) goes to standard error, so that the
// data arrives alone and unmixed. A command calls this before it prints anything; empty paths
// (options not given) are skipped. Throws UsageError when more than one path is "-".
void GiveStandardOutputToData(const std::vector<std::string>& paths);

// Refuses "-" as the folder of an option that writes several files, such as --png DIR
// (UsageError): a folder of files cannot go to standard output.
void CheckOutputFolder(const std::string& path, const std::string& option);

// Creates an output folder (with its parents) after CheckOutputFolder. Throws WorkError ("cannot
// create PATH: reason") when the folder cannot be made.
void CreateOutputFolder(const std::string& path, const std::string& option);

// An output in messages: the path, or "standard output" for "-".
std::string OutputName(const std::string& path);

class OutputFile {
  public:
    // Opens the output as the header describes; throws WorkError ("cannot write PATH: reason")
    // when it cannot be opened or created.
    explicit OutputFile(std::string path);
    // Removes the temporary file unless Commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& stream() { return stream_; }
    const std::string& path() const { return path_; }
    // The output in messages: the path, or "standard output".
    const std::string& name() const { return name_; }

    // Writes out what is buffered and completes the output: a temporary file is renamed over the
    // target. Throws WorkError ("cannot write PATH: reason") and leaves a replaced target
    // untouched when any byte did not arrive.
    void Commit();

    // Removes the temporary file and throws WorkError ("cannot write PATH: reason"). Without a
    // reason, the reason is why the first failed write failed, if one did.
    [[noreturn]] void Fail(const std::string& reason = {});
    [[noreturn]] void Fail(int error);  // the reason taken from an errno value (none for 0)

  private:
    enum class Kind { Replaced, Direct, StandardOutput };
    class DescriptorBuffer;

    void OpenStandardOutput();
    void OpenDirect();
    void OpenStandardStream(int stream);
    void OpenReplacement(const struct stat* old);  // old: the file there, or none

    std::string path_;
    std::string name_;
    Kind kind_ = Kind::Replaced;
    std::string temporary_;  // Kind::Replaced: the file being written, until it is renamed
    std::string target_;     // Kind::Replaced: the file renamed over (a link followed)
    int slot_ = -1;          // the temporary file's place in the list removed on signals
    int descriptor_ = -1;
    std::unique_ptr<DescriptorBuffer> buffer_;
    std::ostream stream_;
    bool committed_ = false;
};

// Occupies each of the descriptors 0, 1 and 2 that is closed with /dev/null, opened so that any
// use of it fails (standard input write-only, the outputs read-only): a file the program opens
// later can then never become its standard output, and a closed standard output fails every
// write as a full one does. Call first thing in main().
void OccupyClosedStandardDescriptors();

// Flushes standard output. Returns an empty string when everything written to it arrived,
// otherwise the reason it failed.
std::string FlushStandardOutput();

}  // namespace app
