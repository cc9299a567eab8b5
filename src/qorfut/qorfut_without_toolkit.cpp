// qorfut where no XMP toolkit is available (Windows): the packet is read
// through the range object as on every other target, and no property is
// reported. A host sees StartProperties and EndProperties from the filter and
// no PutProperty between them.
#include "qorfut.h"

#include <cstddef>
#include <cstdint>

namespace {
// The same bound as the toolkit build: a range that never ends is read no further.
constexpr size_t MaxPacketBytes = size_t{4} << 20;
constexpr uint32_t ReadChunkBytes = 4096;

// Reads the range until a read reports no bytes or fails, at most MaxPacketBytes.
void DrainRange(HostInput *range) {
    if (range == nullptr || range->IoRead == nullptr) return;
    uint8_t chunk[ReadChunkBytes];
    size_t read = 0;
    while (read < MaxPacketBytes) {
        uint32_t count = 0;
        if (range->IoRead(range, chunk, ReadChunkBytes, &count) != 0 || count == 0) return;
        read += count < ReadChunkBytes ? count : ReadChunkBytes;
    }
}
}  // namespace

extern "C" void XMPSPutDocPropsImp(HostInput *range, VwRoutine *routines, VwHostValue, VwHostValue) {
    if (routines == nullptr || routines[VW_PUT_PROPERTY_SLOT] == nullptr) return;
    DrainRange(range);
}
