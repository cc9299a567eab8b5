// One document through the filter: the host's input object over the file,
// the output routines that turn the filter's calls into UTF-8 text, JSON or a
// trace, and the calling order from VwAllocProc to VwFreeProc.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "filter_library.h"
#include "input_identity.h"
#include "output_sink.h"

namespace xmlsift_cli {

enum class OutputMode { Text, Json, Trace };
enum class XmpMode { None, Object, Properties };

struct DocumentOptions {
    OutputMode mode = OutputMode::Text;
    XmpMode xmp = XmpMode::None;
    bool terminal = false;  // text goes to a terminal: no control characters reach it
    const InputIdentities *inputs = nullptr;  // packet files must not land on these
    bool exact = false;    // the filter reads in exact mode, else in repair mode
    std::string encoding;  // --encoding: read every document as this, converted to UTF-8
};

struct DocumentJob {
    std::string name;     // as the user gave it; "-" is standard input
    std::string path;     // the file to open, unless fd is set
    int fd = -1;          // an already open input (standard input), not closed here
    std::string xmpBase;  // packets go to xmpBase.xmp.N.xml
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

DocumentResult FilterDocument(const FilterLibrary &library, const DocumentOptions &options,
                              const DocumentJob &job, OutputSink &sink,
                              std::atomic<uint64_t> *bytesDone);

// The JSON line of a document whose output was lost on its way (its spool
// could not be written): the same keys, no text, and the error.
void WriteJsonFailure(OutputSink &sink, const std::string &name, const std::string &error);

}  // namespace xmlsift_cli
