#include "range_host.h"

#include <cstring>
#include <new>

namespace xmlsift_text {
namespace {

using Routines = std::array<VwRoutine, VW_EMIT_TEXT_RUN + 1>;

void NoteRoutine(uint16_t id, VwRoutine routine, FilterInstance *inst) {
    auto *routines = reinterpret_cast<Routines *>(inst);
    if (id < routines->size()) (*routines)[id] = routine;
}

// The host's text runs, one after another in the reading's text. A failure
// to keep one stops the host: its text is then not whole.
int KeepText(void *user, const char *utf8, size_t length) {
    try {
        static_cast<std::string *>(user)->append(utf8, length);
        return 0;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

}  // namespace

RangeHost::RangeHost(const DocumentRead &prepared, const DocumentEntities *entities, bool reports,
                     Reading *reading)
    : run_(std::make_unique<DocumentRead>()), entries_(*prepared.filter), reading_(reading) {
    DocumentRead *run = run_.get();
    run->doc = prepared.doc;
    run->settings = prepared.settings;
    run->markupEncoding = prepared.markupEncoding;
    run->cb.user = &reading->text;
    run->cb.text = &KeepText;
    run->entities = CopyEntities(entities, run);
    run->ending.rootSeen = true;  // a mark before the root is not the join's to take
    run->ending.open = OpenBase;
    entries_.setSoRtn = &NoteRoutine;
    entries_.getData = nullptr;  // there is no instance to ask
    run->filter = &entries_;
    // The routines' table stands for the instance: a routine that registers another (the markup
    // routine, which takes itself back once not needed) finds it there.
    RegisterTextRoutines(run, reinterpret_cast<FilterInstance *>(&routines_));
    if (!reports) routines_[VW_REPORT_MARKUP] = nullptr;
    // Without a run routine the join would make characters of each run: not followed.
    if (routines_[VW_EMIT_TEXT_RUN] == nullptr) routines_ = {};
}

RangeHost::~RangeHost() = default;

void RangeHost::Char(uint16_t ch) {
    if (auto emit = reinterpret_cast<VwEmitCharProc>(routines_[VW_EMIT_CHAR]))
        emit(ch, reinterpret_cast<VwHostValue>(run_.get()), 0);
}

void RangeHost::Special(uint16_t code) {
    if (auto emit = reinterpret_cast<VwEmitSpecialCharProc>(routines_[VW_EMIT_SPECIAL_CHAR]))
        emit(code, reinterpret_cast<VwHostValue>(run_.get()), 0);
}

void RangeHost::Break(uint16_t kind) {
    if (kind != VW_BREAK_PARAGRAPH) return Other();  // the data's end: answered by the read's own state
    if (auto emit = reinterpret_cast<VwEmitBreakProc>(routines_[VW_EMIT_BREAK]))
        static_cast<void>(emit(kind, 0, reinterpret_cast<VwHostValue>(run_.get()), 0));
}

void RangeHost::Charset(uint32_t charset) {
    if (auto emit = reinterpret_cast<VwSetCharsetProc>(routines_[VW_SET_CHARSET]))
        emit(charset, reinterpret_cast<VwHostValue>(run_.get()), 0);
}

// UTF-8 that is its own text while nothing is pending (what the run routine
// copies into the read's buffer) goes straight into the reading's text: the
// waiting text before it, then its bytes, said as the buffer would say them.
void RangeHost::Run(const VwTextRun *textRun) {
    DocumentRead *run = run_.get();
    if (textRun != nullptr && textRun->bytes != nullptr && textRun->length != 0 && textRun->form == VW_RUN_UTF8 &&
        run->text.UnicodeDirect() && routines_[VW_EMIT_TEXT_RUN] != nullptr) {
        FlushText(run);
        const std::string_view utf8(reinterpret_cast<const char *>(textRun->bytes), textRun->length);
        try {
            reading_->text.append(utf8);
        } catch (const std::bad_alloc &) {
            run->stopped = true;
            return;
        }
        run->text.SaidElsewhere(utf8, utf8.size() - TextBuffer::Continuations(textRun->bytes, textRun->length));
        return;
    }
    if (auto emit = reinterpret_cast<VwEmitTextRunProc>(routines_[VW_EMIT_TEXT_RUN]))
        emit(textRun, reinterpret_cast<VwHostValue>(run_.get()), 0);
}

void RangeHost::Markup(const VwMarkupReport *report) {
    auto emit = reinterpret_cast<VwReportMarkupProc>(routines_[VW_REPORT_MARKUP]);
    if (emit == nullptr || report == nullptr) return;  // as the read, which takes no report
    DocumentRead *run = run_.get();
    if ((report->flags & VW_MARKUP_CUT_SHORT) != 0) return Other();  // the document's end
    emit(report, reinterpret_cast<VwHostValue>(run), 0);
    // A reference replaced, or the routine taken back: the read's state changes otherwise than by text.
    if (run->dropChars != 0 || routines_[VW_REPORT_MARKUP] == nullptr) Other();
    lowest_ = std::min(lowest_, run->ending.open);
}

void RangeHost::Mark() {
    DocumentRead *run = run_.get();
    FlushText(run);
    // The state a paragraph break leaves, nothing having failed or stopped.
    const bool canonical =
        run->afterBlank == run->text.Position() && run->converter.AsciiDirect() && run->dropChars == 0;
    const bool whole = whole_ && canonical && routines_[VW_EMIT_CHAR] != nullptr && run->status == XS_TEXT_OK &&
                       !run->stopped && run->warnings.empty();
    if (!whole) Reset();
    reading_->marks.push_back({reading_->text.size(), run->text.Characters(), run->ending.open, lowest_,
                               run->converter.Charset(), routines_[VW_REPORT_MARKUP] != nullptr, whole});
    run->ending.open = lowest_ = OpenBase;
    whole_ = !off_;
}

// The state of a checkpoint, from whatever the calls before it left (the
// text handed over).
void RangeHost::Reset() {
    DocumentRead *run = run_.get();
    run->status = XS_TEXT_OK;
    run->error = 0;
    run->problem.clear();
    run->stopped = false;
    run->warnings.clear();
    run->dropChars = 0;
    run->scratch.clear();
    run->converter.EndRun(run->scratch);
    run->scratch.clear();
    SyncAscii(run);
    run->afterBlank = run->text.Position();
}

// The last byte of the text does not matter where nothing came after the
// last blank or line end: a "/" adds a blank only after text.
bool AtMark(DocumentRead *run, const HostMark &mark, bool markup) {
    return !Cancelled(run) && !run->stopped && run->status == XS_TEXT_OK && run->layout == nullptr &&
           run->cb.lineEnd == nullptr && run->dropChars == 0 && run->converter.AsciiDirect() &&
           run->converter.Charset() == mark.charset && run->afterBlank == run->text.Position() &&
           markup == mark.markup && run->ending.rootSeen && run->ending.kind == 0;
}

namespace {

// The most of these bytes a run can take (length at most room), ending at a
// character's end; a whole run's worth of bytes that hold no character's end
// (no run routine gives such) is taken whole.
std::size_t WholeCharacters(std::string_view utf8, std::size_t room) {
    if (utf8.size() <= room) return utf8.size();
    std::size_t take = room;
    while (take > 0 && (static_cast<uint8_t>(utf8[take]) & 0xC0) == 0x80) --take;
    return take == 0 && room == TextBuffer::Bytes ? room : take;
}

uint64_t CodePoints(std::string_view utf8) { return TextBuffer::CodePoints(utf8); }

}  // namespace

void PutLaidOut(DocumentRead *run, std::string_view text, uint64_t characters, uint64_t *stoppedAt) {
    *stoppedAt = UINT64_MAX;
    TextBuffer &buffer = run->text;
    // The run that waits takes what fits; then whole runs are handed over
    // from where they lie, and the rest waits.
    const std::size_t head = WholeCharacters(text, TextBuffer::Bytes - buffer.Used());
    buffer.Put(reinterpret_cast<const uint8_t *>(text.data()), head);
    const std::string_view rest = text.substr(head);
    if (!rest.empty()) {
        FlushText(run);
        if (Cancelled(run) || run->stopped) {
            *stoppedAt = head;
            return;
        }
        std::size_t handed = 0;
        while (rest.size() - handed > TextBuffer::Bytes) {
            const std::size_t take = WholeCharacters(rest.substr(handed), TextBuffer::Bytes);
            if (run->cb.text != nullptr) Stop(run, run->cb.text(run->cb.user, rest.data() + handed, take));
            handed += take;
            if (Cancelled(run) || run->stopped) break;
        }
        const std::string_view waits = rest.substr(handed);
        buffer.SaidElsewhere(rest.substr(0, handed), characters - CodePoints(text.substr(0, head)) - CodePoints(waits));
        if (Cancelled(run) || run->stopped) {
            *stoppedAt = head + handed;
            return;
        }
        buffer.Put(reinterpret_cast<const uint8_t *>(waits.data()), waits.size());
    }
    run->afterBlank = buffer.Position();
}

}  // namespace xmlsift_text
