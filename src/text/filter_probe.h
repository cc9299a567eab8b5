// Which encoding the filter itself would read a document in, asked of the
// filter: an instance of its own opens a copy of the document's first bytes,
// starts the section and reports the character set it announces and the
// encoding kind in its save record. The filter's names and their aliases in
// the read mode in force are thus the filter's alone, never copied here.
#pragma once

#include <cstdint>
#include <string_view>

#include "open_settings.h"
#include "xmlsift.h"

namespace xmlsift_text {

struct FilterProbe {
    bool opened = false;   // VwStreamOpen succeeded on the first bytes
    unsigned kind = VW_ENCODING_UTF8;  // the save record's encoding kind (VW_ENCODING_...)
    uint32_t charset = 0;  // the character set announced at the section's start
};

// head: the document's first bytes (its declaration lies within 1,026 of them).
FilterProbe ProbeFilter(const FilterEntries &filter, OpenSettings settings, std::string_view head, bool whole);

}  // namespace xmlsift_text
