// XMP packets: the bytes of each packet in object mode, handed over in
// pieces from the document's own bytes (a converted document's packet is
// mapped back to them), and what the libraries report about packets.
#include <algorithm>

#include "document.h"
#include "qorfut.h"

namespace xmlsift_text {

// DefineObject's 32-bit start is exact: the filter names no packet it cannot.
// A file that shrank since the filter read the packet holds less of it: the
// length is what it still holds, and the packet is reported as not whole.
XMLSIFT_CATCHES_FORCED_UNWIND void HandOverPacket(DocumentRead *run, uint32_t start32, uint32_t length) {
    uint64_t start = start32, end = uint64_t{start32} + length;
    uint64_t readable = 0;
    // ReadableEnd may ask a read callback for more.
    bool mapped = FailOnException(run, [&] {
        if (run->converted != nullptr) {
            end = run->converted->OriginalOffset(end);
            start = run->converted->OriginalOffset(start);
        }
        end = std::max(start, end);
        readable = ReadableEnd(&run->doc->source, end);
    });
    if (!mapped) return;
    const uint64_t held = std::max(start, readable);
    XsTextPacket packet{++run->packets, 0, start, held - start, 0, nullptr, 0};
    std::string lost;
    uint8_t buffer[64 * 1024];
    while (!run->stopped) {
        uint64_t got = 0;
        uint64_t want = std::min<uint64_t>(sizeof buffer, packet.length - packet.at);
        if (want > 0 && !ReadSource(&run->doc->source, start + packet.at, buffer, want, &got))
            lost = run->doc->source.problem;
        else if (want > 0 && got == 0)
            lost = ShrunkPacket(start + packet.at);
        bool last = !lost.empty() || got == 0 || packet.at + got == packet.length;
        if (last && lost.empty() && held < end) lost = ShrunkPacket(readable);
        packet.bytes = buffer;
        packet.count = static_cast<size_t>(got);
        packet.end = !last ? 0 : lost.empty() ? 1 : 2;
        if (!lost.empty()) Warn(run, "packet " + std::to_string(packet.number) + " could not be read whole: " + lost);
        if (run->cb.packet != nullptr && !Cancelled(run) && !run->stopped) Stop(run, run->cb.packet(run->cb.user, &packet));
        packet.at += got;
        if (last) break;
    }
}

std::string ShrunkPacket(uint64_t size) {
    return "the document ends at byte " + std::to_string(size) + ", before the packet's end (it shrank after it was read)";
}

void ReportCode(DocumentRead *run, uint16_t code) {
    switch (code) {
    case VW_REPORT_XMP_TOO_LARGE: Warn(run, "an XMP packet larger than 4 MiB was turned away"); break;
    case VW_REPORT_XMP_TOO_MANY_NODES:
        Warn(run, "an XMP packet with more than 10000 elements and attributes was turned away");
        break;
    case VW_REPORT_XMP_DOCTYPE: Warn(run, "an XMP packet with a document type declaration was turned away"); break;
    case VW_REPORT_XMP_MALFORMED:
        Warn(run, "an XMP packet that is not well-formed XML (or is nested too deep) was turned away");
        break;
    case VW_REPORT_XMP_REJECTED: Warn(run, "an XMP packet that the XMP toolkit cannot read was turned away"); break;
    case VW_REPORT_XMP_FAILED:
        Fail(run, XS_TEXT_ERROR_MEMORY, 0, "the properties of an XMP packet could not all be read (out of memory)");
        break;
    case VW_REPORT_XMP_BEYOND_OBJECT_OFFSETS:
        Warn(run, "an XMP packet that ends past 4 GiB cannot be handed over as an object and was not written");
        break;
    // A comment cut off is said with the rest of how the document ends (cut_short.cpp).
    default: break;
    }
}

}  // namespace xmlsift_text
