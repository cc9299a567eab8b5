// The platform layer: the process heap and the narrow-string comparison.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "support/platform_compare.h"

namespace {

using namespace platform;

// Reduces a comparison result to -1, 0 or 1, because lstrcmpiA promises only the sign of its
// answer and not a size: 32 gives 1 - 0 = 1, and -7 gives 0 - 1 = -1.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(LstrcmpiA, ComparesIgnoringAsciiCase) {
    struct Case {
        const char *left, *right;
        int sign;
    };
    const Case cases[] = {
        {"", "", 0},
        {"utf-8", "UTF-8", 0},
        {"ISO-8859-1", "iso-8859-1", 0},
        {"Shift_JIS", "shift_jis", 0},
        {"abc", "abd", -1},
        {"ABD", "abc", 1},
        {"abc", "ab", 1},
        {"ab", "abc", -1},
        {"", "a", -1},
        {"a", "", 1},
        {"[", "a", -1},  // '[' (0x5B) is compared after folding 'A'..'Z' only: 0x5B < 'a'
        {"_", "A", -1},  // '_' 0x5F is below 'a' 0x61 once 'A' folds
        {"@", "`", -1},  // neighbours of the letter ranges are not folded
        {"\xC9", "\xE9", xmlsift_test::CapitalVersusSmallEAcute},  // bytes beyond ASCII are not folded (own layer)
        {"\xE9", "e", 1},  // and compare as unsigned bytes
        {"euc-jp", "EUC-JP", 0},
        {"windows-1252", "Windows-1252 ", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Sign(lstrcmpiA(c.left, c.right)), c.sign) << '"' << c.left << "\" vs \"" << c.right << '"';
        // Swapping the operands must flip the sign, so one row checks both directions; a row with
        // sign 0 has to give 0 both ways.
        EXPECT_EQ(Sign(lstrcmpiA(c.right, c.left)), -c.sign) << '"' << c.right << "\" vs \"" << c.left << '"';
    }
}

TEST(Heap, ZeroMemoryFlagGivesZeroedBlocks) {
    HeapHandle heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap, GetProcessHeap());
    for (size_t size : {1u, 16u, 4096u, 100000u}) {
        auto *dirty = static_cast<unsigned char *>(HeapAlloc(heap, 0, size));
        ASSERT_NE(dirty, nullptr);
        // The block is filled and freed first so that the zeroing allocation is likely to get used
        // memory back. Fresh memory is often zero already and would hide a missing clear.
        std::memset(dirty, 0xAB, size);
        EXPECT_NE(HeapFree(heap, 0, dirty), 0);
        auto *block = static_cast<unsigned char *>(HeapAlloc(heap, HeapZeroMemory, size));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << size << " bytes, byte " << i;
        EXPECT_NE(HeapFree(heap, 0, block), 0);
    }
}

TEST(Heap, ZeroByteRequestsAreDistinctFreeableBlocks) {
    HeapHandle heap = GetProcessHeap();
    void *a = HeapAlloc(heap, 0, 0);
    void *b = HeapAlloc(heap, HeapZeroMemory, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both blocks are still held here; if the first were freed earlier, the heap could rightly
    // hand out the same address again.
    EXPECT_NE(a, b);
    EXPECT_NE(HeapFree(heap, 0, a), 0);
    EXPECT_NE(HeapFree(heap, 0, b), 0);
}

TEST(Heap, FreeingNothingAnswersZero) { EXPECT_EQ(HeapFree(GetProcessHeap(), 0, nullptr), 0); }

TEST(Heap, FailAllocationCountsFromTheNextOne) {
    HeapHandle heap = GetProcessHeap();
    for (uint32_t nth : {1u, 2u, 5u}) {
        PlatformFailAllocation(nth);
        for (uint32_t i = 1; i <= 7; ++i) {
            void *block = HeapAlloc(heap, 0, 8);
            // The failure strikes once: with nth = 2, allocation 2 gives null and 3 to 7 succeed,
            // so nothing is pending when the next round arms its own count.
            EXPECT_EQ(block == nullptr, i == nth) << "failing the " << nth << "th, allocation " << i;
            // In the failing round this passes null, which HeapFree answers with 0.
            HeapFree(heap, 0, block);
        }
    }
    // Without the call with 0 that follows, the third of the five allocations below would fail.
    PlatformFailAllocation(3);
    PlatformFailAllocation(0);  // switched off before it came
    for (int i = 0; i < 5; ++i) {
        void *block = HeapAlloc(heap, 0, 8);
        EXPECT_NE(block, nullptr);
        HeapFree(heap, 0, block);
    }
}

}  // namespace
