// A fixed workload for instruction counting: filters one generated document
// once and prints its size. bench/callgrind.sh runs it under callgrind and
// counts the instructions spent inside VwStreamRead (the host's counting
// routines included), so that total / bytes is the cost per input byte.
//
//   workload text|markup|references|utf16|sjis|latin1 [bytes]
// XMLSIFT_READ_MODE=repair reads in repair mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_host.h"

int main(int argc, char **argv) {
    const char *kind = argc > 1 ? argv[1] : "text";
    size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (1u << 20);
    std::string doc;
    if (std::strcmp(kind, "text") == 0) doc = bench::PlainText(size);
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
    bench::FilterDocument(doc, &counts);
    std::printf("bytes %zu chars %llu\n", doc.size(), static_cast<unsigned long long>(counts.chars));
    return 0;
}
