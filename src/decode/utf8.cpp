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
