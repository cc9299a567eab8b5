// A fixed workload for instruction counting: filters one generated document
// once and prints its size. bench/callgrind.sh runs it under callgrind and
// counts the instructions spent inside VwStreamRead (the host's counting
// routines included), so that total / bytes is the cost per input byte.
//
//   workload text|prose|markup|references|japanese|ja-sjis|utf16|sjis|latin1|tags:TAG [bytes]
// tags:TAG is TAG repeated and nothing else (tags:<p> the bare start tag),
// for instructions per tag; file:PATH is that file whole.
// prose, japanese and ja-sjis are bench/compare's corpora of those names.
// XMLSIFT_READ_MODE=repair reads in repair mode; XMLSIFT_TEXT_RUNS=1 makes the
// host register the run routine beside EmitChar.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_host.h"
#include "workload_corpora.h"

int main(int argc, char **argv) {
    const char *kind = argc > 1 ? argv[1] : "text";
    size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (1u << 20);
    std::string doc = bench::CompareCorpus(kind, size);
    if (!doc.empty()) {
        // One of bench/compare's corpora.
    } else if (std::strncmp(kind, "file:", 5) == 0) {
        std::FILE *f = std::fopen(kind + 5, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", kind + 5);
            return 2;
        }
        char buffer[1 << 16];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) != 0;) doc.append(buffer, n);
        std::fclose(f);
    } else if (std::strncmp(kind, "tags:", 5) == 0 && kind[5] != '\0') {
        std::string tag = kind + 5;
        doc.reserve(size + tag.size());
        while (doc.size() < size) doc += tag;
    } else if (std::strcmp(kind, "text") == 0) doc = bench::PlainText(size);
    else if (std::strcmp(kind, "markup") == 0) doc = bench::MarkupHeavy(size);
    else if (std::strcmp(kind, "references") == 0) doc = bench::WithReferences(size);
    else if (std::strcmp(kind, "utf16") == 0) doc = bench::Utf16Le(size);
    else if (std::strcmp(kind, "sjis") == 0) doc = bench::ShiftJis(size);
    else if (std::strcmp(kind, "latin1") == 0) doc = bench::Latin1(size);
    else {
        std::fprintf(stderr, "unknown workload %s\n", kind);
        return 2;
    }
    bench::SetReadModeFromEnvironment();
    bench::Counts counts;
    const char *runs = std::getenv("XMLSIFT_TEXT_RUNS");
    bench::FilterDocument(doc, &counts, 0, bench::Resume::OneRead, runs != nullptr && std::strcmp(runs, "1") == 0);
    std::printf("bytes %zu chars %llu\n", doc.size(), static_cast<unsigned long long>(counts.chars));
    return 0;
}
