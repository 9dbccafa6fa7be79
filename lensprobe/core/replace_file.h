#pragma once

#include <filesystem>
#include <string_view>

namespace lensprobe {

// The file-system steps that ReplaceFile takes. This class takes them on the real file system; a
// test derives from it to make a step fail.
class FileSteps {
  public:
    virtual ~FileSteps() = default;
    // Creates the file (truncating one that exists) and writes the bytes to it. False when it
    // cannot be created or not every byte reached it; part of them may have.
    virtual bool Write(const std::filesystem::path& path, std::string_view contents) const;
    // Renames the file over the target, replacing it; false when that fails.
    virtual bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
    // Removes the file if it exists.
    virtual void Remove(const std::filesystem::path& path) const;
};

// Writes the bytes to a new temporary file beside the target and renames it over the target, so
// a reader sees the old contents or the new ones, never a half-written file. Returns false (and
// leaves no temporary file) when any step fails.
bool ReplaceFile(const std::filesystem::path& target, std::string_view contents,
                 const FileSteps& steps = FileSteps());

}  // namespace lensprobe
