// The markup report's rare steps: a first unit the window has not got yet,
// the kind of "!" markup, and the look back at the character before a ">".
#include "extract/markup_report.h"

#include <algorithm>
#include <bit>

#include "decode/readers.h"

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

namespace {
// Exact UTF-8: a lead byte's character takes as many bytes as its high ones
// untested, so the ">" and the "/" may be the last bytes of longer
// characters, an overlong ">" among them. No character reaches bytes that
// follow eight bytes below 0x80; else the characters are walked from the one
// after "<", while the window or its tail holds them.
[[nodiscard]] bool Utf8EndsWithSlash(const FilterInstance *inst, int64_t after, int64_t end) {
    const InputBuffer *input = inst->input;
    uint8_t b = 0;
    bool plain = true;
    for (int64_t at = std::max(after, end - 9); at < end - 1 && plain; ++at)
        plain = ByteHeldAt(input, at, &b) && b < 0x80;
    if (!plain) {
        int64_t at = after;
        int64_t last = -1;
        int64_t before = -1;
        while (at < end && ByteHeldAt(input, at, &b)) {
            before = last;
            last = at;
            int ones = std::countl_one(b);
            at += ones >= 2 ? ones : 1;
        }
        if (at >= end) return at == end && before >= 0 && last - before == 1 && ByteHeldAt(input, before, &b) && b == '/';
    }
    return end - 2 >= after && ByteHeldAt(input, end - 2, &b) && b == '/';
}
}  // namespace

uint16_t SlashTagKindFromBytes(const FilterInstance *inst, int64_t after, int64_t end) {
    const CharReader reader = inst->reader;
    const bool exact = inst->readMode == ReadMode::Exact;
    if (exact && reader == CharReader::Utf8)
        return Utf8EndsWithSlash(inst, after, end) ? VW_MARKUP_EMPTY_TAG : VW_MARKUP_START_TAG;
    // Otherwise the ">" and a "/" are one unit each: repair mode reads a
    // byte below 0x40 alone, and no other form decodes to either.
    const auto unit = static_cast<int64_t>(UnitBytes(reader));
    const int64_t slash = end - 2 * unit;
    if (slash < after || UnitHeldAt(inst, slash) != '/') return VW_MARKUP_START_TAG;
    if (exact && TraitsOf(reader).pairs) {
        // Exact mode pairs a lead byte with any byte: the "/" is a trail when
        // an odd number of lead bytes stand right before it, counted back to
        // a byte that ends a character whatever came before (one that leads
        // nothing) or to the character after "<".
        uint32_t leads = 0;
        uint8_t b = 0;
        for (int64_t at = slash - 1; at >= after && ByteHeldAt(inst->input, at, &b); --at) {
            bool lead = reader == CharReader::ShiftJis ? reader_detail::IsShiftJisLeadByte(b) : b >= 0x80;
            if (!lead) break;
            ++leads;
        }
        if (leads % 2 != 0) return VW_MARKUP_START_TAG;
    }
    return VW_MARKUP_EMPTY_TAG;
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

Opening Open(FilterInstance *inst) { return OpenWith<CharReader::None>(inst, inst->lastCharWidth); }

void Report(FilterInstance *inst, const Opening &opening, uint32_t scanned) {
    ReportWith<CharReader::None>(inst, opening, scanned);
}

}  // namespace markup_report
