// The platform layer over the C library, for every target but Windows.
#include <cstdlib>

#include "platform/platform.h"

namespace platform {
namespace {
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

HeapHandle GetProcessHeap() {
    // The static's address serves as the handle: never null and the same on every call.
    static int processHeap;
    return &processHeap;
}

void *HeapAlloc(HeapHandle heap, uint32_t flags, size_t bytes) {
    // The null heap is tested first, so a refused call does not use up a tick of the failure
    // countdown.
    if (heap == nullptr || ThisAllocationFails()) return nullptr;
    size_t granted = bytes == 0 ? 1 : bytes;
    return (flags & HeapZeroMemory) ? std::calloc(1, granted) : std::malloc(granted);
}

int32_t HeapFree(HeapHandle heap, uint32_t, void *block) {
    if (heap == nullptr || block == nullptr) return 0;
    std::free(block);
    return 1;
}

int lstrcmpiA(const char *left, const char *right) {
    for (;; ++left, ++right) {
        // Compared as unsigned, bytes from 0x80 up sort after ASCII whether or not char is signed:
        // 0xE9 against 'z' gives 1.
        unsigned char l = static_cast<unsigned char>(AsciiLower(*left));
        unsigned char r = static_cast<unsigned char>(AsciiLower(*right));
        if (l != r) return l < r ? -1 : 1;
        if (l == 0) return 0;
    }
}

}  // namespace platform
