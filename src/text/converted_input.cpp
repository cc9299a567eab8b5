#include "converted_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>

namespace xmlsift_text {
namespace {

constexpr std::size_t ChunkBytes = 64 * 1024;
// UTF-8 takes at most 4 bytes per character, and a few encodings give two
// characters for one sequence: the output buffer stops a step early (E2BIG)
// rather than overflow.
constexpr std::size_t OutBufferBytes = 4 * ChunkBytes + 64;
constexpr uint64_t CheckpointEvery = 1 << 20;
constexpr std::size_t KeepBehind = 256 * 1024;  // converted text kept behind the reader
constexpr char Replacement[] = "\xEF\xBF\xBD";
constexpr std::size_t ReplacementBytes = 3;
const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

// Reads up to size bytes at offset; the count, or -1 on an error.
ssize_t ReadAt(ByteSource *source, char *data, std::size_t size, uint64_t offset) {
    uint64_t got = 0;
    if (!ReadSource(source, offset, reinterpret_cast<uint8_t *>(data), size, &got)) return -1;
    return static_cast<ssize_t>(got);
}

ConversionPlan PlanFor(ByteSource *source, const std::string &from) {
    uint8_t head[256];
    uint64_t got = 0;
    if (!ReadSource(source, 0, head, sizeof head, &got)) got = 0;
    return PlanConversion(from, head, static_cast<std::size_t>(got));
}

}  // namespace

ConvertedInput::ConvertedInput(ByteSource *source, std::string from)
    : source_(source), from_(std::move(from)), plan_(PlanFor(source, from_)),
      cd_(iconv_open("UTF-8", plan_.from.c_str())), tracker_(plan_.rule), checkpoints_{{0, 0}},
      inBuffer_(ChunkBytes), outBuffer_(OutBufferBytes) {}

ConvertedInput::~ConvertedInput() {
    if (cd_ != NoConverter) iconv_close(cd_);
    for (MapCursor &cursor : cursors_)
        if (cursor.cd != NoConverter) iconv_close(cursor.cd);
}

void ConvertedInput::Restart(const Checkpoint &from) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    tracker_ = ShiftTracker(plan_.rule);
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

// The length of the longest start of the chunk read that ends at a restart
// point, were iconv to take it all; 0 when none does.
std::size_t ConvertedInput::RestartWithin(std::size_t length) const {
    ShiftTracker ahead = tracker_;
    std::size_t found = 0;
    for (std::size_t i = 0; i < length; ++i) {
        ahead.Take(static_cast<uint8_t>(inBuffer_[i]));
        if (ahead.Initial()) found = i + 1;
    }
    return found;
}

// Converts the next chunk of the document onto the end of the cache. When a
// restart point is due, iconv is first given the chunk up to the last one in
// it, so that the text converted up to there is known.
bool ConvertedInput::Step() {
    ssize_t n = ReadAt(source_, inBuffer_.data(), ChunkBytes, in_);
    if (n < 0) return false;
    char *outPtr = outBuffer_.data();
    std::size_t outLeft = outBuffer_.size();
    if (n == 0) {
        iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);  // what the converter held back
        cache_.append(outBuffer_.data(), static_cast<std::size_t>(outPtr - outBuffer_.data()));
        ended_ = true;
        return true;
    }
    const auto length = static_cast<std::size_t>(n);
    const bool last = length < ChunkBytes;  // the chunk reaches the end
    char *const chunkEnd = inBuffer_.data() + length;
    char *inPtr = inBuffer_.data();
    bool full = false;        // the output buffer cannot take more
    bool refused = false;     // a unit was replaced since the last restart point found
    // Only shift states need every byte followed; the other rules look at the
    // byte before the cut alone.
    const bool tracksShift = plan_.rule == RestartRule::Unshifted || plan_.rule == RestartRule::Designations;
    auto replace = [&](std::size_t skip) {
        std::memcpy(outPtr, Replacement, ReplacementBytes);
        outPtr += ReplacementBytes;
        outLeft -= ReplacementBytes;
        if (in_ + static_cast<uint64_t>(inPtr - inBuffer_.data()) >= furthestIn_) ++replaced_;
        inPtr += skip;
        tracker_.Refused();
        refused = true;
    };
    auto convert = [&](char *end) {
        while (inPtr < end && !full) {
            char *from = inPtr;
            std::size_t inLeft = static_cast<std::size_t>(end - inPtr);
            std::size_t status = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            const int error = errno;
            if (tracksShift)
                for (char *p = from; p < inPtr; ++p) tracker_.Take(static_cast<uint8_t>(*p));
            if (status != static_cast<std::size_t>(-1)) break;
            if (error == E2BIG || outLeft < ReplacementBytes) {
                full = true;
            } else if (error == EINVAL) {
                // A sequence cut off by the chunk: converted with the next
                // one, unless the document ends in it.
                if (last && end == chunkEnd) replace(inLeft);
                break;
            } else if (inLeft < plan_.unit && !last) {
                break;  // the rest of the unit comes with the next chunk
            } else {
                replace(std::min(inLeft, plan_.unit));  // EILSEQ: a unit with no character
            }
        }
    };
    const uint64_t base = cacheStart_ + cache_.size();
    const bool atStart = in_ == 0;
    // A byte-order mark of the document's own encoding is not text: the
    // program's mark stands in its place.
    auto produced = [&] {
        auto count = static_cast<std::size_t>(outPtr - outBuffer_.data());
        bool mark = atStart && count >= 3 && std::memcmp(outBuffer_.data(), "\xEF\xBB\xBF", 3) == 0;
        return mark ? count - 3 : count;
    };
    const bool due = base >= checkpoints_.back().out + CheckpointEvery;
    if (due && plan_.rule != RestartRule::AnyUnit && plan_.rule != RestartRule::StartOnly) {
        std::size_t cut = RestartWithin(length);
        if (cut > 0) {
            convert(inBuffer_.data() + cut);
            if (inPtr == inBuffer_.data() + cut && !refused && (!tracksShift || tracker_.Initial()))
                checkpoints_.push_back({base + produced(), in_ + cut});
        }
    }
    convert(chunkEnd);
    if (inPtr == inBuffer_.data() && outPtr == outBuffer_.data())
        replace(std::min(length, plan_.unit));  // always move on
    if (last && inPtr == chunkEnd && !full) iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    const std::size_t count = produced();
    cache_.append(outPtr - count, count);
    in_ += static_cast<uint64_t>(inPtr - inBuffer_.data());
    furthestIn_ = std::max(furthestIn_, in_);
    const uint64_t point = base + count;
    // UTF-16 and UTF-32 converters hold nothing where iconv stops.
    if (plan_.rule == RestartRule::AnyUnit && point >= checkpoints_.back().out + CheckpointEvery)
        checkpoints_.push_back({point, in_});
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

// From the nearest cursor behind pos (or restart point, when that is
// nearer), converting as Step does with the output bounded by the target:
// iconv stops before the character that would cross it.
uint64_t ConvertedInput::OriginalOffset(uint64_t pos) {
    if (pos <= 3 || !Ready()) return 0;
    const uint64_t target = pos - 3;
    const Checkpoint &point = CheckpointBefore(target);
    MapCursor *best = nullptr;
    for (MapCursor &cursor : cursors_) {
        if (cursor.cd == NoConverter || cursor.at.out > target || cursor.at.out < point.out) continue;
        if (best == nullptr || cursor.at.out > best->at.out) best = &cursor;
    }
    if (best == nullptr) {
        best = &cursors_[0];
        for (MapCursor &cursor : cursors_)
            if (cursor.lastUse < best->lastUse) best = &cursor;
        if (best->cd == NoConverter) best->cd = iconv_open("UTF-8", plan_.from.c_str());
        if (best->cd == NoConverter) return 0;
        iconv(best->cd, nullptr, nullptr, nullptr, nullptr);
        best->at = point;
    }
    best->lastUse = ++mapUses_;
    Walk(*best, target);
    return best->at.in;
}

void ConvertedInput::Walk(MapCursor &cursor, uint64_t target) {
    if (mapIn_.empty()) {
        mapIn_.resize(ChunkBytes);
        mapOut_.resize(OutBufferBytes);
    }
    Checkpoint &at = cursor.at;
    bool done = false;
    while (!done && at.out < target) {
        ssize_t n = ReadAt(source_, mapIn_.data(), mapIn_.size(), at.in);
        if (n <= 0) break;
        const bool last = static_cast<std::size_t>(n) < mapIn_.size();
        char *inPtr = mapIn_.data();
        std::size_t inLeft = static_cast<std::size_t>(n);
        if (at.in == 0) {
            // The document's own mark gives no text; the converter keeps
            // what it read with it.
            char *outPtr = mapOut_.data();
            std::size_t outLeft = 3, firstLeft = std::min<std::size_t>(inLeft, 8);
            iconv(cursor.cd, &inPtr, &firstLeft, &outPtr, &outLeft);
            if (outLeft == 0 && std::memcmp(mapOut_.data(), "\xEF\xBB\xBF", 3) == 0) {
                at.in = static_cast<uint64_t>(inPtr - mapIn_.data());
                continue;
            }
            iconv(cursor.cd, nullptr, nullptr, nullptr, nullptr);
            inPtr = mapIn_.data();
        }
        while (inLeft > 0 && at.out < target) {
            const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(target - at.out, mapOut_.size()));
            char *from = inPtr;
            char *outPtr = mapOut_.data();
            std::size_t outLeft = room;
            std::size_t status = iconv(cursor.cd, &inPtr, &inLeft, &outPtr, &outLeft);
            const int error = errno;
            at.in += static_cast<uint64_t>(inPtr - from);
            at.out += room - outLeft;
            if (status != static_cast<std::size_t>(-1)) break;
            if (error == E2BIG) {
                if (room == mapOut_.size()) continue;
                done = true;  // the next character crosses the target
                break;
            }
            if (error == EINVAL) {
                if (last) {  // the document ends inside this sequence
                    if (at.out + ReplacementBytes <= target) at.in += inLeft, at.out += ReplacementBytes;
                    done = true;
                }
                break;
            }
            if (inLeft < plan_.unit && !last) break;
            if (at.out + ReplacementBytes > target) {
                done = true;
                break;
            }
            const std::size_t skip = std::min(inLeft, plan_.unit);
            at.out += ReplacementBytes;
            at.in += skip;
            inPtr += skip;
            inLeft -= skip;
        }
        if (last && inLeft == 0) break;  // the end of the document
    }
}

}  // namespace xmlsift_text
