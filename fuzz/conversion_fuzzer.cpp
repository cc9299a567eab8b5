// libFuzzer entry for documents the host library converts: see
// conversion_driver.h for the input's form and the checks.
#include <cstddef>
#include <cstdint>

#include "conversion_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    fuzz::RunConversionInput(data, size);
    return 0;
}
