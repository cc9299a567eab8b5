// qorfut where no XMP toolkit is available (Windows): the packet is read
// through the range object as on every other target, and no property is
// reported. A host sees StartProperties and EndProperties from the filter and
// no PutProperty between them; a packet larger than 4 MiB is named to the host
// with ReportCode as on every other target.
#include "qorfut.h"

#include <cstddef>
#include <cstdint>

namespace {
// The same bound as the toolkit build: a range that never ends is read no further.
constexpr size_t MaxPacketBytes = size_t{4} << 20;
constexpr uint32_t ReadChunkBytes = 4096;

// Reads the range until a read reports no bytes or fails, at most
// MaxPacketBytes. True when the cap was reached: a range that fills it is
// taken to go on beyond it.
bool DrainRange(HostInput *range) {
    if (range == nullptr || range->IoRead == nullptr) return false;
    uint8_t chunk[ReadChunkBytes];
    size_t read = 0;
    while (read < MaxPacketBytes) {
        const size_t room = MaxPacketBytes - read;
        const uint32_t ask = room < ReadChunkBytes ? static_cast<uint32_t>(room) : ReadChunkBytes;
        uint32_t count = 0;
        if (range->IoRead(range, chunk, ask, &count) != 0 || count == 0) return false;
        read += count < ask ? count : ask;
    }
    return true;
}
}  // namespace

extern "C" void XMPSPutDocPropsImp(HostInput *range, VwRoutine *routines, VwHostValue user1,
                                   VwHostValue user2) {
    if (routines == nullptr || routines[VW_PUT_PROPERTY_SLOT] == nullptr) return;
    VwRoutine report = routines[VW_REPORT_CODE_SLOT];
    if (DrainRange(range) && report != nullptr)
        reinterpret_cast<VwReportCodeProc>(report)(VW_REPORT_XMP_TOO_LARGE, user1, user2);
}
