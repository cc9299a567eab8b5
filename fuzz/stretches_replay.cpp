// The filter built with its window stretches against the one built without
// (XMLSIFT_WINDOW_STRETCHES=0, every character through the readers and the
// scanners): every document of the corpora, whole and cut short, under the
// ways a host drives the filter, must give the same host calls, in the same
// order, with the same arguments and answers; so must the seeds repeated
// and the benchmarks' generated corpora, which cross every window. A text run counts as the
// EmitChar calls it stands for; a markup report with its bytes.
//
//   stretches_replay NORMAL.so NO-STRETCHES.so CORPUS-DIR...
//
// Both filters are loaded into one process, each with its own symbols, and
// driven through their entry tables. Exit status 0: no difference.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpora.h"
#include "qorut.h"
#include "support/byte_input.h"
#include "support/run_decoder.h"
#include "xmlsift.h"

namespace {

// One filter's entry points, from its entry table.
struct Filter {
    VwAllocProcFn alloc;
    VwFreeProcFn free;
    VwLocalUpFn localUp;
    VwSetUserFn setUser;
    VwSetSoRtnFn setRoutine;
    VwGetDataFn getData;
    VwSetDataFn setData;
    VwStreamOpenFn open;
    VwStreamSectionFn section;
    VwStreamReadFn read;
    VwStreamTellFn tell;
    VwStreamSeekFn seek;
    VwStreamCloseFn close;
};

// RTLD_LOCAL: each filter's own references stay within it.
bool LoadFilter(const char *path, Filter *filter) {
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return false;
    }
    auto getRoutines = reinterpret_cast<VwGetRtnsFn>(dlsym(library, "VwGetRtns"));
    if (getRoutines == nullptr) return false;
    std::array<VwRoutine, VW_ENTRY_TABLE_MIN_SLOTS> table{};
    getRoutines(table.data(), VW_ENTRY_TABLE_VERSION);
    *filter = {reinterpret_cast<VwAllocProcFn>(table[VW_ENTRY_ALLOC_PROC]),
               reinterpret_cast<VwFreeProcFn>(table[VW_ENTRY_FREE_PROC]),
               reinterpret_cast<VwLocalUpFn>(table[VW_ENTRY_LOCAL_UP]),
               reinterpret_cast<VwSetUserFn>(table[VW_ENTRY_SET_USER]),
               reinterpret_cast<VwSetSoRtnFn>(table[VW_ENTRY_SET_SO_RTN]),
               reinterpret_cast<VwGetDataFn>(table[VW_ENTRY_GET_DATA]),
               reinterpret_cast<VwSetDataFn>(table[VW_ENTRY_SET_DATA]),
               reinterpret_cast<VwStreamOpenFn>(table[VW_ENTRY_STREAM_OPEN]),
               reinterpret_cast<VwStreamSectionFn>(table[VW_ENTRY_STREAM_SECTION]),
               reinterpret_cast<VwStreamReadFn>(table[VW_ENTRY_STREAM_READ]),
               reinterpret_cast<VwStreamTellFn>(table[VW_ENTRY_STREAM_TELL]),
               reinterpret_cast<VwStreamSeekFn>(table[VW_ENTRY_STREAM_SEEK]),
               reinterpret_cast<VwStreamCloseFn>(table[VW_ENTRY_STREAM_CLOSE])};
    return true;
}

enum class Reading : uint8_t { OneRead, StopAtBreaks, StopAndRestore };

struct Config {
    uint32_t readMode;
    uint32_t windowKib;
    uint32_t readChunk;  // the host delivers at most this many bytes a read; 0: all asked
    uint32_t openFlags;
    Reading reading;
    bool textRuns;
    bool markupReport;
};

// Every call as its id and arguments: a hash and a count, and with keep
// the calls themselves, to show where two traces part.
struct Trace {
    using Call = std::array<uint64_t, 4>;
    uint64_t hash = 1469598103934665603ull;
    uint64_t calls = 0;
    bool keep = false;
    std::vector<Call> kept;
    Reading reading = Reading::OneRead;
    bool ended = false;
    void Add(uint64_t id, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
        ++calls;
        for (uint64_t token : {id, a, b, c})
            for (int i = 0; i < 8; ++i) {
                hash ^= (token >> (8 * i)) & 0xFF;
                hash *= 1099511628211ull;
            }
        if (keep) kept.push_back({id, a, b, c});
    }
};

Trace *TraceOf(VwHostValue user1) { return reinterpret_cast<Trace *>(user1); }

uint64_t BytesHash(const uint8_t *bytes, size_t length) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The test kit's ByteInput, every operation traced.
struct Input {
    ByteInput plain;  // first: the filter sees only its record
    Trace *trace;
    uint32_t chunk;
};
Input *InputOf(HostInput *io) { return reinterpret_cast<Input *>(io); }

enum : uint64_t { Read = 1000, Seek, Tell, Query, OpenRange, Close, Seek64, Tell64, Run, Report };

int32_t IoRead(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count) {
    Input *in = InputOf(self);
    uint32_t asked = in->chunk != 0 && size > in->chunk ? in->chunk : size;
    int32_t status = ByteInputRead(self, data, asked, count);
    in->trace->Add(Read, size, *count, static_cast<uint64_t>(status));
    return status;
}
int32_t IoSeek(HostInput *self, uint16_t mode, uint32_t offset) {
    int32_t status = ByteInputSeek(self, mode, offset);
    InputOf(self)->trace->Add(Seek, mode, offset, static_cast<uint64_t>(status));
    return status;
}
int32_t IoTell(HostInput *self, uint32_t *offset) {
    int32_t status = ByteInputTell(self, offset);
    InputOf(self)->trace->Add(Tell, *offset);
    return status;
}
int32_t IoQuery(HostInput *self, uint32_t id, uint32_t arg) {
    InputOf(self)->trace->Add(Query, id, arg);
    return ByteInputQuery(self, id, arg);
}
int32_t IoSeek64(HostInput *self, uint16_t mode, int64_t offset) {
    int32_t status = ByteInputSeek64(self, mode, offset);
    InputOf(self)->trace->Add(Seek64, mode, static_cast<uint64_t>(offset), static_cast<uint64_t>(status));
    return status;
}
int32_t IoTell64(HostInput *self, int64_t *offset) {
    int32_t status = ByteInputTell64(self, offset);
    InputOf(self)->trace->Add(Tell64, static_cast<uint64_t>(*offset));
    return status;
}
int32_t IoOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags);

void InitInput(Input *in, Trace *trace, const uint8_t *bytes, uint64_t size, uint32_t chunk) {
    ByteInputInit(&in->plain, bytes, size);
    in->plain.io = HostInput{&ByteInputClose, &IoRead, nullptr, &IoSeek, &IoTell, &IoQuery, &IoOpenRange, &IoSeek64,
                             &IoTell64};
    in->trace = trace;
    in->chunk = chunk;
}

int32_t IoCloseRange(HostInput *self) {
    Input *in = InputOf(self);
    in->trace->Add(Close, in->plain.size);
    delete in;
    return 0;
}
int32_t IoOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags) {
    Input *parent = InputOf(record->io);
    parent->trace->Add(OpenRange, kind, record->start, record->end * 16 + flags);
    if (record->start > record->end || record->end > parent->plain.size) return 1;
    auto *in = new Input;
    InitInput(in, parent->trace, parent->plain.bytes + record->start, record->end - record->start, parent->chunk);
    in->plain.io.IoClose = &IoCloseRange;
    in->plain.io.IoOpenRange = nullptr;
    *range = &in->plain.io;
    return 0;
}

void EmitChar(uint16_t c, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_EMIT_CHAR, c); }
void EmitTextRun(const VwTextRun *run, VwHostValue u, VwHostValue) {
    std::vector<uint16_t> characters;
    if (!xmlsift_test::DecodeTextRun(*run, characters)) {
        TraceOf(u)->Add(Run, run->length, run->form, run->characters);
        return;
    }
    for (uint16_t c : characters) EmitChar(c, u, 0);
}
void ReportMarkup(const VwMarkupReport *report, VwHostValue u, VwHostValue) {
    Trace *trace = TraceOf(u);
    trace->Add(Report, report->start, report->end, (uint64_t{report->kind} << 16) | report->flags);
    trace->Add(Report, report->length, report->bytes == nullptr,
               report->bytes == nullptr ? 0 : BytesHash(report->bytes, report->length));
}
void EmitSpecial(uint16_t c, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_EMIT_SPECIAL_CHAR, c); }
uint16_t EmitBreak(uint16_t kind, uint16_t zero, VwHostValue u, VwHostValue) {
    Trace *trace = TraceOf(u);
    trace->Add(VW_EMIT_BREAK, kind, zero);
    if (kind == VW_BREAK_END_OF_DATA) {
        trace->ended = true;
        return 1;
    }
    return trace->reading == Reading::OneRead ? 0 : 1;
}
void StartSection(uint32_t a, uint32_t b, uint32_t c, VwHostValue u, VwHostValue) {
    TraceOf(u)->Add(VW_START_SECTION, a, b, c);
}
void ReportCode(uint16_t code, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_REPORT_CODE, code); }
void StartProperties(uint32_t a, uint32_t b, uint32_t c, VwHostValue u, VwHostValue) {
    TraceOf(u)->Add(VW_START_PROPERTIES, a, b, c);
}
void EndProperties(uint32_t a, uint32_t b, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_END_PROPERTIES, a, b); }
void StartRead(uint32_t a, uint32_t b, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_START_READ, a, b); }
void SetCharset(uint32_t id, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_SET_CHARSET, id); }
void GetObjectId(uint32_t *id, VwHostValue u, VwHostValue) {
    *id = 7;
    TraceOf(u)->Add(VW_GET_OBJECT_ID);
}
void EmitObject(uint32_t id, uint32_t z, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_EMIT_OBJECT, id, z); }
void SetSectionOption(uint32_t o, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_SET_SECTION_OPTION, o); }
void DefineObject(uint16_t k, uint32_t s, uint32_t l, VwHostValue u, VwHostValue) {
    TraceOf(u)->Add(VW_DEFINE_OBJECT, k, s, l);
}
void EndObjectDefinition(VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_END_OBJECT_DEFINITION); }

template <typename Proc>
VwRoutine AsRoutine(Proc proc) {
    return reinterpret_cast<VwRoutine>(proc);
}

void SetOption(uint32_t option, uint32_t value) { UTSetGlobalOption(option, &value, sizeof value); }

void RunDocument(const Filter &filter, const std::string &doc, const Config &config, Trace &trace) {
    SetOption(UT_OPTION_INPUT_WINDOW_KIB, config.windowKib);
    SetOption(UT_OPTION_READ_MODE, config.readMode);
    trace.reading = config.reading;
    Input input;
    InitInput(&input, &trace, reinterpret_cast<const uint8_t *>(doc.data()), doc.size(), config.readChunk);
    FilterInstance *inst = filter.alloc();
    filter.localUp(inst, nullptr, inst);
    filter.setUser(reinterpret_cast<VwHostValue>(&trace), 0, inst);
    const std::pair<uint16_t, VwRoutine> routines[] = {
        {VW_EMIT_CHAR, AsRoutine(&EmitChar)},
        {VW_EMIT_SPECIAL_CHAR, AsRoutine(&EmitSpecial)},
        {VW_EMIT_BREAK, AsRoutine(&EmitBreak)},
        {VW_START_SECTION, AsRoutine(&StartSection)},
        {VW_REPORT_CODE, AsRoutine(&ReportCode)},
        {VW_START_PROPERTIES, AsRoutine(&StartProperties)},
        {VW_END_PROPERTIES, AsRoutine(&EndProperties)},
        {VW_START_READ, AsRoutine(&StartRead)},
        {VW_SET_CHARSET, AsRoutine(&SetCharset)},
        {VW_GET_OBJECT_ID, AsRoutine(&GetObjectId)},
        {VW_EMIT_OBJECT, AsRoutine(&EmitObject)},
        {VW_SET_SECTION_OPTION, AsRoutine(&SetSectionOption)},
        {VW_DEFINE_OBJECT, AsRoutine(&DefineObject)},
        {VW_END_OBJECT_DEFINITION, AsRoutine(&EndObjectDefinition)},
    };
    for (const auto &[id, routine] : routines) filter.setRoutine(id, routine, inst);
    if (config.textRuns) filter.setRoutine(VW_EMIT_TEXT_RUN, AsRoutine(&EmitTextRun), inst);
    if (config.markupReport) filter.setRoutine(VW_REPORT_MARKUP, AsRoutine(&ReportMarkup), inst);
    VwStreamOpenInfo info{config.openFlags, 0};
    int32_t status = filter.open(&input.plain.io, 2001, 0, &info, inst);
    trace.Add(2000, static_cast<uint32_t>(status), info.outputCharset);
    if (status == 0 || status == VW_STATUS_DECLARATION_NOT_CLOSED) {
        filter.section(0, inst);
        // A stop at every break ends after as many reads as the document has bytes, and more.
        for (uint64_t reads = 0; !trace.ended && reads <= 4 * doc.size() + 16; ++reads) {
            if (config.reading == Reading::StopAndRestore && reads != 0) {
                VwSaveRecord record;
                trace.Add(2001, static_cast<uint32_t>(filter.tell(0, inst)));
                filter.getData(&record, inst);
                filter.setData(&record, inst);
                trace.Add(2002, record.position, record.streamFlags,
                          (uint64_t{record.inSingleQuote} << 8) | record.inDoubleQuote);
                trace.Add(2003, static_cast<uint32_t>(filter.seek(0, inst)));
            }
            trace.Add(2004, filter.read(0, inst));
        }
    }
    filter.close(0, inst);
    filter.free(inst);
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
    RunDocument(normal, doc, config, a);
    RunDocument(plain, doc, config, b);
    if (a.hash == b.hash && a.calls == b.calls) return true;
    a = Trace{};
    b = Trace{};
    a.keep = b.keep = true;
    RunDocument(normal, doc, config, a);
    RunDocument(plain, doc, config, b);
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
