// One document's output while the host library filters it: the sink it goes
// to, what is said about it, and the routines of the output format in force,
// chosen once per run (text, text to a terminal, JSON or the trace).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "deferred_output.h"
#include "document_read.h"
#include "output_sink.h"
#include "packet_files.h"
#include "xmlsift_text.h"

namespace xmlsift_cli {

struct DocumentOutput {
    OutputSink *sink;
    const DocumentJob *job;
    XmpMode xmp;
    ReadMode readMode;
    uint64_t firstByte;  // where the document's output began in the sink
    bool started;        // the text has begun
    const char *compression = nullptr;  // "gzip" ...: the document was decompressed
    uint64_t progressed;  // document bytes counted into bytesDone
    std::atomic<uint64_t> *bytesDone;
    PacketFiles packets;
    // JSON only: the properties and the packet files, in files until the
    // text before them in the line is written.
    DeferredOutput properties;
    DeferredOutput objects;
    std::vector<std::string> warnings;
    std::string problem;  // a failure of the program's own (a packet file not written)
};

// The line "==> FILE <==" before a document's text.
void WriteHeading(DocumentOutput *out);

// A warning, once each: a document of many faulty packets keeps one line per fault.
void Warn(DocumentOutput *out, const std::string &message);
// A failure of the program's own; stopping: the document ends at the filter's next break.
int Fail(DocumentOutput *out, const std::string &message);

// The routines of an output format. The callbacks' user value is the DocumentOutput.
struct OutputFormat {
    // Before anything is read.
    void (*begin)(DocumentOutput *out);
    XsTextCallbacks callbacks;
    // After the document: result is what the library said (null when the
    // document could not even be opened), error the failure in plain words.
    void (*end)(DocumentOutput *out, const XsTextResult *result, DocumentResult *document);
};

extern const OutputFormat TextFormat;
extern const OutputFormat TerminalTextFormat;  // no control character reaches the terminal
extern const OutputFormat JsonFormat;
extern const OutputFormat TraceFormat;

// A packet piece to its file; true with the file's name when the packet is written.
bool WritePacket(DocumentOutput *out, const XsTextPacket *packet, std::string *written);

// The callbacks every format shares: packets to their files, warnings kept,
// progress counted.
int OnPacket(void *user, const XsTextPacket *packet);
int OnWarning(void *user, const char *message);
void OnProgress(void *user, uint64_t bytes);

}  // namespace xmlsift_cli
