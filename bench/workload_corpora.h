// bench/compare's corpora for the workload, from a file of their own: the
// two headers name some generators alike.
#pragma once

#include <cstddef>
#include <string>

namespace bench {
// prose, japanese or ja-sjis; empty for any other name.
std::string CompareCorpus(const char *name, size_t size);
}  // namespace bench
