// A document in an encoding the filter does not read, presented to it as
// UTF-8: the byte-order mark EF BB BF, then the document converted through
// iconv. The filter reads, seeks back and reads again anywhere, so the
// conversion serves any offset: the last stretch converted is kept, and a
// seek further back converts again from the nearest restart point
// remembered (about one every MiB of output, see restart_points.h), so that
// a seek costs at most that much. Memory stays flat whatever the document's
// size (16 bytes a MiB). A code unit that has no character in the encoding
// (a byte, or the 2 or 4 bytes of UTF-16 and UTF-32) becomes one U+FFFD; a
// sequence the document ends in the middle of, too. At the end the
// converter gives out what it held back.
#pragma once

#include <cstdint>
#include <iconv.h>
#include <string>
#include <vector>

#include "byte_source.h"
#include "restart_points.h"

namespace xmlsift_text {

class ConvertedInput {
public:
    ConvertedInput(ByteSource *source, std::string from);
    ~ConvertedInput();
    ConvertedInput(const ConvertedInput &) = delete;
    ConvertedInput &operator=(const ConvertedInput &) = delete;

    bool Ready() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Copies at most size bytes of the presented stream from offset pos into
    // data and stores their number in got. False when the document cannot be read.
    bool Read(uint64_t pos, uint8_t *data, uint64_t size, uint64_t *got);

    // The offset in the document of the character whose UTF-8 begins at
    // offset pos of the presented stream (the document's size past its end).
    uint64_t OriginalOffset(uint64_t pos);

    // Code units or sequences replaced by U+FFFD, counted once over the part converted.
    uint64_t Replaced() const { return replaced_; }
    // One past the last byte of the document converted so far.
    uint64_t OriginalRead() const { return furthestIn_; }

private:
    struct Checkpoint {
        uint64_t out;  // offset in the converted text (the mark not counted)
        uint64_t in;   // offset in the document, with iconv in its initial state
    };
    // Where a mapping walk stands, with its own converter in the state the
    // document's bytes before `at.in` leave it in. Several are kept, so that
    // a host asking for a packet's end and then its start walks each stretch once.
    struct MapCursor {
        Checkpoint at{0, 0};
        iconv_t cd = reinterpret_cast<iconv_t>(-1);
        uint64_t lastUse = 0;
    };
    static constexpr std::size_t MapCursors = 4;

    bool Step();
    std::size_t RestartWithin(std::size_t length) const;
    void Restart(const Checkpoint &from);
    void Walk(MapCursor &cursor, uint64_t target);
    const Checkpoint &CheckpointBefore(uint64_t out) const;
    void Trim(uint64_t keepFrom);
    bool Fill(uint64_t at);

    ByteSource *source_;
    std::string from_;
    ConversionPlan plan_;
    iconv_t cd_;
    ShiftTracker tracker_;      // the main conversion's state at in_
    bool ended_ = false;        // the conversion has reached the end of the document
    uint64_t in_ = 0;           // the next document byte to convert
    uint64_t furthestIn_ = 0;   // replacements before it are counted already
    uint64_t replaced_ = 0;
    std::string cache_;         // converted text from cacheStart_ to the conversion's point
    uint64_t cacheStart_ = 0;
    std::vector<Checkpoint> checkpoints_;
    std::vector<char> inBuffer_;
    std::vector<char> outBuffer_;
    MapCursor cursors_[MapCursors];
    uint64_t mapUses_ = 0;
    std::vector<char> mapIn_;
    std::vector<char> mapOut_;
};

}  // namespace xmlsift_text
