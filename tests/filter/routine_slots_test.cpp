// Registration of the host's output routines into the fixed slot layout,
// observed in the instance's slots.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "filter/instance.h"
#include "support/recorder.h"

using namespace xmlsift_test;

namespace {

// The slot layout as the host contract states it: ids firstId.. in slots firstSlot.. .
struct Row {
    // An id maps to firstSlot + id - firstId for length ids in a row: {10, 5, 22} sends ids 5 to
    // 26 to slots 10 to 31.
    int firstSlot, firstId, length;
};
// Rows are in slot order. {123, 115, 4} ends at slot 126 and the next row starts at 129, which
// leaves 127 and 128 without an owner.
constexpr Row Layout[] = {
    {0, 1, 1},     {1, 138, 2},   {3, 129, 1},   {4, 146, 1},   {5, 131, 2},   {7, 2, 2},
    {9, 4, 1},     {10, 5, 22},   {32, 135, 2},  {34, 27, 4},   {38, 113, 1},  {39, 109, 4},
    {43, 31, 5},   {48, 104, 1},  {49, 36, 34},  {83, 122, 1},  {84, 70, 6},   {90, 114, 1},
    {91, 76, 28},  {119, 105, 4}, {123, 115, 4}, {129, 121, 1}, {130, 123, 6}, {136, 130, 1},
    {137, 133, 2}, {139, 137, 1}, {140, 140, 1}, {141, 143, 1}, {142, 141, 2}, {144, 144, 2},
    {146, 147, 4},
};

// Expected slots of an id: one, two for id 121, none for 119 and 120 or ids out of range.
std::vector<int> ExpectedSlots(uint32_t id) {
    std::vector<int> slots;
    for (const Row &row : Layout)
        if (static_cast<int>(id) >= row.firstId && static_cast<int>(id) < row.firstId + row.length)
            slots.push_back(row.firstSlot + static_cast<int>(id) - row.firstId);
    // The row {129, 121, 1} has already given slot 129. Slot 9 belongs to id 4 by its own row, so
    // this second target cannot come from the table.
    if (id == 121) slots.push_back(9);
    return slots;
}

// Distinct stand-ins: stored, never called.
VwRoutine Fake(uint32_t n) { return reinterpret_cast<VwRoutine>(static_cast<uintptr_t>(0x10000u + 16u * n)); }

// Copies the slots by value, so a snapshot keeps its contents while later registrations change the
// instance.
std::array<VwRoutine, RoutineSlotCount> SlotsOf(const FilterInstance *inst) {
    std::array<VwRoutine, RoutineSlotCount> slots;
    std::copy(std::begin(inst->routines), std::end(inst->routines), slots.begin());
    return slots;
}

// Brings an instance to the state after VwLocalUp. The out pointer is only there to satisfy the
// call; the tests look at the instance itself.
void LocalUp(FilterInstance *inst) {
    FilterInstance *out = nullptr;
    VwLocalUp(inst, &out, inst);
}

// Checks the table alone, without calling the filter, since the tests below take their
// expectations from it.
TEST(RoutineSlots, LayoutCoversEverySlotButTwo) {
    std::map<int, uint32_t> owner;
    for (uint32_t id = 1; id <= 150; ++id)
        for (int slot : ExpectedSlots(id))
            if (!(id == 121 && slot == 9)) {
                // Must come before the assignment below, which would make the count 1 for any
                // slot. Slot 9 under id 121 is left out as the one intended overlap.
                EXPECT_EQ(owner.count(slot), 0u) << "slot " << slot;
                owner[slot] = id;
            }
    // Ids 1 to 150 less 119 and 120 make 148 owners, one slot apiece.
    EXPECT_EQ(owner.size(), 148u);
    EXPECT_EQ(owner.count(127), 0u);
    EXPECT_EQ(owner.count(128), 0u);
}

TEST(RoutineSlots, LocalUpFillsEveryReachedSlotWithTheNoOp) {
    OwnedInstance inst;
    LocalUp(inst);
    for (size_t slot = 0; slot < RoutineSlotCount; ++slot) {
        VwRoutine expected = (slot == 127 || slot == 128) ? nullptr : &SODummy;
        EXPECT_EQ(inst.get()->routines[slot], expected) << "slot " << slot;
    }
}

TEST(RoutineSlots, EachIdReachesExactlyItsSlots) {
    // Runs past both ends of the table: 0, 151 and 152 have no expected slots, so for them the
    // whole array must stay as it was.
    for (uint32_t id = 0; id <= 152; ++id) {
        OwnedInstance inst;
        LocalUp(inst);
        // Comparing with a snapshot instead of the no-op lets slots 127 and 128, which are null
        // here, pass through the same check.
        auto before = SlotsOf(inst);
        VwSetSoRtn(static_cast<uint16_t>(id), Fake(id), inst);
        auto after = SlotsOf(inst);
        std::vector<int> expected = ExpectedSlots(id);
        for (int slot = 0; slot < static_cast<int>(RoutineSlotCount); ++slot) {
            bool written = std::find(expected.begin(), expected.end(), slot) != expected.end();
            EXPECT_EQ(after[slot], written ? Fake(id) : before[slot]) << "id " << id << ", slot " << slot;
        }
    }
}

TEST(RoutineSlots, NamedIdsLandInTheirSlots) {
    struct Case {
        uint16_t id;
        std::vector<int> slots;
    };
    // Written out by hand, so that a mistake in Layout cannot hide itself. Many cases sit at row
    // edges: id 26 is the last of its row at 10 + 26 - 5 = 31, and id 27 opens the next at 34.
    const Case cases[] = {
        {1, {0}},     {150, {149}}, {104, {48}},  {129, {3}},   {2, {7}},      {5, {10}},
        {18, {23}},   {20, {25}},   {49, {62}},   {50, {63}},   {51, {64}},    {88, {103}},
        {90, {105}},  {96, {111}},  {123, {130}}, {142, {143}}, {147, {146}},  {148, {147}},
        {121, {9, 129}}, {4, {9}},  {138, {1}},   {139, {2}},   {146, {4}},    {113, {38}},
        {122, {83}},  {114, {90}},  {130, {136}}, {137, {139}}, {140, {140}},  {143, {141}},
        {141, {142}}, {142, {143}}, {144, {144}}, {145, {145}}, {26, {31}},    {27, {34}},
    };
    for (const Case &c : cases) {
        OwnedInstance inst;
        LocalUp(inst);
        VwSetSoRtn(c.id, Fake(c.id), inst);
        for (int slot : c.slots) EXPECT_EQ(inst.get()->routines[slot], Fake(c.id)) << "id " << c.id;
        // Counting over the whole array catches a write to a slot that the case does not list.
        size_t changed = 0;
        for (size_t slot = 0; slot < RoutineSlotCount; ++slot) changed += inst.get()->routines[slot] == Fake(c.id);
        EXPECT_EQ(changed, c.slots.size()) << "id " << c.id;
    }
}

TEST(RoutineSlots, IgnoredIdsChangeNothing) {
    // 32768 and 65535 are included because they turn negative when read as signed 16-bit numbers.
    for (uint16_t id : {0, 119, 120, 151, 152, 256, 32768, 65535}) {
        OwnedInstance inst;
        LocalUp(inst);
        // Puts something other than the no-op into slot 0, so that a stray reset or a stray no-op
        // written there would show in the comparison.
        VwSetSoRtn(1, Fake(1), inst);
        auto before = SlotsOf(inst);
        VwSetSoRtn(id, Fake(id), inst);
        VwSetSoRtn(id, nullptr, inst);
        EXPECT_EQ(SlotsOf(inst), before) << "id " << id;
    }
}

TEST(RoutineSlots, NullRegistersTheNoOp) {
    for (uint16_t id : {1, 5, 104, 121, 150}) {
        OwnedInstance inst;
        LocalUp(inst);
        // Registered first so that the no-op found afterwards must come from the null call and not
        // be left over from VwLocalUp.
        VwSetSoRtn(id, Fake(id), inst);
        VwSetSoRtn(id, nullptr, inst);
        for (int slot : ExpectedSlots(id)) EXPECT_EQ(inst.get()->routines[slot], &SODummy) << "id " << id;
    }
    // Also without VwLocalUp: a null routine is never stored.
    OwnedInstance bare;
    // On a fresh instance id 5 fills slot 10 with the no-op, while slot 0 stays null: a
    // registration does not fill the others.
    VwSetSoRtn(5, nullptr, bare);
    EXPECT_EQ(bare.get()->routines[10], &SODummy);
    EXPECT_EQ(bare.get()->routines[0], nullptr);
}

TEST(RoutineSlots, SharedSlotHoldsWhicheverOfFourAndOneTwentyOneCameLast) {
    struct Case {
        std::vector<uint16_t> order;
        VwRoutine slot9, slot129;
    };
    // Slot 9 takes the last writer of the two ids, slot 129 is written by 121 alone. After {121,
    // 4} slot 9 holds 4's routine and slot 129 still holds 121's.
    const Case cases[] = {
        {{4, 121}, Fake(121), Fake(121)},
        {{121, 4}, Fake(4), Fake(121)},
        {{4}, Fake(4), &SODummy},
        {{121}, Fake(121), Fake(121)},
        {{121, 4, 121}, Fake(121), Fake(121)},
    };
    for (const Case &c : cases) {
        OwnedInstance inst;
        LocalUp(inst);
        for (uint16_t id : c.order) VwSetSoRtn(id, Fake(id), inst);
        EXPECT_EQ(inst.get()->routines[9], c.slot9) << testing::PrintToString(c.order);
        EXPECT_EQ(inst.get()->routines[129], c.slot129) << testing::PrintToString(c.order);
    }
}

TEST(RoutineSlots, RegisteringAgainReplaces) {
    OwnedInstance inst;
    LocalUp(inst);
    VwSetSoRtn(5, Fake(1), inst);
    VwSetSoRtn(5, Fake(2), inst);
    EXPECT_EQ(inst.get()->routines[10], Fake(2));
}

TEST(RoutineSlots, LaterLocalUpResetsEverySlotItCovers) {
    OwnedInstance inst;
    LocalUp(inst);
    for (uint16_t id = 1; id <= 150; ++id) VwSetSoRtn(id, Fake(id), inst);
    // The numbers 1000 and 1001 give pointers that differ from those of the 150 ids above. These
    // two registrations fill slots 127 and 128, which the reset has to bring back to null, not to
    // the no-op.
    VwSetSoRtn(VW_REPORT_MARKUP, Fake(1000), inst);
    VwSetSoRtn(VW_EMIT_TEXT_RUN, Fake(1001), inst);
    LocalUp(inst);
    // A host that resets its instance has nothing registered, beyond the 150 ids too.
    for (size_t slot = 0; slot < RoutineSlotCount; ++slot) {
        VwRoutine expected = slot == 127 || slot == 128 ? nullptr : &SODummy;
        EXPECT_EQ(inst.get()->routines[slot], expected) << "slot " << slot;
    }
}

// Of the ids beyond 150 only the markup report's and the runs' are taken,
// into slots 127 and 128, each into its own alone.
TEST(RoutineSlots, OnlyTheIdsForHostsThatAskReachTheSlotsNoIdReaches) {
    OwnedInstance inst;
    LocalUp(inst);
    // The counter is wider than an id on purpose: a 16-bit one would wrap from 65535 to 0 and the
    // loop would not end.
    for (uint32_t id = 0; id <= 65535; ++id)
        if (id != VW_REPORT_MARKUP && id != VW_EMIT_TEXT_RUN) VwSetSoRtn(static_cast<uint16_t>(id), Fake(id), inst);
    EXPECT_EQ(inst.get()->routines[127], nullptr);
    EXPECT_EQ(inst.get()->routines[128], nullptr);
    EXPECT_EQ(inst.get()->user1, 0u);  // the slots' neighbours are untouched
    for (auto [id, slot] : {std::pair<uint16_t, size_t>{VW_REPORT_MARKUP, 127}, {VW_EMIT_TEXT_RUN, 128}}) {
        // Taken anew in each round. In the second round slot 127 already holds a routine, and
        // registering the other id must leave it there.
        auto before = SlotsOf(inst);
        VwSetSoRtn(id, Fake(id), inst);
        auto after = SlotsOf(inst);
        for (size_t at = 0; at < RoutineSlotCount; ++at)
            EXPECT_EQ(after[at], at == slot ? Fake(id) : before[at]) << "id " << id << ", slot " << at;
    }
}

// The filter tests slots 127 and 128 for null alone: null and the no-op both leave them null.
TEST(RoutineSlots, TheRoutinesForHostsThatAskUnregisteredAreNull) {
    for (auto [id, slot] : {std::pair<uint16_t, size_t>{VW_REPORT_MARKUP, 127}, {VW_EMIT_TEXT_RUN, 128}}) {
        for (VwRoutine none : {static_cast<VwRoutine>(nullptr), &SODummy}) {
            OwnedInstance inst;
            LocalUp(inst);
            // Fills the slot first, so that a null found afterwards proves the second call cleared
            // it.
            VwSetSoRtn(id, Fake(7), inst);
            VwSetSoRtn(id, none, inst);
            EXPECT_EQ(inst.get()->routines[slot], nullptr);
        }
    }
}

TEST(RoutineSlots, StreamEntryPointsNeverChangeTheSlots) {
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    // Taken after the recorder has registered, so the comparison covers real routines and not just
    // empty slots.
    auto before = SlotsOf(inst);
    MemoryInput input("<?xml version=\"1.0\"?>\n<a>text &amp; more</a>");
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamSection(0, inst), 0);
    EXPECT_NE(VwStreamRead(0, inst), 0);
    EXPECT_EQ(VwStreamTell(0, inst), 0);
    EXPECT_EQ(VwStreamSeek(0, inst), 0);
    EXPECT_EQ(SlotsOf(inst), before);
    // The recorder's pointer and cookie are the values the host gets back, so open, section, read,
    // tell and seek must leave them alone, and the instance's pointer to itself as well.
    EXPECT_EQ(inst.get()->user1, reinterpret_cast<VwHostValue>(&rec));
    EXPECT_EQ(inst.get()->user2, RecorderCookie);
    EXPECT_EQ(inst.get()->self, inst.get());
}

}  // namespace
