/*
 * Turns the image's compact unwind table (__unwind_info) into per-function call-frame rules, and
 * writes those rules back out as an .eh_frame section. ReadUnwindRanges decodes the table's pages
 * into entries. Each entry covers the span up to the next entry's start. An RBP-frame encoding is
 * translated directly into DWARF instructions. A DWARF-mode encoding is resolved to its FDE and
 * CIE in __eh_frame, and their instructions must pass CheckInstructions. WriteEhFrame then emits
 * one CIE per group of ranges whose rules SameCie reports equal, and one FDE per range, moved by
 * the slide. Any encoding or instruction outside the accepted set throws FormatError instead of
 * being skipped.
 */
#include "engine/macho/macho_unwind.h"

#include <string>

#include "engine/macho/macho_byte_reader.h"

namespace engine::macho {

namespace {

// The compact unwind table: a header, a first-level index that splits the functions into pages,
// and pages that list function starts with their encodings (regular pages in full, compressed
// pages as 24-bit offsets from the index entry and an 8-bit encoding index).
constexpr uint32_t kTableVersion = 1;
// The first word of each second-level page holds one of these kinds, and it decides how
// ReadCompactEntries decodes that page's entries.
constexpr uint32_t kPageRegular = 2;
constexpr uint32_t kPageCompressed = 3;

// x86-64 compact encodings.
constexpr uint32_t kModeMask = 0x0f000000;
// The mode lives in bits 24 to 27. ReadUnwindRanges translates only the RBP-frame and DWARF modes
// and refuses the frameless ones.
constexpr uint32_t kModeRbpFrame = 0x01000000;
constexpr uint32_t kModeFramelessImmediate = 0x02000000;
constexpr uint32_t kModeFramelessIndirect = 0x03000000;
constexpr uint32_t kModeDwarf = 0x04000000;
// Any of these bits set in an encoding makes ReadUnwindRanges refuse the function.
constexpr uint32_t kPersonalityAndLsda = 0x70000000;
// The low 15 bits hold five 3-bit register codes, one per slot. Bits 16 to 23 hold the slot
// distance from RBP to the first saved register.
constexpr uint32_t kRbpRegisters = 0x00007fff;
constexpr uint32_t kRbpOffsetShift = 16;
// In DWARF mode, the low 24 bits are the offset of the function's FDE within __eh_frame.
constexpr uint32_t kDwarfOffsetMask = 0x00ffffff;
constexpr int kRbpRegisterSlots = 5;
// DWARF numbers of the encoding's register codes 1 to 5: RBX, R12, R13, R14, R15.
constexpr uint8_t kDwarfRegisterOfCode[] = {0, 3, 12, 13, 14, 15};

// DWARF registers and call-frame instructions.
constexpr uint8_t kRegisterRbp = 6;
constexpr uint8_t kRegisterRsp = 7;
constexpr uint8_t kRegisterRip = 16;
// CheckInstructions and ReadFde refuse any register number above this, including the return
// column.
constexpr uint8_t kHighestRegister = 16;  // the unwinder keeps RAX..R15 and RIP
// When an opcode's top two bits are nonzero, they select advance_loc, offset or restore, with the
// operand in the low six bits. def_cfa is an ordinary full-byte opcode.
constexpr uint8_t kCfaAdvanceLoc = 0x40;
constexpr uint8_t kCfaOffset = 0x80;
constexpr uint8_t kCfaRestore = 0xc0;
constexpr uint8_t kCfaDefCfa = 0x0c;
// The deepest nesting of remember_state allowed before CheckInstructions throws.
constexpr int kDeepestRememberedState = 4;

// Pointer encodings of .eh_frame.
constexpr uint8_t kPointerAbsolute8 = 0x00;
// The low nibble is the value format. Bit 0x10 makes the value relative to the field's own
// address. ReadPointer refuses every other combination.
constexpr uint8_t kPointerUnsigned4 = 0x03;
constexpr uint8_t kPointerUnsigned8 = 0x04;
constexpr uint8_t kPointerSigned4 = 0x0b;
constexpr uint8_t kPointerSigned8 = 0x0c;
constexpr uint8_t kPointerPcRelative = 0x10;

// Unsigned LEB128: seven bits per byte, lowest first, with the high bit set on every byte but the
// last. For example, 300 becomes 0xac 0x02, and 0 becomes a single 0x00.
void AppendUleb(std::vector<uint8_t>& out, uint64_t value) {
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

// Signed LEB128 stops once the remaining value is only sign bits and bit 6 of the byte agrees with
// the sign. For example, -2 becomes 0x7e alone, while 64 needs 0xc0 0x00 so that it does not read
// back as negative.
void AppendSleb(std::vector<uint8_t>& out, int64_t value) {
    for (bool more = true; more;) {
        uint8_t byte = value & 0x7f;
        value >>= 7;  // arithmetic
        more = !((value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40)));
        out.push_back(more ? byte | 0x80 : byte);
    }
}

// Appends the low `size` bytes of value, least significant first.
void AppendLittle(std::vector<uint8_t>& out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Overwrites four bytes that are already in out, so at + 4 must not exceed out.size().
void PutLittle32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

// The call-frame instructions this process's unwinder carries out safely: no expressions, no
// address operands, registers it keeps, and a bounded depth of remembered states.
void CheckInstructions(std::span<const uint8_t> instructions, const std::string& what) {
    ByteReader reader(instructions, what);
    // Counts remember_state minus restore_state. It must stay between 0 and
    // kDeepestRememberedState.
    int remembered = 0;
    const auto reg = [&](uint64_t number) {
        if (number > kHighestRegister)
            throw FormatError(what + " names DWARF register " + std::to_string(number));
    };
    // Each pass consumes one instruction together with all its operands. Because an opcode's
    // operand length must be known to step past it, unknown opcodes throw rather than being
    // skipped.
    while (!reader.AtEnd()) {
        const uint8_t op = reader.U8();
        // The three packed forms end the pass with continue. Opcodes whose top bits are 00 fall
        // through to the full-byte switch below.
        switch (op & 0xc0) {
            case kCfaAdvanceLoc:
                continue;
            case kCfaOffset:
                reg(op & 0x3f);
                reader.Uleb();
                continue;
            case kCfaRestore:
                reg(op & 0x3f);
                continue;
        }
        // The DWARF set_loc opcode (0x01) and the expression forms are not listed, so they reach
        // the default and are refused.
        switch (op) {
            case 0x00:  // nop
                break;
            case 0x02:  // advance_loc1, 2, 4
                reader.U8();
                break;
            case 0x03:
                reader.U16();
                break;
            case 0x04:
                reader.U32();
                break;
            case 0x05:  // offset_extended, val_offset, GNU_negative_offset_extended
            case 0x14:
            case 0x2f:
            // def_cfa takes a register and an unsigned offset, the same operand shape as the three
            // cases above it.
            case kCfaDefCfa:
                reg(reader.Uleb());
                reader.Uleb();
                break;
            case 0x06:  // restore_extended, undefined, same_value, def_cfa_register
            case 0x07:
            case 0x08:
            case 0x0d:
                reg(reader.Uleb());
                break;
            case 0x09:  // register
                reg(reader.Uleb());
                reg(reader.Uleb());
                break;
            case 0x0a:  // remember_state
                // A fifth nested remember_state throws here.
                if (++remembered > kDeepestRememberedState)
                    throw FormatError(what + " remembers too many states");
                break;
            case 0x0b:  // restore_state
                if (--remembered < 0)
                    throw FormatError(what + " restores a state it did not remember");
                break;
            case 0x0e:  // def_cfa_offset, GNU_args_size
            case 0x2e:
                reader.Uleb();
                break;
            case 0x11:  // offset_extended_sf, def_cfa_sf, val_offset_sf
            case 0x12:
            case 0x15:
                reg(reader.Uleb());
                reader.Sleb();
                break;
            case 0x13:  // def_cfa_offset_sf
                reader.Sleb();
                break;
            default:
                throw FormatError(what + " uses call-frame instruction " + Hex(op) +
                                  ", which this loader does not pass on");
        }
    }
}

// An RBP frame: "push rbp; mov rbp, rsp" and the callee-saved registers in consecutive slots
// below the saved RBP. Compact unwinding assumes the frame is set up, as this rule does: it holds
// from the end of the prologue on, which covers every call the function makes.
CallFrameRules RulesOfRbpFrame(uint32_t encoding) {
    // At entry, the CFA is RSP+8 and RIP is saved one factored slot below it. Once the frame is
    // set up, the CFA is RBP+16 and RBP is saved two slots below it. Offsets are multiples of the
    // rules' data alignment.
    CallFrameRules rules;
    rules.initialInstructions = {kCfaDefCfa, kRegisterRsp, 8, kCfaOffset | kRegisterRip, 1};
    rules.instructions = {kCfaDefCfa, kRegisterRbp, 16, kCfaOffset | kRegisterRbp, 2};
    // The distance, in slots, from the saved RBP down to slot 0.
    const uint32_t offset = (encoding >> kRbpOffsetShift) & 0xff;
    for (uint32_t slot = 0; slot < kRbpRegisterSlots; ++slot) {
        // Example: offset 2, slot 0 code 1 and slot 1 code 2 place RBX (DWARF 3) at factored
        // offset 4 and R12 at factored offset 3.
        const uint32_t code = ((encoding & kRbpRegisters) >> (3 * slot)) & 0x7;
        if (code == 0) continue;
        // Codes 6 and 7 have no DWARF register. An offset of at most slot would put the register
        // at or above the saved RBP.
        if (code >= std::size(kDwarfRegisterOfCode) || offset <= slot)
            throw FormatError("compact unwind encoding " + Hex(encoding) +
                              " saves a register where it cannot be");
        // The register lies (offset - slot) slots below RBP, and RBP is 16 bytes below the CFA.
        rules.instructions.push_back(kCfaOffset | kDwarfRegisterOfCode[code]);
        AppendUleb(rules.instructions, 2 + (offset - slot));
    }
    return rules;
}

// A pointer of .eh_frame in one of the encodings a linker writes for x86-64.
uint64_t ReadPointer(ByteReader& reader, uint8_t encoding, uint64_t sectionAddress,
                     const std::string& what) {
    // Taken before the read, because pc-relative values count from the address of the field
    // itself.
    const uint64_t fieldAddress = sectionAddress + reader.position();
    uint64_t value;
    switch (encoding & 0x0f) {
        case kPointerAbsolute8:
        case kPointerUnsigned8:
        case kPointerSigned8:
            value = reader.U64();
            break;
        case kPointerUnsigned4:
            value = reader.U32();
            break;
        case kPointerSigned4:
            // The value is sign-extended: 0xfffffff0 becomes 0xfffffffffffffff0, so the
            // pc-relative addition wraps to fieldAddress - 16.
            value = uint64_t(int64_t(int32_t(reader.U32())));
            break;
        default:
            throw FormatError(what + " uses pointer encoding " + Hex(encoding));
    }
    switch (encoding & 0x70) {
        case 0:
            return value;
        case kPointerPcRelative:
            return fieldAddress + value;
        default:
            throw FormatError(what + " uses pointer encoding " + Hex(encoding));
    }
}

// The FDE a DWARF-mode range names, with its CIE; it must describe exactly that function.
UnwindRange ReadFde(const UnwindSections& sections, uint64_t fdeOffset, uint64_t begin,
                    uint64_t end) {
    const std::string what = "the FDE at __eh_frame+" + Hex(fdeOffset);
    ByteReader section(sections.ehFrame, "__eh_frame");
    // Seeks to an entry and returns a reader over exactly its body. A length of 0 is a terminator
    // and 0xffffffff announces a 64-bit length; both are refused.
    const auto entry = [&](uint64_t offset, const std::string& name) {
        section.Seek(offset);
        const uint32_t length = section.U32();
        if (length == 0 || length == 0xffffffff) throw FormatError(name + " has no 32-bit length");
        return ByteReader(section.Bytes(length), name);
    };
    ByteReader fde = entry(fdeOffset, what);
    // The distance back from this field, which sits at fdeOffset+4, to the CIE's start. For
    // example, an FDE at 0x40 with distance 0x2c names a CIE at 0x18. Zero would make this entry a
    // CIE itself.
    const uint32_t cieDistance = fde.U32();
    if (cieDistance == 0 || cieDistance > fdeOffset + 4)
        throw FormatError(what + " names no CIE before it");
    const uint64_t cieOffset = fdeOffset + 4 - cieDistance;
    const std::string cieWhat = "the CIE at __eh_frame+" + Hex(cieOffset);
    ByteReader cie = entry(cieOffset, cieWhat);
    // A CIE is marked by an id field of 0.
    if (cie.U32() != 0) throw FormatError(cieWhat + " is not a CIE");
    const uint8_t version = cie.U8();
    // Versions 1 and 3 differ only in how the return column is stored: a byte or a ULEB.
    if (version != 1 && version != 3)
        throw FormatError(cieWhat + " has version " + std::to_string(version));
    const std::string augmentation = cie.CString();
    // In "zR", z announces a length-prefixed augmentation data block and R the FDE pointer
    // encoding. Any other letter is refused.
    if (!augmentation.empty() && augmentation != "zR")
        throw FormatError(cieWhat + " has augmentation \"" + augmentation +
                          "\" (a personality or LSDA is not supported)");
    UnwindRange range{begin, end, {}};
    CallFrameRules& rules = range.rules;
    rules.codeAlignment = cie.Uleb();
    rules.dataAlignment = cie.Sleb();
    const uint64_t returnRegister = version == 1 ? cie.U8() : cie.Uleb();
    if (rules.codeAlignment == 0 || rules.codeAlignment > 16 || rules.dataAlignment < -16 ||
        rules.dataAlignment > 16 || returnRegister > kHighestRegister)
        throw FormatError(cieWhat + " has unusable alignment factors or return column");
    rules.returnAddressRegister = uint8_t(returnRegister);
    // Without augmentation, FDE addresses are read as absolute 8-byte values.
    uint8_t pointerEncoding = kPointerAbsolute8;
    if (!augmentation.empty()) {
        // Only the first byte, the R encoding, is read. Bytes(length) consumes the rest of the
        // block.
        ByteReader data(cie.Bytes(cie.Uleb()), cieWhat + "'s augmentation");
        pointerEncoding = data.U8();
    }
    // The rest of the CIE body, trailing DW_CFA_nop padding included, is the initial instruction
    // stream.
    const auto initial = cie.Bytes(cie.size() - cie.position());
    rules.initialInstructions.assign(initial.begin(), initial.end());

    // The FDE's fields count from its start in the section (its length field included).
    const uint64_t fieldsAddress = sections.ehFrameAddress + fdeOffset + 4;
    // The fde reader counts positions from the byte after the length field. The pcBegin field, at
    // position 4, therefore lies at ehFrameAddress + fdeOffset + 8.
    const uint64_t pcBegin = ReadPointer(fde, pointerEncoding, fieldsAddress, what);
    // The range is a plain length, so only the value format applies and it is never pc-relative.
    const uint64_t pcRange = ReadPointer(fde, pointerEncoding & 0x0f, 0, what);
    // The FDE's augmentation data, whose length is a ULEB, is skipped whole.
    if (!augmentation.empty()) fde.Bytes(fde.Uleb());
    const auto instructions = fde.Bytes(fde.size() - fde.position());
    rules.instructions.assign(instructions.begin(), instructions.end());
    // The caller guarantees end > begin, so end - begin cannot wrap. Example: with begin 0x1000,
    // end 0x1080 and pcRange 0x60, the range is narrowed to end at 0x1060.
    if (pcBegin != begin || pcRange == 0 || pcRange > end - begin)
        throw FormatError(what + " describes " + Hex(pcBegin) + " (+" + Hex(pcRange) +
                          "), not the function at " + Hex(begin) + " that names it");
    range.end = begin + pcRange;
    CheckInstructions(rules.initialInstructions, cieWhat);
    CheckInstructions(rules.instructions, what);
    return range;
}

// One table entry: a function's start and its encoding, either taken directly from a regular page
// or resolved through the common or page-local list.
struct CompactEntry {
    uint64_t start;  // offset from the Mach-O header
    uint32_t encoding;
};

// Every entry of the table in order, and the end of the last function.
std::vector<CompactEntry> ReadCompactEntries(std::span<const uint8_t> table, uint64_t& end) {
    const std::string what = "the compact unwind table";
    ByteReader reader(table, what);
    // The header is seven 32-bit words: version, common encodings offset and count, personalities
    // offset and count, index offset and count.
    if (reader.U32() != kTableVersion) throw FormatError(what + " has an unknown version");
    const uint32_t commonOffset = reader.U32();
    const uint32_t commonCount = reader.U32();
    reader.U32();  // personalities: none is accepted (see the encodings)
    reader.U32();
    const uint32_t indexOffset = reader.U32();
    const uint32_t indexCount = reader.U32();
    if (indexCount == 0) throw FormatError(what + " has no index");
    // Checked before allocating, since each encoding takes 4 bytes. A damaged count therefore
    // cannot request more memory than the table could back.
    if (commonCount > table.size() / 4)
        throw FormatError(what + " lists more encodings than it holds");
    std::vector<uint32_t> common(commonCount);
    reader.Seek(commonOffset);
    for (uint32_t& encoding : common) encoding = reader.U32();

    // An index entry is 12 bytes: the first function's offset, the page offset, and a third word
    // that is not read here.
    const auto indexField = [&](uint32_t i, uint32_t field) {
        reader.Seek(indexOffset + uint64_t(i) * 12 + field * 4);
        return reader.U32();
    };
    std::vector<CompactEntry> entries;
    const auto add = [&](uint64_t start, uint32_t encoding) {
        // A table holds at most one entry per 4 of its bytes; more means pages that overlap.
        if (entries.size() >= table.size() / 4)
            throw FormatError(what + " lists more entries than it holds");
        entries.push_back({start, encoding});
    };
    // The last index entry is a sentinel with no page. Its function offset marks the end of the
    // last function, so the loop stops before it.
    for (uint32_t i = 0; i + 1 < indexCount; ++i) {
        const uint32_t firstFunction = indexField(i, 0);
        const uint64_t page = indexField(i, 1);
        reader.Seek(page);
        const uint32_t kind = reader.U32();
        // Every page begins with kind, entries offset and entry count. Compressed pages add the
        // offset and count of their own encodings.
        const uint16_t entriesOffset = reader.U16();
        const uint16_t entryCount = reader.U16();
        if (kind == kPageRegular) {
            for (uint32_t e = 0; e < entryCount; ++e) {
                // A regular entry is 8 bytes: the function's offset from the header, then its full
                // encoding.
                reader.Seek(page + entriesOffset + e * 8);
                const uint32_t start = reader.U32();
                add(start, reader.U32());
            }
        } else if (kind == kPageCompressed) {
            const uint16_t encodingsOffset = reader.U16();
            const uint16_t encodingCount = reader.U16();
            for (uint32_t e = 0; e < entryCount; ++e) {
                reader.Seek(page + entriesOffset + e * 4);
                const uint32_t packed = reader.U32();
                // The top 8 bits index the common list first and then the page-local list. For
                // example, with 3 common encodings, packed 0x04000120 uses page-local encoding 1
                // for a function at firstFunction + 0x120.
                const uint32_t index = packed >> 24;
                uint32_t encoding;
                if (index < common.size()) {
                    encoding = common[index];
                } else if (index - common.size() < encodingCount) {
                    reader.Seek(page + encodingsOffset + (index - common.size()) * 4);
                    encoding = reader.U32();
                } else {
                    throw FormatError(what + " uses encoding " + std::to_string(index) +
                                      ", which it does not hold");
                }
                add(uint64_t(firstFunction) + (packed & 0xffffff), encoding);
            }
        } else {
            throw FormatError(what + " has a page of unknown kind " + std::to_string(kind));
        }
    }
    // The sentinel entry's function offset.
    end = indexField(indexCount - 1, 0);
    return entries;
}

}  // namespace

std::vector<UnwindRange> ReadUnwindRanges(const UnwindSections& sections) {
    std::vector<UnwindRange> ranges;
    // An image without __unwind_info has no ranges.
    if (sections.unwindInfo.empty()) return ranges;
    uint64_t tableEnd = 0;
    const std::vector<CompactEntry> entries = ReadCompactEntries(sections.unwindInfo, tableEnd);
    for (size_t e = 0; e < entries.size(); ++e) {
        // Each function ends where the next entry starts. The last one ends at the sentinel's
        // offset.
        const uint64_t next = e + 1 < entries.size() ? entries[e + 1].start : tableEnd;
        if (next < entries[e].start)
            throw FormatError("the compact unwind table is not sorted by address");
        const uint32_t encoding = entries[e].encoding;
        // Encoding 0 and zero-length spans carry no unwind rules and produce no range.
        if (encoding == 0 || next == entries[e].start) continue;  // no unwind information
        const uint64_t begin = sections.headerAddress + entries[e].start;
        const uint64_t end = sections.headerAddress + next;
        const std::string what = "the function at " + Hex(begin);
        // Checked before any rule is built, so no range can describe bytes outside the image's
        // code.
        if (!sections.isCode(begin, end))
            throw FormatError("the compact unwind table describes " + Hex(begin) + " to " +
                              Hex(end) + ", which is not code of the image");
        if (encoding & kPersonalityAndLsda)
            throw FormatError(what + " has an exception handler (personality or LSDA)");
        switch (encoding & kModeMask) {
            case kModeRbpFrame:
                ranges.push_back({begin, end, RulesOfRbpFrame(encoding)});
                break;
            case kModeDwarf:
                // The low 24 bits locate the FDE within __eh_frame.
                ranges.push_back(ReadFde(sections, encoding & kDwarfOffsetMask, begin, end));
                break;
            case kModeFramelessImmediate:
            case kModeFramelessIndirect:
                throw FormatError(what + " has no frame pointer (compact unwind mode " +
                                  std::to_string((encoding & kModeMask) >> 24) +
                                  "), which this loader does not translate");
            default:
                throw FormatError(what + " has an unknown compact unwind encoding " +
                                  Hex(encoding));
        }
    }
    return ranges;
}

std::vector<uint8_t> WriteEhFrame(const std::vector<UnwindRange>& ranges, uint64_t slide) {
    std::vector<uint8_t> out;
    // An entry: its length field, then its body padded with DW_CFA_nop to 8-byte alignment.
    const auto finishEntry = [&](size_t start) {
        while ((out.size() - start) % 8 != 0) out.push_back(0);
        PutLittle32(out, start, uint32_t(out.size() - start - 4));
    };
    // Maps each CIE already written to its offset in out. The pointers refer into ranges and are
    // only used within this call. When several CIEs match, the last one wins.
    std::vector<std::pair<const CallFrameRules*, size_t>> cies;
    for (const UnwindRange& range : ranges) {
        size_t cieStart = SIZE_MAX;
        for (const auto& [rules, start] : cies)
            if (rules->SameCie(range.rules)) cieStart = start;
        if (cieStart == SIZE_MAX) {
            cieStart = out.size();
            cies.emplace_back(&range.rules, cieStart);
            AppendLittle(out, 0, 4);  // length
            AppendLittle(out, 0, 4);  // CIE id
            out.push_back(1);         // version
            out.insert(out.end(), {'z', 'R', 0});
            AppendUleb(out, range.rules.codeAlignment);
            AppendSleb(out, range.rules.dataAlignment);
            out.push_back(range.rules.returnAddressRegister);
            // The augmentation data is a single byte: the R pointer encoding.
            AppendUleb(out, 1);                // augmentation data: the FDE pointer encoding
            out.push_back(kPointerUnsigned8);  // absolute 8-byte addresses
            out.insert(out.end(), range.rules.initialInstructions.begin(),
                       range.rules.initialInstructions.end());
            finishEntry(cieStart);
        }
        const size_t fdeStart = out.size();
        AppendLittle(out, 0, 4);
        // The distance from this field, at fdeStart + 4, back to the CIE, which is the inverse of
        // ReadFde's computation. For example, a CIE at 0 and an FDE at 0x18 give 0x1c.
        AppendLittle(out, fdeStart + 4 - cieStart, 4);  // back to the CIE
        // Absolute 8-byte address. Unsigned arithmetic wraps modulo 2^64, so a slide stored as a
        // two's-complement negative still moves the address down.
        AppendLittle(out, range.begin + slide, 8);
        AppendLittle(out, range.end - range.begin, 8);
        AppendUleb(out, 0);  // no augmentation data
        out.insert(out.end(), range.rules.instructions.begin(), range.rules.instructions.end());
        finishEntry(fdeStart);
    }
    // A zero-length entry ends the section.
    AppendLittle(out, 0, 4);  // the terminator
    return out;
}

}  // namespace engine::macho
