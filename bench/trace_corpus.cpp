// Every call the filter makes, output routines and input operations with
// their arguments and answers, over a corpus, folded into one hash per
// document and way of reading: the before-and-after check of a change that
// must not change what a host sees.
//
//   trace_corpus [FILE...]     the generated corpora (256 KiB each) and the files
//
// One line per document, window (option 112), read mode (option 113) and way
// of reading (one read; a stop at every break; a stop at every break with the
// position saved, restored and sought): the number of calls and their hash.
// bench/trace-diff.sh runs it over two builds of the filter and compares.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "corpora.h"
#include "traced_host.h"

int main(int argc, char **argv) {
    std::vector<bench::Corpus> corpora = bench::Corpora(256u << 10);
    corpora.erase(std::remove_if(corpora.begin(), corpora.end(),
                                 [](const bench::Corpus &c) { return !c.path.empty(); }),
                  corpora.end());
    corpora.push_back({"references", bench::WithReferences(256u << 10), bench::TextEncoding::Utf8});
    for (int i = 1; i < argc; ++i) corpora.push_back({argv[i], bench::ReadWholeFile(argv[i]), bench::TextEncoding::Utf8});
    using traced_host::Reading;
    static const char *const readingNames[] = {"one-read", "stop-at-breaks", "stop-restore"};
    const traced_host::Filter filter = traced_host::FilterOf(&VwGetRtns);
    for (const bench::Corpus &corpus : corpora) {
        for (uint32_t window : {1u, 2u, 64u}) {
            for (uint32_t mode : {UT_READ_MODE_EXACT, UT_READ_MODE_REPAIR}) {
                for (Reading reading : {Reading::OneRead, Reading::StopAtBreaks, Reading::StopAndRestore}) {
                    uint32_t flags = reading == Reading::StopAtBreaks ? VW_OPEN_XMP_AS_PROPERTIES : VW_OPEN_XMP_AS_OBJECT;
                    traced_host::Trace trace;
                    traced_host::ReadDocument(filter, corpus.bytes, {mode, window, 0, flags, reading, false, false}, trace);
                    std::printf("%s window=%u mode=%u %s calls=%llu hash=%016llx\n", corpus.name.c_str(), window,
                                mode, readingNames[static_cast<int>(reading)],
                                static_cast<unsigned long long>(trace.calls),
                                static_cast<unsigned long long>(trace.hash));
                }
            }
        }
    }
    return 0;
}
