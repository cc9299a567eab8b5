// The readable layout in a read: the filter's breaks, tabs and markup reports
// handed to the layout, the markup's bytes read (from the window, or from the
// document when the window did not hold them) and made UTF-8.
#include <cstring>
#include <iconv.h>

#include "document.h"
#include "markup_utf8.h"
#include "utf8_sequence.h"

namespace xmlsift_text {

// The most of a tag that is read for its name and attributes: attributes
// beyond it are not looked at.
inline constexpr uint32_t TagBytesRead = 64 * 1024;

class DocumentLayout final : public LayoutOutput {
public:
    explicit DocumentLayout(DocumentRead *run)
        : LayoutOutput(run->text.data_, &run->text.used_, sizeof run->text.data_), run_(run),
          layout_(*this, run->doc->choice) {}

    void Put(char c) override {
        if (c == '\n') return LineEnd(run_);
        xmlsift_text::PutText(run_, c);
    }
    void PutText(std::string_view utf8) override { PutUtf8(run_, utf8); }
    void Dropped(std::string_view bytes) override { run_->text.Dropped(bytes); }
    void Warn(const std::string &message) override { xmlsift_text::Warn(run_, message); }

    Layout &Engine() { return layout_; }

    void Report(const VwMarkupReport &report) {
        if (!layout_.WantsBytes(report.kind)) return layout_.Markup(report.kind, {});
        // The common case: a UTF-8 tag the window holds, taken as it is.
        if (report.bytes != nullptr && run_->markupEncoding == VW_ENCODING_UTF8 && report.length <= TagBytesRead) [[likely]]
            return layout_.Markup(report.kind, std::string_view(reinterpret_cast<const char *>(report.bytes),
                                                                report.length));
        ReportRead(report);
    }

private:
    // A tag's bytes the window no longer held, or not in UTF-8.
    [[gnu::noinline]] void ReportRead(const VwMarkupReport &report) {
        uint64_t length = report.end > report.start ? report.end - report.start : 0;
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(length, TagBytesRead));
        std::string_view raw;
        if (report.bytes != nullptr) {
            raw = std::string_view(reinterpret_cast<const char *>(report.bytes), want);
        } else {
            bytes_.resize(want);
            uint64_t got = 0;
            bool ok = run_->converted != nullptr
                          ? run_->converted->Read(report.start, reinterpret_cast<uint8_t *>(bytes_.data()), want, &got)
                          : ReadSource(&run_->doc->source, report.start, reinterpret_cast<uint8_t *>(bytes_.data()),
                                       want, &got);
            raw = std::string_view(bytes_.data(), ok ? got : 0);
        }
        layout_.Markup(report.kind, markup_.Decode(raw));
    }


    DocumentRead *run_;
    Layout layout_;
    std::string bytes_;
    MarkupUtf8 markup_{run_};
};

void DocumentLayoutDeleter::operator()(DocumentLayout *layout) const { delete layout; }

namespace {

DocumentRead *ReadOf(VwHostValue user1) { return reinterpret_cast<DocumentRead *>(user1); }

// The end of a run of text: only a converter that does not pass ASCII
// through can hold something back (a high surrogate).
void EndTextRun(DocumentRead *run) {
    if (!run->converter.AsciiDirect()) EndRun(run);
}

// Once a filter is found not to report markup, the lines layout goes on.
bool Readable(DocumentRead *run) { return run->layout != nullptr && !run->layout->Engine().GaveUp(); }

// Most reports: a whole tag the window held, while the layout reads them.
XMLSIFT_CATCHES_FORCED_UNWIND void ReportMarkup(const VwMarkupReport *report, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    DocumentLayout *layout = run->layout.get();
    if (report->flags == 0 && layout != nullptr && !layout->Engine().GaveUp()) [[likely]] {
        FailOnException(run, [&] { layout->Report(*report); });
        return;
    }
    LayoutMarkup(run, report);
}

void EmitSpecialChar(uint16_t code, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    if (!Readable(run)) return LinesSpecialChar(code, run);
    // A "/" in a tag makes no blank of its own: the tag's report places it.
    if (code == VW_SPECIAL_TAB) {
        EndTextRun(run);
        run->layout->Engine().Tab();
    }
}

XMLSIFT_CATCHES_FORCED_UNWIND uint16_t EmitBreak(uint16_t kind, uint16_t, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    if (!Readable(run) || kind != VW_BREAK_PARAGRAPH) return LinesBreak(kind, run);
    EndTextRun(run);
    Layout &layout = run->layout->Engine();
    FailOnException(run, [&] { layout.Break(); });
    if (layout.GaveUp()) return LinesBreak(kind, run);
    return Cancelled(run) || run->stopped ? 1 : 0;
}

}  // namespace

void RegisterLayoutRoutines(DocumentRead *run, FilterInstance *inst) {
    run->filter->setSoRtn(VW_EMIT_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&EmitSpecialChar), inst);
    run->filter->setSoRtn(VW_EMIT_BREAK, reinterpret_cast<VwRoutine>(&EmitBreak), inst);
    run->filter->setSoRtn(VW_REPORT_MARKUP, reinterpret_cast<VwRoutine>(&ReportMarkup), inst);
}

XMLSIFT_CATCHES_FORCED_UNWIND void LayoutMarkup(DocumentRead *run, const VwMarkupReport *report) {
    if (report != nullptr && (report->flags & VW_MARKUP_CUT_SHORT) != 0) NoteEnding(run, *report);
    if (!Readable(run) || report == nullptr) return;
    FailOnException(run, [&] { run->layout->Report(*report); });
}

Layout *ReadableLayout(DocumentRead *run) { return Readable(run) ? &run->layout->Engine() : nullptr; }

void SettleLayout(DocumentRead *run) {
    if (Readable(run)) run->layout->Engine().Settle();
}

void LayoutFlushed(DocumentRead *run) {
    if (run->layout != nullptr) run->layout->Engine().Flushed();
}

XMLSIFT_CATCHES_FORCED_UNWIND void FinishLayout(DocumentRead *run) {
    if (!Readable(run)) return;
    EndRun(run);
    FailOnException(run, [&] { run->layout->Engine().Finish(); });
}

void MakeLayout(DocumentRead *run) {
    if (run->doc->layout == XS_TEXT_LAYOUT_READABLE) run->layout.reset(new DocumentLayout(run));
}

}  // namespace xmlsift_text
