// Files that jobcore-run writes, and its standard streams.
//
// An output file is written to a temporary file beside the target and renamed over the target
// only when every byte has reached it, so a reader sees the old file or the new one, never a
// fragment left by a full disk or an error half-way.
#pragma once

#include <fstream>
#include <string>

namespace app {

class OutputFile {
  public:
    // Creates the temporary file in the target's folder; throws WorkError naming the target when
    // it cannot be created.
    explicit OutputFile(std::string path);
    // Removes the temporary file unless Commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& stream() { return stream_; }
    const std::string& path() const { return path_; }

    // Flushes and closes the temporary file and renames it over the target. Throws WorkError
    // ("cannot write PATH: reason") and leaves the target untouched when any byte did not arrive.
    void Commit();

    // Removes the temporary file and throws WorkError ("cannot write PATH: reason"), the reason
    // taken from an errno value (none for 0).
    [[noreturn]] void Fail(int error);

  private:
    std::string path_;
    std::string temporary_;
    std::ofstream stream_;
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
