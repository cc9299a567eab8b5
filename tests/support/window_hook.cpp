#include "support/window_hook.h"

#include "filter/instance.h"
#include "input/input_buffer.h"

namespace xmlsift_test {

void CutWindow(FilterInstance *inst, uint32_t bytes) {
    InputBuffer *input = inst == nullptr ? nullptr : inst->input;
    if (input == nullptr || bytes == 0 || bytes >= input->size) return;
    // The byte buffer keeps its allocation; only its first bytes are used.
    int64_t offset = InputOffset(input);
    input->size = bytes;
    input->count = 0;
    input->left = 0;
    input->next = input->data;
    input->base = offset;
}

}  // namespace xmlsift_test
