#include "decode/readers.h"

bool HandleIso2022Escape(FilterInstance *inst) {
    InputBuffer *input = inst->input;
    uint16_t byte = TakeByte(input);
    if (byte == EndOfData) return true;
    if (byte != Escape) {
        StepBack(input, 1);
        return false;
    }
    // The three bytes of a sequence are consumed whether recognised or not.
    uint16_t first = TakeByte(input);
    uint16_t second = TakeByte(input);
    if (first == '(' && (second == 'B' || second == 'J')) {
        inst->reader = CharReader::SingleByte;
    } else if (first == '$' && (second == 'B' || second == '&')) {
        inst->reader = CharReader::BytePair;
    }
    return false;
}
