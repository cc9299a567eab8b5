/*
 * Runs one document from open to close through the host library and turns what happened into a
 * DocumentResult. The format picked from the settings supplies begin, the callbacks and end, all
 * working on one DocumentOutput that lives for the length of the call. A status other than OK
 * skips the remaining steps up to the close, but end is still called, so each document is finished
 * in its format.
 */
#include "document_run.h"

#include <chrono>
#include <memory>

#include "document_output.h"

namespace xmlsift_cli {
namespace {

const OutputFormat &FormatFor(const DocumentSettings &settings) {
    // No default here, so a compiler can point out a mode added without a case; Text leaves the
    // switch to be split by terminal.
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
    options.exact = settings.exact ? 1 : 0;
    options.windowKib = settings.windowKib;
    options.xmp = settings.xmp == XmpMode::Object       ? XS_TEXT_XMP_OBJECT
                  : settings.xmp == XmpMode::Properties ? XS_TEXT_XMP_PROPERTIES
                                                        : XS_TEXT_XMP_NONE;
    options.encoding = settings.encoding.empty() ? nullptr : settings.encoding.c_str();
    options.filter = settings.filter;
    options.layout = settings.layout;
    return options;
}

// The library's words for a spool that is full, with the option that sets it.
std::string WithSpoolHint(std::string message) {
    static const std::string full = "longer than the spool for such input allows (";
    // The hint goes inside the closing parenthesis, at index size - 1: "allows (64 MiB)" becomes
    // "allows (64 MiB; --spool-limit sets it)". A message that does not end in one is left alone.
    if (message.find(full) != std::string::npos && !message.empty() && message.back() == ')')
        message.insert(message.size() - 1, "; --spool-limit sets it");
    return message;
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
    out->exact = settings.exact;
    // The sink may already hold earlier output, so the document's own start is kept: 500 bytes
    // written before it give 500.
    out->firstByte = sink.BytesWritten();
    out->started = false;
    out->progressed = 0;
    out->bytesDone = bytesDone;
    out->packets.base = job.xmpBase;
    out->packets.inputs = settings.inputs;
    format.begin(out.get());

    XsTextOptions options = OptionsFor(settings);
    XsTextDocument *doc = nullptr;
    XsTextResult library;
    // A descriptor of 0 or more wins over the path, so standard input as 0 counts as set and -1
    // means open by path.
    int32_t status = job.fd >= 0 ? XsTextOpenFd(&doc, job.fd, &options, &library)
                                 : XsTextOpenPath(&doc, job.path.c_str(), &options, &library);
    const XsTextResult *said = nullptr;
    if (status == XS_TEXT_OK && settings.layout == XS_TEXT_LAYOUT_READABLE)
        status = XsTextSetSelection(doc, settings.attributes.c_str(), settings.skip.c_str(), settings.only.c_str(),
                                    &library);
    if (status == XS_TEXT_OK && !settings.entities) status = XsTextSetEntities(doc, 0, &library);
    if (status == XS_TEXT_OK) {
        if (settings.heading) WriteHeading(out.get());
        XsTextCallbacks callbacks = format.callbacks;
        callbacks.user = out.get();
        status = XsTextRun(doc, &callbacks, &library);
        said = &library;
    }
    XsTextClose(doc);
    AbandonPacket(out->packets);
    if (!out->problem.empty()) {
        result.ok = false;
        result.error = out->problem;
    } else if (status != XS_TEXT_OK && status != XS_TEXT_STOPPED) {
        result.ok = false;
        result.error = WithSpoolHint(library.message);
    }
    result.warnings = std::move(out->warnings);
    // End must take the byte and character counts from said, since result still has zeros in them
    // here; ok, error and warnings are already final.
    format.end(out.get(), said, &result);
    if (said != nullptr) {
        result.bytes = said->bytes;
        result.characters = said->characters;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return result;
}

// The fixed pieces put no quotes around the two values, so WriteJsonString has to supply them
// along with the escaping. The closing newline ends the document's line.
void WriteJsonFailure(OutputSink &sink, const std::string &name, const std::string &error) {
    sink.Write("{\"file\":");
    sink.WriteJsonString(name);
    sink.Write(",\"charset\":null,\"text\":\"\",\"properties\":[],\"status\":\"error\",\"error\":");
    sink.WriteJsonString(error);
    sink.Write("}\n");
}

}  // namespace xmlsift_cli
