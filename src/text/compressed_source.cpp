/*
 * Recognises compressed input by its first bytes and puts a decompressor between it and the rest
 * of the reader, so that what follows sees a source of plain bytes. OpenDecompressed sniffs the
 * source, moves it into a heap-allocated Decompressor and reopens the same ByteSource as a reader
 * source that pulls from it. Take serves those pulls, either from a ring of slots filled by a
 * producer thread or by calling Produce directly; Produce loops over Refill and Decode until there
 * is output, an end or a failure. The mutex covers the ring and its flags, while the decoder's
 * state belongs to whichever thread runs Produce. A failure's text is kept in problem_ and passed
 * to the outer source by the reading thread.
 */
#include "compressed_source.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <lzma.h>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

namespace {

constexpr std::size_t InputBytes = 128 * 1024;

// Magic bytes, in the order they are tried.
struct Magic {
    Compression compression;
    const char *bytes;
    // Given explicitly because the xz magic ends in a zero byte, which strlen would not count.
    std::size_t length;
};
// The xz literal is written in two pieces because a hex escape takes every hex digit that follows:
// "\xfd7" would be one escape, not a byte and a '7'.
constexpr Magic Magics[] = {
    {Compression::Gzip, "\x1f\x8b", 2},
    {Compression::Bzip2, "BZh", 3},
    {Compression::Xz, "\xfd" "7zXZ\0", 6},
    {Compression::Zstd, "\x28\xb5\x2f\xfd", 4},
};

// The length is tested first, so memcmp does not read past a short head.
bool Begins(const uint8_t *data, std::size_t length, const Magic &magic) {
    return length >= magic.length && std::memcmp(data, magic.bytes, magic.length) == 0;
}

}  // namespace

// Null for None: code that builds a string from the result must hold a real compression, as a
// Decompressor does.
const char *CompressionName(Compression compression) {
    switch (compression) {
    case Compression::Gzip: return "gzip";
    case Compression::Bzip2: return "bzip2";
    case Compression::Xz: return "xz";
    case Compression::Zstd: return "zstd";
    case Compression::None: break;
    }
    return nullptr;
}

// A head too short for a magic simply does not match it. "BZh9" is taken as bzip2, while "BZhello"
// fails the digit test at 'e', matches no later row and gives None.
Compression SniffCompression(const uint8_t *head, uint64_t length) {
    for (const Magic &magic : Magics) {
        if (!Begins(head, length, magic)) continue;
        // "BZh" is also plain text: a block size digit must follow.
        if (magic.compression == Compression::Bzip2 && (length < 4 || head[3] < '1' || head[3] > '9')) continue;
        return magic.compression;
    }
    return Compression::None;
}

// The compressed bytes are read once, in order, from the source as it was
// opened; the decompressed ones are handed to the spool through Read.
class Decompressor {
public:
    Decompressor(ByteSource *outer, ByteSource raw, Compression compression)
        : outer_(outer), raw_(std::move(raw)), compression_(compression) {}
    // The order matters: the producer uses the decoder and raw_, so it is stopped and joined
    // before either is released. It sees stop_ between slots, so a Produce call already under way
    // is finished first.
    ~Decompressor() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (producer_.joinable()) producer_.join();
        EndDecoder();
        CloseSource(&raw_);
    }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    // The read callback given to OpenReaderSource: a positive count, 0 at the end, -1 on failure.
    // Tell runs here, on the reading thread, so the producer never touches the outer source.
    static long long Read(void *user, void *data, size_t size) {
        auto *self = static_cast<Decompressor *>(user);
        long long n = self->Take(static_cast<uint8_t *>(data), size);
        if (n < 0) self->Tell();
        return n;
    }

private:
    // A file or a buffer is decompressed on a thread of its own, slots ahead
    // of the filter, as a decompressor in a pipe would be: the two costs
    // overlap. Input that may block (a pipe, a host's reader) is
    // decompressed as it is asked for, on the caller's thread.
    static constexpr std::size_t Slots = 4, SlotBytes = 256 * 1024;
    // Bytes [at, count) are still to be read. An empty slot is never handed over, since a count of
    // 0 from Take would mean the end.
    struct Slot {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t count = 0, at = 0;
    };

    long long Take(uint8_t *out, std::size_t room) {
        if (raw_.kind == SourceKind::Spool) return Produce(out, room);
        std::unique_lock<std::mutex> lock(mutex_);
        if (!started_) {
            // Set before the attempt, so that a thread that could not be started is not tried
            // again; later calls find producer_ not joinable and decompress in place.
            started_ = true;
            try {
                for (Slot &slot : slots_) slot.bytes.reset(new uint8_t[SlotBytes]);
                producer_ = std::thread([this] { ProduceAhead(); });
            } catch (...) {
                return Produce(out, room);  // no thread: in the caller's, as for a pipe
            }
        }
        if (!producer_.joinable()) return Produce(out, room);
        changed_.wait(lock, [&] { return filled_ > 0 || ended_; });
        // Filled slots are drained before the end or the error is reported, so output made ahead
        // of a failure still reaches the reader. errno belongs to each thread, so the producer's
        // value is set again here.
        if (filled_ == 0) {
            errno = endError_;
            return endError_ != 0 ? -1 : 0;
        }
        Slot &slot = slots_[head_];
        std::size_t n = std::min(room, slot.count - slot.at);
        std::memcpy(out, slot.bytes.get() + slot.at, n);
        slot.at += n;
        // A slot goes back to the producer once it is read to its end. With 65536 bytes of room, a
        // full slot of 262144 takes four calls before head_ moves on.
        if (slot.at == slot.count) {
            head_ = (head_ + 1) % Slots;
            --filled_;
            changed_.notify_all();
        }
        return static_cast<long long>(n);
    }

    // Slots [head_, head_ + filled_) are the reader's; the next one is this thread's to fill.
    void ProduceAhead() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return filled_ < Slots || stop_; });
            if (stop_) return;
            // With head_ 3 and filled_ 2 this is slot (3 + 2) % 4 = 1. The reader moves head_ up
            // and filled_ down together, so the sum still names this slot while the lock is
            // released for the slow work.
            Slot &slot = slots_[(head_ + filled_) % Slots];
            lock.unlock();
            long long n = Produce(slot.bytes.get(), SlotBytes);
            // Taken before locking, which might change errno. It must not be 0 on failure, because
            // endError_ 0 means an ordinary end.
            const int error = n < 0 ? (errno != 0 ? errno : EIO) : 0;
            lock.lock();
            if (n <= 0) {
                ended_ = true;
                endError_ = error;
                changed_.notify_all();
                return;
            }
            slot.count = static_cast<std::size_t>(n);
            slot.at = 0;
            ++filled_;
            changed_.notify_all();
        }
    }

    // The failure, said to the spool from the reader's thread, in the
    // library's own words before the spool's generic ones.
    void Tell() {
        // An earlier failure of the outer source is kept. error_ is set by read failures alone, so
        // corrupt or cut-short data is reported as EIO.
        if (outer_->error == 0 && outer_->problem.empty()) {
            outer_->error = error_ != 0 ? error_ : EIO;
            outer_->problem = problem_;
        }
    }

    enum class Step { Going, StreamEnd, Corrupt };

    bool BeginDecoder() {
        begun_ = false;
        switch (compression_) {
        case Compression::Gzip:
            gzip_ = z_stream{};
            begun_ = inflateInit2(&gzip_, 15 + 16) == Z_OK;  // 15: the largest window; +16: gzip's header
            break;
        case Compression::Bzip2:
            bzip2_ = bz_stream{};
            begun_ = BZ2_bzDecompressInit(&bzip2_, 0, 0) == BZ_OK;
            break;
        case Compression::Xz:
            xz_ = LZMA_STREAM_INIT;
            begun_ = lzma_stream_decoder(&xz_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK;
            break;
        case Compression::Zstd:
            zstd_ = ZSTD_createDStream();
            begun_ = zstd_ != nullptr;
            break;
        case Compression::None: break;
        }
        return begun_;
    }

    void EndDecoder() {
        // Makes a second call harmless: a stream's end may already have released the decoder
        // before the destructor gets here.
        if (!begun_) return;
        switch (compression_) {
        case Compression::Gzip: inflateEnd(&gzip_); break;
        case Compression::Bzip2: BZ2_bzDecompressEnd(&bzip2_); break;
        case Compression::Xz: lzma_end(&xz_); break;
        case Compression::Zstd: ZSTD_freeDStream(zstd_); break;
        case Compression::None: break;
        }
        begun_ = false;
    }

    // One call of the decoder over the input waiting; out and done advance.
    Step Decode(uint8_t *out, std::size_t room, std::size_t *made) {
        const uint8_t *in = input_ + inputAt_;
        std::size_t available = inputLength_ - inputAt_;
        std::size_t used = 0;
        Step step = Step::Going;
        switch (compression_) {
        case Compression::Gzip: {
            gzip_.next_in = const_cast<Bytef *>(in);
            gzip_.avail_in = static_cast<uInt>(available);
            gzip_.next_out = out;
            gzip_.avail_out = static_cast<uInt>(room);
            int z = inflate(&gzip_, Z_NO_FLUSH);
            used = available - gzip_.avail_in;
            *made = room - gzip_.avail_out;
            // Z_BUF_ERROR means that this call could make no progress, not that the data is bad;
            // Produce decides whether the input was cut short.
            if (z == Z_STREAM_END) step = Step::StreamEnd;
            else if (z != Z_OK && z != Z_BUF_ERROR) step = Fault(gzip_.msg != nullptr ? gzip_.msg : "zlib error");
            break;
        }
        case Compression::Bzip2: {
            bzip2_.next_in = const_cast<char *>(reinterpret_cast<const char *>(in));
            bzip2_.avail_in = static_cast<unsigned>(available);
            bzip2_.next_out = reinterpret_cast<char *>(out);
            bzip2_.avail_out = static_cast<unsigned>(room);
            int b = BZ2_bzDecompress(&bzip2_);
            used = available - bzip2_.avail_in;
            *made = room - bzip2_.avail_out;
            if (b == BZ_STREAM_END) step = Step::StreamEnd;
            else if (b != BZ_OK)
                step = Fault(b == BZ_MEM_ERROR    ? "out of memory"
                             : b == BZ_DATA_ERROR ? "libbz2: data error"
                                                  : "libbz2 error " + std::to_string(b));
            break;
        }
        case Compression::Xz: {
            xz_.next_in = in;
            xz_.avail_in = available;
            xz_.next_out = out;
            xz_.avail_out = room;
            // With concatenated streams the decoder knows the end only when told the input has ended.
            lzma_ret x = lzma_code(&xz_, rawEnded_ && available == 0 ? LZMA_FINISH : LZMA_RUN);
            used = available - xz_.avail_in;
            *made = room - xz_.avail_out;
            if (x == LZMA_STREAM_END) step = Step::StreamEnd;
            else if (x != LZMA_OK && x != LZMA_BUF_ERROR)
                step = Fault(x == LZMA_MEM_ERROR       ? "out of memory"
                             : x == LZMA_OPTIONS_ERROR ? "options this decoder does not know"
                             : x == LZMA_FORMAT_ERROR  ? "not an xz stream"
                             : x == LZMA_DATA_ERROR    ? "liblzma: data error"
                                                       : "liblzma error " + std::to_string(x));
            break;
        }
        case Compression::Zstd: {
            ZSTD_inBuffer zin{in, available, 0};
            ZSTD_outBuffer zout{out, room, 0};
            // Returns 0 once a frame is decoded and fully flushed, an error code, or else a
            // nonzero hint that more is to come.
            std::size_t z = ZSTD_decompressStream(zstd_, &zout, &zin);
            used = zin.pos;
            *made = zout.pos;
            if (ZSTD_isError(z)) step = Fault(ZSTD_getErrorName(z));
            // zstd goes on to the next frame by itself; a call that moved
            // nothing says nothing of the frame.
            else if (used != 0 || *made != 0) frameOpen_ = z != 0;
            break;
        }
        case Compression::None: break;
        }
        inputAt_ += used;
        return step;
    }

    Step Fault(const std::string &why) {
        Say(std::string("the ") + CompressionName(compression_) + " data is corrupt (" + why + ")");
        return Step::Corrupt;
    }

    // The first message wins, being the nearest to the cause.
    void Say(const std::string &problem) {
        if (problem_.empty()) problem_ = problem;
    }

    // More compressed bytes; false on a read failure.
    // The bytes not yet decoded move to the front: a stream's magic bytes are
    // looked at whole.
    bool Refill() {
        std::size_t kept = inputLength_ - inputAt_;
        std::memmove(input_, input_ + inputAt_, kept);
        inputAt_ = 0;
        inputLength_ = kept;
        uint8_t *into = input_ + kept;
        // Never 0: Refill is called with either nothing kept or fewer than 8 bytes, so a read of 0
        // bytes does mean the end of the input. With 3 bytes kept, space is 131069.
        const std::size_t space = InputBytes - kept;
        uint64_t got = 0;
        if (raw_.kind == SourceKind::Spool && rawOffset_ >= raw_.size) {
            // Past what the spool took while the input was sniffed: straight from the input.
            for (;;) {
                // Cleared so that a host's reader that fails without setting errno is reported as
                // EIO, not with a stale value.
                errno = 0;
                long long n = raw_.reader != nullptr ? raw_.reader(raw_.readerUser, into, space)
                                                     : ::read(raw_.from, into, space);
                if (n < 0 && errno == EINTR && raw_.reader == nullptr) continue;
                if (n < 0) {
                    int error = errno != 0 ? errno : EIO;
                    Say("cannot read: " + PlainError(error));
                    error_ = error;
                    return false;
                }
                // Capped so that a reader claiming more than it was offered cannot push
                // inputLength_ past the buffer.
                got = std::min<uint64_t>(static_cast<uint64_t>(n), space);
                break;
            }
        } else {
            uint64_t want = space;
            // Asks for no more than the spool already holds. If sniffing left 8 bytes there, the
            // first call reads those 8 and the next, at offset 8, goes straight to the input.
            if (raw_.kind == SourceKind::Spool) want = std::min<uint64_t>(want, raw_.size - rawOffset_);
            if (!ReadSource(&raw_, rawOffset_, into, want, &got)) {
                Say(raw_.problem);
                error_ = raw_.error;
                return false;
            }
        }
        rawOffset_ += got;
        inputLength_ += got;
        if (got == 0) rawEnded_ = true;
        return true;
    }

    long long Produce(uint8_t *out, std::size_t room) {
        // finished_ keeps a call after the end from starting a new decoder; it returns 0 again.
        if (!begun_ && !finished_ && !BeginDecoder()) {
            Say(std::string("cannot begin to decompress ") + CompressionName(compression_) + " data (out of memory)");
            errno = ENOMEM;
            return -1;
        }
        std::size_t made = 0;
        // Goes on while nothing has come out, as after a header or an empty stream, because
        // returning 0 would tell the caller that the document has ended.
        while (made == 0 && !finished_) {
            if (inputAt_ == inputLength_ && !rawEnded_ && !Refill()) return -1;
            // Noted before Decode moves inputAt_. A call that uses up the last bytes without
            // output gets another turn, and the input counts as cut short only when a call with no
            // input also yields nothing.
            const bool noInput = inputAt_ == inputLength_;
            std::size_t now = 0;
            Step step = Decode(out, room, &now);
            made += now;
            if (step == Step::Corrupt) {
                errno = EIO;
                return -1;
            }
            if (step == Step::StreamEnd) {
                // Concatenated streams are one document, as the decompressors'
                // own tools read them; bytes after the last that begin no
                // stream are left unread.
                EndDecoder();
                // The next stream's magic may straddle two reads, so at least 8 bytes are gathered
                // unless the input ends first.
                while (inputLength_ - inputAt_ < sizeof(uint64_t) && !rawEnded_)
                    if (!Refill()) return -1;
                if (inputLength_ - inputAt_ >= 4 &&
                    SniffCompression(input_ + inputAt_, inputLength_ - inputAt_) == compression_ && BeginDecoder())
                    continue;
                finished_ = true;
                break;
            }
            if (noInput && rawEnded_ && now == 0) {
                if (compression_ == Compression::Zstd && !frameOpen_) {
                    finished_ = true;
                    break;
                }
                Say(std::string("the ") + CompressionName(compression_) + " data is cut short");
                errno = EIO;
                return -1;
            }
        }
        return static_cast<long long>(made);
    }

    ByteSource *outer_;
    std::string problem_;  // a failure, said by Tell
    int error_ = 0;
    ByteSource raw_;
    Compression compression_;
    uint64_t rawOffset_ = 0;
    bool rawEnded_ = false;
    bool begun_ = false;
    bool finished_ = false;
    bool frameOpen_ = false;
    z_stream gzip_{};
    bz_stream bzip2_{};
    lzma_stream xz_ = LZMA_STREAM_INIT;
    ZSTD_DStream *zstd_ = nullptr;
    std::size_t inputAt_ = 0, inputLength_ = 0;
    // Held inside the object, so a Decompressor is over 128 KiB and belongs on the heap.
    uint8_t input_[InputBytes];

    std::mutex mutex_;
    // Shared by both sides: the reader waits for a filled slot or the end, the producer for a free
    // slot or stop_.
    std::condition_variable changed_;
    std::thread producer_;
    bool started_ = false, stop_ = false, ended_ = false;
    int endError_ = 0;
    Slot slots_[Slots];
    std::size_t head_ = 0, filled_ = 0;
};

void DecompressorDeleter::operator()(Decompressor *decompressor) const { delete decompressor; }

bool OpenDecompressed(ByteSource *source, DecompressorHandle *owner, Compression *compression) {
    *compression = Compression::None;
    // Eight bytes cover the longest magic, which is 6; a shorter document gives a smaller got.
    uint8_t head[8];
    uint64_t got = 0;
    (void)ReadableEnd(source, sizeof head);
    if (!ReadSource(source, 0, head, sizeof head, &got)) return false;
    Compression found = SniffCompression(head, got);
    // Uncompressed input keeps its source as it was, and owner is not set.
    if (found == Compression::None) return true;
    // The Decompressor keeps a pointer to source as well as its former contents, so the ByteSource
    // must stay at this address while it is read.
    auto *decompressor = new (std::nothrow) Decompressor(source, std::move(*source), found);
    if (decompressor == nullptr) {
        *source = ByteSource{};
        source->error = ENOMEM;
        source->problem = "out of memory";
        return false;
    }
    // Owned before the source is reopened, so a failure there still leaves the decompressor and
    // the input it took over to be released by the handle.
    owner->reset(decompressor);
    *compression = found;
    return OpenReaderSource(source, &Decompressor::Read, decompressor);
}
