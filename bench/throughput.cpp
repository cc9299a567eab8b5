// Throughput of the whole filter over generated documents of a few MB, with
// expat and libxml2's SAX parser on the same UTF-8 documents for orientation.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_host.h"

#ifdef XMLSIFT_BENCH_EXPAT
#include <expat.h>
#endif
#ifdef XMLSIFT_BENCH_LIBXML2
#include <libxml/parser.h>
#endif

namespace {
// 4 MiB, 4194304 bytes. MarkupHeavy and WithReferences stop at the first record or line that
// reaches it and so run a little over, which is why the rates below use doc.size() instead.
constexpr size_t DocumentBytes = 4u << 20;

// Takes a Kind as a plain index, with no range check.
const std::string &Document(int kind) {
    // Built once, at the first call, and all six together whichever kind is asked for. The
    // benchmarks call Document before their timed loop, so the generation is not measured.
    static const std::string docs[] = {
        bench::PlainText(DocumentBytes), bench::MarkupHeavy(DocumentBytes), bench::WithReferences(DocumentBytes),
        bench::Utf16Le(DocumentBytes),   bench::ShiftJis(DocumentBytes),    bench::Latin1(DocumentBytes)};
    return docs[kind];
}

// The values index the docs array in Document, so Text is 0 and Iso88591 is 5. A new kind needs
// its document at the same place there.
enum Kind { Text = 0, Markup, References, Utf16, Sjis, Iso88591 };

void Filter(benchmark::State &state, int kind) {
    const std::string &doc = Document(kind);
    bench::Counts counts;
    for (auto _ : state) {
        // Reset on each pass, so that the chars counter reported below is the count of one pass
        // and not a sum that grows with the iterations.
        counts = bench::Counts{};
        bench::FilterDocument(doc, &counts);
        benchmark::DoNotOptimize(counts.chars);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.counters["chars"] = static_cast<double>(counts.chars);
}

// Reads the same document as Filter with Text, but asks for stops at paragraphs, so the two rates
// can be set side by side.
void FilterStopEveryLine(benchmark::State &state) {
    const std::string &doc = Document(Text);
    bench::Counts counts;
    for (auto _ : state) {
        counts = bench::Counts{};
        uint64_t reads = bench::FilterDocument(doc, &counts, 0, bench::Resume::StopAtParagraphs);
        benchmark::DoNotOptimize(reads);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void FilterWindow(benchmark::State &state) {
    const std::string &doc = Document(Text);
    // The window comes from the Arg values at the registration below, in KiB, and is set before
    // the timed loop.
    bench::SetWindowKib(static_cast<uint32_t>(state.range(0)));
    bench::Counts counts;
    for (auto _ : state) {
        counts = bench::Counts{};
        bench::FilterDocument(doc, &counts);
        benchmark::DoNotOptimize(counts.chars);
    }
    // The setting outlives this function. Without this line, later benchmarks would run with the
    // last window tried.
    bench::SetWindowKib(UT_DEFAULT_INPUT_WINDOW_KIB);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

#ifdef XMLSIFT_BENCH_EXPAT
// Expat may hand over one text in several pieces, so the lengths are added up. They are in
// XML_Char units, not characters.
void CountExpatCharacters(void *user, const XML_Char *, int length) {
    *static_cast<uint64_t *>(user) += static_cast<uint64_t>(length);
}

void Expat(benchmark::State &state, int kind) {
    const std::string &doc = Document(kind);
    uint64_t chars = 0;
    for (auto _ : state) {
        chars = 0;
        // A parser that has taken its final piece cannot simply be fed another document, so each
        // pass creates and frees one, and both are part of the measured time.
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &chars);
        XML_SetCharacterDataHandler(parser, &CountExpatCharacters);
        // The whole document goes in as one piece, with 1 marking it as the last. Expat takes an
        // int length, which holds these few MB easily.
        if (XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("expat rejected the document");
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
#endif

#ifdef XMLSIFT_BENCH_LIBXML2
void CountLibxml2Characters(void *user, const xmlChar *, int length) {
    *static_cast<uint64_t *>(user) += static_cast<uint64_t>(length);
}

void Libxml2Sax(benchmark::State &state, int kind) {
    const std::string &doc = Document(kind);
    // The callbacks left null are skipped, so libxml2 builds no tree and reports only character
    // data.
    xmlSAXHandler handler{};
    handler.characters = &CountLibxml2Characters;
    uint64_t chars = 0;
    for (auto _ : state) {
        chars = 0;
        // Sets up and releases its own parser context within the call, so that cost is measured
        // here as it is for expat.
        if (xmlSAXUserParseMemory(&handler, &chars, doc.data(), static_cast<int>(doc.size())) != 0)
            state.SkipWithError("libxml2 rejected the document");
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
#endif
}  // namespace

BENCHMARK_CAPTURE(Filter, utf8_text, Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, utf8_markup, Markup)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, utf8_references, References)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, utf16le_text, Utf16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, shift_jis_text, Sjis)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, iso_8859_1_text, Iso88591)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterStopEveryLine)->Unit(benchmark::kMillisecond);
// One run for each window size, in KiB.
BENCHMARK(FilterWindow)->Arg(1)->Arg(2)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
#ifdef XMLSIFT_BENCH_EXPAT
BENCHMARK_CAPTURE(Expat, utf8_text, Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Expat, utf8_markup, Markup)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Expat, utf8_references, References)->Unit(benchmark::kMillisecond);
#endif
#ifdef XMLSIFT_BENCH_LIBXML2
BENCHMARK_CAPTURE(Libxml2Sax, utf8_text, Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libxml2Sax, utf8_markup, Markup)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libxml2Sax, utf8_references, References)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
