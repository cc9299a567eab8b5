// A document in an encoding the filter does not read, presented to it as
// UTF-8: the byte-order mark EF BB BF, then the document converted through
// iconv. The filter reads, seeks back and reads again anywhere, so the
// conversion serves any offset: the last stretch converted is kept, and a
// seek further back converts again from the nearest point remembered (one
// every MiB of output; only the start in encodings that keep a shift state).
// Memory stays flat whatever the document's size. A byte that has no
// character in the encoding becomes U+FFFD; a sequence the document ends in
// the middle of, too.
#pragma once

#include <cstdint>
#include <iconv.h>
#include <string>
#include <vector>

namespace xmlsift_cli {

class ConvertedInput {
public:
    ConvertedInput(int fd, std::string from);
    ~ConvertedInput();
    ConvertedInput(const ConvertedInput &) = delete;
    ConvertedInput &operator=(const ConvertedInput &) = delete;

    bool Ready() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Copies at most size bytes of the presented stream from offset pos into
    // data and stores their number in got. False when the file cannot be read.
    bool Read(uint64_t pos, uint8_t *data, uint64_t size, uint64_t *got);

    // The offset in the document of the character whose UTF-8 begins at
    // offset pos of the presented stream (the document's size past its end).
    uint64_t OriginalOffset(uint64_t pos);

    // Byte sequences replaced by U+FFFD, counted once over the part converted.
    uint64_t Replaced() const { return replaced_; }
    // One past the last byte of the document converted so far.
    uint64_t OriginalRead() const { return furthestIn_; }

private:
    struct Checkpoint {
        uint64_t out;  // offset in the converted text (the mark not counted)
        uint64_t in;   // offset in the document, with iconv in its initial state
    };

    bool Step();
    void Restart(const Checkpoint &from);
    const Checkpoint &CheckpointBefore(uint64_t out) const;
    void Trim(uint64_t keepFrom);
    bool Fill(uint64_t at);

    int fd_;
    std::string from_;
    iconv_t cd_;
    iconv_t mapCd_;
    bool stateful_;
    bool ended_ = false;        // the conversion has reached the end of the document
    uint64_t in_ = 0;           // the next document byte to convert
    uint64_t furthestIn_ = 0;   // replacements before it are counted already
    uint64_t replaced_ = 0;
    std::string cache_;         // converted text from cacheStart_ to the conversion's point
    uint64_t cacheStart_ = 0;
    std::vector<Checkpoint> checkpoints_;
    std::vector<char> inBuffer_;
    std::vector<char> outBuffer_;
    Checkpoint mapCursor_{0, 0};  // where OriginalOffset last stopped
};

}  // namespace xmlsift_cli
