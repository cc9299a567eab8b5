// A range reading: the filter reads from a cut (or a checkpoint) on its own
// instance, and every call it makes is recorded. Near the range's start and
// past its end it is asked to stop at each break, and its state there is
// kept as a checkpoint.
//
// Why a checkpoint stands for the whole state: at a break the filter has
// returned from VwStreamRead, so what it does next depends only on the
// document's bytes from the published position on, the save record, and what
// the stream's open fixed (reader, character set, read mode, packet mode),
// which every reading of the document shares. The rest of its instance is
// either a cache (the window; the reference look-ahead's memory of variable-
// width text, forgotten at every checkpoint by moving the position and back,
// the memories of the fixed-width readers being facts of the bytes at fixed
// offsets), written before it is read again (the character widths, the
// markup just scanned), or an open XMP packet: a checkpoint is kept only
// while no packet can be open (none begun, or the last handed over). The
// host's answers to the filter are the same in every reading: an end-of-data
// break answers from the data, and a packet's range is offered again only
// where the readings agree.
#include "range_reading.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "qorfut.h"

namespace xmlsift_text {
namespace {

// Offsets in the save record are 32-bit: a reading far into the document
// sees offsets from a base this far before its start, so that it can read
// on past a block by far more than any block before it can no longer stop.
constexpr uint64_t BaseRoom = uint64_t{1} << 31;
constexpr uint32_t LastStoppable = 0xF0000000u;

struct Recorder {
    DocumentRun *run;  // the reading's own run: its input, no callback
    Reading *reading;
    uint64_t base = 0;
    uint32_t xmp = 0;
    uint32_t layout = 0;
    bool recording = false;
    bool stoppedHere = false;   // the last read returned at our stop
    bool noStops = false;
    bool maybeOpen = false;     // a packet may be open in the filter
    bool failureSaid = false;
    uint32_t objectIds = 0;
    uint64_t headUntil = 0;
    uint64_t end = 0;
};

Recorder *Rec(VwHostValue user1) { return reinterpret_cast<Recorder *>(user1); }

template <class T>
void Put(std::string &out, T value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void PutBytes(std::string &out, const void *bytes, std::size_t length) {
    Put<uint32_t>(out, static_cast<uint32_t>(length));
    if (length != 0) out.append(static_cast<const char *>(bytes), length);
}

void PutTag(Recorder *r, RecordedCall call) { r->reading->events.push_back(static_cast<char>(call)); }

// A call and its fixed arguments in one append.
template <class... T>
void Record(Recorder *r, RecordedCall call, T... values) {
    char packed[1 + (sizeof(T) + ... + 0)];
    packed[0] = static_cast<char>(call);
    std::size_t at = 1;
    ((std::memcpy(packed + at, &values, sizeof values), at += sizeof values), ...);
    r->reading->events.append(packed, sizeof packed);
}

void SayFailure(Recorder *r) {
    DocumentRun *run = r->run;
    if (r->failureSaid || run->status == XS_TEXT_OK) return;
    r->failureSaid = true;
    PutTag(r, RecordedCall::Failure);
    Put<int32_t>(r->reading->events, run->status);
    Put<int32_t>(r->reading->events, run->error);
    PutBytes(r->reading->events, run->problem.data(), run->problem.size());
}

void EmitChar(uint16_t ch, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (!r->recording) return;
    Record(r, RecordedCall::Char, ch);
}

void EmitSpecialChar(uint16_t code, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (!r->recording) return;
    Record(r, RecordedCall::Special, code);
}

uint16_t EmitBreak(uint16_t kind, uint16_t, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    DocumentRun *run = r->run;
    if (run->status != XS_TEXT_OK) SayFailure(r);
    uint16_t answer = 0;
    if (kind == VW_BREAK_END_OF_DATA) answer = EndOfDataAnswer(run);
    if (r->recording) Record(r, RecordedCall::Break, kind, answer);
    // The filter returns right after the break that asked it to, outside
    // CDATA: what the last break answered says whether it was our stop.
    r->stoppedHere = false;
    if (kind == VW_BREAK_END_OF_DATA || run->status != XS_TEXT_OK || Cancelled(run)) return answer != 0 || run->status != XS_TEXT_OK || Cancelled(run);
    if (r->noStops || !r->recording) return 0;
    uint64_t frontier = run->input.pos;
    bool stop = frontier < r->headUntil || frontier >= r->end;
    r->stoppedHere = stop;
    return stop ? 1 : 0;
}

void ReportCodeRoutine(uint16_t code, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (code == VW_REPORT_XMP_BEYOND_OBJECT_OFFSETS) r->maybeOpen = false;
    if (!r->recording) return;
    PutTag(r, RecordedCall::Code);
    Put(r->reading->events, code);
}

XMLSIFT_CATCHES_FORCED_UNWIND void PutProperty(const char *name, const char *value, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (!r->recording) return;
    FailOnException(r->run, [&] {
        PutTag(r, RecordedCall::Property);
        std::string_view n = name != nullptr ? name : "", v = value != nullptr ? value : "";
        PutBytes(r->reading->events, n.data(), n.size());
        PutBytes(r->reading->events, v.data(), v.size());
    });
}

XMLSIFT_CATCHES_FORCED_UNWIND void SetCharset(uint32_t charset, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    DocumentRun *run = r->run;
    if (!run->sectionStarted) run->announced = charset;
    FailOnException(run, [&] {
        run->scratch.clear();
        run->converter.SetCharset(charset, run->scratch);  // a packet's range is decoded by it
        if (!r->recording) return;
        PutTag(r, RecordedCall::Charset);
        Put(r->reading->events, charset);
    });
}

void GetObjectId(uint32_t *id, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    uint32_t value = ++r->objectIds;
    if (id != nullptr) *id = value;
    if (r->recording) PutTag(r, RecordedCall::ObjectId);
}

// A packet's offsets are the stream's: the base put back. One that ends past
// what DefineObject can name is what the filter reports for it when it reads
// from the document's start.
void DefineObject(uint16_t kind, uint32_t start, uint32_t length, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    r->maybeOpen = false;
    if (!r->recording) return;
    uint64_t at = r->base + start;
    if (at + length > UINT32_MAX) {
        PutTag(r, RecordedCall::Code);
        Put<uint16_t>(r->reading->events, VW_REPORT_XMP_BEYOND_OBJECT_OFFSETS);
        return;
    }
    PutTag(r, RecordedCall::Object);
    Put(r->reading->events, kind);
    Put(r->reading->events, at);
    Put(r->reading->events, length);
}

XMLSIFT_CATCHES_FORCED_UNWIND void EmitTextRun(const VwTextRun *textRun, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (!r->recording || textRun == nullptr) return;
    FailOnException(r->run, [&] {
        Record(r, RecordedCall::Run, textRun->charset, textRun->form, textRun->characters, textRun->length);
        r->reading->events.append(reinterpret_cast<const char *>(textRun->bytes), textRun->length);
    });
}

// Whether markup may hold a packet's header: its bytes, NULs dropped
// (UTF-16), hold the header's name and then the packet id, as the filter
// reads them after a "?". Markup the window does not hold whole is read
// from the document; past a bound, it may.
bool MayOpenPacket(Recorder *r, const VwMarkupReport &report) {
    constexpr uint64_t LongestLooked = 1u << 20;
    std::string held;
    const uint8_t *bytes = report.bytes;
    uint64_t length = report.length;
    if (bytes == nullptr) {
        length = report.end - report.start;
        if (length > LongestLooked) return true;
        held.resize(length);
        uint64_t got = 0;
        if (!ReadSource(&r->run->doc->source, r->base + report.start, reinterpret_cast<uint8_t *>(held.data()), length,
                        &got))
            return true;
        bytes = reinterpret_cast<const uint8_t *>(held.data());
        length = got;
    }
    static constexpr std::string_view Literals[] = {"xpacket begin=", "W5M0MpCehiHzreSzNTczkc9d"};
    std::size_t literal = 0, matched = 0;
    for (uint64_t i = 0; i < length; ++i) {
        char c = static_cast<char>(bytes[i]);
        if (c == '\0') continue;
        std::string_view want = Literals[literal];
        matched = c == want[matched] ? matched + 1 : c == want[0] ? 1 : 0;
        if (matched == want.size()) {
            if (++literal == std::size(Literals)) return true;
            matched = 0;
        }
    }
    return false;
}

XMLSIFT_CATCHES_FORCED_UNWIND void ReportMarkup(const VwMarkupReport *report, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (report == nullptr) return;
    // A header is found at a "?" anywhere in markup, inside a tag too.
    if (r->xmp != XS_TEXT_XMP_NONE && !r->maybeOpen) {
        bool may = true;
        FailOnException(r->run, [&] { may = MayOpenPacket(r, *report); });
        r->maybeOpen = may;
    }
    if (!r->recording) return;
    FailOnException(r->run, [&] {
        // The lines layout reads no tag: the bytes of what it may read are
        // kept, the others it would read from the document if it asked.
        bool kept = report->bytes != nullptr && (r->layout == XS_TEXT_LAYOUT_READABLE || report->kind >= VW_MARKUP_INSTRUCTION);
        uint32_t length = kept ? report->length : 0;
        Record(r, RecordedCall::Markup, report->kind, report->flags, r->base + report->start, r->base + report->end,
               static_cast<uint8_t>(kept), length);
        if (length != 0) r->reading->events.append(reinterpret_cast<const char *>(report->bytes), length);
    });
}

XMLSIFT_CATCHES_FORCED_UNWIND void Offered(void *state, uint64_t start, uint64_t end) {
    Recorder *r = static_cast<Recorder *>(state);
    r->maybeOpen = false;
    if (!r->recording) return;
    PutTag(r, RecordedCall::Range);
    Put(r->reading->events, start);
    Put(r->reading->events, end);
}

void Register(const FilterEntries &filter, FilterInstance *inst, bool reports) {
    struct Entry {
        uint16_t id;
        VwRoutine routine;
    };
    const Entry entries[] = {
        {VW_EMIT_CHAR, reinterpret_cast<VwRoutine>(&EmitChar)},
        {VW_EMIT_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&EmitSpecialChar)},
        {VW_EMIT_BREAK, reinterpret_cast<VwRoutine>(&EmitBreak)},
        {VW_REPORT_CODE, reinterpret_cast<VwRoutine>(&ReportCodeRoutine)},
        {VW_PUT_PROPERTY, reinterpret_cast<VwRoutine>(&PutProperty)},
        {VW_SET_CHARSET, reinterpret_cast<VwRoutine>(&SetCharset)},
        {VW_GET_OBJECT_ID, reinterpret_cast<VwRoutine>(&GetObjectId)},
        {VW_DEFINE_OBJECT, reinterpret_cast<VwRoutine>(&DefineObject)},
        {VW_EMIT_TEXT_RUN, reinterpret_cast<VwRoutine>(&EmitTextRun)},
    };
    for (const Entry &entry : entries) filter.setSoRtn(entry.id, entry.routine, inst);
    if (reports) filter.setSoRtn(VW_REPORT_MARKUP, reinterpret_cast<VwRoutine>(&ReportMarkup), inst);
}

struct Instance {
    const FilterEntries &filter;
    FilterInstance *inst;
    ~Instance() {
        if (inst == nullptr) return;
        filter.streamClose(0, inst);
        filter.freeProc(inst);
    }
};

}  // namespace

uint64_t JoinReach(uint64_t blockBytes) { return std::clamp<uint64_t>(blockBytes, 1, 64 * 1024); }

bool ReadRange(const DocumentRun &prepared, const RangePlan &plan, Reading *reading) {
    const FilterEntries &filter = *prepared.doc->filter;  // the filter itself, whatever the run drives
    auto run = std::make_unique<DocumentRun>();
    run->doc = prepared.doc;
    run->filter = &filter;
    run->settings = prepared.settings;
    run->choice = prepared.choice;
    MakeDocumentInput(run.get(), false);
    struct Ranges {
        DocumentRun *run;
        ~Ranges() { CloseRanges(run); }
    } ranges{run.get()};
    Recorder recorder{run.get(), reading};
    recorder.xmp = prepared.doc->xmp;
    recorder.layout = prepared.doc->layout;
    run->offered = &Offered;
    run->offeredState = &recorder;

    Instance instance{filter, filter.allocProc()};
    FilterInstance *inst = instance.inst;
    if (inst == nullptr) return false;
    run->instance = inst;
    FilterInstance *local = nullptr;
    filter.localUp(inst, &local, inst);
    filter.setUser(reinterpret_cast<VwHostValue>(&recorder), 0, inst);
    Register(filter, inst, plan.reports);
    reading->withoutReports = !plan.reports;
    VwStreamOpenInfo info{};
    info.openFlags = recorder.xmp == XS_TEXT_XMP_PROPERTIES ? VW_OPEN_XMP_AS_PROPERTIES
                     : recorder.xmp == XS_TEXT_XMP_OBJECT   ? VW_OPEN_XMP_AS_OBJECT
                                                            : 0u;
    run->opening = true;
    int32_t opened = OpenStream(filter, run->settings, &run->input.io, &info, inst);
    run->opening = false;
    if (opened != VW_STATUS_OK || filter.getData == nullptr || filter.setData == nullptr) return false;
    filter.streamSection(0, inst);
    run->sectionStarted = true;
    ConfirmEncoding(run.get(), inst);
    if (run->announced == VW_CHARSET_ISO_2022_JP) return false;
    // UTF-16 is cut between code units; a checkpoint is wherever the filter stood.
    if (!plan.resume && (run->markupEncoding == 2 || run->markupEncoding == 3) && plan.from % 2 != 0) return false;

    reading->start = plan.from;
    reading->end = plan.end;
    if (plan.from > 0) {
        recorder.base = plan.from > BaseRoom ? plan.from - BaseRoom : 0;
        run->input.start = recorder.base;
        VwSaveRecord record{};
        filter.getData(&record, inst);
        record.position = static_cast<uint32_t>(plan.from - recorder.base);
        constexpr uint16_t EncodingKindBits = 0xFF;  // what the open found; the rest is clean at a cut
        record.streamFlags = plan.resume ? plan.state.streamFlags : record.streamFlags & EncodingKindBits;
        record.inSingleQuote = plan.resume ? plan.state.inSingleQuote : 0;
        record.inDoubleQuote = plan.resume ? plan.state.inDoubleQuote : 0;
        filter.setData(&record, inst);
    }
    // The filter asks for a window at once: the first read from the cut
    // already takes the input a window further.
    const uint64_t window = uint64_t{run->settings.windowKib} * 1024;
    recorder.headUntil = plan.headUntil == 0 ? 0 : plan.headUntil + window;
    recorder.end = plan.end;
    recorder.recording = true;
    for (;;) {
        recorder.stoppedHere = false;
        static_cast<void>(filter.streamRead(0, inst));
        VwSaveRecord record{};
        filter.getData(&record, inst);
        Checkpoint here{recorder.base + record.position, record.streamFlags, record.inSingleQuote,
                        record.inDoubleQuote, reading->events.size()};
        if (!recorder.stoppedHere) {
            reading->toEnd = true;
            reading->last = here;
            break;
        }
        if (!recorder.maybeOpen && run->status == XS_TEXT_OK) {
            reading->checkpoints.push_back(here);
            if (here.at >= plan.end + plan.tail) {
                reading->last = here;
                break;
            }
        }
        // The look-ahead's memory of variable-width text goes whenever the
        // position moves: every reading holds none at its checkpoints.
        VwSaveRecord moved = record;
        moved.position ^= 1;
        filter.setData(&moved, inst);
        filter.setData(&record, inst);
        if (record.position >= LastStoppable) recorder.noStops = true;
    }
    SayFailure(&recorder);
    reading->delivered = run->delivered;
    reading->lastReadEmpty = run->lastReadEmpty;
    return true;
}

}  // namespace xmlsift_text
