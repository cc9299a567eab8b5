/*
 * Hands out and frees blocks through the C library behind a heap-handle interface, and compares
 * narrow strings with only ASCII letters folded. PlatformFailAllocation sets a shared countdown
 * that HeapAlloc ticks down once per request on a non-null heap, so a test can make the n-th
 * request return null.
 */
#include "platform/platform.h"

#include <atomic>
#include <cstdlib>

namespace {
// Counts down to the allocation that must fail; 0 means none.
std::atomic<uint32_t> allocationsUntilFailure{0};

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Set to 2, the countdown lets the first call pass (2 to 1) and fails the second (1 to 0). The
// compare-exchange keeps two threads from taking the same tick.
bool ThisAllocationFails() {
    uint32_t remaining = allocationsUntilFailure.load(std::memory_order_relaxed);
    while (remaining != 0) {
        if (allocationsUntilFailure.compare_exchange_weak(remaining, remaining - 1,
                                                          std::memory_order_relaxed)) {
            return remaining == 1;
        }
    }
    return false;
}
}  // namespace

HeapHandle GetProcessHeap() {
    static int processHeap;
    return &processHeap;
}

void *HeapAlloc(HeapHandle heap, uint32_t flags, size_t bytes) {
    if (heap == nullptr || ThisAllocationFails()) return nullptr;
    size_t granted = bytes == 0 ? 1 : bytes;
    return (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, granted) : std::malloc(granted);
}

int32_t HeapFree(HeapHandle heap, uint32_t, void *block) {
    if (heap == nullptr || block == nullptr) return 0;
    std::free(block);
    return 1;
}

int lstrcmpiA(const char *left, const char *right) {
    for (;; ++left, ++right) {
        unsigned char l = static_cast<unsigned char>(AsciiLower(*left));
        unsigned char r = static_cast<unsigned char>(AsciiLower(*right));
        if (l != r) return l < r ? -1 : 1;
        if (l == 0) return 0;
    }
}

void PlatformFailAllocation(uint32_t nth) {
    allocationsUntilFailure.store(nth, std::memory_order_relaxed);
}
