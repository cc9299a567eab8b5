#include "document_host.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "atomic_output.h"
#include "charset_converter.h"
#include "converted_input.h"
#include "encoding_choice.h"
#include "filter_probe.h"
#include "deferred_output.h"
#include "input_spool.h"
#include "line_escape.h"
#include "qorfut.h"

namespace xmlsift_cli {
namespace {

class DocumentHost;

std::string PlainError(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// The host's input object: the record of operations first, then the state.
// The document itself and every range opened over it are such objects.
struct FileInput {
    HostInput io;
    DocumentHost *host;
    int fd;
    uint64_t start;  // a range: its first byte; the document: 0
    uint64_t end;    // one past the last readable byte
    uint64_t pos;    // absolute offset of the next read
    int rangeNumber; // 0 for the document
    ConvertedInput *converted;  // the document read through a conversion, else null
};
static_assert(offsetof(FileInput, io) == 0, "the record of operations comes first");

FileInput *Self(HostInput *io) { return reinterpret_cast<FileInput *>(io); }

class DocumentHost {
public:
    DocumentHost(const FilterLibrary &library, const DocumentOptions &options, OutputSink &sink,
                 std::atomic<uint64_t> *bytesDone, std::string xmpBase)
        : library_(library), options_(options), sink_(sink), bytesDone_(bytesDone),
          xmpBase_(std::move(xmpBase)) {}

    DocumentResult Run(const DocumentJob &job);

private:
    friend struct Routines;
    friend struct InputOps;

    bool tracing() const { return options_.mode == OutputMode::Trace; }
    void Trace(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void TraceChar(const char *routine, uint16_t ch);
    bool OpenInput(const DocumentJob &job, DocumentResult &result);
    bool PrepareReading(DocumentResult &result);
    void ConfirmEncoding(const FilterLibrary &lib, FilterInstance *inst);
    void WriteJsonEncoding(bool withUsed);
    void RegisterRoutines(FilterInstance *inst);
    void Drive(DocumentResult &result);
    void WriteJsonHead(const DocumentJob &job);
    void WriteJsonTail(DocumentResult &result);

    // Text
    void SlowChar(uint16_t ch);
    void WriteText(const std::string &utf8) {
        if (options_.mode == OutputMode::Json) {
            for (char c : utf8) sink_.PutJsonAscii(c);
        } else if (options_.terminal) {
            sink_.Write(TerminalSafe(utf8));
        } else {
            sink_.Write(utf8);
        }
    }
    void EndRun() {
        scratch_.clear();
        converter_.EndRun(scratch_);
        if (!scratch_.empty()) WriteText(scratch_);
    }
    void Blank(char c) {
        EndRun();
        ++characters_;
        if (options_.mode == OutputMode::Json) sink_.PutJsonAscii(c);
        else sink_.Put(c);
        afterBlank_ = sink_.BytesWritten();
    }
    void Newline() { Blank('\n'); }
    uint16_t EndOfDataAnswer();

    // Packets and properties
    void WriteObject(uint32_t start, uint32_t length);
    std::string PacketPath();
    void PutProperty(const char *name, const char *value);
    void ReportCode(uint16_t code);
    void Warn(const std::string &message);
    // A failure that ends the document: the filter is stopped at its next break.
    void Fail(const std::string &message) {
        if (problem_.empty()) problem_ = message;
        stopped_ = true;
    }
    void OutOfMemory() { Fail("out of memory"); }
    // The bytes before end are readable (a spooled input is filled up to
    // there, as far as it goes); the document's current end otherwise.
    uint64_t ReadableEnd(uint64_t end);

    const FilterLibrary &library_;
    const DocumentOptions &options_;
    OutputSink &sink_;
    std::atomic<uint64_t> *bytesDone_;
    std::string xmpBase_;

    CharsetConverter converter_;
    std::string scratch_;
    FileInput input_{};
    int ownedFd_ = -1;
    std::unique_ptr<InputSpool> spool_;  // an input that cannot be read at will
    uint64_t size_ = 0;
    uint64_t delivered_ = 0;        // one past the last byte the document has read
    bool lastReadEmpty_ = false;    // the last read of the document found its end
    uint64_t breaksSinceData_ = 0;  // end-of-data breaks since bytes were last read
    uint64_t lastRequest_ = 0;      // the size of the last read asked for
    uint64_t characters_ = 0;
    uint64_t afterBlank_ = 0;  // output bytes right after the last blank or line end
    uint32_t announced_ = CharsetUnicodeId;
    bool sectionStarted_ = false;
    uint32_t objectIds_ = 0;
    int rangeCount_ = 0;
    std::vector<std::unique_ptr<FileInput>> ranges_;
    // Where the last range opened for this document starts: the filter hands
    // a packet over again at every later trailer, and each packet is reported
    // once. Packets start further on as the document goes, so a start not
    // beyond the last is one already opened; one number, however many packets.
    bool rangeOpened_ = false;
    uint64_t lastRangeStart_ = 0;
    // --json only: the properties and the packet files of this document, in
    // files until the text before them in the line is written.
    DeferredOutput properties_;
    DeferredOutput objects_;
    uint64_t packets_ = 0;  // packets written for this document
    std::vector<std::string> warnings_;
    std::string problem_;   // a failure met while reading (a packet file not written)
    bool stopped_ = false;  // a failure that ends the read

    EncodingChoice choice_;
    std::unique_ptr<ConvertedInput> converted_;
    std::string used_;          // the name of the encoding decoded
    uint64_t progressed_ = 0;   // bytes of the document counted for the progress bar
};

thread_local DocumentHost *currentHost = nullptr;

void DocumentHost::Trace(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    sink_.Write(std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
    sink_.Put('\n');
}

void DocumentHost::TraceChar(const char *routine, uint16_t ch) {
    scratch_.clear();
    try {
        converter_.Convert(ch, scratch_);
    } catch (...) {
        OutOfMemory();
        scratch_.clear();
    }
    char head[64];
    std::snprintf(head, sizeof head, "%s(0x%04x)", routine, ch);
    sink_.Write(head);
    if (!scratch_.empty()) {
        sink_.Put(' ');
        sink_.WriteJsonString(scratch_);
    }
    sink_.Put('\n');
}

void DocumentHost::SlowChar(uint16_t ch) {
    try {
        scratch_.clear();
        converter_.Convert(ch, scratch_);
        WriteText(scratch_);
    } catch (...) {
        OutOfMemory();
    }
}

uint16_t DocumentHost::EndOfDataAnswer() {
    // A character 0 in the document also ends "the data" for the filter; the
    // read goes on unless the input itself has ended. The count guards against
    // a filter that would repeat the break without reading.
    if (lastReadEmpty_ || stopped_) return 1;
    if (++breaksSinceData_ > lastRequest_ + 16) return 1;
    return 0;
}

uint64_t DocumentHost::ReadableEnd(uint64_t end) {
    if (spool_ != nullptr) {
        spool_->FillTo(end);
        if (spool_->Failed()) Fail(spool_->Error());
        return std::min(end, spool_->Size());
    }
    // A file that grows while it is read is taken as far as it now goes.
    struct stat info {};
    uint64_t size = ::fstat(input_.fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : size_;
    return std::min(end, size);
}

void DocumentHost::Warn(const std::string &message) {
    // Once each: a document of many faulty packets keeps one line per fault.
    for (const std::string &seen : warnings_)
        if (seen == message) return;
    warnings_.push_back(message);
}

void DocumentHost::ReportCode(uint16_t code) {
    switch (code) {
    case VW_REPORT_XMP_TOO_LARGE: Warn("an XMP packet larger than 4 MiB was turned away"); break;
    case VW_REPORT_XMP_TOO_MANY_NODES:
        Warn("an XMP packet with more than 10000 elements and attributes was turned away");
        break;
    case VW_REPORT_XMP_DOCTYPE: Warn("an XMP packet with a document type declaration was turned away"); break;
    case VW_REPORT_XMP_MALFORMED:
        Warn("an XMP packet that is not well-formed XML (or is nested too deep) was turned away");
        break;
    case VW_REPORT_XMP_REJECTED: Warn("an XMP packet that the XMP toolkit cannot read was turned away"); break;
    case VW_REPORT_XMP_FAILED: Fail("the properties of an XMP packet could not all be read (out of memory)"); break;
    case VW_REPORT_XMP_BEYOND_OBJECT_OFFSETS:
        Warn("an XMP packet that ends past 4 GiB cannot be handed over as an object and was not written");
        break;
    default: break;
    }
}

// ---- the host input object ----------------------------------------------

struct InputOps {
    static const char *Label(FileInput *in, char *buffer, std::size_t size) {
        if (in->rangeNumber == 0) return "";
        std::snprintf(buffer, size, "[range %d]", in->rangeNumber);
        return buffer;
    }

    static int32_t Close(HostInput *io) noexcept {
        FileInput *in = Self(io);
        DocumentHost *host = in->host;
        char label[32];
        if (host->tracing()) host->Trace("  IoClose%s() = 0", Label(in, label, sizeof label));
        if (in->rangeNumber != 0) {
            for (auto it = host->ranges_.begin(); it != host->ranges_.end(); ++it) {
                if (it->get() == in) {
                    host->ranges_.erase(it);
                    break;
                }
            }
        }
        return 0;
    }

    static int32_t Read(HostInput *io, uint8_t *data, uint32_t size, uint32_t *count) noexcept {
        FileInput *in = Self(io);
        DocumentHost *host = in->host;
        uint64_t want = size;
        if (in->pos >= in->end) want = 0;
        else if (want > in->end - in->pos) want = in->end - in->pos;
        uint64_t got = 0;
        int32_t status = 0;
        if (host->spool_ != nullptr && in->converted == nullptr && want > 0) {
            try {
                uint64_t end = host->ReadableEnd(in->pos + want);
                want = end > in->pos ? end - in->pos : 0;
            } catch (...) {
                host->OutOfMemory();
                want = 0;
            }
            if (host->spool_->Failed()) status = 1;
        }
        if (in->converted != nullptr && !in->converted->Read(in->pos, data, want, &got)) status = 1;
        while (in->converted == nullptr && got < want) {
            ssize_t n = ::pread(in->fd, data + got, want - got, static_cast<off_t>(in->pos + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                status = 1;
                break;
            }
            if (n == 0) break;
            got += static_cast<uint64_t>(n);
        }
        int readError = status != 0 ? errno : 0;
        in->pos += got;
        if (count != nullptr) *count = static_cast<uint32_t>(got);
        // What was read so far is not the whole document: never reported as complete.
        if (status != 0 && host->problem_.empty()) host->problem_ = "cannot read: " + PlainError(readError);
        if (in->rangeNumber == 0) {
            host->lastRequest_ = size;
            host->lastReadEmpty_ = status == 0 && got == 0;
            if (got > 0) host->breaksSinceData_ = 0;
            if (in->pos > host->delivered_) host->delivered_ = in->pos;
            uint64_t reached = in->converted != nullptr ? in->converted->OriginalRead() : in->pos;
            if (reached > host->progressed_) {
                if (host->bytesDone_ != nullptr)
                    host->bytesDone_->fetch_add(reached - host->progressed_, std::memory_order_relaxed);
                host->progressed_ = reached;
            }
        }
        char label[32];
        if (host->tracing())
            host->Trace("  IoRead%s(size=%u) = %d count=%llu", Label(in, label, sizeof label), size,
                        status, static_cast<unsigned long long>(got));
        return status;
    }

    static int32_t Seek(HostInput *io, uint16_t mode, uint32_t offset) noexcept {
        FileInput *in = Self(io);
        int32_t status = mode == VW_SEEK_FROM_START ? 0 : 1;
        if (status == 0) in->pos = in->start + offset;
        char label[32];
        if (in->host->tracing())
            in->host->Trace("  IoSeek%s(mode=%u, offset=%u) = %d", Label(in, label, sizeof label), mode,
                            offset, status);
        return status;
    }

    static int32_t Tell(HostInput *io, uint32_t *offset) noexcept {
        FileInput *in = Self(io);
        uint32_t value = static_cast<uint32_t>(in->pos - in->start);
        if (offset != nullptr) *offset = value;
        char label[32];
        if (in->host->tracing())
            in->host->Trace("  IoTell%s() = 0 offset=%u", Label(in, label, sizeof label), value);
        return 0;
    }

    static int32_t Query(HostInput *io, uint32_t id, uint32_t arg) noexcept {
        FileInput *in = Self(io);
        int32_t answer = id == VW_QUERY_64BIT_POSITIONING ? 0 : 1;
        char label[32];
        if (in->host->tracing())
            in->host->Trace("  IoQuery%s(id=0x%x, arg=%u) = %d", Label(in, label, sizeof label), id, arg,
                            answer);
        return answer;
    }

    static int32_t Seek64(HostInput *io, uint16_t mode, int64_t offset) noexcept {
        FileInput *in = Self(io);
        int32_t status = mode == VW_SEEK_FROM_START && offset >= 0 ? 0 : 1;
        if (status == 0) in->pos = in->start + static_cast<uint64_t>(offset);
        char label[32];
        if (in->host->tracing())
            in->host->Trace("  IoSeek64%s(mode=%u, offset=%lld) = %d", Label(in, label, sizeof label), mode,
                            static_cast<long long>(offset), status);
        return status;
    }

    static int32_t Tell64(HostInput *io, int64_t *offset) noexcept {
        FileInput *in = Self(io);
        auto value = static_cast<int64_t>(in->pos - in->start);
        if (offset != nullptr) *offset = value;
        char label[32];
        if (in->host->tracing())
            in->host->Trace("  IoTell64%s() = 0 offset=%lld", Label(in, label, sizeof label),
                            static_cast<long long>(value));
        return 0;
    }

    static int32_t OpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags) noexcept {
        DocumentHost *host = currentHost;
        if (host == nullptr) return 1;
        try {
            return OpenRangeOf(host, range, kind, record, flags);
        } catch (...) {
            host->OutOfMemory();
            return 1;
        }
    }

    static int32_t OpenRangeOf(DocumentHost *host, HostInput **range, uint32_t kind, VwXmpRangeRecord *record,
                               uint32_t flags) {
        if (range != nullptr) *range = nullptr;
        bool ours = record != nullptr && record->io == &host->input_.io && range != nullptr;
        uint64_t start = 0, end = 0;
        bool again = false;
        if (ours) {
            // The filter's offsets are 64-bit and exact. A range from a start
            // already opened is refused before any mapping, so that a refusal
            // stays cheap however many trailers follow.
            start = record->start;
            end = std::max(record->start, record->end);
            again = host->rangeOpened_ && start <= host->lastRangeStart_;
            if (!again) {
                host->rangeOpened_ = true;
                host->lastRangeStart_ = start;
                if (host->converted_ != nullptr) {
                    // The packet is read from the document's own bytes. (Start
                    // first: the mapping walks on from where it last stopped.)
                    start = host->converted_->OriginalOffset(start);
                    end = host->converted_->OriginalOffset(end);
                }
                end = host->ReadableEnd(end);
                start = std::min(start, end);
            }
        }
        int32_t status = ours && !again ? 0 : 1;
        int number = 0;
        if (status == 0) {
            auto object = std::make_unique<FileInput>(host->input_);
            number = ++host->rangeCount_;
            object->start = start;
            object->end = end;
            object->pos = start;
            object->rangeNumber = number;
            object->converted = nullptr;
            *range = &object->io;
            host->ranges_.push_back(std::move(object));
        }
        if (host->tracing()) {
            if (record == nullptr) {
                host->Trace("  IoOpenRange(kind=%u, record=null, flags=%u) = %d", kind, flags, status);
            } else {
                host->Trace("  IoOpenRange(kind=%u, io=%s, start=%llu, end=%llu, flags=%u) = %d range=%d", kind,
                            record->io == &host->input_.io ? "document" : "unknown",
                            static_cast<unsigned long long>(record->start),
                            static_cast<unsigned long long>(record->end), flags, status, number);
            }
        }
        return status;
    }
};

// ---- the output routines ----------------------------------------------

struct Routines {
    static DocumentHost *Host(VwHostValue user1) { return reinterpret_cast<DocumentHost *>(user1); }

    // Text and JSON: the path taken once per character. ASCII goes straight
    // to the sink, with nothing to save around it; every other character
    // through OtherChar.
    static void EmitCharText(uint16_t ch, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        ++host->characters_;
        if (ch < 0x80 && host->converter_.AsciiDirect()) [[likely]] {
            host->sink_.Put(static_cast<char>(ch));
            return;
        }
        OtherChar(host, ch);
    }
    // A character whose UTF-8 is known (a native one met before, a Unicode
    // one of the basic plane) is written from it; the rest are converted.
    __attribute__((noinline)) static void OtherChar(DocumentHost *host, uint16_t ch) {
        if (uint64_t packed = host->converter_.Known(ch)) host->sink_.PutPacked(packed);
        else host->SlowChar(ch);
    }
    // Text to a terminal: a document must not retitle or recolour it.
    static void EmitCharTerminal(uint16_t ch, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        ++host->characters_;
        if (ch < 0x80 && host->converter_.AsciiDirect()) {
            if (TerminalUnsafeAscii(static_cast<unsigned char>(ch))) host->sink_.Write("\xEF\xBF\xBD");
            else host->sink_.Put(static_cast<char>(ch));
            return;
        }
        host->SlowChar(ch);
    }
    static void EmitCharJson(uint16_t ch, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        ++host->characters_;
        if (ch < 0x80 && host->converter_.AsciiDirect()) {
            host->sink_.PutJsonAscii(static_cast<char>(ch));
            return;
        }
        host->SlowChar(ch);
    }
    static void EmitCharTrace(uint16_t ch, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        ++host->characters_;
        host->TraceChar("  EmitChar", ch);
    }

    static void EmitSpecialChar(uint16_t code, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing()) {
            host->Trace("  EmitSpecialChar(%u)%s", code,
                        code == VW_SPECIAL_TAB ? " tab" : code == VW_SPECIAL_SLASH ? " empty-element tag" : "");
            return;
        }
        if (code == VW_SPECIAL_TAB) {
            host->Blank('\t');
        } else if (code == VW_SPECIAL_SLASH) {
            // A tag with a "/" after its first character: an empty-element tag
            // such as <br/>, or a start tag with a path or URL in a value. A
            // blank keeps the words on either side apart without breaking the
            // line; none is added at the start of a line or after a blank.
            host->EndRun();
            if (host->sink_.BytesWritten() != host->afterBlank_ && host->sink_.Last() != ' ') host->Blank(' ');
        }
    }

    static uint16_t EmitBreak(uint16_t kind, uint16_t zero, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        uint16_t answer = 0;
        if (kind == VW_BREAK_END_OF_DATA) {
            answer = host->EndOfDataAnswer();
            if (!host->tracing()) host->EndRun();
        } else if (kind == VW_BREAK_PARAGRAPH && !host->tracing()) {
            host->Newline();
        }
        if (host->stopped_) answer = 1;  // a failure ends the read at once
        if (host->tracing())
            host->Trace("  EmitBreak(%u, %u) = %u%s", kind, zero, answer,
                        kind == VW_BREAK_PARAGRAPH ? " paragraph" : kind == VW_BREAK_END_OF_DATA ? " end of data" : "");
        return answer;
    }

    static void StartSection(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing()) host->Trace("  StartSection(%u, %u, %u)", a, b, c);
    }
    static void ReportCode(uint16_t code, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing())
            host->Trace("  ReportCode(%u)%s", code, code == VW_REPORT_COMMENT_CUT_OFF ? " comment cut off" : "");
        try {
            host->ReportCode(code);
        } catch (...) {
            host->OutOfMemory();
        }
    }
    static void StartProperties(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing()) host->Trace("  StartProperties(0x%08x, 0x%08x, %u)", a, b, c);
    }
    static void EndProperties(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing()) host->Trace("  EndProperties(0x%08x, 0x%08x)", a, b);
    }
    static void StartRead(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing()) host->Trace("  StartRead(%u, %u)", a, b);
    }
    static void SetCharset(uint32_t charset, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (!host->sectionStarted_) host->announced_ = charset;
        if (host->tracing()) {
            try {
                host->scratch_.clear();
                host->converter_.SetCharset(charset, host->scratch_);
                host->Trace("  SetCharset(0x%08x) %s", charset, CharsetName(charset).c_str());
            } catch (...) {
                host->OutOfMemory();
            }
            return;
        }
        try {
            host->scratch_.clear();
            host->converter_.SetCharset(charset, host->scratch_);
            if (!host->scratch_.empty()) host->WriteText(host->scratch_);
        } catch (...) {
            host->OutOfMemory();
        }
    }
    static void GetObjectId(uint32_t *id, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        uint32_t value = ++host->objectIds_;
        if (id != nullptr) *id = value;
        if (host->tracing()) host->Trace("  GetObjectId() id=%u", value);
    }
    static void EmitObject(uint32_t id, uint32_t zero, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing()) host->Trace("  EmitObject(%u, %u)", id, zero);
    }
    static void SetSectionOption(uint32_t option, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing()) host->Trace("  SetSectionOption(0x%x)", option);
    }
    static void DefineObject(uint16_t kind, uint32_t start, uint32_t length, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing()) host->Trace("  DefineObject(%u, %u, %u)", kind, start, length);
        if (host->options_.xmp != XmpMode::Object) return;
        try {
            host->WriteObject(start, length);
        } catch (...) {
            host->OutOfMemory();
        }
    }
    static void EndObjectDefinition(VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        if (host->tracing()) host->Trace("  EndObjectDefinition()");
    }
    static void PutProperty(const char *name, const char *value, VwHostValue user1, VwHostValue) noexcept {
        DocumentHost *host = Host(user1);
        try {
            host->PutProperty(name != nullptr ? name : "", value != nullptr ? value : "");
        } catch (...) {
            host->OutOfMemory();
        }
    }
};

void DocumentHost::PutProperty(const char *name, const char *value) {
    switch (options_.mode) {
    case OutputMode::Trace:
        sink_.Write("  PutProperty(");
        sink_.WriteJsonString(name);
        sink_.Write(", ");
        sink_.WriteJsonString(value);
        sink_.Write(")\n");
        break;
    case OutputMode::Json: {
        OutputSink *spool = properties_.Sink();
        if (spool == nullptr) {
            Fail(properties_.Error());
            break;
        }
        if (!properties_.Empty()) spool->Put(',');
        spool->Write("{\"name\":");
        spool->WriteJsonString(name);
        spool->Write(",\"value\":");
        spool->WriteJsonString(value);
        spool->Put('}');
        break;
    }
    case OutputMode::Text:
        // One line each, whatever the packet holds: no line end, carriage
        // return or other control of the value reaches the output as such.
        EndRun();
        if (sink_.Last() != '\n' && sink_.BytesWritten() > 0) sink_.Put('\n');
        sink_.Write("property ");
        sink_.Write(EscapeForLine(name));
        sink_.Write(" = ");
        sink_.Write(EscapeForLine(value));
        sink_.Put('\n');
        break;
    }
}

// The next packet file's name; one that names an input of the run (which
// might not even be read yet) is passed over with a warning.
std::string DocumentHost::PacketPath() {
    std::string path = xmpBase_ + ".xmp." + std::to_string(++packets_) + ".xml";
    if (options_.inputs == nullptr || !options_.inputs->NamesInput(path)) return path;
    std::string other;
    for (unsigned copy = 2;; ++copy) {
        other = xmpBase_ + ".xmp." + std::to_string(packets_) + "." + std::to_string(copy) + ".xml";
        if (!options_.inputs->NamesInput(other)) break;
    }
    Warn("the packet file " + path + " is an input: the packet was written to " + other);
    return other;
}

// DefineObject's 32-bit start is exact: the filter names no packet it cannot.
void DocumentHost::WriteObject(uint32_t start32, uint32_t length) {
    std::string path = PacketPath();
    uint64_t start = start32, end = uint64_t{start32} + length;
    if (converted_ != nullptr) {
        // The packet's own bytes, as the document has them.
        start = converted_->OriginalOffset(start);
        end = converted_->OriginalOffset(end);
    }
    end = ReadableEnd(end);
    if (start > end) start = end;
    AtomicOutput out;
    std::string error;
    if (!OpenAtomicOutput(path, out, error)) {
        if (problem_.empty()) problem_ = "cannot write the packet to " + path + ": " + error;
        return;
    }
    char buffer[64 * 1024];
    uint64_t done = 0;
    bool failed = false;
    while (start + done < end && !failed) {
        std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(sizeof buffer, end - start - done));
        ssize_t n = ::pread(input_.fd, buffer, want, static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t written = 0; written < n;) {
            ssize_t w = ::write(out.fd, buffer + written, static_cast<std::size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                error = PlainError(errno);
                failed = true;
                break;
            }
            written += w;
        }
        done += static_cast<uint64_t>(n);
    }
    if (failed) AbandonAtomicOutput(out);
    else failed = !CommitAtomicOutput(out, error);
    if (failed) {
        if (problem_.empty()) problem_ = "cannot write the packet to " + path + ": " + error;
        return;
    }
    // Only the JSON line names the packet files; text and trace keep nothing
    // per packet, however many the document has.
    if (options_.mode == OutputMode::Json) {
        OutputSink *names = objects_.Sink();
        if (names == nullptr) return Fail(objects_.Error());
        if (!objects_.Empty()) names->Put(',');
        names->WriteJsonString(path);
    }
}

bool DocumentHost::OpenInput(const DocumentJob &job, DocumentResult &result) {
    int fd = job.fd;
    if (fd < 0) {
        fd = ::open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            result.error = error == ENOENT ? "no such file" : "cannot open: " + PlainError(error);
            return false;
        }
        ownedFd_ = fd;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = "cannot read: " + PlainError(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        result.error = "is a directory";
        return false;
    }
    // Standard input at its start, if it is a file, is read as files are.
    bool atWill = S_ISREG(info.st_mode) && (job.fd < 0 || ::lseek(fd, 0, SEEK_CUR) == 0);
    if (!atWill) {
        // A pipe, a FIFO, a device: read once, in order, kept as it is read.
        std::string error;
        spool_ = InputSpool::Create(fd, error);
        if (spool_ == nullptr) {
            result.error = error;
            return false;
        }
        if (!spool_->FillTo(1) && spool_->Failed()) {
            result.error = spool_->Error();
            return false;
        }
        fd = spool_->Fd();
        info.st_size = 0;
    }
    // A file that cannot be read at all (a directory-like object, a broken
    // disk) says so now rather than reading as an empty document.
    char probe;
    if (atWill && ::pread(fd, &probe, info.st_size > 0 ? 1 : 0, 0) < 0) {
        result.error = "cannot read: " + PlainError(errno);
        return false;
    }
    size_ = static_cast<uint64_t>(info.st_size);
    result.bytes = size_;
    input_.io.IoClose = &InputOps::Close;
    input_.io.IoRead = &InputOps::Read;
    input_.io.IoReserved = nullptr;
    input_.io.IoSeek = &InputOps::Seek;
    input_.io.IoTell = &InputOps::Tell;
    input_.io.IoQuery = &InputOps::Query;
    input_.io.IoOpenRange = &InputOps::OpenRange;
    input_.io.IoSeek64 = &InputOps::Seek64;
    input_.io.IoTell64 = &InputOps::Tell64;
    input_.host = this;
    input_.fd = fd;
    input_.start = 0;
    input_.end = UINT64_MAX;  // a growing file reads on to its current end
    input_.pos = 0;
    input_.rangeNumber = 0;
    input_.converted = nullptr;
    return true;
}

// Decides from the document's first bytes whether the filter reads it as it
// is or the program converts it to UTF-8 first.
bool DocumentHost::PrepareReading(DocumentResult &result) {
    if (spool_ != nullptr && !spool_->FillTo(EncodingHeadBytes) && spool_->Failed()) {
        result.error = spool_->Error();
        return false;
    }
    std::string head(EncodingHeadBytes, '\0');
    std::size_t length = 0;
    while (length < head.size()) {
        ssize_t n = ::pread(input_.fd, head.data() + length, head.size() - length, static_cast<off_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = "cannot read: " + PlainError(errno);
            return false;
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    head.resize(length);
    bool whole = length < EncodingHeadBytes;
    bool filterKnowsName = false;
    if (options_.encoding.empty()) {
        FilterProbe probe = ProbeFilter(library_, head, whole);
        filterKnowsName = probe.opened && probe.charset != 0 && probe.charset != CharsetUnicodeId;
    }
    choice_ = ChooseEncoding(head, whole, options_.encoding, filterKnowsName);
    warnings_ = choice_.warnings;
    if (choice_.convert) {
        // The conversion reads ahead where it likes: an input read once is
        // kept whole first (within the spool limit).
        if (spool_ != nullptr && (spool_->FillTo(UINT64_MAX), spool_->Failed())) {
            result.error = spool_->Error();
            return false;
        }
        if (spool_ != nullptr) size_ = result.bytes = spool_->Size();
        converted_ = std::make_unique<ConvertedInput>(input_.fd, choice_.from);
        if (!converted_->Ready()) {
            result.error = "cannot convert from " + choice_.from;
            return false;
        }
        input_.converted = converted_.get();
    }
    if (tracing()) {
        std::string declared = choice_.hasDeclared ? "declared \"" + choice_.declared + "\"" : "none declared";
        if (choice_.convert)
            Trace("# encoding: %s; the program converts from %s to UTF-8 with a byte-order mark", declared.c_str(),
                  choice_.used.c_str());
        else
            Trace("# encoding: %s; the filter decodes", declared.c_str());
    }
    return true;
}

// The encoding actually decoded: the program's conversion, else what the
// filter chose, as the save record's encoding kind and the charset announced say.
void DocumentHost::ConfirmEncoding(const FilterLibrary &lib, FilterInstance *inst) {
    if (converted_ != nullptr) {
        used_ = choice_.used;
        return;
    }
    if (lib.getData == nullptr) {
        used_ = CharsetName(announced_);
        return;
    }
    VwSaveRecord record{};
    lib.getData(&record, inst);
    unsigned kind = record.streamFlags & 0xFFu;
    if (tracing()) Trace("> VwGetData() encoding kind %u", kind);
    used_ = kind == 1 ? "utf-8" : kind == 2 ? "utf-16be" : kind == 3 ? "utf-16le" : CharsetName(announced_);
    if (choice_.utf16WithoutMark && kind == 1)
        Warn("the document looks like UTF-16 without a byte-order mark, but is read as UTF-8");
}

void DocumentHost::WriteJsonEncoding(bool withUsed) {
    sink_.Write(",\"encoding\":{\"declared\":");
    if (choice_.hasDeclared) sink_.WriteJsonString(choice_.declared);
    else sink_.Write("null");
    sink_.Write(",\"used\":");
    if (withUsed) sink_.WriteJsonString(used_);
    else sink_.Write("null");
    sink_.Put('}');
}

void DocumentHost::RegisterRoutines(FilterInstance *inst) {
    struct Entry {
        uint16_t id;
        const char *name;
        VwRoutine routine;
    };
    VwRoutine emitChar = options_.mode == OutputMode::Trace  ? reinterpret_cast<VwRoutine>(&Routines::EmitCharTrace)
                         : options_.mode == OutputMode::Json ? reinterpret_cast<VwRoutine>(&Routines::EmitCharJson)
                         : options_.terminal                 ? reinterpret_cast<VwRoutine>(&Routines::EmitCharTerminal)
                                                             : reinterpret_cast<VwRoutine>(&Routines::EmitCharText);
    const Entry entries[] = {
        {VW_EMIT_CHAR, "EmitChar", emitChar},
        {VW_EMIT_SPECIAL_CHAR, "EmitSpecialChar", reinterpret_cast<VwRoutine>(&Routines::EmitSpecialChar)},
        {VW_EMIT_BREAK, "EmitBreak", reinterpret_cast<VwRoutine>(&Routines::EmitBreak)},
        {VW_START_SECTION, "StartSection", reinterpret_cast<VwRoutine>(&Routines::StartSection)},
        {VW_REPORT_CODE, "ReportCode", reinterpret_cast<VwRoutine>(&Routines::ReportCode)},
        {VW_START_PROPERTIES, "StartProperties", reinterpret_cast<VwRoutine>(&Routines::StartProperties)},
        {VW_END_PROPERTIES, "EndProperties", reinterpret_cast<VwRoutine>(&Routines::EndProperties)},
        {VW_PUT_PROPERTY, "PutProperty", reinterpret_cast<VwRoutine>(&Routines::PutProperty)},
        {VW_START_READ, "StartRead", reinterpret_cast<VwRoutine>(&Routines::StartRead)},
        {VW_SET_CHARSET, "SetCharset", reinterpret_cast<VwRoutine>(&Routines::SetCharset)},
        {VW_GET_OBJECT_ID, "GetObjectId", reinterpret_cast<VwRoutine>(&Routines::GetObjectId)},
        {VW_EMIT_OBJECT, "EmitObject", reinterpret_cast<VwRoutine>(&Routines::EmitObject)},
        {VW_SET_SECTION_OPTION, "SetSectionOption", reinterpret_cast<VwRoutine>(&Routines::SetSectionOption)},
        {VW_DEFINE_OBJECT, "DefineObject", reinterpret_cast<VwRoutine>(&Routines::DefineObject)},
        {VW_END_OBJECT_DEFINITION, "EndObjectDefinition", reinterpret_cast<VwRoutine>(&Routines::EndObjectDefinition)},
    };
    for (const Entry &entry : entries) {
        if (tracing()) Trace("> VwSetSoRtn(%u %s)", entry.id, entry.name);
        library_.setSoRtn(entry.id, entry.routine, inst);
    }
}

void DocumentHost::WriteJsonHead(const DocumentJob &job) {
    sink_.Write("{\"file\":");
    sink_.WriteJsonString(job.name);
}

void DocumentHost::WriteJsonTail(DocumentResult &result) {
    sink_.Write(",\"properties\":[");
    if (!properties_.CopyInto(sink_) && result.ok) {
        result.ok = false;
        result.error = properties_.Error();
    }
    sink_.Write("]");
    if (options_.xmp == XmpMode::Object) {
        sink_.Write(",\"objects\":[");
        if (!objects_.CopyInto(sink_) && result.ok) {
            result.ok = false;
            result.error = objects_.Error();
        }
        sink_.Write("]");
    }
    sink_.Write(",\"warnings\":[");
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
        if (i > 0) sink_.Put(',');
        sink_.WriteJsonString(result.warnings[i]);
    }
    sink_.Write("]");
    if (result.ok) {
        sink_.Write(",\"status\":\"ok\"}\n");
    } else {
        sink_.Write(",\"status\":\"error\",\"error\":");
        sink_.WriteJsonString(result.error);
        sink_.Write("}\n");
    }
}

void DocumentHost::Drive(DocumentResult &result) {
    const FilterLibrary &lib = library_;
    FilterInstance *inst = lib.allocProc();
    if (tracing()) Trace("> VwAllocProc() = %s", inst != nullptr ? "instance" : "null");
    if (inst == nullptr) {
        result.ok = false;
        result.error = "the filter could not create an instance (out of memory)";
        return;
    }
    FilterInstance *local = nullptr;
    lib.localUp(inst, &local, inst);
    if (tracing()) Trace("> VwLocalUp(instance)");
    lib.setUser(reinterpret_cast<VwHostValue>(this), 0, inst);
    if (tracing()) Trace("> VwSetUser(host, 0)");
    RegisterRoutines(inst);

    VwStreamOpenInfo info{};
    info.openFlags = options_.xmp == XmpMode::Properties ? VW_OPEN_XMP_AS_PROPERTIES
                     : options_.xmp == XmpMode::Object   ? VW_OPEN_XMP_AS_OBJECT
                                                         : 0u;
    if (tracing()) Trace("> VwStreamOpen(fileId=%u, openFlags=0x%x)", lib.fileId, info.openFlags);
    int32_t opened = lib.streamOpen(&input_.io, lib.fileId, 0, &info, inst);
    if (tracing()) Trace("< VwStreamOpen = %d outputCharset=0x%08x", opened, info.outputCharset);
    if (opened == 0) {
        if (tracing()) Trace("> VwStreamSection()");
        int32_t section = lib.streamSection(0, inst);
        sectionStarted_ = true;
        if (tracing()) Trace("< VwStreamSection = %d", section);
        ConfirmEncoding(lib, inst);
        if (options_.mode == OutputMode::Json) {
            sink_.Write(",\"charset\":");
            sink_.WriteJsonString(CharsetName(announced_));
            WriteJsonEncoding(true);
            sink_.Write(",\"text\":\"");
            afterBlank_ = sink_.BytesWritten();
        }
        if (tracing()) Trace("> VwStreamRead()");
        uint16_t answer = lib.streamRead(0, inst);
        if (tracing()) Trace("< VwStreamRead = %u", answer);
        EndRun();
        if (options_.mode == OutputMode::Json) sink_.Put('"');
    } else if (opened == VW_STATUS_DECLARATION_NOT_CLOSED && choice_.endsInDeclaration) {
        // Nothing but the start of a declaration: a document cut short, not a failure.
        Warn("the document ends inside its XML declaration: it has no text");
        if (options_.mode == OutputMode::Json) {
            sink_.Write(",\"charset\":null");
            WriteJsonEncoding(false);
            sink_.Write(",\"text\":\"\"");
        }
    } else {
        result.ok = false;
        result.error = opened == VW_STATUS_DECLARATION_NOT_CLOSED
                           ? "the XML declaration is not closed (no '>' within its first 1024 bytes)"
                           : "the filter could not open the document (status " + std::to_string(opened) + ")";
        if (options_.mode == OutputMode::Json) {
            sink_.Write(",\"charset\":null");
            WriteJsonEncoding(false);
            sink_.Write(",\"text\":\"\"");
        }
    }
    int32_t closed = lib.streamClose(0, inst);
    if (tracing()) Trace("> VwStreamClose() = %d", closed);
    lib.freeProc(inst);
    if (tracing()) Trace("> VwFreeProc()");
    if (converted_ != nullptr && converted_->Replaced() > 0) {
        uint64_t count = converted_->Replaced();
        Warn(std::to_string(count) + (count == 1 ? " byte sequence" : " byte sequences") +
                            " with no character in " + choice_.used + " replaced by U+FFFD");
    }
    if (result.ok && !problem_.empty()) {
        result.ok = false;
        result.error = problem_;
    }
}

DocumentResult DocumentHost::Run(const DocumentJob &job) {
    DocumentResult result;
    auto begin = std::chrono::steady_clock::now();
    uint64_t firstByte = sink_.BytesWritten();
    if (options_.mode == OutputMode::Json) WriteJsonHead(job);
    afterBlank_ = sink_.BytesWritten();
    if (tracing()) {
        sink_.Write("# ");
        sink_.Write(job.name);
        sink_.Put('\n');
    }
    if (tracing()) Trace("# read mode: %s", options_.exact ? "exact" : "repair");
    if (!OpenInput(job, result) || !PrepareReading(result)) {
        result.ok = false;
        result.warnings = warnings_;
        if (options_.mode == OutputMode::Json) {
            sink_.Write(",\"charset\":null");
            WriteJsonEncoding(false);
            sink_.Write(",\"text\":\"\"");
            WriteJsonTail(result);
        }
        if (tracing()) Trace("# not filtered: %s", result.error.c_str());
        if (ownedFd_ >= 0) ::close(ownedFd_);
        return result;
    }
    currentHost = this;
    Drive(result);
    currentHost = nullptr;
    ranges_.clear();  // ranges the filter did not close
    result.warnings = std::move(warnings_);
    if (options_.mode == OutputMode::Json) WriteJsonTail(result);
    // Text ends with a line end, so that documents written one after another
    // do not run together.
    if (options_.mode == OutputMode::Text && sink_.BytesWritten() > firstByte && sink_.Last() != '\n')
        sink_.Put('\n');
    if (ownedFd_ >= 0) ::close(ownedFd_);
    result.characters = characters_;
    // Read to its end, the document is as long as what was read: a file cut
    // short while it was read is not counted at the size it had before.
    if (converted_ == nullptr && (result.bytes < delivered_ || lastReadEmpty_)) result.bytes = delivered_;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return result;
}

}  // namespace

DocumentResult FilterDocument(const FilterLibrary &library, const DocumentOptions &options,
                              const DocumentJob &job, OutputSink &sink, std::atomic<uint64_t> *bytesDone) {
    auto host = std::make_unique<DocumentHost>(library, options, sink, bytesDone, job.xmpBase);
    return host->Run(job);
}

void WriteJsonFailure(OutputSink &sink, const std::string &name, const std::string &error) {
    sink.Write("{\"file\":");
    sink.WriteJsonString(name);
    sink.Write(",\"charset\":null,\"text\":\"\",\"properties\":[],\"status\":\"error\",\"error\":");
    sink.WriteJsonString(error);
    sink.Write("}\n");
}

}  // namespace xmlsift_cli
