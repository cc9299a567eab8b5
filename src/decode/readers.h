// The character readers. Each takes bytes with the in-place TakeByte, returns
// one 16-bit character or EndOfData, and keeps the width bookkeeping: the
// last width moves to prevCharWidth, the new one goes to lastCharWidth. A
// take that returned EndOfData adds nothing to a width.
#pragma once

#include <cstdint>

#include "filter/instance.h"
#include "input/input_buffer.h"

inline constexpr uint16_t ReplacementCharacter = 0xFFFD;
inline constexpr uint16_t Escape = 0x1B;


namespace reader_detail {
// Data never decodes to EndOfData: a character that would come out as 0xFFFF
// (FF FF, EF BF BF, a UTF-16 unit FFFF) is not one in any set the filter
// reads, and passing it on would tell the host that the document has ended.
[[nodiscard]] constexpr uint16_t NotEndOfData(uint32_t value) {
    return value == EndOfData ? ReplacementCharacter : static_cast<uint16_t>(value);
}

inline void ShiftWidths(FilterInstance *inst, uint32_t width) {
    inst->prevCharWidth = inst->lastCharWidth;
    inst->lastCharWidth = width;
}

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
}  // namespace reader_detail

[[nodiscard]] inline uint16_t ReadSingleByte(FilterInstance *inst) {
    uint16_t byte = TakeByte(inst->input);
    reader_detail::ShiftWidths(inst, byte == EndOfData ? 0 : 1);
    return byte;
}

[[nodiscard]] inline uint16_t ReadDbcs(FilterInstance *inst) {
    return reader_detail::ReadPair<reader_detail::PairOpeners::From0x80>(inst);
}

[[nodiscard]] inline uint16_t ReadShiftJis(FilterInstance *inst) {
    return reader_detail::ReadPair<reader_detail::PairOpeners::ShiftJisLeadBytes>(inst);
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

[[nodiscard]] inline uint16_t DecodeUtf8(uint16_t first, FilterInstance *inst) {
    if (first < 0x80) [[likely]] {
        reader_detail::ShiftWidths(inst, 1);
        return first;
    }
    return DecodeUtf8Sequence(first, inst);
}

[[nodiscard]] inline uint16_t ReadUtf8(FilterInstance *inst) {
    return DecodeUtf8(TakeByte(inst->input), inst);
}

// One character with the instance's reader, dispatched on its tag.
[[nodiscard]] inline uint16_t ReadCharacter(FilterInstance *inst) {
    switch (inst->reader) {
    case CharReader::SingleByte: return ReadSingleByte(inst);
    case CharReader::Dbcs: return ReadDbcs(inst);
    case CharReader::ShiftJis: return ReadShiftJis(inst);
    case CharReader::BytePair: return ReadBytePair(inst);
    case CharReader::Utf8: return ReadUtf8(inst);
    case CharReader::Utf16BE: return ReadUtf16BE(inst);
    case CharReader::Utf16LE: return ReadUtf16LE(inst);
    case CharReader::None: break;
    }
    return EndOfData;
}

// The same with the reader fixed at compile time, for the specialised loops;
// None stands for the reader in force, dispatched on its tag.
template <CharReader Reader>
[[nodiscard]] inline uint16_t ReadWith(FilterInstance *inst) {
    if constexpr (Reader == CharReader::SingleByte) return ReadSingleByte(inst);
    else if constexpr (Reader == CharReader::Dbcs) return ReadDbcs(inst);
    else if constexpr (Reader == CharReader::ShiftJis) return ReadShiftJis(inst);
    else if constexpr (Reader == CharReader::BytePair) return ReadBytePair(inst);
    else if constexpr (Reader == CharReader::Utf8) return ReadUtf8(inst);
    else if constexpr (Reader == CharReader::Utf16BE) return ReadUtf16BE(inst);
    else if constexpr (Reader == CharReader::Utf16LE) return ReadUtf16LE(inst);
    else return ReadCharacter(inst);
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
