// The markup scanner over the window: the characters of a tag after its
// first, taken and decoded in place with the cursor, the bracket depth, the
// result and the quote flags in registers. Quotes, "/", brackets, the ">"
// that ends the markup and (repair mode) "=" with the blanks after it are
// handled here as the scanners do; every other character they drop is passed
// over. The run stops before a character that needs a step of its own ("?",
// "-" inside a comment), one the window does not hold whole, or one that only
// the reader decodes; the scanner then reads it. Cursor, widths and quote
// flags are written back once.
#pragma once

#include <array>
#include <cstdint>

#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/markup_steps.h"
#include "extract/text_run.h"
#include "input/input_buffer.h"

namespace markup_run {

// The scanner's state for its call.
struct State {
    uint32_t result;
    uint32_t depth;
};

// What an ASCII character is to the run.
enum Kind : uint8_t {
    Plain,         // dropped, nothing changes
    Stop,          // the scanner's own step: the run ends before it
    GreaterThan,
    DoubleQuote,
    Apostrophe,
    Slash,
    Open,          // "["
    Close,         // "]"
    Equals,        // repair mode: a quote after it and its blanks opens a value
};

template <ReadMode Mode>
inline constexpr auto AsciiKinds = [] {
    std::array<Kind, 0x80> kinds{};
    kinds['?'] = Stop;
    kinds['>'] = GreaterThan;
    kinds['"'] = DoubleQuote;
    kinds['\''] = Apostrophe;
    kinds['/'] = Slash;
    kinds['['] = Open;
    kinds[']'] = Close;
    // "-" matters only inside a comment, where the run stops at it.
    kinds['-'] = Stop;
    if (Mode == ReadMode::Repair) kinds['='] = Equals;
    return kinds;
}();

// Inside a comment only "-" and "?" have steps (an "=" there reads on over
// blanks to a character that, in a comment, changes nothing); outside, every
// kind but Plain.
template <ReadMode Mode, bool Comment>
[[nodiscard]] constexpr bool IsPlainAscii(uint8_t c) {
    Kind kind = AsciiKinds<Mode>[c];
    if constexpr (Comment) return kind != Stop;
    else return kind == Plain;
}

[[nodiscard]] constexpr bool IsBlank(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The same for every byte: those from 0x80 open characters the run decodes.
template <ReadMode Mode, bool Comment>
inline constexpr auto PlainBytes = [] {
    std::array<bool, 0x100> plain{};
    for (size_t c = 0; c < 0x80; ++c) plain[c] = IsPlainAscii<Mode, Comment>(static_cast<uint8_t>(c));
    return plain;
}();

#if defined(__SSE2__)
// One bit per byte of v equal to one of the bytes of Set.
template <char... Set>
[[nodiscard]] inline uint32_t EqualToAny(__m128i v) {
    __m128i equal = _mm_setzero_si128();
    ((equal = _mm_or_si128(equal, _mm_cmpeq_epi8(v, _mm_set1_epi8(Set)))), ...);
    return static_cast<uint32_t>(_mm_movemask_epi8(equal));
}

// One bit per byte of the 16 at p that IsPlainAscii turns away, those from 0x80 included.
template <ReadMode Mode, bool Comment>
[[nodiscard]] inline uint32_t NotPlain16(const uint8_t *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(v));
    if constexpr (Comment) bits |= EqualToAny<'-', '?'>(v);
    else bits |= EqualToAny<'?', '>', '"', '\'', '/', '[', ']', '-'>(v);
    if constexpr (Mode == ReadMode::Repair && !Comment) bits |= EqualToAny<'='>(v);
    return bits;
}
#endif

// The end of the plain ASCII bytes from p on.
// Plain runs inside tags are short: the first bytes one at a time, then (where
// the target can) 16 at once.
template <ReadMode Mode, bool Comment>
[[nodiscard]] inline const uint8_t *SkipPlain(const uint8_t *p, const uint8_t *end) {
    for (const uint8_t *scalar = end - p > 16 ? p + 16 : end; p != scalar; ++p)
        if (!PlainBytes<Mode, Comment>[*p]) return p;
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        uint32_t bits = NotPlain16<Mode, Comment>(p);
        if (bits != 0) return p + __builtin_ctz(bits);
    }
#endif
    while (p != end && PlainBytes<Mode, Comment>[*p]) ++p;
    return p;
}

// The width of a character from 0x80 at p that the scanner drops, 0 when the
// reader must take it: the window ends inside it, or its value might be
// ASCII or a form only the reader decodes.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline uint32_t PlainWidth(const uint8_t *p, const uint8_t *end) {
    uint16_t value;
    if constexpr (Reader == CharReader::SingleByte) return 1;
    else if constexpr (Reader == CharReader::Utf8) {
        // Exact mode takes continuation bytes untested; its overlong forms,
        // which may come out as ASCII, are left to the reader.
        if (Mode == ReadMode::Exact && (*p & 0xC0) == 0x80) return 1;
        return text_run::Utf8Sequence(p, end, &value);
    } else {
        return text_run::DoubleByteCharacter<Reader, Mode>(p, end, &value);
    }
}

// The character at p, or (end - p too short) -1.
template <CharReader Reader>
[[nodiscard]] inline int32_t CharacterAt(const uint8_t *p, const uint8_t *end) {
    if constexpr (Reader == CharReader::Utf16LE) return end - p < 2 ? -1 : p[0] | (p[1] << 8);
    else if constexpr (Reader == CharReader::Utf16BE) return end - p < 2 ? -1 : (p[0] << 8) | p[1];
    else return p == end ? -1 : *p;
}

// Runs from the window's next byte; true when it took the ">" that ends the
// markup, false when the scanner must read the next character itself.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline bool ScanRun(FilterInstance *inst, State &state) {
    constexpr bool byteOriented = Reader == CharReader::SingleByte || Reader == CharReader::Utf8 ||
                                  Reader == CharReader::Dbcs || Reader == CharReader::ShiftJis;
    constexpr bool utf16 = Reader == CharReader::Utf16LE || Reader == CharReader::Utf16BE;
    constexpr uint32_t unit = utf16 ? 2 : 1;
    if constexpr (!byteOriented && !utf16) {
        return false;
    } else {
        InputBuffer *input = inst->input;
        const uint8_t *const start = input->next;
        const uint8_t *const end = start + input->left;
        const uint8_t *p = start;
        const bool comment = InComment(inst);
        bool dq = inst->inDoubleQuote != 0;
        bool sq = inst->inSingleQuote != 0;
        uint32_t widths = inst->lastCharWidth;
        uint32_t depth = state.depth;
        uint32_t result = state.result;
        bool ended = false;
        auto took = [&](uint32_t width) {
            p += width;
            widths = (widths << 8) | width;
        };
        for (;;) {
            if constexpr (byteOriented) {
                // Plain ASCII first, with nothing else to do.
                const uint8_t *from = p;
                p = comment ? SkipPlain<Mode, true>(p, end) : SkipPlain<Mode, false>(p, end);
                if (p != from) widths = p - from >= 2 ? 0x0101 : (widths << 8) | 1;
            }
            int32_t at = CharacterAt<Reader>(p, end);
            if (at < 0) break;
            uint32_t c = static_cast<uint32_t>(at);
            if (c >= 0x80) {
                uint32_t width = unit;
                if constexpr (byteOriented) {
                    width = PlainWidth<Reader, Mode>(p, end);
                    if (width == 0) break;
                }
                took(width);
                continue;
            }
            Kind kind = AsciiKinds<Mode>[c];
            if (comment) {
                if (kind == Stop) break;
                took(unit);
                continue;
            }
            bool quoted = dq || sq;
            switch (kind) {
            case Stop:
                if (c == '?') goto done;
                break;
            case GreaterThan:
                if (depth == 0 && !quoted) ended = true;
                break;
            case DoubleQuote:
                // Exact mode toggles; repair mode only closes here.
                if (Mode == ReadMode::Exact) {
                    if (!sq) dq = !dq;
                } else {
                    dq = false;
                }
                break;
            case Apostrophe:
                if (Mode == ReadMode::Exact) {
                    if (!dq) sq = !sq;
                } else {
                    sq = false;
                }
                break;
            case Slash:
                result = ScanResultSlash;
                break;
            case Open:
                if (Mode == ReadMode::Exact || !quoted) ++depth;
                break;
            case Close:
                if (Mode == ReadMode::Exact || !quoted) --depth;
                break;
            case Equals: {
                // Repair mode reads on over the blanks after "=": a quote
                // there opens a value (or closes its own); any other
                // character is handled as if read at the top.
                const uint8_t *q = p + unit;
                int32_t next;
                while ((next = CharacterAt<Reader>(q, end)) >= 0 && IsBlank(static_cast<uint32_t>(next))) q += unit;
                if (next < 0) goto done;
                took(unit);
                while (p != q) took(unit);
                if (next == '"' || next == '\'') {
                    bool &own = next == '"' ? dq : sq;
                    bool other = next == '"' ? sq : dq;
                    if (own) own = false;
                    else if (!other) own = true;
                    took(unit);
                }
                continue;
            }
            default:
                break;
            }
            took(unit);
            if (ended) break;
        }
    done:
        state.depth = depth;
        state.result = result;
        inst->inDoubleQuote = dq;
        inst->inSingleQuote = sq;
        if (p != start) {
            input->left = static_cast<int32_t>(end - p);
            input->next = const_cast<uint8_t *>(p);
            inst->lastCharWidth = widths & 0xFF;
            inst->prevCharWidth = (widths >> 8) & 0xFF;
        }
        return ended;
    }
}

}  // namespace markup_run
