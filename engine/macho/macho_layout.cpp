/*
 * Parses the bytes of an x86-64 Mach-O dylib into a Layout, refusing with FormatError anything
 * this loader cannot load as it stands. ReadLayout checks the header, walks the load commands to
 * collect segments, library names, the dyld info streams and the unwind sections, and then builds
 * the layout in a required order. PlaceSegments runs first because it sets the header address and
 * the count of file-backed pointer slots. The rebase, bind and lazy-bind readers share one fixup
 * counter capped by that count, the bind readers check library ordinals against the collected
 * names, and export values are made relative to the header address.
 */
#include "engine/macho/macho_layout.h"

#include <algorithm>
#include <cstring>

namespace engine::macho {

namespace {

// Header and load-command values of the Mach-O format.
constexpr uint32_t kMagic64 = 0xfeedfacf;
constexpr uint32_t kMagic32 = 0xfeedface;
constexpr uint32_t kMagic64Swapped = 0xcffaedfe;
constexpr uint32_t kMagic32Swapped = 0xcefaedfe;
constexpr uint32_t kUniversalMagic = 0xcafebabe;
constexpr uint32_t kUniversalMagicSwapped = 0xbebafeca;
constexpr uint32_t kCpuTypeX86_64 = 0x01000007;
constexpr uint32_t kFileTypeDylib = 6;
constexpr size_t kHeaderSize = 32;

// A load command whose type has this bit set must be understood by the loader; ReadLoadCommands
// refuses such a command when it does not know it.
constexpr uint32_t kRequiredByLoader = 0x80000000;  // commands a loader must understand
constexpr uint32_t kCommandSegment32 = 0x1;
constexpr uint32_t kCommandSegment64 = 0x19;
constexpr uint32_t kCommandLoadDylib = 0xc;
constexpr uint32_t kCommandDynamicSymbols = 0xb;
constexpr uint32_t kCommandLazyLoadDylib = 0x20;
constexpr uint32_t kCommandLoadWeakDylib = 0x80000018;
constexpr uint32_t kCommandReexportDylib = 0x8000001f;
constexpr uint32_t kCommandLoadUpwardDylib = 0x80000023;
constexpr uint32_t kCommandRunPath = 0x8000001c;
constexpr uint32_t kCommandDyldInfo = 0x22;
constexpr uint32_t kCommandDyldInfoOnly = 0x80000022;
constexpr uint32_t kCommandExportsTrie = 0x80000033;
constexpr uint32_t kCommandChainedFixups = 0x80000034;

// The fixed part of a 64-bit segment command, after which its sections follow, each of
// kSectionSize bytes.
constexpr size_t kSegmentCommandSize = 72;
constexpr size_t kSectionSize = 80;

// Section types (the low byte of a section's flags).
constexpr uint32_t kSectionZeroFill = 0x1;
constexpr uint32_t kSectionInitializers = 0x9;
constexpr uint32_t kSectionTerminators = 0xa;
constexpr uint32_t kSectionHugeZeroFill = 0xc;
constexpr uint32_t kSectionThreadLocalFirst = 0x11;
constexpr uint32_t kSectionThreadLocalZeroFill = 0x12;
constexpr uint32_t kSectionThreadLocalLast = 0x15;
constexpr uint32_t kSectionInitializerOffsets = 0x16;

// The largest image this loader maps: far above any jobcore build, far below what a damaged size
// field could ask for.
constexpr uint64_t kLargestImage = uint64_t(1) << 30;

// Rebase and bind opcodes: the high nibble of a byte, the low nibble is an immediate.
constexpr uint8_t kOpcodeMask = 0xf0;
constexpr uint8_t kImmediateMask = 0x0f;
enum RebaseOpcode : uint8_t {
    kRebaseDone = 0x00,
    kRebaseSetTypeImm = 0x10,
    kRebaseSetSegmentAndOffsetUleb = 0x20,
    kRebaseAddAddrUleb = 0x30,
    kRebaseAddAddrImmScaled = 0x40,
    kRebaseDoRebaseImmTimes = 0x50,
    kRebaseDoRebaseUlebTimes = 0x60,
    kRebaseDoRebaseAddAddrUleb = 0x70,
    kRebaseDoRebaseUlebTimesSkippingUleb = 0x80,
};
enum BindOpcode : uint8_t {
    kBindDone = 0x00,
    kBindSetDylibOrdinalImm = 0x10,
    kBindSetDylibOrdinalUleb = 0x20,
    kBindSetDylibSpecialImm = 0x30,
    kBindSetSymbolTrailingFlagsImm = 0x40,
    kBindSetTypeImm = 0x50,
    kBindSetAddendSleb = 0x60,
    kBindSetSegmentAndOffsetUleb = 0x70,
    kBindAddAddrUleb = 0x80,
    kBindDoBind = 0x90,
    kBindDoBindAddAddrUleb = 0xa0,
    kBindDoBindAddAddrImmScaled = 0xb0,
    kBindDoBindUlebTimesSkippingUleb = 0xc0,
    kBindThreaded = 0xd0,
};
constexpr uint8_t kFixupTypePointer = 1;
constexpr uint8_t kBindFlagWeakImport = 0x1;
// Special ordinals come from the low nibble sign-extended, so -3 is the lowest the bind opcodes
// can set that is still accepted here.
constexpr int32_t kLowestSpecialOrdinal = -3;  // -1 main executable, -2 flat, -3 weak lookup

// Export trie flags.
constexpr uint64_t kExportKindMask = 0x03;
constexpr uint64_t kExportKindRegular = 0x00;
constexpr uint64_t kExportKindThreadLocal = 0x01;
constexpr uint64_t kExportKindAbsolute = 0x02;
constexpr uint64_t kExportWeakDefinition = 0x04;
constexpr uint64_t kExportReexport = 0x08;
constexpr uint64_t kExportStubAndResolver = 0x10;

// [offset, offset + size) of the file, or FormatError naming what lies outside it.
std::span<const uint8_t> FileRange(std::span<const uint8_t> file, uint64_t offset, uint64_t size,
                                   const std::string& what) {
    // Tested as offset against the file's size and size against what remains, so offset + size is
    // never formed and cannot overflow.
    if (offset > file.size() || size > file.size() - offset)
        throw FormatError(what + " (" + std::to_string(size) + " bytes at file offset " +
                          Hex(offset) + ") lies outside the file of " +
                          std::to_string(file.size()) + " bytes");
    return file.subspan(offset, size);
}

// The 16-byte name fields are NUL-padded but need not end in a NUL, so strnlen caps the length at
// 16.
std::string FixedName(const uint8_t* bytes) {
    return std::string(reinterpret_cast<const char*>(bytes),
                       strnlen(reinterpret_cast<const char*>(bytes), 16));
}

void CheckHeader(std::span<const uint8_t> file) {
    if (file.size() < kHeaderSize)
        throw FormatError("the file of " + std::to_string(file.size()) +
                          " bytes is too short for a Mach-O header");
    ByteReader header(file.first(kHeaderSize), "the Mach-O header");
    // The magic is read little-endian, so a file whose header bytes run the other way shows one of
    // the swapped values.
    const uint32_t magic = header.U32();
    switch (magic) {
        case kMagic64:
            break;
        case kMagic32:
        case kMagic32Swapped:
            throw FormatError("a 32-bit Mach-O file; only 64-bit x86-64 dylibs are loaded");
        case kMagic64Swapped:
            throw FormatError(
                "a big-endian Mach-O file; only little-endian x86-64 dylibs are loaded");
        case kUniversalMagic:
        case kUniversalMagicSwapped:
            throw FormatError("a universal (fat) Mach-O file; extract its x86-64 slice first");
        default:
            throw FormatError("not a Mach-O file (magic " + Hex(magic) + ")");
    }
    const uint32_t cpuType = header.U32();
    if (cpuType != kCpuTypeX86_64)
        throw FormatError("built for CPU type " + Hex(cpuType) + ", not for x86-64 (" +
                          Hex(kCpuTypeX86_64) + ")");
    // The header fields come in order: magic, CPU type, CPU subtype, file type, each four bytes.
    header.U32();  // CPU subtype: any x86-64 model
    const uint32_t fileType = header.U32();
    if (fileType != kFileTypeDylib)
        throw FormatError("a Mach-O file of type " + std::to_string(fileType) +
                          ", not a dynamic library (MH_DYLIB)");
}

struct DyldInfo {
    std::span<const uint8_t> rebase, bind, lazyBind, exportTrie;
    bool present = false;
};

struct LoadCommands {
    std::vector<Segment> segments;
    std::vector<std::string> libraries;
    DyldInfo dyldInfo;
    UnwindSections unwind;
};

// An LC_SEGMENT_64 command with its sections.
Segment ReadSegment(std::span<const uint8_t> file, std::span<const uint8_t> command,
                    UnwindSections& unwind) {
    ByteReader reader(command, "a segment command");
    // Skips the command's type and size fields.
    reader.Seek(8);
    uint8_t name[16];
    for (uint8_t& c : name) c = reader.U8();
    Segment segment;
    segment.name = FixedName(name);
    const std::string what = "segment " + segment.name;
    segment.vmAddress = reader.U64();
    const uint64_t vmSize = reader.U64();
    segment.fileOffset = reader.U64();
    segment.fileSize = reader.U64();
    const uint32_t maxProtection = reader.U32();
    segment.protection = static_cast<int>(reader.U32());
    const uint32_t sections = reader.U32();
    reader.U32();  // flags
    // The current protection must use only read, write and execute bits, and must be a subset of
    // the maximum protection.
    const int allProtections = kProtectRead | kProtectWrite | kProtectExecute;
    if ((maxProtection & ~uint32_t(allProtections)) != 0 ||
        (segment.protection & ~allProtections) != 0 ||
        (uint32_t(segment.protection) & ~maxProtection) != 0)
        throw FormatError(what + " has invalid protections");
    // The command's size must be exactly the fixed part plus its sections: with 2 sections, 72 + 2
    // * 80 = 232 bytes.
    if (command.size() != kSegmentCommandSize + uint64_t(sections) * kSectionSize)
        throw FormatError(what + ": its command size does not match its " +
                          std::to_string(sections) + " sections");
    if (segment.vmAddress % kPageSize != 0)
        throw FormatError(what + " starts at " + Hex(segment.vmAddress) +
                          ", not on a page boundary");
    // The second test keeps vmAddress plus any accepted size below UINT64_MAX, so later sums of
    // address and size cannot wrap.
    if (vmSize > kLargestImage || segment.vmAddress > UINT64_MAX - kLargestImage)
        throw FormatError(what + " spans more than " + std::to_string(kLargestImage >> 20) +
                          " MiB");
    // Rounded up to a multiple of kPageSize, so that each segment covers whole pages for mprotect.
    // The file size is compared against the unrounded size below.
    segment.vmSize = (vmSize + kPageSize - 1) / kPageSize * kPageSize;
    if (segment.fileSize > vmSize)
        throw FormatError(what + " holds more file bytes than its memory size");
    // Called only for its check: the segment's file bytes must lie inside the file. The range
    // itself is not kept.
    FileRange(file, segment.fileOffset, segment.fileSize, what);

    for (uint32_t s = 0; s < sections; ++s) {
        uint8_t sectionName[16], segmentName[16];
        for (uint8_t& c : sectionName) c = reader.U8();
        for (uint8_t& c : segmentName) c = reader.U8();
        const std::string section = segment.name + "," + FixedName(sectionName);
        const uint64_t address = reader.U64();
        const uint64_t size = reader.U64();
        const uint32_t offset = reader.U32();
        reader.U32();  // alignment
        reader.U32();  // relocation offset
        const uint32_t relocations = reader.U32();
        const uint32_t flags = reader.U32();
        reader.U32();  // reserved1..3
        reader.U32();
        reader.U32();
        const uint32_t type = flags & 0xff;
        // Overflow-safe form of address + size <= segment.vmAddress + vmSize.
        if (address < segment.vmAddress || size > vmSize ||
            address - segment.vmAddress > vmSize - size)
            throw FormatError("section " + section + " lies outside its segment");
        if (relocations != 0)
            throw FormatError("section " + section + " carries relocation entries");
        if (type == kSectionInitializers || type == kSectionTerminators ||
            type == kSectionInitializerOffsets)
            throw FormatError("section " + section +
                              " holds static initializers or finalizers, which are not run here");
        if (type >= kSectionThreadLocalFirst && type <= kSectionThreadLocalLast)
            throw FormatError("section " + section + " holds thread-local storage");
        const bool zeroFill = type == kSectionZeroFill || type == kSectionHugeZeroFill ||
                              type == kSectionThreadLocalZeroFill;
        // Zero-fill sections have no file bytes, so they skip the file placement check and cannot
        // be unwind sections.
        if (zeroFill) continue;
        const uint64_t inSegment = address - segment.vmAddress;
        // A section with file bytes must sit at the file offset that matches its place in the
        // segment, and inside the segment's file bytes. The unwind spans taken below are therefore
        // views of the file at unslid addresses.
        if (offset != segment.fileOffset + inSegment || size > segment.fileSize ||
            inSegment > segment.fileSize - size)
            throw FormatError("section " + section +
                              " does not lie where its segment's file bytes are");
        if (section == "__TEXT,__unwind_info") unwind.unwindInfo = file.subspan(offset, size);
        if (section == "__TEXT,__eh_frame") {
            unwind.ehFrame = file.subspan(offset, size);
            unwind.ehFrameAddress = address;
        }
    }
    return segment;
}

std::span<const uint8_t> LinkEditRange(std::span<const uint8_t> file, ByteReader& reader,
                                       const std::string& what) {
    // These ranges are an offset and a size of four bytes each, pairs that LC_DYLD_INFO holds one
    // after another.
    const uint32_t offset = reader.U32();
    const uint32_t size = reader.U32();
    return FileRange(file, offset, size, what);
}

LoadCommands ReadLoadCommands(std::span<const uint8_t> file) {
    ByteReader header(file.first(kHeaderSize), "the Mach-O header");
    // The command count and the total size of the commands follow the four header fields that
    // CheckHeader read.
    header.Seek(16);
    const uint32_t commandCount = header.U32();
    const uint32_t commandBytes = header.U32();
    const auto commandArea = FileRange(file, kHeaderSize, commandBytes, "the load commands");

    LoadCommands commands;
    size_t at = 0;
    for (uint32_t i = 0; i < commandCount; ++i) {
        const std::string what = "load command " + std::to_string(i);
        // The prefix reader is clamped to the area's end, so when the commands run out before the
        // count does, reading their type throws "ends early" instead of forming an out-of-range
        // span.
        ByteReader prefix(commandArea.subspan(std::min<size_t>(at, commandArea.size())),
                          "the load commands");
        const uint32_t type = prefix.U32();
        const uint32_t size = prefix.U32();
        // A size below 8 could not hold the type and size, and a size that is not a multiple of 8
        // misaligns the next command. The last test keeps the command inside the area.
        if (size < 8 || size % 8 != 0 || size > commandArea.size() - at)
            throw FormatError(what + " has an invalid size of " + std::to_string(size) + " bytes");
        const auto command = commandArea.subspan(at, size);
        at += size;
        ByteReader reader(command, what);
        reader.Seek(8);
        switch (type) {
            case kCommandSegment64:
                commands.segments.push_back(ReadSegment(file, command, commands.unwind));
                break;
            case kCommandSegment32:
                throw FormatError(what + " is a 32-bit segment");
            case kCommandLoadDylib:
            case kCommandLazyLoadDylib:
            case kCommandLoadWeakDylib:
            case kCommandReexportDylib:
            case kCommandLoadUpwardDylib: {
                // The name's offset is relative to the command's start, so Seek fails for an
                // offset past the command. Names are kept in command order, and bind ordinal n
                // refers to the n-th of them.
                const uint32_t nameOffset = reader.U32();
                reader.Seek(nameOffset);
                commands.libraries.push_back(reader.CString());
                break;
            }
            case kCommandDyldInfo:
            case kCommandDyldInfoOnly: {
                if (commands.dyldInfo.present)
                    throw FormatError("the file has two LC_DYLD_INFO commands");
                DyldInfo& info = commands.dyldInfo;
                info.present = true;
                info.rebase = LinkEditRange(file, reader, "the rebase information");
                info.bind = LinkEditRange(file, reader, "the bind information");
                // Weak binds let dyld pick one of several images' weak definitions; with this
                // image alone, its own definitions stand.
                LinkEditRange(file, reader, "the weak bind information");
                info.lazyBind = LinkEditRange(file, reader, "the lazy bind information");
                const auto trie = LinkEditRange(file, reader, "the export trie");
                // An empty trie here leaves alone a trie that an earlier LC_DYLD_EXPORTS_TRIE set;
                // that command, in turn, always overwrites.
                if (!trie.empty()) info.exportTrie = trie;
                break;
            }
            case kCommandExportsTrie:
                commands.dyldInfo.exportTrie = LinkEditRange(file, reader, "the export trie");
                break;
            case kCommandChainedFixups:
                throw FormatError(
                    "the file uses chained fixups (LC_DYLD_CHAINED_FIXUPS), which this loader "
                    "does not apply");
            case kCommandDynamicSymbols: {
                // Seek takes an offset in the command: byte 68 is the count of external
                // relocations, and byte 76 the count of local ones.
                reader.Seek(4 * 17);  // nextrel; nlocrel is two fields further
                const uint32_t externalRelocations = reader.U32();
                reader.Seek(4 * 19);
                const uint32_t localRelocations = reader.U32();
                if (externalRelocations != 0 || localRelocations != 0)
                    throw FormatError(
                        "the file carries classic relocation entries instead of dyld's fixup "
                        "information");
                break;
            }
            case kCommandRunPath:
                break;
            default:
                if (type & kRequiredByLoader)
                    throw FormatError(what + " (" + Hex(type) +
                                      ") is required by the loader but not understood here");
                break;  // information a loader may ignore: UUID, versions, symbols, signature
        }
    }
    return commands;
}

// The image's extent, the header's address, and no two segments sharing a page.
void PlaceSegments(Layout& layout) {
    // Segments of zero memory size take no part in the extent, the overlap check or the header
    // search.
    if (layout.segments.empty()) throw FormatError("the file has no segments");
    std::vector<const Segment*> order;
    bool headerMapped = false;
    for (const Segment& segment : layout.segments) {
        if (segment.vmSize == 0) continue;
        order.push_back(&segment);
        // The header is mapped by a segment that starts at file offset 0 and holds at least the
        // header's 32 bytes. If several do, the last one's address is kept.
        if (segment.fileOffset == 0 && segment.fileSize >= kHeaderSize) {
            headerMapped = true;
            layout.headerAddress = segment.vmAddress;
        }
    }
    if (!headerMapped) throw FormatError("no segment maps the Mach-O header");
    std::sort(order.begin(), order.end(),
              [](const Segment* a, const Segment* b) { return a->vmAddress < b->vmAddress; });
    // Once sorted by address, each segment must end at or before the next one starts. Because
    // every vmSize is a page multiple, no two segments share a page.
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i - 1]->vmAddress + order[i - 1]->vmSize > order[i]->vmAddress)
            throw FormatError("segments " + order[i - 1]->name + " and " + order[i]->name +
                              " overlap");
    layout.lowestAddress = order.front()->vmAddress;
    layout.highestAddress = order.back()->vmAddress + order.back()->vmSize;
    for (const Segment& segment : layout.segments)
        layout.fileBackedSlots += std::min(segment.fileSize, segment.vmSize) / kPointerSize;
    if (layout.highestAddress - layout.lowestAddress > kLargestImage)
        throw FormatError("the image spans more than " + std::to_string(kLargestImage >> 20) +
                          " MiB");
}

const Segment* SegmentContaining(const Layout& layout, uint64_t address) {
    for (const Segment& segment : layout.segments)
        if (address >= segment.vmAddress && address - segment.vmAddress < segment.vmSize)
            return &segment;
    return nullptr;
}

// Where a rebase or bind stream writes: the segment index and offset it last set.
class FixupCursor {
  public:
    FixupCursor(const Layout& layout, std::string what) : layout_(layout), what_(std::move(what)) {}

    void SetSegment(uint8_t index, uint64_t offset) {
        // The segment index comes from an opcode's low nibble, so it is at most 15. It must name a
        // segment the load commands gave.
        if (index >= layout_.segments.size())
            throw FormatError(what_ + " names segment " + std::to_string(index) +
                              " of a file with " + std::to_string(layout_.segments.size()));
        segment_ = &layout_.segments[index];
        offset_ = offset;
    }
    void Advance(uint64_t bytes) { offset_ += bytes; }  // wraps harmlessly: Slot() checks
    // The vm address of the pointer slot at the cursor; FormatError when it is not inside the
    // segment, or not inside the bytes the file gives it: a fixup patches a value the file
    // holds, so a stream can never ask for more fixups than the file has pointers.
    uint64_t Slot() const {
        if (segment_ == nullptr) throw FormatError(what_ + " writes before naming a segment");
        // The slot must fit whole in the segment's memory and in its file bytes, both compared as
        // offset against size minus kPointerSize so that a wrapped offset fails too.
        if (segment_->vmSize < kPointerSize || offset_ > segment_->vmSize - kPointerSize)
            throw FormatError(what_ + " writes at offset " + Hex(offset_) + " of segment " +
                              segment_->name + ", outside it");
        if (segment_->fileSize < kPointerSize || offset_ > segment_->fileSize - kPointerSize)
            throw FormatError(what_ + " writes at offset " + Hex(offset_) + " of segment " +
                              segment_->name + ", beyond the " +
                              std::to_string(segment_->fileSize) + " bytes the file gives it");
        return segment_->vmAddress + offset_;
    }

  private:
    const Layout& layout_;
    std::string what_;
    const Segment* segment_ = nullptr;
    uint64_t offset_ = 0;
};

// Every slot the file fills holds at most one fixup; a stream that asks for more is damaged (and
// could otherwise loop for a very long time, and the fixups' memory would grow with it).
void CountFixup(const Layout& layout, size_t& fixups, const std::string& what) {
    // The counter is shared by the rebase, bind and lazy-bind streams, so the cap bounds all three
    // together.
    if (++fixups > layout.fileBackedSlots)
        throw FormatError(what + " asks for more fixups than the file has pointer slots");
}

void ReadRebases(Layout& layout, std::span<const uint8_t> stream, size_t& fixups) {
    const std::string what = "the rebase information";
    ByteReader reader(stream, what);
    FixupCursor cursor(layout, what);
    // The type starts at 0, so a rebase issued before a SET_TYPE opcode is refused.
    uint8_t type = 0;
    const auto rebase = [&] {
        if (type != kFixupTypePointer)
            throw FormatError(what + " uses rebase type " + std::to_string(type) +
                              "; only pointers are rebased here");
        CountFixup(layout, fixups, what);
        layout.rebases.push_back(cursor.Slot());
    };
    while (!reader.AtEnd()) {
        const size_t at = reader.position();
        const uint8_t byte = reader.U8();
        const uint8_t immediate = byte & kImmediateMask;
        switch (byte & kOpcodeMask) {
            case kRebaseDone:
                return;
            case kRebaseSetTypeImm:
                type = immediate;
                break;
            case kRebaseSetSegmentAndOffsetUleb:
                cursor.SetSegment(immediate, reader.Uleb());
                break;
            case kRebaseAddAddrUleb:
                cursor.Advance(reader.Uleb());
                break;
            case kRebaseAddAddrImmScaled:
                cursor.Advance(immediate * kPointerSize);
                break;
            case kRebaseDoRebaseImmTimes:
                // Rebases immediate consecutive slots. With immediate 3 and the cursor at offset
                // 0x10, slots at 0x10, 0x10 + kPointerSize and 0x10 + 2 * kPointerSize are
                // rebased, and the cursor ends one slot past the last.
                for (uint8_t n = 0; n < immediate; ++n, cursor.Advance(kPointerSize)) rebase();
                break;
            case kRebaseDoRebaseUlebTimes:
                // A huge count cannot spin for long: CountFixup throws once the fixups outnumber
                // the file's pointer slots.
                for (uint64_t n = reader.Uleb(); n > 0; --n, cursor.Advance(kPointerSize)) rebase();
                break;
            case kRebaseDoRebaseAddAddrUleb:
                rebase();
                // The ULEB is an extra gap beyond the slot just rebased.
                cursor.Advance(reader.Uleb() + kPointerSize);
                break;
            case kRebaseDoRebaseUlebTimesSkippingUleb: {
                const uint64_t count = reader.Uleb();
                const uint64_t skip = reader.Uleb();
                // Each rebase is followed by a step of skip bytes plus one pointer.
                for (uint64_t n = 0; n < count; ++n, cursor.Advance(skip + kPointerSize)) rebase();
                break;
            }
            default:
                throw FormatError(what + " has an unknown opcode " + Hex(byte) + " at byte " +
                                  std::to_string(at));
        }
    }
}

// Non-lazy binds end at the first DONE opcode; the lazy stream is a sequence of entries, each
// ended by DONE.
void ReadBinds(Layout& layout, std::span<const uint8_t> stream, bool lazy, size_t& fixups) {
    const std::string what = lazy ? "the lazy bind information" : "the bind information";
    ByteReader reader(stream, what);
    FixupCursor cursor(layout, what);
    // current carries the ordinal, symbol, flags and addend from one bind to the next, and across
    // the entries of the lazy stream too; only the opcodes change it.
    Bind current;
    uint8_t type = kFixupTypePointer;
    const auto bind = [&] {
        if (current.symbol.empty()) throw FormatError(what + " binds before naming a symbol");
        if (type != kFixupTypePointer)
            throw FormatError(what + " uses bind type " + std::to_string(type) + " for " +
                              current.symbol + "; only pointers are bound here");
        // Ordinals run from -3 through the number of libraries the load commands named.
        if (current.libraryOrdinal < kLowestSpecialOrdinal ||
            current.libraryOrdinal > static_cast<int64_t>(layout.libraries.size()))
            throw FormatError(what + " binds " + current.symbol + " to library ordinal " +
                              std::to_string(current.libraryOrdinal) + ", but the file loads " +
                              std::to_string(layout.libraries.size()) + " libraries");
        CountFixup(layout, fixups, what);
        Bind fixup = current;
        fixup.address = cursor.Slot();
        layout.binds.push_back(std::move(fixup));
    };
    while (!reader.AtEnd()) {
        const size_t at = reader.position();
        const uint8_t byte = reader.U8();
        const uint8_t immediate = byte & kImmediateMask;
        switch (byte & kOpcodeMask) {
            case kBindDone:
                // In the lazy stream, DONE ends one entry and reading goes on to the next; the
                // stream's end ends the loop.
                if (!lazy) return;
                break;
            case kBindSetDylibOrdinalImm:
                current.libraryOrdinal = immediate;
                break;
            case kBindSetDylibOrdinalUleb: {
                const uint64_t ordinal = reader.Uleb();
                // Values beyond 0xffff become INT32_MAX, which the range check in bind() then
                // refuses, instead of being truncated to a small ordinal.
                current.libraryOrdinal = ordinal > 0xffff ? INT32_MAX : int32_t(ordinal);
                break;
            }
            case kBindSetDylibSpecialImm:
                // A nonzero immediate is sign-extended from four bits: 0xf gives 0xff, which is
                // -1, and 0xd gives -3. Zero stays 0.
                current.libraryOrdinal = immediate == 0 ? 0 : int8_t(0xf0 | immediate);
                break;
            case kBindSetSymbolTrailingFlagsImm:
                current.weakImport = (immediate & kBindFlagWeakImport) != 0;
                // The flags are taken from the immediate; the symbol name follows the opcode as a
                // NUL-ended string.
                current.symbol = reader.CString();
                break;
            case kBindSetTypeImm:
                type = immediate;
                break;
            case kBindSetAddendSleb:
                current.addend = reader.Sleb();
                break;
            case kBindSetSegmentAndOffsetUleb:
                cursor.SetSegment(immediate, reader.Uleb());
                break;
            case kBindAddAddrUleb:
                cursor.Advance(reader.Uleb());
                break;
            case kBindDoBind:
                bind();
                cursor.Advance(kPointerSize);
                break;
            case kBindDoBindAddAddrUleb:
                bind();
                cursor.Advance(reader.Uleb() + kPointerSize);
                break;
            case kBindDoBindAddAddrImmScaled:
                bind();
                // The scaled immediate counts extra slots skipped after the one bound: immediate 2
                // advances three pointers in all.
                cursor.Advance(immediate * kPointerSize + kPointerSize);
                break;
            case kBindDoBindUlebTimesSkippingUleb: {
                const uint64_t count = reader.Uleb();
                const uint64_t skip = reader.Uleb();
                for (uint64_t n = 0; n < count; ++n, cursor.Advance(skip + kPointerSize)) bind();
                break;
            }
            case kBindThreaded:
                throw FormatError(what + " uses threaded binds (chained fixups) at byte " +
                                  std::to_string(at) + ", which this loader does not apply");
            default:
                throw FormatError(what + " has an unknown opcode " + Hex(byte) + " at byte " +
                                  std::to_string(at));
        }
    }
}

// Walks every node of the export trie once, with an explicit stack (a damaged trie may be deep).
void ReadExports(Layout& layout, std::span<const uint8_t> trie) {
    const std::string what = "the export trie";
    ByteReader reader(trie, what);
    // visited is indexed by node offset, so a node reached twice (a cycle or shared subtree) is
    // refused and the walk ends after at most trie.size() nodes.
    std::vector<bool> visited(trie.size(), false);
    std::vector<std::pair<uint64_t, std::string>> pending;
    if (!trie.empty()) pending.emplace_back(0, "");
    while (!pending.empty()) {
        auto [node, prefix] = std::move(pending.back());
        pending.pop_back();
        if (node >= trie.size())
            throw FormatError(what + " has a node at " + Hex(node) + ", outside it");
        if (visited[node]) throw FormatError(what + " reaches its node at " + Hex(node) + " twice");
        visited[node] = true;
        reader.Seek(node);
        // A node starts with the size of its terminal information, which holds the export's flags
        // and value when the node ends an exported name; its child list follows that information.
        const uint64_t terminalSize = reader.Uleb();
        if (terminalSize > trie.size() - reader.position())
            throw FormatError(what + ": the node at " + Hex(node) + " runs past its end");
        const size_t children = reader.position() + terminalSize;
        if (terminalSize > 0) {
            const uint64_t flags = reader.Uleb();
            if (flags & kExportReexport)
                throw FormatError("export " + prefix + " is re-exported from another library");
            if (flags & kExportStubAndResolver)
                throw FormatError("export " + prefix + " has a resolver function");
            if (flags & ~(kExportKindMask | kExportWeakDefinition))
                throw FormatError("export " + prefix + " has unknown flags " + Hex(flags));
            const uint64_t kind = flags & kExportKindMask;
            // The host uses every export as an address in the image (a function, or data such
            // as the interface version), so only regular exports are taken.
            if (kind == kExportKindThreadLocal)
                throw FormatError("export " + prefix + " is thread-local");
            if (kind == kExportKindAbsolute)
                throw FormatError("export " + prefix +
                                  " is an absolute value, not an address in the image");
            if (kind != kExportKindRegular)
                throw FormatError("export " + prefix + " has an unknown kind");
            Export entry;
            const uint64_t value = reader.Uleb();
            // A regular export's value is relative to the header's vm address, so it is stored as
            // an unslid vm address.
            entry.value = layout.headerAddress + value;
            // Reading flags and value must not run past the node's terminal size.
            if (reader.position() > children)
                throw FormatError(what + ": the node at " + Hex(node) +
                                  " holds more than its size");
            // The value bound keeps the sum with headerAddress from wrapping, and the address must
            // fall inside a segment.
            if (value > kLargestImage || SegmentContaining(layout, entry.value) == nullptr)
                throw FormatError("export " + prefix + " points outside the image");
            // The map is keyed by the full name built from the edge labels, leading underscore
            // included.
            layout.exports[prefix] = entry;
        }
        reader.Seek(children);
        const uint8_t childCount = reader.U8();
        for (uint8_t c = 0; c < childCount; ++c) {
            std::string label = reader.CString();
            if (label.empty())
                throw FormatError(what + ": the node at " + Hex(node) + " has an empty edge");
            // Each child edge is a label and the child's offset in the trie; the child's name is
            // this node's prefix plus the label.
            pending.emplace_back(reader.Uleb(), prefix + label);
        }
    }
}

}  // namespace

// Recognizes every Mach-O magic, including those that CheckHeader then refuses, so a 32-bit,
// big-endian or fat file reaches the Mach-O path and its error can say why it is refused. Fewer
// than four bytes never match.
bool HasMachOMagic(std::span<const uint8_t> firstBytes) {
    if (firstBytes.size() < 4) return false;
    const uint32_t magic = uint32_t(firstBytes[0]) | uint32_t(firstBytes[1]) << 8 |
                           uint32_t(firstBytes[2]) << 16 | uint32_t(firstBytes[3]) << 24;
    for (uint32_t known : {kMagic64, kMagic32, kMagic64Swapped, kMagic32Swapped, kUniversalMagic,
                           kUniversalMagicSwapped})
        if (magic == known) return true;
    return false;
}

Layout ReadLayout(std::span<const uint8_t> file) {
    CheckHeader(file);
    LoadCommands commands = ReadLoadCommands(file);
    // Only the dyld info command gives the rebase and bind streams; without it no fixup could be
    // applied.
    if (!commands.dyldInfo.present)
        throw FormatError("the file has no LC_DYLD_INFO_ONLY command: its fixups cannot be found");
    Layout layout;
    layout.segments = std::move(commands.segments);
    layout.libraries = std::move(commands.libraries);
    // Must run before the fixup readers, which use fileBackedSlots, and before ReadExports, which
    // uses headerAddress.
    PlaceSegments(layout);
    size_t fixups = 0;
    ReadRebases(layout, commands.dyldInfo.rebase, fixups);
    // The fixups counter carries from the rebase stream through both bind streams.
    ReadBinds(layout, commands.dyldInfo.bind, /*lazy=*/false, fixups);
    ReadBinds(layout, commands.dyldInfo.lazyBind, /*lazy=*/true, fixups);
    ReadExports(layout, commands.dyldInfo.exportTrie);
    UnwindSections& unwind = commands.unwind;
    unwind.headerAddress = layout.headerAddress;
    // The lambda accepts a range only when its start lies in an executable segment and its end
    // does not pass that segment's end. It holds a reference to the local layout, so it is valid
    // only while ReadLayout runs.
    unwind.isCode = [&layout](uint64_t begin, uint64_t end) {
        const Segment* segment = SegmentContaining(layout, begin);
        return segment != nullptr && (segment->protection & kProtectExecute) != 0 &&
               end - segment->vmAddress <= segment->vmSize;
    };
    layout.unwind = ReadUnwindRanges(unwind);
    return layout;
}

}  // namespace engine::macho
