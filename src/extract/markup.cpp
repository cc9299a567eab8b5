// The markup scanner: consumes a tag, comment, declaration or processing
// instruction through the ">" that ends it, by the grammar's step
// (markup_grammar.h), from the window in place where it can and through the
// reader where it cannot, and makes the look-aheads the step asks for.
#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/markup_grammar.h"
#include "extract/markup_steps.h"
#include "extract/markup_stretch.h"
#include "host/host_routines.h"

// Entered with "!" just read as the first character after "<".
void DeclarationLookAhead(FilterInstance *inst) {
    int64_t mark = InputOffset(inst->input);
    uint16_t first = ReadCharacter(inst);
    uint16_t second = ReadCharacter(inst);
    if (first == '-' && second == '-') {
        inst->streamFlags |= StreamFlagInComment;
        inst->markupOpened = MarkupOpenedComment;
        return;
    }
    if (first == '[' && second == 'C') {
        for (char expected : {'D', 'A', 'T', 'A', '['}) {
            if (ReadCharacter(inst) != static_cast<uint16_t>(expected)) {
                // A broken opening is ordinary markup: its "[" raises the depth.
                SeekInput(inst->input, mark);
                return;
            }
        }
        inst->markupOpened = MarkupOpenedCdata;
        CopyCdata(inst);
        return;
    }
    UnreadChar(inst);
    UnreadChar(inst);
}

// Entered with "-" just read inside a comment.
void CommentEndLookAhead(FilterInstance *inst) {
    uint16_t first = ReadCharacter(inst);
    uint16_t second = ReadCharacter(inst);
    if (first == EndOfData || second == EndOfData) {
        host::ReportCode(inst, VW_REPORT_COMMENT_CUT_OFF);
        return;
    }
    if (first == '-' && second == '>') {
        inst->streamFlags &= static_cast<uint16_t>(~StreamFlagInComment);
        // Only the ">" goes back; with the comment flag now clear, the scanner can end the markup
        // on it.
        UnreadChar(inst);
        return;
    }
    // Giving back both lets every dash start its own look-ahead: in "--->" the first sees "--" and
    // fails, the second sees "->" and closes.
    UnreadChar(inst);
    UnreadChar(inst);
}

namespace {
// The next character; in repair mode's ISO-2022-JP documents after the
// escape step, whose end of the data ends the markup.
template <CharReader Reader, ReadMode Mode>
uint16_t ReadMarkupCharacter(FilterInstance *inst) {
    if constexpr (Reader == CharReader::None && Mode == ReadMode::Repair) {
        if (inst->charset == CharsetIso2022Jp && HandleIso2022Escape(inst)) {
            reader_detail::ShiftWidths(inst, 0);
            return EndOfData;
        }
    }
    return ReadWith<Reader, Mode>(inst);
}

// Where the window's stretch (markup_stretch.h) may take a tag over: in a
// tag or comment, past the first character, not after a repair "=".
[[nodiscard]] inline bool StretchMayTakeOver(const markup_grammar::State &s) {
    using namespace markup_grammar;
    return (s.flags & (First | AfterEquals | AfterQuestion | InsideDeclaration | InsideInstruction)) == 0;
}

// The scanner from the first character after "<" (first; mayBeText: repair
// mode's "<" may be text), or from a stretch over the window that stopped
// with result and depth after it: the reader then takes the next character.
template <CharReader Reader, ReadMode Mode>
uint32_t ScanMarkupFrom(FilterInstance *inst, uint32_t result, uint32_t depth, bool first, bool mayBeText) {
    using markup_grammar::Action;
    markup_grammar::State s = first ? markup_grammar::Start<Mode>(inst, mayBeText)
                                    : markup_grammar::AfterFirst<Mode>(inst, result, depth);
    bool stretched = !first;
    // The instance's quote flags, which s was made from: written back where
    // they differ.
    constexpr uint32_t quotes = markup_grammar::Double | markup_grammar::Single;
    uint32_t stored = s.flags & quotes;
    auto storeQuotes = [&] {
        if ((s.flags & quotes) == stored) return;
        markup_grammar::StoreQuotes(s, inst);
        stored = s.flags & quotes;
    };
    for (;; stretched = false) {
        if (!stretched && StretchMayTakeOver(s)) {
            // The stretch keeps the quote flags in the instance.
            storeQuotes();
            markup_stretch::State stretch{s.result, s.depth};
            bool ended = markup_stretch::ScanStretch<Reader, Mode>(inst, stretch);
            s.result = stretch.result;
            s.depth = stretch.depth;
            stored = markup_grammar::InstanceFlags<Mode>(inst) & quotes;
            if ((s.flags & quotes) != stored) markup_grammar::SetFlags<Mode>(s, (s.flags & ~quotes) | stored);
            if (ended) return s.result;
        }
        uint16_t c = ReadMarkupCharacter<Reader, Mode>(inst);
        // A character plain in the state's context leaves the state as it is.
        if (c < 0x80 && (markup_grammar::ByteClasses[c] & s.context) == 0) continue;
        switch (markup_grammar::Step<Mode>(s, c)) {
        case Action::Next: break;
        case Action::End:
            storeQuotes();
            return s.result;
        case Action::NotMarkup:
            UnreadChar(inst);
            return NoMarkup;
        case Action::Question:
            storeQuotes();
            HandleQuestionMark(inst);
            break;
        case Action::Declaration:
            storeQuotes();
            DeclarationLookAhead(inst);
            markup_grammar::AfterDeclarationOpening<Mode>(s, InComment(inst));
            break;
        case Action::CommentEnd:
            storeQuotes();
            CommentEndLookAhead(inst);
            markup_grammar::AfterCommentEnd<Mode>(s, InComment(inst));
            break;
        }
    }
}

}  // namespace

template <CharReader Reader, ReadMode Mode>
uint32_t ScanMarkupWith(FilterInstance *inst) {
    return ScanMarkupFrom<Reader, Mode>(inst, 0, 0, true, false);
}

template <CharReader Reader, ReadMode Mode>
uint32_t ScanMarkupAfterLessThan(FilterInstance *inst) {
    return ScanMarkupFrom<Reader, Mode>(inst, 0, 0, true, true);
}

template <CharReader Reader, ReadMode Mode>
uint32_t ScanMarkupAfterFirst(FilterInstance *inst, uint32_t result, uint32_t depth) {
    return ScanMarkupFrom<Reader, Mode>(inst, result, depth, false, false);
}

uint32_t ScanMarkup(FilterInstance *inst) {
    if (inst->readMode == ReadMode::Repair) return ScanMarkupWith<CharReader::None, ReadMode::Repair>(inst);
    return ScanMarkupWith<CharReader::None, ReadMode::Exact>(inst);
}

#define XMLSIFT_SCAN_MARKUP_FOR(reader, ...)                                                                        \
    template uint32_t ScanMarkupWith<CharReader::reader, ReadMode::Exact>(FilterInstance *);                      \
    template uint32_t ScanMarkupWith<CharReader::reader, ReadMode::Repair>(FilterInstance *);                     \
    template uint32_t ScanMarkupAfterLessThan<CharReader::reader, ReadMode::Exact>(FilterInstance *);             \
    template uint32_t ScanMarkupAfterLessThan<CharReader::reader, ReadMode::Repair>(FilterInstance *);            \
    template uint32_t ScanMarkupAfterFirst<CharReader::reader, ReadMode::Exact>(FilterInstance *, uint32_t, uint32_t); \
    template uint32_t ScanMarkupAfterFirst<CharReader::reader, ReadMode::Repair>(FilterInstance *, uint32_t, uint32_t);
XMLSIFT_SCAN_MARKUP_FOR(None)
XMLSIFT_READERS(XMLSIFT_SCAN_MARKUP_FOR)
#undef XMLSIFT_SCAN_MARKUP_FOR
