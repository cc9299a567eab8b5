// The entry table by host version, the information queries, and the entry
// points that do nothing.
#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "xmlsift.h"

namespace {

// The library loaded as a host loads it: the system's loader on each target.
#if defined(_WIN32)
void *OpenLibrary(const char *path) { return reinterpret_cast<void *>(LoadLibraryA(path)); }
// GetProcAddress returns a function pointer type. The cast to void * lets the tests compare
// addresses the same way on both targets.
void *FindSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
// FreeLibrary answers nonzero on success, the reverse of dlclose, so the result is turned round:
// zero means closed on both targets.
int CloseLibrary(void *library) { return FreeLibrary(static_cast<HMODULE>(library)) ? 0 : 1; }
// GetLastError holds the code of the thread's latest failure, so this must run before another
// system call replaces it.
std::string LoadError() { return "error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW binds all symbols during the load, so an unresolved one gives null here and not a crash
// at a later call. RTLD_LOCAL keeps the library's names out of the lookup for libraries loaded
// afterwards.
void *OpenLibrary(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void *FindSymbol(void *library, const char *name) { return dlsym(library, name); }
int CloseLibrary(void *library) { return dlclose(library); }
// dlerror returns null when no error is pending, and a string cannot be built from null. Call this
// only after a failed load or lookup.
std::string LoadError() { return dlerror(); }
#endif

// Slots 36 to 39 act as a guard area: a write past the host's 36 slots lands there and is seen.
constexpr size_t TableSlots = 40;  // more than the 36 a host must provide

// Each slot gets its own value, slot 3 for instance 0xBAD00003, so an unwritten slot can be told
// from a null one and from a value moved out of another slot. The values are compared, not called.
VwRoutine Sentinel(size_t slot) { return reinterpret_cast<VwRoutine>(static_cast<uintptr_t>(0xBAD00000u + slot)); }

// Stands for a host table before the call: the array starts uninitialized, and the loop gives each
// slot its sentinel.
std::array<VwRoutine, TableSlots> FilledTable() {
    std::array<VwRoutine, TableSlots> table;
    for (size_t slot = 0; slot < TableSlots; ++slot) table[slot] = Sentinel(slot);
    return table;
}

// Brings entry points of different signatures to one type so that they fit in one array and can be
// compared. Such a pointer must be cast back to its real type before a call that passes arguments
// or uses a result.
template <typename Entry>
VwRoutine R(Entry entry) {
    return reinterpret_cast<VwRoutine>(entry);
}

// What a table slot should hold after VwGetRtns(version): the entry point, or
// the host's sentinel when the slot is not written.
VwRoutine Expected(size_t slot, uint32_t version) {
    // The index is the slot number, so the order here is the table's layout. Slots 15 and 16 hold
    // null because they are written as null, which differs from being left alone.
    const VwRoutine first[] = {R(&VwStreamOpen), R(&VwStreamSection), R(&VwStreamRead), R(&VwStreamTell),
                               R(&VwStreamSeek), R(&VwGetInfo),       R(&VwGetData),    R(&VwSetData),
                               R(&VwLocalUp),    R(&VwLocalDown),     R(&VwAllocProc),  R(&VwFreeProc),
                               R(&VwSetUser),    R(&VwSetSoRtn),      R(&VwStreamClose), nullptr,
                               nullptr,          R(&SODummy)};
    // These two slots are cleared for every version, 0 included, so this check has to come before
    // the one for version 0. Behind it, version 0 would wrongly expect sentinels here.
    if (slot == 34 || slot == 35) return nullptr;
    if (slot >= 36) return Sentinel(slot);
    if (version == 0) return Sentinel(slot);
    if (slot <= 17) return first[slot];
    // Slot 18 is filled from version 19 on. For version 18 the host's own value must survive.
    if (slot == 18) return version >= 19 ? R(&VwDoSpecial) : Sentinel(slot);
    // Slots 19 to 22 are cleared from version 23 on, and slots 23 to 33 from version 30 on. With
    // version 23, slot 20 is null while slot 25 keeps 0xBAD00019.
    if (slot <= 22) return version >= 23 ? nullptr : Sentinel(slot);
    return version >= 30 ? nullptr : Sentinel(slot);
}

TEST(EntryTable, EachVersionWritesItsSlotsOnly) {
    // The versions lie just below, at and just above the thresholds 19, 23 and 30. 256 has a zero
    // low byte, so it would expose a version cut to 8 bits, and 32768 would expose one compared as
    // a signed 16-bit number.
    for (uint32_t version : {0u, 1u, 2u, 18u, 19u, 20u, 22u, 23u, 24u, 29u, 30u, 31u, 256u, 32768u, 65535u}) {
        auto table = FilledTable();
        VwGetRtns(table.data(), static_cast<uint16_t>(version));
        // The loop runs over the whole array, so it also proves that the guard slots behind the
        // table are untouched.
        for (size_t slot = 0; slot < TableSlots; ++slot)
            EXPECT_EQ(table[slot], Expected(slot, version)) << "version " << version << ", slot " << slot;
    }
}

TEST(EntryTable, HighestVersionsAreTreatedAsThirty) {
    auto thirty = FilledTable();
    auto highest = FilledTable();
    VwGetRtns(thirty.data(), 30);
    VwGetRtns(highest.data(), 65535);
    // Both tables start from the same sentinels, so slots that neither call writes compare equal
    // as well.
    EXPECT_EQ(thirty, highest);
}

TEST(EntryTable, EntriesAreCallable) {
    auto table = FilledTable();
    VwGetRtns(table.data(), VW_ENTRY_TABLE_VERSION);
    // Each slot is cast back to the function type its entry really has, so the calls below go
    // through the table as a host's calls would.
    auto alloc = reinterpret_cast<VwAllocProcFn>(table[VW_ENTRY_ALLOC_PROC]);
    auto freeProc = reinterpret_cast<VwFreeProcFn>(table[VW_ENTRY_FREE_PROC]);
    auto getInfo = reinterpret_cast<VwGetInfoFn>(table[VW_ENTRY_GET_INFO]);
    auto doSpecial = reinterpret_cast<VwDoSpecialFn>(table[VW_ENTRY_DO_SPECIAL]);
    FilterInstance *inst = alloc();
    ASSERT_NE(inst, nullptr);
    uint16_t answer = 0;
    // Id 1 is answered with the 16-bit value 8 and the result 1. The answer starts at 0, so a call
    // that wrote nothing would fail the next check.
    EXPECT_EQ(getInfo(&answer, 1), 1);
    EXPECT_EQ(answer, 8u);
    EXPECT_EQ(doSpecial(), 0);
    reinterpret_cast<void (*)(void)>(table[VW_ENTRY_NO_OP])();
    freeProc(inst);
}

TEST(DoSpecial, AlwaysAnswersZero) {
    EXPECT_EQ(VwDoSpecial(), 0);
    // A host may pass anything; nothing is read.
    auto withArguments = reinterpret_cast<int32_t (*)(void *, uint32_t, uint32_t)>(R(&VwDoSpecial));
    EXPECT_EQ(withArguments(nullptr, 0xFFFFFFFFu, 7), 0);
}

// There is nothing to compare: the test passes when each call returns, whatever the number and
// width of the arguments.
TEST(NoOp, AcceptsAnyArguments) {
    SODummy();
    reinterpret_cast<void (*)(uint16_t, uintptr_t, uintptr_t)>(&SODummy)(65, 1, 2);
    reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t)>(&SODummy)(
        1, 2, 3, 4, 5, 6, 7);
    reinterpret_cast<void (*)(const char *, const char *, uintptr_t, uintptr_t)>(&SODummy)("dc:title", "x", 0, 0);
}

TEST(NoOp, FourNamesAreOneAddressInTheLibrary) {
    void *library = OpenLibrary(XMLSIFT_SHARED_LIBRARY);
    ASSERT_NE(library, nullptr) << LoadError();
    void *noOp = FindSymbol(library, "SODummy");
    ASSERT_NE(noOp, nullptr);
    // Together with SODummy these make the four names. They are looked up by name in the loaded
    // library, so what is compared is its exported addresses.
    for (const char *name : {"VwStreamReadRecord", "VwGetSectionDataFunc", "VwSetSectionDataFunc"})
        EXPECT_EQ(FindSymbol(library, name), noOp) << name;
    // The entry table of the loaded library hands out the same address.
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(FindSymbol(library, "VwGetRtns"));
    ASSERT_NE(getRtns, nullptr);
    std::array<VwRoutine, TableSlots> table = FilledTable();
    // The table is filled by the loaded library's own VwGetRtns. Its entries are therefore
    // compared with symbols found in that library, not with the functions this program calls
    // directly.
    getRtns(table.data(), 30);
    EXPECT_EQ(reinterpret_cast<void *>(table[VW_ENTRY_NO_OP]), noOp);
    EXPECT_EQ(reinterpret_cast<void *>(table[VW_ENTRY_ALLOC_PROC]), FindSymbol(library, "VwAllocProc"));
    EXPECT_EQ(reinterpret_cast<void *>(table[VW_ENTRY_DO_SPECIAL]), FindSymbol(library, "VwDoSpecial"));
    EXPECT_EQ(CloseLibrary(library), 0);
}

// The header declares four functions, which a compiler may assume to have
// four addresses: the comparison goes through memory it cannot see into.
uintptr_t AddressOf(VwRoutine routine) {
    // A volatile object must really be written and read back, so the compiler cannot settle the
    // comparison from the declarations alone.
    volatile uintptr_t address = reinterpret_cast<uintptr_t>(routine);
    return address;
}

TEST(NoOp, FourNamesAreOneAddressHere) {
    EXPECT_EQ(AddressOf(R(&VwStreamReadRecord)), AddressOf(R(&SODummy)));
    EXPECT_EQ(AddressOf(R(&VwGetSectionDataFunc)), AddressOf(R(&SODummy)));
    EXPECT_EQ(AddressOf(R(&VwSetSectionDataFunc)), AddressOf(R(&SODummy)));
}

// ---- information queries -----------------------------------------------------

std::vector<uint8_t> U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

TEST(GetInfo, EachIdWritesExactlyItsBytes) {
    struct Case {
        uint16_t id;
        int32_t result;
        std::vector<uint8_t> bytes;  // what is written from the start of the area
    };
    // The answer to id 7: ten ids of two bytes, low byte first, 20 bytes in all. 1150 is 0x047E
    // and gives 7E 04. The order counts, with 2010 after 2030.
    std::vector<uint8_t> fileIds;
    for (uint16_t id : {1150, 2001, 2002, 2003, 2004, 2005, 2006, 2008, 2030, 2010})
        for (uint8_t b : U16(id)) fileIds.push_back(b);
    // A result of 0 goes with an empty list, meaning that the area must stay untouched. Ids 8 and
    // 9 are left out because their text varies; BuildDateAndTimeHaveTheirFixedForms checks their
    // form.
    const Case cases[] = {
        {0, 0, {}},
        {1, 1, U16(8)},
        {2, 1, U16(44)},
        {3, 1, U16(1288)},
        {4, 1, U16(400)},
        {5, 1, U16(440)},
        {6, 1, U16(10)},
        {7, 1, fileIds},
        {10, 1, U16(0)},
        {11, 1, U16(0)},
        {12, 1, {0x78, 0x56, 0x34, 0x12}},
        {13, 1, {0, 0, 0, 0}},
        {14, 0, {}},
        {15, 0, {}},
        {100, 0, {}},
        {65535, 0, {}},
    };
    for (const Case &c : cases) {
        // 64 bytes leave room behind the longest answer, which has 20, so a write beyond an
        // answer's end is seen.
        std::array<uint8_t, 64> area;
        area.fill(0xEE);
        EXPECT_EQ(VwGetInfo(area.data(), c.id), c.result) << "id " << c.id;
        for (size_t i = 0; i < area.size(); ++i) {
            // For id 1 bytes 0 and 1 must be 8 and 0, and bytes 2 to 63 must still be the fill
            // value.
            uint8_t expected = i < c.bytes.size() ? c.bytes[i] : 0xEE;
            EXPECT_EQ(area[i], expected) << "id " << c.id << ", byte " << i;
        }
    }
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// "Apr  4 2025": a month, a blank, the day right-aligned in two places, a blank, four digits.
bool IsBuildDate(const std::string &text) {
    static const std::string months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length is checked first, because the fixed indexes below rely on all 11 characters being
    // there.
    if (text.size() != 11 || text[3] != ' ' || text[6] != ' ') return false;
    if (std::find(std::begin(months), std::end(months), text.substr(0, 3)) == std::end(months)) return false;
    if (!Digit(text[5]) || !(text[4] == ' ' || Digit(text[4]))) return false;
    // A blank counts as zero tens: " 4" gives 0 * 10 + 4 = 4, and "31" gives 3 * 10 + 1 = 31.
    int day = (text[4] == ' ' ? 0 : text[4] - '0') * 10 + (text[5] - '0');
    // "04" also computes to 4, so the leading zero has to be refused separately. The day is not
    // matched against the month: "Feb 31" passes.
    if (day < 1 || day > 31 || (text[4] == '0')) return false;
    return Digit(text[7]) && Digit(text[8]) && Digit(text[9]) && Digit(text[10]);
}

// "11:06:37": 24-hour clock, two digits each.
bool IsBuildTime(const std::string &text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!Digit(text[i])) return false;
    int hours = (text[0] - '0') * 10 + text[1] - '0';
    // All six places are known to be digits here, so looking at the tens alone limits minutes and
    // seconds to 59.
    return hours < 24 && text[3] <= '5' && text[6] <= '5';
}

// Tests the two helpers themselves, since a checker that accepted everything would make the test
// of ids 8 and 9 worthless.
TEST(GetInfo, FormCheckersKnowGoodAndBadForms) {
    for (const char *good : {"Apr  4 2025", "Dec 31 1999", "Jan 10 2030"}) EXPECT_TRUE(IsBuildDate(good)) << good;
    for (const char *bad : {"Apr 04 2025", "apr  4 2025", "Apr  0 2025", "Apr 32 2025", "Apr4  2025", "Apr  4 25"})
        EXPECT_FALSE(IsBuildDate(bad)) << bad;
    for (const char *good : {"11:06:37", "00:00:00", "23:59:59"}) EXPECT_TRUE(IsBuildTime(good)) << good;
    for (const char *bad : {"24:00:00", "1:06:37", "11:60:00", "11-06-37"}) EXPECT_FALSE(IsBuildTime(bad)) << bad;
}

TEST(GetInfo, BuildDateAndTimeHaveTheirFixedForms) {
    struct Case {
        uint16_t id;
        size_t length;  // the zero byte included
        bool (*form)(const std::string &);
    };
    // The lengths are those of the two forms plus the zero byte: 11 + 1 and 8 + 1.
    const Case cases[] = {{8, 12, &IsBuildDate}, {9, 9, &IsBuildTime}};
    for (const Case &c : cases) {
        std::array<char, 32> area;
        area.fill('#');
        EXPECT_EQ(VwGetInfo(area.data(), c.id), 1);
        EXPECT_EQ(area[c.length - 1], '\0') << "id " << c.id;
        for (size_t i = c.length; i < area.size(); ++i) EXPECT_EQ(area[i], '#') << "id " << c.id << " byte " << i;
        // The length is given explicitly, so a zero byte too early in the answer stays in the text
        // and fails the form check.
        std::string text(area.data(), c.length - 1);
        EXPECT_TRUE(c.form(text)) << "id " << c.id << ": \"" << text << "\"";
    }
}

TEST(GetInfo, AnswersAreTheSameEveryTime) {
    for (uint16_t id = 0; id <= 14; ++id) {
        // Both areas start as zeros, so for ids 0 and 14, which write nothing, they still compare
        // equal.
        std::array<uint8_t, 32> first{}, second{};
        EXPECT_EQ(VwGetInfo(first.data(), id), VwGetInfo(second.data(), id));
        EXPECT_EQ(first, second) << "id " << id;
    }
}

}  // namespace
