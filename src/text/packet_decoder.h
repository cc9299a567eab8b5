// An XMP packet of a document the filter reads in a character set other than
// UTF-8, given to the metadata library in UTF-8: the packet's bytes decoded
// through iconv as they are read, with the header's begin value made the
// byte-order mark U+FEFF (the packet is UTF-8 now, whatever that value was
// in the document). A sequence with no character becomes U+FFFD, one unit of
// the encoding at a time; so does one the packet ends in the middle of.
#pragma once

#include <cstdint>
#include <iconv.h>
#include <string>

#include "byte_source.h"

namespace xmlsift_text {

class PacketDecoder {
public:
    // The packet is bytes start to end of source, in the iconv encoding from,
    // whose code units are unit bytes wide.
    PacketDecoder(ByteSource *source, uint64_t start, uint64_t end, const char *from, unsigned unit);
    ~PacketDecoder();
    PacketDecoder(const PacketDecoder &) = delete;
    PacketDecoder &operator=(const PacketDecoder &) = delete;

    bool Ready() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Copies at most size bytes of the UTF-8 packet from offset pos into data,
    // *got their count (fewer at its end). False when the document cannot be read.
    bool Read(uint64_t pos, uint8_t *data, uint64_t size, uint64_t *got);

private:
    void Restart();
    bool Fill();
    void Convert(bool final);
    void MarkBegin();

    ByteSource *source_;
    uint64_t start_, end_;
    unsigned unit_;
    iconv_t cd_;
    uint64_t in_ = 0;         // the next document byte to read
    std::string pending_;     // bytes read, not yet converted (a sequence cut by a read)
    std::string out_;         // UTF-8 not yet handed out, from offset outAt_ of the packet
    uint64_t outAt_ = 0;
    bool ended_ = false;
    bool begun_ = false;      // the header's begin value has been looked at
};

// The iconv name and unit width of a character set the filter announces, for
// decoding a packet's bytes; null for one that needs no decoding (UTF-8) or
// that the host does not know. used: the encoding decoded ("utf-16le" ...).
const char *PacketEncoding(const std::string &used, uint32_t charset, unsigned *unit);

}  // namespace xmlsift_text
