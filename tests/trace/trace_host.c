/* trace_host: every call the filter makes on a host, as text, for documents
 * given on the command line. Built for each target, its output is the same
 * byte for byte wherever the filter behaves the same.
 *
 *   trace_host FILE...
 *
 * Each document is filtered twelve times: in exact and in repair mode (option
 * 113), with the input window at its default and at 1 KiB (option 112), and
 * with XMP packets handed over not at all, as objects and as properties.
 * What the metadata library reports between StartProperties and
 * EndProperties (PutProperty, ReportCode) is marked "meta": it differs by
 * target, since Windows has no XMP toolkit (scripts/compare-traces leaves
 * those lines out). Every break stops
 * the read; the host saves its position with VwStreamTell and VwGetData,
 * restores it with VwSetData and VwStreamSeek, and reads on until the end of
 * the data. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "support/byte_input.h"
#include "qorfut.h"
#include "qorut.h"
#include "xmlsift.h"

static FILE *out;

/* The range objects are ByteInputs of their own, made here and freed at their close. */
static int32_t InputClose(HostInput *self) {
    fprintf(out, "  IoClose\n");
    free(self);
    return 0;
}

static void InitInput(ByteInput *in, const uint8_t *bytes, uint64_t size);

/* A range object: a ByteInput over bytes [start, end) of its parent, clamped. */
static int32_t InputOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags) {
    ByteInput *parent = ByteInputOf(record->io);
    uint64_t start = record->start < parent->size ? record->start : parent->size;
    uint64_t end = record->end < parent->size ? record->end : parent->size;
    ByteInput *in = (ByteInput *)malloc(sizeof *in);
    fprintf(out, "  IoOpenRange %u %llu %llu %u\n", (unsigned)kind, (unsigned long long)record->start,
            (unsigned long long)record->end, (unsigned)flags);
    if (in == NULL) return 1;
    InitInput(in, parent->bytes + start, end > start ? end - start : 0);
    in->io.IoClose = InputClose;
    *range = &in->io;
    return 0;
}

static void InitInput(ByteInput *in, const uint8_t *bytes, uint64_t size) {
    ByteInputInit(in, bytes, size);
    in->io.IoOpenRange = InputOpenRange;
}

/* ---- the output routines ---- */

static int endOfData;

static void EmitChar(uint16_t ch, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  EmitChar %u\n", ch); }
static void EmitSpecialChar(uint16_t code, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  EmitSpecialChar %u\n", code); }
static uint16_t EmitBreak(uint16_t kind, uint16_t zero, VwHostValue u1, VwHostValue u2) {
    (void)u1, (void)u2;
    fprintf(out, "  EmitBreak %u %u\n", kind, zero);
    /* Ends the read loop in Filter; after any other kind of break the loop reads again. */
    if (kind == VW_BREAK_END_OF_DATA) endOfData = 1;
    return 1;
}
static void StartSection(uint32_t a, uint32_t b, uint32_t c, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  StartSection %u %u %u\n", (unsigned)a, (unsigned)b, (unsigned)c); }
/* Inside StartProperties .. EndProperties the metadata library is the caller. */
static int inProperties;
/* The prefix for the two routines whose calls can come from either side; it depends on
   inProperties, which StartProperties sets and EndProperties clears. */
static const char *Caller(void) { return inProperties ? "  meta" : ""; }
static void ReportCode(uint16_t code, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "%s  ReportCode %u\n", Caller(), code); }
static void StartProperties(uint32_t a, uint32_t b, uint32_t c, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  StartProperties %x %x %u\n", (unsigned)a, (unsigned)b, (unsigned)c); inProperties = 1; }
static void EndProperties(uint32_t a, uint32_t b, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; inProperties = 0; fprintf(out, "  EndProperties %x %x\n", (unsigned)a, (unsigned)b); }
static void PutProperty(const char *name, const char *value, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "%s  PutProperty %s = %s\n", Caller(), name, value); }
static void StartRead(uint32_t a, uint32_t b, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  StartRead %u %u\n", (unsigned)a, (unsigned)b); }
static void SetCharset(uint32_t charset, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  SetCharset %x\n", (unsigned)charset); }
static uint32_t nextObjectId;
/* Filter sets the counter back to 1, so the numbers in one pass do not depend on the passes before
   it. */
static void GetObjectId(uint32_t *id, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; *id = nextObjectId++; fprintf(out, "  GetObjectId %u\n", (unsigned)*id); }
static void EmitObject(uint32_t id, uint32_t zero, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  EmitObject %u %u\n", (unsigned)id, (unsigned)zero); }
static void SetSectionOption(uint32_t option, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  SetSectionOption %x\n", (unsigned)option); }
static void DefineObject(uint16_t kind, uint32_t start, uint32_t length, VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  DefineObject %u %u %u\n", kind, (unsigned)start, (unsigned)length); }
static void EndObjectDefinition(VwHostValue u1, VwHostValue u2) { (void)u1, (void)u2; fprintf(out, "  EndObjectDefinition\n"); }

/* The casts to VwRoutine hide the signatures from the compiler: it cannot report a routine whose
   parameters differ from what the filter passes. A new routine must also be added here for its
   calls to be traced. */
static void Register(FilterInstance *inst) {
    VwSetSoRtn(VW_EMIT_CHAR, (VwRoutine)EmitChar, inst);
    VwSetSoRtn(VW_EMIT_SPECIAL_CHAR, (VwRoutine)EmitSpecialChar, inst);
    VwSetSoRtn(VW_EMIT_BREAK, (VwRoutine)EmitBreak, inst);
    VwSetSoRtn(VW_START_SECTION, (VwRoutine)StartSection, inst);
    VwSetSoRtn(VW_REPORT_CODE, (VwRoutine)ReportCode, inst);
    VwSetSoRtn(VW_START_PROPERTIES, (VwRoutine)StartProperties, inst);
    VwSetSoRtn(VW_END_PROPERTIES, (VwRoutine)EndProperties, inst);
    VwSetSoRtn(VW_START_READ, (VwRoutine)StartRead, inst);
    VwSetSoRtn(VW_SET_CHARSET, (VwRoutine)SetCharset, inst);
    VwSetSoRtn(VW_GET_OBJECT_ID, (VwRoutine)GetObjectId, inst);
    VwSetSoRtn(VW_EMIT_OBJECT, (VwRoutine)EmitObject, inst);
    VwSetSoRtn(VW_SET_SECTION_OPTION, (VwRoutine)SetSectionOption, inst);
    VwSetSoRtn(VW_DEFINE_OBJECT, (VwRoutine)DefineObject, inst);
    VwSetSoRtn(VW_END_OBJECT_DEFINITION, (VwRoutine)EndObjectDefinition, inst);
    VwSetSoRtn(VW_PUT_PROPERTY, (VwRoutine)PutProperty, inst);
}

static int Filter(const char *name, const uint8_t *bytes, uint64_t size, uint32_t openFlags) {
    ByteInput input;
    VwStreamOpenInfo info = {openFlags, 0};
    FilterInstance *inst = VwAllocProc(), *local = NULL;
    int reads = 0;
    if (inst == NULL) return 1;
    VwLocalUp(inst, &local, inst);
    VwSetUser(1, 2, inst);
    Register(inst);
    InitInput(&input, bytes, size);
    endOfData = 0;
    inProperties = 0;
    nextObjectId = 1;
    fprintf(out, "%s flags %x\n", name, (unsigned)openFlags);
    int32_t status = VwStreamOpen(&input.io, 2001, 0, &info, inst);
    fprintf(out, "  VwStreamOpen %d charset %x\n", (int)status, (unsigned)info.outputCharset);
    if (status == 0) {
        fprintf(out, "  VwStreamSection %d\n", (int)VwStreamSection(0, inst));
        while (!endOfData && reads++ < 1000000) {
            uint16_t answer = VwStreamRead(0, inst);
            uint8_t saved[8];
            int32_t tell = VwStreamTell(0, inst);
            VwGetData(saved, inst);
            fprintf(out, "  VwStreamRead %u tell %d save %02x%02x%02x%02x %02x%02x %02x %02x\n", answer,
                    (int)tell, saved[3], saved[2], saved[1], saved[0], saved[5], saved[4], saved[6], saved[7]);
            VwSetData(saved, inst);
            if (VwStreamSeek(0, inst) != 0) fprintf(out, "  VwStreamSeek refused\n");
        }
    }
    VwStreamClose(0, inst);
    VwFreeProc(inst);
    return 0;
}

/* Reads a whole file into a buffer that the caller frees. Room is allocated before the first read,
   so an empty file gives a buffer and size 0, which main can tell from the NULL of a file that
   cannot be opened. */
static uint8_t *ReadFile(const char *path, uint64_t *size) {
    FILE *file = fopen(path, "rb");
    uint8_t *bytes = NULL;
    size_t used = 0, room = 0, got;
    if (file == NULL) return NULL;
    do {
        if (used == room) {
            /* The room grows to 4096, 12288, 28672 bytes and so on, which keeps the reallocations
               few. */
            uint8_t *more = (uint8_t *)realloc(bytes, room = room * 2 + 4096);
            if (more == NULL) break;
            bytes = more;
        }
        got = fread(bytes + used, 1, room - used, file);
        used += got;
    } while (got != 0);
    fclose(file);
    *size = used;
    return bytes;
}

int main(int argc, char **argv) {
    static const uint32_t flags[] = {0, VW_OPEN_XMP_AS_OBJECT, VW_OPEN_XMP_AS_PROPERTIES};
    static const uint32_t windows[] = {0, 1};
    static const uint32_t modes[] = {UT_READ_MODE_EXACT, UT_READ_MODE_REPAIR};
    int status = 0;
    out = stdout;
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY); /* "\n" stays one byte */
#endif
    for (int arg = 1; arg < argc; ++arg) {
        uint64_t size = 0;
        uint8_t *bytes = ReadFile(argv[arg], &size);
        if (bytes == NULL) {
            /* An unreadable document is skipped: the others are still traced, and the exit status
               becomes 1. */
            fprintf(stderr, "trace_host: cannot read %s\n", argv[arg]);
            status = 1;
            continue;
        }
        for (size_t m = 0; m < sizeof modes / sizeof *modes; ++m) {
            UTSetGlobalOption(UT_OPTION_READ_MODE, &modes[m], sizeof modes[m]);
            for (size_t w = 0; w < sizeof windows / sizeof *windows; ++w) {
                if (windows[w] != 0) UTSetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &windows[w], sizeof windows[w]);
                fprintf(out, "== mode %u window %u KiB\n", (unsigned)modes[m],
                        (unsigned)(windows[w] != 0 ? windows[w] : 2));
                for (size_t f = 0; f < sizeof flags / sizeof *flags; ++f)
                    status |= Filter(argv[arg], bytes, size, flags[f]);
            }
            /* Back to the default window. */
            {
                /* Options outlast a pass, and the window value 0 sets nothing, so without this the
                   default passes of the next mode or document would run with 1 KiB. */
                uint32_t two = 2;
                UTSetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &two, sizeof two);
            }
        }
        free(bytes);
    }
    return status;
}
