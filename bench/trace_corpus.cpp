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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corpora.h"
#include "qorut.h"
#include "support/byte_input.h"
#include "xmlsift.h"

namespace {

struct Trace {
    uint64_t hash = 1469598103934665603ull;
    uint64_t calls = 0;
    bool stopAtBreaks = false;
    bool ended = false;
    void Add(uint64_t token) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (token >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    void Call(uint64_t id, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
        ++calls;
        Add(id);
        Add(a);
        Add(b);
        Add(c);
    }
};

Trace *TraceOf(VwHostValue user1) { return reinterpret_cast<Trace *>(user1); }

// The test kit's ByteInput, every operation traced.
struct Input {
    ByteInput plain;  // first: the filter sees only its record
    Trace *trace;
};
Input *InputOf(HostInput *io) { return reinterpret_cast<Input *>(io); }

enum : uint64_t { Read = 1000, Seek, Tell, Query, OpenRange, Close, Seek64, Tell64 };

int32_t IoRead(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count) {
    int32_t status = ByteInputRead(self, data, size, count);
    InputOf(self)->trace->Call(Read, size, *count, InputOf(self)->plain.bytes == nullptr);
    return status;
}
int32_t IoSeek(HostInput *self, uint16_t mode, uint32_t offset) {
    int32_t status = ByteInputSeek(self, mode, offset);
    InputOf(self)->trace->Call(Seek, mode, offset);
    return status;
}
int32_t IoTell(HostInput *self, uint32_t *offset) {
    int32_t status = ByteInputTell(self, offset);
    InputOf(self)->trace->Call(Tell, *offset);
    return status;
}
int32_t IoQuery(HostInput *self, uint32_t id, uint32_t arg) {
    InputOf(self)->trace->Call(Query, id, arg);
    return ByteInputQuery(self, id, arg);
}
int32_t IoSeek64(HostInput *self, uint16_t mode, int64_t offset) {
    int32_t status = ByteInputSeek64(self, mode, offset);
    InputOf(self)->trace->Call(Seek64, mode, static_cast<uint64_t>(offset));
    return status;
}
int32_t IoTell64(HostInput *self, int64_t *offset) {
    int32_t status = ByteInputTell64(self, offset);
    InputOf(self)->trace->Call(Tell64, static_cast<uint64_t>(*offset));
    return status;
}
int32_t IoOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags);

void InitInput(Input *in, Trace *trace, const uint8_t *bytes, uint64_t size) {
    ByteInputInit(&in->plain, bytes, size);
    in->plain.io = HostInput{nullptr, &IoRead, nullptr, &IoSeek, &IoTell, &IoQuery, &IoOpenRange, &IoSeek64, &IoTell64};
    in->trace = trace;
}

int32_t IoCloseRange(HostInput *self) {
    Input *in = InputOf(self);
    in->trace->Call(Close, in->plain.size);
    delete in;
    return 0;
}
int32_t IoOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags) {
    Input *parent = InputOf(record->io);
    parent->trace->Call(OpenRange, kind, record->start, record->end * 16 + flags);
    if (record->start > record->end || record->end > parent->plain.size) return 1;
    auto *in = new Input;
    InitInput(in, parent->trace, parent->plain.bytes + record->start, record->end - record->start);
    in->plain.io.IoClose = &IoCloseRange;
    in->plain.io.IoOpenRange = nullptr;  // a range opens none of its own
    *range = &in->plain.io;
    return 0;
}

// The output routines: each call and its arguments.
void EmitChar(uint16_t c, VwHostValue u, VwHostValue) { TraceOf(u)->Call(VW_EMIT_CHAR, c); }
void EmitSpecial(uint16_t c, VwHostValue u, VwHostValue) { TraceOf(u)->Call(VW_EMIT_SPECIAL_CHAR, c); }
uint16_t EmitBreak(uint16_t kind, uint16_t zero, VwHostValue u, VwHostValue) {
    Trace *trace = TraceOf(u);
    trace->Call(VW_EMIT_BREAK, kind, zero);
    if (kind == VW_BREAK_END_OF_DATA) {
        trace->ended = true;
        return 1;
    }
    return trace->stopAtBreaks ? 1 : 0;
}
void StartSection(uint32_t a, uint32_t b, uint32_t c, VwHostValue u, VwHostValue) {
    TraceOf(u)->Call(VW_START_SECTION, a, b, c);
}
void ReportCode(uint16_t code, VwHostValue u, VwHostValue) { TraceOf(u)->Call(VW_REPORT_CODE, code); }
void StartProperties(uint32_t a, uint32_t b, uint32_t c, VwHostValue u, VwHostValue) {
    TraceOf(u)->Call(VW_START_PROPERTIES, a, b, c);
}
void EndProperties(uint32_t a, uint32_t b, VwHostValue u, VwHostValue) { TraceOf(u)->Call(VW_END_PROPERTIES, a, b); }
void StartRead(uint32_t a, uint32_t b, VwHostValue u, VwHostValue) { TraceOf(u)->Call(VW_START_READ, a, b); }
void SetCharset(uint32_t id, VwHostValue u, VwHostValue) { TraceOf(u)->Call(VW_SET_CHARSET, id); }
void GetObjectId(uint32_t *id, VwHostValue u, VwHostValue) {
    *id = 7;
    TraceOf(u)->Call(VW_GET_OBJECT_ID);
}
void EmitObject(uint32_t id, uint32_t z, VwHostValue u, VwHostValue) { TraceOf(u)->Call(VW_EMIT_OBJECT, id, z); }
void SetSectionOption(uint32_t o, VwHostValue u, VwHostValue) { TraceOf(u)->Call(VW_SET_SECTION_OPTION, o); }
void DefineObject(uint16_t k, uint32_t s, uint32_t l, VwHostValue u, VwHostValue) {
    TraceOf(u)->Call(VW_DEFINE_OBJECT, k, s, l);
}
void EndObjectDefinition(VwHostValue u, VwHostValue) { TraceOf(u)->Call(VW_END_OBJECT_DEFINITION); }

template <typename Proc>
VwRoutine AsRoutine(Proc proc) {
    return reinterpret_cast<VwRoutine>(proc);
}

enum class Reading { OneRead, StopAtBreaks, StopAndRestore };
const char *const ReadingNames[] = {"one-read", "stop-at-breaks", "stop-restore"};

Trace Run(const std::string &doc, uint32_t openFlags, Reading reading) {
    Trace trace;
    trace.stopAtBreaks = reading != Reading::OneRead;
    Input input;
    InitInput(&input, &trace, reinterpret_cast<const uint8_t *>(doc.data()), doc.size());
    FilterInstance *inst = VwAllocProc();
    VwLocalUp(inst, nullptr, inst);
    VwSetUser(reinterpret_cast<VwHostValue>(&trace), 0, inst);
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
    for (const auto &[id, routine] : routines) VwSetSoRtn(id, routine, inst);
    VwStreamOpenInfo info{openFlags, 0};
    int32_t status = VwStreamOpen(&input.plain.io, 0, 0, &info, inst);
    trace.Call(2000, static_cast<uint32_t>(status), info.outputCharset);
    if (status == 0 || status == VW_STATUS_DECLARATION_NOT_CLOSED) {
        VwStreamSection(0, inst);
        for (uint64_t reads = 0; !trace.ended && reads < 50000000; ++reads) {
            if (reading == Reading::StopAndRestore && reads != 0) {
                VwSaveRecord record;
                trace.Call(2001, static_cast<uint32_t>(VwStreamTell(0, inst)));
                VwGetData(&record, inst);
                VwSetData(&record, inst);
                trace.Call(2002, record.position, static_cast<uint32_t>(VwStreamSeek(0, inst)));
            }
            trace.Call(2003, VwStreamRead(0, inst));
        }
    }
    VwStreamClose(0, inst);
    VwFreeProc(inst);
    return trace;
}

void SetOption(uint32_t option, uint32_t value) { UTSetGlobalOption(option, &value, sizeof value); }

}  // namespace

int main(int argc, char **argv) {
    std::vector<bench::Corpus> corpora = bench::Corpora(256u << 10);
    corpora.erase(std::remove_if(corpora.begin(), corpora.end(),
                                 [](const bench::Corpus &c) { return !c.path.empty(); }),
                  corpora.end());
    corpora.push_back({"references", bench::WithReferences(256u << 10), bench::TextEncoding::Utf8});
    for (int i = 1; i < argc; ++i) corpora.push_back({argv[i], bench::ReadWholeFile(argv[i]), bench::TextEncoding::Utf8});
    for (const bench::Corpus &corpus : corpora) {
        for (uint32_t window : {1u, 2u, 64u}) {
            SetOption(UT_OPTION_INPUT_WINDOW_KIB, window);
            for (uint32_t mode : {UT_READ_MODE_EXACT, UT_READ_MODE_REPAIR}) {
                SetOption(UT_OPTION_READ_MODE, mode);
                for (Reading reading : {Reading::OneRead, Reading::StopAtBreaks, Reading::StopAndRestore}) {
                    uint32_t flags = reading == Reading::StopAtBreaks ? VW_OPEN_XMP_AS_PROPERTIES : VW_OPEN_XMP_AS_OBJECT;
                    Trace trace = Run(corpus.bytes, flags, reading);
                    std::printf("%s window=%u mode=%u %s calls=%llu hash=%016llx\n", corpus.name.c_str(), window,
                                mode, ReadingNames[static_cast<int>(reading)],
                                static_cast<unsigned long long>(trace.calls),
                                static_cast<unsigned long long>(trace.hash));
                }
            }
        }
    }
    return 0;
}
