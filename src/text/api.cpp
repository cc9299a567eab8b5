// The library's C entry points: options, filters, documents.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "document.h"

#ifndef XMLSIFT_VERSION
// Used only when the build defines no version of its own; XsTextVersion returns this text.
#define XMLSIFT_VERSION "0"
#endif

using xmlsift_text::IconvKnows;

namespace {

// The library reads in larger pieces than the filter's own default (2 KiB):
// fewer reads, the same text.
constexpr uint32_t DefaultWindowKib = XS_TEXT_DEFAULT_WINDOW_KIB;
// In KiB, so 1 GiB. The refusal message in NewDocument spells the same bound out as 1048576, so
// the two must change together.
constexpr uint32_t MaxWindowKib = 1u << 20;

// A null result is allowed, so entry points can pass the caller's pointer straight through. The
// memset also supplies the message's closing NUL: at most the buffer's size less one byte is
// copied over it.
void SetResult(XsTextResult *result, int32_t status, int32_t error, const std::string &message) {
    if (result == nullptr) return;
    std::memset(result, 0, sizeof *result);
    result->status = status;
    result->error = error;
    std::size_t n = std::min(sizeof result->message - 1, message.size());
    std::memcpy(result->message, message.data(), n);
}

// Returns the status it records, so a caller that passed no result still learns of the failure.
int32_t Refuse(XsTextResult *result, int32_t status, int32_t error, const std::string &message) {
    SetResult(result, status, error, message);
    return status;
}

// A new document with the options checked; null with the reason in result.
XsTextDocument *NewDocument(const XsTextOptions *given, XsTextResult *result, int32_t *status) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    // A shallow copy: the encoding text and the filter still belong to the caller.
    if (given != nullptr) options = *given;
    if (options.exact > 1 || options.xmp > XS_TEXT_XMP_PROPERTIES || options.windowKib > MaxWindowKib ||
        options.layout > XS_TEXT_LAYOUT_LINES) {
        *status = Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL,
                         options.windowKib > MaxWindowKib ? "the window must be 1 to 1048576 KiB" : "bad option");
        return nullptr;
    }
    // An empty encoding name counts as none given, just like null.
    bool forced = options.encoding != nullptr && options.encoding[0] != '\0';
    if (forced && !IconvKnows(options.encoding)) {
        *status = Refuse(result, XS_TEXT_ERROR_ENCODING, 0,
                         std::string("the encoding \"") + options.encoding + "\" is not known");
        return nullptr;
    }
    auto *doc = new (std::nothrow) XsTextDocument{};
    if (doc == nullptr) {
        *status = Refuse(result, XS_TEXT_ERROR_MEMORY, ENOMEM, "out of memory");
        return nullptr;
    }
    // Points into the caller's filter rather than copying its entries, so that filter must stay
    // loaded for as long as the document may use it.
    doc->filter = options.filter != nullptr ? &options.filter->entries : &LinkedFilter();
    doc->readMode = options.exact != 0 ? ReadMode::Exact : ReadMode::Repair;
    // Zero passes the range check above because it asks for the default rather than naming a size.
    doc->windowKib = options.windowKib != 0 ? options.windowKib : DefaultWindowKib;
    doc->xmp = options.xmp;
    doc->layout = options.layout;
    doc->forced = forced;
    if (forced) doc->encoding = options.encoding;
    // -1 means there is no descriptor for XsTextClose to close; XsTextOpenPath alone replaces it.
    doc->ownedFd = -1;
    *status = XS_TEXT_OK;
    return doc;
}

// The common end of the four open functions, which takes doc over: it is either handed to the
// caller or closed here. The ok argument tells whether the source opened, and decompression is
// tried only if it did.
int32_t Opened(XsTextDocument **document, XsTextDocument *doc, bool ok, XsTextResult *result) {
    if (ok) ok = OpenDecompressed(&doc->source, &doc->decompressor, &doc->compression);
    if (!ok) {
        // The error and its text live in the document, so they are copied into result before
        // XsTextClose frees it. A directory opens without complaint and is noticed only by
        // OpenFdSource, hence EISDIR is reported as a failure to open, not to read.
        int32_t status = Refuse(result, doc->source.error == EISDIR ? XS_TEXT_ERROR_OPEN : XS_TEXT_ERROR_READ,
                                doc->source.error, doc->source.problem);
        XsTextClose(doc);
        return status;
    }
    SetResult(result, XS_TEXT_OK, 0, "");
    // Set after opening, because the functions that open a source assign the whole ByteSource anew
    // and would drop an earlier pointer. No cancel can be missed: the caller has no document to
    // cancel until the next line.
    doc->source.cancel = &doc->cancelled;
    *document = doc;
    return XS_TEXT_OK;
}

}  // namespace

extern "C" {

const char *XsTextStatusName(int32_t status) {
    switch (status) {
// Each row of the status list becomes one case, so a status added there needs no change here.
#define XS_TEXT_STATUS_NAME_(name, value, meaning) \
    case value: return meaning;
        XS_TEXT_STATUSES(XS_TEXT_STATUS_NAME_)
#undef XS_TEXT_STATUS_NAME_
    default: return "unknown status";
    }
}

void XsTextOptionsInit(XsTextOptions *options) {
    if (options != nullptr) *options = XsTextOptions{0, 0, XS_TEXT_XMP_NONE, 0, nullptr, nullptr};
}

XsTextFilter *XsTextFilterLoad(const char *path, char *message, size_t size) {
    // The size includes the closing NUL: a buffer of 8 bytes gets at most 7 bytes of text.
    auto say = [&](const std::string &text) {
        if (message == nullptr || size == 0) return;
        std::size_t n = std::min(size - 1, text.size());
        std::memcpy(message, text.data(), n);
        message[n] = '\0';
    };
    if (path == nullptr) {
        say("no path given");
        return nullptr;
    }
    // dlopen looks a name without a slash up in the system's library folders. The prefix makes it
    // a file in the current folder: "filter.so" becomes "./filter.so", while "lib/filter.so" stays
    // as it is.
    std::string file = std::strchr(path, '/') == nullptr ? std::string("./") + path : path;
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not in the
    // middle of a document. RTLD_LOCAL keeps the library's symbols from serving others loaded
    // later.
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        say(std::string("cannot load the filter library: ") + (why != nullptr ? why : file));
        return nullptr;
    }
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(handle, "VwGetRtns"));
    auto *filter = new (std::nothrow) XsTextFilter{};
    // TakeEntries runs only when both the function and the record exist, so the last of the three
    // messages means that the table itself was refused.
    if (getRtns == nullptr || filter == nullptr || !TakeEntries(getRtns, &filter->entries)) {
        say(filter == nullptr ? "out of memory"
            : getRtns == nullptr ? file + " is not the filter library (it has no VwGetRtns)"
                                 : file + ": the entry table lacks an entry point the host needs");
        delete filter;
        dlclose(handle);
        return nullptr;
    }
    // Looked up by name, apart from the entry table. A library without this export still loads and
    // leaves the field null, so code that uses it must check.
    filter->entries.setGlobalOption =
        reinterpret_cast<int32_t (*)(uint32_t, const void *, uint32_t)>(dlsym(handle, "UTSetGlobalOption"));
    filter->path = file;
    filter->handle = handle;
    return filter;
}

namespace {
// Found as the library loads, as the filter's entries are (a fork must not
// meet a first use in progress).
const std::string linkedFilterPath = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void *>(&VwGetRtns), &info) != 0 && info.dli_fname != nullptr
               ? std::string(info.dli_fname)
               : std::string("libxmlsift.so");
}();
}  // namespace

// The text belongs to the filter and ends with XsTextFilterUnload; for a null filter it is the
// linked library's path, which stays valid.
const char *XsTextFilterPath(const XsTextFilter *filter) {
    if (filter != nullptr) return filter->path.c_str();
    return linkedFilterPath.c_str();
}

// Documents opened with this filter point into its entries, so they must be finished with first.
void XsTextFilterUnload(XsTextFilter *filter) {
    if (filter == nullptr) return;
    dlclose(filter->handle);
    delete filter;
}

int32_t XsTextOpenPath(XsTextDocument **document, const char *path, const XsTextOptions *options,
                       XsTextResult *result) {
    if (document == nullptr || path == nullptr)
        return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document or no path given");
    *document = nullptr;
    int32_t status = XS_TEXT_OK;
    XsTextDocument *doc = NewDocument(options, result, &status);
    if (doc == nullptr) return status;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since closing the document may change errno.
        int error = errno;
        XsTextClose(doc);
        return Refuse(result, XS_TEXT_ERROR_OPEN, error,
                      error == ENOENT ? "no such file" : "cannot open: " + PlainError(error));
    }
    // Recorded before the source is opened, so that a failure in Opened closes the descriptor too.
    doc->ownedFd = fd;
    return Opened(document, doc, OpenFdSource(&doc->source, fd, true), result);
}

// The descriptor stays the caller's and must remain open until the document is closed. Passing
// false for fresh makes OpenFdSource check the position: a regular file already read up to byte
// 100 is spooled from there on, not read from its start.
int32_t XsTextOpenFd(XsTextDocument **document, int fd, const XsTextOptions *options, XsTextResult *result) {
    if (document == nullptr || fd < 0) return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EBADF, "no document or no descriptor");
    *document = nullptr;
    int32_t status = XS_TEXT_OK;
    XsTextDocument *doc = NewDocument(options, result, &status);
    if (doc == nullptr) return status;
    return Opened(document, doc, OpenFdSource(&doc->source, fd, false), result);
}

// The bytes are not copied, so the buffer must outlive the document. Null with size 0 is accepted
// as an empty input.
int32_t XsTextOpenMemory(XsTextDocument **document, const void *bytes, size_t size, const XsTextOptions *options,
                         XsTextResult *result) {
    if (document == nullptr || (bytes == nullptr && size != 0))
        return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document or no buffer");
    *document = nullptr;
    int32_t status = XS_TEXT_OK;
    XsTextDocument *doc = NewDocument(options, result, &status);
    if (doc == nullptr) return status;
    OpenMemorySource(&doc->source, bytes, size);
    return Opened(document, doc, true, result);
}

// The reader is first called during this open, to fetch the first piece, so user must be ready
// beforehand. A return of 0 ends the input; a negative one fails it with errno, or with EIO when
// errno is 0.
int32_t XsTextOpenReader(XsTextDocument **document, XsTextReadProc read, void *user, const XsTextOptions *options,
                         XsTextResult *result) {
    if (document == nullptr || read == nullptr)
        return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document or no reader");
    *document = nullptr;
    int32_t status = XS_TEXT_OK;
    XsTextDocument *doc = NewDocument(options, result, &status);
    if (doc == nullptr) return status;
    return Opened(document, doc, OpenReaderSource(&doc->source, read, user), result);
}

int32_t XsTextSetSelection(XsTextDocument *document, const char *attributes, const char *skip, const char *only,
                           XsTextResult *result) {
    if (document == nullptr) return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document");
    if (document->ran) return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the document was filtered already");
    try {
        // Starts empty, so each successful call replaces the whole selection: a list passed as
        // null clears what an earlier call set.
        xmlsift_text::LayoutChoice choice;
        struct List {
            const char *what;
            const char *text;
            xmlsift_text::NameList *names;
        };
        const List lists[] = {{"attributes", attributes, &choice.attributes},
                              {"skip", skip, &choice.skip},
                              {"only", only, &choice.only}};
        for (const List &list : lists) {
            std::string error;
            // The flag is true for the attributes list alone, told apart by its address.
            if (list.text != nullptr && !list.names->Parse(list.text, list.names == &choice.attributes, error))
                return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, std::string(list.what) + ": " + error);
        }
        // Reached only once every list has parsed, so a refused call leaves the earlier selection
        // as it was.
        document->choice = std::move(choice);
    } catch (...) {
        return Refuse(result, XS_TEXT_ERROR_MEMORY, ENOMEM, "out of memory");
    }
    SetResult(result, XS_TEXT_OK, 0, "");
    return XS_TEXT_OK;
}

int32_t XsTextSetEntities(XsTextDocument *document, uint32_t expand, XsTextResult *result) {
    if (document == nullptr) return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document");
    if (document->ran) return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the document was filtered already");
    document->entities = expand != 0;
    SetResult(result, XS_TEXT_OK, 0, "");
    return XS_TEXT_OK;
}

XMLSIFT_CATCHES_FORCED_UNWIND int32_t XsTextRun(XsTextDocument *document, const XsTextCallbacks *callbacks,
                                                XsTextResult *result) {
    // Stands in for a missing result, so ReadDocument is always given one to write to.
    XsTextResult local;
    if (result == nullptr) result = &local;
    if (document == nullptr) return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document");
    if (document->ran) return Refuse(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the document was filtered already");
    // Set before reading, so a failed run counts as well, and a callback that tries to run or
    // reconfigure this document is refused.
    document->ran = true;
    SetResult(result, XS_TEXT_OK, 0, "");
    try {
        return xmlsift_text::ReadDocument(document, callbacks, result);
    } catch (abi::__forced_unwind &) {
        // glibc unwinds the stack this way for pthread_exit and thread cancellation, and aborts
        // the process if a handler swallows it. This handler must therefore stay ahead of the
        // general one.
        throw;  // the thread ends inside a callback: not an error to report
    } catch (...) {
        // No exception crosses into the caller.
        return Refuse(result, XS_TEXT_ERROR_MEMORY, ENOMEM, "out of memory");
    }
}

// Meant for another thread while the document is open. Reading looks at the flag between pieces
// and while waiting for a descriptor; a read callback already under way is not interrupted.
// Relaxed order suffices, as the flag publishes no other data.
void XsTextCancel(XsTextDocument *document) {
    if (document != nullptr) document->cancelled.store(true, std::memory_order_relaxed);
}

void XsTextClose(XsTextDocument *document) {
    if (document == nullptr) return;
    // Closes a spool's temporary file and returns its bytes to the pool. A path's own descriptor
    // is closed separately below, after the source that reads through it.
    CloseSource(&document->source);
    document->decompressor.reset();
    if (document->ownedFd >= 0) ::close(document->ownedFd);
    delete document;
}

int32_t XsTextExtractPath(const char *path, const XsTextOptions *options, const XsTextCallbacks *callbacks,
                          XsTextResult *result) {
    XsTextDocument *doc = nullptr;
    int32_t status = XsTextOpenPath(&doc, path, options, result);
    // A failed open has already closed its document, so there is nothing to release here.
    if (status != XS_TEXT_OK) return status;
    status = XsTextRun(doc, callbacks, result);
    XsTextClose(doc);
    return status;
}

// The document lives only within this call, so the buffer need not outlast it.
int32_t XsTextExtractMemory(const void *bytes, size_t size, const XsTextOptions *options,
                            const XsTextCallbacks *callbacks, XsTextResult *result) {
    XsTextDocument *doc = nullptr;
    int32_t status = XsTextOpenMemory(&doc, bytes, size, options, result);
    if (status != XS_TEXT_OK) return status;
    status = XsTextRun(doc, callbacks, result);
    XsTextClose(doc);
    return status;
}

const char *XsTextCompression(const XsTextDocument *document) {
    // Determined while opening, so it can be asked before XsTextRun.
    return document != nullptr ? CompressionName(document->compression) : nullptr;
}

const char *XsTextVersion(void) { return XMLSIFT_VERSION; }

}  // extern "C"
