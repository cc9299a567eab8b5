// Which encoding the filter itself would read a document in, asked of the
// filter: an instance of its own opens a copy of the document's first bytes,
// starts the section and reports the character set it announces and the
// encoding kind in its save record. The filter's names and their aliases in
// the read mode in force are thus the filter's alone, never copied here.
#pragma once

#include <cstdint>
#include <string_view>

#include "filter_library.h"

namespace xmlsift_cli {

struct FilterProbe {
    bool opened = false;   // VwStreamOpen succeeded on the first bytes
    unsigned kind = 1;     // the save record's encoding kind: 0 native, 1 UTF-8, 2 and 3 UTF-16
    uint32_t charset = 0;  // the character set announced at the section's start
};

// head: the document's first bytes (its declaration lies within 1,026 of them).
FilterProbe ProbeFilter(const FilterLibrary &library, std::string_view head, bool whole);

}  // namespace xmlsift_cli
