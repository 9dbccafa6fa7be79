/*
 * ReplaceFile writes the contents to a sibling file with a random suffix and renames it over the
 * target. It removes that temporary when either step fails. FileSteps wraps each file-system call
 * and reports failure by its return value rather than by throwing.
 */
#include "replace_file.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace lensprobe {

namespace {

std::string RandomSuffix() {
    std::random_device device;
    // One draw is shifted into the high half and XORed with another, and the result is written as
    // sixteen hex digits after ".tmp-".
    const uint64_t value = (uint64_t{device()} << 32) ^ device();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix = ".tmp-";
    for (int shift = 60; shift >= 0; shift -= 4) suffix += kHex[(value >> shift) & 0xF];
    return suffix;
}

}  // namespace

bool FileSteps::Write(const std::filesystem::path& path, std::string_view contents) const {
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) return false;
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    file.close();
    // Checked after close, so a failure to flush the buffered bytes also counts as a failed write.
    return !file.fail();
}

bool FileSteps::Rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}

void FileSteps::Remove(const std::filesystem::path& path) const {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool ReplaceFile(const std::filesystem::path& target, std::string_view contents,
                 const FileSteps& steps) {
    std::filesystem::path temporary = target;
    temporary += RandomSuffix();
    if (steps.Write(temporary, contents) && steps.Rename(temporary, target)) return true;
    steps.Remove(temporary);
    return false;
}

}  // namespace lensprobe
