// The window of bytes over the host's input object. Every other part takes
// bytes with TakeByte, asks where it stands with InputOffset, returns to a
// remembered offset with SeekInput and gives bytes back with StepBack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xmlsift.h"

inline constexpr uint16_t EndOfData = 0xFFFF;
inline constexpr uint32_t WindowUnitBytes = 1024;
// A window must stay below 2^31 bytes: left is a signed 32-bit count.
inline constexpr uint64_t WindowLimitBytes = 0x80000000u;

inline constexpr uint32_t TailBytes = 8;

// Invariants between operations: 0 <= left <= count <= size; the window holds
// the stream bytes base .. base+count-1 at the start of data; next is
// data + (count - left).
struct InputBuffer {
    int32_t left;
    uint32_t count;
    int64_t base;
    uint8_t *next;
    HostInput *io;
    InputBuffer *self;
    uint8_t *data;
    uint32_t size;
    // The last bytes of the last window that held any, which ended at
    // tailEnd: what lies just before the window when base is tailEnd. The
    // markup report looks back over a refill at the character before a ">".
    uint32_t tailCount;
    int64_t tailEnd;
    uint8_t tail[TailBytes];
};

static_assert(offsetof(InputBuffer, left) == 0);
static_assert(offsetof(InputBuffer, count) == 4);
static_assert(offsetof(InputBuffer, base) == 8);
static_assert(offsetof(InputBuffer, next) == 16);
static_assert(offsetof(InputBuffer, io) == 16 + sizeof(void *));

enum class CreateBufferStatus : int32_t {
    Created = 0,
    WindowTooLarge = 1,
    OutOfMemory = 2,
};

// Window size from option 112 (KiB; default 2), computed in 64 bits.
[[nodiscard]] uint64_t InputWindowBytes();
// Null on failure, with the reason in *status when status is not null.
[[nodiscard]] InputBuffer *CreateInputBuffer(HostInput *io, CreateBufferStatus *status);
void ReleaseInputBuffer(InputBuffer *buffer);

// The first byte of a new window, or EndOfData. Only TakeByte calls it.
[[nodiscard]] uint16_t RefillWindow(InputBuffer *buffer);

// A decrement, a sign test and a load; only the refill is a call.
[[nodiscard]] inline uint16_t TakeByte(InputBuffer *buffer) {
    if (--buffer->left < 0) [[unlikely]]
        return RefillWindow(buffer);
    return *buffer->next++;
}

[[nodiscard]] inline int64_t InputOffset(const InputBuffer *buffer) {
    return buffer->base + static_cast<int64_t>(buffer->count) - buffer->left;
}

// Asks the host, without touching the window, whether the data still ends at
// offset: a stream may grow, and a host that failed a read may recover.
[[nodiscard]] bool DataEndsAt(InputBuffer *buffer, int64_t offset);

// 0, or the host's nonzero answer when the host object had to move and refused.
// Offsets exchanged with the host are 32-bit; the filter's own marks are not,
// so look-aheads past 4 GiB come back to where they started.
int32_t SeekInput(InputBuffer *buffer, int64_t target);
// The next n bytes taken are again the n bytes before the next byte.
void StepBack(InputBuffer *buffer, uint32_t n);
// The byte at offset, when the window or its tail holds it: no host call.
[[nodiscard]] bool ByteHeldAt(const InputBuffer *buffer, int64_t offset, uint8_t *byte);
