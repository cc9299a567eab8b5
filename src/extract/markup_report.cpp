// The markup report's rare steps: a first unit the window has not got yet,
// the kind of "!" markup, and the look back at the character before a ">".
#include "extract/markup_report.h"

namespace markup_report {
namespace detail {
namespace {

// The unit at offset, when the window or its tail holds it; else EndOfData.
[[nodiscard]] uint16_t UnitHeldAt(const FilterInstance *inst, int64_t offset) {
    uint8_t bytes[2] = {0, 0};
    for (uint32_t at = 0; at < UnitBytes(inst->reader); ++at)
        if (!ByteHeldAt(inst->input, offset + at, &bytes[at])) return EndOfData;
    return static_cast<uint16_t>(UnitAt(inst->reader, bytes));
}

}  // namespace

// Its bytes are taken and given back: the scanner would take them next.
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
    return taken == unit ? static_cast<uint16_t>(UnitAt(inst->reader, bytes)) : EndOfData;
}

uint16_t DeclarationKind(const FilterInstance *inst) {
    if (inst->markupOpened == MarkupOpenedComment) return VW_MARKUP_COMMENT;
    if (inst->markupOpened == MarkupOpenedCdata) return VW_MARKUP_CDATA;
    return VW_MARKUP_DECLARATION;
}

uint16_t SlashTagKind(const FilterInstance *inst, int64_t start, int64_t end) {
    uint32_t unit = UnitBytes(inst->reader);
    int64_t before = end - static_cast<int64_t>(inst->lastCharWidth) - static_cast<int64_t>(unit);
    if (before <= start) return VW_MARKUP_START_TAG;
    const InputBuffer *input = inst->input;
    uint16_t slash = before >= input->base && before + unit <= input->base + static_cast<int64_t>(input->count)
                         ? static_cast<uint16_t>(UnitAt(inst->reader, input->data + (before - input->base)))
                         : UnitHeldAt(inst, before);
    return slash == '/' ? VW_MARKUP_EMPTY_TAG : VW_MARKUP_START_TAG;
}

}  // namespace detail

Opening Open(FilterInstance *inst) { return OpenWith<CharReader::None>(inst); }

void Report(FilterInstance *inst, const Opening &opening, uint32_t scanned) {
    ReportWith<CharReader::None>(inst, opening, scanned);
}

}  // namespace markup_report
