// The markup report's record: where the markup lies, what it is and, when
// the window still holds it whole, its bytes.
#include "extract/markup_report.h"

#include "extract/extract.h"
#include "input/input_buffer.h"

namespace markup_report {
namespace {

[[nodiscard]] uint32_t UnitBytes(const FilterInstance *inst) {
    return inst->reader == CharReader::Utf16LE || inst->reader == CharReader::Utf16BE ? 2 : 1;
}

[[nodiscard]] uint16_t UnitValue(const FilterInstance *inst, const uint8_t *bytes) {
    if (inst->reader == CharReader::Utf16LE) return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    if (inst->reader == CharReader::Utf16BE) return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return bytes[0];
}

// The unit at offset, when the window or its tail holds it; else EndOfData.
[[nodiscard]] uint16_t UnitHeldAt(const FilterInstance *inst, int64_t offset) {
    uint8_t bytes[2] = {0, 0};
    for (uint32_t at = 0; at < UnitBytes(inst); ++at)
        if (!ByteHeldAt(inst->input, offset + at, &bytes[at])) return EndOfData;
    return UnitValue(inst, bytes);
}

// The unit after the "<" when the window has not got it yet. Its bytes are
// taken and given back: the scanner would take them next.
[[gnu::noinline]] uint16_t FirstUnitTaken(FilterInstance *inst, uint32_t unit) {
    InputBuffer *input = inst->input;
    uint8_t bytes[2] = {0, 0};
    uint32_t taken = 0;
    for (; taken < unit; ++taken) {
        uint16_t byte = TakeByte(input);
        if (byte == EndOfData) break;
        bytes[taken] = static_cast<uint8_t>(byte);
    }
    StepBack(input, taken);
    return taken == unit ? UnitValue(inst, bytes) : EndOfData;
}

[[nodiscard]] uint16_t KindOf(const FilterInstance *inst, const Opening &opening, uint32_t scanned, int64_t end,
                              bool cutShort) {
    switch (opening.first) {
    case '/': return VW_MARKUP_END_TAG;
    case '?': return VW_MARKUP_INSTRUCTION;
    case '!':
        if (inst->markupOpened == MarkupOpenedComment) return VW_MARKUP_COMMENT;
        if (inst->markupOpened == MarkupOpenedCdata) return VW_MARKUP_CDATA;
        return VW_MARKUP_DECLARATION;
    default: break;
    }
    // An empty-element tag: the character before its ">" is a "/", which the
    // scanner saw. The widths tell where that character begins, so that the
    // trail byte of a double-byte character is never taken for one.
    uint32_t unit = UnitBytes(inst);
    if (cutShort || scanned != ScanResultSlash || inst->prevCharWidth != unit) return VW_MARKUP_START_TAG;
    int64_t before = end - static_cast<int64_t>(inst->lastCharWidth) - static_cast<int64_t>(unit);
    if (before <= opening.start) return VW_MARKUP_START_TAG;
    const InputBuffer *input = inst->input;
    uint16_t slash = before >= input->base && before + unit <= input->base + static_cast<int64_t>(input->count)
                         ? UnitValue(inst, input->data + (before - input->base))
                         : UnitHeldAt(inst, before);
    return slash == '/' ? VW_MARKUP_EMPTY_TAG : VW_MARKUP_START_TAG;
}

}  // namespace

Opening Open(FilterInstance *inst) {
    inst->markupOpened = MarkupOpenedNothing;
    const InputBuffer *input = inst->input;
    int64_t start = InputOffset(input) - static_cast<int64_t>(inst->lastCharWidth);
    uint32_t unit = UnitBytes(inst);
    if (static_cast<uint32_t>(input->left) >= unit) return {start, UnitValue(inst, input->next)};
    return {start, FirstUnitTaken(inst, unit)};
}

void Report(FilterInstance *inst, const Opening &opening, uint32_t scanned) {
    VwReportMarkupProc proc = Registered(inst);
    if (proc == nullptr) return;
    const InputBuffer *input = inst->input;
    int64_t end = InputOffset(input);
    // Only the end of the data ends markup with a take of width 0.
    bool cutShort = inst->lastCharWidth == 0;
    bool held = opening.start >= input->base && end <= input->base + static_cast<int64_t>(input->count) &&
                end > opening.start;
    const VwMarkupReport report{static_cast<uint64_t>(opening.start), static_cast<uint64_t>(end),
                                held ? static_cast<uint32_t>(end - opening.start) : 0u,
                                KindOf(inst, opening, scanned, end, cutShort),
                                static_cast<uint16_t>(cutShort ? VW_MARKUP_CUT_SHORT : 0u),
                                held ? input->data + (opening.start - input->base) : nullptr};
    proc(&report, inst->user1, inst->user2);
}

}  // namespace markup_report
