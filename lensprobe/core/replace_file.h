#pragma once

#include <filesystem>
#include <string_view>

namespace lensprobe {

// Writes the bytes to a new temporary file beside the target and renames it over the target, so
// a reader sees the old contents or the new ones, never a half-written file. Returns false (and
// leaves no temporary file) when any step fails.
bool ReplaceFile(const std::filesystem::path& target, std::string_view contents);

}  // namespace lensprobe
