/*
 * Takes one document through the host library and writes its output to the sink in the chosen
 * format. FilterDocument fills a DocumentOutput that the format's begin, callbacks and end share,
 * then opens the document, applies the settings, runs it and closes it. The outcome is then
 * settled in a fixed order: a failure of the program's own, the library's status, a change to a
 * listed file. The format's end gets that outcome before the counts are copied into the result.
 */
#include "document_read.h"

#include <chrono>
#include <memory>
#include <sys/stat.h>

#include "document_output.h"

namespace xmlsift_cli {
namespace {

const OutputFormat &FormatFor(const DocumentSettings &settings) {
    // The terminal setting matters for Text alone; Json and Trace return before it is looked at.
    switch (settings.mode) {
    case OutputMode::Json: return JsonFormat;
    case OutputMode::Trace: return TraceFormat;
    case OutputMode::Text: break;
    }
    return settings.terminal ? TerminalTextFormat : TextFormat;
}

XsTextOptions OptionsFor(const DocumentSettings &settings) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.exact = settings.readMode == ReadMode::Exact ? 1 : 0;
    options.windowKib = settings.windowKib;
    options.xmp = settings.xmp == XmpMode::Object       ? XS_TEXT_XMP_OBJECT
                  : settings.xmp == XmpMode::Properties ? XS_TEXT_XMP_PROPERTIES
                                                        : XS_TEXT_XMP_NONE;
    // The options borrow this pointer, so settings.encoding must stay alive and unaltered while
    // they are in use.
    options.encoding = settings.encoding.empty() ? nullptr : settings.encoding.c_str();
    options.filter = settings.filter;
    options.layout = settings.layout;
    return options;
}

// The library's words for a spool that is full name the option that sets it.
std::string WithSpoolHint(std::string message) {
    static const std::string call = "XsTextSetSpoolLimit sets it";
    // Only the first match is replaced, and a message without it passes unchanged:
    // "(XsTextSetSpoolLimit sets it)" becomes "(--spool-limit sets it)".
    if (std::size_t at = message.find(call); at != std::string::npos) message.replace(at, call.size(), "--spool-limit sets it");
    return message;
}

// The library names its own options neutrally; the program says them as its flags.
std::string InFlagWords(std::string message) {
    static const std::string option = "the encoding option";
    if (auto at = message.find(option); at != std::string::npos) message.replace(at, option.size(), "--encoding NAME");
    return message;
}

// A file found by the walk that is not as the walk found it: its output is
// not whole, or not of the file that was listed.
std::string ChangedSince(const DocumentJob &job) {
    struct stat info {};
    if (::stat(job.path.c_str(), &info) != 0) return "disappeared while it was read";
    // Nanoseconds, the unit of job.modifiedNs: 5 s and 20 ns give 5000000020.
    const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // With size tested first, a file that grew from 100 to 120 bytes is reported with both
    // numbers; the time below then catches a rewrite of equal length.
    if (static_cast<uint64_t>(info.st_size) != job.size)
        return "changed while it was read (" + std::to_string(job.size) + " bytes when listed, " +
               std::to_string(info.st_size) + " now)";
    if (modified != job.modifiedNs) return "changed while it was read (modified since it was listed)";
    return "";
}

}  // namespace

DocumentResult FilterDocument(const DocumentSettings &settings, const DocumentJob &job, OutputSink &sink,
                              std::atomic<uint64_t> *bytesDone) {
    DocumentResult result;
    auto begin = std::chrono::steady_clock::now();
    const OutputFormat &format = FormatFor(settings);
    auto out = std::make_unique<DocumentOutput>();
    out->sink = &sink;
    out->job = &job;
    out->xmp = settings.xmp;
    out->readMode = settings.readMode;
    out->firstByte = sink.BytesWritten();
    out->started = false;
    out->progressed = 0;
    out->bytesDone = bytesDone;
    out->packets.base = job.xmpBase;
    out->packets.inputs = settings.inputs;
    // Begin comes before the open, so a document that cannot be opened still gets both begin and
    // end.
    format.begin(out.get());

    XsTextOptions options = OptionsFor(settings);
    XsTextDocument *doc = nullptr;
    XsTextResult library;
    int32_t status = job.fd >= 0 ? XsTextOpenFd(&doc, job.fd, &options, &library)
                                 : XsTextOpenPath(&doc, job.path.c_str(), &options, &library);
    const XsTextResult *said = nullptr;
    // Each setter runs only while status is OK, so the first failure skips the later ones and the
    // run, and its message stays in library.
    if (status == XS_TEXT_OK && settings.layout == XS_TEXT_LAYOUT_READABLE)
        status = XsTextSetSelection(doc, settings.attributes.c_str(), settings.skip.c_str(), settings.only.c_str(),
                                    &library);
    if (status == XS_TEXT_OK && !settings.entities) status = XsTextSetEntities(doc, 0, &library);
    if (status == XS_TEXT_OK && settings.threads > 1) status = XsTextSetThreads(doc, settings.threads, &library);
    if (status == XS_TEXT_OK) {
        out->compression = XsTextCompression(doc);
        if (settings.heading) WriteHeading(out.get());
        // The format's table is const and shared between documents, so a copy carries this
        // document's user pointer.
        XsTextCallbacks callbacks = format.callbacks;
        callbacks.user = out.get();
        status = XsTextRun(doc, &callbacks, &library);
        // Set even when the run fails, so that end and the counts get what the library reported;
        // it stays null if the open or a setter failed.
        said = &library;
    }
    XsTextClose(doc);
    AbandonPacket(out->packets);
    // This must come first: XS_TEXT_STOPPED does not count as a failure below, so a run ended by
    // Fail could otherwise pass as a success.
    if (!out->problem.empty()) {
        result.ok = false;
        result.error = out->problem;
    } else if (status != XS_TEXT_OK && status != XS_TEXT_STOPPED) {
        result.ok = false;
        result.error = WithSpoolHint(library.message);
    } else if (job.unchanged) {
        if (std::string changed = ChangedSince(job); !changed.empty()) {
            result.ok = false;
            result.error = changed;
        }
    }
    result.warnings = std::move(out->warnings);
    for (std::string &warning : result.warnings) warning = InFlagWords(std::move(warning));
    format.end(out.get(), said, &result);
    if (said != nullptr) {
        result.bytes = said->bytes;
        result.characters = said->characters;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return result;
}

void WriteJsonFailure(OutputSink &sink, const std::string &name, const std::string &error) {
    sink.Write("{\"file\":");
    sink.WriteJsonString(name);
    sink.Write(",\"charset\":null,\"text\":\"\",\"properties\":[],\"status\":\"error\",\"error\":");
    sink.WriteJsonString(error);
    sink.Write("}\n");
}

}  // namespace xmlsift_cli
