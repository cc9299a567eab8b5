// Repair mode's markup scanner. As the exact scanner, with three changes:
// a quote opens a value only where a value can begin (after "=" and blanks in
// a tag, after a blank in a declaration), and brackets inside a value do not
// count; inside a declaration, a comment or processing instruction counts no
// quote and no bracket; in ISO-2022-JP documents the escape sequences are
// followed, so a double-byte character never reads as ASCII punctuation.
#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/markup_steps.h"

namespace {
[[nodiscard]] constexpr bool IsBlank(uint16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Inside a declaration: the comment or instruction being passed over, and how
// much of its opening "<!--" or "<?" or of its end has been seen.
enum class Nested : uint8_t { None, Comment, Instruction };

struct DeclarationState {
    Nested nested = Nested::None;
    uint8_t opening = 0;  // 1 after "<", 2 after "<!", 3 after "<!-"
    uint8_t dashes = 0;   // a comment: the "-" just before; an instruction: 1 after "?"
};

// Follows a comment or instruction inside a declaration; true while c belongs to one.
bool PassNested(DeclarationState &state, uint16_t c) {
    if (state.nested == Nested::Comment) {
        if (c == '>' && state.dashes >= 2) state.nested = Nested::None;
        state.dashes = c == '-' ? static_cast<uint8_t>(state.dashes < 2 ? state.dashes + 1 : 2) : 0;
        return true;
    }
    if (state.nested == Nested::Instruction) {
        if (c == '>' && state.dashes != 0) state.nested = Nested::None;
        state.dashes = c == '?';
        return true;
    }
    return false;
}

// Notes the openings "<!--" and "<?" outside quotes inside a declaration.
void NoteOpening(DeclarationState &state, uint16_t c) {
    if (state.opening == 1 && c == '?') {
        state.nested = Nested::Instruction;
        state.dashes = 0;
        state.opening = 0;
        return;
    }
    if ((state.opening == 1 && c == '!') || (state.opening == 2 && c == '-')) {
        ++state.opening;
        return;
    }
    if (state.opening == 3 && c == '-') {
        state.nested = Nested::Comment;
        state.dashes = 0;
        state.opening = 0;
        return;
    }
    state.opening = c == '<' ? 1 : 0;
}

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

// A quote character outside a comment: closes its own value, or opens one
// where a value can begin and no other value is open.
void HandleQuote(FilterInstance *inst, uint16_t c, bool valueMayBegin) {
    uint8_t &own = c == '"' ? inst->inDoubleQuote : inst->inSingleQuote;
    uint8_t other = c == '"' ? inst->inSingleQuote : inst->inDoubleQuote;
    if (own) own = 0;
    else if (!other && valueMayBegin) own = 1;
}
}  // namespace

template <CharReader Reader>
uint32_t ScanMarkupRepaired(FilterInstance *inst) {
    bool first = true;
    uint32_t result = 0;
    // Bracket depth; it may go below 0, so it wraps rather than overflows.
    uint32_t depth = 0;
    bool declaration = false;
    bool valueMayBegin = false;
    DeclarationState nested;
    for (;; first = false) {
        uint16_t c = ReadMarkupCharacter<Reader>(inst);
        if (c == EndOfData) return result;
        if (declaration && PassNested(nested, c)) {
            if (c == '/') result = ScanResultSlash;
            if (c == '?') HandleQuestionMark(inst);
            continue;
        }
        bool quoted = inst->inDoubleQuote || inst->inSingleQuote;
        bool comment = InComment(inst);
        switch (c) {
        case '>':
            if (depth == 0 && !quoted && !comment) return result;
            break;
        case '"':
        case '\'':
            if (!comment) HandleQuote(inst, c, valueMayBegin);
            break;
        case '/':
            if (!comment) result = first ? ScanResultEndTag : ScanResultSlash;
            break;
        case '[':
            if (!comment && !quoted) ++depth;
            break;
        case ']':
            if (!comment && !quoted) --depth;
            break;
        case '!':
            if (first) {
                DeclarationLookAhead(inst);
                declaration = !InComment(inst);
            }
            break;
        case '-':
            if (comment) CommentEndLookAhead(inst);
            break;
        case '?':
            HandleQuestionMark(inst);
            break;
        default:
            break;
        }
        if (declaration && !quoted) NoteOpening(nested, c);
        valueMayBegin = declaration ? IsBlank(c) : c == '=' || (valueMayBegin && IsBlank(c));
    }
}

template uint32_t ScanMarkupRepaired<CharReader::None>(FilterInstance *);
template uint32_t ScanMarkupRepaired<CharReader::SingleByte>(FilterInstance *);
template uint32_t ScanMarkupRepaired<CharReader::Dbcs>(FilterInstance *);
template uint32_t ScanMarkupRepaired<CharReader::ShiftJis>(FilterInstance *);
template uint32_t ScanMarkupRepaired<CharReader::BytePair>(FilterInstance *);
template uint32_t ScanMarkupRepaired<CharReader::Utf8>(FilterInstance *);
template uint32_t ScanMarkupRepaired<CharReader::Utf16BE>(FilterInstance *);
template uint32_t ScanMarkupRepaired<CharReader::Utf16LE>(FilterInstance *);
