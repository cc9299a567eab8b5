// Output that waits for its turn (a document's under -j, the properties of a
// JSON line): kept in memory while it is small, within a bound for each and
// one for all of them at once, and beyond either in an unnamed temporary
// file, which then holds all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xmlsift_cli {

// The most one output keeps in memory, and all of them at once.
inline constexpr std::size_t KeptBytesEach = std::size_t{1} << 20;
inline constexpr std::size_t KeptBytesAll = std::size_t{64} << 20;

struct KeptOutput {
    std::string bytes;  // the output, while in memory
    int fd = -1;        // once spilled: the whole output, from its start
    std::size_t taken = 0;  // of the bound for all, what bytes holds
};

// Appends size bytes; false with errno set when they could be neither kept
// nor spilled.
[[nodiscard]] bool Keep(KeptOutput &kept, const char *bytes, std::size_t size);

// Frees the memory (given back to the bound for all) and closes the file.
void Release(KeptOutput &kept);

}  // namespace xmlsift_cli
