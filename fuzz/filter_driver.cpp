/*
 * Runs the filter over one document as a host whose behaviour a Config chooses, and aborts when a
 * call breaks a rule checked here. RunFuzzInput splits the input into Config and document;
 * ReadDocument has RunOnce read that document up to three times, with a fresh Host for each run.
 * The input object and the output routines find their Host through the record pointer or user1,
 * check the arguments and the moment of the call, and store output as tokens. Compare then holds
 * the token lists of two runs against each other. The flags inSection, inRead and lastWasBreak
 * carry the calling order between RunOnce and the routines.
 */
#include "filter_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qorfut.h"
#include "qorut.h"
#include "support/byte_input.h"
#include "support/run_decoder.h"
#include "xmlsift.h"

namespace fuzz {
namespace {

[[noreturn]] void Fail(const char *what, unsigned long long a = 0, unsigned long long b = 0,
                       unsigned long long c = 0) {
    std::fprintf(stderr, "filter check failed: %s (%llu, %llu, %llu)\n", what, a, b, c);
    std::abort();
}

// Output events, recorded for the comparison of two runs.
enum Event : uint64_t {
    EvChar = 1,
    EvSpecial,
    EvParagraph,
    EvEndMidDocument,
    EvCharset,
    EvReport,
    EvObjectId,
    EvDefineObject,
    EvEndObject,
    EvEmitObject,
    EvRange,
    EvStartProperties,
    EvEndProperties,
};

// The event lies from bit 56 up, a from bit 28 and b below it: EvDefineObject (8) with start 5 and
// length 3 gives 0x0800000050000003. Nothing is masked, so a and b have to be below 2^28 to stay
// apart.
uint64_t Token(Event e, uint64_t a = 0, uint64_t b = 0) { return (uint64_t{e} << 56) | (a << 28) | b; }

struct Host;

// The test kit's ByteInput, with the host's checks of how the filter uses it.
struct Input {
    ByteInput plain;  // first: the filter sees only its record
    Host *host;
    bool isRange;
};

// The state of a single run. RunOnce does not reset the events or counters, so a second run needs
// a new Host.
struct Host {
    Config config;
    const uint8_t *doc = nullptr;
    uint64_t size = 0;
    FilterInstance *inst = nullptr;
    Input input{};
    std::vector<uint64_t> events;
    bool recording = true;  // until the first end-of-data break at the end of the document
    // Read state.
    bool inSection = false;
    // Set by StartRead and cleared by RunOnce after the read returns, so that output between reads
    // is noticed.
    bool inRead = false;
    bool lastWasBreak = false;
    uint16_t lastAnswer = 0;
    uint64_t endsAtEnd = 0;
    uint64_t endsMid = 0;
    uint64_t breaks = 0;
    uint64_t openRanges = 0;
    std::vector<uint64_t> rangeStarts;  // packets are few: a list is enough
    int32_t openStatus = 0;
    // Starts at the same number in every run, so that object ids compare equal between runs.
    uint32_t nextObjectId = 100;
};

Host *HostOf(VwHostValue user1) { return reinterpret_cast<Host *>(user1); }
// The cast needs the record at the very start of Input: plain has to stay the first member here,
// and io the first in ByteInput.
Input *InputOf(HostInput *io) { return reinterpret_cast<Input *>(io); }

// ---- the host input object ----

int32_t IoClose(HostInput *self) {
    Input *in = InputOf(self);
    if (!in->isRange) Fail("IoClose called on the document's own input object");
    // The count goes down before the delete because host is reached through the object being
    // deleted. Ranges come from new in IoOpenRange, while the document's input is a member of Host
    // and must not be deleted.
    --in->host->openRanges;
    delete in;
    return 0;
}

// Short reads stand for a host that delivers less than asked; ranges are read whole.
int32_t IoRead(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count) {
    Input *in = InputOf(self);
    uint32_t chunk = in->host->config.readChunk;
    // A chunk of 0 sets no limit. With a chunk of 7, a request for 4096 bytes gets at most 7, and
    // count tells the filter so.
    if (!in->isRange && chunk != 0 && size > chunk) size = chunk;
    return ByteInputRead(self, data, size, count);
}

int32_t IoSeek(HostInput *self, uint16_t mode, uint32_t offset) {
    if (mode != VW_SEEK_FROM_START) Fail("IoSeek with a mode other than 0", mode);
    return ByteInputSeek(self, mode, offset);
}

int32_t IoQuery(HostInput *self, uint32_t id, uint32_t) {
    Input *in = InputOf(self);
    if (id != VW_QUERY_64BIT_POSITIONING) return 1;
    // Zero accepts 64-bit positioning. A refusal leaves the two 64-bit slots filled, a different
    // case from without64Bit, which sets them to null.
    return in->host->config.queryRefuses64 ? 1 : 0;
}

int32_t IoSeek64(HostInput *self, uint16_t mode, int64_t offset) {
    if (mode != VW_SEEK_FROM_START) Fail("IoSeek64 with a mode other than 0", mode);
    if (offset < 0) Fail("IoSeek64 to a negative offset", static_cast<unsigned long long>(offset));
    return ByteInputSeek64(self, mode, offset);
}

void InitInput(Input *in, Host *host, const uint8_t *bytes, uint64_t size, bool isRange) {
    ByteInputInit(&in->plain, bytes, size);
    // Replaces the record after ByteInputInit, so that calls pass through the checks above.
    // IoOpenRange stays null here and RunOnce fills it for the document alone, so a range cannot
    // open a further range.
    in->plain.io = HostInput{&IoClose, &IoRead, nullptr, &IoSeek, &ByteInputTell, &IoQuery, nullptr, &IoSeek64,
                             &ByteInputTell64};
    in->host = host;
    in->isRange = isRange;
}

int32_t IoOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags) {
    if (record == nullptr || range == nullptr) Fail("IoOpenRange without a record or a result variable");
    Input *parent = InputOf(record->io);
    if (parent == nullptr || parent->isRange) Fail("IoOpenRange record names no document input");
    Host *host = parent->host;
    if (!host->inRead) Fail("IoOpenRange outside a read");
    if (kind != VW_RANGE_KIND_XMP || flags != VW_RANGE_FLAGS_XMP) Fail("IoOpenRange arguments", kind, flags);
    if (!(record->start <= record->end && record->end <= parent->plain.size))
        Fail("IoOpenRange range outside the document", record->start, record->end, parent->plain.size);
    // Recorded before the refusal below, so that a repeated request counts in the comparison as
    // well.
    if (host->recording) host->events.push_back(Token(EvRange, record->start, record->end));
    // As a host should: a range from a start already opened is refused, so a
    // packet's properties are read once however many trailers follow it.
    for (uint64_t start : host->rangeStarts)
        if (start == record->start) return 1;
    host->rangeStarts.push_back(record->start);
    auto *in = new Input;
    // The range points into the document's bytes without copying them: start 100 and end 340 give
    // an input of 240 bytes whose offset 0 is byte 100 of the document.
    InitInput(in, host, parent->plain.bytes + record->start, record->end - record->start, true);
    ++host->openRanges;
    *range = &in->plain.io;
    return 0;
}

// ---- output routines ----

void Record(Host *host, uint64_t token) {
    // The number shown is the event, taken back out of the token's top byte.
    if (!host->inRead) Fail("output routine called outside a read", token >> 56);
    host->lastWasBreak = false;
    if (host->recording) host->events.push_back(token);
}

void EmitChar(uint16_t ch, VwHostValue user1, VwHostValue) { Record(HostOf(user1), Token(EvChar, 0, ch)); }

// A run, decoded by its form, records the characters it stands for.
void EmitTextRun(const VwTextRun *run, VwHostValue user1, VwHostValue) {
    Host *host = HostOf(user1);
    std::vector<uint16_t> characters;
    if (!xmlsift_test::DecodeTextRun(*run, characters))
        Fail("a text run breaks its form's rules", run->form, run->length, run->characters);
    // Recorded as single characters, so that a host taking runs yields the same tokens as one that
    // gets them through EmitChar.
    for (uint16_t ch : characters) Record(host, Token(EvChar, 0, ch));
}

void EmitSpecialChar(uint16_t code, VwHostValue user1, VwHostValue) {
    if (code != VW_SPECIAL_TAB && code != VW_SPECIAL_SLASH) Fail("EmitSpecialChar code", code);
    Record(HostOf(user1), Token(EvSpecial, 0, code));
}

// An answer of 0 lets the read go on; any other stops it and must come back as the result of
// VwStreamRead. The answers 1, 2 and 3 differ by kind of break, so RunOnce can tell when the wrong
// one is returned.
uint16_t EmitBreak(uint16_t kind, uint16_t zero, VwHostValue user1, VwHostValue) {
    Host *host = HostOf(user1);
    if (!host->inRead) Fail("EmitBreak outside a read");
    if (kind != VW_BREAK_PARAGRAPH && kind != VW_BREAK_END_OF_DATA) Fail("EmitBreak kind", kind);
    if (zero != 0) Fail("EmitBreak second argument", zero);
    ++host->breaks;
    uint16_t answer = 0;
    if (kind == VW_BREAK_PARAGRAPH) {
        Record(host, Token(EvParagraph));
        answer = host->config.stopAtEveryBreak ? 1 : 0;
    } else {
        // The offset tells a character 0 inside the document from its end.
        VwStreamTell(0, host->inst);
        VwSaveRecord record;
        VwGetData(&record, host->inst);
        // After a failed open or with an empty window the position says nothing useful, so the
        // break counts as the end. The last condition bounds the run: for a document of 10 bytes,
        // once 15 ends were taken as mid-document, the next one counts as final.
        bool atEnd = host->openStatus != 0 || record.position >= host->size || host->config.windowKib == 0 ||
                     host->endsMid > host->size + 4;
        if (atEnd) {
            // Later ends go unrecorded, because their number depends on extraEnds and would make
            // equal outputs differ.
            host->recording = false;
            // With extraEnds 2 the first two ends are answered 0 and the third 2. When the host
            // stops at every break, each end is answered 2 and RunOnce reads again until the count
            // is reached.
            answer = host->endsAtEnd++ >= host->config.extraEnds || host->config.stopAtEveryBreak ? 2 : 0;
        } else {
            ++host->endsMid;
            Record(host, Token(EvEndMidDocument));
            answer = host->config.stopAtEveryBreak ? 3 : 0;
        }
    }
    // Has to follow the calls of Record, which clear the flag.
    host->lastWasBreak = true;
    host->lastAnswer = answer;
    return answer;
}

void StartSection(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1, VwHostValue) {
    Host *host = HostOf(user1);
    if (!host->inSection || host->inRead) Fail("StartSection outside VwStreamSection");
    if (a != 0 || b != 0 || c != 0) Fail("StartSection arguments", a, b, c);
}

void SetCharset(uint32_t charset, VwHostValue user1, VwHostValue) {
    Host *host = HostOf(user1);
    // A call during VwStreamSection is accepted but not recorded, since Record would fail outside
    // a read.
    if (host->inSection) return;
    Record(host, Token(EvCharset, 0, charset));
}

void SetSectionOption(uint32_t option, VwHostValue user1, VwHostValue) {
    if (!HostOf(user1)->inSection) Fail("SetSectionOption outside VwStreamSection");
    if (option != VW_SECTION_OPTION) Fail("SetSectionOption argument", option);
}

void StartRead(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue) {
    Host *host = HostOf(user1);
    // Leaves no token: the number of reads changes with stopAtEveryBreak, while the output must
    // not. Clearing lastWasBreak below makes a read that ends without a break fail.
    if (a != 1 || b != 0) Fail("StartRead arguments", a, b);
    if (host->inRead) Fail("StartRead twice in one read");
    host->inRead = true;
    host->lastWasBreak = false;
}

void ReportCode(uint16_t code, VwHostValue user1, VwHostValue) {
    // A comment cut off, or a packet that the metadata library turned away
    // or the filter could not hand over as an object.
    bool known = code == VW_REPORT_COMMENT_CUT_OFF || code == VW_REPORT_XMP_BEYOND_OBJECT_OFFSETS ||
                 (code >= VW_REPORT_XMP_TOO_LARGE && code <= VW_REPORT_XMP_FAILED);
    if (!known) Fail("ReportCode code", code);
    Record(HostOf(user1), Token(EvReport, 0, code));
}

void GetObjectId(uint32_t *id, VwHostValue user1, VwHostValue) {
    Host *host = HostOf(user1);
    if (id == nullptr) Fail("GetObjectId without a variable");
    *id = host->nextObjectId++;
    Record(host, Token(EvObjectId, 0, *id));
}

void DefineObject(uint16_t kind, uint32_t start, uint32_t length, VwHostValue user1, VwHostValue) {
    Host *host = HostOf(user1);
    if (kind != VW_OBJECT_KIND_XMP) Fail("DefineObject kind", kind);
    // The sum is taken in 64 bits so that it cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32
    // bits and pass for a small offset.
    if (static_cast<uint64_t>(start) + length > host->size)
        Fail("DefineObject range outside the document", start, length, host->size);
    Record(host, Token(EvDefineObject, start, length));
}

void EndObjectDefinition(VwHostValue user1, VwHostValue) { Record(HostOf(user1), Token(EvEndObject)); }
void EmitObject(uint32_t id, uint32_t zero, VwHostValue user1, VwHostValue) {
    if (zero != 0) Fail("EmitObject second argument", zero);
    Record(HostOf(user1), Token(EvEmitObject, 0, id));
}
void StartProperties(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1, VwHostValue) {
    if (a != VW_PROPERTIES_A || b != VW_PROPERTIES_B || c != 0) Fail("StartProperties arguments", a, b, c);
    Record(HostOf(user1), Token(EvStartProperties));
}
void EndProperties(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue) {
    if (a != VW_PROPERTIES_A || b != VW_PROPERTIES_B) Fail("EndProperties arguments", a, b);
    Record(HostOf(user1), Token(EvEndProperties));
}

// The cast hides the routine's signature from the compiler, so each routine has to match what the
// filter calls through that slot.
template <typename Proc>
void Set(FilterInstance *inst, uint16_t id, Proc proc) {
    VwSetSoRtn(id, reinterpret_cast<VwRoutine>(proc), inst);
}

void RunOnce(Host *host) {
    const Config &config = host->config;
    // Both options are set at every run because they belong to no instance; the plain run would
    // otherwise keep the values of the run before it.
    UTSetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &config.windowKib, sizeof config.windowKib);
    UTSetGlobalOption(UT_OPTION_READ_MODE, &config.readMode, sizeof config.readMode);
    InitInput(&host->input, host, host->doc, host->size, false);
    host->input.plain.io.IoOpenRange = &IoOpenRange;
    if (config.without64Bit) {
        host->input.plain.io.IoSeek64 = nullptr;
        host->input.plain.io.IoTell64 = nullptr;
    }

    FilterInstance *inst = VwAllocProc();
    if (inst == nullptr) Fail("VwAllocProc gave no instance");
    host->inst = inst;
    FilterInstance *local = nullptr;
    VwLocalUp(inst, &local, inst);
    VwSetUser(reinterpret_cast<VwHostValue>(host), 0, inst);
    Set(inst, VW_EMIT_CHAR, &EmitChar);
    Set(inst, VW_EMIT_SPECIAL_CHAR, &EmitSpecialChar);
    Set(inst, VW_EMIT_BREAK, &EmitBreak);
    Set(inst, VW_START_SECTION, &StartSection);
    Set(inst, VW_REPORT_CODE, &ReportCode);
    Set(inst, VW_START_PROPERTIES, &StartProperties);
    Set(inst, VW_END_PROPERTIES, &EndProperties);
    Set(inst, VW_START_READ, &StartRead);
    Set(inst, VW_SET_CHARSET, &SetCharset);
    Set(inst, VW_GET_OBJECT_ID, &GetObjectId);
    Set(inst, VW_EMIT_OBJECT, &EmitObject);
    Set(inst, VW_SET_SECTION_OPTION, &SetSectionOption);
    Set(inst, VW_DEFINE_OBJECT, &DefineObject);
    Set(inst, VW_END_OBJECT_DEFINITION, &EndObjectDefinition);
    if (config.textRuns) Set(inst, VW_EMIT_TEXT_RUN, &EmitTextRun);

    VwStreamOpenInfo info{config.openFlags, 0};
    int32_t opened = VwStreamOpen(&host->input.plain.io, 0, 0, &info, inst);
    // Stored before the first read, because EmitBreak consults it. A failed open is no fault here:
    // the reads still have to bring an end-of-data break.
    host->openStatus = opened;
    host->inSection = true;
    if (VwStreamSection(0, inst) != 0) Fail("VwStreamSection answered nonzero");
    host->inSection = false;

    // Every read consumes at least one character before its stopping break,
    // except at the end of the data: this bounds the reads.
    const uint64_t maxReads = 4 * host->size + 16 + config.extraEnds;
    uint64_t reads = 0;
    // Goes on until extraEnds + 1 ends at the document's end were seen. For 10 bytes and one extra
    // end the limit is 4 * 10 + 16 + 1 = 57 reads, and reaching it is a failure.
    while (host->endsAtEnd <= config.extraEnds && reads < maxReads) {
        // Between two reads the position is saved, told again, compared, then put back and sought,
        // as by a host that resumes from a saved place. After a failed open the calls are still
        // made but their answers are not judged.
        if (reads != 0 && config.roundTrips) {
            VwSaveRecord saved;
            VwGetData(&saved, inst);
            if (VwStreamTell(0, inst) != 0 && opened == 0) Fail("VwStreamTell failed on an open stream");
            VwSaveRecord told;
            VwGetData(&told, inst);
            if (opened == 0 && std::memcmp(&told, &saved, sizeof told) != 0)
                Fail("VwStreamTell moved the position between reads", saved.position, told.position);
            VwSetData(&saved, inst);
            if (opened == 0 && VwStreamSeek(0, inst) != 0) Fail("VwStreamSeek failed");
        }
        uint16_t result = VwStreamRead(0, inst);
        ++reads;
        // EmitBreak stops a read with a nonzero answer, so 0 would mean that the read ended
        // without being stopped.
        if (result == 0) Fail("a read returned 0");
        if (!host->inRead) Fail("a read made no StartRead call");
        if (!host->lastWasBreak) Fail("the last output call of a read was not a break");
        if (host->lastAnswer != result) Fail("a read returned another value than its last break", result,
                                             host->lastAnswer);
        // Cleared only after the checks above; if it stayed set, the next StartRead would fail as
        // a second one in the same read.
        host->inRead = false;
    }
    if (reads >= maxReads) Fail("the document did not come to its end", reads, host->size);
    VwStreamClose(0, inst);
    VwFreeProc(inst);
    // Checked after closing and freeing, so that ranges released as late as that still count as
    // closed.
    if (host->openRanges != 0) Fail("range objects left open", host->openRanges);
}

// Fails when the two runs' outputs differ, showing where.
void Compare(const Host &run, const Host &plain, const Config &config) {
    if (run.events != plain.events) {
        size_t at = 0;
        while (at < run.events.size() && at < plain.events.size() && run.events[at] == plain.events[at]) ++at;
        std::fprintf(stderr, "output differs at event %zu of %zu / %zu\n", at, run.events.size(),
                     plain.events.size());
        auto show = [](const char *who, const std::vector<uint64_t> &events, size_t from) {
            std::fprintf(stderr, "%s:", who);
            for (size_t i = from; i < events.size() && i < from + 8; ++i)
                std::fprintf(stderr, " %llu:%llx:%llx", static_cast<unsigned long long>(events[i] >> 56),
                             static_cast<unsigned long long>((events[i] >> 28) & 0xFFFFFFF),
                             static_cast<unsigned long long>(events[i] & 0xFFFFFFF));
            std::fprintf(stderr, "\n");
        };
        // Shows up to three events before the difference; the test keeps the unsigned subtraction
        // from wrapping. A difference at 10 starts the display at 7, one at 2 starts it at 0.
        size_t from = at > 3 ? at - 3 : 0;
        show("configured", run.events, from);
        show("plain     ", plain.events, from);
        // The third number packs the switches as bits: stopping at every break with round trips
        // shows 3, and text runs added make it 19.
        Fail("the output depends on how the host reads", config.windowKib, config.readChunk,
             (config.stopAtEveryBreak ? 1u : 0u) | (config.roundTrips ? 2u : 0u) | (config.without64Bit ? 4u : 0u) |
                 (config.readMode != 0 ? 8u : 0u) | (config.textRuns ? 16u : 0u));
    }
}

}  // namespace

Config ConfigFromBytes(const uint8_t *data, size_t size, size_t *used) {
    Config config;
    *used = 0;
    // Too short for the three setting bytes: the defaults apply, and with used at 0 the whole
    // input is the document.
    if (size < 3) return config;
    // One byte holds three choices. For 17 the window is 17 % 5 = 2 KiB, the read mode (17 / 5) %
    // 2 = 1, and 17 / 10 = 1 turns text runs on.
    config.windowKib = data[0] % 5;
    config.readMode = (data[0] / 5) % 2;
    config.textRuns = (data[0] / 10) % 2 != 0;
    config.readChunk = data[1] % 66;
    // For 0x35 the low two bits choose packets as objects, bits 4 and 16 turn on stopping and
    // round trips, and bits 5 and 6 give one extra end.
    uint8_t bits = data[2];
    static const uint32_t flags[] = {0, VW_OPEN_XMP_AS_OBJECT, VW_OPEN_XMP_AS_PROPERTIES,
                                     VW_OPEN_XMP_AS_OBJECT | VW_OPEN_XMP_AS_PROPERTIES};
    config.openFlags = flags[bits & 3];
    config.stopAtEveryBreak = (bits & 4) != 0;
    config.without64Bit = (bits & 8) != 0;
    config.roundTrips = (bits & 16) != 0;
    config.extraEnds = (bits >> 5) & 3;
    config.queryRefuses64 = (bits & 0x80) != 0;
    *used = 3;
    return config;
}

void ReadDocument(const Config &config, const uint8_t *doc, size_t size) {
    Host run;
    run.config = config;
    run.doc = doc;
    run.size = size;
    RunOnce(&run);
    // The run above has still made its checks of the calls; there is just no output worth
    // comparing.
    if (config.windowKib == 0) return;  // an empty window reads an empty document

    // The same document read in one go through a plain host must give the
    // same output: window size, read chunks, stopping and resuming, saving
    // and restoring, and the host's positioning slots change nothing.
    Host plain;
    plain.config = Config{};
    // Open flags and read mode may change the output, so the plain host takes them over; the other
    // settings keep their defaults.
    plain.config.openFlags = config.openFlags;
    plain.config.readMode = config.readMode;
    plain.doc = doc;
    plain.size = size;
    RunOnce(&plain);
    Compare(run, plain, config);

    // Differs from the plain host in textRuns alone, so a difference found here points to the run
    // routine, whatever the fuzzed settings were.
    Host runs;
    runs.config = plain.config;
    runs.config.textRuns = true;
    runs.doc = doc;
    runs.size = size;
    RunOnce(&runs);
    Compare(runs, plain, runs.config);
}

void RunFuzzInput(const uint8_t *data, size_t size) {
    size_t used = 0;
    Config config = ConfigFromBytes(data, size, &used);
    // The document begins right after the setting bytes and is read in place, so data has to stay
    // valid until all runs are over.
    ReadDocument(config, data + used, size - used);
}

}  // namespace fuzz
