// The look-ahead after a "?" in markup, decided from the window alone when it
// can only end where it began: the next character is ">" (the scanner ends
// the markup there), or an ASCII character other than "x", which begins
// neither packet literal, with every character the look-ahead would read in
// the window. Then no host call is left out and the input stays as it is.
#pragma once

#include <cstdint>

#include "filter/instance.h"

// What every packet literal begins with, and the length of the longest.
inline constexpr uint32_t PacketLiteralStart = 'x';
inline constexpr uint32_t LongestPacketLiteral = 14;

// The most bytes a reader takes for one character, giving back included; 0
// for the readers the look-ahead is never decided for in place.
[[nodiscard]] constexpr uint32_t MaxCharacterBytes(CharReader reader, ReadMode mode) {
    switch (reader) {
    case CharReader::SingleByte: return 1;
    case CharReader::Utf16BE:
    case CharReader::Utf16LE: return 2;
    case CharReader::Dbcs:
    case CharReader::ShiftJis: return mode == ReadMode::Repair ? 4 : 2;
    case CharReader::Utf8: return mode == ReadMode::Repair ? 4 : 8;
    default: return 0;
    }
}

// c: the character after the "?"; left: the window's bytes from it on.
[[nodiscard]] constexpr bool QuestionMarkDecided(uint32_t c, int64_t left, CharReader reader, ReadMode mode) {
    uint32_t most = MaxCharacterBytes(reader, mode);
    if (most == 0) return false;
    if (c == '>') return true;
    if (c >= 0x80 || c == PacketLiteralStart) return false;
    return left >= int64_t{LongestPacketLiteral} * most;
}
