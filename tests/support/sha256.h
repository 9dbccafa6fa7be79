// SHA-256 (FIPS 180-4): the digest the tests keep of outputs that must not change unnoticed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

// Digests a message given in pieces of any size: Update as often as needed, then Finish once.
class Sha256 {
  public:
    using Digest = std::array<uint8_t, 32>;

    void Update(const void* data, size_t size);
    // Pads the message with its length and returns the digest; the object is spent afterwards.
    Digest Finish();

  private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> block_{};
    size_t filled_ = 0;        // bytes waiting in block_
    uint64_t totalBytes_ = 0;  // the message's length so far
};

// The digest of the bytes as 64 lowercase hexadecimal digits (the form sha256sum prints).
std::string Sha256Hex(std::string_view bytes);

}  // namespace testing_support
