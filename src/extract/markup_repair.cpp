// Repair mode's markup scanner. As the exact scanner, with four changes:
// a quote opens a value only where a value can begin (after "=" and blanks in
// a tag, after a blank in a declaration), and brackets inside a value do not
// count; inside a declaration, a comment or processing instruction counts no
// quote and no bracket; in ISO-2022-JP documents the escape sequences are
// followed, so a double-byte character never reads as ASCII punctuation;
// a processing instruction ends at its "?>", whatever it holds.
#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/markup_stretch.h"
#include "extract/markup_steps.h"

namespace {
[[nodiscard]] constexpr bool IsBlank(uint16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next character; in ISO-2022-JP documents after the escape step.
template <CharReader Reader>
uint16_t ReadMarkupCharacter(FilterInstance *inst) {
    if constexpr (Reader == CharReader::None) {
        if (inst->charset == CharsetIso2022Jp && HandleIso2022Escape(inst)) {
            reader_detail::ShiftWidths(inst, 0);
            return EndOfData;
        }
    }
    return ReadWith<Reader, ReadMode::Repair>(inst);
}

[[nodiscard]] bool Quoted(const FilterInstance *inst) { return inst->inDoubleQuote || inst->inSingleQuote; }

// A quote character outside a comment: closes its own value, or opens one
// where a value can begin and no other value is open.
void HandleQuote(FilterInstance *inst, uint16_t c, bool valueMayBegin) {
    uint8_t &own = c == '"' ? inst->inDoubleQuote : inst->inSingleQuote;
    uint8_t other = c == '"' ? inst->inSingleQuote : inst->inDoubleQuote;
    if (own) own = 0;
    else if (!other && valueMayBegin) own = 1;
}

// Inside a declaration: the comment or instruction being passed over, and how
// much of its opening "<!--" or "<?" or of its end has been seen.
enum class Nested : uint8_t { None, Comment, Instruction };

struct DeclarationState {
    Nested nested = Nested::None;
    uint8_t opening = 0;  // 1 after "<", 2 after "<!", 3 after "<!-"
    uint8_t ending = 0;   // a comment: the "-" just before (at most 2); an instruction: 1 after "?"
};

// Follows a comment or instruction inside a declaration; true while c belongs to one.
bool PassNested(DeclarationState &state, uint16_t c) {
    if (state.nested == Nested::Comment) {
        if (c == '>' && state.ending == 2) state.nested = Nested::None;
        state.ending = c == '-' ? static_cast<uint8_t>(state.ending < 2 ? state.ending + 1 : 2) : 0;
        return true;
    }
    if (state.nested == Nested::Instruction) {
        if (c == '>' && state.ending != 0) state.nested = Nested::None;
        state.ending = c == '?';
        return true;
    }
    return false;
}

// Notes the openings "<!--" and "<?" outside quotes inside a declaration.
void NoteOpening(DeclarationState &state, uint16_t c) {
    if (state.opening == 1 && c == '?') {
        state = {Nested::Instruction, 0, 0};
    } else if ((state.opening == 1 && c == '!') || (state.opening == 2 && c == '-')) {
        ++state.opening;
    } else if (state.opening == 3 && c == '-') {
        state = {Nested::Comment, 0, 0};
    } else {
        state.opening = c == '<' ? 1 : 0;
    }
}

// The rest of a declaration ("<!" that opened neither a comment nor CDATA):
// a quote opens a value only after a blank, and a comment or instruction
// inside counts no quote and no bracket.
template <CharReader Reader>
uint32_t ScanDeclaration(FilterInstance *inst) {
    uint32_t result = 0;
    uint32_t depth = 0;
    bool valueMayBegin = false;
    DeclarationState state;
    for (;;) {
        uint16_t c = ReadMarkupCharacter<Reader>(inst);
        if (c == EndOfData) return result;
        if (c == '?') HandleQuestionMark(inst);
        if (PassNested(state, c)) {
            if (c == '/') result = ScanResultSlash;
            continue;
        }
        bool quoted = Quoted(inst);
        switch (c) {
        case '>':
            if (depth == 0 && !quoted) return result;
            break;
        case '"':
        case '\'':
            HandleQuote(inst, c, valueMayBegin);
            break;
        case '/':
            result = ScanResultSlash;
            break;
        case '[':
            if (!quoted) ++depth;
            break;
        case ']':
            if (!quoted) --depth;
            break;
        default:
            break;
        }
        if (!quoted) NoteOpening(state, c);
        valueMayBegin = IsBlank(c);
    }
}

// The rest of an instruction, after its first "?": up to the ">" of a "?>".
// Quotes, brackets and slashes in it mean nothing.
template <CharReader Reader>
uint32_t ScanInstruction(FilterInstance *inst) {
    bool question = false;
    for (;;) {
        uint16_t c = ReadMarkupCharacter<Reader>(inst);
        if (c == EndOfData || (c == '>' && question)) return 0;
        if (c == '?') HandleQuestionMark(inst);
        question = c == '?';
    }
}

// Tags, instructions, comments and CDATA from character c on (first: the
// first after "<"). A value begins only at a quote right after "=" and the
// blanks that follow it: the "=" reads on over the blanks, and any other
// character is handled as if read at the top. The bracket depth may go below
// 0, so it wraps rather than overflows.
template <CharReader Reader>
uint32_t ScanTag(FilterInstance *inst, uint16_t c, bool first, uint32_t result, uint32_t depth) {
    for (;;) {
        switch (c) {
        case EndOfData:
            return result;
        case '>':
            if (depth == 0 && !Quoted(inst) && !InComment(inst)) return result;
            break;
        case '"':
        case '\'':
            if (!InComment(inst)) HandleQuote(inst, c, false);
            break;
        case '/':
            if (!InComment(inst)) result = first ? ScanResultEndTag : ScanResultSlash;
            break;
        case '[':
            if (!InComment(inst) && !Quoted(inst)) ++depth;
            break;
        case ']':
            if (!InComment(inst) && !Quoted(inst)) --depth;
            break;
        case '!':
            if (first) {
                DeclarationLookAhead(inst);
                if (!InComment(inst)) return result | ScanDeclaration<Reader>(inst);
            }
            break;
        case '-':
            if (InComment(inst)) CommentEndLookAhead(inst);
            break;
        case '?':
            HandleQuestionMark(inst);
            if (first && !InComment(inst) && !Quoted(inst)) return result | ScanInstruction<Reader>(inst);
            break;
        case '=':
            do c = ReadMarkupCharacter<Reader>(inst);
            while (IsBlank(c));
            if ((c == '"' || c == '\'') && !InComment(inst)) {
                HandleQuote(inst, c, true);
                break;
            }
            first = false;
            continue;
        default:
            break;
        }
        first = false;
        markup_stretch::State stretch{result, depth};
        bool ended = markup_stretch::ScanStretch<Reader, ReadMode::Repair>(inst, stretch);
        result = stretch.result;
        depth = stretch.depth;
        if (ended) return result;
        c = ReadMarkupCharacter<Reader>(inst);
    }
}

}  // namespace

template <CharReader Reader>
uint32_t ScanMarkupRepaired(FilterInstance *inst, uint16_t first) {
    return ScanTag<Reader>(inst, first, true, 0, 0);
}

template <CharReader Reader>
uint32_t ScanMarkupRepaired(FilterInstance *inst) {
    return ScanMarkupRepaired<Reader>(inst, ReadMarkupCharacter<Reader>(inst));
}

template <CharReader Reader>
uint32_t ScanMarkupRepairedAfterFirst(FilterInstance *inst, uint32_t result, uint32_t depth) {
    return ScanTag<Reader>(inst, ReadMarkupCharacter<Reader>(inst), false, result, depth);
}

#define XMLSIFT_SCAN_MARKUP_REPAIRED_FOR(reader, ...)                                        \
    template uint32_t ScanMarkupRepaired<CharReader::reader>(FilterInstance *);             \
    template uint32_t ScanMarkupRepaired<CharReader::reader>(FilterInstance *, uint16_t);    \
    template uint32_t ScanMarkupRepairedAfterFirst<CharReader::reader>(FilterInstance *, uint32_t, uint32_t);
XMLSIFT_SCAN_MARKUP_REPAIRED_FOR(None)
XMLSIFT_READERS(XMLSIFT_SCAN_MARKUP_REPAIRED_FOR)
#undef XMLSIFT_SCAN_MARKUP_REPAIRED_FOR
