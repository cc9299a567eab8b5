// The filter reads its window size (option 112) and read mode (option 113)
// from the utility library's process-wide store when a stream opens. Each
// document has its own: every stream open of the library runs with the
// store holding that document's values. Opens that want the values already
// there run side by side; one that wants others waits for them to finish.
#pragma once

#include <cstdint>

#include "filter/read_mode.h"
#include "filter_entries.h"

struct OpenSettings {
    uint32_t windowKib;  // 1 to 1048576
    ReadMode readMode;
};

// VwStreamOpen with the settings in force.
[[nodiscard]] int32_t OpenStream(const FilterEntries &filter, OpenSettings settings, HostInput *io,
                                 VwStreamOpenInfo *info, FilterInstance *inst);
