// The markup report: for a host that registered VW_REPORT_MARKUP, one call
// per piece of markup the scanner consumed, made after the markup and before
// the break or special character it gives. A host that did not register it
// pays the one test of the slot in HandleMarkup.
#pragma once

#include <cstdint>

#include "filter/instance.h"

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

// Entered right after the "<" was taken.
[[nodiscard]] Opening Open(FilterInstance *inst);
// Entered once the scanner consumed the markup, with what it returned.
void Report(FilterInstance *inst, const Opening &opening, uint32_t scanned);

}  // namespace markup_report
