// Whether the filter itself reads a document's declared encoding as one of
// its native character sets, asked of the filter: an instance of its own
// opens a copy of the document's first bytes and starts the section, and the
// character set it announces there says. The filter's names and their
// aliases in the read mode in force are thus the filter's alone, never copied
// here.
#pragma once

#include <string_view>

#include "open_settings.h"

namespace xmlsift_text {

// head: the document's first bytes (its declaration lies within
// DeclarationBytes of them); whole: head is all of it.
[[nodiscard]] bool FilterReadsDeclaredCharset(const FilterEntries &filter, OpenSettings settings,
                                              std::string_view head, bool whole);

}  // namespace xmlsift_text
