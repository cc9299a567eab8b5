// Recorder: the host's output routines, recording every call the filter makes.
//
//   Recorder rec;
//   rec.Register(inst);      // VwLocalUp, VwSetUser(&rec, cookie) and VwSetSoRtn for all 15 ids
//   ... VwStreamSection / VwStreamRead ...
//   EXPECT_EQ(rec.trace, (Log{"StartSection(0,0,0)", "SetCharset(0x14b00000)", ...}));
//   EXPECT_EQ(rec.Flow(), "Caf\u00e9 & more\n");
//
// Trace lines (decimal unless noted):
//   EmitChar(233)  EmitSpecialChar(1)  EmitBreak(1)  (a nonzero second argument shows as EmitBreak(1,z))
//   StartSection(0,0,0)  ReportCode(9)  StartRead(1,0)  SetCharset(0x14b00000)  SetSectionOption(0x8000)
//   StartProperties(0x80400000,0x10000000,0)  EndProperties(0x80400000,0x10000000)
//   GetObjectId()=7  EmitObject(7)  (EmitObject(7,z) when the second argument is not 0)
//   DefineObject(8,100,900)  EndObjectDefinition()  PutProperty(dc:title,Hello)
//   ReportMarkup(start,10,13) (kinds start end empty comment cdata pi decl; ",cut" when cut short),
//   only after RegisterMarkupReport or with ReadOptions.reportMarkup; each report also goes to markups
// Every call also checks user1/user2 against the registered values; a mismatch
// fails the test and adds "BadUser(user1,user2)" to the trace.
//
// EmitBreak answers (the first rule that applies):
//   1. breakAnswers, consumed front to back, one per break of any kind;
//   2. onBreak(kind, number of this break counting all kinds from 1), when set;
//   3. kind 2 (end of data): nonzero (1) at the stopAtEndOfData-th end-of-data break
//      (default 1), 0 before it; kind 1: 0.
//   A guard answers 1 after 10000 end-of-data breaks in a row and fails the test.
//
// Flow(): the text and its breaks as one string: EmitChar as the code unit in
// UTF-8 (a native double-byte value lead*256+trail shows as that code point;
// a lone surrogate as {D800}), EmitSpecialChar(1) as '\t', (14) as "{/}",
// others as "{S n}", EmitBreak(1) as '\n', EmitBreak(2) as "{EOD}". Other calls are left out.
//
// ReadDocument(bytes, options) opens, sections and reads a whole document and
// returns everything recorded; see ReadOptions. options.readMode = UT_READ_MODE_REPAIR
// reads it in repair mode. DescribeDifference(a, b) tells where two traces part.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/memory_input.h"
#include "xmlsift.h"

namespace xmlsift_test {

inline constexpr VwHostValue RecorderCookie = 0x5EC0DE42u;

// One markup report as the host saw it; bytes copied when it had them.
struct MarkupSeen {
    uint16_t kind;
    uint16_t flags;
    uint64_t start;
    uint64_t end;
    bool hasBytes;
    uint32_t length;
    std::string bytes;
};

class Recorder {
public:
    Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    ~Recorder();

    // VwLocalUp(inst, &out, inst), VwSetUser(this, RecorderCookie, inst), then
    // VwSetSoRtn for every id below (the fourteen the filter calls, and 51).
    void Register(FilterInstance *inst);
    // The same for the given ids only; localUp = false skips VwLocalUp.
    void RegisterIds(FilterInstance *inst, std::initializer_list<uint16_t> ids, bool localUp = true);
    // VwSetSoRtn(VW_REPORT_MARKUP, ...): the reports join the trace.
    void RegisterMarkupReport(FilterInstance *inst);
    // VwSetSoRtn(VW_EMIT_TEXT_RUN, ...): each run joins the trace as one
    // EmitChar per character (a record that breaks the run's rules as
    // BadTextRun(form,length,characters,charset)), and counts in textRuns.
    void RegisterTextRuns(FilterInstance *inst);
    // The recording routine of an id (null for an id it has none for).
    [[nodiscard]] static VwRoutine RoutineFor(uint16_t id);
    static const std::vector<uint16_t> &AllIds();

    // --- what was recorded ---
    Log trace;
    std::u16string chars;  // every EmitChar, in order
    std::vector<MarkupSeen> markups;  // every markup report, in order
    int textRuns = 0;                 // runs received
    int decodedRuns = 0;              // those of a form other than one byte each
    uint32_t charsetInForce = 0;      // the last SetCharset
    [[nodiscard]] std::string Flow() const { return flow_; }
    [[nodiscard]] std::string Latin1() const;  // chars as bytes; values above 0xFF as {U+XXXX}
    [[nodiscard]] Log TraceWithout(std::initializer_list<std::string_view> prefixes) const;
    [[nodiscard]] Log TraceOnly(std::initializer_list<std::string_view> prefixes) const;
    [[nodiscard]] size_t Count(std::string_view prefix) const;
    void Clear();  // forgets trace, chars and flow (not the break counters)

    // --- EmitBreak answers ---
    std::deque<uint16_t> breakAnswers;
    std::function<uint16_t(uint16_t kind, int breakNumber)> onBreak;
    int stopAtEndOfData = 1;
    int breaks = 0;            // every EmitBreak so far
    int endOfDataBreaks = 0;   // kind 2 so far

    // --- other answers ---
    uint32_t nextObjectId = 7;  // GetObjectId stores this, then increments it

    // For the recording routines themselves.
    void Record(std::string line, VwHostValue user1, VwHostValue user2);
    void AddFlow(std::string_view text) { flow_ += text; }
    [[nodiscard]] uint16_t AnswerBreak(uint16_t kind);
    [[nodiscard]] static Recorder *Find(VwHostValue user1);

private:
    std::string flow_;
    int endOfDataInARow_ = 0;
};

// One UTF-16 code unit as UTF-8; a lone surrogate as {D800}. The form Flow() uses.
void AppendUtf8(std::string &out, uint16_t unit);

struct ReadOptions {
    std::optional<uint32_t> windowKib;  // set option 112 for the run, then restore it
    std::optional<uint32_t> readMode;   // set option 113 for the run, then restore it
    // After the open, the window is cut to this many bytes (CutWindow, the
    // internal test hook): every read then refills that often. 0: as opened.
    uint32_t windowBytes = 0;
    uint32_t openFlags = 0;             // VwStreamOpenInfo.openFlags
    bool reportMarkup = false;          // register the markup report too
    bool textRuns = false;              // register the run routine too
    uint16_t fileId = 2001;
    // Every break answers nonzero and the host calls VwStreamRead again, until
    // the endOfDataBreaks-th end-of-data break; otherwise one read, answering 0
    // to every break until that end-of-data break.
    bool resumeAtEveryBreak = false;
    // Between resumed reads: VwStreamTell, VwGetData, VwSetData of the same bytes, VwStreamSeek.
    bool saveAndRestore = false;
    int endOfDataBreaks = 1;
    int maxReads = 100000;  // a guard: the run fails the test beyond it
};

struct ReadResult {
    int32_t openStatus = 0;
    uint32_t outputCharset = 0;  // VwStreamOpenInfo.outputCharset after the open
    int32_t sectionStatus = 0;
    std::vector<uint16_t> readResults;  // one per VwStreamRead
    Log trace;                          // the Recorder's trace
    std::u16string chars;
    std::vector<MarkupSeen> markups;
    int textRuns = 0;
    int decodedRuns = 0;
    std::string flow;
    Log inputLog;  // the MemoryInput's log
    VwSaveRecord finalRecord{};  // VwGetData after the last read
};

// Runs a whole document. When the open fails (nonzero status other than 9),
// nothing is sectioned or read. The instance is closed and freed.
ReadResult ReadDocument(std::string_view bytes, const ReadOptions &options = {});
ReadResult ReadDocument(MemoryInput &input, const ReadOptions &options = {});

// "" when the two logs are equal; otherwise where they first differ, with the
// lines around it, for a failure message.
std::string DescribeDifference(const Log &expected, const Log &actual);

// Sets option 112 (input window, KiB) for a scope and restores the earlier
// value (an option never set comes back as the default of 2).
class ScopedWindowKib {
public:
    explicit ScopedWindowKib(uint32_t kib);
    ScopedWindowKib(const ScopedWindowKib &) = delete;
    ScopedWindowKib &operator=(const ScopedWindowKib &) = delete;
    ~ScopedWindowKib();

private:
    uint32_t saved_ = 2;
};

// Sets option 113 (read mode, UT_READ_MODE_EXACT or UT_READ_MODE_REPAIR) for
// a scope and restores the earlier value (never set comes back as exact).
class ScopedReadMode {
public:
    explicit ScopedReadMode(uint32_t mode);
    ScopedReadMode(const ScopedReadMode &) = delete;
    ScopedReadMode &operator=(const ScopedReadMode &) = delete;
    ~ScopedReadMode();

private:
    uint32_t saved_ = 0;
};

// An instance from VwAllocProc, closed (VwStreamClose) and freed on scope exit.
struct OwnedInstance {
    OwnedInstance();
    OwnedInstance(const OwnedInstance &) = delete;
    OwnedInstance &operator=(const OwnedInstance &) = delete;
    ~OwnedInstance();
    FilterInstance *get() const { return inst; }
    operator FilterInstance *() const { return inst; }
    FilterInstance *inst;
};

}  // namespace xmlsift_test
