// Repair mode's references: "&" name ";", "&#" digits ";" or "&#x" hex
// digits ";", at most ReferenceReach characters after the "&". Anything else
// leaves the "&" as text and swallows nothing.
#include <algorithm>
#include <string_view>

#include "decode/readers.h"
#include "extract/entity_names.h"
#include "extract/extract.h"

namespace {
// The look-ahead after an "&", the ";" included: longer is no reference.
constexpr uint32_t ReferenceReach = 64;
// Also fixes where an overlong number saturates: DecodeNumeric stops at 0x110000, one above this.
constexpr uint32_t LargestCodePoint = 0x10FFFF;

// Wider than ASCII on purpose: DecodeNamed reads through characters from 0x80 and then refuses the
// name. EndOfData has to be excluded by hand, since it too is above 0x80.
[[nodiscard]] constexpr bool IsNameCharacter(uint16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || (c >= 0x80 && c != EndOfData);
}

[[nodiscard]] constexpr int DigitValue(uint16_t c, bool hexadecimal) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hexadecimal) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a numeric reference gives: its character, or U+FFFD for a value that
// names none (0, a surrogate, U+FFFE, U+FFFF, beyond U+10FFFF).
[[nodiscard]] constexpr uint32_t CharacterOf(uint32_t value) {
    // "&#0;" and "&#xD800;" thus still count as references and are consumed, each giving U+FFFD.
    bool none = value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF ||
                value > LargestCodePoint;
    return none ? ReplacementCharacter : value;
}

// Reads the characters after the "&", counting them against the reach.
template <CharReader Reader>
struct Reading {
    FilterInstance *inst;
    uint32_t taken = 0;
    uint16_t Next() {
        ++taken;
        return ReadWith<Reader, ReadMode::Repair>(inst);
    }
    // Tested after a read, so the character just taken counts: a ";" as the 64th character is
    // accepted, as the 65th refused.
    [[nodiscard]] bool WithinReach() const { return taken <= ReferenceReach; }
};

template <CharReader Reader>
uint32_t DecodeNumeric(Reading<Reader> &reading) {
    uint16_t c = reading.Next();
    bool hexadecimal = c == 'x';
    if (hexadecimal) c = reading.Next();
    uint32_t value = 0;
    uint32_t digits = 0;
    // The reach is tested before the digit, which bounds a long row of zeros too. For "x41;" the
    // value goes 4, then 4 * 16 + 1 = 65.
    for (int digit; reading.WithinReach() && (digit = DigitValue(c, hexadecimal)) >= 0; c = reading.Next()) {
        // Clamping keeps the product within 32 bits however many digits follow, and a clamped
        // value stays at 0x110000, which CharacterOf turns into U+FFFD.
        value = std::min(value * (hexadecimal ? 16u : 10u) + static_cast<uint32_t>(digit), LargestCodePoint + 1);
        ++digits;
    }
    // The digit count tells "&#;" and "&#x;", which are no references, from "&#0;", whose value is
    // 0 as well.
    if (c != ';' || digits == 0 || !reading.WithinReach()) return NoReference;
    return CharacterOf(value);
}

// The five names of XML, the most frequent by far, before the whole table.
uint32_t FindEntity(std::string_view wanted) {
    switch (wanted.size()) {
    case 2:
        if (wanted == "lt") return '<';
        if (wanted == "gt") return '>';
        break;
    case 3:
        if (wanted == "amp") return '&';
        break;
    case 4:
        if (wanted == "quot") return '"';
        if (wanted == "apos") return '\'';
        break;
    default:
        break;
    }
    // The binary search relies on EntityNames being sorted by name in string_view order, with
    // names that leave out the ";".
    const auto *found = std::lower_bound(EntityNames.begin(), EntityNames.end(), wanted,
                                         [](const EntityName &row, std::string_view key) { return row.name < key; });
    if (found == EntityNames.end() || found->name != wanted) return NoReference;
    return found->character;
}

template <CharReader Reader>
uint32_t DecodeNamed(Reading<Reader> &reading, uint16_t c, UnknownReference *unknown) {
    char name[ReferenceReach];
    size_t length = 0;
    bool ascii = true;
    for (; reading.WithinReach() && IsNameCharacter(c); c = reading.Next()) {
        ascii = ascii && c < 0x80;
        // At most 64 characters pass the reach test, so the array cannot overflow. The cast cuts
        // characters from 0x80 short, harmless because such a name is refused below.
        name[length++] = static_cast<char>(c);
    }
    if (c != ';' || length == 0 || !reading.WithinReach() || !ascii) return NoReference;
    uint32_t found = FindEntity(std::string_view(name, length));
    // Only a well-formed ASCII name absent from the table is reported; its copy has no terminating
    // zero, so length delimits it.
    if (found == NoReference && unknown != nullptr) {
        static_assert(sizeof unknown->name >= ReferenceReach);
        std::copy(name, name + length, unknown->name);
        unknown->length = static_cast<uint32_t>(length);
    }
    return found;
}
}  // namespace

template <CharReader Reader>
uint32_t DecodeReferenceRepaired(FilterInstance *inst, UnknownReference *unknown) {
    // Cleared first, so that a nonzero length afterwards means an unknown name.
    if (unknown != nullptr) unknown->length = 0;
    int64_t mark = InputOffset(inst->input);
    Reading<Reader> reading{inst};
    uint16_t c = reading.Next();
    uint32_t codePoint = c == '#' ? DecodeNumeric(reading) : DecodeNamed(reading, c, unknown);
    // Back to just after the "&", so that the characters tried are read again as text.
    if (codePoint == NoReference) SeekInput(inst->input, mark);
    return codePoint;
}

#define XMLSIFT_DECODE_REFERENCE_FOR(reader, ...) \
    template uint32_t DecodeReferenceRepaired<CharReader::reader>(FilterInstance *, UnknownReference *);
XMLSIFT_DECODE_REFERENCE_FOR(None)
XMLSIFT_READERS(XMLSIFT_DECODE_REFERENCE_FOR)
#undef XMLSIFT_DECODE_REFERENCE_FOR
