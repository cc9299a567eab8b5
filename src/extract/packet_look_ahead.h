// The look-ahead after a "?" in markup, decided from the window alone when it
// can only end where it began: the next character is ">" (the scanner ends
// the markup there), or an ASCII character other than "x", which begins
// neither packet literal, with every character the look-ahead would read in
// the window. Then no host call is left out and the input stays as it is.
#pragma once

#include <cstdint>

#include "decode/reader_traits.h"
#include "filter/instance.h"

// What every packet literal begins with, and the length of the longest.
inline constexpr uint32_t PacketLiteralStart = 'x';
inline constexpr uint32_t LongestPacketLiteral = 14;

// c: the character after the "?"; left: the window's bytes from it on.
[[nodiscard]] constexpr bool QuestionMarkDecided(uint32_t c, int64_t left, CharReader reader, ReadMode mode) {
    // 0 for the readers the look-ahead is never decided for in place.
    uint32_t most = MostBytes(reader, mode);
    if (most == 0) return false;
    if (c == '>') return true;
    if (c >= 0x80 || c == PacketLiteralStart) return false;
    return left >= int64_t{LongestPacketLiteral} * most;
}
