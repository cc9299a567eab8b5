// Declared entities in a read: the DOCTYPE read from its markup report, and
// each reference the filter leaves as written replaced by its text. The
// filter reports such a reference right before it gives its characters, so
// the replacement text goes first and exactly those characters are dropped
// as they come (EmitChar takes its slow path while any is to be dropped).
#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "document.h"
#include "entities.h"
#include "markup_utf8.h"

namespace xmlsift_text {

// The most of a DOCTYPE read for its declarations.
inline constexpr uint64_t DoctypeBytesRead = 16u << 20;

class DocumentEntities final : public EntitySink {
public:
    explicit DocumentEntities(DocumentRead *run)
        : run_(run), entities_(Budget(run), [run](const std::string &message) { Warn(run, message); }) {}
    // Another read's, as they stand (run null: a copy only copied from).
    DocumentEntities(DocumentRead *run, const DocumentEntities &from)
        : run_(run), entities_(from.entities_, [run](const std::string &message) {
              if (run != nullptr) Warn(run, message);
          }),
          rootSeen_(from.rootSeen_) {}

    bool Declared() const { return entities_.Declared(); }
    // Once the root has begun only references matter, and only when the DOCTYPE declared something.
    bool Wants(const VwMarkupReport &report) const {
        return !rootSeen_ || (report.kind == VW_MARKUP_REFERENCE && entities_.Declared());
    }

    void Report(const VwMarkupReport &report) {
        if (report.kind == VW_MARKUP_REFERENCE) return Reference(report);
        if (rootSeen_) return;
        if (report.kind == VW_MARKUP_START_TAG || report.kind == VW_MARKUP_EMPTY_TAG) {
            rootSeen_ = true;
            if (Layout *layout = ReadableLayout(run_)) layout->SetDeclared(&entities_);
        } else if (report.kind == VW_MARKUP_DECLARATION) {
            Doctype(report);
        }
    }

    // EntitySink: the replacement text as the filter would give it.
    void Text(std::string_view utf8) override {
        EndRun(run_);
        PutUtf8(run_, utf8);
    }
    void Markup(uint16_t kind, std::string_view utf8) override {
        EndRun(run_);
        if (Layout *layout = ReadableLayout(run_)) {
            layout->Markup(kind, utf8);
            if (kind == VW_MARKUP_END_TAG) layout->Break();
            return;
        }
        if (kind == VW_MARKUP_END_TAG) LinesBreak(VW_BREAK_PARAGRAPH, run_);
        else if ((kind == VW_MARKUP_START_TAG || kind == VW_MARKUP_EMPTY_TAG) && utf8.find('/') != std::string_view::npos)
            LinesSpecialChar(VW_SPECIAL_SLASH, run_);
    }
    void LineEnd() override {
        EndRun(run_);
        if (Layout *layout = ReadableLayout(run_)) layout->Break();
        else LinesBreak(VW_BREAK_PARAGRAPH, run_);
    }
    void Tab() override {
        EndRun(run_);
        if (Layout *layout = ReadableLayout(run_)) layout->Tab();
        else LinesSpecialChar(VW_SPECIAL_TAB, run_);
    }

private:
    static uint64_t Budget(const DocumentRead *run) {
        uint64_t size = run->doc->source.size;
        return size > UINT64_MAX / 10 ? UINT64_MAX : size * 10;
    }

    // The reference's name is ASCII: one byte of each unit of its bytes.
    void Reference(const VwMarkupReport &report) {
        if (!entities_.Declared() || run_->dropChars != 0 || run_->stopped) return;
        std::string_view raw = Bytes(report, 4 * 66);
        uint32_t unit = MarkupUnitBytes(run_);
        uint32_t low = run_->markupEncoding == VW_ENCODING_UTF16BE ? 1 : 0;
        std::string name;
        for (std::size_t at = unit; at + unit < raw.size(); at += unit) name.push_back(raw[at + low]);
        if (name.empty() || raw.size() != (name.size() + 2) * unit || !entities_.Expand(name, *this)) return;
        run_->dropChars = static_cast<uint32_t>(name.size() + 2);
        SyncAscii(run_);
    }

    // The markup's bytes: the window's, else read from the document (at most want).
    std::string_view Bytes(const VwMarkupReport &report, uint64_t want) {
        if (report.bytes != nullptr) return {reinterpret_cast<const char *>(report.bytes), report.length};
        uint64_t length = report.end > report.start ? report.end - report.start : 0;
        want = std::min(length, want);
        bytes_.resize(want);
        uint64_t got = 0;
        auto *data = reinterpret_cast<uint8_t *>(bytes_.data());
        bool ok = run_->converted != nullptr ? run_->converted->Read(report.start, data, want, &got)
                                             : ReadSource(&run_->doc->source, report.start, data, want, &got);
        return {bytes_.data(), ok ? static_cast<std::size_t>(got) : 0};
    }

    void Doctype(const VwMarkupReport &report) {
        uint64_t length = report.end > report.start ? report.end - report.start : 0;
        std::string_view raw = Bytes(report, DoctypeBytesRead);
        if (length > DoctypeBytesRead)
            Warn(run_, "the DOCTYPE is longer than 16 MiB: the declarations past that are not read");
        entities_.Declare(markup_.Decode(raw));
        bytes_.clear();
        bytes_.shrink_to_fit();
    }


    DocumentRead *run_;
    MarkupUtf8 markup_{run_};
    Entities entities_;
    std::string bytes_;
    bool rootSeen_ = false;
};

void DocumentEntitiesDeleter::operator()(DocumentEntities *entities) const { delete entities; }

namespace {

// Every markup report of a read: the entities', how the document ends, the layout's.
XMLSIFT_CATCHES_FORCED_UNWIND void ReportMarkup(const VwMarkupReport *report, VwHostValue user1, VwHostValue) {
    auto *run = reinterpret_cast<DocumentRead *>(user1);
    if (report == nullptr) return;
    FailOnException(run, [&] {
        if (run->entities != nullptr && run->entities->Wants(*report)) run->entities->Report(*report);
        // The readable layout notes the ending itself, and keeps its own count of open elements.
        if (run->layout == nullptr) NoteEnding(run, *report);
    });
    if (report->kind == VW_MARKUP_START_TAG || report->kind == VW_MARKUP_EMPTY_TAG) run->ending.rootSeen = true;
    // Once the root has begun, only entities the DOCTYPE declared need this
    // routine: else the layout's own takes the reports, and the lines layout
    // takes none (a report a tag would cost it more than the rest of its work).
    bool needed = !run->ending.rootSeen || (run->entities != nullptr && run->entities->Declared());
    if (run->layout != nullptr) {
        if (report->kind != VW_MARKUP_REFERENCE) LayoutMarkup(run, report);
        if (!needed) RegisterLayoutRoutines(run, run->instance);
        return;
    }
    if (!needed) {
        run->ending.unwatched = true;
        run->filter->setSoRtn(VW_REPORT_MARKUP, nullptr, run->instance);
    }
}

}  // namespace

std::unique_ptr<DocumentEntities, DocumentEntitiesDeleter> CopyEntities(const DocumentEntities *from,
                                                                        DocumentRead *to) {
    if (from == nullptr) return nullptr;
    return std::unique_ptr<DocumentEntities, DocumentEntitiesDeleter>(new DocumentEntities(to, *from));
}

void MakeEntities(DocumentRead *run) {
    if (run->doc->readMode == ReadMode::Repair && run->doc->entities) run->entities.reset(new DocumentEntities(run));
}


void RegisterMarkupRoutine(DocumentRead *run, FilterInstance *inst) {
    run->instance = inst;
    run->filter->setSoRtn(VW_REPORT_MARKUP, reinterpret_cast<VwRoutine>(&ReportMarkup), inst);
}

}  // namespace xmlsift_text
