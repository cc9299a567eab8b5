/* xmlsift-text: an XML document to its UTF-8 text and properties in one call.
 *
 * The text host drives the filter for one document: it reads the document
 * from a path, a file descriptor, a memory buffer or a read callback, decides
 * its encoding (converting, through iconv, any encoding the filter does not
 * read itself), and hands the text over in UTF-8 runs, with the line ends,
 * the XMP packets' properties or bytes and the warnings, through the
 * callbacks below.
 *
 *     XsTextOptions options;
 *     XsTextOptionsInit(&options);
 *     XsTextCallbacks callbacks = {0};
 *     callbacks.text = WriteText;            // int WriteText(void *, const char *, size_t)
 *     XsTextResult result;
 *     if (XsTextExtractPath("doc.xml", &options, &callbacks, &result) != XS_TEXT_OK)
 *         fprintf(stderr, "doc.xml: %s\n", result.message);
 *
 * One handle per document; any number of documents on any number of threads
 * at once, each handle driven by one thread at a time. The library holds no
 * lock while a document is read, except around the filter's stream open,
 * whose window size and read mode are process-wide options of the utility
 * library: hosts in the same process that set options 112 or 113 themselves
 * should not drive documents at the same time. A process may fork while
 * other threads extract: the child finds the library's locks free. */
#ifndef XMLSIFT_TEXT_H
#define XMLSIFT_TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exported while the library itself is built (XMLSIFT_TEXT_BUILDING). It is
 * a POSIX library (files, iconv, dlopen): not built for Windows. */
#if defined(_WIN32) && defined(XMLSIFT_TEXT_BUILDING)
#  define XMLSIFT_TEXT_API __declspec(dllexport)
#elif defined(_WIN32)
#  define XMLSIFT_TEXT_API __declspec(dllimport)
#elif defined(__GNUC__)
#  define XMLSIFT_TEXT_API __attribute__((visibility("default")))
#else
#  define XMLSIFT_TEXT_API
#endif

/* ---- statuses ------------------------------------------------------------ */

/* X(NAME, value, what it means). A document that cannot be read is an error
 * status; malformed content never is. */
#define XS_TEXT_STATUSES(X)                                                         \
    X(OK, 0, "ok")                                                                  \
    X(STOPPED, 1, "a callback asked to stop")                                       \
    X(ERROR_ARGUMENT, 2, "bad argument")                                            \
    X(ERROR_OPEN, 3, "the document cannot be opened")                               \
    X(ERROR_READ, 4, "the document cannot be read")                                 \
    X(ERROR_ENCODING, 5, "the encoding is not known")                               \
    X(ERROR_MEMORY, 6, "out of memory")                                             \
    X(ERROR_FILTER, 7, "the filter cannot read the document")                       \
    X(ERROR_FILTER_LIBRARY, 8, "the filter library cannot be loaded")

#ifdef __cplusplus
#  define XS_TEXT_ENUM_TYPE : int32_t
#else
#  define XS_TEXT_ENUM_TYPE
#endif
#define XS_TEXT_STATUS_(name, value, meaning) XS_TEXT_##name = value,
enum XsTextStatus XS_TEXT_ENUM_TYPE { XS_TEXT_STATUSES(XS_TEXT_STATUS_) };
#undef XS_TEXT_STATUS_

/* The status's meaning in plain words ("out of memory"); "unknown status" for
 * a value not listed. */
XMLSIFT_TEXT_API const char *XsTextStatusName(int32_t status);

/* ---- options ------------------------------------------------------------- */

/* How XMP packets come out. */
#define XS_TEXT_XMP_NONE 0u       /* not at all (their text stays in the text) */
#define XS_TEXT_XMP_OBJECT 1u     /* their bytes, through the packet callback */
#define XS_TEXT_XMP_PROPERTIES 2u /* their properties, through the property callback */

/* How the text is laid out. */
#define XS_TEXT_LAYOUT_READABLE 0u /* as a reader sees it: inline markup joins the words
                                     around it, blocks end lines, pretty-printing and
                                     line ends inside a paragraph add nothing */
#define XS_TEXT_LAYOUT_LINES 1u    /* as the filter breaks it: a line per end tag and
                                     line end, every element's text (the layout of
                                     version 1.0) */

typedef struct XsTextFilter XsTextFilter;

/* The input window the host library gives the filter unless told otherwise
 * (XsTextOptions.windowKib 0): larger than the filter's own default
 * (UT_DEFAULT_INPUT_WINDOW_KIB), so that a document takes few reads. */
#define XS_TEXT_DEFAULT_WINDOW_KIB 64u

typedef struct XsTextOptions {
    uint32_t exact;         /* 0: repair mode (keeps every character of imperfect
                               documents), 1: the filter's exact reading */
    uint32_t windowKib;     /* the filter's input window in KiB, 1 to 1048576;
                               0: XS_TEXT_DEFAULT_WINDOW_KIB */
    uint32_t xmp;           /* XS_TEXT_XMP_... */
    uint32_t layout;        /* XS_TEXT_LAYOUT_...; the field that was `reserved`
                               (0) before the layouts, at the same offset */
    const char *encoding;   /* read the document as this encoding (any name iconv
                               knows), whatever its byte-order mark or declaration
                               say; null: the document's own */
    const XsTextFilter *filter; /* the filter to drive; null: the one linked in */
} XsTextOptions;

/* Repair mode, a 64 KiB window, no packets, the document's own encoding,
 * the readable layout. */
XMLSIFT_TEXT_API void XsTextOptionsInit(XsTextOptions *options);

/* Another build of the filter, loaded from a path (dlopen). On failure, null
 * with the reason in message (at most size bytes, terminated). */
XMLSIFT_TEXT_API XsTextFilter *XsTextFilterLoad(const char *path, char *message, size_t size);
/* The file a filter was loaded from; for the linked filter (null), its own. */
XMLSIFT_TEXT_API const char *XsTextFilterPath(const XsTextFilter *filter);
XMLSIFT_TEXT_API void XsTextFilterUnload(XsTextFilter *filter);

/* An input that cannot be read at will (a pipe, a FIFO, a terminal, a
 * device, a read callback) is kept in an unnamed temporary file while it is
 * read, so that the filter can seek back over it. Such copies together take
 * at most this many bytes at once (0, the default: 1 GiB). A copy that finds
 * the bound reached by copies of other threads waits for them to close; one
 * that cannot get room (it alone is that long, or every other copy waits
 * too) is an error whose message names the bound and this call. */
XMLSIFT_TEXT_API void XsTextSetSpoolLimit(uint64_t bytes);

/* ---- callbacks ------------------------------------------------------------- */

/* Where the text of a document starts: what it is read as. */
typedef struct XsTextStart {
    const char *charset;  /* the character set the filter announced first:
                             "unicode" or one of its eighteen names */
    const char *declared; /* the declaration's encoding as written, or null */
    const char *used;     /* the encoding decoded: "utf-8", "utf-16le", "shift_jis",
                             "windows-1251" ... */
    uint32_t exact;       /* the read mode */
} XsTextStart;

/* A piece of an XMP packet's bytes, as the document holds them. A packet
 * comes in one or more pieces, in order; the last has `end` set. */
typedef struct XsTextPacket {
    uint32_t number;      /* 1 for the document's first packet, then 2, ... */
    uint32_t end;         /* 0: more pieces follow; 1: the packet is whole;
                             2: the rest could not be read (a warning says why) */
    uint64_t offset;      /* the packet's first byte in the document */
    uint64_t length;      /* the packet's length (what the file still holds of it,
                             when it shrank since the filter read the packet) */
    uint64_t at;          /* where in the packet these bytes begin */
    const uint8_t *bytes; /* count bytes, valid during the call */
    size_t count;
} XsTextPacket;

/* Every callback may be null. One that returns nonzero asks to stop: the
 * document ends cleanly at the filter's next break, with XS_TEXT_STOPPED,
 * and no further text comes. Strings are UTF-8 and valid during the call.
 * A callback that returns nothing (progress, trace) stops the run with
 * XsTextCancel. A thread may end inside a callback (pthread_exit, or an
 * interpreter ending its threads): the library lets it unwind. */
typedef struct XsTextCallbacks {
    void *user; /* passed first to each callback */
    /* Once, before any text: the encodings. Not called when the document
     * cannot be opened. */
    int (*start)(void *user, const XsTextStart *start);
    /* UTF-8 text in runs of up to 64 KiB (not a call per character; a run
     * ends at a character's end, where the next character does not fit,
     * before a property, a packet or a warning, and at the end of the
     * document). Tabs are "\t". In the lines layout, a
     * tag with a "/" after its first character gives one blank between the
     * words around it, and line ends (one for each line end and each end tag
     * of the document) are "\n"; in the readable layout, a line end ends
     * each block and paragraph. Line ends are "\n" in the text, unless
     * lineEnd is set. */
    int (*text)(void *user, const char *utf8, size_t length);
    int (*lineEnd)(void *user);
    /* Each property of an XMP packet, in properties mode: a path such as
     * dc:title, xmpMM:History[2]/stEvt:action. */
    int (*property)(void *user, const char *name, const char *value);
    /* The bytes of each XMP packet, in object mode. */
    int (*packet)(void *user, const XsTextPacket *packet);
    /* What the document was not read as asked, once each: an encoding
     * nobody knows, bytes replaced by U+FFFD, a packet turned away ... */
    int (*warning)(void *user, const char *message);
    /* Every call between the library and the filter, one line each without
     * its line end, as the command-line host's --trace shows them. When set,
     * text, lineEnd and property are not called. */
    void (*trace)(void *user, const char *line, size_t length);
    /* Bytes of the document read so far, after each read. It returns
     * nothing: to stop, it calls XsTextCancel (an endless source such as
     * /dev/zero, whose NULs give no text in repair mode, is stopped so). */
    void (*progress)(void *user, uint64_t bytes);
} XsTextCallbacks;

/* ---- the result ------------------------------------------------------------ */

typedef struct XsTextResult {
    int32_t status;         /* XS_TEXT_... */
    int32_t error;          /* the errno of an I/O error, else 0 */
    uint64_t bytes;         /* bytes of the document: its size, or how far it was
                               read when it can be read only once or grew */
    uint64_t characters;    /* code points of the text, line ends and blanks included */
    uint32_t warnings;      /* warning callbacks made */
    uint32_t packets;       /* XMP packets handed over */
    char declared[64];      /* the declared encoding, "" when none */
    char used[64];          /* the encoding decoded; "" when not opened */
    char charset[32];       /* the filter's first character set; "" when not opened */
    char message[256];      /* the error in plain words, "" when ok */
} XsTextResult;

/* ---- documents --------------------------------------------------------------- */

typedef struct XsTextDocument XsTextDocument;

/* A read callback: copies at most size bytes into data and returns their
 * count, 0 at the end, or -1 on an error (with errno set). It may be called
 * while the filter's stream opens, under the lock of the process-wide
 * options: it must not open or run another document itself. */
typedef long long (*XsTextReadProc)(void *user, void *data, size_t size);

/* Opening a document checks the options and makes the input ready; nothing
 * is read yet. Each returns a status and, on success, the handle in *document
 * (on failure, the reason in result when it is not null). The path, the
 * buffer and the reader must stay valid until XsTextClose; a descriptor is
 * not closed by the library. Options may be null: XsTextOptionsInit's. */
XMLSIFT_TEXT_API int32_t XsTextOpenPath(XsTextDocument **document, const char *path,
                                        const XsTextOptions *options, XsTextResult *result);
XMLSIFT_TEXT_API int32_t XsTextOpenFd(XsTextDocument **document, int fd,
                                      const XsTextOptions *options, XsTextResult *result);
XMLSIFT_TEXT_API int32_t XsTextOpenMemory(XsTextDocument **document, const void *bytes, size_t size,
                                          const XsTextOptions *options, XsTextResult *result);
XMLSIFT_TEXT_API int32_t XsTextOpenReader(XsTextDocument **document, XsTextReadProc read, void *user,
                                          const XsTextOptions *options, XsTextResult *result);

/* What the readable layout reads of an open document, before it runs; each
 * a list of names separated by commas, or null (or "") for none. A name is
 * a local name ("p"), a name with the prefix the document writes
 * ("w:instrText"), or one with its namespace ("{http://www.w3.org/1999/xhtml}p").
 *   attributes: the values of these attributes ("all": of every one) go into
 *               the text where their element stands, references decoded;
 *   skip:       the text of these elements and of everything in them goes;
 *   only:       only the text inside these elements is kept.
 * The lines layout reads no attribute and keeps every element's text. A
 * document whose only text is in attributes, none asked for, gets a warning.
 * XS_TEXT_ERROR_ARGUMENT for a malformed list (result says why). */
XMLSIFT_TEXT_API int32_t XsTextSetSelection(XsTextDocument *document, const char *attributes, const char *skip,
                                            const char *only, XsTextResult *result);

/* How the document's bytes are compressed: "gzip", "bzip2", "xz" or "zstd",
 * known by their first bytes whatever the name, and decompressed as they are
 * read (kept in the spool, as an input that cannot be read at will is); null
 * when they are not. Truncated or corrupt data is a read error. */
XMLSIFT_TEXT_API const char *XsTextCompression(const XsTextDocument *document);

/* Entities the document declares in its DOCTYPE: in repair mode, by default,
 * each "&name;" of an entity declared there gives its replacement text, read
 * as the document's own (its markup is markup, its references expand in
 * turn; in attribute values too), within fixed bounds: nesting at most 40
 * deep, at most the larger of 10 MiB and ten times the document's size of
 * replacement text in all, declarations of at most 1 MiB; a reference to
 * itself, an external entity or DTD (never read: nothing is fetched) and
 * anything past a bound stay as written, with a warning. expand 0: every
 * such reference stays as written. Exact mode never expands. Call it before
 * XsTextRun. */
XMLSIFT_TEXT_API int32_t XsTextSetEntities(XsTextDocument *document, uint32_t expand, XsTextResult *result);

/* Reads the document with this many threads (0 or 1: serially, as before). A document that cannot
 * be read at will (a pipe, a reader callback, compressed), a converted one (options->encoding, or an
 * encoding the filter does not read itself) or one in a stateful encoding (ISO-2022-JP, HZ ...) is
 * read serially, without an error. Callbacks see exactly the serial calls. Call before XsTextRun. */
XMLSIFT_TEXT_API int32_t XsTextSetThreads(XsTextDocument *document, uint32_t threads, XsTextResult *result);

/* For reads spread over processes or machines: one byte range [start, end) of an open document read on
 * its own from an assumed clean state (and on past end as far as the join may need), into a piece:
 * a self-contained byte string (malloc'd; XsTextPieceFree releases it) that can cross a process. */
XMLSIFT_TEXT_API int32_t XsTextReadPiece(XsTextDocument *document, uint64_t start, uint64_t end,
                                         void **piece, size_t *size, XsTextResult *result);
XMLSIFT_TEXT_API void XsTextPieceFree(void *piece);
/* Joins the pieces of consecutive ranges that cover the document from 0 to its end, in order, and
 * makes the callbacks exactly as XsTextRun would (a range whose reading never agreed with its
 * neighbour's is read again here, from the true state). The pieces must be read from the same document,
 * opened with the same read mode, packet mode and layout, and of the same size: else, as for ranges that
 * are not consecutive from 0 to its end or bytes that are not a piece, XS_TEXT_ERROR_ARGUMENT. */
XMLSIFT_TEXT_API int32_t XsTextRunPieces(XsTextDocument *document, const void *const *pieces,
                                         const size_t *sizes, size_t count,
                                         const XsTextCallbacks *callbacks, XsTextResult *result);

/* Filters the document once, calling back as it goes; result (may be null)
 * gets the status, the encodings and the counts. */
XMLSIFT_TEXT_API int32_t XsTextRun(XsTextDocument *document, const XsTextCallbacks *callbacks,
                                   XsTextResult *result);

/* ---- everything in memory --------------------------------------------------- */

/* What XsTextRunCollected gathers: the whole text, the properties, the
 * packets and the warnings, in memory the library allocated. */
typedef struct XsTextProperty {
    char *name;
    char *value;
} XsTextProperty;

typedef struct XsTextPacketBytes {
    uint64_t offset;  /* the packet's first byte in the document */
    uint64_t length;
    uint8_t *bytes;   /* length bytes, or fewer (count) when not whole */
    uint64_t count;
    uint32_t whole;   /* 1: all of it */
    uint32_t reserved;
} XsTextPacketBytes;

typedef struct XsTextCollection {
    char *text;  /* UTF-8, zero-terminated; textLength bytes before the 0 */
    size_t textLength;
    XsTextProperty *properties;
    size_t propertyCount;
    XsTextPacketBytes *packets;
    size_t packetCount;
    char **warnings;
    size_t warningCount;
} XsTextCollection;

/* Filters the document once with no callback at all, gathering everything
 * into collection (which XsTextCollectionFree releases, whatever the status;
 * on a failure it holds what came before it). For hosts that want the whole
 * result, and for interpreters, which then need not be re-entered while the
 * document is filtered. */
XMLSIFT_TEXT_API int32_t XsTextRunCollected(XsTextDocument *document, XsTextCollection *collection,
                                            XsTextResult *result);
XMLSIFT_TEXT_API void XsTextCollectionFree(XsTextCollection *collection);

/* For a host that moves the collected text elsewhere piece by piece (an
 * interpreter's string), so that it is never held twice over. Shape counts
 * the text's characters into *characters and returns a bound on its code
 * points: 0x7F, 0xFF, 0xFFFF or 0x10FFFF, the least that holds every one.
 * DropText gives the memory of the text's bytes before `end` back to the
 * system (the whole pages among them); they read as anything afterwards,
 * the bytes from `end` on stay, and XsTextCollectionFree is still due. */
XMLSIFT_TEXT_API uint32_t XsTextCollectionShape(const XsTextCollection *collection, uint64_t *characters);
XMLSIFT_TEXT_API void XsTextCollectionDropText(XsTextCollection *collection, size_t end);
/* As DropText for the text's bytes from `from` to `end`, but where the text
 * is large (a block of its own) the memory of their whole pages is moved to
 * back the first whole pages of the host's [target, target + size) instead of
 * being given back: a host that fills a new buffer as it drops the text then
 * takes no fresh page from the system for each page it fills. That memory of
 * the host's must be its own, from its heap, about to be written: it reads as
 * anything afterwards. Pages that cannot be moved are dropped; target may be
 * null. */
XMLSIFT_TEXT_API void XsTextCollectionRecycleText(XsTextCollection *collection, size_t from, size_t end,
                                                  void *target, size_t size);

/* Open, run collected and close in one call. */
XMLSIFT_TEXT_API int32_t XsTextCollectPath(const char *path, const XsTextOptions *options,
                                           XsTextCollection *collection, XsTextResult *result);
XMLSIFT_TEXT_API int32_t XsTextCollectMemory(const void *bytes, size_t size, const XsTextOptions *options,
                                             XsTextCollection *collection, XsTextResult *result);

/* Asks a run of the document to stop as soon as it can: from any thread,
 * and from inside any callback (a progress callback that wants to stop calls
 * it). The run then makes no further callback, the warning callback
 * included, and ends with XS_TEXT_STOPPED; a wait for an input that cannot
 * be read at will (a pipe, a FIFO whose writer stalls, a terminal) wakes
 * within about 10 ms, a read callback is not asked again. A run that has not
 * begun ends at once. The document must not be closed meanwhile: close it
 * after its run has returned. Null is allowed. */
XMLSIFT_TEXT_API void XsTextCancel(XsTextDocument *document);

/* Ends the document; null is allowed. */
XMLSIFT_TEXT_API void XsTextClose(XsTextDocument *document);

/* Open, run and close in one call. */
XMLSIFT_TEXT_API int32_t XsTextExtractPath(const char *path, const XsTextOptions *options,
                                           const XsTextCallbacks *callbacks, XsTextResult *result);
XMLSIFT_TEXT_API int32_t XsTextExtractMemory(const void *bytes, size_t size, const XsTextOptions *options,
                                             const XsTextCallbacks *callbacks, XsTextResult *result);

/* The library's version, "1.0.0". */
XMLSIFT_TEXT_API const char *XsTextVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* XMLSIFT_TEXT_H */
