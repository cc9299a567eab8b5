// The filter built with its window stretches against the one built without
// (XMLSIFT_WINDOW_STRETCHES=0, every character through the readers and the
// scanners): every document of the corpora, whole and cut short, under the
// ways a host drives the filter, must give the same host calls, in the same
// order, with the same arguments and answers (bench/traced_host.h); so must
// the seeds repeated and the benchmarks' generated corpora, which cross
// every window.
//
//   stretches_replay NORMAL.so NO-STRETCHES.so CORPUS-DIR...
//
// Both filters are loaded into one process, each with its own symbols, and
// driven through their entry tables. Exit status 0: no difference.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpora.h"
#include "traced_host.h"

namespace {

using traced_host::Config;
using traced_host::Filter;
using traced_host::Reading;
using traced_host::ReadDocument;
using traced_host::Trace;

// RTLD_LOCAL: each filter's own references stay within it.
bool LoadFilter(const char *path, Filter *filter) {
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return false;
    }
    auto getRoutines = reinterpret_cast<VwGetRtnsFn>(dlsym(library, "VwGetRtns"));
    if (getRoutines == nullptr) return false;
    *filter = traced_host::FilterOf(getRoutines);
    return true;
}

std::string Describe(const Config &c) {
    static const char *const readings[] = {"one read", "stop at breaks", "stop and restore"};
    char text[200];
    std::snprintf(text, sizeof text, "%s, window %u KiB, host reads of %u bytes, open flags 0x%x, %s%s%s",
                  c.readMode == UT_READ_MODE_REPAIR ? "repair" : "exact", c.windowKib, c.readChunk, c.openFlags,
                  readings[static_cast<int>(c.reading)], c.textRuns ? ", text runs" : "",
                  c.markupReport ? ", markup report" : "");
    return text;
}

// Both filters over one document and configuration; false, with the first
// call where they part, when they differ.
bool Compare(const Filter &normal, const Filter &plain, const std::string &name, const std::string &doc,
             const Config &config) {
    Trace a;
    Trace b;
    ReadDocument(normal, doc, config, a);
    ReadDocument(plain, doc, config, b);
    if (a.hash == b.hash && a.calls == b.calls) return true;
    a = Trace{};
    b = Trace{};
    a.keep = b.keep = true;
    ReadDocument(normal, doc, config, a);
    ReadDocument(plain, doc, config, b);
    size_t at = 0;
    while (at < a.kept.size() && at < b.kept.size() && a.kept[at] == b.kept[at]) ++at;
    std::fprintf(stderr, "%s (%zu bytes; %s): the calls part at call %zu of %zu / %zu\n", name.c_str(), doc.size(),
                 Describe(config).c_str(), at, a.kept.size(), b.kept.size());
    for (size_t i = at >= 4 ? at - 4 : 0; i < at + 4 && i < std::max(a.kept.size(), b.kept.size()); ++i) {
        auto show = [](const std::vector<Trace::Call> &calls, size_t i) {
            if (i >= calls.size()) return std::string("-");
            char text[100];
            std::snprintf(text, sizeof text, "%llu(%llx %llx %llx)", static_cast<unsigned long long>(calls[i][0]),
                          static_cast<unsigned long long>(calls[i][1]), static_cast<unsigned long long>(calls[i][2]),
                          static_cast<unsigned long long>(calls[i][3]));
            return std::string(text);
        };
        std::fprintf(stderr, "  %s %zu: stretches %s, without %s\n", i == at ? ">" : " ", i, show(a.kept, i).c_str(),
                     show(b.kept, i).c_str());
    }
    return false;
}

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: stretches_replay NORMAL.so NO-STRETCHES.so CORPUS-DIR...\n");
        return 2;
    }
    Filter normal{};
    Filter plain{};
    if (!LoadFilter(argv[1], &normal) || !LoadFilter(argv[2], &plain)) return 2;
    std::vector<std::filesystem::path> files;
    for (int i = 3; i < argc; ++i)
        for (const auto &entry : std::filesystem::directory_iterator(argv[i]))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    struct Document {
        std::string name;
        std::string bytes;
    };
    std::vector<Document> seeds;
    for (const auto &file : files) seeds.push_back({file.filename().string(), ReadFile(file)});
    // Documents that cross every window: each seed repeated to a few KiB, and
    // the generated corpora of the benchmarks.
    std::vector<Document> grown;
    for (const Document &seed : seeds) {
        if (seed.bytes.empty()) continue;
        Document doc{seed.name + " repeated", {}};
        while (doc.bytes.size() < 3000) doc.bytes += seed.bytes;
        grown.push_back(doc);
    }
    for (bench::Corpus &corpus : bench::Corpora(6000, {"prose", "markup", "ja-utf8", "shift_jis", "utf16le"}))
        grown.push_back({corpus.name, std::move(corpus.bytes)});
    grown.push_back({"references", bench::WithReferences(6000)});

    std::vector<Config> ways;
    for (uint32_t mode : {UT_READ_MODE_EXACT, UT_READ_MODE_REPAIR})
        for (uint32_t window : {1u, 2u, 4u})
            for (uint32_t chunk : {0u, 7u, 64u})
                for (Reading reading : {Reading::OneRead, Reading::StopAtBreaks, Reading::StopAndRestore})
                    for (int hooks = 0; hooks < 4; ++hooks) {
                        static const uint32_t flags[] = {0, VW_OPEN_XMP_AS_OBJECT, VW_OPEN_XMP_AS_PROPERTIES};
                        ways.push_back({mode, window, chunk, flags[(chunk + window + hooks) % 3], reading,
                                        (hooks & 1) != 0, (hooks & 2) != 0});
                    }
    size_t runs = 0;
    size_t differ = 0;
    auto compare = [&](const Document &doc, size_t length, const Config &way) {
        differ += !Compare(normal, plain, doc.name, doc.bytes.substr(0, length), way);
        ++runs;
    };
    // A seed whole in every way, then cut a few bytes apart with the ways
    // rotating; a grown document whole in one way in three.
    for (const Document &seed : seeds) {
        for (const Config &way : ways) compare(seed, seed.bytes.size(), way);
        size_t step = seed.bytes.size() / 40 + 1;
        for (size_t length = 0, turn = 0; length < seed.bytes.size(); length += step, ++turn)
            for (size_t k = 0; k < 4; ++k) compare(seed, length, ways[(turn * 37 + k * 53) % ways.size()]);
        if (differ > 20) break;
    }
    for (size_t at = 0; at < grown.size() && differ <= 20; ++at)
        for (size_t way = at % 3; way < ways.size(); way += 3) compare(grown[at], grown[at].bytes.size(), ways[way]);
    std::printf("%zu documents, %zu runs under both filters: %zu differ\n", seeds.size() + grown.size(), runs,
                differ);
    return differ == 0 ? 0 : 1;
}
