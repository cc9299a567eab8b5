/*
 * Runs a short-lived filter instance over a document's first bytes and tells whether the character
 * set it announces is something other than Unicode. The callbacks here serve those bytes from
 * memory, sharing one position that reads advance and seeks replace. The answer comes back through
 * SetCharset, which writes to a local variable of the probing function.
 */
#include "filter_probe.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoding_choice.h"

namespace xmlsift_text {
namespace {

// The input object over the copy of the first bytes; the operations first.
struct ProbeInput {
    HostInput io;
    std::string_view bytes;
    uint64_t pos;
};
static_assert(offsetof(ProbeInput, io) == 0, "the record of operations comes first");

// Valid only for the io inside a ProbeInput: being at offset 0, it has the same address as the
// whole record.
ProbeInput *Self(HostInput *io) { return reinterpret_cast<ProbeInput *>(io); }

int32_t Close(HostInput *) { return 0; }

int32_t Read(HostInput *io, uint8_t *data, uint32_t size, uint32_t *count) {
    ProbeInput *in = Self(io);
    // A seek may leave pos past the end; left is then 0 rather than a wrapped huge number. With
    // 4096 bytes and pos 4000, a request for 512 gives 96 and the next gives 0, both returning 0,
    // so only the count shows the end.
    uint64_t left = in->pos < in->bytes.size() ? in->bytes.size() - in->pos : 0;
    auto n = static_cast<uint32_t>(left < size ? left : size);
    if (n > 0) std::memcpy(data, in->bytes.data() + in->pos, n);
    in->pos += n;
    if (count != nullptr) *count = n;
    return 0;
}

int32_t Seek(HostInput *io, uint16_t mode, uint32_t offset) {
    if (mode != VW_SEEK_FROM_START) return 1;
    Self(io)->pos = offset;
    return 0;
}

int32_t Tell(HostInput *io, uint32_t *offset) {
    if (offset != nullptr) *offset = static_cast<uint32_t>(Self(io)->pos);
    return 0;
}

int32_t Query(HostInput *, uint32_t id, uint32_t) { return id == VW_QUERY_64BIT_POSITIONING ? 0 : 1; }

int32_t OpenRange(HostInput **range, uint32_t, VwXmpRangeRecord *, uint32_t) {
    if (range != nullptr) *range = nullptr;
    return 1;
}

int32_t Seek64(HostInput *io, uint16_t mode, int64_t offset) {
    if (mode != VW_SEEK_FROM_START || offset < 0) return 1;
    Self(io)->pos = static_cast<uint64_t>(offset);
    return 0;
}

int32_t Tell64(HostInput *io, int64_t *offset) {
    if (offset != nullptr) *offset = static_cast<int64_t>(Self(io)->pos);
    return 0;
}

// user1 holds the address of the caller's charset; a later announcement replaces an earlier one.
void SetCharset(uint32_t charset, VwHostValue user1, VwHostValue) { *reinterpret_cast<uint32_t *>(user1) = charset; }

}  // namespace

bool FilterReadsDeclaredCharset(const FilterEntries &library, OpenSettings settings, std::string_view head,
                                bool whole) {
    // A copy cut shorter than the document must not look like a document
    // that ends there: well past DeclarationBytes, the window's first fill.
    constexpr std::size_t Enough = 4096;
    static_assert(Enough > DeclarationBytes);
    if (!whole && head.size() < Enough) return false;
    ProbeInput input{};
    input.io.IoClose = &Close;
    input.io.IoRead = &Read;
    input.io.IoSeek = &Seek;
    input.io.IoTell = &Tell;
    input.io.IoQuery = &Query;
    input.io.IoOpenRange = &OpenRange;
    input.io.IoSeek64 = &Seek64;
    input.io.IoTell64 = &Tell64;
    input.bytes = head.substr(0, Enough);
    FilterInstance *inst = library.allocProc();
    if (inst == nullptr) return false;
    uint32_t charset = 0;  // announced at the section's start
    FilterInstance *local = nullptr;
    library.localUp(inst, &local, inst);
    // The address and the routine are set before opening, so no announcement made from then on is
    // missed.
    library.setUser(reinterpret_cast<VwHostValue>(&charset), 0, inst);
    library.setSoRtn(VW_SET_CHARSET, reinterpret_cast<VwRoutine>(&SetCharset), inst);
    VwStreamOpenInfo info{};
    bool opened = OpenStream(library, settings, &input.io, &info, inst) == 0;
    if (opened) library.streamSection(0, inst);
    // Closed and freed even when opening failed, while input and charset are still alive.
    library.streamClose(0, inst);
    library.freeProc(inst);
    return opened && charset != 0 && charset != VW_CHARSET_UNICODE;
}

}  // namespace xmlsift_text
