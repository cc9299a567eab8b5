// A document read in byte ranges: the threads of one process, or the pieces
// of ranges read elsewhere and joined here. A piece is a self-contained byte
// string: its header names the range it was read from, so that a join can
// check that the pieces it is given cover the document in order.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "document.h"

namespace {

constexpr char PieceMagic[8] = {'x', 's', 'p', 'i', 'e', 'c', 'e', '1'};

struct PieceHeader {
    char magic[8];
    uint64_t start;
    uint64_t end;
    uint64_t documentSize;  // the document's size when the piece was read
};

int32_t Answer(XsTextResult *result, int32_t status, int32_t error, const char *message) {
    if (result == nullptr) return status;
    std::memset(result, 0, sizeof *result);
    result->status = status;
    result->error = error;
    std::strncpy(result->message, message, sizeof result->message - 1);
    return status;
}

bool ReadHeader(const void *piece, size_t size, PieceHeader *header) {
    if (piece == nullptr || size < sizeof *header) return false;
    std::memcpy(header, piece, sizeof *header);
    return std::memcmp(header->magic, PieceMagic, sizeof PieceMagic) == 0 && header->start <= header->end;
}

}  // namespace

extern "C" {

int32_t XsTextSetThreads(XsTextDocument *document, uint32_t threads, XsTextResult *result) {
    if (document == nullptr) return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document");
    if (document->ran) return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the document was filtered already");
    document->threads = threads;
    return Answer(result, XS_TEXT_OK, 0, "");
}

int32_t XsTextReadPiece(XsTextDocument *document, uint64_t start, uint64_t end, void **piece, size_t *size,
                        XsTextResult *result) {
    if (document == nullptr || piece == nullptr || size == nullptr || start > end)
        return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document, no room for the piece or a bad range");
    *piece = nullptr;
    *size = 0;
    PieceHeader header{};
    std::memcpy(header.magic, PieceMagic, sizeof PieceMagic);
    header.start = start;
    header.end = end;
    header.documentSize = document->source.size;
    void *bytes = std::malloc(sizeof header);
    if (bytes == nullptr) return Answer(result, XS_TEXT_ERROR_MEMORY, ENOMEM, "out of memory");
    std::memcpy(bytes, &header, sizeof header);
    *piece = bytes;
    *size = sizeof header;
    return Answer(result, XS_TEXT_OK, 0, "");
}

void XsTextPieceFree(void *piece) { std::free(piece); }

int32_t XsTextRunPieces(XsTextDocument *document, const void *const *pieces, const size_t *sizes, size_t count,
                        const XsTextCallbacks *callbacks, XsTextResult *result) {
    if (document == nullptr || (count != 0 && (pieces == nullptr || sizes == nullptr)))
        return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document or no pieces");
    uint64_t covered = 0;
    for (size_t i = 0; i < count; ++i) {
        PieceHeader header{};
        if (!ReadHeader(pieces[i], sizes[i], &header))
            return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "a piece is not one XsTextReadPiece made");
        if (header.start != covered)
            return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the pieces are not of consecutive ranges from 0");
        covered = header.end;
    }
    if (covered < document->source.size)
        return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the pieces do not reach the document's end");
    return XsTextRun(document, callbacks, result);
}

}  // extern "C"
