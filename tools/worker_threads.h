// The workers of -j: as many as can be made, each with a stack sized for
// what a document needs rather than the system's default (8 MiB, which
// under an address-space limit leaves no memory for the documents).
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace xmlsift_cli {

// The deepest packet the metadata library accepts takes some 200 KiB of
// stack; the rest is headroom (the sanitizers' frames are larger).
inline constexpr std::size_t WorkerStackBytes = std::size_t{2} << 20;
// The address space a document takes while it is filtered, at most about:
// the filter's window, the output buffers, a packet of the metadata library.
inline constexpr std::size_t WorkerDocumentBytes = std::size_t{12} << 20;
// The steps in which the heaps grow while workers run, and the free memory
// each keeps before it gives any back.
inline constexpr std::size_t WorkerHeapStepBytes = std::size_t{4} << 20;
inline constexpr std::size_t WorkerHeapKeptBytes = std::size_t{32} << 20;

// Starts up to count threads running work; fewer (even none) when no more
// can be made, or when the address space has no room for the document a
// further one would filter. The caller does the work itself when none could be.
std::vector<std::thread> StartWorkers(std::size_t count, const std::function<void()> &work);

}  // namespace xmlsift_cli
