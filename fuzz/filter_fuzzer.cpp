// libFuzzer entry: the first three bytes choose how the host drives the
// filter (read mode, window size, read chunks, open flags, stopping at every
// break, saving and restoring between reads, 64-bit positioning); the rest is
// the document. See filter_driver.h for the checks.
#include <cstddef>
#include <cstdint>

#include "filter_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;  // keep single runs fast; the refill paths need no more
    fuzz::RunFuzzInput(data, size);
    return 0;
}
