// The platform layer on Windows: the process heap and lstrcmpiA of the system.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

static_assert(platform::HeapZeroMemory == HEAP_ZERO_MEMORY);

namespace platform {

HeapHandle GetProcessHeap() { return ::GetProcessHeap(); }

void *HeapAlloc(HeapHandle heap, uint32_t flags, size_t bytes) {
    if (heap == nullptr || ThisAllocationFails()) return nullptr;
    return ::HeapAlloc(heap, flags, bytes);
}

// The system's HeapFree answers success for a null block; the layer answers 0
// on every target.
int32_t HeapFree(HeapHandle heap, uint32_t flags, void *block) {
    if (heap == nullptr || block == nullptr) return 0;
    return ::HeapFree(heap, flags, block) ? 1 : 0;
}

int lstrcmpiA(const char *left, const char *right) { return ::lstrcmpiA(left, right); }

}  // namespace platform
