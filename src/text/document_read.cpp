// One read of a document through the filter: the encoding chosen from its
// first bytes, the calling order from VwAllocProc to VwFreeProc, and the
// result.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "binary_sniff.h"
#include "document.h"
#include "filter_probe.h"
#include "qorut.h"
#include "reading_join.h"

namespace xmlsift_text {
namespace {

// VwStreamOpen's status in words, from the filter's own list.
std::string OpenStatusMeaning(int32_t status) {
    switch (status) {
#define XMLSIFT_TEXT_STATUS_(name, value, meaning) \
    case value: return meaning;
        VW_OPEN_STATUSES(XMLSIFT_TEXT_STATUS_)
#undef XMLSIFT_TEXT_STATUS_
    default: return "status " + std::to_string(status);
    }
}

void Copy(char *field, std::size_t size, const std::string &text) {
    std::size_t n = std::min(size - 1, text.size());
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

// Decides from the document's first bytes whether the filter reads it as it
// is or the host converts it to UTF-8 first.
bool PrepareReading(DocumentRead *run) {
    XsTextDocument *doc = run->doc;
    std::unique_ptr<char[]> bytes(new char[EncodingHeadBytes]);  // not cleared: only what is read is looked at
    uint64_t length = 0;
    if (!ReadSource(&doc->source, 0, reinterpret_cast<uint8_t *>(bytes.get()), EncodingHeadBytes, &length)) {
        Fail(run, XS_TEXT_ERROR_READ, doc->source.error, doc->source.problem);
        return false;
    }
    std::string_view head(bytes.get(), length);
    bool whole = length < EncodingHeadBytes;
    auto filterKnowsName = [&] { return FilterReadsDeclaredCharset(*run->filter, run->settings, head, whole); };
    run->choice = ChooseEncoding(head, whole, doc->forced ? doc->encoding : std::string(), filterKnowsName);
    for (const std::string &warning : run->choice.warnings) Warn(run, warning);
    if (std::string binary = NotXmlWarning(head, run->choice); !binary.empty()) Warn(run, binary);
    if (run->choice.convert) {
        run->converted = std::make_unique<ConvertedInput>(&doc->source, run->choice.from);
        if (!run->converted->Ready()) {
            Fail(run, XS_TEXT_ERROR_ENCODING, 0, "cannot convert from " + run->choice.from);
            return false;
        }
    }
    std::string declared = run->choice.hasDeclared ? "declared \"" + run->choice.declared + "\"" : "none declared";
    if (run->choice.convert)
        Trace(run, "# encoding: %s; the program converts from %s to UTF-8 with a byte-order mark", declared.c_str(),
              run->choice.used.c_str());
    else
        Trace(run, "# encoding: %s; the filter decodes", declared.c_str());
    return true;
}

// The encoding actually decoded: the host's conversion, else what the
// filter chose, as the save record's encoding kind and the charset announced say.
void ConfirmEncoding(DocumentRead *run, FilterInstance *inst) {
    if (run->converted != nullptr) {
        run->used = run->choice.used;
        run->markupEncoding = VW_ENCODING_UTF8;
        return;
    }
    if (run->filter->getData == nullptr) {
        run->used = CharsetName(run->announced);
        return;
    }
    VwSaveRecord record{};
    run->filter->getData(&record, inst);
    unsigned kind = record.streamFlags & VW_STREAM_ENCODING_MASK;
    Trace(run, "> VwGetData() encoding kind %u", kind);
    run->markupEncoding = static_cast<uint8_t>(kind <= VW_ENCODING_UTF16LE ? kind : VW_ENCODING_UTF8);
    run->used = kind == VW_ENCODING_UTF8      ? "utf-8"
                : kind == VW_ENCODING_UTF16BE ? "utf-16be"
                : kind == VW_ENCODING_UTF16LE ? "utf-16le"
                                              : CharsetName(run->announced);
    if (run->choice.utf16WithoutMark && kind == VW_ENCODING_UTF8)
        Warn(run, "the document looks like UTF-16 without a byte-order mark, but is read as UTF-8");
}

namespace {

bool Start(DocumentRead *run) {
    if (Cancelled(run) || run->stopped) return false;  // a warning before the start asked to stop
    if (run->cb.start == nullptr) return true;
    std::string charset = CharsetName(run->announced);
    XsTextStart start{charset.c_str(), run->choice.hasDeclared ? run->choice.declared.c_str() : nullptr,
                      run->used.c_str(), run->doc->readMode == ReadMode::Exact ? 1u : 0u};
    Stop(run, run->cb.start(run->cb.user, &start));
    return !run->stopped;
}

// A filter instance that a thread leaves by unwinding from a callback (it
// ends there) is still closed and freed, without a word to the trace.
struct InstanceGuard {
    const FilterEntries &lib;
    FilterInstance *inst;
    ~InstanceGuard() {
        if (inst == nullptr) return;
        lib.streamClose(0, inst);
        lib.freeProc(inst);
    }
};

void Drive(DocumentRead *run, XsTextResult *result) {
    const FilterEntries &lib = *run->filter;
    const bool tracing = run->cb.trace != nullptr;
    FilterInstance *inst = lib.allocProc();
    Trace(run, "> VwAllocProc() = %s", inst != nullptr ? "instance" : "null");
    if (inst == nullptr) {
        Fail(run, XS_TEXT_ERROR_MEMORY, 0, "the filter could not create an instance (out of memory)");
        return;
    }
    InstanceGuard guard{lib, inst};
    run->instance = inst;
    FilterInstance *local = nullptr;
    lib.localUp(inst, &local, inst);
    Trace(run, "> VwLocalUp(instance)");
    lib.setUser(reinterpret_cast<VwHostValue>(run), 0, inst);
    Trace(run, "> VwSetUser(host, 0)");
    if (tracing) RegisterTraceRoutines(run, inst);
    else RegisterTextRoutines(run, inst);

    VwStreamOpenInfo info{};
    info.openFlags = run->doc->xmp == XS_TEXT_XMP_PROPERTIES ? VW_OPEN_XMP_AS_PROPERTIES
                     : run->doc->xmp == XS_TEXT_XMP_OBJECT   ? VW_OPEN_XMP_AS_OBJECT
                                                             : 0u;
    Trace(run, "> VwStreamOpen(fileId=%u, openFlags=0x%x)", lib.fileId, info.openFlags);
    run->opening = true;
    int32_t opened = OpenStream(lib, run->settings, &run->input.io, &info, inst);
    run->opening = false;
    Trace(run, "< VwStreamOpen = %d outputCharset=0x%08x", opened, info.outputCharset);
    if (opened == VW_STATUS_OK) {
        Trace(run, "> VwStreamSection()");
        int32_t section = lib.streamSection(0, inst);
        run->sectionStarted = true;
        Trace(run, "< VwStreamSection = %d", section);
        ConfirmEncoding(run, inst);
        Copy(result->charset, sizeof result->charset, CharsetName(run->announced));
        Copy(result->used, sizeof result->used, run->used);
        if (Start(run)) {
            Trace(run, "> VwStreamRead()");
            uint16_t answer = run->read != nullptr ? run->read(run, inst) : lib.streamRead(0, inst);
            Trace(run, "< VwStreamRead = %u", answer);
            WarnCutShort(run, inst);
            FinishLayout(run);
            EndRun(run);
            FlushText(run);
        }
    } else if (opened == VW_STATUS_DECLARATION_NOT_CLOSED && run->choice.endsInDeclaration) {
        // Nothing but the start of a declaration: a document cut short, not a failure.
        Warn(run, "the document ends inside its XML declaration: it has no text");
    } else {
        Fail(run, opened == VW_STATUS_NO_INPUT_BUFFER ? XS_TEXT_ERROR_MEMORY : XS_TEXT_ERROR_FILTER, 0,
             opened == VW_STATUS_DECLARATION_NOT_CLOSED
                 ? "the XML declaration is not closed (no '>' within its first 1024 bytes)"
                 : "the filter could not open the document: " + OpenStatusMeaning(opened));
    }
    guard.inst = nullptr;
    run->instance = nullptr;
    int32_t closed = lib.streamClose(0, inst);
    Trace(run, "> VwStreamClose() = %d", closed);
    lib.freeProc(inst);
    Trace(run, "> VwFreeProc()");
    if (run->converted != nullptr && run->converted->Replaced() > 0) {
        uint64_t count = run->converted->Replaced();
        Warn(run, std::to_string(count) + (count == 1 ? " byte sequence" : " byte sequences") + " with no character in " +
                      run->choice.used + " replaced by U+FFFD");
    }
}

}  // namespace

void FlushText(DocumentRead *run) {
    if (run->layout != nullptr) SettleLayout(run);
    if (run->text.Used() == 0) return;
    std::string_view text = run->text.Take();
    if (run->layout != nullptr) LayoutFlushed(run);
    // After a stop no more text is handed over.
    if (run->cb.text != nullptr && !Cancelled(run) && !run->stopped)
        Stop(run, run->cb.text(run->cb.user, text.data(), text.size()));
}

void PutText(DocumentRead *run, char c) {
    if (run->text.Full()) FlushText(run);
    run->text.Put(c);
}

// Runs end at character boundaries, each as full as whole characters make it.
void PutText(DocumentRead *run, const std::string &utf8) { PutUtf8(run, utf8); }

void EndRun(DocumentRead *run) {
    run->scratch.clear();
    run->converter.EndRun(run->scratch);
    if (run->scratch.empty()) return;  // nothing was waiting: the converter is as it was
    SyncAscii(run);
    PutText(run, run->scratch);
}

void SwitchCharset(DocumentRead *run, uint32_t charset) {
    if (!run->sectionStarted) run->announced = charset;
    run->scratch.clear();
    run->converter.SetCharset(charset, run->scratch);
}

void Warn(DocumentRead *run, const std::string &message) {
    if (run->stopped) return;  // after a stop, no callback at all
    // Once each: a document of many faulty packets keeps one line per fault.
    for (const std::string &seen : run->warnings)
        if (seen == message) return;
    run->warnings.push_back(message);
    EndRun(run);
    FlushText(run);
    if (run->cb.warning != nullptr && !Cancelled(run)) Stop(run, run->cb.warning(run->cb.user, message.c_str()));
}

void Fail(DocumentRead *run, int32_t status, int32_t error, const std::string &message) {
    if (run->status == XS_TEXT_OK) {
        run->status = status;
        run->error = error;
        run->problem = message;
    }
    run->stopped = true;
}

void Stop(DocumentRead *run, int answer) {
    if (answer != 0) run->stopped = true;
}

void Trace(DocumentRead *run, const char *format, ...) {
    if (run->cb.trace == nullptr || Cancelled(run)) return;
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    run->cb.trace(run->cb.user, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

namespace {

// The filter's offset in the document, from inside one of its routines. The
// tell publishes it into the filter's position, which nothing reads before
// the read publishes its own. Without the save record, where the input
// stands.
uint64_t FilterOffset(DocumentRead *run) {
    const FilterEntries &filter = *run->filter;
    if (run->instance == nullptr || filter.getData == nullptr || filter.streamTell(0, run->instance) != 0)
        return run->input.pos;
    VwSaveRecord record{};
    filter.getData(&record, run->instance);
    // The low 32 bits of an offset at most a window behind the input's.
    uint64_t relative = run->input.pos - run->input.start;
    return run->input.pos - static_cast<uint32_t>(static_cast<uint32_t>(relative) - record.position);
}

}  // namespace

uint16_t EndOfDataAnswer(DocumentRead *run) {
    int8_t given = std::exchange(run->givenEndAnswer, -1);
    if (run->stopped || Cancelled(run)) return 1;
    if (given >= 0) return static_cast<uint16_t>(given);
    // A character 0 in the document also ends "the data" for the filter; the
    // read goes on unless the input itself has ended: its last read found
    // nothing more and the filter stands at the end of what it delivered, a
    // fact of the document wherever the filter's windows fell.
    uint64_t at = FilterOffset(run);
    if (at == run->lastBreakAt) {
        // A filter that repeats the break where it stands, without reading on.
        if (++run->breaksThere > 16) return 1;
    } else {
        run->lastBreakAt = at;
        run->breaksThere = 0;
    }
    return run->lastReadEmpty && at >= run->input.pos ? 1 : 0;
}

namespace {

// A thread's documents one after another reuse one read's memory. A read is
// over-aligned, and the heap splits an aligned block: allocated anew for
// each document among the host's own small allocations, such blocks were
// left unused one after another (100,000 documents in a row grew a process
// by 6 GB). A read begun from a callback while another is going on gets a
// block of its own.
struct ReadBlock {
    void *block = nullptr;
    ~ReadBlock() { ::operator delete(block, std::align_val_t{alignof(DocumentRead)}); }
};
thread_local ReadBlock spareRead;

struct ReadDeleter {
    void operator()(DocumentRead *run) const {
        run->~DocumentRead();
        if (spareRead.block == nullptr) spareRead.block = run;
        else ::operator delete(run, std::align_val_t{alignof(DocumentRead)});
    }
};

std::unique_ptr<DocumentRead, ReadDeleter> NewRead() {
    void *block = std::exchange(spareRead.block, nullptr);
    if (block == nullptr) block = ::operator new(sizeof(DocumentRead), std::align_val_t{alignof(DocumentRead)});
    // Default-initialised: the text buffer is not cleared for each document.
    return std::unique_ptr<DocumentRead, ReadDeleter>(new (block) DocumentRead);
}

}  // namespace

int32_t ReadDocument(XsTextDocument *doc, const XsTextCallbacks *callbacks, XsTextResult *result,
                    Readings *readings) {
    std::unique_ptr<Readings> given(readings);
    auto run = NewRead();
    run->doc = doc;
    if (callbacks != nullptr) run->cb = *callbacks;
    run->filter = doc->filter;
    run->settings = {doc->windowKib, doc->readMode};
    if (run->cb.trace == nullptr) {
        MakeLayout(run.get());
        MakeEntities(run.get());
    }
    Trace(run.get(), "# read mode: %s", doc->readMode == ReadMode::Exact ? "exact" : "repair");
    if (PrepareReading(run.get())) {
        std::optional<JoinedRead> joined;
        if (RangesPossible(run.get())) {
            if (given == nullptr && doc->threads > 1) given = ThreadReadings(run.get(), doc->threads);
            if (given != nullptr) joined.emplace(run.get(), std::move(given));
        }
        MakeDocumentInput(run.get(), run->cb.trace != nullptr);
        Drive(run.get(), result);
        CloseRanges(run.get());
    } else {
        Trace(run.get(), "# not filtered: %s", run->problem.c_str());
    }
    bool stoppedByCaller = run->stopped && run->status == XS_TEXT_OK;
    result->status = run->status != XS_TEXT_OK ? run->status : stoppedByCaller ? XS_TEXT_STOPPED : XS_TEXT_OK;
    result->error = run->error;
    // Read to its end, the document is as long as what was read: a file cut
    // short while it was read is not counted at the size it had before, one
    // that grew at the size it reached.
    result->bytes = doc->source.size;
    if (run->converted == nullptr && (result->bytes < run->delivered || run->lastReadEmpty))
        result->bytes = run->delivered;
    result->characters = run->text.Characters();
    result->warnings = static_cast<uint32_t>(run->warnings.size());
    result->packets = run->packets;
    Copy(result->declared, sizeof result->declared, run->choice.hasDeclared ? run->choice.declared : "");
    Copy(result->message, sizeof result->message, run->problem);
    return result->status;
}

}  // namespace xmlsift_text
