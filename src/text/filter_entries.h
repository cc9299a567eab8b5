// The filter as the text host drives it: the entry points taken from its
// entry table, and the utility library's option routines it brings along.
// The filter linked with the library is one such record; another build can
// be loaded from a path (XsTextFilterLoad).
#pragma once

#include <cstdint>
#include <string>

#include "xmlsift.h"

struct FilterEntries {
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwLocalUpFn localUp;
    VwSetUserFn setUser;
    VwSetSoRtnFn setSoRtn;
    VwGetDataFn getData;  // may be null: the encoding kind is then not asked
    VwStreamOpenFn streamOpen;
    VwStreamSectionFn streamSection;
    VwStreamReadFn streamRead;
    VwStreamCloseFn streamClose;
    int32_t (*setGlobalOption)(uint32_t option, const void *value, uint32_t length);  // may be null
    uint16_t fileId;  // the first file-type id the filter reports
    VwSetDataFn setData;  // may be null: the document is then never read in ranges
    VwStreamTellFn streamTell;
};

// Fills entries from a filter's VwGetRtns; false when an entry point the
// host needs is missing.
[[nodiscard]] bool TakeEntries(VwGetRtnsFn getRtns, FilterEntries *entries);

// The filter linked with the library.
[[nodiscard]] const FilterEntries &LinkedFilter();
