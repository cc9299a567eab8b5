/*
 * Builds a corpus by name for the workload; an unknown name gives an empty string, which tells
 * main to try its own kinds.
 */
#include "workload_corpora.h"

#include <cstring>

#include "corpora.h"

namespace bench {
std::string CompareCorpus(const char *name, size_t size) {
    if (std::strcmp(name, "prose") == 0) return Prose(size);
    if (std::strcmp(name, "japanese") == 0) return JapaneseUtf8(size);
    if (std::strcmp(name, "ja-sjis") == 0) return Converted(JapaneseUtf8(size * 2 / 3, "Shift_JIS"), "SHIFT_JIS");
    return {};
}
}  // namespace bench
