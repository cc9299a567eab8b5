// Text: the document's text as it comes, each XMP property a line of its own.
#include "document_output.h"
#include "line_escape.h"

namespace xmlsift_cli {
namespace {

DocumentOutput *Out(void *user) { return static_cast<DocumentOutput *>(user); }

void Begin(DocumentOutput *) {}

int OnText(void *user, const char *utf8, size_t length) {
    Out(user)->sink->Write(std::string_view(utf8, length));
    return 0;
}

// To a terminal: a document must not retitle or recolour it.
int OnTerminalText(void *user, const char *utf8, size_t length) {
    Out(user)->sink->Write(TerminalSafe(std::string_view(utf8, length)));
    return 0;
}

// One line each, whatever the packet holds: no line end, carriage return or
// other control of the value reaches the output as such.
int OnProperty(void *user, const char *name, const char *value) {
    DocumentOutput *out = Out(user);
    OutputSink &sink = *out->sink;
    try {
        if (sink.Last() != '\n' && sink.BytesWritten() > 0) sink.Put('\n');
        sink.Write("property ");
        sink.Write(EscapeForLine(name));
        sink.Write(" = ");
        sink.Write(EscapeForLine(value));
        sink.Put('\n');
    } catch (...) {
        return Fail(out, "out of memory");
    }
    return 0;
}

// Text ends with a line end, so that documents written one after another do
// not run together.
void End(DocumentOutput *out, const XsTextResult *, DocumentResult *) {
    OutputSink &sink = *out->sink;
    if (sink.BytesWritten() > out->firstByte && sink.Last() != '\n') sink.Put('\n');
}

}  // namespace

// As head and tail head each file they could open: one line with the name as given.
void WriteHeading(DocumentOutput *out) {
    OutputSink &sink = *out->sink;
    sink.Write("==> ");
    sink.Write(out->job->name == "-" ? std::string("standard input") : EscapeForLine(out->job->name));
    sink.Write(" <==\n");
}

const OutputFormat TextFormat{
    &Begin,
    {nullptr, nullptr, &OnText, nullptr, &OnProperty, &OnPacket, &OnWarning, nullptr, &OnProgress},
    &End,
};

const OutputFormat TerminalTextFormat{
    &Begin,
    {nullptr, nullptr, &OnTerminalText, nullptr, &OnProperty, &OnPacket, &OnWarning, nullptr, &OnProgress},
    &End,
};

}  // namespace xmlsift_cli
