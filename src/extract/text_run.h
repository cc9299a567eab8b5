// Text runs straight from the window: the read loop's characters of the text
// class, taken and decoded in place with the cursor and the end of the window
// in registers, each handed to the host's character routine exactly as the
// reader and the loop would hand it. The run stops before the first character
// that is not text, that the window does not hold whole, or that only the
// reader itself decodes (ill-formed forms, four-byte UTF-8, repair mode's
// unpaired forms); the reader then takes that character. The cursor and the
// two widths are written back once, when the run ends.
#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/readers.h"
#include "input/input_buffer.h"

namespace text_run {

// Bytes below 0x80 that are characters of the text class: all but the end
// (0), tab, line ends, "&" and "<".
inline constexpr auto AsciiText = [] {
    std::array<bool, 0x80> text{};
    for (size_t c = 0; c < text.size(); ++c) text[c] = true;
    for (char special : {'\0', '\t', '\n', '\r', '&', '<'}) text[static_cast<size_t>(special)] = false;
    return text;
}();

// The host's character routine and its two values, found once per run.
struct Emitter {
    VwEmitCharProc emit;
    VwHostValue user1;
    VwHostValue user2;
    void operator()(uint16_t c) const { emit(c, user1, user2); }
};

// One call per byte from..to-1, each byte a character. Kept apart so that the
// loop around the host's routine holds nothing but what it needs.
__attribute__((noinline)) inline void EmitBytes(const uint8_t *from, const uint8_t *to, Emitter emit) {
    for (; to - from >= 4; from += 4) {
        emit(from[0]);
        emit(from[1]);
        emit(from[2]);
        emit(from[3]);
    }
    for (; from != to; ++from) emit(*from);
}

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

// A well-formed two- or three-byte UTF-8 character at p, which both read
// modes decode alike: its width, 0 when the reader must take it; *value the
// character.
[[nodiscard]] inline uint32_t Utf8Sequence(const uint8_t *p, const uint8_t *end, uint16_t *value) {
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

// The widths of the last two characters of a run of well-formed UTF-8 that
// began at start and ends at p, found by walking back over continuation
// bytes; a run of one character keeps the width before it.
[[nodiscard]] inline uint32_t Utf8Widths(const uint8_t *start, const uint8_t *p, uint32_t before) {
    auto back = [](const uint8_t *q) {
        do --q;
        while ((*q & 0xC0) == 0x80);
        return q;
    };
    const uint8_t *last = back(p);
    uint32_t lastWidth = static_cast<uint32_t>(p - last);
    uint32_t prevWidth = last == start ? before : static_cast<uint32_t>(last - back(last));
    return (prevWidth << 8) | lastWidth;
}

// The run for each reader: the new cursor; *widths the widths as Cursor keeps them.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline const uint8_t *EmitRun(const uint8_t *p, const uint8_t *end, Emitter emit, uint32_t *widths) {
    const uint8_t *start = p;
    if constexpr (Reader == CharReader::SingleByte) {
        p = TextBytesEnd<Reader>(p, end);
        EmitBytes(start, p, emit);
        if (p - start >= 2) *widths = 0x0101;
        else if (p != start) *widths = (*widths << 8) | 1;
    } else if constexpr (Reader == CharReader::Utf16LE || Reader == CharReader::Utf16BE) {
        for (; end - p >= 2; p += 2) {
            uint32_t unit = Reader == CharReader::Utf16LE ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
            if (unit < 0x80 && !AsciiText[unit]) break;
            emit(reader_detail::NotEndOfData(unit));
        }
        if (p - start >= 4) *widths = 0x0202;
        else if (p != start) *widths = (*widths << 8) | 2;
    } else if constexpr (Reader == CharReader::Utf8) {
        for (;;) {
            const uint8_t *ascii = TextBytesEnd<Reader>(p, end);
            EmitBytes(p, ascii, emit);
            p = ascii;
            uint16_t value;
            uint32_t width;
            while (p != end && *p >= 0x80 && (width = Utf8Sequence(p, end, &value)) != 0) {
                emit(value);
                p += width;
            }
            if (p == ascii || p == end || !IsTextByte<Reader>(*p)) break;
        }
        if (p != start) *widths = Utf8Widths(start, p, *widths & 0xFF);
    } else if constexpr (Reader == CharReader::Dbcs || Reader == CharReader::ShiftJis) {
        uint32_t w = *widths;
        for (;;) {
            const uint8_t *ascii = TextBytesEnd<Reader>(p, end);
            EmitBytes(p, ascii, emit);
            if (ascii - p >= 2) w = 0x0101;
            else if (ascii != p) w = (w << 8) | 1;
            p = ascii;
            uint16_t value;
            uint32_t width;
            while (p != end && *p >= 0x80 && (width = DoubleByteCharacter<Reader, Mode>(p, end, &value)) != 0) {
                emit(value);
                p += width;
                w = (w << 8) | width;
            }
            if (p == ascii || p == end || !IsTextByte<Reader>(*p)) break;
        }
        *widths = w;
    }
    return p;
}

// Whether the window's next character may open a run: false when markup
// follows markup, a line end another, or the window is empty.
template <CharReader Reader>
[[nodiscard]] inline bool MayOpenRun(const FilterInstance *inst) {
    constexpr bool inPlace = Reader == CharReader::SingleByte || Reader == CharReader::Utf8 ||
                             Reader == CharReader::Dbcs || Reader == CharReader::ShiftJis ||
                             Reader == CharReader::Utf16LE || Reader == CharReader::Utf16BE;
    if constexpr (!inPlace) {
        return false;
    } else {
        const InputBuffer *input = inst->input;
        const uint8_t *start = input->next;
        if constexpr (Reader == CharReader::Utf16LE || Reader == CharReader::Utf16BE) {
            if (input->left < 2) return false;
            uint32_t unit = Reader == CharReader::Utf16LE ? start[0] | (start[1] << 8) : (start[0] << 8) | start[1];
            return unit >= 0x80 || AsciiText[unit];
        } else {
            return input->left != 0 && (start[0] >= 0x80 || AsciiText[start[0]]);
        }
    }
}

// The run from the window's next byte, which MayOpenRun has let through;
// see the top of this file.
template <CharReader Reader, ReadMode Mode>
inline void EmitTextRun(FilterInstance *inst, Emitter emit) {
    constexpr bool inPlace = Reader == CharReader::SingleByte || Reader == CharReader::Utf8 ||
                             Reader == CharReader::Dbcs || Reader == CharReader::ShiftJis ||
                             Reader == CharReader::Utf16LE || Reader == CharReader::Utf16BE;
    if constexpr (inPlace) {
        InputBuffer *input = inst->input;
        const uint8_t *start = input->next;
        const uint8_t *end = start + input->left;
        uint32_t widths = inst->lastCharWidth;
        const uint8_t *p = EmitRun<Reader, Mode>(start, end, emit, &widths);
        if (p == start) return;
        input->left = static_cast<int32_t>(end - p);
        input->next = const_cast<uint8_t *>(p);
        inst->lastCharWidth = widths & 0xFF;
        inst->prevCharWidth = (widths >> 8) & 0xFF;
    }
}

// Takes a "<" that stands next in the window; false when there is none.
template <CharReader Reader>
[[nodiscard]] inline bool TakeLessThan(FilterInstance *inst) {
    constexpr bool utf16 = Reader == CharReader::Utf16LE || Reader == CharReader::Utf16BE;
    constexpr bool inPlace = utf16 || Reader == CharReader::SingleByte || Reader == CharReader::Utf8 ||
                             Reader == CharReader::Dbcs || Reader == CharReader::ShiftJis;
    if constexpr (!inPlace) {
        return false;
    } else {
        InputBuffer *input = inst->input;
        const uint8_t *p = input->next;
        if (input->left < (utf16 ? 2 : 1)) return false;
        uint32_t c = Reader == CharReader::Utf16LE   ? p[0] | (p[1] << 8)
                     : Reader == CharReader::Utf16BE ? (p[0] << 8) | p[1]
                                                     : p[0];
        if (c != '<') return false;
        input->left -= utf16 ? 2 : 1;
        input->next += utf16 ? 2 : 1;
        inst->prevCharWidth = inst->lastCharWidth;
        inst->lastCharWidth = utf16 ? 2 : 1;
        return true;
    }
}

}  // namespace text_run
