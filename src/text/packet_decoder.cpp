#include "packet_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "xmlsift.h"

namespace xmlsift_text {
namespace {

constexpr uint64_t ChunkBytes = 64 * 1024;
constexpr char Replacement[] = "\xEF\xBF\xBD";
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

struct PacketCharset {
    uint32_t id;
    const char *iconvName;
};

// The document's bytes, not the characters the filter passes: an ISO-2022-JP
// document still holds its escapes, which the filter's own reading turns into
// EUC-JP pairs.
#define XMLSIFT_PACKET_CHARSET_(name, declared, id, reader, iconv) \
    {id, id == VW_CHARSET_ISO_2022_JP ? "ISO-2022-JP" : iconv},
constexpr PacketCharset PacketCharsets[] = {VW_NATIVE_CHARSETS(XMLSIFT_PACKET_CHARSET_)};
#undef XMLSIFT_PACKET_CHARSET_

}  // namespace

const char *PacketEncoding(const std::string &used, uint32_t charset, unsigned *unit) {
    *unit = 1;
    if (used == "utf-16le" || used == "utf-16be") {
        *unit = 2;
        return used == "utf-16le" ? "UTF-16LE" : "UTF-16BE";
    }
    if (used == "utf-8") return nullptr;
    for (const PacketCharset &row : PacketCharsets)
        if (row.id == charset) return row.iconvName;
    return nullptr;
}

PacketDecoder::PacketDecoder(ByteSource *source, uint64_t start, uint64_t end, const char *from, unsigned unit)
    : source_(source), start_(start), end_(end), unit_(unit), cd_(iconv_open("UTF-8", from)), in_(start) {}

PacketDecoder::~PacketDecoder() {
    if (Ready()) iconv_close(cd_);
}

void PacketDecoder::Restart() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    in_ = start_;
    pending_.clear();
    out_.clear();
    outAt_ = 0;
    ended_ = false;
    begun_ = false;
}

bool PacketDecoder::Read(uint64_t pos, uint8_t *data, uint64_t size, uint64_t *got) {
    *got = 0;
    if (pos < outAt_) Restart();
    while (*got < size) {
        if (pos >= outAt_ + out_.size()) {
            // Handed out (or skipped): dropped, so that memory stays one chunk's.
            outAt_ += out_.size();
            out_.clear();
            if (ended_) return true;
            if (!Fill()) return false;
            continue;
        }
        const uint64_t from = pos - outAt_;
        const uint64_t n = std::min<uint64_t>(size - *got, out_.size() - from);
        std::memcpy(data + *got, out_.data() + from, n);
        *got += n;
        pos += n;
    }
    return true;
}

bool PacketDecoder::Fill() {
    const uint64_t want = std::min(ChunkBytes, end_ - in_);
    uint64_t got = 0;
    if (want > 0) {
        const size_t at = pending_.size();
        pending_.resize(at + want);
        const bool ok = ReadSource(source_, in_, reinterpret_cast<uint8_t *>(pending_.data() + at), want, &got);
        pending_.resize(at + got);
        in_ += got;
        if (!ok) return false;
    }
    // A document that ends before the packet does (it shrank) ends the packet there.
    Convert(got == 0);
    if (got == 0) ended_ = true;
    if (!begun_) MarkBegin();
    return true;
}

void PacketDecoder::Convert(bool final) {
    char chunk[4096];
    char *in = pending_.data();
    size_t inLeft = pending_.size();
    while (inLeft > 0) {
        char *dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t done = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
        out_.append(chunk, sizeof chunk - dstLeft);
        if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
        if (errno == EINVAL && !final) break;  // completed by the next read
        const size_t skip = std::min<size_t>(unit_, inLeft);
        out_.append(Replacement);
        in += skip;
        inLeft -= skip;
        if (errno == EINVAL) inLeft = 0;  // cut by the packet's end: one replacement
    }
    pending_.erase(0, pending_.size() - inLeft);
    if (final) {
        char *dst = chunk;
        size_t dstLeft = sizeof chunk;
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out_.append(chunk, sizeof chunk - dstLeft);
    }
}

// The begin value names the packet's encoding by the byte-order mark written
// in it; in a single-byte or multibyte document it holds whatever bytes the
// writer put (often the UTF-8 mark's, which decode to other characters).
void PacketDecoder::MarkBegin() {
    static constexpr char Header[] = "<?xpacket begin=";
    constexpr size_t HeaderLength = sizeof Header - 1;
    // The value is a few bytes: a first chunk that does not show its end is not a header.
    constexpr size_t Within = 64;
    if (out_.size() < HeaderLength + 2 && !ended_) return;
    begun_ = true;
    if (outAt_ != 0 || out_.compare(0, HeaderLength, Header) != 0 || out_.size() < HeaderLength + 2) return;
    const char quote = out_[HeaderLength];
    if (quote != '"' && quote != '\'') return;
    const size_t close = out_.find(quote, HeaderLength + 1);
    if (close == std::string::npos || close > HeaderLength + Within) return;
    out_.replace(HeaderLength + 1, close - HeaderLength - 1, ByteOrderMark);
}

}  // namespace xmlsift_text
