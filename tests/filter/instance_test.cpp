// The instance record: creation, handles, host values and the 8-byte save record.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "filter/instance.h"
#include "platform/platform.h"
#include "support/memory_input.h"
#include "support/recorder.h"

using namespace xmlsift_test;

namespace {

// Takes a copy of the whole record, padding included, so a snapshot stays as it was when the
// instance changes later.
std::vector<uint8_t> BytesOf(const FilterInstance *inst) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(inst);
    return {bytes, bytes + sizeof(FilterInstance)};
}

TEST(Instance, FreshRecordIsAllZeroButItsOwnAddress) {
    FilterInstance *inst = VwAllocProc();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->self, inst);
    std::vector<uint8_t> bytes = BytesOf(inst);
    size_t selfAt = offsetof(FilterInstance, self);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The bytes of the self pointer depend on where the record lies and are checked above as a
        // pointer, so they are skipped here.
        if (i >= selfAt && i < selfAt + sizeof(void *)) continue;
        EXPECT_EQ(bytes[i], 0) << "byte " << i << " of a fresh instance";
    }
    for (size_t slot = 0; slot < RoutineSlotCount; ++slot) EXPECT_EQ(inst->routines[slot], nullptr) << slot;
    EXPECT_EQ(inst->input, nullptr);
    EXPECT_EQ(inst->user1, 0u);
    EXPECT_EQ(inst->user2, 0u);
    VwFreeProc(inst);
}

TEST(Instance, RecordsFromTheHeapAreZeroedEvenWhenTheHeapWasDirty) {
    // A freed and reallocated block may hold old bytes: the record is still zero.
    FilterInstance *first = VwAllocProc();
    ASSERT_NE(first, nullptr);
    // The fill stops short of self, because VwFreeProc does not release a record whose self is
    // null, and here it must still find the real address.
    std::memset(static_cast<void *>(first), 0xA5, offsetof(FilterInstance, self));
    VwFreeProc(first);
    FilterInstance *second = VwAllocProc();
    ASSERT_NE(second, nullptr);
    // The heap may hand back the same block or another one. Either way these fields, filled with
    // 0xA5 in the first record, have to read as zero.
    EXPECT_EQ(second->position, 0u);
    EXPECT_EQ(second->routines[0], nullptr);
    EXPECT_EQ(second->user2, 0u);
    VwFreeProc(second);
}

TEST(Instance, TwoRecordsAreDistinct) {
    // Both records are alive at the same time. Had the first been freed already, the heap could
    // give out its address again.
    FilterInstance *a = VwAllocProc();
    FilterInstance *b = VwAllocProc();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->self, a);
    EXPECT_EQ(b->self, b);
    VwFreeProc(a);
    VwFreeProc(b);
}

TEST(Instance, NoRecordWhenTheHeapIsExhausted) {
    platform::PlatformFailAllocation(1);
    FilterInstance *inst = VwAllocProc();
    // Failure injection is switched off before anything is checked, so that no allocation made by
    // the checks or by a later test is hit.
    platform::PlatformFailAllocation(0);
    EXPECT_EQ(inst, nullptr);
    // The failure was one allocation only.
    FilterInstance *next = VwAllocProc();
    EXPECT_NE(next, nullptr);
    VwFreeProc(next);
}

TEST(Instance, FreeWithoutSelfReleasesNothing) {
    FilterInstance *inst = VwAllocProc();
    ASSERT_NE(inst, nullptr);
    inst->self = nullptr;
    VwFreeProc(inst);  // must not release: the record is still ours to use
    inst->position = 7;
    EXPECT_EQ(inst->position, 7u);
    // With self back in place the record is whole again, and the second VwFreeProc releases it.
    // Without this line the test would leak it.
    inst->self = inst;
    VwFreeProc(inst);
}

TEST(Instance, LocalUpStoresTheHandleUnchangedAndLocalDownThePointer) {
    OwnedInstance inst;
    int elsewhere = 0;
    struct Case {
        VwHandle handle;
    };
    // The cases are the instance itself, some other address, null and a number that is no address
    // at all. A handle is passed on as a value and not looked into.
    for (Case c : {Case{inst.get()}, Case{&elsewhere}, Case{nullptr},
                   Case{reinterpret_cast<VwHandle>(static_cast<uintptr_t>(0x12345678u))}}) {
        // The output starts with a value that is none of the cases, so a call that stored nothing
        // would fail. The pointer one past the variable may be formed but must not be read
        // through.
        FilterInstance *out = reinterpret_cast<FilterInstance *>(&elsewhere + 1);
        VwLocalUp(c.handle, &out, inst);
        EXPECT_EQ(static_cast<VwHandle>(out), c.handle);
    }
    for (FilterInstance *pointer : {inst.get(), static_cast<FilterInstance *>(nullptr),
                                    reinterpret_cast<FilterInstance *>(&elsewhere)}) {
        VwHandle out = &elsewhere + 1;
        VwLocalDown(pointer, &out);
        EXPECT_EQ(out, static_cast<VwHandle>(pointer));
    }
}

TEST(Instance, SetUserStoresBothValues) {
    OwnedInstance inst;
    // UINTPTR_MAX would expose a value cut to 32 bits on a 64-bit target, and the unequal pairs
    // would expose two values stored the wrong way round.
    const VwHostValue cases[][2] = {{0, 0}, {1, 2}, {UINTPTR_MAX, 0x80000000u}, {0xDEADBEEFu, UINTPTR_MAX}};
    for (const auto &c : cases) {
        VwSetUser(c[0], c[1], inst);
        EXPECT_EQ(inst.get()->user1, c[0]);
        EXPECT_EQ(inst.get()->user2, c[1]);
    }
}

// The named fields of an instance past its save record, set to values no
// open would give, so that any stray write shows.
void FillNamedFields(FilterInstance *inst) {
    // The numeric fields get patterns that differ from each other, so a value that ends up in the
    // wrong field is noticed too.
    inst->fileId = 0x1234;
    inst->reader = CharReader::Utf16LE;
    inst->input = nullptr;
    inst->prevCharWidth = 0x11111111;
    inst->lastCharWidth = 0x22222222;
    inst->xmpStart = 0x33333333;
    inst->xmpAsObject = 1;
    inst->xmpAsProperties = 1;
    inst->charset = 0x44444444;
}

TEST(SaveRecord, SetThenGetGivesTheSameEightBytes) {
    // The row of 0xFF holds flags and quote states no parse would leave, which shows that the
    // bytes are stored as they come.
    const std::array<std::array<uint8_t, 8>, 6> records{{
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0x78, 0x56, 0x34, 0x12, 0x01, 0x01, 1, 0},  // comment bit, inside apostrophes
        {0x01, 0x00, 0x00, 0x80, 0x03, 0x00, 0, 1},  // inside quotation marks
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // not checked: copied unchanged
        {0x10, 0x20, 0x30, 0x40, 0x02, 0x01, 1, 1},
        {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0, 0},
    }};
    // One instance serves all the records, so each VwSetData must fully replace what the one
    // before it left.
    OwnedInstance inst;
    for (const auto &record : records) {
        VwSetData(record.data(), inst);
        std::array<uint8_t, 16> area;
        area.fill(0xCC);
        VwGetData(area.data(), inst);
        EXPECT_EQ(0, std::memcmp(area.data(), record.data(), 8));
        // The area is twice the size of a record. Bytes 8 to 15 must keep their fill, since a host
        // may provide room for 8 bytes only.
        for (size_t i = 8; i < area.size(); ++i) EXPECT_EQ(area[i], 0xCC) << "VwGetData wrote byte " << i;
    }
}

TEST(SaveRecord, ByteLayoutMatchesTheFields) {
    OwnedInstance inst;
    // The numbers are stored low byte first: 78 56 34 12 is position 0x12345678 and 03 01 is
    // streamFlags 0x0103. Bytes 6 and 7 are the two quote states.
    const uint8_t record[8] = {0x78, 0x56, 0x34, 0x12, 0x03, 0x01, 1, 0};
    VwSetData(record, inst);
    EXPECT_EQ(inst.get()->position, 0x12345678u);
    EXPECT_EQ(inst.get()->streamFlags, 0x0103u);
    EXPECT_EQ(inst.get()->inSingleQuote, 1u);
    EXPECT_EQ(inst.get()->inDoubleQuote, 0u);
    // The first record has only the single quote state set, this one only the double, so fields
    // that had changed places would fail one of the two.
    const uint8_t swapped[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    VwSetData(swapped, inst);
    EXPECT_EQ(inst.get()->inSingleQuote, 0u);
    EXPECT_EQ(inst.get()->inDoubleQuote, 1u);
}

TEST(SaveRecord, SetDataChangesNothingBeyondTheRecord) {
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    FillNamedFields(inst);
    FilterInstance *i = inst.get();
    // The snapshot must come after Register and FillNamedFields; taken earlier, it would differ
    // from the later one by what they wrote.
    std::vector<uint8_t> before = BytesOf(i);
    const uint8_t record[8] = {9, 8, 7, 6, 5, 4, 1, 1};
    VwSetData(record, i);
    std::vector<uint8_t> after = BytesOf(i);
    // The save record is the first 8 bytes of the instance itself, so the two can be compared
    // directly.
    EXPECT_EQ(0, std::memcmp(after.data(), record, 8));
    EXPECT_EQ(i->fileId, 0x1234u);
    EXPECT_EQ(i->reader, CharReader::Utf16LE);
    EXPECT_EQ(i->input, nullptr);
    EXPECT_EQ(i->prevCharWidth, 0x11111111u);
    EXPECT_EQ(i->lastCharWidth, 0x22222222u);
    EXPECT_EQ(i->xmpStart, 0x33333333u);
    EXPECT_EQ(i->xmpAsObject, 1u);
    EXPECT_EQ(i->xmpAsProperties, 1u);
    EXPECT_EQ(i->charset, 0x44444444u);
    // The routine slots, the host values and self, byte for byte. (Between
    // charset and the slots the filter keeps look-ahead bookkeeping of its
    // own, which a restored position may invalidate.)
    for (size_t at = offsetof(FilterInstance, routines); at < after.size(); ++at)
        EXPECT_EQ(after[at], before[at]) << "VwSetData changed byte " << at << " of the instance";
}

TEST(SaveRecord, OpenDocumentPublishesItsRecord) {
    struct Case {
        std::string bytes;
        std::array<uint8_t, 8> record;
    };
    // The position is where the text starts behind the byte order mark: 2 bytes for UTF-16, 3 for
    // UTF-8 and 0 without a mark. The flags are 3 for little-endian, 2 for big-endian and 1
    // otherwise. The UTF-16 strings need their length of 8 spelled out, because they contain zero
    // bytes.
    const Case cases[] = {
        {std::string("\xFF\xFE<\0a\0>\0", 8), {2, 0, 0, 0, 3, 0, 0, 0}},
        {std::string("\xFE\xFF\0<\0a\0>", 8), {2, 0, 0, 0, 2, 0, 0, 0}},
        {"\xEF\xBB\xBF<a/>", {3, 0, 0, 0, 1, 0, 0, 0}},
        {"<a/>", {0, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        OwnedInstance inst;
        MemoryInput input(c.bytes);
        VwStreamOpenInfo info{0, 0};
        // No section is started and nothing is read, so the record seen below comes from the open
        // alone.
        ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
        std::array<uint8_t, 8> area{};
        VwGetData(area.data(), inst);
        EXPECT_EQ(area, c.record) << "document " << testing::PrintToString(c.bytes);
    }
}

}  // namespace
