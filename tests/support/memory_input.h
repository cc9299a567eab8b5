// MemoryInput: the ByteInput of byte_input.h over bytes held in memory, logging every call.
//
//   MemoryInput input("<a>text</a>");
//   VwStreamOpen(input.host(), 2001, 0, &info, inst);   // host() is the HostInput*
//   EXPECT_EQ(input.log(), (Log{"IoQuery(24,0)=0", "IoTell64()=0 offset=0", ...}));
//
// Log lines, one per call, "Name(arguments)=result" (numbers in decimal):
//   IoQuery(24,0)=0                 id, arg = answer
//   IoTell()=0 offset=5             IoTell64()=0 offset=5       result, the offset stored
//   IoSeek(0,2048)=0                IoSeek64(0,2048)=0          mode, offset = result
//   IoRead(2048)=0 count=5          size asked = result, the count reported
//   IoRead(2048)=1                  a failed read (count not written)
//   IoClose()=0                     IoClose on this object itself
//   IoOpenRange(8,100,1000,1)=0 range=1     kind, start, end, flags = result; the range's number
//   IoClose(range=1)=0              a range object closed (logged in its parent's log)
// A range object is a MemoryInput of its own over bytes [start, end) of its
// parent (clamped to the parent's bytes); its own reads go to its own log
// (ranges()[i]->log()).
//
// Switches (all "from now on"; a count k means the k-th such call from now, 1 = the next):
//   FailRead(k) / FailSeek(k)   that one call answers 1 (seeks count IoSeek and IoSeek64 together)
//   FailEveryRead(true)         every read answers 1 until switched off
//   Without64Bit()              IoSeek64 and IoTell64 are null
//   SetQueryAnswer(n)           IoQuery answers n (default 0: 64-bit positioning allowed)
//   SetOverReport(extra)        a read that delivers bytes reports count = size asked + extra
//   SetReadLimit(n)             a read delivers at most n bytes (short reads; 0 = no limit)
//   FailOpenRange(true)         IoOpenRange answers 1 and makes no range
//   MoveTo(offset)              moves the object's position behind the filter's back (not logged)
//   Append(bytes)               the stream grows
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_input.h"
#include "xmlsift.h"

namespace xmlsift_test {

using Log = std::vector<std::string>;

class MemoryInput {
public:
    explicit MemoryInput(std::string_view bytes = {});
    MemoryInput(const MemoryInput &) = delete;
    MemoryInput &operator=(const MemoryInput &) = delete;
    ~MemoryInput();

    [[nodiscard]] HostInput *host() { return &object_.plain.io; }

    // --- contents and position ---
    void Append(std::string_view more);
    [[nodiscard]] const std::string &bytes() const { return bytes_; }
    [[nodiscard]] uint64_t position() const { return object_.plain.position; }
    void MoveTo(uint64_t offset) { object_.plain.position = offset; }

    // --- the log ---
    [[nodiscard]] const Log &log() const { return log_; }
    Log TakeLog();  // the log so far, then an empty log
    void ClearLog() { log_.clear(); }
    [[nodiscard]] size_t CountCalls(std::string_view prefix) const;  // lines starting with prefix
    [[nodiscard]] std::string LogText() const;                       // the lines joined by '\n'

    // --- switches ---
    void FailRead(uint32_t kth) { failReadIn_ = kth; }
    void FailSeek(uint32_t kth) { failSeekIn_ = kth; }
    void FailEveryRead(bool on) { failEveryRead_ = on; }
    void Without64Bit();
    void SetQueryAnswer(int32_t answer) { queryAnswer_ = answer; }
    void SetOverReport(uint32_t extra) { overReport_ = extra; }
    void SetReadLimit(uint32_t bytes) { readLimit_ = bytes; }
    void FailOpenRange(bool on) { failOpenRange_ = on; }

    // --- range objects made through IoOpenRange ---
    [[nodiscard]] const std::vector<std::unique_ptr<MemoryInput>> &ranges() const { return ranges_; }
    [[nodiscard]] size_t OpenRangeCount() const;  // made and not yet closed
    [[nodiscard]] bool closed() const { return closed_; }

private:
    // What the filter holds: the plain input over bytes_ (its record first,
    // its owner the way back to us), then a mark that it is ours.
    struct Object {
        ByteInput plain;
        uint32_t magic;
    };
    static MemoryInput *From(HostInput *io);
    static int32_t Close(HostInput *self);
    static int32_t Read(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count);
    static int32_t Seek(HostInput *self, uint16_t mode, uint32_t offset);
    static int32_t Tell(HostInput *self, uint32_t *offset);
    static int32_t Query(HostInput *self, uint32_t id, uint32_t arg);
    static int32_t OpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags);
    static int32_t Seek64(HostInput *self, uint16_t mode, int64_t offset);
    static int32_t Tell64(HostInput *self, int64_t *offset);

    int32_t SeekTo(const char *name, uint16_t mode, int64_t offset);
    [[nodiscard]] bool CountDown(uint32_t *counter);
    void Note(std::string line) { log_.push_back(std::move(line)); }

    Object object_{};
    std::string bytes_;
    Log log_;
    uint32_t failReadIn_ = 0;
    uint32_t failSeekIn_ = 0;
    bool failEveryRead_ = false;
    int32_t queryAnswer_ = 0;
    uint32_t overReport_ = 0;
    uint32_t readLimit_ = 0;
    bool failOpenRange_ = false;
    std::vector<std::unique_ptr<MemoryInput>> ranges_;
    MemoryInput *parent_ = nullptr;
    size_t rangeNumber_ = 0;
    bool closed_ = false;
};

}  // namespace xmlsift_test
