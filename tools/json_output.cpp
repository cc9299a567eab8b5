// JSON: one object per document and line. The text is written as it comes;
// the properties and packet names, which come while it is, wait in files
// until their place in the line.
#include "document_output.h"

namespace xmlsift_cli {
namespace {

DocumentOutput *Out(void *user) { return static_cast<DocumentOutput *>(user); }

// Opens the object that End closes; the callbacks in between fill it, so the order of these calls
// is the order of the keys.
void Begin(DocumentOutput *out) {
    out->sink->Write("{\"file\":");
    out->sink->WriteJsonString(out->job->name);
}

// Only a compressed document has the key.
void WriteCompression(OutputSink &sink, const char *compression) {
    if (compression == nullptr) return;
    sink.Write(",\"compression\":");
    sink.WriteJsonString(compression);
}

// Both keys are there in each line, null when there is nothing to say.
void WriteEncoding(OutputSink &sink, const char *declared, const char *used) {
    sink.Write(",\"encoding\":{\"declared\":");
    if (declared != nullptr) sink.WriteJsonString(declared);
    else sink.Write("null");
    sink.Write(",\"used\":");
    if (used != nullptr) sink.WriteJsonString(used);
    else sink.Write("null");
    sink.Put('}');
}

// The text starts: what it is read as comes before it in the line.
int OnStart(void *user, const XsTextStart *start) {
    // Tells End that the text string is open and the keys before it are written.
    Out(user)->started = true;
    OutputSink &sink = *Out(user)->sink;
    sink.Write(",\"charset\":");
    sink.WriteJsonString(start->charset);
    WriteEncoding(sink, start->declared, start->used);
    WriteCompression(sink, Out(user)->compression);
    sink.Write(",\"text\":\"");
    return 0;
}

int OnText(void *user, const char *utf8, size_t length) {
    OutputSink &sink = *Out(user)->sink;
    // The quotes around the text come from OnStart and End, so it may arrive in any number of
    // calls.
    for (size_t i = 0; i < length; ++i) sink.PutJsonAscii(utf8[i]);
    return 0;
}

// Goes to the spool because the sink is inside the text string at this time. Exceptions end here
// as a failure, rather than passing through the library that made the call.
int OnProperty(void *user, const char *name, const char *value) {
    DocumentOutput *out = Out(user);
    try {
        OutputSink *spool = out->properties.Sink();
        if (spool == nullptr) return Fail(out, out->properties.Error());
        // The comma goes before each object but the first; End sets the brackets around them.
        if (!out->properties.Empty()) spool->Put(',');
        spool->Write("{\"name\":");
        spool->WriteJsonString(name);
        spool->Write(",\"value\":");
        spool->WriteJsonString(value);
        spool->Put('}');
    } catch (...) {
        return Fail(out, "out of memory");
    }
    return 0;
}

int OnJsonPacket(void *user, const XsTextPacket *packet) {
    DocumentOutput *out = Out(user);
    try {
        std::string path;
        // A packet that was not written leaves no name in the list, and the document goes on.
        if (!WritePacket(out, packet, &path)) return 0;
        OutputSink *names = out->objects.Sink();
        if (names == nullptr) return Fail(out, out->objects.Error());
        if (!out->objects.Empty()) names->Put(',');
        names->WriteJsonString(path);
    } catch (...) {
        return Fail(out, "out of memory");
    }
    return 0;
}

void End(DocumentOutput *out, const XsTextResult *said, DocumentResult *result) {
    OutputSink &sink = *out->sink;
    // Either branch leaves the line at the same point: charset, encoding, compression and text
    // written, the string closed.
    if (out->started) {
        sink.Put('"');
    } else {
        // Not opened, or read no further than its declaration: no text.
        const bool declared = said != nullptr && said->declared[0] != '\0';
        sink.Write(",\"charset\":null");
        WriteEncoding(sink, declared ? said->declared : nullptr, nullptr);
        WriteCompression(sink, out->compression);
        sink.Write(",\"text\":\"\"");
    }
    sink.Write(",\"properties\":[");
    // The copy is tried even after a failure, and the first error is the one kept.
    if (!out->properties.CopyInto(sink) && result->ok) {
        result->ok = false;
        result->error = out->properties.Error();
    }
    sink.Write("]");
    // With --xmp=object the key is there even for a document without packets, as [].
    if (out->xmp == XmpMode::Object) {
        sink.Write(",\"objects\":[");
        if (!out->objects.CopyInto(sink) && result->ok) {
            result->ok = false;
            result->error = out->objects.Error();
        }
        sink.Write("]");
    }
    sink.Write(",\"warnings\":[");
    for (std::size_t i = 0; i < result->warnings.size(); ++i) {
        if (i > 0) sink.Put(',');
        sink.WriteJsonString(result->warnings[i]);
    }
    sink.Write("]");
    // The status comes last because the copies above can still turn it into an error.
    if (result->ok) {
        sink.Write(",\"status\":\"ok\"}\n");
    } else {
        sink.Write(",\"status\":\"error\",\"error\":");
        sink.WriteJsonString(result->error);
        sink.Write("}\n");
    }
}

}  // namespace

const OutputFormat JsonFormat{
    &Begin,
    {nullptr, &OnStart, &OnText, nullptr, &OnProperty, &OnJsonPacket, &OnWarning, nullptr, &OnProgress},
    &End,
};

}  // namespace xmlsift_cli
