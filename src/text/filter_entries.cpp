/*
 * Turns a filter's untyped entry table into a record of typed pointers, tells whether the entries
 * the host depends on are present, and keeps one such record for the linked filter.
 */
#include "filter_entries.h"

#include "qorut.h"

bool TakeEntries(VwGetRtnsFn getRtns, FilterEntries *entries) {
    // Zeroed first, so a slot the filter leaves unfilled reads as null and counts as missing
    // below.
    VwRoutine table[VW_ENTRY_TABLE_MIN_SLOTS] = {};
    getRtns(table, VW_ENTRY_TABLE_VERSION);
    FilterEntries &e = *entries;
    e.allocProc = reinterpret_cast<VwAllocProcFn>(table[VW_ENTRY_ALLOC_PROC]);
    e.freeProc = reinterpret_cast<VwFreeProcFn>(table[VW_ENTRY_FREE_PROC]);
    e.localUp = reinterpret_cast<VwLocalUpFn>(table[VW_ENTRY_LOCAL_UP]);
    e.setUser = reinterpret_cast<VwSetUserFn>(table[VW_ENTRY_SET_USER]);
    e.setSoRtn = reinterpret_cast<VwSetSoRtnFn>(table[VW_ENTRY_SET_SO_RTN]);
    e.getData = reinterpret_cast<VwGetDataFn>(table[VW_ENTRY_GET_DATA]);
    e.setData = reinterpret_cast<VwSetDataFn>(table[VW_ENTRY_SET_DATA]);
    e.streamOpen = reinterpret_cast<VwStreamOpenFn>(table[VW_ENTRY_STREAM_OPEN]);
    e.streamSection = reinterpret_cast<VwStreamSectionFn>(table[VW_ENTRY_STREAM_SECTION]);
    e.streamRead = reinterpret_cast<VwStreamReadFn>(table[VW_ENTRY_STREAM_READ]);
    e.streamClose = reinterpret_cast<VwStreamCloseFn>(table[VW_ENTRY_STREAM_CLOSE]);
    e.streamTell = reinterpret_cast<VwStreamTellFn>(table[VW_ENTRY_STREAM_TELL]);
    auto getInfo = reinterpret_cast<VwGetInfoFn>(table[VW_ENTRY_GET_INFO]);
    // Stays 0 when there is no getInfo entry or it returns anything but 1.
    e.fileId = 0;
    if (getInfo != nullptr) {
        uint16_t ids[16] = {};
        if (getInfo(ids, 7) == 1) e.fileId = ids[0];
    }
    // getData, setData and the file id are left out of the test, so callers must check them before
    // use. The record is filled even when this gives false.
    return e.allocProc != nullptr && e.freeProc != nullptr && e.localUp != nullptr && e.setUser != nullptr &&
           e.setSoRtn != nullptr && e.streamOpen != nullptr && e.streamSection != nullptr &&
           e.streamRead != nullptr && e.streamClose != nullptr && e.streamTell != nullptr;
}

namespace {
// Made as the library loads, not at first use: a fork during a first use on
// another thread would leave the child waiting for it for ever.
const FilterEntries linkedFilter = [] {
    // Starts zeroed because TakeEntries never writes setGlobalOption, which is set separately
    // below.
    FilterEntries entries{};
    static_cast<void>(TakeEntries(&VwGetRtns, &entries));
    entries.setGlobalOption = &UTSetGlobalOption;
    return entries;
}();
}  // namespace

const FilterEntries &LinkedFilter() { return linkedFilter; }
