#include "byte_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// The copies together, under the limit. A copy that finds no room waits
// while another copy, on another thread, is still open and not waiting
// itself: it may end and give its bytes back. Otherwise it fails.
struct SpoolPool {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t held = 0;    // bytes held by the open copies
    unsigned open = 0;    // copies not yet closed
    unsigned waiting = 0; // of those, how many wait for room
};

namespace {

constexpr std::size_t ChunkBytes = 64 * 1024;

std::atomic<uint64_t> configuredLimit{0};

std::string TemporaryFolder() {
    const char *folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// A file with no name in the temporary folder, gone when closed.
int AnonymousFile() {
    std::string folder = TemporaryFolder();
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    // Reached when the folder's file system has no O_TMPFILE support. mkostemp writes the real
    // name into pattern, and unlinking it at once leaves the descriptor as the file's only hold.
    std::string pattern = folder + "/xmlsift-spool-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

// Stated rather than taken from the disk: an endless input (a pipe, a
// device) fails after this much, not after filling the temporary folder.
constexpr uint64_t DefaultLimit = uint64_t{1} << 30;

uint64_t Limit() {
    uint64_t set = configuredLimit.load();
    return set != 0 ? set : DefaultLimit;
}

// A fork gives the child a pool of its own: the parent's threads are not
// there to give anything back, and may have left the lock held.
void FreshSpoolPool();
std::atomic<SpoolPool *> currentSpoolPool{new SpoolPool};
[[maybe_unused]] const int forkHandlers = ::pthread_atfork(nullptr, nullptr, FreshSpoolPool);
void FreshSpoolPool() { currentSpoolPool.store(new SpoolPool); }

thread_local unsigned openOnThisThread = 0;  // a copy opened from a callback must not wait for its outer one

// The pool a copy counts in: after a fork, the child's own, which takes the
// copy's bytes over (the parent's pool and its lock are left untouched).
SpoolPool *PoolOf(ByteSource *source) {
    SpoolPool *current = currentSpoolPool.load();
    if (source->pool != current) {
        source->pool = current;
        std::lock_guard<std::mutex> guard(current->lock);
        ++current->open;
        current->held += source->size;
    }
    return current;
}

bool Cancelled(const ByteSource *source) {
    return source->cancel != nullptr && source->cancel->load(std::memory_order_relaxed);
}

// Room for up to want more bytes of the source's copy: the bytes it may
// take, 0 when it must fail or the read is cancelled while it waits.
uint64_t Reserve(ByteSource *source, uint64_t want, uint64_t limit) {
    SpoolPool *pool = PoolOf(source);
    std::unique_lock<std::mutex> guard(pool->lock);
    while (pool->held >= limit) {
        bool othersMayGiveBack = pool->open > pool->waiting + 1 && openOnThisThread == 1 && source->size < limit;
        if (!othersMayGiveBack || Cancelled(source)) return 0;
        ++pool->waiting;
        // A cancel sets a flag and signals nothing: the wait wakes to look.
        pool->changed.wait_for(guard, std::chrono::milliseconds(CancelWaitMs));
        --pool->waiting;
    }
    uint64_t room = std::min(want, limit - pool->held);
    pool->held += room;
    return room;
}

// Bytes taken but not kept. (A fork between the two can leave fewer in the
// child's pool than are given back: it keeps none below zero.)
void GiveBack(ByteSource *source, uint64_t bytes) {
    if (bytes == 0) return;
    SpoolPool *pool = PoolOf(source);
    std::lock_guard<std::mutex> guard(pool->lock);
    pool->held -= std::min(pool->held, bytes);
    pool->changed.notify_all();
}

void Join(ByteSource *source) {
    source->pool = currentSpoolPool.load();
    std::lock_guard<std::mutex> guard(source->pool->lock);
    ++source->pool->open;
    ++openOnThisThread;
}

void Leave(ByteSource *source) {
    SpoolPool *pool = PoolOf(source);
    std::lock_guard<std::mutex> guard(pool->lock);
    pool->held -= std::min(pool->held, source->size);
    --pool->open;
    --openOnThisThread;
    pool->changed.notify_all();
}

// A size as it is: "1 byte", "1536 bytes", "12 KiB", "8 MiB".
std::string ExactSize(uint64_t bytes) {
    if (bytes != 0 && bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string FullSpool(const ByteSource *source, uint64_t limit) {
    std::string bound = ExactSize(limit) + " in " + TemporaryFolder();
    std::string hint = "; XsTextSetSpoolLimit sets it)";
    if (source->size >= limit)
        return "the input cannot be read at will and is longer than the spool for such input allows (" + bound + hint;
    return "the input cannot be read at will and, with the other such inputs read at the same time, is longer "
           "than the spool for such input allows (" +
           bound + " for all at once, " + ExactSize(source->size) + " of them this input's" + hint;
}

void Fail(ByteSource *source, int error, std::string problem) {
    // The first failure wins; later ones are mostly its consequences and would hide the cause.
    if (source->error != 0 || !source->problem.empty()) return;
    source->error = error;
    source->problem = std::move(problem);
}

bool StartSpool(ByteSource *source) {
    source->kind = SourceKind::Spool;
    Join(source);
    source->fd = AnonymousFile();
    if (source->fd < 0) {
        Fail(source, errno, "cannot make a temporary file in " + TemporaryFolder() + ": " + PlainError(errno));
        return false;
    }
    return true;
}

// Waits until the descriptor has bytes, its end or an error for read to
// tell; false when the read is cancelled meanwhile, however long the source
// stalls. A read callback is only asked while the read is not cancelled.
bool AwaitReadable(const ByteSource *source) {
    pollfd ready{source->from, POLLIN, 0};
    for (;;) {
        if (Cancelled(source)) return false;
        if (source->reader != nullptr) return true;
        int n = ::poll(&ready, 1, CancelWaitMs);
        if (n > 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

// Reads the next piece of a spooled input; -1 on failure (errno set,
// ECANCELED when the read was cancelled).
ssize_t ReadOnce(ByteSource *source, char *buffer, std::size_t size) {
    if (!AwaitReadable(source)) {
        errno = ECANCELED;
        return -1;
    }
    if (source->reader != nullptr) {
        errno = 0;
        long long n = source->reader(source->readerUser, buffer, size);
        if (n < 0 && errno == 0) errno = EIO;
        if (n > static_cast<long long>(size)) n = static_cast<long long>(size);  // a reader that says too much
        return static_cast<ssize_t>(n);
    }
    return ::read(source->from, buffer, size);
}

// Copies from the source until the copy holds the bytes before offset, the
// source ends, or it fails.
void FillTo(ByteSource *source, uint64_t offset) {
    char buffer[ChunkBytes];
    while (source->size < offset && !source->ended && source->problem.empty() && !Cancelled(source)) {
        const uint64_t limit = Limit();
        const uint64_t want = Reserve(source, sizeof buffer, limit);
        if (want == 0 && Cancelled(source)) break;
        if (want == 0) {
            Fail(source, EFBIG, FullSpool(source, limit));
            break;
        }
        ssize_t n = ReadOnce(source, buffer, static_cast<std::size_t>(want));
        const int readError = errno;
        GiveBack(source, want - static_cast<uint64_t>(std::max<ssize_t>(n, 0)));
        errno = readError;
        if (n < 0) {
            // A descriptor that does not block may have nothing after all: wait again.
            if (errno == EINTR || (errno == EAGAIN && source->reader == nullptr)) continue;
            if (errno == ECANCELED && Cancelled(source)) break;
            Fail(source, errno, "cannot read: " + PlainError(errno));
            break;
        }
        if (n == 0) {
            source->ended = true;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::pwrite(source->fd, buffer + done, static_cast<std::size_t>(n - done),
                                 static_cast<off_t>(source->size + static_cast<uint64_t>(done)));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                const int writeError = errno;
                GiveBack(source, static_cast<uint64_t>(n));
                Fail(source, writeError, "cannot keep the input in " + TemporaryFolder() + ": " + PlainError(errno));
                return;
            }
            done += w;
        }
        source->size += static_cast<uint64_t>(n);
    }
}

bool PreadAll(ByteSource *source, uint64_t offset, uint8_t *data, uint64_t size, uint64_t *got) {
    *got = 0;
    while (*got < size) {
        ssize_t n = ::pread(source->fd, data + *got, size - *got, static_cast<off_t>(offset + *got));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(source, errno, "cannot read: " + PlainError(errno));
            return false;
        }
        if (n == 0) break;
        *got += static_cast<uint64_t>(n);
        // A file read short at the size it had when opened is at its end
        // now: asking again would only say so (a grown file is read on the
        // next call).
        if (source->kind == SourceKind::File && *got < size && offset + *got >= source->size) break;
    }
    return true;
}

}  // namespace

std::string PlainError(int error) {
    std::string text = std::strerror(error);
    // A second capital means an acronym, which keeps its case; otherwise only the first letter is
    // lowered.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

bool OpenFdSource(ByteSource *source, int fd, bool fresh) {
    *source = ByteSource{SourceKind::File, fd, nullptr, 0, -1, nullptr, nullptr, false, 0, {}, nullptr, 0, nullptr};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Fail(source, errno, "cannot read: " + PlainError(errno));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        Fail(source, EISDIR, "is a directory");
        return false;
    }
    // A regular file at its start is read at will; anything else (a pipe, a
    // FIFO, a device, a file already partly read) once, in order, as it comes.
    if (S_ISREG(info.st_mode) && (fresh || ::lseek(fd, 0, SEEK_CUR) <= 0)) {
        source->size = static_cast<uint64_t>(info.st_size);
        // A file that cannot be read at all says so now rather than reading
        // as an empty document.
        source->head.reset(new uint8_t[SourceHeadBytes]);
        return PreadAll(source, 0, source->head.get(), SourceHeadBytes, &source->headLength);
    }
    source->from = fd;
    if (!StartSpool(source)) return false;
    FillTo(source, 1);
    return source->problem.empty();
}

void OpenMemorySource(ByteSource *source, const void *bytes, size_t size) {
    *source = ByteSource{SourceKind::Memory, -1, static_cast<const uint8_t *>(bytes), size, -1, nullptr, nullptr,
                         true, 0, {}, nullptr, 0, nullptr};
}

bool OpenReaderSource(ByteSource *source, XsTextReadProc reader, void *user) {
    *source = ByteSource{SourceKind::Spool, -1, nullptr, 0, -1, reader, user, false, 0, {}, nullptr, 0, nullptr};
    if (!StartSpool(source)) return false;
    FillTo(source, 1);
    return source->problem.empty();
}

void CloseSource(ByteSource *source) {
    if (source->kind == SourceKind::Spool && source->pool != nullptr) {
        Leave(source);
        source->pool = nullptr;
    }
    if (source->kind == SourceKind::Spool && source->fd >= 0) {
        ::close(source->fd);
        source->fd = -1;
    }
}

bool ReadSource(ByteSource *source, uint64_t offset, uint8_t *data, uint64_t size, uint64_t *got) {
    *got = 0;
    switch (source->kind) {
    case SourceKind::Memory: {
        // Checked before the subtraction below, which would otherwise wrap around.
        if (offset >= source->size) return true;
        uint64_t n = std::min(size, source->size - offset);
        std::memcpy(data, source->bytes + offset, n);
        *got = n;
        return true;
    }
    case SourceKind::Spool: {
        uint64_t end = ReadableEnd(source, offset + size);
        // Nothing at offset: true if the source simply ended there, false if copying failed.
        if (end <= offset) return source->problem.empty();
        return PreadAll(source, offset, data, end - offset, got) && source->problem.empty();
    }
    case SourceKind::File: {
        uint64_t kept = 0;
        if (offset < source->headLength) {
            // A read may straddle the head: 1000 bytes at 65,000 take 536 from the head and 464
            // from the file at 65,536.
            kept = std::min(size, source->headLength - offset);
            std::memcpy(data, source->head.get() + offset, kept);
        }
        *got = kept;
        if (kept == size) return true;
        // Past the head the file is read as it is now: it may have grown.
        uint64_t more = 0;
        bool ok = PreadAll(source, offset + kept, data + kept, size - kept, &more);
        *got = kept + more;
        return ok;
    }
    }
    return false;
}

uint64_t ReadableEnd(ByteSource *source, uint64_t end) {
    switch (source->kind) {
    case SourceKind::Memory: return std::min(end, source->size);
    case SourceKind::Spool: FillTo(source, end); return std::min(end, source->size);
    case SourceKind::File: {
        struct stat info {};
        // Asks for the size anew on each call, falling back to the size at open if fstat fails.
        uint64_t size = ::fstat(source->fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : source->size;
        return std::min(end, size);
    }
    }
    return end;
}

// Zero brings back the automatic limit. A value below what is already held removes no copy, but
// the next chunk any spool needs fails with EFBIG.
void XsTextSetSpoolLimit(uint64_t bytes) { configuredLimit.store(bytes); }
