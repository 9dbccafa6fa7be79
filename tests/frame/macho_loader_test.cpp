// The host's Mach-O loader on the real macOS build: what it maps, binds and exports, and how it
// refuses damaged copies of the file (a clear message, nothing mapped).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/macho/macho_image.h"

namespace {

using engine::MachOImage;
using Bytes = std::vector<uint8_t>;

// Reads the whole file named by JOBCORE_MACHO once into a function-local static; every MachOCopy
// starts from these bytes.
const Bytes& RealFile() {
    static const Bytes bytes = [] {
        std::ifstream in(JOBCORE_MACHO, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// A copy of the file with the handful of accessors the damage cases need: load commands by type,
// segment and section commands by name, and fields of the dyld information.
struct MachOCopy {
    // Each copy owns its bytes, so one damage case never affects the next.
    Bytes bytes = RealFile();

    // Reads a 32-bit field at a file offset in host byte order, through memcpy so the offset need
    // not be aligned.
    uint32_t U32(size_t at) const {
        uint32_t value;
        std::memcpy(&value, &bytes[at], 4);
        return value;
    }
    void SetU32(size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
    void SetU64(size_t at, uint64_t value) { std::memcpy(&bytes[at], &value, 8); }

    // File offset of the first load command of a type.
    size_t Command(uint32_t type) const {
        // Load commands start after the 32-byte 64-bit Mach-O header; the field at 16 is the
        // command count, and each command's size at offset 4 steps to the next.
        size_t at = 32;
        for (uint32_t i = 0; i < U32(16); ++i, at += U32(at + 4))
            if (U32(at) == type) return at;
        throw std::runtime_error("no load command " + std::to_string(type));
    }
    size_t Segment(const std::string& name) const {
        size_t at = 32;
        for (uint32_t i = 0; i < U32(16); ++i, at += U32(at + 4))
            if (U32(at) == 0x19 && name == reinterpret_cast<const char*>(&bytes[at + 8])) return at;
        throw std::runtime_error("no segment " + name);
    }
    size_t Section(const std::string& segment, const std::string& name) const {
        // A 64-bit segment command holds its section count at offset 64 and is 72 bytes long;
        // 80-byte section records follow it, each beginning with the section name.
        const size_t command = Segment(segment);
        for (uint32_t s = 0; s < U32(command + 64); ++s) {
            const size_t at = command + 72 + 80 * s;
            if (name == reinterpret_cast<const char*>(&bytes[at])) return at;
        }
        throw std::runtime_error("no section " + name);
    }
    // Replaces one stream of LC_DYLD_INFO_ONLY (0 rebase, 1 bind, 3 lazy bind, 4 export trie) by
    // the given bytes, appended to the file.
    void SetStream(int stream, const Bytes& contents) {
        // The stream fields of LC_DYLD_INFO_ONLY start 8 bytes in, one 4-byte offset and 4-byte
        // size per stream, so stream 4 sits at 40. The new offset is the old file size because the
        // contents go at the end.
        const size_t field = Command(0x80000022) + 8 + 8 * stream;
        SetU32(field, uint32_t(bytes.size()));
        SetU32(field + 4, uint32_t(contents.size()));
        bytes.insert(bytes.end(), contents.begin(), contents.end());
    }
};

// Encodes ULEB128: seven bits per byte, low bits first, with the high bit set while more bytes
// follow. 300 becomes 0xac 0x02, and the do-while turns 0 into a single 0x00 byte.
Bytes Uleb(uint64_t value) {
    Bytes out;
    do {
        // The continuation bit is set when value ≥ 0x80, that is, when bits remain after these
        // seven.
        out.push_back(uint8_t((value & 0x7f) | (value >= 0x80 ? 0x80 : 0)));
        value >>= 7;
    } while (value != 0);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Text(const std::string& text) {
    return Bytes(text.c_str(), text.c_str() + text.size() + 1);  // with its NUL
}

// The mappings of this process, as /proc/self/maps lists them.
struct MapEntry {
    uintptr_t begin, end;
    std::string permissions, path;
};
std::vector<MapEntry> Mappings() {
    // Linux-specific; anonymous mappings have no path column, so extraction leaves path empty.
    std::ifstream in("/proc/self/maps");
    std::vector<MapEntry> entries;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode >> path;
        // The address range is two hexadecimal numbers joined by a dash.
        const size_t dash = range.find('-');
        entries.push_back({std::stoull(range.substr(0, dash), nullptr, 16),
                           std::stoull(range.substr(dash + 1), nullptr, 16), permissions, path});
    }
    return entries;
}

// Anonymous executable mappings: the loader makes one per image, nothing else in a test does.
size_t AnonymousCodeMappings() {
    size_t count = 0;
    for (const MapEntry& entry : Mappings())
        count += entry.path.empty() && entry.permissions[2] == 'x';
    return count;
}

// Returns the rwx permissions of the mapping that contains the address, or "unmapped" if no
// mapping does.
std::string ProtectionOf(uintptr_t address) {
    for (const MapEntry& entry : Mappings())
        if (address >= entry.begin && address < entry.end) return entry.permissions.substr(0, 3);
    return "unmapped";
}

// Adds the image's slide to a file address to reach the mapped slot, then reads its 64-bit
// pointer.
uint64_t SlotValue(const MachOImage& image, uint64_t address) {
    uint64_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(address + image.slide()), sizeof value);
    return value;
}

TEST(MachOLoader, MapsTheRealFileWithItsProtectionsAndFixups) {
    // Counting anonymous executable mappings before and after shows that the loader adds one
    // mapping and removes it on destruction.
    const size_t before = AnonymousCodeMappings();
    auto image = std::make_unique<MachOImage>(RealFile());
    const engine::macho::Layout& layout = image->layout();
    const auto mapped = image->mapped();
    const auto inImage = [&](uint64_t address) {
        return address >= uintptr_t(mapped.data()) &&
               address < uintptr_t(mapped.data()) + mapped.size();
    };

    const std::pair<const char*, const char*> protections[] = {
        {"__TEXT", "r-x"}, {"__DATA_CONST", "rw-"}, {"__DATA", "rw-"}, {"__LINKEDIT", "r--"}};
    // Both the first and the last byte of each segment are checked, so the protection covers the
    // whole vmSize.
    for (const auto& [name, expected] : protections) {
        const std::string segmentName = name;
        const auto segment = std::find_if(layout.segments.begin(), layout.segments.end(),
                                          [&](const auto& s) { return s.name == segmentName; });
        ASSERT_NE(segment, layout.segments.end()) << segmentName;
        const uint64_t first = segment->vmAddress + image->slide();
        EXPECT_EQ(ProtectionOf(first), expected) << segmentName;
        EXPECT_EQ(ProtectionOf(first + segment->vmSize - 1), expected) << segmentName;
    }

    // The function tables of the initialization and the one local GOT entry: every rebased
    // pointer now points into the image.
    EXPECT_GT(layout.rebases.size(), 1036u);
    for (uint64_t address : layout.rebases)
        ASSERT_TRUE(inImage(SlotValue(*image, address))) << std::hex << address;

    // Fifteen SLEEF functions, each bound to the system library's own.
    void* sleef = dlopen("libsleef.so.3", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sleef, nullptr);
    EXPECT_EQ(image->imports().size(), 15u);
    for (const auto& import : image->imports()) {
        ASSERT_TRUE(import.symbol.starts_with("_Sleef_")) << import.symbol;
        EXPECT_EQ(import.address, dlsym(sleef, import.symbol.c_str() + 1)) << import.symbol;
    }
    for (const auto& bind : layout.binds)
        EXPECT_EQ(SlotValue(*image, bind.address),
                  uint64_t(uintptr_t(dlsym(sleef, bind.symbol.c_str() + 1))))
            << bind.symbol;
    dlclose(sleef);

    // 1172 exported names; Find takes the Mach-O name with its underscore.
    EXPECT_EQ(image->exportedNames().size(), 1172u);
    const auto* version = static_cast<const uint32_t*>(image->Find("_jobcore_interface_version"));
    ASSERT_TRUE(inImage(uintptr_t(version)));
    EXPECT_EQ(*version, 1u);
    EXPECT_TRUE(inImage(uintptr_t(image->Find("_burst.initialize"))));
    EXPECT_EQ(image->Find("burst.initialize"), nullptr);  // C names carry the underscore

    EXPECT_GT(layout.unwind.size(), 500u);
    // Exactly one new anonymous executable mapping exists while the image lives; after reset its
    // text address is unmapped again.
    EXPECT_EQ(AnonymousCodeMappings(), before + 1);
    const uintptr_t text = uintptr_t(mapped.data());
    image.reset();
    EXPECT_EQ(ProtectionOf(text), "unmapped");
    EXPECT_EQ(AnonymousCodeMappings(), before);
}

// dyld_stub_binder, which lazy binding jumps to, is bound to a function that stops the process
// with a message rather than to nothing.
TEST(MachOLoader, TheStubBinderStopsTheProcessWithAMessage) {
    MachOCopy file;
    // Replaces the bind stream with a single entry binding dyld_stub_binder, which becomes the
    // image's only import.
    file.SetStream(
        1, Concat({{0x12, 0x40}, Text("dyld_stub_binder"), {0x51, 0x71}, Uleb(0), {0x90, 0x00}}));
    // The image lives until the end of the test, so the binder's address stays mapped when it is
    // called.
    const MachOImage image(file.bytes);
    ASSERT_EQ(image.imports().size(), 1u);
    EXPECT_EQ(image.imports()[0].symbol, "dyld_stub_binder");
    const auto binder = reinterpret_cast<void (*)()>(image.imports()[0].address);
    // EXPECT_DEATH runs the call in a child process and matches the message it prints before
    // stopping.
    EXPECT_DEATH(binder(), "called dyld_stub_binder");
}

// One damage case: its name, the edit applied to a fresh copy, and a substring the loader's error
// must contain.
struct Damage {
    const char* name;
    std::function<void(MachOCopy&)> apply;
    const char* says;
};

const std::vector<Damage>& Damages() {
    // Built once; each lambda edits only the copy passed in, so the list can be reused for every
    // loop pass.
    static const std::vector<Damage> damages = {
        {"truncated header", [](MachOCopy& f) { f.bytes.resize(20); }, "too short for a Mach-O"},
        {"truncated to half", [](MachOCopy& f) { f.bytes.resize(f.bytes.size() / 2); },
         "lies outside the file"},
        {"32-bit magic", [](MachOCopy& f) { f.SetU32(0, 0xfeedface); }, "a 32-bit Mach-O file"},
        {"universal file", [](MachOCopy& f) { f.SetU32(0, 0xbebafeca); }, "universal (fat)"},
        {"arm64 CPU type", [](MachOCopy& f) { f.SetU32(4, 0x0100000c); },
         "CPU type 0x100000c, not for x86-64"},
        {"an executable", [](MachOCopy& f) { f.SetU32(12, 2); }, "not a dynamic library"},
        {"load commands past the end", [](MachOCopy& f) { f.SetU32(20, 0x7fffffff); },
         "the load commands"},
        {"zero-sized load command", [](MachOCopy& f) { f.SetU32(f.Command(0x1b) + 4, 0); },
         "has an invalid size of 0 bytes"},
        {"segment beyond the file",
         [](MachOCopy& f) { f.SetU64(f.Segment("__DATA_CONST") + 40, 1u << 30); },
         "at file offset 0x40000000) lies outside the file"},
        {"segment off its page",
         [](MachOCopy& f) { f.SetU64(f.Segment("__DATA") + 24, 0x1000000 + 8); },
         "not on a page boundary"},
        {"overlapping segments",
         [](MachOCopy& f) { f.SetU64(f.Segment("__LINKEDIT") + 24, 0x1000); },
         "segments __TEXT and __LINKEDIT overlap"},
        {"section outside its segment",
         [](MachOCopy& f) { f.SetU64(f.Section("__TEXT", "__text") + 40, 1u << 24); },
         "section __TEXT,__text lies outside its segment"},
        {"static initializers",
         [](MachOCopy& f) { f.SetU32(f.Section("__DATA_CONST", "__const") + 64, 0x9); },
         "static initializers"},
        {"chained fixups", [](MachOCopy& f) { f.SetU32(f.Command(0x1b), 0x80000034); },
         "chained fixups"},
        {"unknown required command", [](MachOCopy& f) { f.SetU32(f.Command(0x1b), 0x800000ee); },
         "required by the loader but not understood"},
        {"rebase stream past the end",
         [](MachOCopy& f) { f.SetU32(f.Command(0x80000022) + 12, 1u << 30); },
         "the rebase information"},
        {"unknown rebase opcode",
         [](MachOCopy& f) {
             // A two-byte rebase stream whose second byte is an opcode the loader does not know;
             // the message reports it at byte 1.
             f.SetStream(0, {0x11, 0x90});
         },
         "the rebase information has an unknown opcode 0x90 at byte 1"},
        {"rebase outside its segment",
         [](MachOCopy& f) {
             // A rebase at offset 0x100000 of __DATA_CONST, beyond that segment's size.
             f.SetStream(0, Concat({{0x11, 0x21}, Uleb(0x100000), {0x51, 0x00}}));
         },
         "the rebase information writes at offset 0x100000 of segment __DATA_CONST, outside it"},
        {"rebase of an unknown segment",
         [](MachOCopy& f) {
             // The low four bits of 0x2e carry segment index 14, which the file does not have; in
             // the same way, 0x21 above names segment 1, __DATA_CONST.
             f.SetStream(0, Concat({{0x11, 0x2e}, Uleb(0), {0x51}}));
         },
         "names segment 14"},
        {"text relocation",
         [](MachOCopy& f) {
             f.SetStream(0, Concat({{0x12, 0x20}, Uleb(0), {0x51}}));
         },
         "rebase type 2"},
        {"endless rebase loop",
         [](MachOCopy& f) {
             // A rebase loop with a count of 2^62 and a skip that wraps the address; the loader
             // must stop once the fixups outnumber the file's pointer slots rather than run on.
             f.SetStream(0, Concat({{0x11, 0x21},
                                    Uleb(0),
                                    {0x80},
                                    Uleb(uint64_t(1) << 62),
                                    Uleb(~uint64_t(0) - 7)}));
         },
         "more fixups than the file has pointer slots"},
        {"rebases over a segment the file does not fill",
         [](MachOCopy& f) {
             // The last segment stretched to 512 MiB of zero fill and rebased slot by slot: the
             // loader once kept a record per slot (half a gigabyte here, more for binds).
             f.SetU64(f.Segment("__LINKEDIT") + 32, uint64_t(1) << 29);
             // Index 3 is __LINKEDIT, the fourth segment, placed in the low bits of the segment
             // opcode as in the cases above.
             const uint8_t linkedit = 3;
             f.SetStream(0, Concat({{0x11, uint8_t(0x20 | linkedit)},
                                    Uleb(0x100000),
                                    {0x60},
                                    Uleb(uint64_t(1) << 26),
                                    {0x00}}));
         },
         "beyond the"},
        {"absolute export of the interface version",
         [](MachOCopy& f) {
             // An export trie whose one entry marks _jobcore_interface_version as an absolute
             // value rather than an address in the image.
             f.SetStream(4, Concat({{0x00, 0x01},
                                    Text("_jobcore_interface_version"),
                                    Uleb(30),
                                    {0x03, 0x02, 0x01, 0x00}}));
         },
         "export _jobcore_interface_version is an absolute value"},
        {"unknown bind opcode",
         [](MachOCopy& f) {
             // 0xe0 is not a bind opcode the loader understands.
             f.SetStream(1, {0x11, 0xe0});
         },
         "the bind information has an unknown opcode 0xe0"},
        {"bind outside its segment",
         [](MachOCopy& f) {
             f.SetStream(1, Concat({{0x11, 0x40},
                                    Text("_Sleef_sinf4_u35"),
                                    {0x51, 0x71},
                                    Uleb(0x100000),
                                    {0x90}}));
         },
         "the bind information writes at offset 0x100000 of segment __DATA_CONST, outside it"},
        {"bind to an unknown library",
         [](MachOCopy& f) {
             // Library ordinal 9, while the file loads only 2 libraries.
             f.SetStream(
                 1,
                 Concat({{0x19, 0x40}, Text("_Sleef_sinf4_u35"), {0x51, 0x71}, Uleb(0), {0x90}}));
         },
         "library ordinal 9, but the file loads 2 libraries"},
        {"import of another library's function",
         [](MachOCopy& f) {
             // A bind of _malloc, refused because imports are limited to SLEEF functions and
             // dyld_stub_binder.
             f.SetStream(1, Concat({{0x12, 0x40}, Text("_malloc"), {0x51, 0x71}, Uleb(0), {0x90}}));
         },
         "imports _malloc, but only SLEEF functions and dyld_stub_binder"},
        {"SLEEF function that does not exist",
         [](MachOCopy& f) {
             f.SetStream(
                 1, Concat({{0x11, 0x40}, Text("_Sleef_nothing"), {0x51, 0x71}, Uleb(0), {0x90}}));
         },
         "imports _Sleef_nothing, which libsleef.so.3 does not define"},
        {"unterminated symbol name",
         [](MachOCopy& f) {
             // The symbol name runs to the end of the stream without a NUL.
             f.SetStream(1, {0x11, 0x40, '_', 'S'});
         },
         "no terminating NUL"},
        {"export trie node outside the trie",
         [](MachOCopy& f) {
             // The root's only child sits at offset 5000, 0x1388 in the message, past the end of
             // the trie.
             f.SetStream(4, Concat({{0x00, 0x01}, Text("_x"), Uleb(5000)}));
         },
         "the export trie has a node at 0x1388, outside it"},
        {"export trie that loops",
         [](MachOCopy& f) {
             // The child offset 0 points back at the root, so a walk that did not track visited
             // nodes would never end.
             f.SetStream(4, Concat({{0x00, 0x01}, Text("_x"), Uleb(0)}));
         },
         "reaches its node at 0x0 twice"},
        {"export outside the image",
         [](MachOCopy& f) {
             f.SetStream(
                 4,
                 Concat(
                     {{0x00, 0x01}, Text("_x"), Uleb(6), {0x06, 0x00}, Uleb(0x7fffffff), {0x00}}));
         },
         "export _x points outside the image"},
        {"re-exported symbol",
         [](MachOCopy& f) {
             f.SetStream(
                 4,
                 Concat({{0x00, 0x01}, Text("_x"), Uleb(6), {0x04, 0x08, 0x01, 'y', 0x00, 0x00}}));
         },
         "export _x is re-exported"},
        {"unknown unwind table version",
         [](MachOCopy& f) { f.SetU32(f.U32(f.Section("__TEXT", "__unwind_info") + 48), 2); },
         "the compact unwind table has an unknown version"},
        {"frameless function",
         [](MachOCopy& f) {
             // The table's word at 4 gives the offset of its common encodings array.
             const size_t table = f.U32(f.Section("__TEXT", "__unwind_info") + 48);
             f.SetU32(table + f.U32(table + 4), 0x02010000);  // the first common encoding
         },
         "has no frame pointer (compact unwind mode 2)"},
    };
    return damages;
}

// Each case edits a fresh copy and must fail in the constructor with a runtime_error containing
// its substring.
TEST(MachOLoader, RefusesDamagedFilesWithAClearMessageAndMapsNothing) {
    const size_t before = AnonymousCodeMappings();
    for (const Damage& damage : Damages()) {
        MachOCopy file;
        damage.apply(file);
        try {
            MachOImage image(file.bytes);
            // Reached only when the constructor returned, meaning the damaged file loaded.
            ADD_FAILURE() << damage.name << ": loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(damage.says), std::string::npos)
                << damage.name << ": " << error.what();
        }
        // An unchanged count of anonymous executable mappings shows that a refused load leaves
        // nothing mapped.
        EXPECT_EQ(AnonymousCodeMappings(), before) << damage.name;
    }
}

}  // namespace
