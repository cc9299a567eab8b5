/* minimal_host: a complete host for the xmlsift filter, in plain C.
 *
 *   minimal_host FILE     prints the text of the XML document FILE
 *
 * It follows the calling order of docs/host-guide.md: one instance, the host's
 * routines registered into it, open, section, then reads until the end of the
 * data. Each read stops at a paragraph break and the next read resumes there.
 * Characters are written as UTF-8 of their code value, which is right for
 * Unicode (UTF-8 and UTF-16 documents, character references) and for Latin-1;
 * a real host converts from the character set announced by SetCharset (with
 * iconv, say) and joins UTF-16 surrogate pairs. */
#include <stdio.h>

#include "xmlsift.h"

/* The input object: the HostInput record first, the host's own state after it. */
typedef struct FileInput {
    HostInput io;
    FILE *file;
} FileInput;

static int32_t FileClose(HostInput *self) { (void)self; return 0; } /* main closes the file */

static int32_t FileRead(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count) {
    FileInput *in = (FileInput *)self;
    size_t got = fread(data, 1, size, in->file);
    *count = (uint32_t)got; /* 0 bytes and status 0: the end of the data */
    return got == 0 && ferror(in->file) ? 1 : 0;
}

static int32_t FileSeek(HostInput *self, uint16_t mode, uint32_t offset) {
    (void)mode; /* the filter always seeks from the start of the stream */
    return fseek(((FileInput *)self)->file, (long)offset, SEEK_SET) == 0 ? 0 : 1;
}

static int32_t FileTell(HostInput *self, uint32_t *offset) {
    long at = ftell(((FileInput *)self)->file);
    if (at < 0) return 1;
    *offset = (uint32_t)at;
    return 0;
}

/* Nonzero to every question: no 64-bit positioning (IoSeek64 and IoTell64 are null). */
static int32_t FileQuery(HostInput *self, uint32_t id, uint32_t arg) {
    (void)self, (void)id, (void)arg;
    return 1;
}

/* XMP packets are not asked for as properties, so no range is ever opened. */
static int32_t FileOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record, uint32_t flags) {
    (void)range, (void)kind, (void)record, (void)flags;
    return 1;
}

/* The output routines. user1 is the address of this record; user2 is unused. */
typedef struct Output {
    FILE *out;
    int endOfData;
} Output;

static void PutUtf8(FILE *out, uint16_t ch) {
    if (ch >= 0xD800 && ch <= 0xDFFF) ch = 0xFFFD; /* a real host joins surrogate pairs */
    if (ch < 0x80) {
        fputc(ch, out);
    } else if (ch < 0x800) {
        fputc(0xC0 | (ch >> 6), out);
        fputc(0x80 | (ch & 0x3F), out);
    } else {
        fputc(0xE0 | (ch >> 12), out);
        fputc(0x80 | ((ch >> 6) & 0x3F), out);
        fputc(0x80 | (ch & 0x3F), out);
    }
}

static void EmitChar(uint16_t ch, VwHostValue user1, VwHostValue user2) {
    (void)user2;
    PutUtf8(((Output *)user1)->out, ch);
}

static void EmitSpecialChar(uint16_t code, VwHostValue user1, VwHostValue user2) {
    (void)user2;
    if (code == VW_SPECIAL_TAB) fputc('\t', ((Output *)user1)->out);
}

/* Nonzero stops the read: here at every break, so that each read gives one paragraph. */
static uint16_t EmitBreak(uint16_t kind, uint16_t zero, VwHostValue user1, VwHostValue user2) {
    Output *output = (Output *)user1;
    (void)zero, (void)user2;
    if (kind == VW_BREAK_PARAGRAPH) fputc('\n', output->out);
    if (kind == VW_BREAK_END_OF_DATA) output->endOfData = 1;
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FileInput input = {{FileClose, FileRead, NULL, FileSeek, FileTell, FileQuery, FileOpenRange, NULL, NULL},
                       fopen(argv[1], "rb")};
    if (input.file == NULL) {
        perror(argv[1]);
        return 1;
    }
    Output output = {stdout, 0};
    FilterInstance *inst = VwAllocProc();
    FilterInstance *local = NULL;
    if (inst == NULL) return 1;
    VwLocalUp(inst, &local, inst); /* every routine slot now holds the no-op */
    VwSetUser((VwHostValue)&output, 0, inst);
    VwSetSoRtn(VW_EMIT_CHAR, (VwRoutine)EmitChar, inst);
    VwSetSoRtn(VW_EMIT_SPECIAL_CHAR, (VwRoutine)EmitSpecialChar, inst);
    VwSetSoRtn(VW_EMIT_BREAK, (VwRoutine)EmitBreak, inst);

    VwStreamOpenInfo info = {0, 0}; /* openFlags 0: XMP packets are not handed over */
    int32_t status = VwStreamOpen(&input.io, 2001, 0, &info, inst);
    if (status == VW_STATUS_DECLARATION_NOT_CLOSED) fprintf(stderr, "%s: XML declaration not closed\n", argv[1]);
    else if (status != 0) fprintf(stderr, "%s: cannot open the stream (%d)\n", argv[1], (int)status);
    VwStreamSection(0, inst);
    while (!output.endOfData) VwStreamRead(0, inst); /* each read resumes where the last stopped */
    VwStreamClose(0, inst);
    VwFreeProc(inst);
    fclose(input.file);
    return status == 0 ? 0 : 1;
}
