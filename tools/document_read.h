// One document through the host library, its output written in the format
// the options ask for.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/read_mode.h"
#include "input_identity.h"
#include "output_sink.h"
#include "xmlsift_text.h"

namespace xmlsift_cli {

enum class OutputMode { Text, Json, Trace };
enum class XmpMode { None, Object, Properties };

struct DocumentSettings {
    OutputMode mode = OutputMode::Text;
    XmpMode xmp = XmpMode::None;
    bool terminal = false;  // text goes to a terminal: no control characters reach it
    const InputIdentities *inputs = nullptr;  // packet files must not land on these
    ReadMode readMode = ReadMode::Repair;  // --exact: ReadMode::Exact
    std::string encoding;  // --encoding: read every document as this, converted to UTF-8
    uint32_t windowKib = 2;
    const XsTextFilter *filter = nullptr;  // --filter, else the linked one
    uint32_t layout = XS_TEXT_LAYOUT_READABLE;  // --layout
    std::string attributes, skip, only;         // --attributes, --skip, --only
    bool entities = true;                       // not --no-entities
    uint32_t threads = 0;  // -j N with a single document: it is read by N threads
    bool heading = false;  // text of several documents to one output: "==> FILE <==" before each
};

struct DocumentJob {
    std::string name;     // as the user gave it; "-" is standard input
    std::string path;     // the file to open, unless fd is set
    int fd = -1;          // an already open input (standard input), not closed here
    std::string xmpBase;  // packets go to xmpBase.xmp.N.xml
    // Found by walking a folder: the file as the walk saw it, which it must
    // still be once read.
    bool unchanged = false;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
};

struct DocumentResult {
    bool ok = true;
    std::string error;  // plain words, without the file name
    uint64_t bytes = 0;       // bytes of the document
    uint64_t characters = 0;  // characters of text written
    double seconds = 0;
    // Said once per document and not failures: on standard error in text and
    // trace mode, in "warnings" in JSON.
    std::vector<std::string> warnings;
};

DocumentResult FilterDocument(const DocumentSettings &settings, const DocumentJob &job, OutputSink &sink,
                              std::atomic<uint64_t> *bytesDone);

// The JSON line of a document whose output was lost on its way (its spool
// could not be written): the same keys, no text, and the error.
void WriteJsonFailure(OutputSink &sink, const std::string &name, const std::string &error);

}  // namespace xmlsift_cli
