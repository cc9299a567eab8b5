// libFuzzer entry for documents read in ranges: see parallel_driver.h.
#include <cstddef>
#include <cstdint>

#include "parallel_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16 * 1024) return 0;
    fuzz::RunParallelInput(data, size);
    return 0;
}
