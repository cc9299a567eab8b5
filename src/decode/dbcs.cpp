// Repair mode's double-byte forms that are not a lead and a trail byte.
#include <initializer_list>

#include "decode/readers.h"

namespace {
bool IsDigit(uint16_t byte) { return byte >= '0' && byte <= '9'; }
bool IsGbLead(uint16_t byte) { return byte >= 0x81 && byte <= 0xFE; }

// Gives back the taken bytes that are not the end of the data.
void GiveBack(FilterInstance *inst, std::initializer_list<uint16_t> taken) {
    uint32_t bytes = 0;
    for (uint16_t byte : taken) bytes += byte != EndOfData;
    StepBack(inst->input, bytes);
}

uint16_t Alone(FilterInstance *inst, uint16_t first) {
    reader_detail::ShiftWidths(inst, 1);
    return first;
}
}  // namespace

uint16_t reader_detail::ReadUnpairedForm(uint16_t first, uint16_t second, FilterInstance *inst) {
    if (second >= LowestTrailByte) {
        // EUC-JP: 0x8F and two bytes from 0xA1 are one character.
        uint16_t third = TakeByte(inst->input);
        if (third != EndOfData && third >= 0xA1) {
            ShiftWidths(inst, 3);
            return ForeignCharacter;
        }
        GiveBack(inst, {third});
        ShiftWidths(inst, 2);
        return static_cast<uint16_t>((first << 8) | second);
    }
    if (inst->charset == CharsetGb2312 && IsGbLead(first) && IsDigit(second)) {
        // GB18030: a lead byte, a digit, a lead byte, a digit.
        uint16_t third = TakeByte(inst->input);
        uint16_t fourth = third != EndOfData && IsGbLead(third) ? TakeByte(inst->input) : EndOfData;
        if (IsDigit(fourth)) {
            ShiftWidths(inst, 4);
            return ForeignCharacter;
        }
        GiveBack(inst, {second, third, fourth});
        return Alone(inst, first);
    }
    GiveBack(inst, {second});
    return Alone(inst, first);
}
