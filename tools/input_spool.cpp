/*
 * Keeps an input that cannot be read at will in an anonymous temporary file, filled from the
 * source as far as it is asked for. FillTo advances size_ and the shared total spooledBytes by the
 * same amount, and the destructor takes size_ off again, so the limit is held against what the
 * living spools hold together. The end of input and the first error both stick: later calls read
 * no further, but offsets already covered still succeed.
 */
#include "input_spool.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/statvfs.h>
#include <unistd.h>

#include "temporary_files.h"

namespace xmlsift_cli {
namespace {

constexpr std::size_t ChunkBytes = 64 * 1024;

std::atomic<uint64_t> configuredLimit{0};
std::atomic<uint64_t> spooledBytes{0};  // held by the spools of the run now

uint64_t Limit() {
    static std::once_flag once;
    static uint64_t automatic = 0;
    if (uint64_t set = configuredLimit.load(); set != 0) return set;
    // Measured once, so the spools' own growth does not lower the limit later. Half the free
    // space: 1,000,000 free blocks of 4,096 bytes give 2,048,000,000 bytes. If statvfs fails, the
    // 64 KiB floor applies.
    std::call_once(once, [] {
        struct statvfs info {};
        if (::statvfs(TemporaryFolder().c_str(), &info) == 0)
            automatic = static_cast<uint64_t>(info.f_bavail) * info.f_frsize / 2;
        if (automatic < ChunkBytes) automatic = ChunkBytes;
    });
    return automatic;
}

std::string Plain(int error) {
    std::string text = std::strerror(error);
    // Lowered to follow a colon, unless a second capital suggests an abbreviation.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Rounds up, so a limit of 65,536 bytes reads as 1 MiB and not 0.
std::string Megabytes(uint64_t bytes) {
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace

void SetSpoolLimit(uint64_t bytes) { configuredLimit.store(bytes); }

std::unique_ptr<InputSpool> InputSpool::Create(int source, std::string &error) {
    int fd = AnonymousTemporaryFile();
    if (fd < 0) {
        error = "cannot make a temporary file in " + TemporaryFolder() + ": " + Plain(errno);
        return nullptr;
    }
    return std::unique_ptr<InputSpool>(new InputSpool(source, fd));
}

InputSpool::~InputSpool() {
    spooledBytes.fetch_sub(size_);
    ::close(fd_);
}

bool InputSpool::FillTo(uint64_t offset) {
    char buffer[ChunkBytes];
    while (size_ < offset && !ended_ && error_.empty()) {
        const uint64_t limit = Limit();
        uint64_t held = spooledBytes.load();
        if (held >= limit) {
            error_ = "the input cannot be read at will and is longer than the spool for such input allows (" +
                     Megabytes(limit) + " in " + TemporaryFolder() + "; --spool-limit sets it)";
            break;
        }
        // The read is cut to the room left: a limit of 100,000 with 65,536 held allows 34,464
        // bytes.
        std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(sizeof buffer, limit - held));
        ssize_t n = ::read(source_, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = "cannot read: " + Plain(errno);
            break;
        }
        if (n == 0) {
            ended_ = true;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::pwrite(fd_, buffer + done, static_cast<std::size_t>(n - done),
                                 static_cast<off_t>(size_ + static_cast<uint64_t>(done)));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                error_ = "cannot keep the input in " + TemporaryFolder() + ": " + Plain(errno);
                return false;
            }
            done += w;
        }
        // size_ moves once the whole chunk is written, so the bytes below it are in the file even
        // if a later write fails.
        size_ += static_cast<uint64_t>(n);
        spooledBytes.fetch_add(static_cast<uint64_t>(n));
    }
    return size_ >= offset;
}

}  // namespace xmlsift_cli
