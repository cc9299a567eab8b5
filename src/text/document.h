// One document and one read of it through the filter: the records that the
// input objects, the output routines and the driver share.
#pragma once

#include <atomic>
#include <cstdint>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "charset_converter.h"
#include "compressed_source.h"
#include "converted_input.h"
#include "encoding_choice.h"
#include "filter_entries.h"
#include "layout.h"
#include "open_settings.h"
#include "packet_decoder.h"
#include "text_buffer.h"
#include "xmlsift_text.h"

struct XsTextFilter {
    FilterEntries entries;
    std::string path;
    void *handle;  // from dlopen
};

struct XsTextDocument {
    const FilterEntries *filter;
    ReadMode readMode;
    uint32_t windowKib;
    uint32_t xmp;
    bool forced;           // an encoding was given
    std::string encoding;  // that encoding
    ByteSource source;
    DecompressorHandle decompressor;  // a compressed document: what source's spool is fed from
    Compression compression;
    int ownedFd;           // opened from a path: closed with the document
    bool ran;              // a document is filtered once
    uint32_t layout;       // XS_TEXT_LAYOUT_...
    xmlsift_text::LayoutChoice choice;  // XsTextSetSelection's names
    std::atomic<bool> cancelled{false};  // XsTextCancel, from any thread
    bool entities = true;  // repair mode expands the entities the document declares (XsTextSetEntities)
    uint32_t threads = 0;  // XsTextSetThreads: 0 or 1 reads serially
};

namespace xmlsift_text {

struct DocumentRead;
class DocumentLayout;
struct DocumentLayoutDeleter {
    void operator()(DocumentLayout *layout) const;
};
class DocumentEntities;
struct DocumentEntitiesDeleter {
    void operator()(DocumentEntities *entities) const;
};

// The host's input object: the record of operations first, then the state.
// The document itself and every range opened over it are such objects.
struct InputObject {
    HostInput io;
    DocumentRead *run;
    uint64_t start;   // a range: its first byte; the document: 0
    uint64_t end;     // one past the last readable byte
    uint64_t pos;     // absolute offset of the next read
    int rangeNumber;  // 0 for the document
    bool converted;   // reads the converted stream (the document, and its packets' ranges)
    // A packet's range in a character set other than UTF-8: read decoded,
    // from the packet's start (start 0, end past any decoded length).
    std::unique_ptr<PacketDecoder> decoder;
};
static_assert(offsetof(InputObject, io) == 0, "the record of operations comes first");

struct DocumentRead {
    TextBuffer text;  // first: its counters beside the bytes
    XsTextDocument *doc = nullptr;
    XsTextCallbacks cb{};
    const FilterEntries *filter = nullptr;
    OpenSettings settings{};

    uint64_t afterBlank = 0;      // the text's Position() right after the last blank or line end
    CharsetConverter converter;
    std::string scratch;

    InputObject input{};
    DocumentRead *outer = nullptr;  // a read this thread was in when this one began (from a callback)
    std::vector<std::unique_ptr<InputObject>> ranges;
    int rangeCount = 0;
    // Where the last range opened for this document starts: the filter hands
    // a packet over again at every later trailer, and each packet is reported
    // once. Packets start further on as the document goes, so a start not
    // beyond the last is one already opened; one number, however many packets.
    bool rangeOpened = false;
    uint64_t lastRangeStart = 0;
    uint64_t delivered = 0;        // one past the last byte the document has read
    bool lastReadEmpty = false;    // the last read of the document found its end
    // End-of-data breaks in a row at one offset of the filter's: no healthy
    // filter sends two there but at the input's end.
    uint64_t lastBreakAt = UINT64_MAX;
    uint32_t breaksThere = 0;
    int8_t givenEndAnswer = -1;  // a joined read's replay: the answer the range reading gave, or -1
    uint64_t progressed = 0;       // document bytes reported to progress
    bool opening = false;          // inside the filter's stream open, under the options' lock

    uint32_t announced = VW_CHARSET_UNICODE;  // the first character set announced
    bool sectionStarted = false;
    uint32_t objectIds = 0;
    uint32_t packets = 0;

    // The readable layout (null for the lines layout), and how the stream's
    // markup bytes are encoded (VW_ENCODING_...).
    std::unique_ptr<DocumentLayout, DocumentLayoutDeleter> layout;
    uint8_t markupEncoding = VW_ENCODING_UTF8;

    // Declared entities (repair mode, unless turned off), and how many of
    // the filter's next characters are a reference already replaced.
    std::unique_ptr<DocumentEntities, DocumentEntitiesDeleter> entities;
    uint32_t dropChars = 0;

    // How the document ends (cut_short.cpp): the markup the data ended
    // inside, and elements open by the tags reported.
    struct {
        uint16_t kind = 0;       // VW_MARKUP_... of markup cut short, 0 for none
        bool doctype = false;    // that markup is the DOCTYPE
        bool rootSeen = false;   // a start tag was reported
        bool unwatched = false;  // the lines layout stopped the reports after the root
        uint64_t open = 0;       // start tags less end tags (lines layout)
    } ending;
    FilterInstance *instance = nullptr;  // while the filter reads

    // A read in byte ranges (reading_join.cpp): what takes the place of the
    // one VwStreamRead, and its state.
    uint16_t (*read)(DocumentRead *run, FilterInstance *inst) = nullptr;
    void *readState = nullptr;
    // A range reading's own record of every packet range the filter offers.
    void (*offered)(void *state, uint64_t start, uint64_t end) = nullptr;
    void *offeredState = nullptr;

    EncodingChoice choice;
    std::unique_ptr<ConvertedInput> converted;
    std::string used;

    std::vector<std::string> warnings;
    int32_t status = XS_TEXT_OK;  // the first failure met while reading
    int32_t error = 0;
    std::string problem;
    bool stopped = false;  // a callback asked to stop, or a failure: the read ends at the next break

};

// The bytes of one code unit of the stream's markup: 2 in UTF-16, else 1.
[[nodiscard]] inline uint32_t MarkupUnitBytes(const DocumentRead *run) {
    return run->markupEncoding == VW_ENCODING_UTF16BE || run->markupEncoding == VW_ENCODING_UTF16LE ? 2 : 1;
}

// After any call that may change whether the converter passes ASCII through.
// While characters are dropped, every one takes the slow path.
inline void SyncAscii(DocumentRead *run) {
    bool direct = run->dropChars == 0;
    run->text.SetDirect(direct && run->converter.AsciiDirect(), direct && run->converter.UnicodeDirect());
}

// Output and messages.
void FlushText(DocumentRead *run);
// Text from any path but EmitChar's ASCII one: a byte, or a character's bytes
// (all in one run, so that runs end at character boundaries).
void PutText(DocumentRead *run, char c);
void PutText(DocumentRead *run, const std::string &utf8);
// Text of any length, handed over in pieces that end at a character's end.
void PutUtf8(DocumentRead *run, std::string_view utf8);
void EndRun(DocumentRead *run);
// A character set the filter announces (VwSetCharset): the first one noted
// as the document's, the converter switched to it, and what the converter
// had waiting left in scratch.
void SwitchCharset(DocumentRead *run, uint32_t charset);
void Warn(DocumentRead *run, const std::string &message);
void Fail(DocumentRead *run, int32_t status, int32_t error, const std::string &message);
void Stop(DocumentRead *run, int answer);

// Whether the read was cancelled (XsTextCancel); once it is, it is stopped,
// and no callback is made any more. Asked before every callback.
[[nodiscard]] inline bool Cancelled(DocumentRead *run) {
    if (!run->doc->cancelled.load(std::memory_order_relaxed)) return false;
    run->stopped = true;
    return true;
}

// A forced unwind has no exception object: catching it binds a reference to
// none, which the sanitizer's null check would take for a fault. Every
// function that calls FailOnException (or catches one itself) carries this.
#define XMLSIFT_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))

// Runs work that may call the caller's code, a failure in it (an exception)
// ending the read as out of memory. A forced unwind (the thread ends inside a
// callback: pthread_exit, pthread_cancel, an interpreter ending its daemon
// threads) is no failure: it goes on to the thread's start. So nothing on a
// path to a callback is noexcept.
template <class Work>
bool FailOnException(DocumentRead *run, Work &&work) {
    try {
        work();
        return true;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        Fail(run, XS_TEXT_ERROR_MEMORY, 0, "out of memory");
        return false;
    }
}

void Trace(DocumentRead *run, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The answer to an end-of-data break: 1 ends the read.
[[nodiscard]] uint16_t EndOfDataAnswer(DocumentRead *run);

// The input objects (document_input.cpp).
void MakeDocumentInput(DocumentRead *run, bool traced);
void CloseRanges(DocumentRead *run);
// A packet's range offered as the filter offers it, and closed at once: what
// a read joined from range readings does where the filter opened one.
void OfferRange(DocumentRead *run, uint64_t start, uint64_t end);

// The output routines of a read, text or trace (text_routines.cpp, trace_routines.cpp).
void RegisterTextRoutines(DocumentRead *run, FilterInstance *inst);
void RegisterTraceRoutines(DocumentRead *run, FilterInstance *inst);
// The readable layout's routines in place of the lines layout's (layout_routines.cpp).
void RegisterLayoutRoutines(DocumentRead *run, FilterInstance *inst);
// Before the waiting text is handed over, and after.
void SettleLayout(DocumentRead *run);
void LayoutFlushed(DocumentRead *run);
// The end of the document's text.
void FinishLayout(DocumentRead *run);
// The readable layout of a read, when the document asks for it.
void MakeLayout(DocumentRead *run);
// The readable layout's engine while it lays the text out, else null.
class Layout;
Layout *ReadableLayout(DocumentRead *run);
// A markup report for the readable layout.
void LayoutMarkup(DocumentRead *run, const VwMarkupReport *report);
// Declared entities (entity_routines.cpp): made for a read in repair mode,
// their routine registered after the layout's, which it passes reports on to.
void MakeEntities(DocumentRead *run);
// A read's declared entities as they stand, for another read (a range's
// host; null: a copy only copied from); null for none.
std::unique_ptr<DocumentEntities, DocumentEntitiesDeleter> CopyEntities(const DocumentEntities *from,
                                                                        DocumentRead *to);
void RegisterMarkupRoutine(DocumentRead *run, FilterInstance *inst);
// A document cut short (cut_short.cpp): each report noted; once the text
// has ended, before the layout closes what is open, one warning saying how.
void NoteEnding(DocumentRead *run, const VwMarkupReport &report);
void WarnCutShort(DocumentRead *run, FilterInstance *inst);
// The plain routines of the lines layout, which the readable one falls back on.
uint16_t LinesBreak(uint16_t kind, DocumentRead *run);
void LinesSpecialChar(uint16_t code, DocumentRead *run);
void LineEnd(DocumentRead *run);

// XMP (packets.cpp): a packet's bytes in object mode, a report from the metadata library.
void HandOverPacket(DocumentRead *run, uint32_t start, uint32_t length);
void ReportCode(DocumentRead *run, uint16_t code);
// Why a packet is not whole when the document now ends at size, before it.
[[nodiscard]] std::string ShrunkPacket(uint64_t size);

// The whole read (document_read.cpp).
// The encoding chosen from the document's first bytes; false on a failure.
[[nodiscard]] bool PrepareReading(DocumentRead *run);
// After the stream opened: the encoding the filter decodes.
void ConfirmEncoding(DocumentRead *run, FilterInstance *inst);
// readings: the document read in ranges elsewhere (owned by the read; null:
// read here, in ranges when the document asks for threads).
class Readings;
[[nodiscard]] int32_t ReadDocument(XsTextDocument *doc, const XsTextCallbacks *callbacks, XsTextResult *result,
                                  Readings *readings = nullptr);

}  // namespace xmlsift_text
