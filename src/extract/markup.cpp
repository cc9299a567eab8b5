// The markup scanner: consumes a tag, comment, declaration or processing
// instruction through the ">" that ends it, tracking quotes, brackets and
// comments so that a ">" inside them does not end the markup.
#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/markup_stretch.h"
#include "extract/markup_steps.h"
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
        UnreadChar(inst);
        return;
    }
    UnreadChar(inst);
    UnreadChar(inst);
}

namespace {
// Bracket depth; it may go below 0, so it wraps rather than overflows.
template <CharReader Reader>
uint32_t ScanMarkupExactFrom(FilterInstance *inst, bool first, uint32_t result, uint32_t depth) {
    for (;; first = false) {
        if (!first) {
            markup_stretch::State stretch{result, depth};
            bool ended = markup_stretch::ScanStretch<Reader, ReadMode::Exact>(inst, stretch);
            result = stretch.result;
            depth = stretch.depth;
            if (ended) return result;
        }
        uint16_t c = ReadWith<Reader, ReadMode::Exact>(inst);
        switch (c) {
        case EndOfData:
            return result;
        case '>':
            if (depth == 0 && !inst->inDoubleQuote && !inst->inSingleQuote && !InComment(inst))
                return result;
            break;
        case '"':
            if (!InComment(inst) && !inst->inSingleQuote) inst->inDoubleQuote = !inst->inDoubleQuote;
            break;
        case '\'':
            if (!InComment(inst) && !inst->inDoubleQuote) inst->inSingleQuote = !inst->inSingleQuote;
            break;
        case '/':
            if (!InComment(inst)) result = first ? ScanResultEndTag : ScanResultSlash;
            break;
        case '[':
            if (!InComment(inst)) ++depth;
            break;
        case ']':
            if (!InComment(inst)) --depth;
            break;
        case '!':
            if (first) DeclarationLookAhead(inst);
            break;
        case '-':
            if (InComment(inst)) CommentEndLookAhead(inst);
            break;
        case '?':
            HandleQuestionMark(inst);
            break;
        default:
            break;
        }
    }
}

template <CharReader Reader>
uint32_t ScanMarkupExact(FilterInstance *inst) {
    uint32_t result = 0;
    bool first = !markup_stretch::TakeFirst<Reader>(inst, &result);
    return ScanMarkupExactFrom<Reader>(inst, first, result, 0);
}

}  // namespace

template <CharReader Reader>
uint32_t ScanMarkupExactAfterFirst(FilterInstance *inst, uint32_t result, uint32_t depth) {
    return ScanMarkupExactFrom<Reader>(inst, false, result, depth);
}

template <CharReader Reader, ReadMode Mode>
uint32_t ScanMarkupWith(FilterInstance *inst) {
    if constexpr (Mode == ReadMode::Repair) return ScanMarkupRepaired<Reader>(inst);
    else return ScanMarkupExact<Reader>(inst);
}

uint32_t ScanMarkup(FilterInstance *inst) {
    if (inst->readMode == ReadMode::Repair) return ScanMarkupWith<CharReader::None, ReadMode::Repair>(inst);
    return ScanMarkupWith<CharReader::None, ReadMode::Exact>(inst);
}

#define XMLSIFT_SCAN_MARKUP_FOR(reader, ...)                                                    \
    template uint32_t ScanMarkupWith<CharReader::reader, ReadMode::Exact>(FilterInstance *);  \
    template uint32_t ScanMarkupWith<CharReader::reader, ReadMode::Repair>(FilterInstance *); \
    template uint32_t ScanMarkupExactAfterFirst<CharReader::reader>(FilterInstance *, uint32_t, uint32_t);
XMLSIFT_SCAN_MARKUP_FOR(None)
XMLSIFT_READERS(XMLSIFT_SCAN_MARKUP_FOR)
#undef XMLSIFT_SCAN_MARKUP_FOR
