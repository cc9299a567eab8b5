// The utility library: the global option store and the string widening.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "qorut.h"
#include "support/threads.h"

namespace {

using xmlsift_test::RunConcurrently;

// Options of this test's own; 112 belongs to the filter's window.
constexpr uint32_t NeverSet = 0x7E57000u;
// Base of the ids the tests below write: offsets 0 to 3, 10, and 20 to 24, one group per test, so
// no test finds another's value. NeverSet lies just below it, so no offset can reach it.
constexpr uint32_t Scratch = 0x7E57001u;

TEST(GlobalOption, NeverSetAnswersNonzero) {
    // The answer depends on the whole process, because the store is global: it holds only while
    // nothing in this program sets these three ids, the last two being the ends of the 32-bit
    // range.
    uint8_t value[16] = {0x11};
    uint32_t length = sizeof value;
    EXPECT_NE(UTGetGlobalOption(NeverSet, value, &length), 0);
    EXPECT_NE(UTGetGlobalOption(0, value, &length), 0);
    EXPECT_NE(UTGetGlobalOption(0xFFFFFFFFu, value, &length), 0);
}

TEST(GlobalOption, SetThenGetRoundTrips) {
    struct Case {
        uint32_t option;
        std::vector<uint8_t> value;
    };
    const Case cases[] = {
        {Scratch, {1, 0, 0, 0}},
        {Scratch, {0xFF, 0xFF, 0xFF, 0xFF}},  // the later value replaces the earlier one
        {Scratch + 1, {}},
        {Scratch + 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {Scratch + 3, {9}},
    };
    for (const Case &c : cases) {
        // For the empty case data() may be null, so this also asks the store to take a size of
        // zero with such a pointer.
        EXPECT_EQ(UTSetGlobalOption(c.option, c.value.data(), static_cast<uint32_t>(c.value.size())), 0);
        std::array<uint8_t, 32> area;
        area.fill(0xCC);
        // Length goes in as the room, 32, and comes out as the value's size. The 0xCC fill then
        // shows the exact extent of the copy: for the empty value the first loop below checks
        // nothing and the second checks all 32 bytes.
        uint32_t length = static_cast<uint32_t>(area.size());
        ASSERT_EQ(UTGetGlobalOption(c.option, area.data(), &length), 0);
        EXPECT_EQ(length, c.value.size());
        for (size_t i = 0; i < c.value.size(); ++i) EXPECT_EQ(area[i], c.value[i]) << "byte " << i;
        for (size_t i = c.value.size(); i < area.size(); ++i) EXPECT_EQ(area[i], 0xCC) << "byte " << i;
    }
}

TEST(GlobalOption, GetCopiesAtMostTheRoomGiven) {
    const uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(UTSetGlobalOption(Scratch + 10, value, sizeof value), 0);
    uint8_t area[8] = {0, 0, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC};
    // Room for half the value. The get still succeeds, fills four bytes and reports 8, which is
    // how a caller learns that its area was too small.
    uint32_t length = 4;
    ASSERT_EQ(UTGetGlobalOption(Scratch + 10, area, &length), 0);
    EXPECT_EQ(length, 8u);  // the value's own length
    const uint8_t expected[8] = {1, 2, 3, 4, 0xCC, 0xCC, 0xCC, 0xCC};
    EXPECT_EQ(0, std::memcmp(area, expected, sizeof area));
}

TEST(GlobalOption, WindowOptionAsTheFilterReadsIt) {
    uint8_t saved[16] = {};
    uint32_t savedLength = sizeof saved;
    // The window option is shared with every other test in the process, so its present value is
    // kept here and put back at the end. If it had none, 2 is left in its place.
    bool wasSet = UTGetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, saved, &savedLength) == 0;
    uint32_t kib = 64;
    ASSERT_EQ(UTSetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &kib, sizeof kib), 0);
    uint8_t value[16] = {};
    uint32_t length = 16;
    ASSERT_EQ(UTGetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, value, &length), 0);
    uint32_t read = 0;
    std::memcpy(&read, value, sizeof read);
    EXPECT_EQ(read, 64u);
    uint32_t restore = 2;
    if (wasSet) std::memcpy(&restore, saved, sizeof restore);
    EXPECT_EQ(UTSetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &restore, sizeof restore), 0);
}

TEST(GlobalOption, ConcurrentSetAndGetNeverTear) {
    // Each writer stores values whose four bytes are all the same; a reader
    // must never see a value made of two writes.
    constexpr int Writers = 4, Readers = 4, Rounds = 20000;
    const uint32_t option = Scratch + 20;
    const uint8_t first[4] = {1, 1, 1, 1};
    // Stored before any thread starts, since a reader that ran ahead of all writers would
    // otherwise find no value and count as a failure.
    ASSERT_EQ(UTSetGlobalOption(option, first, sizeof first), 0);
    std::atomic<int> torn{0}, failed{0};
    auto write = [&](int w) {
        for (int i = 0; i < Rounds; ++i) {
            // Writer 0 uses 1 to 50 and writer 3 uses 151 to 200, so the sum fits a byte, is never
            // 0 and differs between writers. Any mix of two different writes therefore has unequal
            // bytes.
            uint8_t b = static_cast<uint8_t>(w * 50 + i % 50 + 1);
            const uint8_t value[4] = {b, b, b, b};
            if (UTSetGlobalOption(option, value, sizeof value) != 0) ++failed;
            // Writers also use options of their own at the same time.
            uint32_t own = static_cast<uint32_t>(i);
            if (UTSetGlobalOption(option + 1 + static_cast<uint32_t>(w), &own, sizeof own) != 0) ++failed;
        }
    };
    auto read = [&] {
        for (int i = 0; i < Rounds; ++i) {
            // Zeroed each round, so a get that fails without writing counts as failed and not as
            // torn.
            uint8_t value[4] = {};
            uint32_t length = sizeof value;
            if (UTGetGlobalOption(option, value, &length) != 0 || length != 4) ++failed;
            if (value[0] != value[1] || value[1] != value[2] || value[2] != value[3]) ++torn;
        }
    };
    RunConcurrently(Writers + Readers, [&](int k) {
        if (k < Writers) write(k);
        else read();
    });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    // Each of these options has a single writer, whose last round stores 19999. Another number
    // would mean that a write was lost or landed under a neighbour's id.
    for (int w = 0; w < Writers; ++w) {
        uint32_t own = 0, length = sizeof own;
        ASSERT_EQ(UTGetGlobalOption(option + 1 + static_cast<uint32_t>(w), &own, &length), 0);
        EXPECT_EQ(own, static_cast<uint32_t>(Rounds - 1));
    }
}

TEST(Wsstrcpy, WidensEveryByteWithTheTerminatingZero) {
    struct Case {
        const char *narrow;
        std::vector<uint16_t> wide;
    };
    const Case cases[] = {
        {"", {0}},
        {"a", {'a', 0}},
        {"xpacket end", {'x', 'p', 'a', 'c', 'k', 'e', 't', ' ', 'e', 'n', 'd', 0}},
        {"\xE9\x80\xFF", {0xE9, 0x80, 0xFF, 0}},  // bytes are unsigned, not sign-extended
    };
    for (const Case &c : cases) {
        std::array<uint16_t, 20> dest;
        // 0xBEEF occurs in no expected text, and the longest result takes 12 of the 20 units, so a
        // unit written beyond the terminating zero shows up.
        dest.fill(0xBEEF);
        UTwsstrcpy(dest.data(), c.narrow);
        for (size_t i = 0; i < c.wide.size(); ++i) EXPECT_EQ(dest[i], c.wide[i]) << '"' << c.narrow << "\" at " << i;
        for (size_t i = c.wide.size(); i < dest.size(); ++i) EXPECT_EQ(dest[i], 0xBEEF) << "written past the end";
    }
}

}  // namespace
