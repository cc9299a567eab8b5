// The character readers. Each takes bytes with the in-place TakeByte, returns
// one 16-bit character or EndOfData, and keeps the width bookkeeping: the
// last width moves to prevCharWidth, the new one goes to lastCharWidth. A
// take that returned EndOfData adds nothing to a width.
#pragma once

#include <cstdint>

#include "decode/reader_traits.h"
#include "filter/instance.h"
#include "input/input_buffer.h"

inline constexpr uint16_t ReplacementCharacter = 0xFFFD;
inline constexpr uint16_t Escape = 0x1B;
// Repair mode, double-byte readers only: a character that no pair can name
// (EUC-JP's three-byte form, GB18030's four-byte form). The read loop gives it
// to the host as U+FFFD in Unicode. The pair FF FE, a character in none of
// these sets, reads as U+FFFD there, as FF FF does, so the value stands for
// nothing else, and the text test of the hot loop stays one comparison.
inline constexpr uint16_t ForeignCharacter = 0xFFFE;
inline constexpr uint32_t CharsetEucJp = VW_CHARSET_EUC_JP;
inline constexpr uint32_t CharsetGb2312 = 0x13A80000u;


namespace reader_detail {
// Data never decodes to EndOfData: a character that would come out as 0xFFFF
// (FF FF, EF BF BF, a UTF-16 unit FFFF) is not one in any set the filter
// reads, and passing it on would tell the host that the document has ended.
[[nodiscard]] constexpr uint16_t NotEndOfData(uint32_t value) {
    return value == EndOfData ? ReplacementCharacter : static_cast<uint16_t>(value);
}

// Nor, in repair mode's double-byte readers, to ForeignCharacter.
[[nodiscard]] constexpr uint16_t NotEndOfDataNorForeign(uint32_t value) {
    return value >= ForeignCharacter ? ReplacementCharacter : static_cast<uint16_t>(value);
}

inline void ShiftWidths(FilterInstance *inst, uint32_t width) {
    inst->prevCharWidth = inst->lastCharWidth;
    inst->lastCharWidth = width;
}

inline constexpr uint16_t LowestTrailByte = 0x40;
inline constexpr uint16_t EucJpThreeByteLead = 0x8F;

// A lead byte followed by second, which is below LowestTrailByte or opens
// EUC-JP's three-byte form: the character these bytes start. Repair mode only.
[[nodiscard]] uint16_t ReadUnpairedForm(uint16_t first, uint16_t second, FilterInstance *inst);

// Which first bytes open a two-byte character.
enum class PairOpeners { EveryByte, From0x80, ShiftJisLeadBytes };

// Shift_JIS lead bytes; every other byte is a character of its own.
[[nodiscard]] constexpr bool IsShiftJisLeadByte(uint16_t byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

template <PairOpeners Openers>
[[nodiscard]] constexpr bool OpensPair(uint16_t first) {
    if constexpr (Openers == PairOpeners::EveryByte) return true;
    else if constexpr (Openers == PairOpeners::From0x80) return first >= 0x80;
    else return IsShiftJisLeadByte(first);
}

// first * 256 + second. A second take that ends the data makes the character
// EndOfData, and the first byte stays consumed.
template <PairOpeners Openers>
[[nodiscard]] inline uint16_t ReadPair(FilterInstance *inst) {
    uint16_t first = TakeByte(inst->input);
    if (first == EndOfData || !OpensPair<Openers>(first)) {
        ShiftWidths(inst, first == EndOfData ? 0 : 1);
        return first;
    }
    uint16_t second = TakeByte(inst->input);
    if (second == EndOfData) {
        ShiftWidths(inst, 1);
        return EndOfData;
    }
    ShiftWidths(inst, 2);
    return NotEndOfData((first << 8) | second);
}
// Repair mode: a lead byte never pairs with a byte below 0x40, where the
// ASCII punctuation of markup stands: the lead byte is a character alone and
// that byte is read again. The forms a pair cannot name (EUC-JP's three bytes
// after 0x8F, GB18030's four bytes in a gb2312 document) are one character,
// given as ForeignCharacter.
template <PairOpeners Openers>
[[nodiscard]] inline uint16_t ReadPairRepaired(FilterInstance *inst) {
    uint16_t first = TakeByte(inst->input);
    if (first == EndOfData || !OpensPair<Openers>(first)) {
        ShiftWidths(inst, first == EndOfData ? 0 : 1);
        return first;
    }
    uint16_t second = TakeByte(inst->input);
    if (second == EndOfData) {
        ShiftWidths(inst, 1);
        return EndOfData;
    }
    if (second < LowestTrailByte) [[unlikely]]
        return ReadUnpairedForm(first, second, inst);
    if constexpr (Openers == PairOpeners::From0x80) {
        if (first == EucJpThreeByteLead && inst->charset == CharsetEucJp && second >= 0xA1) [[unlikely]]
            return ReadUnpairedForm(first, second, inst);
    }
    ShiftWidths(inst, 2);
    return NotEndOfDataNorForeign((first << 8) | second);
}
}  // namespace reader_detail

[[nodiscard]] inline uint16_t ReadSingleByte(FilterInstance *inst) {
    uint16_t byte = TakeByte(inst->input);
    reader_detail::ShiftWidths(inst, byte == EndOfData ? 0 : 1);
    return byte;
}

[[nodiscard]] inline uint16_t ReadBytePair(FilterInstance *inst) {
    return reader_detail::ReadPair<reader_detail::PairOpeners::EveryByte>(inst);
}

[[nodiscard]] inline uint16_t ReadUtf16BE(FilterInstance *inst) {
    return reader_detail::ReadPair<reader_detail::PairOpeners::EveryByte>(inst);
}

// An odd final byte b comes out as 0xFF00 + b: the missing high byte is EndOfData's.
[[nodiscard]] inline uint16_t ReadUtf16LE(FilterInstance *inst) {
    uint16_t low = TakeByte(inst->input);
    if (low == EndOfData) {
        reader_detail::ShiftWidths(inst, 0);
        return EndOfData;
    }
    uint16_t high = TakeByte(inst->input);
    if (high == EndOfData) {
        reader_detail::ShiftWidths(inst, 1);
        return reader_detail::NotEndOfData(0xFF00u | low);
    }
    reader_detail::ShiftWidths(inst, 2);
    return reader_detail::NotEndOfData((high << 8) | low);
}

// The rest of a sequence opened by first (a byte from 0x80, or EndOfData).
[[nodiscard]] uint16_t DecodeUtf8Sequence(uint16_t first, FilterInstance *inst);
// Repair mode: the Unicode well-formedness table. One U+FFFD per maximal
// subpart of an ill-formed sequence, the byte that broke it read again; a
// four-byte sequence gives its high surrogate for its first three bytes and
// its low surrogate for its last byte, so both can be given back.
[[nodiscard]] uint16_t DecodeUtf8Repaired(uint16_t first, FilterInstance *inst);

template <ReadMode Mode>
[[nodiscard]] inline uint16_t DecodeUtf8(uint16_t first, FilterInstance *inst) {
    if (first < 0x80) [[likely]] {
        reader_detail::ShiftWidths(inst, 1);
        return first;
    }
    if constexpr (Mode == ReadMode::Repair) return DecodeUtf8Repaired(first, inst);
    else return DecodeUtf8Sequence(first, inst);
}

[[nodiscard]] inline uint16_t DecodeUtf8(uint16_t first, FilterInstance *inst) {
    return DecodeUtf8<ReadMode::Exact>(first, inst);
}

template <ReadMode Mode = ReadMode::Exact>
[[nodiscard]] inline uint16_t ReadUtf8(FilterInstance *inst) {
    return DecodeUtf8<Mode>(TakeByte(inst->input), inst);
}

template <ReadMode Mode = ReadMode::Exact>
[[nodiscard]] inline uint16_t ReadDbcs(FilterInstance *inst) {
    using reader_detail::PairOpeners;
    if constexpr (Mode == ReadMode::Repair) return reader_detail::ReadPairRepaired<PairOpeners::From0x80>(inst);
    else return reader_detail::ReadPair<PairOpeners::From0x80>(inst);
}

template <ReadMode Mode = ReadMode::Exact>
[[nodiscard]] inline uint16_t ReadShiftJis(FilterInstance *inst) {
    using reader_detail::PairOpeners;
    if constexpr (Mode == ReadMode::Repair)
        return reader_detail::ReadPairRepaired<PairOpeners::ShiftJisLeadBytes>(inst);
    else return reader_detail::ReadPair<PairOpeners::ShiftJisLeadBytes>(inst);
}

// The same with the reader fixed at compile time, for the specialised loops;
// None stands for the reader in force, dispatched on its tag.
template <CharReader Reader, ReadMode Mode = ReadMode::Exact>
[[nodiscard]] inline uint16_t ReadWith(FilterInstance *inst);

// One character with the instance's reader, dispatched on its tag.
template <ReadMode Mode>
[[nodiscard]] inline uint16_t ReadCharacterIn(FilterInstance *inst) {
    switch (inst->reader) {
#define XMLSIFT_READ_WITH_(name, ...) \
    case CharReader::name: return ReadWith<CharReader::name, Mode>(inst);
        XMLSIFT_READERS(XMLSIFT_READ_WITH_)
#undef XMLSIFT_READ_WITH_
    case CharReader::None: break;
    }
    return EndOfData;
}

template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline uint16_t ReadWith(FilterInstance *inst) {
    if constexpr (Reader == CharReader::SingleByte) return ReadSingleByte(inst);
    else if constexpr (Reader == CharReader::Dbcs) return ReadDbcs<Mode>(inst);
    else if constexpr (Reader == CharReader::ShiftJis) return ReadShiftJis<Mode>(inst);
    else if constexpr (Reader == CharReader::BytePair) return ReadBytePair(inst);
    else if constexpr (Reader == CharReader::Utf8) return ReadUtf8<Mode>(inst);
    else if constexpr (Reader == CharReader::Utf16BE) return ReadUtf16BE(inst);
    else if constexpr (Reader == CharReader::Utf16LE) return ReadUtf16LE(inst);
    else return ReadCharacterIn<Mode>(inst);
}

// One character with the instance's reader in the instance's read mode.
[[nodiscard]] inline uint16_t ReadCharacter(FilterInstance *inst) {
    if (inst->readMode == ReadMode::Repair) return ReadCharacterIn<ReadMode::Repair>(inst);
    return ReadCharacterIn<ReadMode::Exact>(inst);
}

// A character of a double-byte reader in repair mode that stands for U+FFFD.
[[nodiscard]] inline bool IsForeignCharacter(const FilterInstance *inst, uint16_t c) {
    return c == ForeignCharacter && inst->readMode == ReadMode::Repair && TraitsOf(inst->reader).pairs;
}

// Gives back the last character read; a second call the one before it.
inline void UnreadChar(FilterInstance *inst) {
    StepBack(inst->input, inst->lastCharWidth);
    inst->lastCharWidth = inst->prevCharWidth;
    inst->prevCharWidth = 0;
}

// Handles at most one escape sequence before a character is read, while the
// document is ISO-2022-JP. True: the data has ended and no reader may be called.
[[nodiscard]] bool HandleIso2022Escape(FilterInstance *inst);
