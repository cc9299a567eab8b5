// Runs for hosts that ask: how far from the window's next byte the host can
// be handed the document's own bytes, for each reader, and how many
// characters they stand for. A run takes only what the fast per-character
// path (text_stretch.h) would hand to EmitChar as the bytes say: it ends before
// a character of another class, one the window does not hold whole, and one the
// reader replaces or decodes itself (ill-formed and four-byte UTF-8, the
// UTF-8 and UTF-16 forms of U+FFFF, a lead byte 0xFF, repair mode's unpaired
// lead bytes and EUC-JP's three-byte forms). A UTF-16 run never begins with a
// low surrogate nor ends with a high one, so that a pair never lies half in a
// run.
#pragma once

#include <cstdint>

#include "extract/text_stretch.h"

namespace run_scan {

struct Run {
    const uint8_t *end;
    uint32_t characters;  // the EmitChar calls the run stands for
};

// The form of a run of the reader whose every byte is one character.
template <CharReader Reader>
[[nodiscard]] constexpr uint16_t Form(bool oneByteEach) {
    if constexpr (Reader == CharReader::Utf16LE) return VW_RUN_UTF16LE;
    else if constexpr (Reader == CharReader::Utf16BE) return VW_RUN_UTF16BE;
    else if (oneByteEach) return VW_RUN_ONE_BYTE_EACH;
    else if constexpr (Reader == CharReader::Utf8) return VW_RUN_UTF8;
    else return VW_RUN_DOUBLE_BYTE;
}

// A well-formed one- to three-byte UTF-8 text character at p that the reader
// gives as its code point: its width, 0 when the run must end before it.
[[nodiscard]] inline uint32_t Utf8Width(const uint8_t *p, const uint8_t *end) {
    if (*p < 0x80) return text_stretch::AsciiText[*p] ? 1 : 0;
    uint16_t value;
    uint32_t width = text_stretch::Utf8Sequence(p, end, &value);
    // EF BF BF comes out as U+FFFD.
    if (width == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBF) return 0;
    return width;
}

#if defined(__SSE2__)
// The bits set in a mask of up to 32 bits; without the processor's own
// instruction the compiler's falls back on a library call.
[[nodiscard]] inline uint32_t BitsSet(uint32_t x) {
#if defined(__POPCNT__)
    return static_cast<uint32_t>(__builtin_popcount(x));
#else
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
#endif
}

// The Bytes bytes at p (16 or 32), which begin a character, as far as they
// are text of well-formed one- to three-byte forms: the bytes to take, the
// characters among them in *count; *stop whether a character that the run
// cannot take stands after them (otherwise only the block ended, perhaps
// inside a character). The tests work on one mask bit per byte: a byte
// must be a continuation exactly where a lead byte before it asks for one.
template <uint32_t Bytes>
[[nodiscard]] inline uint32_t Utf8Block(const uint8_t *p, uint32_t *count, bool *stop) {
    static_assert(Bytes == 16 || Bytes == 32);
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i v1 = Bytes == 32 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)) : v0;
    // One bit per byte of the block for a test of one 16-byte half.
    auto bits = [&](auto test) {
        uint64_t low = static_cast<uint32_t>(_mm_movemask_epi8(test(v0)));
        if constexpr (Bytes == 16) return low;
        else return low | (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(test(v1)))) << 16);
    };
    auto eq = [&](uint8_t b) {
        return bits([b](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))); });
    };
    // Signed compares: the bytes from 0x80 are the negative ones.
    auto below = [&](uint8_t b) {
        return bits([b](__m128i v) { return _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(b))); });
    };
    constexpr uint64_t all = (uint64_t{1} << Bytes) - 1;
    uint64_t special = text_stretch::NotText16<CharReader::SingleByte>(p);
    if constexpr (Bytes == 32) special |= uint64_t{text_stretch::NotText16<CharReader::SingleByte>(p + 16)} << 16;
    const uint64_t high = bits([](__m128i v) { return v; });
    if (high == 0) {
        // ASCII: the text up to the first byte of another class.
        const uint32_t taken = special != 0 ? static_cast<uint32_t>(__builtin_ctzll(special)) : Bytes;
        *count += taken;
        *stop = special != 0;
        return taken;
    }
    const uint64_t continuation = below(0xC0);
    const uint64_t to9F = below(0xA0);
    const uint64_t lead3 = bits([](__m128i v) {
        return _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xF0))),
                              _mm_set1_epi8(static_cast<char>(0xE0)));
    });
    const uint64_t lead2 = high & ~below(0xC2) & below(0xE0);
    const uint64_t other = high & ~(continuation | lead2 | lead3);  // C0, C1, F0-FF
    const uint64_t expected = ((lead2 | lead3) << 1) | (lead3 << 2);
    const uint64_t bf = eq(0xBF);
    const uint64_t bad = (special | other | (continuation ^ expected) | ((eq(0xE0) << 1) & to9F) |
                          ((eq(0xED) << 1) & continuation & ~to9F) | (eq(0xEF) & (bf >> 1) & (bf >> 2))) &
                         all;
    const uint32_t at = bad != 0 ? static_cast<uint32_t>(__builtin_ctzll(bad)) : Bytes;
    // The last place up to the first fault where no continuation is due: the
    // start of the character that holds the fault, or of the one the block
    // cuts.
    const uint64_t starts = ~expected & ((uint64_t{2} << at) - 1);
    const uint32_t taken = 63 - static_cast<uint32_t>(__builtin_clzll(starts));
    *count += BitsSet(static_cast<uint32_t>(~continuation & ((uint64_t{1} << taken) - 1)));
    *stop = bad != 0;
    return taken;
}
#endif

[[nodiscard]] inline Run Utf8Run(const uint8_t *start, const uint8_t *end) {
    const uint8_t *p = start;
    uint32_t count = 0;
    bool stop = false;
#if defined(__SSE2__)
    while (end - p >= 32) {
        uint32_t taken = Utf8Block<32>(p, &count, &stop);
        p += taken;
        if (stop || taken == 0) break;
    }
    while (!stop && end - p >= 16) {
        uint32_t taken = Utf8Block<16>(p, &count, &stop);
        p += taken;
        if (taken == 0) break;
    }
#endif
    uint32_t width;
    if (!stop)
        for (; p != end && (width = Utf8Width(p, end)) != 0; p += width) ++count;
    return {p, count};
}

[[nodiscard]] inline bool IsHighSurrogate(uint32_t unit) { return (unit & 0xFC00u) == 0xD800u; }
[[nodiscard]] inline bool IsLowSurrogate(uint32_t unit) { return (unit & 0xFC00u) == 0xDC00u; }

template <CharReader Reader>
[[nodiscard]] inline Run Utf16Run(const uint8_t *start, const uint8_t *end) {
    const uint8_t *p = start;
    if (end - p < 2 || IsLowSurrogate(UnitAt<Reader>(p))) return {p, 0};
#if defined(__SSE2__)
    for (; end - p >= 32; p += 32) {
        uint32_t bits = text_stretch::NotText16Units<Reader>(p);
        if (bits != 0) {
            p += 2 * __builtin_ctz(bits);
            break;
        }
    }
#endif
    for (; end - p >= 2; p += 2) {
        uint32_t unit = UnitAt<Reader>(p);
        if ((unit < 0x80 && !text_stretch::AsciiText[unit]) || unit == EndOfData) break;
    }
    while (p != start && IsHighSurrogate(UnitAt<Reader>(p - 2))) p -= 2;
    return {p, static_cast<uint32_t>((p - start) / 2)};
}

#if defined(__SSE2__)
// Whether the 16 bytes at p, from a character's start, are eight pairs that
// the run takes whole: a lead byte at every even offset (none 0xFF, nor in
// repair mode EUC-JP's 0x8F), and in repair mode no byte below 0x40 after
// it.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline bool EightPairs(const uint8_t *p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    auto atLeast = [&](uint8_t b) { return _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(b))), v); };
    uint32_t leads;
    if constexpr (Reader == CharReader::ShiftJis) {
        // IsShiftJisLeadFrom0x80: bit 5 flipped, then 0xA1-0xDC.
        const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(0x20));
        const __m128i low = _mm_set1_epi8(static_cast<char>(0xA1));
        const __m128i high = _mm_set1_epi8(static_cast<char>(0xDC));
        leads = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, low), x), _mm_cmpeq_epi8(_mm_min_epu8(x, high), x))));
    } else {
        __m128i refused = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xFF)));
        if constexpr (Mode == ReadMode::Repair)
            refused = _mm_or_si128(refused,
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(reader_detail::EucJpThreeByteLead))));
        leads = static_cast<uint32_t>(_mm_movemask_epi8(v)) & ~static_cast<uint32_t>(_mm_movemask_epi8(refused));
    }
    uint32_t trails = 0xFFFF;
    if constexpr (Mode == ReadMode::Repair)
        trails = static_cast<uint32_t>(_mm_movemask_epi8(atLeast(reader_detail::LowestTrailByte)));
    return (leads & 0x5555u) == 0x5555u && (trails & 0xAAAAu) == 0xAAAAu;
}
#endif

// The double-byte readers: the ASCII text tested 16 bytes at a time, the
// characters from 0x80 eight pairs at a time where they can be, else one at
// a time, a lead byte with its trail.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline Run DoubleByteRun(const uint8_t *start, const uint8_t *end) {
    const uint8_t *p = start;
    uint32_t count = 0;
    [[maybe_unused]] uint32_t retry = 0;
    for (;;) {
        const uint8_t *ascii = text_stretch::TextBytesEnd<Reader>(p, end);
        count += static_cast<uint32_t>(ascii - p);
        p = ascii;
        while (p != end && *p >= 0x80) {
#if defined(__SSE2__)
            // After a miss, eight characters one at a time: text that mixes
            // pairs with other bytes then pays one test in eight.
            if (retry != 0) {
                --retry;
            } else if (end - p >= 16) {
                if (EightPairs<Reader, Mode>(p)) {
                    p += 16;
                    count += 8;
                    continue;
                }
                retry = 8;
            }
#endif
            uint32_t first = *p;
            uint32_t width = 2;
            if (Reader == CharReader::ShiftJis && !text_stretch::IsShiftJisLeadFrom0x80(first)) {
                width = 1;
            } else {
                // A lead byte 0xFF may pair into U+FFFF or ForeignCharacter,
                // which the reader replaces.
                if (end - p < 2 || first == 0xFF) break;
                uint32_t second = p[1];
                if (Mode == ReadMode::Repair &&
                    (second < reader_detail::LowestTrailByte ||
                     (Reader == CharReader::Dbcs && first == reader_detail::EucJpThreeByteLead)))
                    break;
            }
            ++count;
            p += width;
        }
        if (p == end || !text_stretch::IsTextByte<Reader>(*p)) break;
    }
    return {p, count};
}

// The run from start, within the window that ends at end.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline Run TextRun(const uint8_t *start, const uint8_t *end) {
    if constexpr (Reader == CharReader::SingleByte) {
        const uint8_t *p = text_stretch::TextBytesEnd<Reader>(start, end);
        return {p, static_cast<uint32_t>(p - start)};
    } else if constexpr (Reader == CharReader::Utf8) {
        return Utf8Run(start, end);
    } else if constexpr (Traits<Reader>.Unit() == 2) {
        return Utf16Run<Reader>(start, end);
    } else {
        return DoubleByteRun<Reader, Mode>(start, end);
    }
}

}  // namespace run_scan
