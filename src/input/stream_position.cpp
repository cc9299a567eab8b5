// The host entry points that concern only the stream position and the buffer's life.
#include "filter/instance.h"
#include "input/input_buffer.h"

extern "C" {

int32_t VwStreamTell(VwHostValue, FilterInstance *inst) {
    if (inst->input == nullptr) return 1;
    inst->position = static_cast<uint32_t>(InputOffset(inst->input));
    return 0;
}

int32_t VwStreamSeek(VwHostValue, FilterInstance *inst) {
    if (inst->input == nullptr) return -1;
    return SeekInput(inst->input, inst->position) == 0 ? 0 : -1;
}

int32_t VwStreamClose(VwHostValue, FilterInstance *inst) {
    InputBuffer *buffer = inst->input;
    if (buffer == nullptr) return 0;
    inst->input = nullptr;
    ReleaseInputBuffer(buffer);
    return 1;
}

}  // extern "C"
