// The fuzz check of a document read in ranges: the input's first byte says
// how it is read (layout, read mode, packet mode, block size), the rest is
// the document. Its serial callbacks, its callbacks read by threads in blocks
// of that size, and those of its pieces joined, must be the same calls;
// anything else aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

void RunParallelInput(const uint8_t *data, size_t size);

}  // namespace fuzz
