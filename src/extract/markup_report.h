// The markup report: for a host that registered VW_REPORT_MARKUP, one call
// per piece of markup the scanner consumed, made after the markup and before
// the break or special character it gives. A host that did not register it
// pays the one test of the slot in HandleMarkup. The common steps are inline,
// with the reader known where it is fixed: a tag costs its record and a call.
#pragma once

#include <cstdint>

#include "decode/reader_traits.h"
#include "extract/extract.h"
#include "filter/instance.h"
#include "input/input_buffer.h"

namespace markup_report {

// What the report needs from before the scan: the offsets of the "<" and of
// the character after it, and its first unit (an ASCII character, or
// EndOfData).
struct Opening {
    int64_t start;
    int64_t after;
    uint16_t first;
};

[[nodiscard]] inline VwReportMarkupProc Registered(const FilterInstance *inst) {
    return reinterpret_cast<VwReportMarkupProc>(inst->routines[VW_REPORT_MARKUP_SLOT]);
}

namespace detail {

// The unit after the "<" when the window has not got it yet.
[[nodiscard]] uint16_t FirstUnitTaken(FilterInstance *inst, uint32_t unit);
// A "!" markup's kind, from what its look-ahead opened.
[[nodiscard]] uint16_t DeclarationKind(const FilterInstance *inst);
// A tag with a "/" that ended on a one-unit character: empty when the
// character before its ">" is that "/". The widths tell where that character
// begins: readers without runs only, whose every character the reader takes.
[[nodiscard]] uint16_t SlashTagKind(const FilterInstance *inst, int64_t start, int64_t end);
// The same for the readers with runs, whose stretches keep no widths: the
// characters are found from the bytes after the first character after "<".
[[nodiscard]] uint16_t SlashTagKindFromBytes(const FilterInstance *inst, int64_t after, int64_t end);

template <CharReader Reader>
[[nodiscard]] inline uint16_t KindOf(const FilterInstance *inst, const Opening &opening, uint32_t scanned,
                                     int64_t end, bool cutShort) {
    switch (opening.first) {
    case '/': return VW_MARKUP_END_TAG;
    case '?': return VW_MARKUP_INSTRUCTION;
    case '!': return DeclarationKind(inst);
    default: break;
    }
    // An empty-element tag: the character before its ">" is a "/", which the
    // scanner saw; the trail byte of a double-byte character is never taken
    // for one.
    if (cutShort || scanned != ScanResultSlash) return VW_MARKUP_START_TAG;
    if constexpr (Traits<Reader>.runs) return SlashTagKindFromBytes(inst, opening.after, end);
    if (inst->prevCharWidth != UnitBytes(ReaderIn<Reader>(inst))) return VW_MARKUP_START_TAG;
    return SlashTagKind(inst, opening.start, end);
}

}  // namespace detail

// Entered right after the "<" was taken, lessThanWidth bytes wide.
template <CharReader Reader>
[[nodiscard]] inline Opening OpenWith(FilterInstance *inst, uint32_t lessThanWidth) {
    inst->markupOpened = MarkupOpenedNothing;
    const InputBuffer *input = inst->input;
    int64_t after = InputOffset(input);
    int64_t start = after - static_cast<int64_t>(lessThanWidth);
    uint32_t unit = UnitBytes(ReaderIn<Reader>(inst));
    if (static_cast<uint32_t>(input->left) >= unit) [[likely]]
        return {start, after, static_cast<uint16_t>(UnitAt(ReaderIn<Reader>(inst), input->next))};
    return {start, after, detail::FirstUnitTaken(inst, unit)};
}

// Entered once the scanner consumed the markup, with what it returned.
template <CharReader Reader>
inline void ReportWith(FilterInstance *inst, const Opening &opening, uint32_t scanned) {
    VwReportMarkupProc proc = Registered(inst);
    if (proc == nullptr) return;
    const InputBuffer *input = inst->input;
    int64_t end = InputOffset(input);
    // Only the end of the data leaves the window empty after markup: a ">"
    // that ends it was taken from the window.
    bool cutShort = input->count == 0;
    // The window holds start..end when it holds start and end is not past it.
    bool held = opening.start >= input->base && input->left >= 0 && end > opening.start;
    const VwMarkupReport report{static_cast<uint64_t>(opening.start), static_cast<uint64_t>(end),
                                held ? static_cast<uint32_t>(end - opening.start) : 0u,
                                detail::KindOf<Reader>(inst, opening, scanned, end, cutShort),
                                static_cast<uint16_t>(cutShort ? VW_MARKUP_CUT_SHORT : 0u),
                                held ? input->data + (opening.start - input->base) : nullptr};
    proc(&report, inst->user1, inst->user2);
}

// The same with the reader looked at when called, the "<" just read by it.
[[nodiscard]] Opening Open(FilterInstance *inst);
void Report(FilterInstance *inst, const Opening &opening, uint32_t scanned);

}  // namespace markup_report
