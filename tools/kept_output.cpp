/*
 * Stores output that must wait, in memory first and in a temporary file once a bound is passed.
 * Keep appends, and Spill moves everything to the file when the output's own bound or the shared
 * one would be exceeded; from then on Keep writes to the file alone. The counter keptInMemory is
 * shared by all outputs, so Release must give back what each took.
 */
#include "kept_output.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

#include "temporary_files.h"

namespace xmlsift_cli {
namespace {

std::atomic<std::size_t> keptInMemory{0};  // by all outputs at once

bool TakeMemory(std::size_t size) {
    std::size_t held = keptInMemory.load(std::memory_order_relaxed);
    do {
        // Written as a subtraction so that a huge size cannot wrap; held never exceeds the bound.
        if (size > KeptBytesAll - held) return false;
    } while (!keptInMemory.compare_exchange_weak(held, held + size, std::memory_order_relaxed));
    return true;
}

bool WriteAll(int fd, const char *bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Moves what memory holds into a new temporary file.
bool Spill(KeptOutput &kept) {
    kept.fd = AnonymousTemporaryFile();
    if (kept.fd < 0) return false;
    bool ok = WriteAll(kept.fd, kept.bytes.data(), kept.bytes.size());
    keptInMemory.fetch_sub(kept.taken, std::memory_order_relaxed);
    kept.taken = 0;
    std::string().swap(kept.bytes);
    return ok;
}

}  // namespace

bool Keep(KeptOutput &kept, const char *bytes, std::size_t size) {
    if (kept.fd < 0) {
        // With 1000000 bytes kept, 50000 more would pass 1048576, so they spill.
        if (kept.bytes.size() + size <= KeptBytesEach && TakeMemory(size)) {
            kept.bytes.append(bytes, size);
            kept.taken += size;
            return true;
        }
        if (!Spill(kept)) return false;
    }
    return WriteAll(kept.fd, bytes, size);
}

void Release(KeptOutput &kept) {
    keptInMemory.fetch_sub(kept.taken, std::memory_order_relaxed);
    kept.taken = 0;
    std::string().swap(kept.bytes);
    if (kept.fd >= 0) ::close(kept.fd);
    kept.fd = -1;
}

}  // namespace xmlsift_cli
