// The markup grammar of each read mode, written once: a table of byte classes
// and one step that takes a character of markup after the "<" with the
// scanner's state in one record. The scanner (markup.cpp) feeds it what the
// reader decodes, and hands the window's stretch (markup_stretch.h) the
// stretches of a tag or comment between the characters that need it.
//
// Exact mode: a ">" outside quotes, brackets and comments ends the markup;
// each quote toggles unless the other is open; "/" sets the result (an end
// tag when first); "!" first may open a comment or CDATA; "-" in a comment
// may close it; every "?" has its packet look-ahead. Repair mode, the same
// with four changes: a quote opens a value only after "=" and blanks in a tag
// (after a blank in a declaration), and brackets inside a value do not count;
// inside a declaration, a comment or processing instruction counts no quote
// and no bracket; an instruction ends at its "?>", whatever it holds; and a
// "<" whose next character opens no markup is text.
#pragma once

#include <array>
#include <cstdint>

#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/markup_steps.h"

namespace markup_grammar {

// A context: which bytes the step must see, one bit of each byte's class.
enum Context : uint16_t {
    ExactTag = 1u << 0,
    ExactDouble = 1u << 1,  // inside a value opened by '"'
    ExactSingle = 1u << 2,
    RepairTag = 1u << 3,
    RepairDouble = 1u << 4,
    RepairSingle = 1u << 5,
    CommentBody = 1u << 6,
    InstructionBody = 1u << 7,  // repair mode, not right after a "?"
    // The first character, one after a repair "=" and its blanks or a "?" of
    // an instruction, one where a declaration's next character matters, and
    // both quote flags set: every one.
    Every = 1u << 8,
    DeclarationBody = 1u << 9,  // repair mode, the rest of a declaration
    NestedBody = 1u << 10,      // a comment or instruction inside it
};

// Not contexts: the characters that open markup after "<" in repair mode, and blanks.
inline constexpr uint16_t Opens = 1u << 11;
inline constexpr uint16_t Blank = 1u << 12;

// What each byte is; every byte from 0x80 needs the step (or its decoding) in
// every context and opens markup.
inline constexpr auto ByteClasses = [] {
    std::array<uint16_t, 0x100> classes{};
    auto add = [&](const char *set, uint16_t bits) {
        for (; *set != '\0'; ++set) classes[static_cast<uint8_t>(*set)] |= bits;
    };
    for (auto &bits : classes) bits = Every;
    for (size_t c = 0x80; c < classes.size(); ++c) classes[c] = 0x7FF | Opens;
    add(">\"'/[]?", ExactTag);
    add("\"/[]?", ExactDouble);
    add("'/[]?", ExactSingle);
    add(">\"'/[]?=", RepairTag);
    add("\"/?", RepairDouble);
    add("'/?", RepairSingle);
    add("-?", CommentBody);
    add("?>", InstructionBody);
    add(" \t\n\r<\"'/[]>?", DeclarationBody);
    add("-?/", NestedBody);
    add("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_:/!?", Opens);
    add(" \t\n\r", Blank);
    return classes;
}();

[[nodiscard]] constexpr bool Has(uint32_t c, uint16_t bits) { return c < 0x80 && (ByteClasses[c] & bits) != 0; }

// The state's flags. Body: what the markup is, in repair mode: a tag (or
// comment, neither flag), the rest of a declaration, or of an instruction.
enum Flag : uint8_t {
    First = 1u << 0,
    Double = 1u << 1,  // a value opened by '"'
    Single = 1u << 2,
    InsideComment = 1u << 3,
    AfterEquals = 1u << 4,       // repair tags: after "=" and blanks
    AfterQuestion = 1u << 5,     // repair instructions: right after "?"
    InsideDeclaration = 1u << 6,
    InsideInstruction = 1u << 7,
};

// Inside a declaration: the comment or instruction being passed over.
enum class Nested : uint8_t { None, Comment, Instruction };

// The scanner's state for one markup.
struct State {
    uint32_t result = 0;
    uint32_t depth = 0;  // may go below 0, so it wraps rather than overflows
    uint16_t context = Every;
    uint8_t flags = First;
    bool mayBeText = false;      // repair mode: the "<" is text unless the first character opens markup
    bool valueMayBegin = false;  // repair declarations: after a blank
    Nested nested = Nested::None;
    uint8_t opening = 0;  // 1 after "<", 2 after "<!", 3 after "<!-"
    uint8_t ending = 0;   // a nested comment: the "-" just before (at most 2); an instruction: 1 after "?"
    [[nodiscard]] bool Has(uint8_t flag) const { return (flags & flag) != 0; }
    [[nodiscard]] bool Quoted() const { return (flags & (Double | Single)) != 0; }
};

// What the step asks of the one who feeds it, the character taken.
enum class Action : uint8_t {
    Next,
    End,          // the markup has ended
    Question,     // the packet look-ahead after "?"
    Declaration,  // the look-ahead after a first "!"
    CommentEnd,   // the look-ahead after "-" in a comment
    NotMarkup,    // repair mode: the character is not taken, and the "<" is text
};

// The context of each combination of flags.
template <ReadMode Mode>
inline constexpr auto Contexts = [] {
    std::array<uint16_t, 0x100> contexts{};
    for (uint32_t f = 0; f < contexts.size(); ++f) {
        bool dq = (f & Double) != 0;
        bool sq = (f & Single) != 0;
        uint16_t context;
        if ((f & (First | AfterEquals | AfterQuestion)) != 0 || (dq && sq)) context = Every;
        else if (Mode == ReadMode::Repair && (f & InsideDeclaration) != 0) context = Every;
        else if (Mode == ReadMode::Repair && (f & InsideInstruction) != 0) context = InstructionBody;
        else if ((f & InsideComment) != 0) context = CommentBody;
        else if (Mode == ReadMode::Exact) context = dq ? ExactDouble : sq ? ExactSingle : ExactTag;
        else context = dq ? RepairDouble : sq ? RepairSingle : RepairTag;
        contexts[f] = context;
    }
    return contexts;
}();

template <ReadMode Mode>
[[gnu::always_inline]] inline void SetFlags(State &s, uint32_t flags) {
    s.flags = static_cast<uint8_t>(flags);
    s.context = Contexts<Mode>[s.flags];
}

// The state at a "<" with the instance's comment and quote flags.
template <ReadMode Mode>
[[nodiscard, gnu::always_inline]] inline uint32_t InstanceFlags(const FilterInstance *inst) {
    return (inst->inDoubleQuote != 0 ? Double : 0) | (inst->inSingleQuote != 0 ? Single : 0) |
           (InComment(inst) ? InsideComment : 0);
}

// The state at a "<" with the instance's comment and quote flags.
template <ReadMode Mode>
[[nodiscard, gnu::always_inline]] inline State Start(const FilterInstance *inst, bool mayBeText) {
    State s;
    s.mayBeText = Mode == ReadMode::Repair && mayBeText;
    SetFlags<Mode>(s, First | InstanceFlags<Mode>(inst));
    return s;
}

// The state after the first character of a tag or comment, with the
// result and depth so far.
template <ReadMode Mode>
[[nodiscard, gnu::always_inline]] inline State AfterFirst(const FilterInstance *inst, uint32_t result, uint32_t depth) {
    State s;
    s.result = result;
    s.depth = depth;
    SetFlags<Mode>(s, InstanceFlags<Mode>(inst));
    return s;
}

[[gnu::always_inline]] inline void StoreQuotes(const State &s, FilterInstance *inst) {
    inst->inDoubleQuote = s.Has(Double);
    inst->inSingleQuote = s.Has(Single);
}

namespace detail {
// A quote outside a comment: closes its own value, or opens one where a
// value can begin and no other value is open.
[[nodiscard, gnu::always_inline]] inline uint32_t RepairQuote(uint32_t flags, uint32_t c, bool valueMayBegin) {
    uint32_t own = c == '"' ? Double : Single;
    uint32_t other = c == '"' ? Single : Double;
    if ((flags & own) != 0) return flags & ~own;
    if ((flags & other) == 0 && valueMayBegin) return flags | own;
    return flags;
}

}  // namespace detail

// The context inside a declaration: every character while the one before it
// opened a value, a nested comment or instruction, or its end, could.
[[nodiscard]] inline uint16_t DeclarationContext(const State &s) {
    if (s.valueMayBegin || s.opening != 0 || s.ending != 0 || (s.Has(Double) && s.Has(Single))) return Every;
    return s.nested != Nested::None ? NestedBody : DeclarationBody;
}

namespace detail {
// Follows a comment or instruction inside a declaration; true while c belongs to one.
inline bool PassNested(State &s, uint32_t c) {
    if (s.nested == Nested::Comment) {
        if (c == '>' && s.ending == 2) s.nested = Nested::None;
        s.ending = c == '-' ? static_cast<uint8_t>(s.ending < 2 ? s.ending + 1 : 2) : 0;
        return true;
    }
    if (s.nested == Nested::Instruction) {
        if (c == '>' && s.ending != 0) s.nested = Nested::None;
        s.ending = c == '?';
        return true;
    }
    return false;
}

// Notes the openings "<!--" and "<?" outside quotes inside a declaration.
inline void NoteOpening(State &s, uint32_t c) {
    if (s.opening == 1 && c == '?') {
        s.nested = Nested::Instruction;
        s.opening = 0;
        s.ending = 0;
    } else if ((s.opening == 1 && c == '!') || (s.opening == 2 && c == '-')) {
        ++s.opening;
    } else if (s.opening == 3 && c == '-') {
        s.nested = Nested::Comment;
        s.opening = 0;
        s.ending = 0;
    } else {
        s.opening = c == '<' ? 1 : 0;
    }
}

[[gnu::noinline]] inline Action DeclarationStep(State &s, uint32_t c) {
    if (c == EndOfData) return Action::End;
    Action action = c == '?' ? Action::Question : Action::Next;
    if (PassNested(s, c)) {
        if (c == '/') s.result = ScanResultSlash;
        s.context = DeclarationContext(s);
        return action;
    }
    bool quoted = s.Quoted();
    switch (c) {
    case '>':
        if (s.depth == 0 && !quoted) return Action::End;
        break;
    case '"':
    case '\'': s.flags = static_cast<uint8_t>(RepairQuote(s.flags, c, s.valueMayBegin)); break;
    case '/': s.result = ScanResultSlash; break;
    case '[':
        if (!quoted) ++s.depth;
        break;
    case ']':
        if (!quoted) --s.depth;
        break;
    default: break;
    }
    if (!quoted) NoteOpening(s, c);
    s.valueMayBegin = Has(c, Blank);
    s.context = DeclarationContext(s);
    return action;
}

[[gnu::always_inline]] inline Action InstructionStep(State &s, uint32_t c) {
    if (c == EndOfData || (c == '>' && s.Has(AfterQuestion))) return Action::End;
    uint32_t flags = s.flags & ~uint32_t{AfterQuestion};
    if (c == '?') flags |= AfterQuestion;
    SetFlags<ReadMode::Repair>(s, flags);
    return c == '?' ? Action::Question : Action::Next;
}

template <ReadMode Mode>
[[gnu::always_inline]] inline Action TagStep(State &s, uint32_t c) {
    constexpr bool exact = Mode == ReadMode::Exact;
    const uint32_t was = s.flags;
    uint32_t f = was & ~uint32_t{First | AfterEquals};
    const bool first = (was & First) != 0;
    const bool comment = (was & InsideComment) != 0;
    const bool quoted = (was & (Double | Single)) != 0;
    Action action = Action::Next;
    // The two that every tag has first.
    if (c == '>') {
        if (s.depth == 0 && (was & (Double | Single | InsideComment)) == 0) return Action::End;
        SetFlags<Mode>(s, f);
        return action;
    }
    if (c >= 0x80) {
        if (c == EndOfData) return Action::End;
        SetFlags<Mode>(s, f);
        return action;
    }
    switch (static_cast<uint8_t>(c)) {
    case '"':
    case '\'':
        if (comment) break;
        if (exact) {
            if ((f & (c == '"' ? Single : Double)) == 0) f ^= c == '"' ? Double : Single;
        } else {
            f = RepairQuote(f, c, (was & AfterEquals) != 0);
        }
        break;
    case '/':
        if (!comment) s.result = first ? ScanResultEndTag : ScanResultSlash;
        break;
    case '[':
        if (!comment && (exact || !quoted)) ++s.depth;
        break;
    case ']':
        if (!comment && (exact || !quoted)) --s.depth;
        break;
    case '!':
        if (first) action = Action::Declaration;
        break;
    case '-':
        if (comment) action = Action::CommentEnd;
        break;
    case '?':
        if (!exact && first && !comment && !quoted) f |= InsideInstruction;
        action = Action::Question;
        break;
    case '=':
        if (!exact && !comment && !quoted) f |= AfterEquals;
        break;
    case ' ':
    case '\t':
    case '\n':
    case '\r': f |= was & AfterEquals; break;
    default: break;
    }
    SetFlags<Mode>(s, f);
    return action;
}
}  // namespace detail

// The step: c is the character taken (EndOfData when the data has ended;
// any value from 0x80 for a character from 0x80).
template <ReadMode Mode>
[[nodiscard, gnu::always_inline]] inline Action Step(State &s, uint32_t c) {
    if constexpr (Mode == ReadMode::Repair) {
        if ((s.flags & (First | InsideDeclaration | InsideInstruction)) != 0) [[unlikely]] {
            if (s.Has(First) && s.mayBeText && !(c < 0x80 ? Has(c, Opens) : c != EndOfData)) return Action::NotMarkup;
            if (s.Has(InsideDeclaration)) return detail::DeclarationStep(s, c);
            if (s.Has(InsideInstruction)) return detail::InstructionStep(s, c);
        }
    }
    return detail::TagStep<Mode>(s, c);
}

// After the look-ahead of a first "!", with the instance's comment flag:
// repair mode reads the rest of a declaration by its own rules.
template <ReadMode Mode>
inline void AfterDeclarationOpening(State &s, bool comment) {
    uint32_t f = comment ? s.flags | InsideComment : s.flags & ~uint32_t{InsideComment};
    if (Mode == ReadMode::Repair && !comment) f |= InsideDeclaration;
    SetFlags<Mode>(s, f);
    if (s.Has(InsideDeclaration)) s.context = DeclarationContext(s);
}

// After the look-ahead of a "-" in a comment.
template <ReadMode Mode>
inline void AfterCommentEnd(State &s, bool comment) {
    SetFlags<Mode>(s, comment ? s.flags | InsideComment : s.flags & ~uint32_t{InsideComment});
}

}  // namespace markup_grammar
