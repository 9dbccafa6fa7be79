// Bounds-checked reading of the little-endian fields of a Mach-O file, for the loader's readers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>

namespace engine::macho {

// A file that is not a loadable x86-64 dylib, or one that is damaged; the message says why.
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Formats as "0x" plus lowercase hexadecimal, for example 4096 becomes "0x1000"; 24 bytes hold the
// longest 64-bit value and its NUL.
inline std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Reads fields from a byte range; every read past its end throws FormatError naming the range.
class ByteReader {
  public:
    // The span is not owned, so the bytes must outlive the reader. what names the range in every
    // error message.
    ByteReader(std::span<const uint8_t> bytes, std::string what)
        : bytes_(bytes), what_(std::move(what)) {}

    size_t position() const { return position_; }
    size_t size() const { return bytes_.size(); }
    // position_ never passes the end, since Seek and every read check first, so AtEnd means
    // position_ equals size.
    bool AtEnd() const { return position_ >= bytes_.size(); }
    const std::string& what() const { return what_; }

    void Seek(uint64_t position) {
        // Seeking to exactly the end is allowed; the next read there throws.
        if (position > bytes_.size())
            throw FormatError(what_ + ": offset " + Hex(position) + " lies outside it");
        position_ = position;
    }

    uint8_t U8() { return static_cast<uint8_t>(Little(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Little(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Little(4)); }
    uint64_t U64() { return Little(8); }
    // A little-endian field of 1 to 8 bytes.
    uint64_t Little(size_t size) {
        // Compared against the remaining bytes rather than position_ + size, so a huge size cannot
        // overflow past the check.
        if (size > bytes_.size() - position_)
            throw FormatError(what_ + " ends early (reading " + std::to_string(size) +
                              " bytes at byte " + std::to_string(position_) + ")");
        uint64_t value = 0;
        // Byte i lands at bits 8i upward: bytes 0x34 0x12 read as 0x1234.
        for (size_t i = 0; i < size; ++i) value |= uint64_t(bytes_[position_ + i]) << (8 * i);
        position_ += size;
        return value;
    }

    // Takes seven bits per byte, lowest group first, while the top bit is set: bytes 0x80 0x01
    // give 0 | 1 << 7 = 128.
    uint64_t Uleb() {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t byte = U8();
            const uint64_t bits = byte & 0x7f;
            // The tenth byte (shift 63) may carry only one bit, and an eleventh byte is refused,
            // so the value always fits in 64 bits.
            if (shift >= 64 || (shift == 63 && bits > 1))
                throw FormatError(what_ + ": a ULEB128 number overflows 64 bits at byte " +
                                  std::to_string(position_));
            value |= bits << shift;
            if ((byte & 0x80) == 0) return value;
        }
    }

    // Builds the value like Uleb, then sign-extends from bit 0x40 of the last byte: the single
    // byte 0x7f gives 0x7f, shift 7, and the fill sets every higher bit, yielding -1.
    int64_t Sleb() {
        uint64_t value = 0;
        int shift = 0;
        uint8_t byte;
        do {
            if (shift >= 64)
                throw FormatError(what_ + ": an SLEB128 number overflows 64 bits at byte " +
                                  std::to_string(position_));
            byte = U8();
            value |= uint64_t(byte & 0x7f) << shift;
            shift += 7;
        } while (byte & 0x80);
        // The shift < 64 test keeps the fill from shifting by 64 or more, which C++ leaves
        // undefined.
        if (shift < 64 && (byte & 0x40)) value |= ~uint64_t(0) << shift;
        return static_cast<int64_t>(value);
    }

    // Takes the bytes up to the next NUL and moves past the NUL; a NUL at the position gives an
    // empty string.
    std::string CString() {
        const auto rest = bytes_.subspan(position_);
        const auto end = std::find(rest.begin(), rest.end(), uint8_t(0));
        if (end == rest.end())
            throw FormatError(what_ + ": a name at byte " + std::to_string(position_) +
                              " has no terminating NUL");
        std::string text(rest.begin(), end);
        position_ += text.size() + 1;
        return text;
    }

    // The next size bytes.
    std::span<const uint8_t> Bytes(uint64_t size) {
        if (size > bytes_.size() - position_)
            throw FormatError(what_ + " ends early (reading " + std::to_string(size) +
                              " bytes at byte " + std::to_string(position_) + ")");
        // The result views the reader's own bytes; nothing is copied.
        const auto bytes = bytes_.subspan(position_, size);
        position_ += size;
        return bytes;
    }

  private:
    std::span<const uint8_t> bytes_;
    std::string what_;
    size_t position_ = 0;
};

}  // namespace engine::macho
