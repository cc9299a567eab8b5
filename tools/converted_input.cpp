#include "converted_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace xmlsift_cli {
namespace {

constexpr std::size_t ChunkBytes = 64 * 1024;
// UTF-8 takes at most 4 bytes per character, and a few encodings give two
// characters for one sequence: the output buffer stops a step early (E2BIG)
// rather than overflow.
constexpr std::size_t OutBufferBytes = 4 * ChunkBytes + 64;
constexpr uint64_t CheckpointEvery = 1 << 20;
constexpr std::size_t KeepBehind = 256 * 1024;  // converted text kept behind the reader
constexpr std::size_t LongestSequence = 8;
constexpr char Replacement[] = "\xEF\xBF\xBD";
constexpr std::size_t ReplacementBytes = 3;
const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

// Encodings whose meaning of a byte depends on what came before (shift
// sequences, a byte-order mark read once): iconv's state at a character
// boundary is not the initial one, so only the start is a checkpoint.
bool KeepsState(const std::string &name) {
    std::string key;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    for (const char *part : {"2022", "UTF7"})
        if (key.find(part) != std::string::npos) return true;
    for (const char *prefix : {"HZ", "UTF16", "UTF32", "UCS2", "UCS4", "UNICODE"})
        if (key.rfind(prefix, 0) == 0) return true;
    return false;
}

// Reads up to size bytes at offset; the count, or -1 on an error.
ssize_t ReadAt(int fd, char *data, std::size_t size, uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

ConvertedInput::ConvertedInput(int fd, std::string from)
    : fd_(fd), from_(std::move(from)), cd_(iconv_open("UTF-8", from_.c_str())),
      mapCd_(iconv_open("UTF-8", from_.c_str())), stateful_(KeepsState(from_)),
      checkpoints_{{0, 0}}, inBuffer_(ChunkBytes), outBuffer_(OutBufferBytes) {}

ConvertedInput::~ConvertedInput() {
    if (cd_ != NoConverter) iconv_close(cd_);
    if (mapCd_ != NoConverter) iconv_close(mapCd_);
}

void ConvertedInput::Restart(const Checkpoint &from) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    in_ = from.in;
    cacheStart_ = from.out;
    cache_.clear();
    ended_ = false;
}

const ConvertedInput::Checkpoint &ConvertedInput::CheckpointBefore(uint64_t out) const {
    auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), out,
                                  [](uint64_t value, const Checkpoint &point) { return value < point.out; });
    return *(after - 1);
}

// Converts the next chunk of the document onto the end of the cache.
bool ConvertedInput::Step() {
    ssize_t n = ReadAt(fd_, inBuffer_.data(), ChunkBytes, in_);
    if (n < 0) return false;
    if (n == 0) {
        ended_ = true;
        return true;
    }
    const bool last = static_cast<std::size_t>(n) < ChunkBytes;  // the chunk reaches the end
    char *inPtr = inBuffer_.data();
    std::size_t inLeft = static_cast<std::size_t>(n);
    char *outPtr = outBuffer_.data();
    std::size_t outLeft = outBuffer_.size();
    auto replace = [&](std::size_t skip) {
        std::memcpy(outPtr, Replacement, ReplacementBytes);
        outPtr += ReplacementBytes;
        outLeft -= ReplacementBytes;
        if (in_ + static_cast<uint64_t>(inPtr - inBuffer_.data()) >= furthestIn_) ++replaced_;
        inPtr += skip;
        inLeft -= skip;
    };
    while (inLeft > 0) {
        if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG || outLeft < ReplacementBytes) break;
        if (errno == EINVAL) {
            // A sequence cut off by the chunk: converted with the next one,
            // unless the document ends in it.
            if (last) replace(inLeft);
            break;
        }
        replace(1);  // EILSEQ: a byte with no character
    }
    if (inPtr == inBuffer_.data() && outPtr == outBuffer_.data()) replace(1);  // always move on
    const char *produced = outBuffer_.data();
    std::size_t length = static_cast<std::size_t>(outPtr - outBuffer_.data());
    // A byte-order mark of the document's own encoding is not text: the
    // program's mark stands in its place.
    if (in_ == 0 && length >= 3 && std::memcmp(produced, "\xEF\xBB\xBF", 3) == 0) {
        produced += 3;
        length -= 3;
    }
    in_ += static_cast<uint64_t>(inPtr - inBuffer_.data());
    furthestIn_ = std::max(furthestIn_, in_);
    cache_.append(produced, length);
    uint64_t point = cacheStart_ + cache_.size();
    if (!stateful_ && point >= checkpoints_.back().out + CheckpointEvery) checkpoints_.push_back({point, in_});
    return true;
}

void ConvertedInput::Trim(uint64_t keepFrom) {
    if (cache_.size() < 2 * KeepBehind || keepFrom < cacheStart_ + KeepBehind) return;
    auto drop = static_cast<std::size_t>(std::min<uint64_t>(keepFrom - KeepBehind - cacheStart_, cache_.size()));
    cache_.erase(0, drop);
    cacheStart_ += drop;
}

// Brings the converted text at offset `at` into the cache, unless the
// document ends before it.
bool ConvertedInput::Fill(uint64_t at) {
    if (at < cacheStart_) Restart(CheckpointBefore(at));
    while (at >= cacheStart_ + cache_.size() && !ended_) {
        Trim(at);
        if (!Step()) return false;
    }
    return true;
}

bool ConvertedInput::Read(uint64_t pos, uint8_t *data, uint64_t size, uint64_t *got) {
    static constexpr uint8_t Mark[3] = {0xEF, 0xBB, 0xBF};
    *got = 0;
    while (*got < size && pos < 3) data[(*got)++] = Mark[pos++];
    while (*got < size) {
        uint64_t at = pos - 3;
        if (!Fill(at)) return false;
        if (at >= cacheStart_ + cache_.size()) break;  // the end of the document
        auto offset = static_cast<std::size_t>(at - cacheStart_);
        auto n = static_cast<std::size_t>(std::min<uint64_t>(size - *got, cache_.size() - offset));
        std::memcpy(data + *got, cache_.data() + offset, n);
        *got += n;
        pos += n;
    }
    return true;
}

// Walks the document character by character from the nearest known point,
// adding up the UTF-8 each character gives, as Step converts it.
uint64_t ConvertedInput::OriginalOffset(uint64_t pos) {
    if (pos <= 3 || mapCd_ == NoConverter) return 0;
    const uint64_t target = pos - 3;
    Checkpoint at = CheckpointBefore(target);
    if (mapCursor_.out <= target && mapCursor_.out >= at.out) {
        at = mapCursor_;  // iconv's state is the cursor's
    } else {
        iconv(mapCd_, nullptr, nullptr, nullptr, nullptr);
    }
    std::vector<char> buffer(ChunkBytes);
    uint64_t bufferStart = 0;
    std::size_t bufferLength = 0;
    while (at.out < target) {
        if (at.in < bufferStart || at.in + LongestSequence > bufferStart + bufferLength) {
            ssize_t n = ReadAt(fd_, buffer.data(), buffer.size(), at.in);
            if (n <= 0) break;
            bufferStart = at.in;
            bufferLength = static_cast<std::size_t>(n);
        }
        const std::size_t available = static_cast<std::size_t>(bufferStart + bufferLength - at.in);
        if (available == 0) break;
        const bool last = bufferLength < buffer.size();
        std::size_t consumed = 0, produced = 0;
        for (std::size_t length = 1;; ++length) {
            char *inPtr = buffer.data() + (at.in - bufferStart);
            std::size_t inLeft = length;
            char out[64];
            char *outPtr = out;
            std::size_t outLeft = sizeof out;
            bool whole = iconv(mapCd_, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
            if (whole || errno == E2BIG) {
                consumed = length - inLeft;
                produced = sizeof out - outLeft;
                if (at.in == 0 && produced >= 3 && std::memcmp(out, "\xEF\xBB\xBF", 3) == 0) produced -= 3;
                if (consumed > 0) break;
            }
            if (!whole && errno == EINVAL && length < available && length < LongestSequence) continue;
            // A byte with no character, or a sequence the document ends in.
            consumed = !whole && errno == EINVAL && last && length == available ? available : 1;
            produced = ReplacementBytes;
            break;
        }
        if (at.out + produced > target) break;  // pos falls inside this character
        at.out += produced;
        at.in += consumed;
    }
    mapCursor_ = at;
    return at.in;
}

}  // namespace xmlsift_cli
