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
#include <optional>
#include <string_view>

#include "qorfut.h"
#include "range_host.h"

namespace xmlsift_text {
namespace {

// Offsets in the save record are 32-bit: a reading far into the document
// sees offsets from a base this far before its start, so that it can read
// on past a block by far more than any block before it can no longer stop.
constexpr uint64_t BaseRoom = uint64_t{1} << 31;
constexpr uint32_t LastStoppable = 0xF0000000u;

// A read of the document's input: where its bytes went and whence they came.
struct NotedRead {
    const uint8_t *data;
    uint64_t got;
    uint64_t at;
};
constexpr std::size_t NotedReads = 4;

struct Recorder {
    DocumentRead *run;  // the reading's own DocumentRead: its input, no callback
    Reading *reading;
    // The last reads of the document's input, the latest at next - 1: the
    // filter's window holds the bytes the latest read into it put there.
    NotedRead reads[NotedReads]{};
    std::size_t next = 0;
    VwIoReadProc read = nullptr;  // the input's own read
    CallBase said{0};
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
    uint64_t paragraphs = 0;  // paragraph breaks recorded
    RangeHost *host = nullptr;  // the host's text of the calls, when asked for
    uint64_t hostUntil = UINT64_MAX;  // how far the host's text may go
};

Recorder *Rec(VwHostValue user1) { return reinterpret_cast<Recorder *>(user1); }

void PutVarint(std::string &out, uint64_t value) {
    char packed[10];
    out.append(packed, PackVarint(packed, value));
}

void PutBytes(std::string &out, const void *bytes, std::size_t length) {
    PutVarint(out, length);
    if (length != 0) out.append(static_cast<const char *>(bytes), length);
}

void PutTag(Recorder *r, RecordedCall call) { r->reading->events.push_back(static_cast<char>(call)); }

// A call and its arguments, varints, in one append.
template <class... T>
void Record(Recorder *r, RecordedCall call, T... values) {
    char packed[1 + 10 * sizeof...(T)];
    packed[0] = static_cast<char>(call);
    std::size_t at = 1;
    ((at += PackVarint(packed + at, static_cast<uint64_t>(values))), ...);
    r->reading->events.append(packed, at);
}

// The document's offset of bytes the filter holds, when the latest read of
// the document's input that reached them put them all there.
bool DocumentOffset(const Recorder *r, const uint8_t *bytes, uint64_t length, uint64_t *offset) {
    const auto address = reinterpret_cast<uintptr_t>(bytes);
    for (std::size_t i = 1; i <= NotedReads; ++i) {
        const NotedRead &read = r->reads[(r->next - i) % NotedReads];
        if (read.data == nullptr) return false;
        const auto from = reinterpret_cast<uintptr_t>(read.data);
        if (address + length <= from || address >= from + read.got) continue;  // elsewhere
        if (address < from || address + length > from + read.got) return false;  // only partly this read's
        *offset = read.at + (address - from);
        return true;
    }
    return false;
}

int32_t NoteRead(HostInput *io, uint8_t *data, uint32_t size, uint32_t *count) {
    auto *in = reinterpret_cast<InputObject *>(io);
    auto *r = static_cast<Recorder *>(in->run->offeredState);
    const uint64_t at = in->pos;
    uint32_t got = 0;
    int32_t status = r->read(io, data, size, &got);
    if (count != nullptr) *count = got;
    if (got != 0 && in == &in->run->input) {  // a packet's range may read decoded bytes
        r->reads[r->next % NotedReads] = {data, got, at};
        ++r->next;
    }
    return status;
}

void SayFailure(Recorder *r) {
    DocumentRead *run = r->run;
    if (r->failureSaid || run->status == XS_TEXT_OK) return;
    r->failureSaid = true;
    if (r->host != nullptr && r->host->On()) r->host->Other();
    Record(r, RecordedCall::Failure, Zigzag(run->status), Zigzag(run->error));
    PutBytes(r->reading->events, run->problem.data(), run->problem.size());
}

void EmitChar(uint16_t ch, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (!r->recording) return;
    Record(r, RecordedCall::Char, ch);
    if (r->host != nullptr && r->host->On()) r->host->Char(ch);
}

void EmitSpecialChar(uint16_t code, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (!r->recording) return;
    Record(r, RecordedCall::Special, code);
    if (r->host != nullptr && r->host->On()) r->host->Special(code);
}

uint16_t EmitBreak(uint16_t kind, uint16_t, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    DocumentRead *run = r->run;
    if (run->status != XS_TEXT_OK) SayFailure(r);
    uint16_t answer = 0;
    if (kind == VW_BREAK_END_OF_DATA) answer = EndOfDataAnswer(run);
    if (r->recording) {
        Record(r, RecordedCall::Break, kind | uint32_t{answer} << 16);
        if (kind == VW_BREAK_PARAGRAPH) ++r->paragraphs;
        if (r->host != nullptr && r->host->On()) r->host->Break(kind);
    }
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
    Record(r, RecordedCall::Code, code);
    if (r->host != nullptr && r->host->On()) r->host->Other();
}

XMLSIFT_CATCHES_FORCED_UNWIND void PutProperty(const char *name, const char *value, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (!r->recording) return;
    if (r->host != nullptr && r->host->On()) r->host->Other();
    FailOnException(r->run, [&] {
        PutTag(r, RecordedCall::Property);
        std::string_view n = name != nullptr ? name : "", v = value != nullptr ? value : "";
        PutBytes(r->reading->events, n.data(), n.size());
        PutBytes(r->reading->events, v.data(), v.size());
    });
}

XMLSIFT_CATCHES_FORCED_UNWIND void SetCharset(uint32_t charset, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    DocumentRead *run = r->run;
    if (!run->sectionStarted) run->announced = charset;
    FailOnException(run, [&] {
        run->scratch.clear();
        run->converter.SetCharset(charset, run->scratch);  // a packet's range is decoded by it
        if (r->host != nullptr && r->host->On()) r->host->Charset(charset);  // the open's announcement too
        if (!r->recording) return;
        Record(r, RecordedCall::Charset, charset);
    });
}

void GetObjectId(uint32_t *id, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    uint32_t value = ++r->objectIds;
    if (id != nullptr) *id = value;
    if (!r->recording) return;
    PutTag(r, RecordedCall::ObjectId);
    if (r->host != nullptr && r->host->On()) r->host->Other();
}

// A packet's offsets are the stream's: the base put back. One that ends past
// what DefineObject can name is what the filter reports for it when it reads
// from the document's start.
void DefineObject(uint16_t kind, uint32_t start, uint32_t length, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    r->maybeOpen = false;
    if (!r->recording) return;
    if (r->host != nullptr && r->host->On()) r->host->Other();
    uint64_t at = r->base + start;
    if (at + length > UINT32_MAX) {
        Record(r, RecordedCall::Code, VW_REPORT_XMP_BEYOND_OBJECT_OFFSETS);
        return;
    }
    Record(r, RecordedCall::Object, kind, at, length);
}

XMLSIFT_CATCHES_FORCED_UNWIND void EmitTextRun(const VwTextRun *textRun, VwHostValue user1, VwHostValue) {
    Recorder *r = Rec(user1);
    if (!r->recording || textRun == nullptr) return;
    if (r->host != nullptr && r->host->On()) {
        if (r->run->input.pos > r->hostUntil) r->host->Off();
        else r->host->Run(textRun);
    }
    FailOnException(r->run, [&] {
        uint64_t at = 0;
        CallBase &said = r->said;
        const uint64_t charset = said.SaidCharset(textRun->charset);
        said.charset = textRun->charset;
        if (DocumentOffset(r, textRun->bytes, textRun->length, &at)) {
            Record(r, RecordedCall::RunAt, charset, textRun->form, textRun->characters, textRun->length, said.Said(at));
            said.cursor = at + textRun->length;
            return;
        }
        Record(r, RecordedCall::Run, charset, textRun->form, textRun->characters, textRun->length);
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
    if (r->host != nullptr && r->host->On()) r->host->Markup(report);
    FailOnException(r->run, [&] {
        // The lines layout reads no tag: the bytes of what it may read are
        // kept, the others it would read from the document if it asked.
        bool kept = report->bytes != nullptr && (r->layout == XS_TEXT_LAYOUT_READABLE || report->kind >= VW_MARKUP_INSTRUCTION);
        const uint64_t start = r->base + report->start, end = r->base + report->end;
        CallBase &said = r->said;
        const uint64_t head[] = {report->kind | uint64_t{report->flags} << 16, said.Said(start), end - start};
        said.cursor = end;
        uint64_t at = 0;
        if (!kept) {
            Record(r, RecordedCall::MarkupBare, head[0], head[1], head[2]);
        } else if (report->length == end - start && DocumentOffset(r, report->bytes, report->length, &at) &&
                   at == start) {
            Record(r, RecordedCall::MarkupAt, head[0], head[1], head[2]);
        } else {
            Record(r, RecordedCall::Markup, head[0], head[1], head[2]);
            PutBytes(r->reading->events, report->bytes, report->length);
        }
    });
}

XMLSIFT_CATCHES_FORCED_UNWIND void Offered(void *state, uint64_t start, uint64_t end) {
    Recorder *r = static_cast<Recorder *>(state);
    r->maybeOpen = false;
    if (!r->recording) return;
    if (r->host != nullptr && r->host->On()) r->host->Other();
    Record(r, RecordedCall::Range, start, end);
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

bool ReadRange(const DocumentRead &prepared, const RangePlan &plan, Reading *reading) {
    const FilterEntries &filter = *prepared.doc->filter;  // the filter itself, whatever the read drives
    auto run = std::make_unique<DocumentRead>();
    run->doc = prepared.doc;
    run->filter = &filter;
    run->settings = prepared.settings;
    run->choice = prepared.choice;
    MakeDocumentInput(run.get(), false);
    struct Ranges {
        DocumentRead *run;
        ~Ranges() { CloseRanges(run); }
    } ranges{run.get()};
    Recorder recorder{run.get(), reading};
    recorder.read = run->input.io.IoRead;
    run->input.io.IoRead = &NoteRead;
    std::optional<RangeHost> host;
    if (plan.laidOut) recorder.host = &host.emplace(prepared, plan.entities.get(), plan.reports, reading);
    if (plan.end < UINT64_MAX / 2)
        recorder.hostUntil = plan.end + 2 * plan.tail + 2 * uint64_t{prepared.settings.windowKib} * 1024;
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
    reading->resumed = plan.resume;
    reading->origin = plan.state;
    recorder.said = CallBase(plan.from);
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
    recorder.headUntil = plan.everyBreak ? UINT64_MAX : plan.headUntil == 0 ? 0 : plan.headUntil + window;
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
        if (plan.everyBreak) {
            reading->returns.push_back(recorder.paragraphs);
            if (recorder.paragraphs > plan.until) {
                reading->last = here;
                break;
            }
        } else if (!recorder.maybeOpen && run->status == XS_TEXT_OK) {
            reading->checkpoints.push_back(here);
            if (recorder.host != nullptr) recorder.host->Mark();
            recorder.said = CallBase(reading->start);  // a replay may begin here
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
