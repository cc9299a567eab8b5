// The entry table a host asks for by version, the information queries and
// the entry point that does nothing.
#include <array>
#include <cstring>

#include "filter/instance.h"

namespace {

// Routines of differing signatures share one pointer type in the table, so a caller must cast each
// back to its real type before calling it.
template <typename Entry>
VwRoutine AsRoutine(Entry entry) {
    return reinterpret_cast<VwRoutine>(entry);
}

// Query 7 copies these ids in this order and query 6 answers their count, so both follow the
// declared array size: ten ids, 20 bytes.
constexpr std::array<uint16_t, 10> FileIdTable{1150, 2001, 2002, 2003, 2004,
                                               2005, 2006, 2008, 2030, 2010};

// __DATE__ and __TIME__ already have the answer's form ("Apr  4 2025",
// "11:06:37"); both honour SOURCE_DATE_EPOCH.
constexpr char BuildDate[] = __DATE__;
constexpr char BuildTime[] = __TIME__;
// Queries 8 and 9 copy the terminating zero too, so the host's area must hold 12 bytes for the
// date and 9 for the time.
static_assert(sizeof BuildDate == 12 && sizeof BuildTime == 9);

void WriteU16(void *answer, uint16_t value) { std::memcpy(answer, &value, sizeof value); }
void WriteU32(void *answer, uint32_t value) { std::memcpy(answer, &value, sizeof value); }

}  // namespace

extern "C" {

// Slots meant for newer versions keep what the host had there: version 25 gets 19 to 22 cleared
// but 23 to 33 untouched. The table needs 36 entries even for version 0, since slots 34 and 35 are
// cleared before the version is looked at.
void VwGetRtns(VwRoutine *table, uint16_t version) {
    if (table == nullptr) return;
    table[34] = nullptr;
    table[35] = nullptr;
    if (version == 0) return;
    table[VW_ENTRY_STREAM_OPEN] = AsRoutine(&VwStreamOpen);
    table[VW_ENTRY_STREAM_SECTION] = AsRoutine(&VwStreamSection);
    table[VW_ENTRY_STREAM_READ] = AsRoutine(&VwStreamRead);
    table[VW_ENTRY_STREAM_TELL] = AsRoutine(&VwStreamTell);
    table[VW_ENTRY_STREAM_SEEK] = AsRoutine(&VwStreamSeek);
    table[VW_ENTRY_GET_INFO] = AsRoutine(&VwGetInfo);
    table[VW_ENTRY_GET_DATA] = AsRoutine(&VwGetData);
    table[VW_ENTRY_SET_DATA] = AsRoutine(&VwSetData);
    table[VW_ENTRY_LOCAL_UP] = AsRoutine(&VwLocalUp);
    table[VW_ENTRY_LOCAL_DOWN] = AsRoutine(&VwLocalDown);
    table[VW_ENTRY_ALLOC_PROC] = AsRoutine(&VwAllocProc);
    table[VW_ENTRY_FREE_PROC] = AsRoutine(&VwFreeProc);
    table[VW_ENTRY_SET_USER] = AsRoutine(&VwSetUser);
    table[VW_ENTRY_SET_SO_RTN] = AsRoutine(&VwSetSoRtn);
    table[VW_ENTRY_STREAM_CLOSE] = AsRoutine(&VwStreamClose);
    table[15] = nullptr;
    table[16] = nullptr;
    table[VW_ENTRY_NO_OP] = AsRoutine(&SODummy);
    if (version >= 19) table[VW_ENTRY_DO_SPECIAL] = AsRoutine(&VwDoSpecial);
    if (version >= 23)
        for (int slot = 19; slot <= 22; ++slot) table[slot] = nullptr;
    if (version >= 30)
        for (int slot = 23; slot <= 33; ++slot) table[slot] = nullptr;
}

// Returns 1 once answer is filled; a null pointer or an unknown id gives 0 and writes nothing. No
// size is passed, so the area must fit the id asked: id 12 writes 4 bytes, id 7 writes 20.
int32_t VwGetInfo(void *answer, uint16_t id) {
    if (answer == nullptr) return 0;
    switch (id) {
    case 1: WriteU16(answer, static_cast<uint16_t>(SaveRecordBytes)); return 1;
    case 2: WriteU16(answer, 44); return 1;
    case 3: WriteU16(answer, 1288); return 1;
    case 4: WriteU16(answer, 400); return 1;
    case 5: WriteU16(answer, 440); return 1;
    case 6: WriteU16(answer, static_cast<uint16_t>(FileIdTable.size())); return 1;
    case 7: std::memcpy(answer, FileIdTable.data(), sizeof FileIdTable); return 1;
    case 8: std::memcpy(answer, BuildDate, sizeof BuildDate); return 1;
    case 9: std::memcpy(answer, BuildTime, sizeof BuildTime); return 1;
    case 10: WriteU16(answer, 0); return 1;
    case 11: WriteU16(answer, 0); return 1;
    case 12: WriteU32(answer, 0x12345678u); return 1;
    case 13: WriteU32(answer, 0); return 1;
    default: return 0;
    }
}

int32_t VwDoSpecial(void) { return 0; }

}  // extern "C"
