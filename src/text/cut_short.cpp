// A document cut short, said plainly: one warning when the data ended inside
// markup (the report's cut-short flag and kind) or with elements still open
// (the readable layout's stack, else start tags less end tags, which only
// the lines layout counts). Nothing of
// the text is held back for it.
#include <cstring>

#include "document.h"
#include "layout.h"

namespace xmlsift_text {
namespace {

const char *Inside(uint16_t kind, bool doctype) {
    switch (kind) {
    case VW_MARKUP_START_TAG:
    case VW_MARKUP_END_TAG:
    case VW_MARKUP_EMPTY_TAG: return "a tag";
    case VW_MARKUP_COMMENT: return "a comment";
    case VW_MARKUP_CDATA: return "a CDATA section";
    case VW_MARKUP_INSTRUCTION: return "a processing instruction";
    case VW_MARKUP_DECLARATION: return doctype ? "its DOCTYPE" : "a declaration";
    default: return "markup";
    }
}

}  // namespace

void NoteEnding(DocumentRead *run, const VwMarkupReport &report) {
    auto &ending = run->ending;
    switch (report.kind) {
    case VW_MARKUP_START_TAG:
        ++ending.open;
        ending.rootSeen = true;
        break;
    case VW_MARKUP_EMPTY_TAG: ending.rootSeen = true; break;
    case VW_MARKUP_END_TAG:
        if (ending.open > 0) --ending.open;
        break;
    default: break;
    }
    if ((report.flags & VW_MARKUP_CUT_SHORT) == 0 || report.kind == VW_MARKUP_REFERENCE) return;
    ending.kind = report.kind;
    if (report.kind == VW_MARKUP_START_TAG) --ending.open;  // a tag cut short opens nothing
    if (report.kind == VW_MARKUP_DECLARATION) {
        // Its bytes are gone from the window by now: read its start again.
        uint8_t head[9] = {};
        uint64_t got = 0;
        bool ok = run->converted != nullptr ? run->converted->Read(report.start, head, sizeof head, &got)
                                            : ReadSource(&run->doc->source, report.start, head, sizeof head, &got);
        static const char little[] = "<\0!\0D\0O\0", big[] = "\0<\0!\0D\0O";
        ending.doctype = ok && ((got == sizeof head && std::memcmp(head, "<!DOCTYPE", 9) == 0) ||
                                (got >= 8 && (std::memcmp(head, little, 8) == 0 || std::memcmp(head, big, 8) == 0)));
    }
}

void WarnCutShort(DocumentRead *run, FilterInstance *inst) {
    if (run->stopped || run->cb.trace != nullptr) return;
    auto &ending = run->ending;
    if (ending.unwatched && ending.kind == 0 && run->filter->getData != nullptr) {
        // Without the reports, the saved state still tells an open comment or value.
        VwSaveRecord record{};
        run->filter->getData(&record, inst);
        if ((record.streamFlags & VW_STREAM_IN_COMMENT) != 0) ending.kind = VW_MARKUP_COMMENT;
        else if (record.inSingleQuote != 0 || record.inDoubleQuote != 0) ending.kind = VW_MARKUP_START_TAG;
        ending.open = 0;
    }
    uint64_t open = ending.open;
    // The layout took a start tag cut short for one that opens an element.
    if (Layout *layout = ReadableLayout(run))
        open = layout->OpenElements() - (ending.kind == VW_MARKUP_START_TAG && layout->OpenElements() > 0);
    std::string elements =
        open == 0 ? "" : "with " + std::to_string(open) + (open == 1 ? " element open" : " elements open");
    if (ending.kind != 0)
        Warn(run, std::string("the document ends inside ") + Inside(ending.kind, ending.doctype) +
                      (elements.empty() ? "" : ", " + elements));
    else if (!elements.empty())
        Warn(run, "the document ends " + elements);
}

}  // namespace xmlsift_text
