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

// What the report needs from before the scan: the offset of the "<" and the
// first unit after it (an ASCII character, or EndOfData).
struct Opening {
    int64_t start;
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
// character before its ">" is that "/".
[[nodiscard]] uint16_t SlashTagKind(const FilterInstance *inst, int64_t start, int64_t end);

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
    // scanner saw. The widths tell where that character begins, so that the
    // trail byte of a double-byte character is never taken for one.
    if (cutShort || scanned != ScanResultSlash || inst->prevCharWidth != UnitBytes(ReaderIn<Reader>(inst)))
        return VW_MARKUP_START_TAG;
    return SlashTagKind(inst, opening.start, end);
}

}  // namespace detail

// Entered right after the "<" was taken.
template <CharReader Reader>
[[nodiscard]] inline Opening OpenWith(FilterInstance *inst) {
    inst->markupOpened = MarkupOpenedNothing;
    const InputBuffer *input = inst->input;
    int64_t start = InputOffset(input) - static_cast<int64_t>(inst->lastCharWidth);
    uint32_t unit = UnitBytes(ReaderIn<Reader>(inst));
    if (static_cast<uint32_t>(input->left) >= unit) [[likely]]
        return {start, static_cast<uint16_t>(UnitAt(ReaderIn<Reader>(inst), input->next))};
    return {start, detail::FirstUnitTaken(inst, unit)};
}

// Entered once the scanner consumed the markup, with what it returned.
template <CharReader Reader>
inline void ReportWith(FilterInstance *inst, const Opening &opening, uint32_t scanned) {
    VwReportMarkupProc proc = Registered(inst);
    if (proc == nullptr) return;
    const InputBuffer *input = inst->input;
    int64_t end = InputOffset(input);
    // Only the end of the data ends markup with a take of width 0.
    bool cutShort = inst->lastCharWidth == 0;
    // The window holds start..end when it holds start and end is not past it.
    bool held = opening.start >= input->base && input->left >= 0 && end > opening.start;
    const VwMarkupReport report{static_cast<uint64_t>(opening.start), static_cast<uint64_t>(end),
                                held ? static_cast<uint32_t>(end - opening.start) : 0u,
                                detail::KindOf<Reader>(inst, opening, scanned, end, cutShort),
                                static_cast<uint16_t>(cutShort ? VW_MARKUP_CUT_SHORT : 0u),
                                held ? input->data + (opening.start - input->base) : nullptr};
    proc(&report, inst->user1, inst->user2);
}

// The same with the reader looked at when called.
[[nodiscard]] Opening Open(FilterInstance *inst);
void Report(FilterInstance *inst, const Opening &opening, uint32_t scanned);

}  // namespace markup_report
