// One byte range of a document read on its own, the filter's calls
// recorded rather than laid out, with the filter's state at the breaks near
// the range's two ends. Two readings that reach the same offset in the same
// state make the same calls from there on: the join of the ranges (
// reading_join.cpp) takes the left one's calls up to such a place and the
// right one's after it, and lays the whole out in one pass.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document.h"

namespace xmlsift_text {

// Where a reading stopped at a break in a state another reading can be
// compared with and started from.
struct Checkpoint {
    uint64_t at;           // the offset the filter reads on from
    uint16_t streamFlags;  // the save record but its 32-bit position
    uint8_t inSingleQuote;
    uint8_t inDoubleQuote;
    uint64_t event;        // the recorded calls' bytes before it
};

[[nodiscard]] inline bool SameState(const Checkpoint &a, const Checkpoint &b) {
    return a.at == b.at && a.streamFlags == b.streamFlags && a.inSingleQuote == b.inSingleQuote &&
           a.inDoubleQuote == b.inDoubleQuote;
}

// The host's text of a reading at a checkpoint (range_host.h).
struct HostMark {
    uint64_t bytes;       // of the reading's text before it
    uint64_t characters;  // code points of that text
    // Start tags less end tags since the checkpoint before, as the lines
    // layout counts them (never below 0): from OpenBase there, `open` at
    // the mark and `lowest` on the way.
    uint64_t open;
    uint64_t lowest;
    uint32_t charset;     // the converter's character set from it on
    bool markup;          // the host takes the markup report from it on
    bool whole;           // the text since the checkpoint before is the host's own (else the join makes it)
};

// Where a range's count of open elements starts at each mark: far from 0,
// so that it never stops there, and the join can tell what it does to any count.
inline constexpr uint64_t OpenBase = uint64_t{1} << 62;

// The count of open elements after a mark's stretch, from the count before it.
[[nodiscard]] inline uint64_t OpenAfter(uint64_t before, const HostMark &mark) {
    const uint64_t lifted = before + mark.open - OpenBase;  // no end tag finding the count at 0
    const uint64_t floor = mark.open - mark.lowest;         // those that did
    return std::max(before + mark.open < OpenBase ? 0 : lifted, floor);
}

struct Reading {
    uint64_t start = 0;  // the range read
    uint64_t end = 0;
    std::string events;  // the filter's calls (RecordedCall), one after another
    std::vector<Checkpoint> checkpoints;
    // The host's text of the calls, and a mark for each checkpoint, when the
    // reading was asked for it (RangePlan::laidOut); else empty.
    std::string text;
    std::vector<HostMark> marks;
    // A reading of RangePlan::everyBreak: the paragraph breaks before each
    // return of the filter.
    std::vector<uint64_t> returns;
    bool resumed = false;  // begun in the state of origin, a checkpoint of the true reading's
    Checkpoint origin{};
    bool toEnd = false;  // the reading went on to the document's end
    bool withoutReports = false;  // made without the markup report (see RangePlan)
    Checkpoint last{};   // its state when it ended
    uint64_t delivered = 0;  // one past the last byte read
    bool lastReadEmpty = false;

    // Empty again, its memory kept.
    void Clear() {
        std::string kept = std::move(events), keptText = std::move(text);
        std::vector<Checkpoint> keptCheckpoints = std::move(checkpoints);
        std::vector<HostMark> keptMarks = std::move(marks);
        *this = Reading{};
        events = std::move(kept);
        events.clear();
        checkpoints = std::move(keptCheckpoints);
        checkpoints.clear();
        text = std::move(keptText);
        text.clear();
        marks = std::move(keptMarks);
        marks.clear();
        returns.clear();
    }
};

// The recorded calls: a tag byte, then the call's arguments, each a varint
// (7 bits a byte, the low ones first); "bytes" is a varint length and the
// bytes. The text of a run and of markup is the document's own bytes at a
// known offset: it is referred to (RunAt, MarkupAt) and read back from the
// document by the join; only what is not the document's bytes is copied.
// The offsets of Run, RunAt, Markup and MarkupAt, and the charset of Run and
// RunAt, are said against the calls before (CallBase).
enum class RecordedCall : uint8_t {
    Char = 1,     // character
    Special,      // code
    Break,        // kind | answer << 16 (an end-of-data break: whether the data ended)
    Code,         // code
    Property,     // name bytes, value bytes
    Charset,      // charset
    ObjectId,     //
    Object,       // kind, start, length
    Run,          // charset, form, characters, bytes
    Markup,       // kind | flags << 16, start, length, bytes (held by the window, not the document's)
    Range,        // start, end
    Failure,      // status (zigzag), error (zigzag), bytes
    RunAt,        // charset, form, characters, length, offset
    MarkupAt,     // as Markup: its bytes are the document's start..start+length
    MarkupBare,   // as Markup, without its bytes
};

// A varint of value at out (room for 10 bytes): its length.
inline std::size_t PackVarint(char *out, uint64_t value) {
    std::size_t n = 0;
    for (; value >= 0x80; value >>= 7) out[n++] = static_cast<char>(value | 0x80);
    out[n++] = static_cast<char>(value);
    return n;
}

[[nodiscard]] inline uint64_t Zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
[[nodiscard]] inline int64_t Unzigzag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// What the recorded offsets and charsets are said against: where the last
// bytes a call named ended, and the last run's charset. It starts anew at
// every checkpoint (and at the reading's start), where a replay may begin.
struct CallBase {
    uint64_t cursor = 0;
    uint32_t charset = 0;
    explicit CallBase(uint64_t start) : cursor(start) {}
    // An offset as recorded, and back.
    [[nodiscard]] uint64_t Said(uint64_t offset) const { return Zigzag(static_cast<int64_t>(offset - cursor)); }
    [[nodiscard]] uint64_t Offset(uint64_t said) const { return cursor + static_cast<uint64_t>(Unzigzag(said)); }
    // A charset as recorded (0: the last one's), and back.
    [[nodiscard]] uint64_t SaidCharset(uint32_t given) const { return given == charset ? 0 : uint64_t{given} + 1; }
    [[nodiscard]] uint64_t Charset(uint64_t said) const { return said == 0 ? charset : said - 1; }
};

// What a range reading is asked to do.
struct RangePlan {
    uint64_t from = 0;        // where it starts: 0, a cut, or a checkpoint's offset
    bool resume = false;      // from a checkpoint, in its state; else clean, as at a document's start
    Checkpoint state{};
    uint64_t headUntil = 0;   // checkpoints at every break until the filter has read this far
    uint64_t end = 0;         // the range's end: checkpoints again from here
    uint64_t tail = 0;        // it ends at the first checkpoint this far past end
    // Whether the markup report is recorded. The lines layout stops it once
    // the root has begun unless the DOCTYPE declared entities: a range far
    // into the document is read without it, and read again with it if the
    // join finds the read still taking reports there.
    bool reports = true;
    // Whether the reading's thread makes the host's text too (range_host.h):
    // the join has found that the read's routines are the lines layout's
    // plain ones, which a reading without reports can follow.
    bool laidOut = false;
    std::shared_ptr<const DocumentEntities> entities;  // the read's declared ones when the join decided
    // A stop asked at every break, and where the filter returned noted
    // (Reading::returns) rather than kept as checkpoints. It ends at the
    // first return past `until` paragraph breaks. Which breaks the filter
    // returns at (none inside CDATA) shows where a stop ends a serial read.
    bool everyBreak = false;
    uint64_t until = 0;
};

// Whether a range from this offset may be read without the markup report.
[[nodiscard]] inline bool ReportsNeeded(const XsTextDocument *doc, uint64_t from) {
    return from == 0 || doc->layout != XS_TEXT_LAYOUT_LINES || doc->xmp != XS_TEXT_XMP_NONE;
}

// prepared: a read whose reading was prepared (PrepareReading) and that the
// filter reads without conversion. False when the filter cannot open the
// document, or reads it in a character set whose state at a break is not
// all in the save record (ISO-2022-JP switches readers as it goes).
[[nodiscard]] bool ReadRange(const DocumentRead &prepared, const RangePlan &plan, Reading *reading);

// How far past a cut the readings keep checkpoints, for ranges of this size.
[[nodiscard]] uint64_t JoinReach(uint64_t blockBytes);

}  // namespace xmlsift_text
