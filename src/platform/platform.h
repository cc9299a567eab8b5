// The process heap and the narrow-string comparison the filter needs from
// its platform, written over the C library.
#pragma once

#include <cstddef>
#include <cstdint>

using HeapHandle = void *;

inline constexpr uint32_t HEAP_ZERO_MEMORY = 0x00000008u;

[[nodiscard]] HeapHandle GetProcessHeap();
// A request for 0 bytes still gives a distinct, freeable block.
[[nodiscard]] void *HeapAlloc(HeapHandle heap, uint32_t flags, size_t bytes);
// Nonzero on success; a null block is not released and answers 0.
int32_t HeapFree(HeapHandle heap, uint32_t flags, void *block);
// ASCII case-insensitive comparison: <0, 0 or >0 like strcmp.
[[nodiscard]] int lstrcmpiA(const char *left, const char *right);

// Test switch: the n-th allocation from now on (1 = the next one) fails;
// 0 turns failures off.
void PlatformFailAllocation(uint32_t nth);
