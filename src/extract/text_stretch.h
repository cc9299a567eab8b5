// Text stretches straight from the window: the read loop's characters of the
// text class, taken and decoded in place with the cursor and the end of the
// window in registers, each handed to the host's character routine exactly as
// the reader and the loop would hand it. The stretch stops before the first
// character that is not text, that the window does not hold whole, or that
// only the reader itself decodes (ill-formed forms, four-byte UTF-8, repair
// mode's unpaired forms); the reader then takes that character. The cursor is
// written back once, when the stretch ends.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/readers.h"
#include "input/input_buffer.h"

namespace text_stretch {

// Bytes below 0x80 that are characters of the text class: all but the end
// (0), tab, line ends, "&" and "<".
inline constexpr auto AsciiText = [] {
    std::array<bool, 0x80> text{};
    for (size_t c = 0; c < text.size(); ++c) text[c] = true;
    for (char special : {'\0', '\t', '\n', '\r', '&', '<'}) text[static_cast<size_t>(special)] = false;
    return text;
}();

// The host's character routine and its two values, found once per stretch.
struct Emitter {
    VwEmitCharProc emit;
    VwHostValue user1;
    VwHostValue user2;
    void operator()(uint16_t c) const { emit(c, user1, user2); }
};

// For the single-byte reader every byte from 0x80 is text; for the others it
// opens a longer form, which ends an ASCII run.
template <CharReader Reader>
[[nodiscard]] inline bool IsTextByte(uint8_t b) {
    if constexpr (Reader == CharReader::SingleByte) return b >= 0x80 || AsciiText[b];
    else return b < 0x80 && AsciiText[b];
}

#if defined(__SSE2__)
// One bit per byte of the 16 at p that IsTextByte turns away.
template <CharReader Reader>
[[nodiscard]] inline uint32_t NotText16(const uint8_t *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))));
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(special));
    if constexpr (Reader != CharReader::SingleByte) bits |= static_cast<uint32_t>(_mm_movemask_epi8(v));
    return bits;
}
#endif

// The end of the bytes from p on that are characters of the text class each.
template <CharReader Reader>
[[nodiscard]] inline const uint8_t *TextBytesEnd(const uint8_t *p, const uint8_t *end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        uint32_t bits = NotText16<Reader>(p);
        if (bits != 0) return p + __builtin_ctz(bits);
    }
#endif
    while (p != end && IsTextByte<Reader>(*p)) ++p;
    return p;
}

// Hands the host the bytes from p on that are characters of the text class
// each, tested 16 at a time while the window holds them; the end of those
// bytes.
template <CharReader Reader>
[[nodiscard]] __attribute__((always_inline)) inline const uint8_t *EmitTextBytes(const uint8_t *p,
                                                                                const uint8_t *end, Emitter emit) {
#if defined(__SSE2__)
    // A block that holds only text is 16 calls in a line; the bytes before
    // the stop in the block that ends the stretch go one turn of a loop each,
    // which mispredicts once, at its end.
    for (; end - p >= 16; p += 16) {
        uint32_t bits = NotText16<Reader>(p);
        if (bits != 0) {
            const uint8_t *stop = p + __builtin_ctz(bits);
            for (; p != stop; ++p) emit(*p);
            return stop;
        }
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) emit(p[i]);
    }
#endif
    for (; p != end && IsTextByte<Reader>(*p); ++p) emit(*p);
    return p;
}

// The four bytes at p as one little-endian value, first byte lowest.
[[nodiscard]] inline uint32_t FourBytes(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// A well-formed two- or three-byte UTF-8 character at p, which both read
// modes decode alike: its width, 0 when the reader must take it; *value the
// character. With four bytes in the window the form is tested on one load:
// the bit patterns of lead and continuations, then the value's range, which
// turns away the overlong forms (E0 80-9F, C0, C1) and the encoded
// surrogates (ED A0-BF) as the second byte's ranges would.
[[nodiscard]] inline uint32_t Utf8Sequence(const uint8_t *p, const uint8_t *end, uint16_t *value) {
    if (end - p >= 4) [[likely]] {
        uint32_t bytes = FourBytes(p);
        uint32_t three = ((bytes & 0x0Fu) << 12) | ((bytes >> 2) & 0x0FC0u) | ((bytes >> 16) & 0x3Fu);
        if ((bytes & 0xC0C0F0u) == 0x8080E0u && three >= 0x800 && (three & 0xF800u) != 0xD800u) {
            *value = reader_detail::NotEndOfData(three);
            return 3;
        }
        uint32_t two = ((bytes & 0x1Fu) << 6) | ((bytes >> 8) & 0x3Fu);
        if ((bytes & 0xC0E0u) == 0x80C0u && two >= 0x80) {
            *value = static_cast<uint16_t>(two);
            return 2;
        }
        return 0;
    }
    uint32_t first = p[0];
    if (first >= 0xC2 && first <= 0xDF) {
        if (end - p < 2 || (p[1] & 0xC0) != 0x80) return 0;
        *value = static_cast<uint16_t>(((first & 0x1Fu) << 6) | (p[1] & 0x3Fu));
        return 2;
    }
    if (first < 0xE0 || first > 0xEF || end - p < 3) return 0;
    uint32_t second = p[1];
    uint32_t low = first == 0xE0 ? 0xA0 : 0x80;
    uint32_t high = first == 0xED ? 0x9F : 0xBF;
    if (second < low || second > high || (p[2] & 0xC0) != 0x80) return 0;
    *value = reader_detail::NotEndOfData(((first & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (p[2] & 0x3Fu));
    return 3;
}

// Puts the code that follows at the start of a 64-byte line. The three-byte
// loop below then fills two lines of the instruction and op caches wherever
// the code before it ends, instead of three when it falls across them.
__attribute__((always_inline)) inline void StartLine() {
#if defined(__GNUC__)
    asm volatile(".p2align 6");
#endif
}

// Hands the host the well-formed two- and three-byte UTF-8 characters from
// p on while the window holds four bytes from each: Utf8Sequence's tests on
// one load, in a loop of their own. The end of those characters.
[[nodiscard]] __attribute__((always_inline)) inline const uint8_t *EmitUtf8Forms(const uint8_t *p,
                                                                                const uint8_t *end, Emitter emit) {
    if (end - p < 4) return p;
    const uint8_t *last = end - 4;
    StartLine();
    while (p <= last) {
        uint32_t bytes = FourBytes(p);
        if ((bytes & 0xC0C0F0u) == 0x8080E0u) {
            uint32_t three = ((bytes & 0x0Fu) << 12) | ((bytes >> 2) & 0x0FC0u) | ((bytes >> 16) & 0x3Fu);
            if (three < 0x800 || (three & 0xF800u) == 0xD800u) break;
            emit(reader_detail::NotEndOfData(three));
            p += 3;
        } else if ((bytes & 0xC0E0u) == 0x80C0u && (bytes & 0x1Eu) != 0) {
            emit(static_cast<uint16_t>(((bytes & 0x1Fu) << 6) | ((bytes >> 8) & 0x3Fu)));
            p += 2;
        } else {
            break;
        }
    }
    return p;
}

// A double-byte reader's character from 0x80 at p: a lead byte and its
// trail, or (Shift_JIS) a byte that is a character alone. Its width, 0 when
// the reader must take it: the window ends inside it, or (repair mode) it is
// an unpaired form, a trail below 0x40 or EUC-JP's three bytes after 0x8F.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline uint32_t DoubleByteCharacter(const uint8_t *p, const uint8_t *end, uint16_t *value) {
    uint32_t first = p[0];
    if (Reader == CharReader::ShiftJis && !reader_detail::IsShiftJisLeadByte(static_cast<uint16_t>(first))) {
        *value = static_cast<uint16_t>(first);
        return 1;
    }
    if (end - p < 2) return 0;
    uint32_t second = p[1];
    // EUC-JP's three bytes after 0x8F are read by the reader of that set, the
    // double-byte one; in Shift_JIS 0x8F is a lead byte like any other.
    if (Mode == ReadMode::Repair &&
        (second < reader_detail::LowestTrailByte ||
         (Reader == CharReader::Dbcs && first == reader_detail::EucJpThreeByteLead)))
        return 0;
    uint32_t pair = (first << 8) | second;
    // Only a lead byte 0xFF makes a pair that may be EndOfData (or ForeignCharacter).
    if (first != 0xFF) *value = static_cast<uint16_t>(pair);
    else if (Mode == ReadMode::Repair) *value = reader_detail::NotEndOfDataNorForeign(pair);
    else *value = reader_detail::NotEndOfData(pair);
    return 2;
}

// A Shift_JIS lead byte, for a byte from 0x80: flipping bit 5 maps the lead
// bytes 0x81-0x9F and 0xE0-0xFC onto the one range 0xA1-0xDC.
[[nodiscard]] constexpr bool IsShiftJisLeadFrom0x80(uint32_t byte) { return ((byte ^ 0x20u) - 0xA1u) <= 0xDCu - 0xA1u; }

static_assert([] {
    for (uint32_t b = 0x80; b <= 0xFF; ++b)
        if (IsShiftJisLeadFrom0x80(b) != reader_detail::IsShiftJisLeadByte(static_cast<uint16_t>(b))) return false;
    return true;
}());

// Hands the host the characters from 0x80 on that DoubleByteCharacter takes,
// while the window holds two bytes from each, in a loop of their own; the
// end of those characters.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] __attribute__((always_inline)) inline const uint8_t *EmitPairs(const uint8_t *p, const uint8_t *end,
                                                                            Emitter emit) {
    const uint8_t *last = end - 1;
    while (p < last) {
        uint32_t first = p[0];
        if (first < 0x80) break;
        if (Reader == CharReader::ShiftJis && !IsShiftJisLeadFrom0x80(first)) {
            emit(static_cast<uint16_t>(first));
            p += 1;
            continue;
        }
        uint32_t second = p[1];
        if (Mode == ReadMode::Repair &&
            (second < reader_detail::LowestTrailByte ||
             (Reader == CharReader::Dbcs && first == reader_detail::EucJpThreeByteLead)))
            break;
        uint32_t pair = (first << 8) | second;
        if (Reader == CharReader::ShiftJis) emit(static_cast<uint16_t>(pair));
        else if (Mode == ReadMode::Repair) emit(reader_detail::NotEndOfDataNorForeign(pair));
        else emit(reader_detail::NotEndOfData(pair));
        p += 2;
    }
    return p;
}

#if defined(__SSE2__)
// The 8 UTF-16 units at p in the reader's byte order.
template <CharReader Reader>
[[nodiscard]] inline __m128i Units8(const uint8_t *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if constexpr (Traits<Reader>.order == UnitOrder::HighFirst)
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
}

// Each unit as a byte: its value up to 0xFF, 0xFF above (a saturating add
// fills the high byte, the mask keeps the low one).
[[nodiscard]] inline __m128i UnitBytes(__m128i units) {
    return _mm_and_si128(_mm_adds_epu16(units, _mm_set1_epi16(static_cast<int16_t>(0xFF00))), _mm_set1_epi16(0xFF));
}

// One bit per unit of the 16 at p that ends a run of UTF-16 text: the units
// below 0x80 that are not text, and FFFF, which only the scalar step turns
// into U+FFFD. The units become bytes, which take the byte test.
template <CharReader Reader>
[[nodiscard]] inline uint32_t NotText16Units(const uint8_t *p) {
    __m128i a = Units8<Reader>(p);
    __m128i b = Units8<Reader>(p + 16);
    __m128i v = _mm_packus_epi16(UnitBytes(a), UnitBytes(b));
    __m128i all = _mm_set1_epi16(-1);
    __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                     _mm_packs_epi16(_mm_cmpeq_epi16(a, all), _mm_cmpeq_epi16(b, all))));
    return static_cast<uint32_t>(_mm_movemask_epi8(special));
}
#endif

// Hands the host the UTF-16 text units from p on: 16 at a time while the
// window holds them, then one at a time; the end of those units.
template <CharReader Reader>
[[nodiscard]] __attribute__((always_inline)) inline const uint8_t *EmitUtf16Text(const uint8_t *p,
                                                                                const uint8_t *end, Emitter emit) {
    for (;;) {
#if defined(__SSE2__)
        for (; end - p >= 32; p += 32) {
            uint32_t bits = NotText16Units<Reader>(p);
            if (bits != 0) {
                const uint8_t *stop = p + 2 * __builtin_ctz(bits);
                for (; p != stop; p += 2) emit(static_cast<uint16_t>(UnitAt<Reader>(p)));
                break;
            }
#pragma GCC unroll 16
            for (int i = 0; i < 32; i += 2) emit(static_cast<uint16_t>(UnitAt<Reader>(p + i)));
        }
#endif
        if (end - p < 2) return p;
        uint32_t unit = UnitAt<Reader>(p);
        if (unit < 0x80 && !AsciiText[unit]) return p;
        emit(reader_detail::NotEndOfData(unit));
        p += 2;
    }
}

// The stretch for each reader: the new cursor. Out of line, so that the cursor, the end and the routine with its
// two values stay in registers across the host's calls; the routine and its
// values come as arguments of their own, in registers rather than on the
// stack. Each starts on a 64-byte line, so that where its loops fall does not
// move with the code around it.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] __attribute__((noinline, aligned(64))) const uint8_t *EmitStretch(const uint8_t *p, const uint8_t *end,
                                                                   VwEmitCharProc routine, VwHostValue user1,
                                                                   VwHostValue user2) {
    const Emitter emit{routine, user1, user2};
    if constexpr (Reader == CharReader::SingleByte) {
        p = EmitTextBytes<Reader>(p, end, emit);
    } else if constexpr (Traits<Reader>.Unit() == 2) {
        p = EmitUtf16Text<Reader>(p, end, emit);
    } else if constexpr (Reader == CharReader::Utf8) {
        for (;;) {
            p = EmitTextBytes<Reader>(p, end, emit);
            if (p == end || *p < 0x80) break;
            p = EmitUtf8Forms(p, end, emit);
            uint16_t value;
            uint32_t width;
            while (p != end && *p >= 0x80 && (width = Utf8Sequence(p, end, &value)) != 0) {
                emit(value);
                p += width;
            }
            // A character from 0x80 here is one the reader must take.
            if (p == end || !IsTextByte<Reader>(*p)) break;
        }
    } else if constexpr (Traits<Reader>.pairs) {
        for (;;) {
            p = EmitTextBytes<Reader>(p, end, emit);
            if (p == end || *p < 0x80) break;
            p = EmitPairs<Reader, Mode>(p, end, emit);
            uint16_t value;
            uint32_t width;
            while (p != end && *p >= 0x80 && (width = DoubleByteCharacter<Reader, Mode>(p, end, &value)) != 0) {
                emit(value);
                p += width;
            }
            if (p == end || !IsTextByte<Reader>(*p)) break;
        }
    }
    return p;
}

// What stands next in the window, as the read loop handles it in place.
// Other: a character of another class, one the window does not hold whole
// (a line end pair included), or a reader without runs; the reader takes it.
enum class Next : uint8_t { Text, LessThan, LineFeed, LineEndPair, Other };

// The class of each character below 0x80 for Peek; a carriage return is a
// pair only when a line feed follows it in the window.
inline constexpr auto NextBelow0x80 = [] {
    std::array<Next, 0x80> next{};
    for (size_t c = 0; c < next.size(); ++c) next[c] = AsciiText[c] ? Next::Text : Next::Other;
    next['<'] = Next::LessThan;
    next['\n'] = Next::LineFeed;
    next['\r'] = Next::LineEndPair;
    return next;
}();

template <CharReader Reader>
[[nodiscard]] inline Next PeekAt(const uint8_t *p, const uint8_t *end) {
    constexpr auto unit = static_cast<int32_t>(Traits<Reader>.Unit());
    if (end - p < unit) return Next::Other;
    uint32_t c = UnitAt<Reader>(p);
    if (c >= 0x80) return Next::Text;
    Next next = NextBelow0x80[c];
    if (next != Next::LineEndPair) return next;
    if (end - p < 2 * unit || UnitAt<Reader>(p + unit) != '\n') return Next::Other;
    return Next::LineEndPair;
}

template <CharReader Reader>
[[nodiscard]] inline Next Peek(const FilterInstance *inst) {
    if constexpr (!Traits<Reader>.runs) {
        return Next::Other;
    } else {
        const InputBuffer *input = inst->input;
        return PeekAt<Reader>(input->next, input->next + input->left);
    }
}

// The stretch from the window's next byte, which Peek found to be text; see the
// top of this file. What stands next after it, or Other when the stretch took
// nothing: the reader must take the character.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline Next EmitTextStretch(FilterInstance *inst, Emitter emit) {
    if constexpr (!Traits<Reader>.runs) {
        return Next::Other;
    } else {
        InputBuffer *input = inst->input;
        const uint8_t *start = input->next;
        const uint8_t *end = start + input->left;
        const uint8_t *p = EmitStretch<Reader, Mode>(start, end, emit.emit, emit.user1, emit.user2);
        if (p == start) return Next::Other;
        input->left = static_cast<int32_t>(end - p);
        input->next = const_cast<uint8_t *>(p);
        return PeekAt<Reader>(p, end);
    }
}

// Takes the characters that Peek found: a "<", a line feed (count 1) or a
// carriage return and its line feed (count 2).
template <CharReader Reader>
inline void TakeInPlace(FilterInstance *inst, uint32_t count) {
    constexpr uint32_t unit = Traits<Reader>.Unit();
    InputBuffer *input = inst->input;
    input->left -= static_cast<int32_t>(count * unit);
    input->next += count * unit;
}

}  // namespace text_stretch
