/*
 * Slides a heap-allocated window over the host's input, so that bytes are taken from memory and
 * the host is asked only when the window runs out. The window starts at document offset base and
 * holds count bytes, of which left are unread, so next stands at data + count - left. A refill
 * moves base past the old window and reads there; a seek inside the window only moves next, and
 * one outside empties it for the next refill. The last bytes of a window being given up go to the
 * tail, which keeps them available just before base.
 */
#include "input/input_buffer.h"

#include <cstring>

#include "platform/platform.h"
#include "qorut.h"

uint64_t InputWindowBytes() {
    uint8_t value[16] = {};
    uint32_t length = sizeof value;
    // The default stands when the option can't be read.
    uint32_t kib = UT_DEFAULT_INPUT_WINDOW_KIB;
    if (UTGetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, value, &length) == 0) {
        std::memcpy(&kib, value, sizeof kib);
    }
    // Widened before multiplying, so that a large setting reaches the caller's limit check without
    // wrapping at 32 bits.
    return static_cast<uint64_t>(kib) * WindowUnitBytes;
}

// The caller releases the result with ReleaseInputBuffer; io is only borrowed and is not closed
// there. Null means failure, with the reason in status if one was passed.
InputBuffer *CreateInputBuffer(HostInput *io, CreateBufferStatus *status) {
    auto report = [status](CreateBufferStatus s) {
        if (status != nullptr) *status = s;
    };
    uint64_t size = InputWindowBytes();
    if (size >= WindowLimitBytes) {
        report(CreateBufferStatus::WindowTooLarge);
        return nullptr;
    }
    platform::HeapHandle heap = platform::GetProcessHeap();
    auto *buffer = static_cast<InputBuffer *>(platform::HeapAlloc(heap, platform::HeapZeroMemory, sizeof(InputBuffer)));
    if (buffer == nullptr) {
        report(CreateBufferStatus::OutOfMemory);
        return nullptr;
    }
    buffer->self = buffer;
    buffer->data = static_cast<uint8_t *>(platform::HeapAlloc(heap, platform::HeapZeroMemory, static_cast<size_t>(size)));
    if (buffer->data == nullptr) {
        platform::HeapFree(heap, 0, buffer->self);
        report(CreateBufferStatus::OutOfMemory);
        return nullptr;
    }
    buffer->size = static_cast<uint32_t>(size);
    // The zeroed record leaves base, count and left at 0: an empty window at the start of the
    // document, which the first refill fills.
    buffer->next = buffer->data;
    buffer->io = io;
    report(CreateBufferStatus::Created);
    return buffer;
}

void ReleaseInputBuffer(InputBuffer *buffer) {
    if (buffer == nullptr) return;
    platform::HeapHandle heap = platform::GetProcessHeap();
    if (buffer->data != nullptr) platform::HeapFree(heap, 0, buffer->data);
    platform::HeapFree(heap, 0, buffer->self);
}

namespace {
// The host object is not trusted to stand where the last read left it: ask
// where it is and move it only when it differs. False: the host refused.
bool PlaceHostAt(HostInput *io, int64_t base) {
    // A zero answer permits 64-bit positions; otherwise the 32-bit routines below are used.
    bool allowed = io->IoQuery != nullptr && io->IoQuery(io, VW_QUERY_64BIT_POSITIONING, 0) == 0;
    if (allowed && io->IoSeek64 != nullptr && io->IoTell64 != nullptr) {
        int64_t where = 0;
        io->IoTell64(io, &where);
        return where == base || io->IoSeek64(io, VW_SEEK_FROM_START, base) == 0;
    }
    uint64_t unsignedBase = static_cast<uint64_t>(base);
    if (io->IoTell != nullptr) {
        uint32_t where = 0;
        io->IoTell(io, &where);
        if ((unsignedBase >> 32) == 0 && static_cast<uint32_t>(unsignedBase) == where) return true;
    }
    return io->IoSeek != nullptr &&
           io->IoSeek(io, VW_SEEK_FROM_START, static_cast<uint32_t>(unsignedBase)) == 0;
}
}  // namespace

namespace {
// A window shorter than the tail: its bytes join those kept before it when
// it followed them.
[[gnu::noinline]] void KeepShortTail(InputBuffer *buffer) {
    uint8_t joined[2 * TailBytes];
    uint32_t held = 0;
    // After a seek elsewhere the old tail doesn't touch this window, and joining them would put
    // bytes side by side that aren't neighbours in the document.
    if (buffer->tailEnd == buffer->base) {
        std::memcpy(joined, buffer->tail, buffer->tailCount);
        held = buffer->tailCount;
    }
    std::memcpy(joined + held, buffer->data, buffer->count);
    held += buffer->count;
    // Only the newest bytes stay. Were TailBytes 8, 6 kept bytes and 5 new ones would make 11, and
    // the copy would start at joined + 3.
    uint32_t kept = held < TailBytes ? held : TailBytes;
    std::memcpy(buffer->tail, joined + held - kept, kept);
    buffer->tailCount = kept;
}

// Before a window's bytes are given up.
inline void KeepTail(InputBuffer *buffer) {
    // An empty window has nothing newer to offer, so the earlier tail survives repeated refills at
    // the end of the data.
    if (buffer->count == 0) return;
    if (buffer->count >= TailBytes) [[likely]] {
        std::memcpy(buffer->tail, buffer->data + buffer->count - TailBytes, TailBytes);
        buffer->tailCount = TailBytes;
    } else {
        KeepShortTail(buffer);
    }
    // A refill then moves base to this same offset; that equality is how the tail is known to
    // adjoin the window.
    buffer->tailEnd = buffer->base + buffer->count;
}
}  // namespace

// Returns the first byte of the new window, already taken, or EndOfData. The tail must be kept
// before base moves, since it is computed from the old base and count.
uint16_t RefillWindow(InputBuffer *buffer) {
    HostInput *io = buffer->io;
    KeepTail(buffer);
    buffer->base += buffer->count;
    uint32_t delivered = 0;
    bool ok = io != nullptr && PlaceHostAt(io, buffer->base) && io->IoRead != nullptr &&
              io->IoRead(io, buffer->data, buffer->size, &delivered) == 0;
    // A host that claims more than it was asked for delivered at most the window.
    if (delivered > buffer->size) delivered = buffer->size;
    if (!ok || delivered == 0) {
        // The window is left empty with base at the end, so a later call asks the host again at
        // the same offset and can pick up data added since.
        buffer->count = 0;
        buffer->left = 0;
        buffer->next = buffer->data;
        return EndOfData;
    }
    buffer->count = delivered;
    // The byte returned below counts as read.
    buffer->left = static_cast<int32_t>(delivered - 1);
    buffer->next = buffer->data + 1;
    return buffer->data[0];
}

// Tries to read one byte at offset without touching the window. This moves the host object, which
// the next refill puts back in place.
bool DataEndsAt(InputBuffer *buffer, int64_t offset) {
    if (buffer->base <= offset && offset < buffer->base + static_cast<int64_t>(buffer->count)) return false;
    HostInput *io = buffer->io;
    // A host that cannot be placed or read ends the data, as it does for a refill.
    if (io == nullptr || !PlaceHostAt(io, offset) || io->IoRead == nullptr) return true;
    uint8_t probe = 0;
    uint32_t delivered = 0;
    if (io->IoRead(io, &probe, 1, &delivered) != 0) return true;
    return delivered == 0;
}

int32_t SeekInput(InputBuffer *buffer, int64_t target) {
    if (buffer->base <= target && target < buffer->base + static_cast<int64_t>(buffer->count)) {
        // With base 1000 and count 500, target 1200 leaves 300 bytes unread and puts next at data
        // + 200. Target 1500 is already outside.
        buffer->left = static_cast<int32_t>(buffer->base + buffer->count - target);
        buffer->next = buffer->data + (target - buffer->base);
        return 0;
    }
    // Must come before count and base change. If target is just where the old window ended, the
    // tail still adjoins the new base.
    KeepTail(buffer);
    buffer->count = 0;
    buffer->left = 0;
    buffer->next = buffer->data;
    buffer->base = target;
    // IoSeek cannot name an offset past 4 GiB; the refill places the host
    // object there with the 64-bit operations before it reads.
    if (target > static_cast<int64_t>(UINT32_MAX)) return 0;
    HostInput *io = buffer->io;
    // Even on failure the buffer already stands empty at target.
    if (io == nullptr || io->IoSeek == nullptr) return -1;
    return io->IoSeek(io, VW_SEEK_FROM_START, static_cast<uint32_t>(target));
}

void StepBack(InputBuffer *buffer, uint32_t n) {
    // The left side is how many bytes of this window have been taken.
    if (buffer->count - static_cast<uint32_t>(buffer->left) >= n) {
        buffer->left += static_cast<int32_t>(n);
        buffer->next -= n;
        return;
    }
    // With base 1000 and 2 bytes taken, stepping back 3 seeks to 999, and the next refill starts
    // there.
    int64_t target = InputOffset(buffer) - n;
    SeekInput(buffer, target < 0 ? 0 : target);
}

// Answers from memory alone, without moving the buffer or the host; on false, byte is left
// unwritten.
bool ByteHeldAt(const InputBuffer *buffer, int64_t offset, uint8_t *byte) {
    if (buffer->base <= offset && offset < buffer->base + static_cast<int64_t>(buffer->count)) {
        *byte = buffer->data[offset - buffer->base];
        return true;
    }
    int64_t tailStart = buffer->tailEnd - static_cast<int64_t>(buffer->tailCount);
    // A tail of 2 bytes ending at base 1000 covers offsets 998 and 999, and 999 is tail[1].
    if (buffer->tailEnd != buffer->base || offset < tailStart || offset >= buffer->tailEnd) return false;
    *byte = buffer->tail[offset - tailStart];
    return true;
}
