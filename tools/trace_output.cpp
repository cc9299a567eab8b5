// The trace: every call between the program and the filter, one line each,
// as the host library reports them, under the document's name.
#include "document_output.h"

namespace xmlsift_cli {
namespace {

DocumentOutput *Out(void *user) { return static_cast<DocumentOutput *>(user); }

void Begin(DocumentOutput *out) {
    out->sink->Write("# ");
    out->sink->Write(out->job->name);
    out->sink->Put('\n');
}

void OnTrace(void *user, const char *line, size_t length) {
    OutputSink &sink = *Out(user)->sink;
    sink.Write(std::string_view(line, length));
    sink.Put('\n');
}

// A document that could not even be opened says so in the trace too.
void End(DocumentOutput *out, const XsTextResult *said, DocumentResult *result) {
    if (said != nullptr) return;
    OutputSink &sink = *out->sink;
    sink.Write(out->readMode == ReadMode::Exact ? "# read mode: exact\n" : "# read mode: repair\n");
    sink.Write("# not filtered: ");
    sink.Write(result->error);
    sink.Put('\n');
}

}  // namespace

const OutputFormat TraceFormat{
    &Begin,
    {nullptr, nullptr, nullptr, nullptr, nullptr, &OnPacket, &OnWarning, &OnTrace, &OnProgress},
    &End,
};

}  // namespace xmlsift_cli
