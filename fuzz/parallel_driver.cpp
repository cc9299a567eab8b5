/*
 * Reads one document three ways, serially, on several threads, and as separately made pieces
 * joined afterwards, and aborts unless all three give the same result. The callbacks append what
 * they receive to a string, and Finish adds the status and totals, so comparing three strings
 * compares content, order, call boundaries and outcome. The first input byte picks the options and
 * block size; the three readings share these and the bytes, but each opens its own documents.
 */
#include "parallel_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xmlsift_text.h"

namespace fuzz {
namespace {

constexpr uint64_t BlockSizes[] = {1, 2, 3, 5, 8, 13, 64, 1000};

// Each call starts a record with byte 1 and a letter, so the same text split into different calls
// gives a different log.
int OnText(void *user, const char *utf8, size_t length) {
    static_cast<std::string *>(user)->append("\x01T").append(utf8, length);
    return 0;
}
int OnProperty(void *user, const char *name, const char *value) {
    static_cast<std::string *>(user)->append("\x01P").append(name).append("=").append(value);
    return 0;
}
// The packet's offsets are logged along with its bytes, so equal content reported at another
// position still counts as a difference.
int OnPacket(void *user, const XsTextPacket *packet) {
    static_cast<std::string *>(user)
        ->append("\x01K" + std::to_string(packet->offset) + " " + std::to_string(packet->end) + " ")
        .append(reinterpret_cast<const char *>(packet->bytes), packet->count);
    return 0;
}
int OnWarning(void *user, const char *message) {
    static_cast<std::string *>(user)->append("\x01W").append(message);
    return 0;
}

struct How {
    XsTextOptions options;
    uint64_t block;
};

// Null when the document cannot be opened (compressed data that is not whole, say): nothing to compare.
XsTextDocument *Open(const uint8_t *data, size_t size, const How &how) {
    XsTextDocument *doc = nullptr;
    if (XsTextOpenMemory(&doc, data, size, &how.options, nullptr) != XS_TEXT_OK) return nullptr;
    return doc;
}

// The closing record makes readings with identical callbacks differ when their status, counts or
// message do.
std::string Finish(XsTextDocument *doc, std::string log, int32_t status, const XsTextResult &result) {
    XsTextClose(doc);
    return log + "\x01R" + std::to_string(status) + " " + std::to_string(result.bytes) + " " +
           std::to_string(result.characters) + " " + std::to_string(result.warnings) + " " +
           std::to_string(result.packets) + " " + result.message;
}

// The callbacks keep a pointer to the log, which must therefore outlive the run.
XsTextCallbacks Callbacks(std::string *log) {
    XsTextCallbacks callbacks{};
    callbacks.user = log;
    callbacks.text = &OnText;
    callbacks.property = &OnProperty;
    callbacks.packet = &OnPacket;
    callbacks.warning = &OnWarning;
    return callbacks;
}

std::string Threads(const uint8_t *data, size_t size, const How &how, uint32_t threads) {
    XsTextDocument *doc = Open(data, size, how);
    if (doc == nullptr) return "not opened";
    XsTextSetThreads(doc, threads, nullptr);
    std::string log;
    XsTextCallbacks callbacks = Callbacks(&log);
    XsTextResult result{};
    int32_t status = XsTextRun(doc, &callbacks, &result);
    return Finish(doc, log, status, result);
}

// Cuts the document into ranges of how.block bytes, each read from a freshly opened document, then
// joins them on another. Ten bytes in blocks of 3 give 0-3, 3-6, 6-9 and 9-10. An empty document
// still gets one piece, 0-0, through the pieces.empty() test.
std::string Pieces(const uint8_t *data, size_t size, const How &how) {
    std::vector<void *> pieces;
    std::vector<size_t> sizes;
    for (uint64_t from = 0; from < size || pieces.empty(); from += how.block) {
        uint64_t to = std::min<uint64_t>(size, from + how.block);
        XsTextDocument *doc = Open(data, size, how);
        if (doc == nullptr) return "not opened";
        void *piece = nullptr;
        size_t length = 0;
        if (XsTextReadPiece(doc, from, to, &piece, &length, nullptr) != XS_TEXT_OK) {
            // Its first bytes cannot be read (compressed data cut short): the
            // join is given no pieces and reads the document serially, as a
            // host that could not make them does; it fails as the serial read.
            XsTextClose(doc);
            for (void *made : pieces) XsTextPieceFree(made);
            pieces.clear();
            sizes.clear();
            break;
        }
        XsTextClose(doc);
        pieces.push_back(piece);
        sizes.push_back(length);
        if (to == size) break;
    }
    XsTextDocument *doc = Open(data, size, how);
    if (doc == nullptr) return "not opened";
    std::string log;
    XsTextCallbacks callbacks = Callbacks(&log);
    XsTextResult result{};
    int32_t status = XsTextRunPieces(doc, pieces.data(), sizes.data(), pieces.size(), &callbacks, &result);
    // Freed only after the join, which takes the pieces as input.
    for (void *piece : pieces) XsTextPieceFree(piece);
    return Finish(doc, log, status, result);
}

}  // namespace

void RunParallelInput(const uint8_t *data, size_t size) {
    if (size == 0) return;
    uint8_t choice = data[0];
    How how;
    XsTextOptionsInit(&how.options);
    how.options.layout = choice & 1;
    how.options.exact = (choice >> 1) & 1;
    // Two bits give 0 to 3, and the remainder folds 3 back to 0, keeping the value within 0 to 2.
    how.options.xmp = ((choice >> 2) & 3) % 3;
    how.options.windowKib = 1;
    how.block = BlockSizes[(choice >> 4) & 7];
    ++data;
    --size;
    std::string serial = Threads(data, size, how, 0);
    // The block size reaches the threaded run through the environment, which is process-wide; it
    // is unset before the pieces are read.
    setenv("XMLSIFT_TEXT_BLOCK_BYTES", std::to_string(how.block).c_str(), 1);
    // The top bit chooses 2 or 9 threads, while the serial reading passes 0.
    std::string threaded = Threads(data, size, how, 1 + (choice >> 7) * 7 + 1);
    unsetenv("XMLSIFT_TEXT_BLOCK_BYTES");
    std::string joined = Pieces(data, size, how);
    if (threaded != serial || joined != serial) {
        std::fprintf(stderr, "a read in ranges (blocks of %llu) differs from the serial read: serial, threads, pieces:\n",
                     static_cast<unsigned long long>(how.block));
        for (const std::string *log : {&serial, &threaded, &joined}) {
            // Written by length, since the logs hold control bytes and may hold zeros.
            std::fwrite(log->data(), 1, log->size(), stderr);
            std::fputs("\n---\n", stderr);
        }
        std::abort();
    }
}

}  // namespace fuzz
