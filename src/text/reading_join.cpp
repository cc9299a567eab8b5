// The join of range readings, and the one pass that makes their calls to
// the read's own routines. A reading's calls count from the checkpoint where
// it agreed with the reading before it (the first reading's from the start)
// up to the checkpoint where the next one agrees with it. Where none does,
// the true reading goes on from its last checkpoint, read again here: never
// other text, at worst the serial time again for what it reads.
#include "reading_join.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "qorfut.h"
#include "range_host.h"

namespace xmlsift_text {
namespace {

thread_local JoinedRead *current = nullptr;

void NoteRoutine(uint16_t id, VwRoutine routine, FilterInstance *inst) {
    JoinedRead *join = current;
    if (id < JoinedRead::RoutineIds) join->routines[id] = routine;
    join->real->setSoRtn(id, routine, inst);
}

// Once the readings are through, the state the last one ended in.
void GetState(void *area, FilterInstance *inst) {
    JoinedRead *join = current;
    if (join->ended) std::memcpy(area, &join->last, sizeof join->last);
    else join->real->getData(area, inst);
}

// The first checkpoint of right that left reaches, after left's calls from
// `from`, in the same state: their indexes, or false.
bool FindJoin(const Reading &left, uint64_t from, const Reading &right, std::size_t *l, std::size_t *r) {
    const auto &ours = left.checkpoints;
    for (std::size_t i = 0; i < right.checkpoints.size(); ++i) {
        const Checkpoint &theirs = right.checkpoints[i];
        auto at = std::lower_bound(ours.begin(), ours.end(), theirs.at,
                                   [](const Checkpoint &c, uint64_t offset) { return c.at < offset; });
        for (; at != ours.end() && at->at == theirs.at; ++at) {
            if (at->event < from || !SameState(*at, theirs)) continue;
            *l = static_cast<std::size_t>(at - ours.begin());
            *r = i;
            return true;
        }
    }
    return false;
}

// Reads a recorded call's arguments. Calls that end early, as a piece's
// calls might, leave it bad.
struct Cursor {
    const char *at;
    const char *end;
    bool bad = false;
    uint64_t Varint() {
        uint64_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (at == end) break;
            auto byte = static_cast<uint8_t>(*at++);
            value |= uint64_t{byte & 0x7Fu} << shift;
            if (byte < 0x80) return value;
        }
        bad = true;
        return 0;
    }
    template <class T>
    T Take() {
        uint64_t value = Varint();
        if (value > std::numeric_limits<T>::max()) bad = true;
        return static_cast<T>(value);
    }
    int32_t Signed() {
        int64_t value = Unzigzag(Varint());
        if (value < INT32_MIN || value > INT32_MAX) bad = true;
        return static_cast<int32_t>(value);
    }
    std::string_view Bytes() {
        uint64_t length = Varint();
        if (length > static_cast<uint64_t>(end - at)) {
            bad = true;
            length = 0;
        }
        std::string_view bytes(at, static_cast<std::size_t>(length));
        at += length;
        return bytes;
    }
};

bool IsShiftJisLead(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// A text run as EmitChar calls, for a run that registered no run routine.
void RunAsCharacters(VwEmitCharProc emit, uint32_t charset, uint16_t form, std::string_view bytes, DocumentRead *run) {
    auto user = reinterpret_cast<VwHostValue>(run);
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const uint8_t *end = p + bytes.size();
    while (p < end) {
        uint16_t c = *p++;
        switch (form) {
        case VW_RUN_UTF8:
            if (c >= 0xE0 && end - p >= 2) {
                c = static_cast<uint16_t>((c & 0x0F) << 12 | (p[0] & 0x3F) << 6 | (p[1] & 0x3F));
                p += 2;
            } else if (c >= 0xC0 && p < end) {
                c = static_cast<uint16_t>((c & 0x1F) << 6 | (p[0] & 0x3F));
                ++p;
            }
            break;
        case VW_RUN_UTF16LE:
            if (p < end) c = static_cast<uint16_t>(c | *p++ << 8);
            break;
        case VW_RUN_UTF16BE:
            if (p < end) c = static_cast<uint16_t>(c << 8 | *p++);
            break;
        case VW_RUN_DOUBLE_BYTE:
            if (c >= 0x80 && p < end && (charset != VW_CHARSET_SHIFT_JIS || IsShiftJisLead(static_cast<uint8_t>(c))))
                c = static_cast<uint16_t>(c << 8 | *p++);
            break;
        default: break;
        }
        emit(c, user, 0);
    }
}

}  // namespace

bool RangesPossible(const DocumentRead *run) {
    const XsTextDocument *doc = run->doc;
    return run->cb.trace == nullptr && run->converted == nullptr && doc->filter->getData != nullptr &&
           doc->filter->setData != nullptr && doc->source.kind != SourceKind::Spool &&
           doc->compression == Compression::None;
}

JoinedRead::JoinedRead(DocumentRead *run, std::unique_ptr<Readings> readings)
    : real(run->filter), run_(run), readings_(std::move(readings)), entries_(*run->filter), outer_(current) {
    entries_.setSoRtn = &NoteRoutine;
    entries_.getData = real->getData != nullptr ? &GetState : nullptr;
    run->filter = &entries_;
    run->read = &JoinedRead::Read;
    run->readState = this;
    current = this;
}

JoinedRead::~JoinedRead() {
    if (readings_ != nullptr) readings_->Stop();
    current = outer_;
}

uint16_t JoinedRead::Read(DocumentRead *run, FilterInstance *inst) {
    auto *join = static_cast<JoinedRead *>(run->readState);
    // A document the filter reads in ISO-2022-JP is read as it always was.
    if (run->announced == VW_CHARSET_ISO_2022_JP) {
        join->readings_->Stop();
        return join->real->streamRead(0, inst);
    }
    uint16_t answer = join->Join();
    join->ended = true;
    join->readings_->Stop();
    return answer;
}

std::unique_ptr<Reading> JoinedRead::ReadOn(const Checkpoint &state, const Reading &covering, uint64_t end) {
    RangePlan plan;
    plan.from = state.at;
    plan.resume = true;
    plan.state = state;
    uint64_t reach = JoinReach(covering.end - covering.start);
    plan.end = end;
    plan.tail = reach;
    auto again = std::make_unique<Reading>();
    if (!ReadRange(*run_, plan, again.get())) {
        Fail(run_, XS_TEXT_ERROR_FILTER, 0, "the filter could not open the document to read a range of it");
        return nullptr;
    }
    return again;
}

uint16_t JoinedRead::Join() {
    std::unique_ptr<Reading> reading = readings_->Take(0);
    if (reading == nullptr) {
        Fail(run_, XS_TEXT_ERROR_FILTER, 0, "the filter could not open the document to read a range of it");
        return 1;
    }
    uint64_t from = 0;
    // All of the first reading is the true one: laid out as far as its first
    // checkpoint, it shows whether the read still takes the markup report.
    if (!reading->toEnd && !reading->checkpoints.empty()) {
        if (Replay(*reading, 0, reading->checkpoints.front().event)) return 1;
        from = reading->checkpoints.front().event;
    }
    bool reports = routines[VW_REPORT_MARKUP] != nullptr, followable = Followable();
    readings_->Decide(reports, followable, Entities());
    for (std::size_t k = 1; !reading->toEnd; ++k) {
        // A DOCTYPE further on may declare entities, and then the read takes
        // the reports again: the ranges not read yet are read with them.
        if (reports != (routines[VW_REPORT_MARKUP] != nullptr) || followable != Followable()) {
            reports = routines[VW_REPORT_MARKUP] != nullptr;
            followable = Followable();
            readings_->Decide(reports, followable, Entities());
        }
        std::unique_ptr<Reading> next = readings_->Take(k);
        std::size_t l = 0, r = 0;
        if (next != nullptr && FindJoin(*reading, from, *next, &l, &r)) {
            if (Lay(*reading, from, reading->checkpoints[l].event)) return 1;
            from = next->checkpoints[r].event;
            readings_->Recycle(std::exchange(reading, std::move(next)));
            if (reading->withoutReports && routines[VW_REPORT_MARKUP] != nullptr) {
                // The read still takes the markup report here: the range is read again with it.
                std::unique_ptr<Reading> again = ReadOn(reading->checkpoints[r], *reading, reading->end);
                if (again == nullptr) return 1;
                readings_->Recycle(std::exchange(reading, std::move(again)));
                from = 0;
            }
            continue;
        }
        // No agreement (or no next range, the file having grown): the true
        // reading goes on from its last checkpoint.
        const Checkpoint resumed = reading->checkpoints.back();
        if (Lay(*reading, from, resumed.event)) return 1;
        RangePlan plan;
        plan.from = resumed.at;
        plan.resume = true;
        plan.state = resumed;
        if (next != nullptr) {
            uint64_t reach = JoinReach(next->end - next->start);
            plan.headUntil = next->start + reach;
            plan.end = next->end;
            plan.tail = reach;
        } else {
            plan.end = UINT64_MAX;
        }
        auto again = std::make_unique<Reading>();
        if (!ReadRange(*run_, plan, again.get())) {
            Fail(run_, XS_TEXT_ERROR_FILTER, 0, "the filter could not open the document to read a range of it");
            return 1;
        }
        readings_->Recycle(std::move(reading));
        if (next != nullptr && FindJoin(*again, 0, *next, &l, &r)) {
            if (Replay(*again, 0, again->checkpoints[l].event)) return 1;
            from = next->checkpoints[r].event;
            reading = std::move(next);
        } else {
            if (next != nullptr) readings_->Recycle(std::move(next));
            reading = std::move(again);
            from = 0;
        }
    }
    last = {};
    last.streamFlags = reading->last.streamFlags;
    last.inSingleQuote = reading->last.inSingleQuote;
    last.inDoubleQuote = reading->last.inDoubleQuote;
    last.position = static_cast<uint32_t>(reading->last.at);
    // A file cut short since it was opened ends where the last reading found its end.
    run_->delivered = reading->lastReadEmpty ? reading->delivered : std::max(run_->delivered, reading->delivered);
    bool returned = Lay(*reading, from, reading->events.size());
    run_->lastReadEmpty = reading->lastReadEmpty;
    return returned ? 1 : 0;
}

bool JoinedRead::Followable() const {
    const DocumentRead *run = run_;
    return routines[VW_EMIT_TEXT_RUN] != nullptr && run->layout == nullptr && run->cb.lineEnd == nullptr;
}

std::shared_ptr<const DocumentEntities> JoinedRead::Entities() const {
    return CopyEntities(run_->entities.get(), nullptr);
}

bool JoinedRead::Lay(const Reading &reading, uint64_t from, uint64_t to) {
    const std::vector<Checkpoint> &points = reading.checkpoints;
    if (reading.marks.size() == points.size() && Followable()) {
        auto first = std::lower_bound(points.begin(), points.end(), from,
                                      [](const Checkpoint &c, uint64_t event) { return c.event < event; });
        if (first != points.end() && first->event == from) {
            const auto i = static_cast<std::size_t>(first - points.begin());
            std::size_t j = i;
            while (j + 1 < points.size() && points[j + 1].event <= to && reading.marks[j + 1].whole) ++j;
            if (j > i && AtMark(run_, reading.marks[i], routines[VW_REPORT_MARKUP] != nullptr)) {
                if (LaidOut(reading, i, j)) return true;
                from = points[j].event;
            }
        }
    }
    return Replay(reading, from, to);
}

// A stop asked by a run of laid-out text: the filter would have read on to
// its next break, which only the count of characters shows. The calls are
// made again from the mark, no text handed over, and the first break at or
// past where the stop was asked ends the read.
bool JoinedRead::LaidOut(const Reading &reading, std::size_t from, std::size_t to) {
    DocumentRead *run = run_;
    const HostMark &a = reading.marks[from], &b = reading.marks[to];
    const TextBuffer before = run->text;
    uint64_t stoppedAt = 0;
    PutLaidOut(run, std::string_view(reading.text).substr(a.bytes, b.bytes - a.bytes), b.characters - a.characters,
               &stoppedAt);
    if (stoppedAt == UINT64_MAX) {
        for (std::size_t k = from + 1; k <= to; ++k) run->ending.open = OpenAfter(run->ending.open, reading.marks[k]);
        return false;
    }
    run->text = before;
    run->afterBlank = before.Position();
    const auto text = std::exchange(run->cb.text, nullptr);
    stopFrom_ = before.Position() + stoppedAt;
    bool returned = Replay(reading, reading.checkpoints[from].event, reading.checkpoints[to].event);
    run->cb.text = text;
    stopFrom_ = UINT64_MAX;
    run->stopped = true;
    return returned;
}

// Read again from the checkpoint before the break (or the reading's own
// start), asking to stop at every break, up to the first where the filter
// returns from there on: a stop asked at a break inside CDATA ends a serial
// read at the first break after the section. The readings' calls differ
// where their windows fell, their paragraph breaks do not. Not known (the
// reading cannot be made), a stop ends the read at the break.
bool JoinedRead::Returns(const Reading &reading, std::vector<Checkpoint>::const_iterator since, uint64_t paragraph) {
    const bool fromStart = since == reading.checkpoints.end();
    if (fromStart && reading.start != 0 && !reading.resumed) return true;  // calls before the first agreement
    const uint64_t from = fromStart ? 0 : since->event;
    if (returnsOf_ != &reading || returnsStart_ != reading.start || returnsFrom_ != from || returns_ == nullptr ||
        (!returns_->toEnd && (returns_->returns.empty() || returns_->returns.back() < paragraph))) {
        RangePlan plan;
        plan.from = fromStart ? reading.start : since->at;
        plan.resume = fromStart ? reading.resumed : true;
        plan.state = fromStart ? reading.origin : *since;
        plan.end = UINT64_MAX;
        plan.reports = !reading.withoutReports;
        plan.everyBreak = true;
        plan.until = paragraph - 1;
        returns_ = std::make_unique<Reading>();
        returnsOf_ = &reading;
        returnsStart_ = reading.start;
        returnsFrom_ = from;
        if (!ReadRange(*run_, plan, returns_.get())) returns_.reset();
    }
    if (returns_ == nullptr) return true;
    // Read to the end without returning at it: the break is inside a
    // section that the document's end closes.
    return std::binary_search(returns_->returns.begin(), returns_->returns.end(), paragraph);
}

const uint8_t *JoinedRead::DocumentBytes(uint64_t offset, uint64_t length) {
    ByteSource *source = &run_->doc->source;
    if (length > UINT64_MAX - offset) return nullptr;
    if (source->kind == SourceKind::Memory)
        return offset + length <= source->size ? source->bytes + offset : nullptr;
    if (offset >= heldAt_ && offset + length <= heldAt_ + heldCount_) return held_.data() + (offset - heldAt_);
    // The calls refer to the document in order, mostly: it is read on in blocks.
    constexpr uint64_t ReadAhead = 1u << 20;
    if (ReadableEnd(source, offset + length) < offset + length) return nullptr;
    uint64_t want = std::max(length, ReadAhead);
    if (held_.size() < want) held_.resize(want);
    heldAt_ = offset;
    heldCount_ = 0;
    uint64_t got = 0;
    if (!ReadSource(source, offset, held_.data(), want, &got) || got < length) return nullptr;
    heldCount_ = got;
    return held_.data();
}

XMLSIFT_CATCHES_FORCED_UNWIND bool JoinedRead::Replay(const Reading &reading, uint64_t from, uint64_t to) {
    DocumentRead *run = run_;
    const auto user = reinterpret_cast<VwHostValue>(run);
    auto routine = [&](uint16_t id) { return routines[id]; };
    Cursor in{reading.events.data() + from, reading.events.data() + to};
    // The calls' base starts anew at each checkpoint, from being one too.
    CallBase said(reading.start);
    auto anew = reading.checkpoints.begin();
    while (anew != reading.checkpoints.end() && anew->event <= from) ++anew;
    // Paragraph breaks since the checkpoint the calls were last at (a stop
    // at one asks Returns, which counts from there).
    auto since = anew == reading.checkpoints.begin() ? reading.checkpoints.end() : std::prev(anew);
    uint64_t paragraphs = 0;
    // Bytes a call refers to that the document no longer holds: it was cut
    // short while it was read.
    auto changed = [&] {
        Fail(run, XS_TEXT_ERROR_READ, 0, "the document changed while it was read in ranges");
        return true;
    };
    while (in.at < in.end) {
        const auto here = static_cast<uint64_t>(in.at - reading.events.data());
        if (anew != reading.checkpoints.end() && anew->event == here) {
            said = CallBase(reading.start);
            since = anew;
            paragraphs = 0;
            while (anew != reading.checkpoints.end() && anew->event <= here) ++anew;
        }
        auto call = static_cast<RecordedCall>(*in.at++);
        switch (call) {
        case RecordedCall::RunAt: {
            VwTextRun textRun{};
            textRun.charset = said.charset = static_cast<uint32_t>(said.Charset(in.Varint()));
            textRun.form = in.Take<uint16_t>();
            textRun.characters = in.Take<uint32_t>();
            textRun.length = in.Take<uint32_t>();
            const uint64_t at = said.Offset(in.Varint());
            said.cursor = at + textRun.length;
            if (in.bad) return true;
            textRun.bytes = DocumentBytes(at, textRun.length);
            if (textRun.bytes == nullptr) return changed();
            if (auto emit = reinterpret_cast<VwEmitTextRunProc>(routine(VW_EMIT_TEXT_RUN))) emit(&textRun, user, 0);
            else if (auto each = reinterpret_cast<VwEmitCharProc>(routine(VW_EMIT_CHAR)))
                RunAsCharacters(each, textRun.charset, textRun.form,
                                {reinterpret_cast<const char *>(textRun.bytes), textRun.length}, run);
            break;
        }
        case RecordedCall::Char: {
            uint16_t ch = in.Take<uint16_t>();
            if (auto emit = reinterpret_cast<VwEmitCharProc>(routine(VW_EMIT_CHAR))) emit(ch, user, 0);
            break;
        }
        case RecordedCall::Special: {
            uint16_t code = in.Take<uint16_t>();
            if (auto emit = reinterpret_cast<VwEmitSpecialCharProc>(routine(VW_EMIT_SPECIAL_CHAR))) emit(code, user, 0);
            break;
        }
        case RecordedCall::Break: {
            const uint64_t kindAnswer = in.Take<uint32_t>();
            const auto kind = static_cast<uint16_t>(kindAnswer);
            const auto recorded = static_cast<uint16_t>(kindAnswer >> 16);
            // The answer is the data's, as the reading found it.
            if (kind == VW_BREAK_END_OF_DATA) run->givenEndAnswer = static_cast<int8_t>(recorded != 0);
            const bool ends = run->text.Position() >= stopFrom_;
            if (ends) run->stopped = true;
            uint16_t answer = 0;
            if (auto emit = reinterpret_cast<VwEmitBreakProc>(routine(VW_EMIT_BREAK))) answer = emit(kind, 0, user, 0);
            if (stopFrom_ != UINT64_MAX && !ends) answer = 0;  // made again: only a break past the stop ends the read
            if (kind == VW_BREAK_END_OF_DATA && recorded != 0) return true;
            if (kind == VW_BREAK_PARAGRAPH) ++paragraphs;
            // A cancel ends the read at the break (a serial read's input ends it soon after).
            if (answer != 0 && (kind != VW_BREAK_PARAGRAPH || Cancelled(run) || Returns(reading, since, paragraphs)))
                return true;
            break;
        }
        case RecordedCall::Code: {
            uint16_t code = in.Take<uint16_t>();
            if (auto emit = reinterpret_cast<VwReportCodeProc>(routine(VW_REPORT_CODE))) emit(code, user, 0);
            break;
        }
        case RecordedCall::Property: {
            std::string name(in.Bytes()), value(in.Bytes());
            if (auto emit = reinterpret_cast<VwPutPropertyProc>(routine(VW_PUT_PROPERTY)))
                emit(name.c_str(), value.c_str(), user, 0);
            break;
        }
        case RecordedCall::Charset: {
            uint32_t charset = in.Take<uint32_t>();
            if (auto emit = reinterpret_cast<VwSetCharsetProc>(routine(VW_SET_CHARSET))) emit(charset, user, 0);
            break;
        }
        case RecordedCall::ObjectId: {
            uint32_t id = 0;
            if (auto emit = reinterpret_cast<VwGetObjectIdProc>(routine(VW_GET_OBJECT_ID))) emit(&id, user, 0);
            break;
        }
        case RecordedCall::Object: {
            uint16_t kind = in.Take<uint16_t>();
            uint64_t start = in.Take<uint64_t>();
            uint32_t length = in.Take<uint32_t>();
            if (auto emit = reinterpret_cast<VwDefineObjectProc>(routine(VW_DEFINE_OBJECT)))
                emit(kind, static_cast<uint32_t>(start), length, user, 0);
            break;
        }
        case RecordedCall::Run: {
            VwTextRun textRun{};
            textRun.charset = said.charset = static_cast<uint32_t>(said.Charset(in.Varint()));
            textRun.form = in.Take<uint16_t>();
            textRun.characters = in.Take<uint32_t>();
            std::string_view bytes = in.Bytes();
            textRun.length = static_cast<uint32_t>(bytes.size());
            textRun.bytes = reinterpret_cast<const uint8_t *>(bytes.data());
            if (auto emit = reinterpret_cast<VwEmitTextRunProc>(routine(VW_EMIT_TEXT_RUN))) emit(&textRun, user, 0);
            else if (auto each = reinterpret_cast<VwEmitCharProc>(routine(VW_EMIT_CHAR)))
                RunAsCharacters(each, textRun.charset, textRun.form, bytes, run);
            break;
        }
        case RecordedCall::Markup:
        case RecordedCall::MarkupAt:
        case RecordedCall::MarkupBare: {
            VwMarkupReport report{};
            const uint64_t kindFlags = in.Varint();
            report.kind = static_cast<uint16_t>(kindFlags);
            report.flags = static_cast<uint16_t>(kindFlags >> 16);
            report.start = said.Offset(in.Varint());
            const uint64_t length = in.Varint();
            report.end = said.cursor = report.start + length;
            std::string_view bytes = call == RecordedCall::Markup ? in.Bytes() : std::string_view{};
            if (in.bad) return true;
            auto emit = reinterpret_cast<VwReportMarkupProc>(routine(VW_REPORT_MARKUP));
            if (emit == nullptr) break;
            if (call == RecordedCall::MarkupAt) {
                if (length > UINT32_MAX) return true;
                report.bytes = DocumentBytes(report.start, length);
                if (report.bytes == nullptr) return changed();
                report.length = static_cast<uint32_t>(length);
            } else if (call == RecordedCall::Markup) {
                report.bytes = reinterpret_cast<const uint8_t *>(bytes.data());
                report.length = static_cast<uint32_t>(bytes.size());
            }
            emit(&report, user, 0);
            break;
        }
        case RecordedCall::Range: {
            uint64_t start = in.Take<uint64_t>();
            uint64_t end = in.Take<uint64_t>();
            OfferRange(run, start, end);
            break;
        }
        case RecordedCall::Failure: {
            int32_t status = in.Signed();
            int32_t error = in.Signed();
            std::string problem(in.Bytes());
            Fail(run, status, error, problem);
            break;
        }
        default: return true;  // not a call this library records: the pieces were not made by it
        }
        if (in.bad) return true;
    }
    uint64_t reached = std::min(reading.end, run->doc->source.size);
    if (reached > run->progressed && run->cb.progress != nullptr && !Cancelled(run) && !run->stopped) {
        run->progressed = reached;
        run->cb.progress(run->cb.user, reached);
    }
    return false;
}

}  // namespace xmlsift_text
