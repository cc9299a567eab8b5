// The process heap and the narrow-string comparison the filter needs from its
// platform. On Windows these are the system's own (platform_windows.cpp); on
// every other target a layer written over the C library (platform_own.cpp).
// The namespace keeps them apart from the declarations of <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using HeapHandle = void *;

// The system's HEAP_ZERO_MEMORY.
inline constexpr uint32_t HeapZeroMemory = 0x00000008u;

[[nodiscard]] HeapHandle GetProcessHeap();
// A request for 0 bytes still gives a distinct, freeable block.
[[nodiscard]] void *HeapAlloc(HeapHandle heap, uint32_t flags, size_t bytes);
// Nonzero on success; a null block is not released and answers 0.
int32_t HeapFree(HeapHandle heap, uint32_t flags, void *block);
// Case-insensitive comparison: <0, 0 or >0 like strcmp. The own layer folds
// ASCII letters only; the system's follows the user's locale.
[[nodiscard]] int lstrcmpiA(const char *left, const char *right);

// Test switch: the n-th allocation from now on (1 = the next one) fails;
// 0 turns failures off.
void PlatformFailAllocation(uint32_t nth);
// Whether the allocation being made is the one the switch fails.
[[nodiscard]] bool ThisAllocationFails();

}  // namespace platform
