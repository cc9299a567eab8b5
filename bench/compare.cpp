// One command, one table: for every corpus, the filter's time as a ratio to
// its two floors, libxml2's SAX parser, expat and pugixml, measured in the
// same rounds on one pinned processor (medians of per-round ratios), and
// callgrind's instructions per byte of the filter, with and without the
// host's routines. Every read mode asked for is one row.
//
//   compare [--size MIB] [--rounds N] [--modes exact,repair] [--only NAME,...]
//           [--cpu N] [--no-callgrind] [--cli PATH | --no-cli]
//
// With the command-line host beside it (build/xmlsift) and the SAX program
// (bench/sax_text), each corpus as a file is also given to both programs, and
// the table shows the host's processor time over the SAX program's, with the
// host library's runs and without (XMLSIFT_TEXT_RUNS=0).
// The host is minimal: EmitChar appends the unit to a reused buffer, the run
// routine counts, the other routines count their calls. The floors are the
// least any host of this filter can pay: the filter's own calls replayed, one
// EmitChar a character (c-floor, against the filter without runs) and one
// call a run (r-floor, against the filter with runs); "runs" is the filter's
// time with runs over its time without. The peers make EmitChar calls from
// the text they report.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "corpora.h"
#include "qorut.h"
#include "support/byte_input.h"
#include "xmlsift.h"

#ifdef XMLSIFT_BENCH_EXPAT
#include <expat.h>
#endif
#ifdef XMLSIFT_BENCH_LIBXML2
#include <libxml/parser.h>
#endif
#ifdef XMLSIFT_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

// ---- the minimal host ---------------------------------------------------------
// C names, so that callgrind can leave them out by name (bench_host_*).

namespace {
// What the host was given: the units of EmitChar, and every call counted,
// so that the floors can be checked to make exactly the filter's calls.
struct AppendHost {
    std::vector<uint16_t> units;
    size_t count = 0;       // EmitChar calls
    size_t runs = 0;        // run calls
    size_t runCharacters = 0;
    size_t breaks = 0, specials = 0, charsets = 0;
    bool ended = false;
};
}  // namespace

extern "C" {
__attribute__((noinline)) void bench_host_emit_char(uint16_t ch, VwHostValue user1, VwHostValue) {
    auto *host = reinterpret_cast<AppendHost *>(user1);
    if (host->count < host->units.size()) host->units[host->count++] = ch;
}
__attribute__((noinline)) void bench_host_emit_run(const VwTextRun *run, VwHostValue user1, VwHostValue) {
    auto *host = reinterpret_cast<AppendHost *>(user1);
    ++host->runs;
    host->runCharacters += run->characters;
}
__attribute__((noinline)) void bench_host_emit_special(uint16_t, VwHostValue user1, VwHostValue) {
    ++reinterpret_cast<AppendHost *>(user1)->specials;
}
__attribute__((noinline)) uint16_t bench_host_emit_break(uint16_t kind, uint16_t, VwHostValue user1, VwHostValue) {
    auto *host = reinterpret_cast<AppendHost *>(user1);
    ++host->breaks;
    if (kind != VW_BREAK_END_OF_DATA) return 0;
    host->ended = true;
    return 1;
}
__attribute__((noinline)) void bench_host_set_charset(uint32_t, VwHostValue user1, VwHostValue) {
    ++reinterpret_cast<AppendHost *>(user1)->charsets;
}
}

namespace {

struct ReadMode {
    const char *name;
    uint32_t value;
};
constexpr ReadMode ReadModes[] = {{"exact", UT_READ_MODE_EXACT}, {"repair", UT_READ_MODE_REPAIR}};

// ---- the memory input -----------------------------------------------------------

// The test kit's ByteInput as a minimal host offers it: 32-bit positioning only.
ByteInput MinimalInput(const bench::Corpus &corpus) {
    ByteInput input;
    ByteInputInit(&input, corpus.bytes.data(), corpus.bytes.size());
    input.io.IoSeek64 = nullptr;
    input.io.IoTell64 = nullptr;
    return input;
}

// ---- the contestants -------------------------------------------------------------

void Reset(AppendHost *host) {
    host->count = host->runs = host->runCharacters = host->breaks = host->specials = host->charsets = 0;
    host->ended = false;
}

// The filter with the minimal host; with runs, its run routine registered too.
void RunFilter(const bench::Corpus &corpus, uint32_t mode, AppendHost *host, bool runs = false) {
    Reset(host);
    UTSetGlobalOption(UT_OPTION_READ_MODE, &mode, sizeof mode);
    ByteInput input = MinimalInput(corpus);
    FilterInstance *inst = VwAllocProc();
    VwLocalUp(inst, nullptr, inst);
    VwSetUser(reinterpret_cast<VwHostValue>(host), 0, inst);
    VwSetSoRtn(VW_EMIT_CHAR, reinterpret_cast<VwRoutine>(&bench_host_emit_char), inst);
    VwSetSoRtn(VW_EMIT_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&bench_host_emit_special), inst);
    VwSetSoRtn(VW_EMIT_BREAK, reinterpret_cast<VwRoutine>(&bench_host_emit_break), inst);
    VwSetSoRtn(VW_SET_CHARSET, reinterpret_cast<VwRoutine>(&bench_host_set_charset), inst);
    if (runs) VwSetSoRtn(VW_EMIT_TEXT_RUN, reinterpret_cast<VwRoutine>(&bench_host_emit_run), inst);
    VwStreamOpenInfo info{0, 0};
    if (VwStreamOpen(&input.io, 0, 0, &info, inst) == 0) {
        VwStreamSection(0, inst);
        while (!host->ended) VwStreamRead(0, inst);
    }
    VwStreamClose(0, inst);
    VwFreeProc(inst);
}

// ---- the floors ----------------------------------------------------------------
// The least any host of this filter pays: exactly the calls the filter makes
// on the corpus, in its order, from a loop that does nothing else. The calls
// are taken down once from the filter itself (with runs and without), each
// as one word, and replayed in a tight loop through the same routines: the
// characters' values are read, never decoded, and a run's bytes are not
// touched, so no scan of the document (with SIMD or without) is left to pay
// for. The replay's counts are checked against the filter's own.

enum class Call : uint32_t { Chars, Break, Special, Charset, Run };

struct CallList {
    std::vector<uint32_t> calls;       // the kind in the top 3 bits, then its value (a run: its index;
                                       // Chars: how many EmitChar calls in a row, their units in units)
    std::vector<uint16_t> units;
    std::vector<VwTextRun> runs;       // each run's record, its bytes in the list's own copy
    std::vector<uint32_t> charsets;    // SetCharset's values, in order
    std::string bytes;                 // the runs' bytes
};

constexpr uint32_t CallShift = 29;
uint32_t Word(Call kind, uint32_t value) { return static_cast<uint32_t>(kind) << CallShift | value; }

extern "C" {
void take_down_char(uint16_t ch, VwHostValue user1, VwHostValue) {
    auto *list = reinterpret_cast<CallList *>(user1);
    list->units.push_back(ch);
    if (!list->calls.empty() && list->calls.back() >> CallShift == static_cast<uint32_t>(Call::Chars) &&
        (list->calls.back() & ((1u << CallShift) - 1)) != (1u << CallShift) - 1)
        ++list->calls.back();
    else
        list->calls.push_back(Word(Call::Chars, 1));
}
void take_down_run(const VwTextRun *run, VwHostValue user1, VwHostValue) {
    auto *list = reinterpret_cast<CallList *>(user1);
    list->calls.push_back(Word(Call::Run, static_cast<uint32_t>(list->runs.size())));
    VwTextRun copy = *run;
    copy.bytes = reinterpret_cast<const uint8_t *>(list->bytes.size());  // an offset until the list is whole
    list->runs.push_back(copy);
    list->bytes.append(reinterpret_cast<const char *>(run->bytes), run->length);
}
void take_down_special(uint16_t code, VwHostValue user1, VwHostValue) {
    reinterpret_cast<CallList *>(user1)->calls.push_back(Word(Call::Special, code));
}
uint16_t take_down_break(uint16_t kind, uint16_t, VwHostValue user1, VwHostValue) {
    reinterpret_cast<CallList *>(user1)->calls.push_back(Word(Call::Break, kind));
    return kind == VW_BREAK_END_OF_DATA ? 1 : 0;
}
void take_down_charset(uint32_t charset, VwHostValue user1, VwHostValue) {
    auto *list = reinterpret_cast<CallList *>(user1);
    list->calls.push_back(Word(Call::Charset, static_cast<uint32_t>(list->charsets.size())));
    list->charsets.push_back(charset);
}
}

CallList TakeDown(const bench::Corpus &corpus, uint32_t mode, bool runs) {
    CallList list;
    UTSetGlobalOption(UT_OPTION_READ_MODE, &mode, sizeof mode);
    ByteInput input = MinimalInput(corpus);
    FilterInstance *inst = VwAllocProc();
    VwLocalUp(inst, nullptr, inst);
    VwSetUser(reinterpret_cast<VwHostValue>(&list), 0, inst);
    VwSetSoRtn(VW_EMIT_CHAR, reinterpret_cast<VwRoutine>(&take_down_char), inst);
    VwSetSoRtn(VW_EMIT_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&take_down_special), inst);
    VwSetSoRtn(VW_EMIT_BREAK, reinterpret_cast<VwRoutine>(&take_down_break), inst);
    VwSetSoRtn(VW_SET_CHARSET, reinterpret_cast<VwRoutine>(&take_down_charset), inst);
    if (runs) VwSetSoRtn(VW_EMIT_TEXT_RUN, reinterpret_cast<VwRoutine>(&take_down_run), inst);
    VwStreamOpenInfo info{0, 0};
    if (VwStreamOpen(&input.io, 0, 0, &info, inst) == 0) {
        VwStreamSection(0, inst);
        while (list.calls.empty() || list.calls.back() != Word(Call::Break, VW_BREAK_END_OF_DATA))
            VwStreamRead(0, inst);
    }
    VwStreamClose(0, inst);
    VwFreeProc(inst);
    for (VwTextRun &run : list.runs)
        run.bytes = reinterpret_cast<const uint8_t *>(list.bytes.data()) + reinterpret_cast<uintptr_t>(run.bytes);
    return list;
}

// A floor: the list's calls, made through the minimal host's routines.
void RunFloor(const CallList &list, AppendHost *host) {
    Reset(host);
    VwEmitCharProc volatile charRoutine = &bench_host_emit_char;
    VwEmitTextRunProc volatile runRoutine = &bench_host_emit_run;
    VwEmitSpecialCharProc volatile specialRoutine = &bench_host_emit_special;
    VwEmitBreakProc volatile breakRoutine = &bench_host_emit_break;
    VwSetCharsetProc volatile charsetRoutine = &bench_host_set_charset;
    VwEmitCharProc emitChar = charRoutine;
    VwEmitTextRunProc emitRun = runRoutine;
    auto user1 = reinterpret_cast<VwHostValue>(host);
    const VwTextRun *runs = list.runs.data();
    const uint16_t *unit = list.units.data();
    for (uint32_t word : list.calls) {
        uint32_t value = word & ((1u << CallShift) - 1);
        switch (static_cast<Call>(word >> CallShift)) {
        case Call::Chars:
            for (const uint16_t *end = unit + value; unit != end; ++unit) emitChar(*unit, user1, 0);
            break;
        case Call::Run: emitRun(&runs[value], user1, 0); break;
        case Call::Break: breakRoutine(static_cast<uint16_t>(value), 0, user1, 0); break;
        case Call::Special: specialRoutine(static_cast<uint16_t>(value), user1, 0); break;
        case Call::Charset: charsetRoutine(list.charsets[value], user1, 0); break;
        }
    }
}

// Whether two hosts were given the same calls.
bool SameCalls(const AppendHost &a, const AppendHost &b) {
    return a.count == b.count && a.runs == b.runs && a.runCharacters == b.runCharacters && a.breaks == b.breaks &&
           a.specials == b.specials && a.charsets == b.charsets;
}

// The peers' output, made as the filter's minimal host receives it: every
// character of a text run decoded from the peer's UTF-8 to UTF-16 units, one
// call of bench_host_emit_char per unit through the routine's address, a
// line feed as a paragraph break and a tab as a special character, and the
// end of an element as a paragraph break (as the filter reports an end tag).
struct PeerOutput {
    VwEmitCharProc emitChar;
    VwEmitSpecialCharProc emitSpecial;
    VwEmitBreakProc emitBreak;
    AppendHost *host;
};

PeerOutput OutputTo(AppendHost *host) {
    VwEmitCharProc volatile emitChar = &bench_host_emit_char;
    VwEmitSpecialCharProc volatile emitSpecial = &bench_host_emit_special;
    VwEmitBreakProc volatile emitBreak = &bench_host_emit_break;
    host->count = 0;
    return {emitChar, emitSpecial, emitBreak, host};
}

// A run of UTF-8 from a peer, character by character.
void EmitUtf8(const PeerOutput &out, const char *text, size_t length) {
    auto user1 = reinterpret_cast<VwHostValue>(out.host);
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *end = p + length;
    while (p < end) {
        uint32_t c = *p;
        size_t width = 1;
        if (c >= 0xF0 && end - p >= 4) {
            c = ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            out.emitChar(static_cast<uint16_t>(0xD800u + ((c - 0x10000u) >> 10)), user1, 0);
            out.emitChar(static_cast<uint16_t>(0xDC00u | (c & 0x3FFu)), user1, 0);
            p += 4;
            continue;
        }
        if (c >= 0xE0 && end - p >= 3) {
            c = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            width = 3;
        } else if (c >= 0xC0 && end - p >= 2) {
            c = ((c & 0x1F) << 6) | (p[1] & 0x3Fu);
            width = 2;
        } else if (c == '\n') {
            out.emitBreak(VW_BREAK_PARAGRAPH, 0, user1, 0);
            ++p;
            continue;
        } else if (c == '\t') {
            out.emitSpecial(VW_SPECIAL_TAB, user1, 0);
            ++p;
            continue;
        }
        out.emitChar(static_cast<uint16_t>(c), user1, 0);
        p += width;
    }
}

void EmitEndOfElement(const PeerOutput &out) {
    out.emitBreak(VW_BREAK_PARAGRAPH, 0, reinterpret_cast<VwHostValue>(out.host), 0);
}

// A peer's run: false when it turned the corpus away.
using PeerRun = bool (*)(const bench::Corpus &, AppendHost *);

#ifdef XMLSIFT_BENCH_EXPAT
void ExpatText(void *user, const XML_Char *text, int length) {
    EmitUtf8(*static_cast<const PeerOutput *>(user), text, static_cast<size_t>(length));
}
void ExpatEnd(void *user, const XML_Char *) { EmitEndOfElement(*static_cast<const PeerOutput *>(user)); }
bool RunExpat(const bench::Corpus &corpus, AppendHost *host) {
    PeerOutput out = OutputTo(host);
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &out);
    XML_SetCharacterDataHandler(parser, &ExpatText);
    XML_SetEndElementHandler(parser, &ExpatEnd);
    bool ok = XML_Parse(parser, corpus.bytes.data(), static_cast<int>(corpus.bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}
#endif

#ifdef XMLSIFT_BENCH_LIBXML2
void Libxml2Text(void *user, const xmlChar *text, int length) {
    EmitUtf8(*static_cast<const PeerOutput *>(user), reinterpret_cast<const char *>(text),
             static_cast<size_t>(length));
}
void Libxml2End(void *user, const xmlChar *) { EmitEndOfElement(*static_cast<const PeerOutput *>(user)); }
void Libxml2Quiet(void *, const char *, ...) {}
bool RunLibxml2(const bench::Corpus &corpus, AppendHost *host) {
    PeerOutput out = OutputTo(host);
    xmlSAXHandler handler{};
    handler.characters = &Libxml2Text;
    handler.cdataBlock = &Libxml2Text;
    handler.endElement = &Libxml2End;
    handler.warning = &Libxml2Quiet;
    handler.error = &Libxml2Quiet;
    return xmlSAXUserParseMemory(&handler, &out, corpus.bytes.data(), static_cast<int>(corpus.bytes.size())) == 0;
}
#endif

#ifdef XMLSIFT_BENCH_PUGIXML
void PugiText(pugi::xml_node node, const PeerOutput &out) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            EmitUtf8(out, child.value(), std::strlen(child.value()));
        } else if (child.type() == pugi::node_element) {
            PugiText(child, out);
            EmitEndOfElement(out);
        }
    }
}
bool RunPugixml(const bench::Corpus &corpus, AppendHost *host) {
    // pugixml reads UTF-8, UTF-16 and UTF-32 and Latin-1, not Shift_JIS.
    if (corpus.encoding == bench::TextEncoding::ShiftJis) return false;
    PeerOutput out = OutputTo(host);
    pugi::xml_document doc;
    if (!doc.load_buffer(corpus.bytes.data(), corpus.bytes.size())) return false;
    PugiText(doc, out);
    return true;
}
#endif

struct Peer {
    const char *name;
    PeerRun run;
};

const std::vector<Peer> &Peers() {
    static const std::vector<Peer> peers{
#ifdef XMLSIFT_BENCH_LIBXML2
        {"libxml2", &RunLibxml2},
#endif
#ifdef XMLSIFT_BENCH_EXPAT
        {"expat", &RunExpat},
#endif
#ifdef XMLSIFT_BENCH_PUGIXML
        {"pugixml", &RunPugixml},
#endif
    };
    return peers;
}

// ---- timing -------------------------------------------------------------------------

double SecondsOf(const std::function<void()> &run, int repeats) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Options {
    size_t sizeBytes = size_t{4} << 20;
    int rounds = 11;
    std::vector<ReadMode> modes{ReadModes[0], ReadModes[1]};
    std::vector<std::string> only;
    int cpu = -1;
    bool callgrind = true;
    std::string filterOnce;  // run the filter once on this corpus (for callgrind) and exit
    std::string cli;         // the command-line host, timed against saxText
    std::string saxText;
    std::string scratch;     // a folder for the generated corpora as files
    std::string self;        // this program, for --measure
};

// The command-line host's time over the SAX program's, median of per-round
// ratios, and its largest peak memory; ratio < 0 when either failed.
// sameText: whether both wrote the same text, blanks and line ends aside
// (they place line ends differently: the host one per paragraph, the SAX
// program one per end tag).
struct CliFigures {
    double ratio = -1;
    double offRatio = -1;  // the same with the host library's runs off (XMLSIFT_TEXT_RUNS=0)
    long peakKib = 0;
    bool sameText = false;
};

// One corpus's medians per mode: the filter's time; its time over the floor
// that makes its calls (one a character), and with runs over the floor of
// one call a run; runs' time over the per-character time; and the filter's
// time over each peer's, each the median of per-round ratios.
struct Row {
    std::string corpus;
    size_t bytes = 0;
    std::vector<double> filterSeconds;             // per mode, median
    std::vector<double> charFloorRatio, runFloorRatio, runsRatio;  // per mode
    std::vector<bool> callsChecked;                // per mode: both floors made the filter's calls
    std::vector<std::vector<double>> peerRatios;   // per mode, per peer; <0: not run
    std::vector<double> modeRatio;                 // per mode: time / the first mode's time
    std::vector<double> irWithHost, irFilter;      // per mode; <0: not measured
    CliFigures cli;
};

Row Measure(const bench::Corpus &corpus, const Options &options) {
    AppendHost host;
    host.units.resize(corpus.bytes.size() + 16);
    const std::vector<Peer> &peers = Peers();
    const size_t modes = options.modes.size();
    Row row;
    row.corpus = corpus.name;
    row.bytes = corpus.bytes.size();
    // Per mode: the filter, the filter with runs, and their floors; then the peers.
    std::vector<CallList> lists;
    for (const ReadMode &mode : options.modes) {
        lists.push_back(TakeDown(corpus, mode.value, false));
        lists.push_back(TakeDown(corpus, mode.value, true));
    }
    std::vector<std::function<void()>> runs;
    for (size_t m = 0; m < modes; ++m) {
        uint32_t value = options.modes[m].value;
        runs.push_back([&, value] { RunFilter(corpus, value, &host); });
        runs.push_back([&, value] { RunFilter(corpus, value, &host, true); });
        runs.push_back([&, m] { RunFloor(lists[2 * m], &host); });
        runs.push_back([&, m] { RunFloor(lists[2 * m + 1], &host); });
        AppendHost filter, floor;
        filter.units.resize(host.units.size());
        floor.units.resize(host.units.size());
        bool same = true;
        for (bool withRuns : {false, true}) {
            RunFilter(corpus, value, &filter, withRuns);
            RunFloor(lists[2 * m + withRuns], &floor);
            same = same && SameCalls(filter, floor);
        }
        row.callsChecked.push_back(same);
    }
    size_t firstPeer = runs.size();
    std::vector<bool> accepted;
    for (const Peer &peer : peers) {
        accepted.push_back(peer.run(corpus, &host));
        runs.push_back([&, peer] { peer.run(corpus, &host); });
    }
    // Enough repeats that one sample of the filter takes 20 ms or more.
    double once = SecondsOf(runs[0], 1);
    int repeats = std::max(1, static_cast<int>(0.02 / std::max(once, 1e-6)));
    std::vector<std::vector<double>> samples(runs.size());
    // ratios[m][k]: 0 char floor, 1 run floor, 2 runs, 3 the first mode, 4.. the peers
    std::vector<std::vector<std::vector<double>>> ratios(modes, std::vector<std::vector<double>>(4 + peers.size()));
    for (int round = 0; round < options.rounds; ++round) {
        std::vector<double> t(runs.size(), 0);
        for (size_t r = 0; r < runs.size(); ++r)
            if (r < firstPeer || accepted[r - firstPeer]) t[r] = SecondsOf(runs[r], repeats);
        for (size_t m = 0; m < modes; ++m) {
            double filter = t[4 * m], withRuns = t[4 * m + 1];
            ratios[m][0].push_back(filter / t[4 * m + 2]);
            ratios[m][1].push_back(withRuns / t[4 * m + 3]);
            ratios[m][2].push_back(withRuns / filter);
            ratios[m][3].push_back(filter / t[0]);
            for (size_t p = 0; p < peers.size(); ++p)
                if (t[firstPeer + p] > 0) ratios[m][4 + p].push_back(filter / t[firstPeer + p]);
        }
        for (size_t r = 0; r < runs.size(); ++r) samples[r].push_back(t[r] / repeats);
    }
    for (size_t m = 0; m < modes; ++m) {
        row.filterSeconds.push_back(Median(samples[4 * m]));
        row.charFloorRatio.push_back(Median(ratios[m][0]));
        row.runFloorRatio.push_back(Median(ratios[m][1]));
        row.runsRatio.push_back(Median(ratios[m][2]));
        row.modeRatio.push_back(Median(ratios[m][3]));
        std::vector<double> peerRatio;
        for (size_t p = 0; p < peers.size(); ++p) peerRatio.push_back(accepted[p] ? Median(ratios[m][4 + p]) : -1);
        row.peerRatios.push_back(peerRatio);
    }
    return row;
}

// ---- instructions --------------------------------------------------------------------

// Instructions counted by callgrind inside VwStreamRead (and, with host
// false, outside the host's routines), per byte of the corpus; <0 on failure.
double InstructionsPerByte(const char *self, const Options &options, const bench::Corpus &corpus,
                           const ReadMode &mode, bool withHost) {
    char outFile[] = "/tmp/xmlsift-compare-XXXXXX";
    int fd = mkstemp(outFile);
    if (fd < 0) return -1;
    close(fd);
    std::string command = "valgrind --tool=callgrind --toggle-collect=VwStreamRead ";
    if (!withHost) command += "--toggle-collect='bench_host_*' ";
    command += std::string("--callgrind-out-file=") + outFile + " '" + self + "' --size " +
               std::to_string(options.sizeBytes) + "B --modes " + mode.name + " --filter-once '" + corpus.name +
               "' >/dev/null 2>&1";
    double perByte = -1;
    if (std::system(command.c_str()) == 0) {
        std::string out = bench::ReadWholeFile(outFile);
        size_t at = out.find("\nsummary: ");
        if (at != std::string::npos)
            perByte = std::strtod(out.c_str() + at + 10, nullptr) / static_cast<double>(corpus.bytes.size());
    }
    std::remove(outFile);
    return perByte;
}

bool HaveValgrind() { return std::system("valgrind --version >/dev/null 2>&1") == 0; }

// ---- the command-line host --------------------------------------------------------------

// One run of a program on a file, standard output to /dev/null: its processor
// time (user and system) in seconds and its peak resident memory in KiB;
// time < 0 when it failed. The program is started by a small process of its
// own (this program again, with --measure), since a child forked from this
// one, which holds the corpora, would count their pages as its peak.
struct ProgramRun {
    double seconds = -1;
    long peakKib = 0;
};

ProgramRun RunMeasured(const std::string &program, const std::string &file) {
    ProgramRun run;
    pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(program.c_str(), program.c_str(), file.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKib = usage.ru_maxrss;
    return run;
}

ProgramRun RunProgram(const std::string &self, const std::string &program, const std::string &file,
                      bool runsOff = false) {
    ProgramRun run;
    std::string command = std::string(runsOff ? "XMLSIFT_TEXT_RUNS=0 " : "") + "'" + self + "' --measure '" +
                          program + "' '" + file + "'";
    FILE *measurer = popen(command.c_str(), "r");
    if (measurer == nullptr) return run;
    if (std::fscanf(measurer, "%lf %ld", &run.seconds, &run.peakKib) != 2) run.seconds = -1;
    if (pclose(measurer) != 0) run.seconds = -1;
    return run;
}

// What a program writes on a file, with every blank and line end left out;
// nothing when it fails.
std::optional<std::string> TextOf(const std::string &program, const std::string &file) {
    std::string command = "'" + program + "' '" + file + "' 2>/dev/null";
    FILE *out = popen(command.c_str(), "r");
    if (out == nullptr) return std::nullopt;
    std::string text;
    char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) != 0;)
        for (size_t i = 0; i < n; ++i)
            if (std::strchr(" \t\r\n", chunk[i]) == nullptr) text += chunk[i];
    if (pclose(out) != 0) return std::nullopt;
    return text;
}

CliFigures MeasureCli(const Options &options, const bench::Corpus &corpus) {
    CliFigures figures;
    if (options.cli.empty() || options.saxText.empty()) return figures;
    std::string file = corpus.path;
    if (file.empty()) {
        file = options.scratch + "/" + corpus.name + ".xml";
        FILE *out = std::fopen(file.c_str(), "wb");
        if (out == nullptr) return figures;
        std::fwrite(corpus.bytes.data(), 1, corpus.bytes.size(), out);
        std::fclose(out);
    }
    std::optional<std::string> cliText = TextOf(options.cli, file);
    figures.sameText = cliText.has_value() && cliText == TextOf(options.saxText, file);
    std::vector<double> ratios, offRatios;
    for (int round = 0; round < options.rounds; ++round) {
        ProgramRun cli = RunProgram(options.self, options.cli, file);
        ProgramRun off = RunProgram(options.self, options.cli, file, true);
        ProgramRun sax = RunProgram(options.self, options.saxText, file);
        if (cli.seconds < 0 || off.seconds < 0 || sax.seconds <= 0) break;
        ratios.push_back(cli.seconds / sax.seconds);
        offRatios.push_back(off.seconds / sax.seconds);
        figures.peakKib = std::max(figures.peakKib, cli.peakKib);
    }
    if (ratios.size() == static_cast<size_t>(options.rounds)) {
        figures.ratio = Median(ratios);
        figures.offRatio = Median(offRatios);
    }
    if (corpus.path.empty()) std::remove(file.c_str());
    return figures;
}

// ---- the table ---------------------------------------------------------------------------

std::string Cell(double value, const char *format = "%.2f") {
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void PrintHeader() {
    std::printf("%-14s %-7s %6s %8s %7s %7s %6s", "corpus", "mode", "MB", "MB/s", "c-floor", "r-floor", "runs");
    for (const Peer &peer : Peers()) std::printf(" %8s", peer.name);
    std::printf(" %7s %8s %9s %6s %7s %8s\n", "mode", "Ir/B", "Ir/B+host", "cli", "cli-off", "cli KiB");
}

void PrintRow(const Row &row, const Options &options) {
    for (size_t m = 0; m < options.modes.size(); ++m) {
        double mb = static_cast<double>(row.bytes) / 1e6;
        const char *unchecked = row.callsChecked[m] ? "" : "?";
        std::printf("%-14s %-7s %6.2f %8.1f %7s %7s %6s", row.corpus.c_str(), options.modes[m].name, mb,
                    mb / row.filterSeconds[m], (Cell(row.charFloorRatio[m]) + unchecked).c_str(),
                    (Cell(row.runFloorRatio[m]) + unchecked).c_str(), Cell(row.runsRatio[m]).c_str());
        for (size_t p = 0; p < row.peerRatios[m].size(); ++p) std::printf(" %8s", Cell(row.peerRatios[m][p]).c_str());
        std::printf(" %7s %8s %9s %6s %7s %8s\n", m == 0 ? "1" : Cell(row.modeRatio[m]).c_str(),
                    Cell(row.irFilter[m], "%.1f").c_str(), Cell(row.irWithHost[m], "%.1f").c_str(),
                    m == 0 ? (Cell(row.cli.ratio) + (row.cli.ratio >= 0 && !row.cli.sameText ? "!" : "")).c_str()
                           : "-",
                    m == 0 ? Cell(row.cli.offRatio).c_str() : "-",
                    m == 0 && row.cli.peakKib > 0 ? std::to_string(row.cli.peakKib).c_str() : "-");
        std::fflush(stdout);
    }
}

std::vector<std::string> Split(const char *list) {
    std::vector<std::string> parts;
    std::string part;
    for (const char *c = list;; ++c) {
        if (*c == ',' || *c == '\0') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
            if (*c == '\0') break;
        } else {
            part += *c;
        }
    }
    return parts;
}

bool ParseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--no-callgrind") {
            options->callgrind = false;
            continue;
        }
        if (arg == "--no-cli") {
            options->cli.clear();
            continue;
        }
        if (value == nullptr) return false;
        ++i;
        if (arg == "--size") {
            char *unit = nullptr;
            double size = std::strtod(value, &unit);
            options->sizeBytes = static_cast<size_t>(unit != nullptr && *unit == 'B' ? size : size * 1048576.0);
        } else if (arg == "--rounds") {
            options->rounds = std::max(1, std::atoi(value));
        } else if (arg == "--cpu") {
            options->cpu = std::atoi(value);
        } else if (arg == "--only") {
            options->only = Split(value);
        } else if (arg == "--cli") {
            options->cli = value;
        } else if (arg == "--filter-once") {
            options->filterOnce = value;
        } else if (arg == "--modes") {
            options->modes.clear();
            for (const std::string &name : Split(value))
                for (const ReadMode &mode : ReadModes)
                    if (name == mode.name) options->modes.push_back(mode);
            if (options->modes.empty()) return false;
        } else {
            return false;
        }
    }
    return true;
}

void Pin(int cpu) {
    if (cpu < 0) cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) std::printf("# pinned to processor %d\n", cpu);
}
}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) {
        ProgramRun run = RunMeasured(argv[2], argv[3]);
        std::printf("%.6f %ld\n", run.seconds, run.peakKib);
        return run.seconds < 0 ? 1 : 0;
    }
    Options options;
    options.self = argv[0];
    // The command-line host and the SAX program, where a build puts them.
    std::string here = argv[0];
    here = here.find('/') == std::string::npos ? "." : here.substr(0, here.rfind('/'));
    if (access((here + "/../xmlsift").c_str(), X_OK) == 0) options.cli = here + "/../xmlsift";
    if (access((here + "/sax_text").c_str(), X_OK) == 0) options.saxText = here + "/sax_text";
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: compare [--size MIB] [--rounds N] [--modes exact,repair] [--only NAME,...] [--cpu N] "
                     "[--no-callgrind] [--cli PATH | --no-cli]\n");
        return 2;
    }
    std::vector<bench::Corpus> corpora = bench::Corpora(
        options.sizeBytes, options.filterOnce.empty() ? options.only : std::vector<std::string>{options.filterOnce});
    if (!options.filterOnce.empty()) {
        for (const bench::Corpus &corpus : corpora) {
            if (corpus.name != options.filterOnce) continue;
            AppendHost host;
            host.units.resize(corpus.bytes.size() + 16);
            RunFilter(corpus, options.modes.front().value, &host);
            std::printf("%zu bytes %zu characters\n", corpus.bytes.size(), host.count);
            return 0;
        }
        return 1;
    }
    Pin(options.cpu);
    char scratch[] = "/tmp/xmlsift-compare-XXXXXX";
    if (mkdtemp(scratch) != nullptr) options.scratch = scratch;
    bool callgrind = options.callgrind && HaveValgrind();
    std::printf("# ratios: the filter's time / the contestant's time, median of %d rounds; c-floor: the "
                "filter / its calls replayed, one EmitChar a character; r-floor: the filter with runs / its "
                "calls replayed, one a run (? where a replay's calls differ from the filter's); runs: with "
                "runs / without; mode: time / %s mode's time\n"
                "# Ir/B: instructions per byte inside VwStreamRead without "
                "(and with) the host's routines%s\n",
                options.rounds, options.modes.front().name, callgrind ? "" : " (callgrind not run)");
    std::printf("# cli: processor time of %s FILE over that of a plain libxml2 SAX program writing the text "
                "(%s), median of per-round ratios, marked ! where the two do not write the same text "
                "(blanks and line ends aside); cli-off: the same with the host library's runs off; cli KiB: its "
                "peak resident memory\n",
                options.cli.empty() ? "(no command-line host)" : options.cli.c_str(),
                options.saxText.empty() ? "not built" : options.saxText.c_str());
    PrintHeader();
    for (const bench::Corpus &corpus : corpora) {
        Row row = Measure(corpus, options);
        for (const ReadMode &mode : options.modes) {
            row.irFilter.push_back(callgrind ? InstructionsPerByte(argv[0], options, corpus, mode, false) : -1);
            row.irWithHost.push_back(callgrind ? InstructionsPerByte(argv[0], options, corpus, mode, true) : -1);
        }
        row.cli = MeasureCli(options, corpus);
        PrintRow(row, options);
    }
    if (!options.scratch.empty()) rmdir(options.scratch.c_str());
    return 0;
}
