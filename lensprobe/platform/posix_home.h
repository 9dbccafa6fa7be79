#pragma once

#include <filesystem>

namespace lensprobe {

// The user's home directory: $HOME when set, else the home of the user's account entry. Throws
// when neither is known.
std::filesystem::path HomeDirectory();

}  // namespace lensprobe
