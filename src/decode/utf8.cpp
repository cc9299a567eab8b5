#include <bit>

#include "decode/readers.h"

// A continuation byte is not tested for its 10xxxxxx pattern: only its low six
// bits count, and a missing one (the data ended) counts as six one bits. Every
// continuation is taken even after one found the end: each take asks the host
// again, and a host whose data grew or that recovered goes on delivering.
uint16_t DecodeUtf8Sequence(uint16_t first, FilterInstance *inst) {
    if (first == EndOfData) {
        reader_detail::ShiftWidths(inst, 0);
        return EndOfData;
    }
    int ones = std::countl_one(static_cast<uint8_t>(first));
    if (ones == 1) {
        reader_detail::ShiftWidths(inst, 1);
        return ReplacementCharacter;
    }
    uint32_t width = 1;
    auto continuation = [&]() -> uint32_t {
        uint16_t next = TakeByte(inst->input);
        if (next == EndOfData) return 0x3F;
        ++width;
        return next & 0x3Fu;
    };
    uint32_t value;
    if (ones == 2) {
        value = ((first & 0x1Fu) << 6) | continuation();
    } else if (ones == 3) {
        uint32_t second = continuation();
        uint32_t third = continuation();
        value = ((first & 0x0Fu) << 12) | (second << 6) | third;
    } else {
        for (int rest = 1; rest < ones; ++rest) static_cast<void>(continuation());
        value = ReplacementCharacter;
    }
    reader_detail::ShiftWidths(inst, width);
    return reader_detail::NotEndOfData(value);
}

namespace {
// The second byte's range for each first byte that opens a sequence; later
// continuation bytes are 0x80-0xBF. Overlong forms and encoded surrogates
// fail at the second byte.
struct Utf8Form {
    uint8_t continuations;
    uint8_t secondLow;
    uint8_t secondHigh;
};

constexpr Utf8Form FormOf(uint16_t first) {
    if (first >= 0xC2 && first <= 0xDF) return {1, 0x80, 0xBF};
    if (first == 0xE0) return {2, 0xA0, 0xBF};
    if (first == 0xED) return {2, 0x80, 0x9F};
    if (first >= 0xE1 && first <= 0xEF) return {2, 0x80, 0xBF};
    if (first == 0xF0) return {3, 0x90, 0xBF};
    if (first == 0xF4) return {3, 0x80, 0x8F};
    if (first >= 0xF1 && first <= 0xF3) return {3, 0x80, 0xBF};
    return {0, 0, 0};
}

// The last byte of a four-byte sequence whose high surrogate was just given.
bool IsWaitingLowSurrogate(const FilterInstance *inst, uint16_t byte) {
    return inst->lowSurrogate != 0 && InputOffset(inst->input) - 1 == inst->lowSurrogateAt &&
           (inst->lowSurrogate & 0x3Fu) == (byte & 0x3Fu);
}
}  // namespace

uint16_t DecodeUtf8Repaired(uint16_t first, FilterInstance *inst) {
    if (first == EndOfData) {
        reader_detail::ShiftWidths(inst, 0);
        return EndOfData;
    }
    if (first < 0xC0 && IsWaitingLowSurrogate(inst, first)) {
        reader_detail::ShiftWidths(inst, 1);
        return inst->lowSurrogate;
    }
    const Utf8Form form = FormOf(first);
    uint32_t value = first & (0x7Fu >> (form.continuations + 1));
    uint32_t width = 1;
    for (uint32_t at = 0; at < form.continuations; ++at) {
        uint16_t next = TakeByte(inst->input);
        uint16_t low = at == 0 ? form.secondLow : 0x80;
        uint16_t high = at == 0 ? form.secondHigh : 0xBF;
        if (next == EndOfData || next < low || next > high) {
            // A maximal subpart: the byte that broke it starts the next character.
            if (next != EndOfData) StepBack(inst->input, 1);
            reader_detail::ShiftWidths(inst, width);
            return ReplacementCharacter;
        }
        value = (value << 6) | (next & 0x3Fu);
        ++width;
    }
    if (form.continuations == 0) {
        reader_detail::ShiftWidths(inst, 1);
        return ReplacementCharacter;
    }
    if (value > 0xFFFF) {
        // The last byte stays for the low surrogate's own read.
        StepBack(inst->input, 1);
        inst->lowSurrogateAt = InputOffset(inst->input);
        inst->lowSurrogate = static_cast<uint16_t>(0xDC00u | (value & 0x3FFu));
        reader_detail::ShiftWidths(inst, 3);
        return static_cast<uint16_t>(0xD800u + ((value - 0x10000u) >> 10));
    }
    reader_detail::ShiftWidths(inst, width);
    return reader_detail::NotEndOfData(value);
}
