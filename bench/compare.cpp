// One command, one table: for every corpus, the filter's time as a ratio to
// the floor loop, libxml2's SAX parser, expat and pugixml, measured in the
// same rounds on one pinned processor (medians of per-round ratios), and
// callgrind's instructions per byte of the filter, with and without the
// host's routines. Every read mode asked for is one row.
//
//   compare [--size MIB] [--rounds N] [--modes exact,repair] [--only NAME,...]
//           [--cpu N] [--no-callgrind] [--cli PATH | --no-cli]
//
// With the command-line host beside it (build/xmlsift) and the SAX program
// (bench/sax_text), each corpus as a file is also given to both programs, and
// the table shows the host's processor time over the SAX program's.
// The host is minimal: EmitChar appends the unit to a reused buffer, the
// other routines do next to nothing. The floor is the least any host of this
// filter can pay: a loop that skips tags and calls that same EmitChar once
// per character. The peers make the same calls from the text they report.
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
struct AppendHost {
    std::vector<uint16_t> units;
    size_t count = 0;
    bool ended = false;
};
}  // namespace

extern "C" {
__attribute__((noinline)) void bench_host_emit_char(uint16_t ch, VwHostValue user1, VwHostValue) {
    auto *host = reinterpret_cast<AppendHost *>(user1);
    if (host->count < host->units.size()) host->units[host->count++] = ch;
}
__attribute__((noinline)) void bench_host_emit_special(uint16_t, VwHostValue, VwHostValue) {}
__attribute__((noinline)) uint16_t bench_host_emit_break(uint16_t kind, uint16_t, VwHostValue user1, VwHostValue) {
    if (kind != VW_BREAK_END_OF_DATA) return 0;
    reinterpret_cast<AppendHost *>(user1)->ended = true;
    return 1;
}
__attribute__((noinline)) void bench_host_set_charset(uint32_t, VwHostValue, VwHostValue) {}
}

namespace {

struct ReadMode {
    const char *name;
    uint32_t value;
};
constexpr ReadMode ReadModes[] = {{"exact", UT_READ_MODE_EXACT}, {"repair", UT_READ_MODE_REPAIR}};

// ---- the memory input -----------------------------------------------------------

struct Memory {
    HostInput io;  // first: the filter sees only this record
    const uint8_t *bytes;
    uint64_t size;
    uint64_t position;
};
Memory *MemoryOf(HostInput *io) { return reinterpret_cast<Memory *>(io); }

int32_t MemoryRead(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count) {
    Memory *in = MemoryOf(self);
    uint64_t left = in->position < in->size ? in->size - in->position : 0;
    uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
    std::memcpy(data, in->bytes + in->position, n);
    in->position += n;
    *count = n;
    return 0;
}
int32_t MemorySeek(HostInput *self, uint16_t, uint32_t offset) {
    MemoryOf(self)->position = offset;
    return 0;
}
int32_t MemoryTell(HostInput *self, uint32_t *offset) {
    *offset = static_cast<uint32_t>(MemoryOf(self)->position);
    return 0;
}
int32_t MemoryQuery(HostInput *, uint32_t, uint32_t) { return 1; }

// ---- the contestants -------------------------------------------------------------

void RunFilter(const bench::Corpus &corpus, uint32_t mode, AppendHost *host) {
    host->count = 0;
    host->ended = false;
    UTSetGlobalOption(UT_OPTION_READ_MODE, &mode, sizeof mode);
    Memory input{{nullptr, &MemoryRead, nullptr, &MemorySeek, &MemoryTell, &MemoryQuery, nullptr, nullptr, nullptr},
                 reinterpret_cast<const uint8_t *>(corpus.bytes.data()), corpus.bytes.size(), 0};
    FilterInstance *inst = VwAllocProc();
    VwLocalUp(inst, nullptr, inst);
    VwSetUser(reinterpret_cast<VwHostValue>(host), 0, inst);
    VwSetSoRtn(VW_EMIT_CHAR, reinterpret_cast<VwRoutine>(&bench_host_emit_char), inst);
    VwSetSoRtn(VW_EMIT_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&bench_host_emit_special), inst);
    VwSetSoRtn(VW_EMIT_BREAK, reinterpret_cast<VwRoutine>(&bench_host_emit_break), inst);
    VwSetSoRtn(VW_SET_CHARSET, reinterpret_cast<VwRoutine>(&bench_host_set_charset), inst);
    VwStreamOpenInfo info{0, 0};
    if (VwStreamOpen(&input.io, 0, 0, &info, inst) == 0) {
        VwStreamSection(0, inst);
        while (!host->ended) VwStreamRead(0, inst);
    }
    VwStreamClose(0, inst);
    VwFreeProc(inst);
}

// The floor: tags skipped to their ">", every other character decoded as
// simply as the encoding allows and handed to the host's routine.
template <bench::TextEncoding Encoding>
void RunFloor(const bench::Corpus &corpus, AppendHost *host) {
    host->count = 0;
    VwEmitCharProc volatile routine = &bench_host_emit_char;
    VwEmitCharProc emit = routine;
    auto user1 = reinterpret_cast<VwHostValue>(host);
    const auto *p = reinterpret_cast<const uint8_t *>(corpus.bytes.data());
    const uint8_t *end = p + corpus.bytes.size();
    if constexpr (Encoding == bench::TextEncoding::Utf16LE) {
        for (p += 2; p + 1 < end; p += 2) {
            uint16_t unit = static_cast<uint16_t>(p[0] | (p[1] << 8));
            if (unit != '<') {
                emit(unit, user1, 0);
                continue;
            }
            while (p + 1 < end && !(p[0] == '>' && p[1] == 0)) p += 2;
        }
        return;
    }
    while (p < end) {
        uint32_t c = *p;
        if (c == '<') {
            const void *close = std::memchr(p, '>', static_cast<size_t>(end - p));
            p = close == nullptr ? end : static_cast<const uint8_t *>(close) + 1;
            continue;
        }
        size_t width = 1;
        if constexpr (Encoding == bench::TextEncoding::Utf8) {
            if (c >= 0xE0 && p + 2 < end) {
                c = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
                width = 3;
            } else if (c >= 0xC0 && p + 1 < end) {
                c = ((c & 0x1F) << 6) | (p[1] & 0x3Fu);
                width = 2;
            }
        } else if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && p + 1 < end) {
            c = (c << 8) | p[1];
            width = 2;
        }
        emit(static_cast<uint16_t>(c), user1, 0);
        p += width;
    }
}

void RunFloorFor(const bench::Corpus &corpus, AppendHost *host) {
    switch (corpus.encoding) {
    case bench::TextEncoding::Utf8: return RunFloor<bench::TextEncoding::Utf8>(corpus, host);
    case bench::TextEncoding::ShiftJis: return RunFloor<bench::TextEncoding::ShiftJis>(corpus, host);
    case bench::TextEncoding::Utf16LE: return RunFloor<bench::TextEncoding::Utf16LE>(corpus, host);
    }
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
    long peakKib = 0;
    bool sameText = false;
};

// One corpus's medians: the filter per mode, each ratio per round.
struct Row {
    std::string corpus;
    size_t bytes = 0;
    std::vector<double> filterSeconds;             // per mode, median
    std::vector<std::vector<double>> peerRatios;   // per mode, per peer (floor first); <0: not run
    std::vector<double> modeRatio;                 // per mode: time / the first mode's time
    std::vector<double> irWithHost, irFilter;      // per mode; <0: not measured
    CliFigures cli;
};

Row Measure(const bench::Corpus &corpus, const Options &options) {
    AppendHost host;
    host.units.resize(corpus.bytes.size() + 16);
    const std::vector<Peer> &peers = Peers();
    std::vector<std::function<void()>> runs;
    for (const ReadMode &mode : options.modes) runs.push_back([&, mode] { RunFilter(corpus, mode.value, &host); });
    size_t firstPeer = runs.size();
    runs.push_back([&] { RunFloorFor(corpus, &host); });
    std::vector<bool> accepted{true};
    for (const Peer &peer : peers) {
        accepted.push_back(peer.run(corpus, &host));
        runs.push_back([&, peer] { peer.run(corpus, &host); });
    }
    // Enough repeats that one sample of the filter takes 20 ms or more.
    double once = SecondsOf(runs[0], 1);
    int repeats = std::max(1, static_cast<int>(0.02 / std::max(once, 1e-6)));
    std::vector<std::vector<double>> samples(runs.size());
    std::vector<std::vector<std::vector<double>>> ratios(options.modes.size(),
                                                         std::vector<std::vector<double>>(runs.size()));
    for (int round = 0; round < options.rounds; ++round) {
        std::vector<double> t(runs.size(), 0);
        for (size_t r = 0; r < runs.size(); ++r)
            if (r < firstPeer || accepted[r - firstPeer]) t[r] = SecondsOf(runs[r], repeats);
        for (size_t m = 0; m < options.modes.size(); ++m) {
            for (size_t r = 0; r < runs.size(); ++r)
                if (t[r] > 0) ratios[m][r].push_back(t[m] / t[r]);
        }
        for (size_t r = 0; r < runs.size(); ++r) samples[r].push_back(t[r] / repeats);
    }
    Row row;
    row.corpus = corpus.name;
    row.bytes = corpus.bytes.size();
    for (size_t m = 0; m < options.modes.size(); ++m) {
        row.filterSeconds.push_back(Median(samples[m]));
        row.modeRatio.push_back(Median(ratios[m][0]));
        std::vector<double> peerRatio;
        for (size_t r = firstPeer; r < runs.size(); ++r)
            peerRatio.push_back(accepted[r - firstPeer] ? Median(ratios[m][r]) : -1);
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

ProgramRun RunProgram(const std::string &self, const std::string &program, const std::string &file) {
    ProgramRun run;
    std::string command = "'" + self + "' --measure '" + program + "' '" + file + "'";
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
    std::vector<double> ratios;
    for (int round = 0; round < options.rounds; ++round) {
        ProgramRun cli = RunProgram(options.self, options.cli, file);
        ProgramRun sax = RunProgram(options.self, options.saxText, file);
        if (cli.seconds < 0 || sax.seconds <= 0) break;
        ratios.push_back(cli.seconds / sax.seconds);
        figures.peakKib = std::max(figures.peakKib, cli.peakKib);
    }
    if (ratios.size() == static_cast<size_t>(options.rounds)) figures.ratio = Median(ratios);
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
    std::printf("%-14s %-7s %6s %8s %7s", "corpus", "mode", "MB", "MB/s", "floor");
    for (const Peer &peer : Peers()) std::printf(" %8s", peer.name);
    std::printf(" %7s %8s %9s %6s %8s\n", "mode", "Ir/B", "Ir/B+host", "cli", "cli KiB");
}

void PrintRow(const Row &row, const Options &options) {
    for (size_t m = 0; m < options.modes.size(); ++m) {
        double mb = static_cast<double>(row.bytes) / 1e6;
        std::printf("%-14s %-7s %6.2f %8.1f", row.corpus.c_str(), options.modes[m].name, mb,
                    mb / row.filterSeconds[m]);
        for (size_t p = 0; p < row.peerRatios[m].size(); ++p)
            std::printf(p == 0 ? " %7s" : " %8s", Cell(row.peerRatios[m][p]).c_str());
        std::printf(" %7s %8s %9s %6s %8s\n", m == 0 ? "1" : Cell(row.modeRatio[m]).c_str(),
                    Cell(row.irFilter[m], "%.1f").c_str(), Cell(row.irWithHost[m], "%.1f").c_str(),
                    m == 0 ? (Cell(row.cli.ratio) + (row.cli.ratio >= 0 && !row.cli.sameText ? "!" : "")).c_str()
                           : "-",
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
    std::printf("# ratios: the filter's time / the contestant's time, median of %d rounds; "
                "mode: time / %s mode's time\n# Ir/B: instructions per byte inside VwStreamRead without "
                "(and with) the host's routines%s\n",
                options.rounds, options.modes.front().name, callgrind ? "" : " (callgrind not run)");
    std::printf("# cli: processor time of %s FILE over that of a plain libxml2 SAX program writing the text "
                "(%s), median of per-round ratios, marked ! where the two do not write the same text "
                "(blanks and line ends aside); cli KiB: its peak resident memory\n",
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
