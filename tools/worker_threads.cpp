#include "worker_threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <system_error>

namespace xmlsift_cli {
namespace {

// Whether the address space has room for one more worker and the document it
// filters; a thread made without it would leave its document out of memory.
bool RoomForAnother() {
    constexpr std::size_t room = WorkerStackBytes + WorkerDocumentBytes;
    void *probe = ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    ::munmap(probe, room);
    return true;
}

}  // namespace

std::vector<std::thread> StartWorkers(std::size_t count, const std::function<void()> &work) {
    std::vector<std::thread> threads;
    // Each worker's heap grows and shrinks with every document; in steps of
    // the allocator's defaults (128 KiB) that is a change of the shared
    // address space for every few small files, each one a lock on it and its
    // pages faulted in anew. Larger steps, kept while they are free.
    if (count != 0) {
        ::mallopt(M_TOP_PAD, WorkerHeapStepBytes);
        ::mallopt(M_TRIM_THRESHOLD, WorkerHeapKeptBytes);
    }
    // std::thread takes the process's default attributes; only the stack size changes.
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) == 0) {
        if (::pthread_attr_setstacksize(&attributes, WorkerStackBytes) == 0)
            ::pthread_setattr_default_np(&attributes);
        ::pthread_attr_destroy(&attributes);
    }
    try {
        threads.reserve(count);
        for (std::size_t i = 0; i < count && RoomForAnother(); ++i) threads.emplace_back(work);
    } catch (const std::exception &) {
        // std::system_error (no thread) or std::bad_alloc: go on with those made.
    }
    return threads;
}

}  // namespace xmlsift_cli
