// The markup scanner over the window: the characters of markup after its
// first, taken and decoded in place with the cursor, the bracket depth, the
// result and the quote state in registers. Quotes, "/", brackets, the ">"
// that ends the markup and a "?" whose packet look-ahead the window decides
// are handled here as the scanners do (repair mode: a quote opens a value
// after "=" and blanks); every other character they drop is passed over.
// The stretch stops before a character that needs a step of its own (another
// "?", "-" inside a comment), one the window does not hold whole, or one
// that only the reader decodes; the scanner then reads it. Cursor and quote
// flags are written back once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/markup_grammar.h"
#include "extract/markup_steps.h"
#include "extract/packet_look_ahead.h"
#include "extract/text_stretch.h"
#include "input/input_buffer.h"

namespace markup_stretch {

// The scanner's state for its call.
struct State {
    uint32_t result;
    uint32_t depth;
};

// What an ASCII character is to the stretch.
enum Kind : uint8_t {
    Plain,         // dropped, nothing changes
    Stop,          // the scanner's own step: the stretch ends before it
    GreaterThan,
    DoubleQuote,
    Apostrophe,
    Slash,
    Open,          // "["
    Close,         // "]"
    Equals,        // repair mode: a quote after it and its blanks opens a value
    Dash,          // a step of its own inside a comment, plain outside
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
    kinds['-'] = Dash;
    if (Mode == ReadMode::Repair) kinds['='] = Equals;
    return kinds;
}();

[[nodiscard]] constexpr bool IsBlank(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes a stretch by characters passes over: those plain in the grammar's
// tag context of the mode, or in a comment's; those from 0x80 open characters
// the stretch decodes.
template <ReadMode Mode, bool Comment>
inline constexpr auto PlainBytes = [] {
    constexpr uint16_t context = Comment                   ? markup_grammar::CommentBody
                                 : Mode == ReadMode::Exact ? markup_grammar::ExactTag
                                                           : markup_grammar::RepairTag;
    std::array<bool, 0x100> plain{};
    for (size_t c = 0; c < 0x80; ++c) plain[c] = (markup_grammar::ByteClasses[c] & context) == 0;
    return plain;
}();

// A block of the window as the stretch sees it: one bit per byte it must look
// at (those from 0x80 included), and one per "/". A "/" changes only the
// result, and only whether one came after the first character, so the stretch
// notes the slashes of the bytes it took once per block instead of stopping
// at each.
struct Block {
    uint32_t stops;
    uint32_t slashes;
};

#if defined(__SSE2__)
// One bit per byte of v equal to one of the bytes of Set.
template <char... Set>
[[nodiscard]] inline __m128i EqualToAnyBytes(__m128i v) {
    __m128i equal = _mm_setzero_si128();
    ((equal = _mm_or_si128(equal, _mm_cmpeq_epi8(v, _mm_set1_epi8(Set)))), ...);
    return equal;
}

template <char... Set>
[[nodiscard]] inline uint32_t EqualToAny(__m128i v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(EqualToAnyBytes<Set...>(v)));
}

// The 16 bytes at p as a block; outside a comment and with Equals (repair
// mode's stretch by characters) "=" is a stop too.
template <bool Comment, bool Equals = false>
[[nodiscard]] inline Block Classify16(const uint8_t *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    uint32_t stops = static_cast<uint32_t>(_mm_movemask_epi8(v));
    if constexpr (Comment) return {stops | EqualToAny<'-', '?'>(v), 0};
    // ">" and "?" differ only in their lowest bit.
    __m128i endOrQuestion = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8('?'));
    stops |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(endOrQuestion, EqualToAnyBytes<'"', '\'', '[', ']'>(v))));
    if constexpr (Equals) stops |= EqualToAny<'='>(v);
    return {stops, EqualToAny<'/'>(v)};
}
#endif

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
        return text_stretch::Utf8Sequence(p, end, &value);
    } else {
        return text_stretch::DoubleByteCharacter<Reader, Mode>(p, end, &value);
    }
}

// The unit at p, or (end - p too short) -1.
template <CharReader Reader>
[[nodiscard]] inline int32_t CharacterAt(const uint8_t *p, const uint8_t *end) {
    constexpr auto unit = static_cast<ptrdiff_t>(Traits<Reader>.Unit());
    if constexpr (unit == 1) return p == end ? -1 : static_cast<int32_t>(UnitAt<Reader>(p));
    else return end - p < unit ? -1 : static_cast<int32_t>(UnitAt<Reader>(p));
}

// The stretch's registers: the cursor, the end of the window and the
// scanner's state.
struct Registers {
    const uint8_t *p;
    const uint8_t *end;
    uint32_t depth;
    uint32_t result;
    bool dq;
    bool sq;
    bool comment;
};

enum class Step { Next, Ended, Scanner };

// The character c at r.p, whole in the window and not plain ASCII: handled
// and taken, or left for the scanner.
template <CharReader Reader, ReadMode Mode, bool Comment>
[[nodiscard]] inline Step TakeCharacter(Registers &r, uint32_t c) {
    constexpr uint32_t unit = Traits<Reader>.Unit();
    if (c >= 0x80) [[unlikely]] {
        uint32_t width = unit;
        if constexpr (unit == 1) {
            width = PlainWidth<Reader, Mode>(r.p, r.end);
            if (width == 0) return Step::Scanner;
        }
        r.p += width;
        return Step::Next;
    }
    Kind kind = AsciiKinds<Mode>[c];
    if constexpr (Comment) {
        if (kind == Stop || kind == Dash) return Step::Scanner;
        r.p += unit;
        return Step::Next;
    }
    // The two a tag always has, tested before the table's other kinds.
    if (c == '>') {
        r.p += unit;
        return r.depth == 0 && !r.dq && !r.sq ? Step::Ended : Step::Next;
    }
    if (c == '"') {
        // Exact mode toggles; repair mode only closes here.
        if (Mode == ReadMode::Exact) {
            if (!r.sq) r.dq = !r.dq;
        } else {
            r.dq = false;
        }
        r.p += unit;
        return Step::Next;
    }
    bool quoted = r.dq || r.sq;
    switch (kind) {
    case Stop:
        if (c == '?') return Step::Scanner;
        break;
    case Apostrophe:
        if (Mode == ReadMode::Exact) {
            if (!r.dq) r.sq = !r.sq;
        } else {
            r.sq = false;
        }
        break;
    case Slash:
        r.result = ScanResultSlash;
        break;
    case Open:
        if (Mode == ReadMode::Exact || !quoted) ++r.depth;
        break;
    case Close:
        if (Mode == ReadMode::Exact || !quoted) --r.depth;
        break;
    case Equals: {
        // Repair mode reads on over the blanks after "=": a quote there
        // opens a value (or closes its own); any other character is handled
        // as if read at the top.
        const uint8_t *q = r.p + unit;
        int32_t next;
        while ((next = CharacterAt<Reader>(q, r.end)) >= 0 && IsBlank(static_cast<uint32_t>(next))) q += unit;
        if (next < 0) return Step::Scanner;
        r.p = q;
        if (next == '"' || next == '\'') {
            bool &own = next == '"' ? r.dq : r.sq;
            bool other = next == '"' ? r.sq : r.dq;
            if (own) own = false;
            else if (!other) own = true;
            r.p += unit;
        }
        return Step::Next;
    }
    default:
        break;
    }
    r.p += unit;
    return Step::Next;
}

// The bits of a block below offset n.
[[nodiscard]] constexpr uint32_t BitsBelow(uint32_t n) { return (1u << n) - 1; }

// Stops found 16 bytes at a time, and the characters at them taken one by
// one from the same bits: each block of the window is tested once. The
// slashes of the bytes taken set the result when the stretch leaves the block;
// the trail of a double-byte character taken whole is no "/".
template <CharReader Reader, ReadMode Mode, bool Comment>
[[nodiscard]] inline Step RunBlocks(Registers &r) {
#if defined(__SSE2__)
    while (r.end - r.p >= 16) {
        const uint8_t *block = r.p;
        auto [stops, slashes] = Classify16<Comment, Mode == ReadMode::Repair>(block);
        while (stops != 0) {
            const uint8_t *q = block + __builtin_ctz(stops);
            r.p = q;
            Step step = TakeCharacter<Reader, Mode, Comment>(r, *q);
            auto at = static_cast<uint32_t>(q - block);
            if (step != Step::Next) {
                if (!Comment && (slashes & BitsBelow(at)) != 0) r.result = ScanResultSlash;
                return step;
            }
            auto taken = static_cast<uint32_t>(r.p - block);
            if constexpr (Traits<Reader>.pairs) {
                if (*q >= 0x80) slashes &= ~(BitsBelow(taken < 16 ? taken : 16) & ~BitsBelow(at + 1));
            }
            if (taken >= 16) break;
            stops &= ~BitsBelow(taken);
        }
        if (!Comment && slashes != 0) r.result = ScanResultSlash;
        if (r.p < block + 16) r.p = block + 16;
    }
#endif
    for (;;) {
        while (r.p != r.end && PlainBytes<Mode, Comment>[*r.p]) ++r.p;
        if (r.p == r.end) return Step::Scanner;
        Step step = TakeCharacter<Reader, Mode, Comment>(r, *r.p);
        if (step != Step::Next) return step;
    }
}

// What a byte is to a tag's stretch, for blocks shorter than 16 bytes: bit 0 a
// stop, bit 1 a "/". It stops where exact mode's step sees a tag's byte (repair
// mode's "=" it finds by looking back from a quote), and at bytes from 0x80.
inline constexpr auto TagByteBits = [] {
    std::array<uint8_t, 0x100> bits{};
    for (size_t c = 0; c < bits.size(); ++c) bits[c] = (markup_grammar::ByteClasses[c] & markup_grammar::ExactTag) != 0;
    bits['/'] = 2;
    return bits;
}();

// Classify16 tests its bytes one by one, for speed: they must be the table's.
static_assert([] {
    for (uint32_t c = 0; c < 0x80; ++c) {
        bool tag = c == '?' || c == '>' || c == '"' || c == '\'' || c == '[' || c == ']';
        bool comment = c == '-' || c == '?';
        if (tag != (TagByteBits[c] == 1) || comment != markup_grammar::Has(c, markup_grammar::CommentBody)) return false;
    }
    return TagByteBits['/'] == 2;
}(), "the bytes Classify16 stops at are the grammar's");

// The stops and slashes of the n bytes at p (n below 16).
[[nodiscard]] inline Block ClassifyShort(const uint8_t *p, uint32_t n) {
    Block block{0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bits = TagByteBits[p[i]];
        block.stops |= (bits & 1) << i;
        block.slashes |= (bits >> 1) << i;
    }
    return block;
}

// What the first character after "<" is to a stretch: the scanner's own (a
// "!", a "?", a quote and the like; in repair mode also every character that
// opens no markup, which leaves the "<" as text), the "/" of an end tag, or
// a character that does nothing there but be first.
enum class FirstKind : uint8_t { Scanner, EndTag, Taken };

template <ReadMode Mode>
inline constexpr auto FirstKinds = [] {
    std::array<FirstKind, 0x80> kinds{};
    for (size_t c = 0; c < kinds.size(); ++c) {
        bool taken = Mode == ReadMode::Exact
                         ? c != '!' && AsciiKinds<ReadMode::Exact>[c] == Plain
                         : markup_grammar::Has(static_cast<uint32_t>(c), markup_grammar::Opens) && c != '!' && c != '?';
        kinds[c] = taken ? FirstKind::Taken : FirstKind::Scanner;
    }
    kinds['/'] = FirstKind::EndTag;
    return kinds;
}();

// What a stretch from the window did.
enum class Stretch { NotTaken, Ended, Stopped };

// Repair mode: whether the quote at q, outside every value, opens one: it
// follows an "=" and blanks. The bytes from floor on were taken by this stretch;
// the character before floor is the first after "<" or was handled by the
// scanner, which reads an "=" on over its blanks and the quote after them,
// so the quote at floor follows no "=" of the stretch's.
[[nodiscard, gnu::noinline]] inline bool AfterEqualsAndBlanks(const uint8_t *q, const uint8_t *floor) {
    while (q != floor && IsBlank(q[-1])) --q;
    return q != floor && q[-1] == '=';
}

[[nodiscard]] inline bool AfterEquals(const uint8_t *q, const uint8_t *floor) {
    if (q == floor) return false;
    if (q[-1] == '=') return true;
    return IsBlank(q[-1]) && AfterEqualsAndBlanks(q, floor);
}

// Repair mode, at the window's end outside every value: where the stretch stops
// so that an "=" whose blanks reach the end is left to the scanner, which
// reads on over them into the next window.
[[nodiscard, gnu::noinline]] inline const uint8_t *BeforeOpenEquals(const uint8_t *stop, const uint8_t *floor) {
    const uint8_t *q = stop;
    while (q != floor && IsBlank(q[-1])) --q;
    return q != floor && q[-1] == '=' ? q - 1 : stop;
}

// The stretch outside a comment for the byte-oriented readers, with one quote
// flag set at most: the cursor, the depth, the result and the open value's
// quote (or 0) in registers, each block of the window classified once and
// each stop handled by its byte. Inside a value only its closing quote,
// brackets (exact mode), "?" and bytes from 0x80 do anything; a ">" or the
// other quote there is passed over. A "/" only sets the result, so the
// slashes of the bytes taken are noted once per block.
template <CharReader Reader, ReadMode Mode, bool First>
[[nodiscard]] inline Stretch TagStretch(FilterInstance *inst, State &state) {
    constexpr bool exact = Mode == ReadMode::Exact;
    InputBuffer *input = inst->input;
    const uint8_t *const start = input->next;
    const uint8_t *const end = start + input->left;
    const uint8_t *block = start;
    uint32_t result = state.result;
    if constexpr (First) {
        if (block == end || *block >= 0x80) return Stretch::NotTaken;
        switch (FirstKinds<Mode>[*block]) {
        case FirstKind::Scanner: return Stretch::NotTaken;
        case FirstKind::EndTag: result = ScanResultEndTag; break;
        case FirstKind::Taken: break;
        }
        ++block;
    }
    const uint8_t *const floor = block;
    uint32_t depth = state.depth;
    // The two flags stand side by side: one load tells that neither is set.
    static_assert(offsetof(FilterInstance, inDoubleQuote) == offsetof(FilterInstance, inSingleQuote) + 1);
    uint16_t quoteFlags;
    std::memcpy(&quoteFlags, &inst->inSingleQuote, sizeof quoteFlags);
    const uint32_t quoteBefore = quoteFlags == 0 ? 0 : inst->inDoubleQuote ? '"' : '\'';
    uint32_t quote = quoteBefore;
    uint32_t slashes = 0;
    const uint8_t *stop;
    Stretch stretch = Stretch::Stopped;
    for (;;) {
        auto left = static_cast<uint32_t>(end - block);
        if (left == 0) {
            stop = block;
            if (!exact && quote == 0) stop = BeforeOpenEquals(stop, floor);
            break;
        }
        uint32_t n = left < 16 ? left : 16;
        Block bits;
#if defined(__SSE2__)
        if (n == 16) bits = Classify16<false>(block);
        else bits = ClassifyShort(block, n);
#else
        bits = ClassifyShort(block, n);
#endif
        // The offset after the character last taken.
        uint32_t next = 0;
        for (uint32_t stops = bits.stops; stops != 0;) {
            uint32_t at = static_cast<uint32_t>(__builtin_ctz(stops));
            const uint8_t *q = block + at;
            uint32_t c = *q;
            next = at + 1;
            if (c == '"' || c == '\'') {
                // Exact mode toggles; repair mode closes, and opens after "=".
                if (quote == c) quote = 0;
                else if (quote == 0 && (exact || AfterEquals(q, floor))) quote = c;
            } else if (c == '>') {
                if (depth == 0 && quote == 0) {
                    stop = q + 1;
                    slashes |= bits.slashes & BitsBelow(at);
                    stretch = Stretch::Ended;
                    goto done;
                }
            } else if (c == '[') {
                if (exact || quote == 0) ++depth;
            } else if (c == ']') {
                if (exact || quote == 0) --depth;
            } else if (c == '?') {
                // The packet step, when the window decides it, does nothing.
                const uint8_t *after = q + 1;
                if (after == end || !QuestionMarkDecided(*after, end - after, Reader, Mode)) {
                    stop = q;
                    slashes |= bits.slashes & BitsBelow(at);
                    goto done;
                }
            } else {
                uint32_t width = PlainWidth<Reader, Mode>(q, end);
                if (width == 0) {
                    stop = q;
                    slashes |= bits.slashes & BitsBelow(at);
                    goto done;
                }
                if (width != 1) {
                    next = at + width;
                    // A double-byte character's trail may be any byte.
                    if constexpr (Traits<Reader>.pairs) bits.slashes &= ~(BitsBelow(next < 16 ? next : 16) & ~BitsBelow(at + 1));
                    if (next >= n) break;
                    stops &= ~BitsBelow(next);
                    continue;
                }
            }
            stops &= stops - 1;
        }
        slashes |= bits.slashes;
        block += next > n ? next : n;
    }
done:
    if (slashes != 0) result = ScanResultSlash;
    state.result = result;
    state.depth = depth;
    if (quote != quoteBefore) {
        inst->inDoubleQuote = quote == '"';
        inst->inSingleQuote = quote == '\'';
    }
    if (stop != start) {
        input->left = static_cast<int32_t>(end - stop);
        input->next = const_cast<uint8_t *>(stop);
    }
    return stretch;
}

// The stretch by characters: UTF-16, comments, and both quote flags set.
template <CharReader Reader, ReadMode Mode, bool First>
[[nodiscard]] inline Stretch StretchByCharacters(FilterInstance *inst, State &state) {
    constexpr uint32_t unit = Traits<Reader>.Unit();
    if constexpr (!Traits<Reader>.runs) {
        return First ? Stretch::NotTaken : Stretch::Stopped;
    } else {
        InputBuffer *input = inst->input;
        const uint8_t *const start = input->next;
        Registers r{start, start + input->left, state.depth, state.result, inst->inDoubleQuote != 0,
                    inst->inSingleQuote != 0, InComment(inst)};
        if constexpr (First) {
            int32_t c = CharacterAt<Reader>(r.p, r.end);
            if (c < 0 || c >= 0x80) return Stretch::NotTaken;
            switch (FirstKinds<Mode>[c]) {
            case FirstKind::Scanner: return Stretch::NotTaken;
            case FirstKind::EndTag:
                if (!r.comment) r.result = ScanResultEndTag;
                break;
            case FirstKind::Taken: break;
            }
            r.p += unit;
        }
        Step step;
        if constexpr (!Traits<Reader>.ByteOriented()) {
            do {
                int32_t c = CharacterAt<Reader>(r.p, r.end);
                if (c < 0) step = Step::Scanner;
                else if (r.comment) step = TakeCharacter<Reader, Mode, true>(r, static_cast<uint32_t>(c));
                else step = TakeCharacter<Reader, Mode, false>(r, static_cast<uint32_t>(c));
            } while (step == Step::Next);
        } else {
            step = r.comment ? RunBlocks<Reader, Mode, true>(r) : RunBlocks<Reader, Mode, false>(r);
        }
        state.depth = r.depth;
        state.result = r.result;
        inst->inDoubleQuote = r.dq;
        inst->inSingleQuote = r.sq;
        if (r.p != start) {
            input->left = static_cast<int32_t>(r.end - r.p);
            input->next = const_cast<uint8_t *>(r.p);
        }
        return step == Step::Ended ? Stretch::Ended : Stretch::Stopped;
    }
}

template <CharReader Reader, ReadMode Mode, bool First>
[[nodiscard, gnu::noinline]] Stretch StretchByCharactersOutOfLine(FilterInstance *inst, State &state) {
    return StretchByCharacters<Reader, Mode, First>(inst, state);
}

// Scans from the window's next byte (with First, the first character after
// "<", taken only as FirstKinds says): Ended when it took the ">" that
// ends the markup, Stopped when the scanner must read the next character
// itself, NotTaken when the first character is not for the stretch.
template <CharReader Reader, ReadMode Mode, bool First>
[[nodiscard]] inline Stretch StretchFromWindow(FilterInstance *inst, State &state) {
    if constexpr (Traits<Reader>.ByteOriented()) {
        if (!InComment(inst) && !(inst->inDoubleQuote && inst->inSingleQuote)) [[likely]]
            return TagStretch<Reader, Mode, First>(inst, state);
        // Out of line, so that the tag stretch is inlined where it is called.
        return StretchByCharactersOutOfLine<Reader, Mode, First>(inst, state);
    }
    return StretchByCharacters<Reader, Mode, First>(inst, state);
}

// Scans from the window's next byte; true when it took the ">" that ends the
// markup, false when the scanner must read the next character itself.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline bool ScanStretch(FilterInstance *inst, State &state) {
    return StretchFromWindow<Reader, Mode, false>(inst, state) == Stretch::Ended;
}

}  // namespace markup_stretch
