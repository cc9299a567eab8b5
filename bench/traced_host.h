// A host that traces every call the filter makes, output routines and input
// operations with their arguments and answers, folded into a hash and a count
// (and kept, when asked, to show where two traces part): text runs count as
// the EmitChar calls they stand for, a markup report with its bytes. Shared by
// trace_corpus (bench/trace-diff.sh) and fuzz/stretches_replay, which drive
// filters through their entry tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qorut.h"
#include "support/byte_input.h"
#include "support/run_decoder.h"
#include "xmlsift.h"

namespace traced_host {

// One filter's entry points.
struct Filter {
    // FilterOf fills these members by position, so their order and that of its list must change
    // together.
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

// The entry points from a filter's entry table.
inline Filter FilterOf(VwGetRtnsFn getRoutines) {
    // Starts zeroed, so a slot the filter does not fill reads as null.
    std::array<VwRoutine, VW_ENTRY_TABLE_MIN_SLOTS> table{};
    getRoutines(table.data(), VW_ENTRY_TABLE_VERSION);
    // The table holds one generic routine type. Each slot has to be cast back to its own type
    // before it is called.
    return {reinterpret_cast<VwAllocProcFn>(table[VW_ENTRY_ALLOC_PROC]),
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
}

// EmitBreak and ReadDocument act on this: OneRead goes on after a break, the other two stop there,
// and StopAndRestore also saves and restores between reads. trace_corpus uses the values as
// indexes into its names, so the order matters.
enum class Reading : uint8_t { OneRead, StopAtBreaks, StopAndRestore };

struct Config {
    // Callers fill Config by position. This and the next three members share a type, so a swap
    // would compile without complaint.
    uint32_t readMode;
    uint32_t windowKib;
    uint32_t readChunk;  // the host delivers at most this many bytes a read; 0: all asked
    uint32_t openFlags;
    Reading reading;
    // Registers EmitTextRun. Decoded runs are traced as single characters, so a trace with runs
    // can be compared with one without.
    bool textRuns;
    bool markupReport;
};

// Every call as its id and arguments: a hash and a count, and with keep
// the calls themselves, to show where two traces part.
struct Trace {
    using Call = std::array<uint64_t, 4>;
    uint64_t hash = 1469598103934665603ull;
    // Counts calls to Add, not calls from the filter: a markup report adds two, a decoded text run
    // one per character, and ReadDocument adds steps of its own.
    uint64_t calls = 0;
    bool keep = false;
    std::vector<Call> kept;
    Reading reading = Reading::OneRead;
    // Set by EmitBreak at the end of data, and ends the loop in ReadDocument. Nothing clears it,
    // so each document needs a fresh Trace.
    bool ended = false;
    // Folds in all four values, unused ones as zeros, so every call contributes 32 bytes. The
    // result depends on the order of the calls as well as their content.
    void Add(uint64_t id, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0) {
        ++calls;
        for (uint64_t token : {id, a, b, c})
            for (int i = 0; i < 8; ++i) {
                // Bytes are taken by shifting, lowest first, so the hash does not depend on the
                // machine's byte order: 0x0102 gives 02, 01, then six zeros.
                hash ^= (token >> (8 * i)) & 0xFF;
                hash *= 1099511628211ull;
            }
        if (keep) kept.push_back({id, a, b, c});
    }
};

// Undoes the cast in ReadDocument, which passes the trace's address as the first user value. The
// second is 0 and the routines ignore it.
inline Trace *TraceOf(VwHostValue user1) { return reinterpret_cast<Trace *>(user1); }

// Reduces a byte string of any length to one value that fits an argument of Add. An empty string
// gives the start value, not 0.
inline uint64_t BytesHash(const uint8_t *bytes, size_t length) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The test kit's ByteInput, every operation traced.
struct Input {
    // InputOf turns a pointer to this member's io record into a pointer to the whole Input, which
    // works only while both sit at offset 0.
    ByteInput plain;  // first: the filter sees only its record
    Trace *trace;
    uint32_t chunk;
};
// Valid only for records that lie inside an Input, as those set up by InitInput do.
inline Input *InputOf(HostInput *io) { return reinterpret_cast<Input *>(io); }

// Numbered from 1000 to 1009, apart from the 2000 to 2004 that ReadDocument uses. Inserting a name
// in the middle renumbers those after it and changes the hashes.
enum : uint64_t { Read = 1000, Seek, Tell, Query, OpenRange, Close, Seek64, Tell64, Run, Report };

inline int32_t IoRead(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count) {
    Input *in = InputOf(self);
    // With a chunk of 3, a request for 4096 bytes is passed on as 3; with 0 it stays 4096.
    uint32_t asked = in->chunk != 0 && size > in->chunk ? in->chunk : size;
    int32_t status = ByteInputRead(self, data, asked, count);
    // Records the size the filter asked for, not the reduced one, next to the count it was given.
    in->trace->Add(Read, size, *count, static_cast<uint64_t>(status));
    return status;
}
inline int32_t IoSeek(HostInput *self, uint16_t mode, uint32_t offset) {
    int32_t status = ByteInputSeek(self, mode, offset);
    InputOf(self)->trace->Add(Seek, mode, offset, static_cast<uint64_t>(status));
    return status;
}
inline int32_t IoTell(HostInput *self, uint32_t *offset) {
    int32_t status = ByteInputTell(self, offset);
    InputOf(self)->trace->Add(Tell, *offset);
    return status;
}
inline int32_t IoQuery(HostInput *self, uint32_t id, uint32_t arg) {
    InputOf(self)->trace->Add(Query, id, arg);
    return ByteInputQuery(self, id, arg);
}
inline int32_t IoSeek64(HostInput *self, uint16_t mode, int64_t offset) {
    int32_t status = ByteInputSeek64(self, mode, offset);
    // A negative offset becomes its two's complement value, so -1 is traced as all ones.
    InputOf(self)->trace->Add(Seek64, mode, static_cast<uint64_t>(offset), static_cast<uint64_t>(status));
    return status;
}
inline int32_t IoTell64(HostInput *self, int64_t *offset) {
    int32_t status = ByteInputTell64(self, offset);
    InputOf(self)->trace->Add(Tell64, static_cast<uint64_t>(*offset));
    return status;
}
// Declared early because InitInput stores its address, while its body calls InitInput.
inline int32_t IoOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags);

inline void InitInput(Input *in, Trace *trace, const uint8_t *bytes, uint64_t size, uint32_t chunk) {
    ByteInputInit(&in->plain, bytes, size);
    // Replaces the whole record after ByteInputInit, so that the traced operations are the ones
    // that stay. The members are filled by position.
    in->plain.io = HostInput{&ByteInputClose, &IoRead, nullptr, &IoSeek, &IoTell, &IoQuery, &IoOpenRange, &IoSeek64,
                             &IoTell64};
    in->trace = trace;
    in->chunk = chunk;
}

// Only for ranges, which IoOpenRange allocates. The document's own Input is a local of
// ReadDocument and must not be deleted, so it keeps ByteInputClose.
inline int32_t IoCloseRange(HostInput *self) {
    Input *in = InputOf(self);
    in->trace->Add(Close, in->plain.size);
    delete in;
    return 0;
}
inline int32_t IoOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags) {
    Input *parent = InputOf(record->io);
    // Traced before the check, so refused ranges show up too. End and flags share one argument: an
    // end of 100 with flags 1 gives 1601, and the two stay distinguishable while flags are below
    // 16.
    parent->trace->Add(OpenRange, kind, record->start, record->end * 16 + flags);
    // The end is exclusive, and an empty range is accepted. The first test also keeps the length
    // computed below from wrapping. A refusal leaves *range untouched.
    if (record->start > record->end || record->end > parent->plain.size) return 1;
    // Belongs to the filter from here on and is released when it calls IoClose.
    auto *in = new Input;
    // The range points into the parent's bytes without copying them, so the document must outlive
    // it. Its offsets count from 0: 40 to 100 becomes an input of 60 bytes.
    InitInput(in, parent->trace, parent->plain.bytes + record->start, record->end - record->start, parent->chunk);
    in->plain.io.IoClose = &IoCloseRange;
    // A range cannot open ranges of its own.
    in->plain.io.IoOpenRange = nullptr;
    *range = &in->plain.io;
    return 0;
}

inline void EmitChar(uint16_t c, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_EMIT_CHAR, c); }
inline void EmitTextRun(const VwTextRun *run, VwHostValue u, VwHostValue) {
    std::vector<uint16_t> characters;
    // A run that cannot be decoded is traced as one call with its raw fields, so it still shows up
    // in the hash.
    if (!xmlsift_test::DecodeTextRun(*run, characters)) {
        TraceOf(u)->Add(Run, run->length, run->form, run->characters);
        return;
    }
    for (uint16_t c : characters) EmitChar(c, u, 0);
}
inline void ReportMarkup(const VwMarkupReport *report, VwHostValue u, VwHostValue) {
    Trace *trace = TraceOf(u);
    // Add takes three arguments, so one report becomes two calls. Kind and flags share the third:
    // kind 2 with flags 3 gives 0x20003.
    trace->Add(Report, report->start, report->end, (uint64_t{report->kind} << 16) | report->flags);
    // The bytes go in by their hash, since an address would differ from run to run. The second
    // argument tells a null pointer from an empty string.
    trace->Add(Report, report->length, report->bytes == nullptr,
               report->bytes == nullptr ? 0 : BytesHash(report->bytes, report->length));
}
inline void EmitSpecial(uint16_t c, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_EMIT_SPECIAL_CHAR, c); }
// An answer of 1 asks the filter to stop its read and 0 to go on. The end of data is answered with
// 1 in every mode.
inline uint16_t EmitBreak(uint16_t kind, uint16_t zero, VwHostValue u, VwHostValue) {
    Trace *trace = TraceOf(u);
    trace->Add(VW_EMIT_BREAK, kind, zero);
    if (kind == VW_BREAK_END_OF_DATA) {
        trace->ended = true;
        return 1;
    }
    return trace->reading == Reading::OneRead ? 0 : 1;
}
inline void StartSection(uint32_t a, uint32_t b, uint32_t c, VwHostValue u, VwHostValue) {
    TraceOf(u)->Add(VW_START_SECTION, a, b, c);
}
inline void ReportCode(uint16_t code, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_REPORT_CODE, code); }
inline void StartProperties(uint32_t a, uint32_t b, uint32_t c, VwHostValue u, VwHostValue) {
    TraceOf(u)->Add(VW_START_PROPERTIES, a, b, c);
}
inline void EndProperties(uint32_t a, uint32_t b, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_END_PROPERTIES, a, b); }
inline void StartRead(uint32_t a, uint32_t b, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_START_READ, a, b); }
inline void SetCharset(uint32_t id, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_SET_CHARSET, id); }
// A fixed answer, so that the id is the same in every run.
inline void GetObjectId(uint32_t *id, VwHostValue u, VwHostValue) {
    *id = 7;
    TraceOf(u)->Add(VW_GET_OBJECT_ID);
}
inline void EmitObject(uint32_t id, uint32_t z, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_EMIT_OBJECT, id, z); }
inline void SetSectionOption(uint32_t o, VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_SET_SECTION_OPTION, o); }
inline void DefineObject(uint16_t k, uint32_t s, uint32_t l, VwHostValue u, VwHostValue) {
    TraceOf(u)->Add(VW_DEFINE_OBJECT, k, s, l);
}
inline void EndObjectDefinition(VwHostValue u, VwHostValue) { TraceOf(u)->Add(VW_END_OBJECT_DEFINITION); }

// Gives routines of different signatures the one type setRoutine takes. The caller must cast back
// to the exact signature.
template <typename Proc>
inline VwRoutine AsRoutine(Proc proc) {
    return reinterpret_cast<VwRoutine>(proc);
}

// These options are global: they hold for every instance and remain set after ReadDocument
// returns.
inline void SetOption(uint32_t option, uint32_t value) { UTSetGlobalOption(option, &value, sizeof value); }

// Drives one document through a new instance, from alloc to free. The user value and routines are
// in place before open, so calls made during open are traced as well.
inline void ReadDocument(const Filter &filter, const std::string &doc, const Config &config, Trace &trace) {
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
    // The two optional routines are registered only on request; otherwise the filter is not given
    // them at all.
    if (config.textRuns) filter.setRoutine(VW_EMIT_TEXT_RUN, AsRoutine(&EmitTextRun), inst);
    if (config.markupReport) filter.setRoutine(VW_REPORT_MARKUP, AsRoutine(&ReportMarkup), inst);
    VwStreamOpenInfo info{config.openFlags, 0};
    int32_t status = filter.open(&input.plain.io, 2001, 0, &info, inst);
    // Recorded even when open fails, so a changed status or charset alters the hash.
    trace.Add(2000, static_cast<uint32_t>(status), info.outputCharset);
    // A declaration that is not closed still leaves a document to read; any other nonzero status
    // goes straight to close.
    if (status == 0 || status == VW_STATUS_DECLARATION_NOT_CLOSED) {
        filter.section(0, inst);
        // A stop at every break ends after as many reads as the document has bytes, and more.
        for (uint64_t reads = 0; !trace.ended && reads <= 4 * doc.size() + 16; ++reads) {
            // Skipped before the first read, when there is no position to come back to.
            if (config.reading == Reading::StopAndRestore && reads != 0) {
                VwSaveRecord record;
                // The argument is evaluated first, so input operations made during tell come
                // before this entry in the trace. The same holds for seek and read below.
                trace.Add(2001, static_cast<uint32_t>(filter.tell(0, inst)));
                filter.getData(&record, inst);
                filter.setData(&record, inst);
                // The quote states share one argument: inSingleQuote 1 with inDoubleQuote 0 gives
                // 0x100.
                trace.Add(2002, record.position, record.streamFlags,
                          (uint64_t{record.inSingleQuote} << 8) | record.inDoubleQuote);
                trace.Add(2003, static_cast<uint32_t>(filter.seek(0, inst)));
            }
            // The answer is only traced; the loop ends by trace.ended or by its bound, which
            // allows 417 reads for 100 bytes and 17 for none.
            trace.Add(2004, filter.read(0, inst));
        }
    }
    // Reached after a failed open too, so close and free run once for every alloc.
    filter.close(0, inst);
    filter.free(inst);
}

}  // namespace traced_host
