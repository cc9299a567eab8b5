// A document read in ranges and joined: where the read's one VwStreamRead
// would be, the range readings' recorded calls are made to the read's own
// routines, each reading's from where it agreed with the one before it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "range_reading.h"

namespace xmlsift_text {

// Whether a prepared read (PrepareReading) can be read in ranges: a document
// read at will, not converted, and not traced.
[[nodiscard]] bool RangesPossible(const DocumentRead *run);

// The readings of consecutive ranges covering the document, in order.
class Readings {
public:
    virtual ~Readings() = default;
    // The k-th (each asked for once), or null when there is none.
    virtual std::unique_ptr<Reading> Take(std::size_t k) = 0;
    // No more are needed: the join ended.
    virtual void Stop() {}
    // Whether the ranges after the first are read with the markup report,
    // as the read has shown by the end of the first one's range, and whether
    // their threads make the host's text too (RangePlan::laidOut); said
    // again for the ranges not begun yet when the read changes its mind.
    virtual void Decide(bool reports, bool laidOut, std::shared_ptr<const DocumentEntities> entities) {
        static_cast<void>(reports);
        static_cast<void>(laidOut);
        static_cast<void>(entities);
    }
    // A reading the join is through with: its memory may serve another.
    virtual void Recycle(std::unique_ptr<Reading> reading) { reading.reset(); }
};

// The readings of this process's threads (threads.cpp).
[[nodiscard]] std::unique_ptr<Readings> ThreadReadings(const DocumentRead *run, uint32_t threads);

// Installed on a prepared read before its filter instance is made: the read
// then reads through the readings. The read's filter becomes this object's
// copy of it, which notes the routines the read registers.
class JoinedRead {
public:
    JoinedRead(DocumentRead *run, std::unique_ptr<Readings> readings);
    ~JoinedRead();
    JoinedRead(const JoinedRead &) = delete;
    JoinedRead &operator=(const JoinedRead &) = delete;

    // The filter's routines as the read registered them, by id.
    static constexpr std::size_t RoutineIds = VW_EMIT_TEXT_RUN + 1;
    std::array<VwRoutine, RoutineIds> routines{};
    const FilterEntries *real;
    bool ended = false;    // the readings are through
    VwSaveRecord last{};   // the state the last reading ended in

private:
    static uint16_t Read(DocumentRead *run, FilterInstance *inst);
    uint16_t Join();
    // A range read again from a checkpoint the join reached, to end and on as far as a join with the next needs.
    std::unique_ptr<Reading> ReadOn(const Checkpoint &state, const Reading &covering, uint64_t end);
    // Makes the recorded calls [from, to) of a reading; true when the filter would have returned there.
    bool Replay(const Reading &reading, uint64_t from, uint64_t to);
    // The same, the text of whole stretches between the reading's marks handed over from the reading's own.
    bool Lay(const Reading &reading, uint64_t from, uint64_t to);
    bool LaidOut(const Reading &reading, std::size_t from, std::size_t to);
    // Whether the read's routines are ones a range's thread can follow (range_host.h).
    [[nodiscard]] bool Followable() const;
    // A copy of the read's declared entities as they stand, for the ranges' threads.
    [[nodiscard]] std::shared_ptr<const DocumentEntities> Entities() const;
    // Whether the filter returns at a reading's paragraph-th paragraph break
    // since a checkpoint (end(): since its start): a stop asked there ends the read.
    bool Returns(const Reading &reading, std::vector<Checkpoint>::const_iterator since, uint64_t paragraph);
    // The document's bytes [offset, offset + length) that a recorded call
    // refers to, valid until the next call; null when the document no longer
    // holds them.
    const uint8_t *DocumentBytes(uint64_t offset, uint64_t length);

    DocumentRead *run_;
    std::unique_ptr<Readings> readings_;
    FilterEntries entries_;
    JoinedRead *outer_;
    // While calls are made again after a stop asked inside laid-out text: the
    // text position from which a break is the one that ends the read.
    uint64_t stopFrom_ = UINT64_MAX;
    // The last reading of every break (Returns): of which reading, from
    // which offset of its calls.
    std::unique_ptr<Reading> returns_;
    const Reading *returnsOf_ = nullptr;
    uint64_t returnsStart_ = 0;
    uint64_t returnsFrom_ = 0;
    std::vector<uint8_t> held_;  // the document's bytes from heldAt_, read ahead
    uint64_t heldAt_ = 0;
    uint64_t heldCount_ = 0;
};

}  // namespace xmlsift_text
