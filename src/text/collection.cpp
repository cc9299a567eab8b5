// XsTextRunCollected: the callbacks of a run gathering into memory, then
// handed over as one plain record of arrays.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "document.h"

namespace {

size_t PageBytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t WholePages(size_t bytes) { return (bytes + PageBytes() - 1) / PageBytes() * PageBytes(); }

// A text of more than this many bytes (with its terminating 0) is held in a
// mapping of its own, page-aligned, of whole pages just long enough: its pages
// can then be moved into a host's buffer (XsTextCollectionRecycleText), and
// XsTextCollectionFree tells the two kinds of block apart by the length alone.
constexpr size_t MappedText = size_t{8} << 20;

bool IsMapped(size_t textLength) { return textLength + 1 > MappedText; }

void FreeText(char *text, size_t textLength) {
    if (text == nullptr) return;
    if (IsMapped(textLength)) ::munmap(text, WholePages(textLength + 1));
    else std::free(text);
}

// The text in one block, grown in place (a large block, a mapping of its own,
// grows by remapping, never by a copy beside it) and handed over as it is:
// the whole text is in memory once.
class GrowingText {
public:
    GrowingText() = default;
    GrowingText(const GrowingText &) = delete;
    GrowingText &operator=(const GrowingText &) = delete;
    ~GrowingText() { Discard(); }

    void Append(const char *bytes, size_t length) {
        if (length >= capacity_ - size_) Grow(size_ + length + 1);
        if (size_ + length > populated_) [[unlikely]] Populate(size_ + length);
        std::memcpy(data_ + size_, bytes, length);
        size_ += length;
    }
    size_t Size() const { return size_; }
    // The block, terminated, for FreeText(block, Size()); empty afterwards.
    char *Release() {
        if (data_ == nullptr) Grow(1);
        if (mapped_ && !IsMapped(size_)) {
            // Short after all: into the heap, as FreeText expects of its length.
            auto *copy = static_cast<char *>(std::malloc(size_ + 1));
            if (copy == nullptr) throw std::bad_alloc();
            std::memcpy(copy, data_, size_);
            Discard();
            data_ = copy;
        } else if (mapped_ && WholePages(size_ + 1) < capacity_) {
            // Remapped shorter in place, which does not fail in practice; if it does, the block stays as long.
            if (::mremap(data_, capacity_, WholePages(size_ + 1), 0) != MAP_FAILED) capacity_ = WholePages(size_ + 1);
        }
        data_[size_] = '\0';
        char *block = data_;
        data_ = nullptr;
        size_ = capacity_ = populated_ = 0;
        mapped_ = false;
        return block;
    }

private:
    void Grow(size_t least) {
        size_t capacity = std::max<size_t>({least, 2 * capacity_, 64 * 1024});
        if (capacity <= MappedText) {
            auto *grown = static_cast<char *>(std::realloc(data_, capacity));
            if (grown == nullptr) throw std::bad_alloc();
            data_ = grown;
            capacity_ = populated_ = capacity;
            return;
        }
        capacity = WholePages(capacity);
        void *grown = mapped_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                              : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED) throw std::bad_alloc();
        if (!mapped_) {
            std::memcpy(grown, data_, size_);
            std::free(data_);
            populated_ = size_;
        }
        data_ = static_cast<char *>(grown);
        capacity_ = capacity;
        mapped_ = true;
    }
    // A mapped block's pages are made a few MiB ahead of the text, in one
    // call each time, rather than at a fault for every 4 KiB (a quarter less
    // time for them); a heap block, and a system without the call, fault them.
    void Populate(size_t end) {
        const size_t made = populated_;
        populated_ = capacity_;  // unless the call below does it: faulted as they are written
#if defined(MADV_POPULATE_WRITE)
        if (!mapped_) return;
        constexpr size_t ahead = size_t{4} << 20;
        const size_t from = std::max(made, size_) / PageBytes() * PageBytes();
        const size_t to = std::min(capacity_, WholePages(end) + ahead);
        if (::madvise(data_ + from, to - from, MADV_POPULATE_WRITE) == 0) populated_ = to;
#else
        (void)made;
        (void)end;
#endif
    }
    void Discard() {
        if (mapped_) ::munmap(data_, capacity_);
        else std::free(data_);
        data_ = nullptr;
        mapped_ = false;
    }

    char *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t populated_ = 0;  // the bytes from data_ whose pages are made (all of a heap block's)
    bool mapped_ = false;   // data_ is a mapping of its own, else from the heap
};

struct Gathered {
    GrowingText text;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<XsTextPacketBytes> packets;  // bytes in `pieces` until handed over
    // HandOver pairs these with packets by index.
    std::vector<std::string> pieces;
    std::vector<std::string> warnings;
};

Gathered *Of(void *user) { return static_cast<Gathered *>(user); }

// A failed allocation stops the document: it is reported as out of memory.
template <class Work>
int Guarded(Work work) {
    // No exception may pass through the run that called back, so a failure becomes a nonzero
    // return, which asks it to stop.
    try {
        work();
        return 0;
    } catch (...) {
        return 1;
    }
}

int OnText(void *user, const char *utf8, size_t length) {
    return Guarded([&] { Of(user)->text.Append(utf8, length); });
}

int OnProperty(void *user, const char *name, const char *value) {
    return Guarded([&] { Of(user)->properties.emplace_back(name, value); });
}

int OnPacket(void *user, const XsTextPacket *packet) {
    return Guarded([&] {
        Gathered *g = Of(user);
        // A packet may come in several parts. The one at 0 opens a new entry and the rest append
        // to the last, so parts of different packets must not be interleaved: 4096 bytes at 0 and
        // 100 at 4096 make one piece of 4196.
        if (packet->at == 0) {
            g->packets.push_back({packet->offset, packet->length, nullptr, 0, 0, 0});
            g->pieces.emplace_back();
        }
        g->pieces.back().append(reinterpret_cast<const char *>(packet->bytes), packet->count);
        // whole stays 0 unless the closing part says 1; any other nonzero end marks a packet that
        // is not whole.
        if (packet->end != 0) g->packets.back().whole = packet->end == 1;
    });
}

int OnWarning(void *user, const char *message) {
    return Guarded([&] { Of(user)->warnings.emplace_back(message); });
}

char *CopyOut(const std::string &text) {
    // The extra byte holds the terminator, so even an empty string gives a non-null pointer.
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

template <class T>
T *Array(size_t count) {
    if (count == 0) return nullptr;
    // Zeroed memory matters: an entry not yet filled holds null pointers, which free accepts if
    // HandOver stops halfway.
    auto *items = static_cast<T *>(std::calloc(count, sizeof(T)));
    if (items == nullptr) throw std::bad_alloc();
    return items;
}

// Fills collection from what was gathered; on running out of memory, it
// keeps what it could and the caller frees it.
void HandOver(Gathered &g, XsTextCollection *c) {
    c->textLength = g.text.Size();
    c->text = g.text.Release();
    c->properties = Array<XsTextProperty>(g.properties.size());
    for (const auto &[name, value] : g.properties) {
        XsTextProperty &property = c->properties[c->propertyCount++];  // counted first: freed if value fails
        property.name = CopyOut(name);
        property.value = CopyOut(value);
    }
    c->packets = Array<XsTextPacketBytes>(g.packets.size());
    for (size_t i = 0; i < g.packets.size(); ++i) {
        XsTextPacketBytes packet = g.packets[i];
        packet.bytes = reinterpret_cast<uint8_t *>(CopyOut(g.pieces[i]));
        packet.count = g.pieces[i].size();
        c->packets[c->packetCount++] = packet;
    }
    c->warnings = Array<char *>(g.warnings.size());
    for (const std::string &warning : g.warnings) c->warnings[c->warningCount++] = CopyOut(warning);
}

}  // namespace

extern "C" {

int32_t XsTextRunCollected(XsTextDocument *document, XsTextCollection *collection, XsTextResult *result) {
    if (collection == nullptr) return XsTextRun(nullptr, nullptr, result);  // the argument error
    *collection = XsTextCollection{};
    Gathered gathered;
    XsTextCallbacks callbacks{};
    callbacks.user = &gathered;
    callbacks.text = &OnText;
    callbacks.property = &OnProperty;
    callbacks.packet = &OnPacket;
    callbacks.warning = &OnWarning;
    XsTextResult local;
    // The code below writes to the result, so a caller that passes null gets a local one.
    XsTextResult *out = result != nullptr ? result : &local;
    int32_t status = XsTextRun(document, &callbacks, out);
    // A stop here can only be an allocation that failed.
    if (status == XS_TEXT_STOPPED) {
        // Both the returned status and the one in the result change, so that they agree.
        status = out->status = XS_TEXT_ERROR_MEMORY;
        out->error = ENOMEM;
        std::strncpy(out->message, "out of memory", sizeof out->message - 1);
    }
    try {
        // Runs whatever the status, so a document that failed midway still yields what came
        // before. The caller therefore frees the collection after an error too.
        HandOver(gathered, collection);
    } catch (...) {
        // Replaces any earlier status, since the collection is now incomplete for want of memory.
        status = out->status = XS_TEXT_ERROR_MEMORY;
        out->error = ENOMEM;
        std::strncpy(out->message, "out of memory", sizeof out->message - 1);
    }
    return status;
}

void XsTextCollectionFree(XsTextCollection *collection) {
    if (collection == nullptr) return;
    FreeText(collection->text, collection->textLength);
    for (size_t i = 0; i < collection->propertyCount; ++i) {
        std::free(collection->properties[i].name);
        std::free(collection->properties[i].value);
    }
    std::free(collection->properties);
    for (size_t i = 0; i < collection->packetCount; ++i) std::free(collection->packets[i].bytes);
    std::free(collection->packets);
    for (size_t i = 0; i < collection->warningCount; ++i) std::free(collection->warnings[i]);
    std::free(collection->warnings);
    *collection = XsTextCollection{};
}

uint32_t XsTextCollectionShape(const XsTextCollection *collection, uint64_t *characters) {
    if (collection == nullptr || collection->text == nullptr) {
        if (characters != nullptr) *characters = 0;
        return 0x7F;
    }
    // The text is well-formed UTF-8: its characters are its bytes but
    // continuations, and its largest byte tells the largest code point's
    // class (lead bytes up to 0xC3 begin code points below 0x100, up to 0xEF
    // below 0x10000).
    const auto *bytes = reinterpret_cast<const unsigned char *>(collection->text);
    uint64_t continuations = 0;
    unsigned char largest = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Continuations are the bytes below -64 taken as signed; a lane counts
    // down by one for each, 255 blocks at most before it is summed.
    const __m128i below = _mm_set1_epi8(-64);
    __m128i most = _mm_setzero_si128();
    while (collection->textLength - i >= 16) {
        __m128i counts = _mm_setzero_si128();
        for (int block = 0; block < 255 && collection->textLength - i >= 16; ++block, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
            counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(v, below));
            most = _mm_max_epu8(most, v);
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        continuations += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                         static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
    }
    alignas(16) unsigned char lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), most);
    for (unsigned char lane : lanes) largest = std::max(largest, lane);
#endif
    for (; i < collection->textLength; ++i) {
        continuations += (bytes[i] & 0xC0) == 0x80;
        largest = std::max(largest, bytes[i]);
    }
    if (characters != nullptr) *characters = collection->textLength - continuations;
    if (largest < 0x80) return 0x7F;
    if (largest <= 0xC3) return 0xFF;
    return largest <= 0xEF ? 0xFFFF : 0x10FFFF;
}

void XsTextCollectionDropText(XsTextCollection *collection, size_t end) {
    XsTextCollectionRecycleText(collection, 0, end, nullptr, 0);
}

void XsTextCollectionRecycleText(XsTextCollection *collection, size_t from, size_t end, void *target, size_t size) {
    if (collection == nullptr || collection->text == nullptr) return;
    end = std::min(end, collection->textLength);
    if (from >= end) return;
    // Only pages wholly inside the bytes: the allocator's own words around
    // them stay untouched, on either side.
    const uintptr_t page = PageBytes();
    const auto text = reinterpret_cast<uintptr_t>(collection->text);
    uintptr_t start = (text + from + page - 1) / page * page;
    const uintptr_t stop = (text + end) / page * page;
    if (stop <= start) return;
    if (target != nullptr && IsMapped(collection->textLength)) {
        const auto into = reinterpret_cast<uintptr_t>(target);
        const uintptr_t intoStart = (into + page - 1) / page * page;
        const uintptr_t intoStop = (into + size) / page * page;
        const uintptr_t moved = intoStop > intoStart ? std::min(stop - start, intoStop - intoStart) : 0;
        // The text's range stays mapped (as fresh, empty pages), so nothing
        // else is placed there before the block is freed whole.
        if (moved != 0 && ::mremap(reinterpret_cast<void *>(start), moved, moved,
                                   MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
                                   reinterpret_cast<void *>(intoStart)) != MAP_FAILED)
            start += moved;
    }
    if (stop > start) madvise(reinterpret_cast<void *>(start), stop - start, MADV_DONTNEED);
}

int32_t XsTextCollectPath(const char *path, const XsTextOptions *options, XsTextCollection *collection,
                          XsTextResult *result) {
    // Cleared before the open, so that a failed open leaves an empty collection that can still be
    // freed. A null one is reported by XsTextRunCollected once the document is open.
    if (collection != nullptr) *collection = XsTextCollection{};
    XsTextDocument *doc = nullptr;
    int32_t status = XsTextOpenPath(&doc, path, options, result);
    if (status != XS_TEXT_OK) return status;
    status = XsTextRunCollected(doc, collection, result);
    // Closed whether or not the run succeeded; the collection holds its own copies and does not
    // depend on the document.
    XsTextClose(doc);
    return status;
}

// The document is opened and closed within the call, so bytes need only stay valid until it
// returns.
int32_t XsTextCollectMemory(const void *bytes, size_t size, const XsTextOptions *options,
                            XsTextCollection *collection, XsTextResult *result) {
    if (collection != nullptr) *collection = XsTextCollection{};
    XsTextDocument *doc = nullptr;
    int32_t status = XsTextOpenMemory(&doc, bytes, size, options, result);
    if (status != XS_TEXT_OK) return status;
    status = XsTextRunCollected(doc, collection, result);
    XsTextClose(doc);
    return status;
}

}  // extern "C"
