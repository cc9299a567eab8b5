/* xmlsift: XML stream filter, the interface a host compiles against.
 *
 * A host asks the filter for its entry table (VwGetRtns), creates one
 * FilterInstance per document, registers its output routines into it and
 * drives the stream: open, section, read until the host asks to stop.
 * The filter reads only through the host's HostInput and writes only
 * through the host's output routines. */
#ifndef XMLSIFT_H
#define XMLSIFT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* XMLSIFT_API marks the entry points: exported while the filter itself is
 * built (XMLSIFT_BUILDING), imported by hosts from xmlsift.dll on Windows,
 * plain for code linked with the filter's objects (XMLSIFT_STATIC). */
#if defined(XMLSIFT_STATIC)
#  define XMLSIFT_API
#elif defined(_WIN32) && defined(XMLSIFT_BUILDING)
#  define XMLSIFT_API __declspec(dllexport)
#elif defined(_WIN32)
#  define XMLSIFT_API __declspec(dllimport)
#elif defined(__GNUC__)
#  define XMLSIFT_API __attribute__((visibility("default")))
#else
#  define XMLSIFT_API
#endif

/* The type of an enum's constants where the language can fix it (C++): so
 * that ids compare with uint32_t and statuses with int32_t as they are passed. */
#ifdef __cplusplus
#  define XMLSIFT_ENUM_TYPE(type) : type
#else
#  define XMLSIFT_ENUM_TYPE(type)
#endif

/* XMLSIFT_ALIGNED(n), written between "struct" and the record's name. */
#if defined(_MSC_VER)
#  define XMLSIFT_ALIGNED(n) __declspec(align(n))
#else
#  define XMLSIFT_ALIGNED(n) __attribute__((aligned(n)))
#endif

/* C compilers before C11 (MSVC without /std:c11) get an array whose size is
 * negative when the condition fails. */
#if defined(__cplusplus)
#  define XMLSIFT_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define XMLSIFT_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#  define XMLSIFT_STATIC_ASSERT_AT(condition, line) typedef char xmlsift_static_assert_##line[(condition) ? 1 : -1]
#  define XMLSIFT_STATIC_ASSERT_LINE(condition, line) XMLSIFT_STATIC_ASSERT_AT(condition, line)
#  define XMLSIFT_STATIC_ASSERT(condition, message) XMLSIFT_STATIC_ASSERT_LINE(condition, __LINE__)
#endif

/* ---- basic types ---------------------------------------------------- */

typedef uintptr_t VwHostValue;              /* user1, user2, stream values */
typedef void *VwHandle;                     /* an instance's handle = its address */
typedef struct FilterInstance FilterInstance; /* opaque to hosts */
typedef void (*VwRoutine)(void);            /* generic routine address */

/* ---- records a host sees -------------------------------------------- */

typedef struct VwSaveRecord {
    uint32_t position;
    uint16_t streamFlags;
    uint8_t inSingleQuote;
    uint8_t inDoubleQuote;
} VwSaveRecord;

/* VwSaveRecord.streamFlags: the low byte is the encoding the filter decodes
 * the document in (a charset's own reader, UTF-8, UTF-16 big- or
 * little-endian); bit 8 is set while the position lies inside a comment. */
#define VW_STREAM_ENCODING_MASK 0x00FFu
#define VW_ENCODING_NATIVE 0u
#define VW_ENCODING_UTF8 1u
#define VW_ENCODING_UTF16BE 2u
#define VW_ENCODING_UTF16LE 3u
#define VW_STREAM_IN_COMMENT 0x0100u

XMLSIFT_STATIC_ASSERT(sizeof(VwSaveRecord) == 8, "VwSaveRecord is 8 bytes");
XMLSIFT_STATIC_ASSERT(offsetof(VwSaveRecord, position) == 0, "position at 0");
XMLSIFT_STATIC_ASSERT(offsetof(VwSaveRecord, streamFlags) == 4, "streamFlags at 4");
XMLSIFT_STATIC_ASSERT(offsetof(VwSaveRecord, inSingleQuote) == 6, "inSingleQuote at 6");
XMLSIFT_STATIC_ASSERT(offsetof(VwSaveRecord, inDoubleQuote) == 7, "inDoubleQuote at 7");

typedef struct VwStreamOpenInfo {
    uint32_t openFlags;     /* read by the filter */
    uint32_t outputCharset; /* written by the filter */
} VwStreamOpenInfo;

XMLSIFT_STATIC_ASSERT(sizeof(VwStreamOpenInfo) == 8, "VwStreamOpenInfo is 8 bytes");
XMLSIFT_STATIC_ASSERT(offsetof(VwStreamOpenInfo, outputCharset) == 4, "outputCharset at 4");

typedef struct HostInput HostInput;

typedef struct XMLSIFT_ALIGNED(8) VwXmpRangeRecord {
    HostInput *io;
#if UINTPTR_MAX == 0xFFFFFFFFu
    uint32_t ioHigh; /* not written by the filter */
#endif
    uint64_t start;
    uint64_t end;
} VwXmpRangeRecord;

XMLSIFT_STATIC_ASSERT(sizeof(VwXmpRangeRecord) == 24, "VwXmpRangeRecord is 24 bytes");
XMLSIFT_STATIC_ASSERT(offsetof(VwXmpRangeRecord, io) == 0, "io at 0");
XMLSIFT_STATIC_ASSERT(offsetof(VwXmpRangeRecord, start) == 8, "start at 8");
XMLSIFT_STATIC_ASSERT(offsetof(VwXmpRangeRecord, end) == 16, "end at 16");

typedef int32_t (*VwIoCloseProc)(HostInput *self);
typedef int32_t (*VwIoReadProc)(HostInput *self, uint8_t *data, uint32_t size, uint32_t *count);
typedef int32_t (*VwIoSeekProc)(HostInput *self, uint16_t mode, uint32_t offset);
typedef int32_t (*VwIoTellProc)(HostInput *self, uint32_t *offset);
typedef int32_t (*VwIoQueryProc)(HostInput *self, uint32_t id, uint32_t arg);
typedef int32_t (*VwIoOpenRangeProc)(HostInput **range, uint32_t kind, VwXmpRangeRecord *record,
                                     uint32_t flags);
typedef int32_t (*VwIoSeek64Proc)(HostInput *self, uint16_t mode, int64_t offset);
typedef int32_t (*VwIoTell64Proc)(HostInput *self, int64_t *offset);

/* The host's input object begins with this record; the host keeps its own
 * state after it. Slot 3 is never called. IoSeek64 and IoTell64 may be null. */
struct HostInput {
    VwIoCloseProc IoClose;
    VwIoReadProc IoRead;
    void *IoReserved;
    VwIoSeekProc IoSeek;
    VwIoTellProc IoTell;
    VwIoQueryProc IoQuery;
    VwIoOpenRangeProc IoOpenRange;
    VwIoSeek64Proc IoSeek64;
    VwIoTell64Proc IoTell64;
};

XMLSIFT_STATIC_ASSERT(sizeof(HostInput) == 9 * sizeof(void *), "HostInput has nine slots");
XMLSIFT_STATIC_ASSERT(offsetof(HostInput, IoRead) == 1 * sizeof(void *), "IoRead is slot 2");
XMLSIFT_STATIC_ASSERT(offsetof(HostInput, IoSeek) == 3 * sizeof(void *), "IoSeek is slot 4");
XMLSIFT_STATIC_ASSERT(offsetof(HostInput, IoQuery) == 5 * sizeof(void *), "IoQuery is slot 6");
XMLSIFT_STATIC_ASSERT(offsetof(HostInput, IoOpenRange) == 6 * sizeof(void *), "IoOpenRange is slot 7");
XMLSIFT_STATIC_ASSERT(offsetof(HostInput, IoTell64) == 8 * sizeof(void *), "IoTell64 is slot 9");

/* Mode 0, the only mode the filter passes: offsets from the start of the stream. */
#define VW_SEEK_FROM_START 0u
/* IoQuery id whose answer 0 allows IoSeek64 and IoTell64. */
#define VW_QUERY_64BIT_POSITIONING 0x18u
/* IoOpenRange arguments for an XMP packet. */
#define VW_RANGE_KIND_XMP 8u
#define VW_RANGE_FLAGS_XMP 1u

/* ---- output routines ------------------------------------------------- */

enum VwRoutineId {
    VW_EMIT_CHAR = 1,
    VW_EMIT_SPECIAL_CHAR = 2,
    VW_EMIT_BREAK = 5,
    VW_START_SECTION = 18,
    VW_REPORT_CODE = 20,
    VW_START_PROPERTIES = 49,
    VW_END_PROPERTIES = 50,
    VW_START_READ = 88,
    VW_SET_CHARSET = 90,
    VW_GET_OBJECT_ID = 96,
    VW_EMIT_OBJECT = 123,
    VW_SET_SECTION_OPTION = 142,
    VW_DEFINE_OBJECT = 147,
    VW_END_OBJECT_DEFINITION = 148
};

#define VW_ROUTINE_ID_MIN 1u
#define VW_ROUTINE_ID_MAX 150u
#define VW_ROUTINE_SLOT_COUNT 150u

typedef void (*VwEmitCharProc)(uint16_t ch, VwHostValue user1, VwHostValue user2);
typedef void (*VwEmitSpecialCharProc)(uint16_t code, VwHostValue user1, VwHostValue user2);
typedef uint16_t (*VwEmitBreakProc)(uint16_t kind, uint16_t zero, VwHostValue user1,
                                    VwHostValue user2);
typedef void (*VwStartSectionProc)(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1,
                                   VwHostValue user2);
typedef void (*VwReportCodeProc)(uint16_t code, VwHostValue user1, VwHostValue user2);
typedef void (*VwStartPropertiesProc)(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1,
                                      VwHostValue user2);
typedef void (*VwEndPropertiesProc)(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue user2);
typedef void (*VwStartReadProc)(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue user2);
typedef void (*VwSetCharsetProc)(uint32_t charset, VwHostValue user1, VwHostValue user2);
typedef void (*VwGetObjectIdProc)(uint32_t *id, VwHostValue user1, VwHostValue user2);
typedef void (*VwEmitObjectProc)(uint32_t id, uint32_t zero, VwHostValue user1, VwHostValue user2);
typedef void (*VwSetSectionOptionProc)(uint32_t option, VwHostValue user1, VwHostValue user2);
typedef void (*VwDefineObjectProc)(uint16_t kind, uint32_t start, uint32_t length,
                                   VwHostValue user1, VwHostValue user2);
typedef void (*VwEndObjectDefinitionProc)(VwHostValue user1, VwHostValue user2);

/* ---- routines for hosts that ask -------------------------------------- */

/* Ids beyond the 150 above, registered with VwSetSoRtn like any other. Each
 * lives in a slot that no id from 1 to 150 reaches (127 and 128), which
 * VwLocalUp sets to null: a host that registers none of them sees every call,
 * its arguments and its order exactly as before. Registering null or SODummy
 * leaves the slot null. */
#define VW_REPORT_MARKUP 0x0100u /* slot 127: VwReportMarkupProc */
#define VW_EMIT_TEXT_RUN 0x0101u /* slot 128: VwEmitTextRunProc */
#define VW_REPORT_MARKUP_SLOT 127u
#define VW_EMIT_TEXT_RUN_SLOT 128u

/* VwMarkupReport.kind: what the markup is, from its first characters and,
 * for a tag, the character before its ">" as the reader decodes it. */
#define VW_MARKUP_START_TAG 1u   /* <name ...> */
#define VW_MARKUP_END_TAG 2u     /* </name> */
#define VW_MARKUP_EMPTY_TAG 3u   /* <name .../> */
#define VW_MARKUP_COMMENT 4u     /* <!-- ... --> */
#define VW_MARKUP_CDATA 5u       /* <![CDATA[ ... ]]>, reported after its text */
#define VW_MARKUP_INSTRUCTION 6u /* <? ... ?>, the XML declaration and XMP wrappers included */
#define VW_MARKUP_DECLARATION 7u /* <!DOCTYPE ...> and any other <! ...> */
/* Repair mode only: a reference "&name;" of ASCII characters whose name the
 * filter does not know, which it leaves as written. Reported before its
 * characters: the "&", the name and the ";" follow as one EmitChar each,
 * nothing between them, so a host may drop exactly those and put its own
 * text in their place. start and end are the offsets of the "&" and past
 * the ";"; bytes as for any other kind. */
#define VW_MARKUP_REFERENCE 8u
/* VwMarkupReport.flags */
#define VW_MARKUP_CUT_SHORT 1u   /* the data ended inside it */

/* One piece of markup, as the filter's scanner took it: reported once it is
 * consumed (a CDATA section after its text), before the break or special
 * character it gives. Offsets count the stream's bytes. The record and its
 * bytes are valid during the call only. */
typedef struct VwMarkupReport {
    uint64_t start;       /* the offset of its "<" in the stream */
    uint64_t end;         /* the offset just past its ">", or where the data ended */
    uint32_t length;      /* end - start when bytes is set, else 0 */
    uint16_t kind;        /* VW_MARKUP_... */
    uint16_t flags;       /* VW_MARKUP_CUT_SHORT */
    const uint8_t *bytes; /* start..end as the stream holds them, when the input
                             window holds them whole; else null (read them from
                             the input at those offsets) */
} VwMarkupReport;

XMLSIFT_STATIC_ASSERT(offsetof(VwMarkupReport, end) == 8, "end at 8");
XMLSIFT_STATIC_ASSERT(offsetof(VwMarkupReport, length) == 16, "length at 16");
XMLSIFT_STATIC_ASSERT(offsetof(VwMarkupReport, kind) == 20, "kind at 20");
XMLSIFT_STATIC_ASSERT(offsetof(VwMarkupReport, bytes) == 24, "bytes at 24");

typedef void (*VwReportMarkupProc)(const VwMarkupReport *report, VwHostValue user1, VwHostValue user2);

/* VwTextRun.form: how the run's bytes hold its characters. */
#define VW_RUN_ONE_BYTE_EACH 1u /* each byte one character, its value the byte's */
#define VW_RUN_UTF8 2u          /* well-formed UTF-8 of one to three bytes a character, each
                                   character its code point (never U+FFFF) */
#define VW_RUN_UTF16LE 3u       /* UTF-16 code units, low byte first, one character each;
                                   an unpaired surrogate stands alone, as EmitChar gives it */
#define VW_RUN_UTF16BE 4u       /* the same, high byte first */
#define VW_RUN_DOUBLE_BYTE 5u   /* a double-byte set's bytes: a byte below 0x80 a character,
                                   a lead byte a character with the byte after it (its value
                                   lead * 256 + trail); in Shift_JIS a byte from 0x80 that is
                                   no lead byte a character alone. Never ends after a lead. */

/* A run of text characters handed over at once instead of one EmitChar
 * each, in document order among the other calls. A run holds no break,
 * special character, markup or reference and never splits a character; the
 * characters outside runs still come through EmitChar. The record and its
 * bytes are valid during the call only. */
typedef struct VwTextRun {
    uint32_t length;      /* bytes */
    uint32_t characters;  /* characters in them */
    uint32_t charset;     /* the character set in force, as SetCharset announced it */
    uint16_t form;        /* VW_RUN_... */
    uint16_t flags;       /* 0 */
    const uint8_t *bytes; /* the run as the document holds it */
} VwTextRun;

XMLSIFT_STATIC_ASSERT(offsetof(VwTextRun, characters) == 4, "characters at 4");
XMLSIFT_STATIC_ASSERT(offsetof(VwTextRun, charset) == 8, "charset at 8");
XMLSIFT_STATIC_ASSERT(offsetof(VwTextRun, form) == 12, "form at 12");
XMLSIFT_STATIC_ASSERT(offsetof(VwTextRun, bytes) == 16, "bytes at 16");

typedef void (*VwEmitTextRunProc)(const VwTextRun *run, VwHostValue user1, VwHostValue user2);

/* EmitBreak kinds, EmitSpecialChar codes and other constants passed to routines. */
#define VW_BREAK_PARAGRAPH 1u
#define VW_BREAK_END_OF_DATA 2u
#define VW_SPECIAL_TAB 1u
#define VW_SPECIAL_SLASH 14u
#define VW_REPORT_COMMENT_CUT_OFF 9u
/* An XMP packet that object mode cannot hand over: it ends past the 32-bit offsets of DefineObject. */
#define VW_REPORT_XMP_BEYOND_OBJECT_OFFSETS 16u
#define VW_SECTION_OPTION 0x8000u
#define VW_PROPERTIES_A 0x80400000u
#define VW_PROPERTIES_B 0x10000000u
#define VW_OBJECT_KIND_XMP 8u

/* Character-set ids announced with SetCharset: Unicode (UTF-16 code units)
 * and the eighteen native character sets that an XML declaration may name.
 * One row each: X(NAME, declared name, id, the filter's reader, the iconv
 * encoding that documents declared under the name really use). The filter's
 * charset table and the text host expand the same list; adding a character
 * set is one row. Byte pairs of ISO-2022-JP (after ESC $ B) are JIS X 0208
 * rows and cells, which EUC-JP holds with the high bit set on both bytes. */
#define VW_NATIVE_CHARSETS(X)                                                    \
    X(ISO_8859_1, "iso-8859-1", 0x00080101, SingleByte, "ISO-8859-1")          \
    X(ISO_8859_2, "iso-8859-2", 0x00080102, SingleByte, "ISO-8859-2")          \
    X(ISO_8859_3, "iso-8859-3", 0x00080103, SingleByte, "ISO-8859-3")          \
    X(ISO_8859_4, "iso-8859-4", 0x00080104, SingleByte, "ISO-8859-4")          \
    X(ISO_8859_5, "iso-8859-5", 0x00080105, SingleByte, "ISO-8859-5")          \
    X(ISO_8859_6, "iso-8859-6", 0x00080106, SingleByte, "ISO-8859-6")          \
    X(ISO_8859_7, "iso-8859-7", 0x00080107, SingleByte, "ISO-8859-7")          \
    X(ISO_8859_8, "iso-8859-8", 0x00080108, SingleByte, "ISO-8859-8")          \
    X(ISO_8859_9, "iso-8859-9", 0x00080109, SingleByte, "ISO-8859-9")          \
    X(ISO_8859_11, "iso-8859-11", 0x136A0100, SingleByte, "ISO-8859-11")       \
    X(US_ASCII, "us-ascii", 0x000A0103, SingleByte, "US-ASCII")                \
    X(SHIFT_JIS, "shift_jis", 0x13A40000, ShiftJis, "CP932")                   \
    X(EUC_JP, "euc-jp", 0x0F0D0000, Dbcs, "EUC-JP")                            \
    X(ISO_2022_JP, "iso-2022-jp", 0x0F0C0000, SingleByte, "EUC-JP")            \
    X(GB2312, "gb2312", 0x13A80000, Dbcs, "GB18030")                           \
    X(BIG5, "big5", 0x13B60000, Dbcs, "BIG5-HKSCS")                            \
    X(EUC_KR, "euc-kr", 0x13B50000, Dbcs, "CP949")                             \
    X(WINDOWS_1256, "windows-1256", 0x14E80100, SingleByte, "CP1256")
#define VW_CHARSETS(X)                                                           \
    X(UNICODE, "unicode", 0x14B00000, Utf16, "UTF-16")                         \
    VW_NATIVE_CHARSETS(X)

#define VW_CHARSET_ID_(name, declared, id, reader, iconv) VW_CHARSET_##name = id,
#define VW_CHARSET_ROW_(name, declared, id, reader, iconv) VW_CHARSET_ROW_##name,
enum VwCharsetId XMLSIFT_ENUM_TYPE(uint32_t) { VW_CHARSETS(VW_CHARSET_ID_) };
/* VW_NATIVE_CHARSET_COUNT: the eighteen rows of VW_NATIVE_CHARSETS. */
enum VwNativeCharsetRow { VW_NATIVE_CHARSETS(VW_CHARSET_ROW_) VW_NATIVE_CHARSET_COUNT };
#undef VW_CHARSET_ID_
#undef VW_CHARSET_ROW_

/* StreamOpenInfo.openFlags: how an XMP packet is handed over (0x100 wins). */
#define VW_OPEN_XMP_AS_PROPERTIES 0x100u
#define VW_OPEN_XMP_AS_OBJECT 0x80u

/* What VwStreamOpen returns. X(NAME, value, what it means). */
#define VW_OPEN_STATUSES(X)                                                       \
    X(OK, 0, "opened")                                                          \
    X(NO_INPUT_BUFFER, 1, "the input window could not be made (too large, or out of memory)") \
    X(DECLARATION_NOT_CLOSED, 9, "the XML declaration is not closed within its first 1024 bytes")

#define VW_STATUS_(name, value, meaning) VW_STATUS_##name = value,
enum VwOpenStatus XMLSIFT_ENUM_TYPE(int32_t) { VW_OPEN_STATUSES(VW_STATUS_) };
#undef VW_STATUS_

/* ---- entry table ------------------------------------------------------- */

enum VwEntrySlot {
    VW_ENTRY_STREAM_OPEN = 0,
    VW_ENTRY_STREAM_SECTION = 1,
    VW_ENTRY_STREAM_READ = 2,
    VW_ENTRY_STREAM_TELL = 3,
    VW_ENTRY_STREAM_SEEK = 4,
    VW_ENTRY_GET_INFO = 5,
    VW_ENTRY_GET_DATA = 6,
    VW_ENTRY_SET_DATA = 7,
    VW_ENTRY_LOCAL_UP = 8,
    VW_ENTRY_LOCAL_DOWN = 9,
    VW_ENTRY_ALLOC_PROC = 10,
    VW_ENTRY_FREE_PROC = 11,
    VW_ENTRY_SET_USER = 12,
    VW_ENTRY_SET_SO_RTN = 13,
    VW_ENTRY_STREAM_CLOSE = 14,
    VW_ENTRY_NO_OP = 17,
    VW_ENTRY_DO_SPECIAL = 18
};

#define VW_ENTRY_TABLE_MIN_SLOTS 36u
#define VW_ENTRY_TABLE_VERSION 30u

typedef FilterInstance *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(FilterInstance *inst);
typedef void (*VwLocalUpFn)(VwHandle handle, FilterInstance **out, FilterInstance *inst);
typedef void (*VwLocalDownFn)(FilterInstance *inst, VwHandle *out);
typedef void (*VwSetUserFn)(VwHostValue user1, VwHostValue user2, FilterInstance *inst);
typedef void (*VwGetDataFn)(void *area, FilterInstance *inst);
typedef void (*VwSetDataFn)(const void *record, FilterInstance *inst);
typedef void (*VwSetSoRtnFn)(uint16_t id, VwRoutine routine, FilterInstance *inst);
typedef void (*VwGetRtnsFn)(VwRoutine *table, uint16_t version);
typedef int32_t (*VwGetInfoFn)(void *answer, uint16_t id);
typedef int32_t (*VwDoSpecialFn)(void);
typedef int32_t (*VwStreamOpenFn)(HostInput *io, uint16_t fileId, VwHostValue unused,
                                  VwStreamOpenInfo *info, FilterInstance *inst);
typedef int32_t (*VwStreamSectionFn)(VwHostValue stream, FilterInstance *inst);
typedef uint16_t (*VwStreamReadFn)(VwHostValue stream, FilterInstance *inst);
typedef int32_t (*VwStreamTellFn)(VwHostValue stream, FilterInstance *inst);
typedef int32_t (*VwStreamSeekFn)(VwHostValue stream, FilterInstance *inst);
typedef int32_t (*VwStreamCloseFn)(VwHostValue stream, FilterInstance *inst);

/* ---- entry points ------------------------------------------------------ */

XMLSIFT_API FilterInstance *VwAllocProc(void);
XMLSIFT_API void VwFreeProc(FilterInstance *inst);
XMLSIFT_API void VwLocalUp(VwHandle handle, FilterInstance **out, FilterInstance *inst);
XMLSIFT_API void VwLocalDown(FilterInstance *inst, VwHandle *out);
XMLSIFT_API void VwSetUser(VwHostValue user1, VwHostValue user2, FilterInstance *inst);
XMLSIFT_API void VwGetData(void *area, FilterInstance *inst);
XMLSIFT_API void VwSetData(const void *record, FilterInstance *inst);
XMLSIFT_API void VwSetSoRtn(uint16_t id, VwRoutine routine, FilterInstance *inst);
XMLSIFT_API void VwGetRtns(VwRoutine *table, uint16_t version);
XMLSIFT_API int32_t VwGetInfo(void *answer, uint16_t id);
XMLSIFT_API int32_t VwDoSpecial(void);
XMLSIFT_API void SODummy(void);
XMLSIFT_API void VwStreamReadRecord(void);
XMLSIFT_API void VwGetSectionDataFunc(void);
XMLSIFT_API void VwSetSectionDataFunc(void);
XMLSIFT_API int32_t VwStreamOpen(HostInput *io, uint16_t fileId, VwHostValue unused,
                                 VwStreamOpenInfo *info, FilterInstance *inst);
XMLSIFT_API int32_t VwStreamSection(VwHostValue stream, FilterInstance *inst);
XMLSIFT_API uint16_t VwStreamRead(VwHostValue stream, FilterInstance *inst);
XMLSIFT_API int32_t VwStreamTell(VwHostValue stream, FilterInstance *inst);
XMLSIFT_API int32_t VwStreamSeek(VwHostValue stream, FilterInstance *inst);
XMLSIFT_API int32_t VwStreamClose(VwHostValue stream, FilterInstance *inst);

#ifdef __cplusplus
}
#endif

#endif /* XMLSIFT_H */
