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
    const uint64_t value = (uint64_t{device()} << 32) ^ device();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix = ".tmp-";
    for (int shift = 60; shift >= 0; shift -= 4) suffix += kHex[(value >> shift) & 0xF];
    return suffix;
}

}  // namespace

bool ReplaceFile(const std::filesystem::path& target, std::string_view contents) {
    std::filesystem::path temporary = target;
    temporary += RandomSuffix();
    std::error_code error;
    {
        std::ofstream file(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file.is_open()) return false;
        file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        file.close();
        if (!file) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace lensprobe
