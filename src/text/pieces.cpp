// A document read in byte ranges elsewhere (other processes, other
// machines): each range's reading in a piece, and the join of the pieces
// here, with the document. A piece holds its range, the calls its reading
// recorded and its checkpoints; one whose range cannot be read on its own (a
// document read serially) says so, and the join then reads the whole
// document itself. The calls refer to the document's own bytes rather than
// copy them: a piece is joined only with a document of the size and the
// modification time (a file's; none for bytes in memory) it was read from.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "qorut.h"
#include "reading_join.h"

using xmlsift_text::Checkpoint;
using xmlsift_text::Reading;

namespace {

constexpr char PieceMagic[8] = {'x', 's', 'p', 'i', 'e', 'c', 'e', '3'};
constexpr uint32_t PieceSerial = 1;  // the document is read serially: the piece holds no reading
constexpr uint32_t PieceToEnd = 2;
constexpr uint32_t PieceLastReadEmpty = 4;
constexpr uint32_t PieceWithoutReports = 8;

int32_t Answer(XsTextResult *result, int32_t status, int32_t error, const char *message) {
    if (result == nullptr) return status;
    std::memset(result, 0, sizeof *result);
    result->status = status;
    result->error = error;
    std::strncpy(result->message, message, sizeof result->message - 1);
    return status;
}

template <class T>
void Put(std::string &out, T value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void PutCheckpoint(std::string &out, const Checkpoint &c) {
    Put(out, c.at);
    Put(out, c.streamFlags);
    Put(out, c.inSingleQuote);
    Put(out, c.inDoubleQuote);
    Put(out, c.event);
}

void PutVarint(std::string &out, uint64_t value) {
    char packed[10];
    out.append(packed, xmlsift_text::PackVarint(packed, value));
}

// A reading's checkpoints, in order: each as varints, its offset and its
// event after the one before, and its state.
void PutCheckpoints(std::string &out, const std::vector<Checkpoint> &checkpoints) {
    Checkpoint before{};
    for (const Checkpoint &c : checkpoints) {
        PutVarint(out, c.at - before.at);
        PutVarint(out, c.streamFlags | uint64_t{c.inSingleQuote} << 16 | uint64_t{c.inDoubleQuote} << 24);
        PutVarint(out, c.event - before.event);
        before = c;
    }
}

struct PieceCursor {
    const char *at;
    const char *end;
    bool ok = true;
    template <class T>
    T Take() {
        T value{};
        if (static_cast<std::size_t>(end - at) < sizeof value) {
            ok = false;
            return value;
        }
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    uint64_t Varint() {
        uint64_t value = 0;
        for (unsigned shift = 0; shift < 64 && at != end; shift += 7) {
            auto byte = static_cast<uint8_t>(*at++);
            value |= uint64_t{byte & 0x7Fu} << shift;
            if (byte < 0x80) return value;
        }
        ok = false;
        return 0;
    }
    // The one after before (PutCheckpoints).
    Checkpoint TakeNextCheckpoint(const Checkpoint &before) {
        Checkpoint c{};
        c.at = before.at + Varint();
        uint64_t state = Varint();
        c.streamFlags = static_cast<uint16_t>(state);
        c.inSingleQuote = static_cast<uint8_t>(state >> 16);
        c.inDoubleQuote = static_cast<uint8_t>(state >> 24);
        c.event = before.event + Varint();
        if (c.at < before.at || c.event < before.event || state >> 32 != 0) ok = false;
        return c;
    }
    Checkpoint TakeCheckpoint() {
        Checkpoint c{};
        c.at = Take<uint64_t>();
        c.streamFlags = Take<uint16_t>();
        c.inSingleQuote = Take<uint8_t>();
        c.inDoubleQuote = Take<uint8_t>();
        c.event = Take<uint64_t>();
        return c;
    }
};

struct Piece {
    uint32_t flags = 0;
    uint32_t options = 0;       // ReadingOptions of the document it was read from
    uint64_t documentSize = 0;  // that document's size
    uint64_t documentTime = 0;  // and its modification time (DocumentTime)
    std::unique_ptr<Reading> reading;
};

// A piece read back; false when it is not one XsTextReadPiece made.
bool ParsePiece(const void *bytes, size_t size, Piece *piece) {
    if (bytes == nullptr || size < sizeof PieceMagic) return false;
    PieceCursor in{static_cast<const char *>(bytes), static_cast<const char *>(bytes) + size};
    if (std::memcmp(in.at, PieceMagic, sizeof PieceMagic) != 0) return false;
    in.at += sizeof PieceMagic;
    auto reading = std::make_unique<Reading>();
    reading->start = in.Take<uint64_t>();
    reading->end = in.Take<uint64_t>();
    piece->flags = in.Take<uint32_t>();
    piece->options = in.Take<uint32_t>();
    piece->documentSize = in.Take<uint64_t>();
    piece->documentTime = in.Take<uint64_t>();
    reading->delivered = in.Take<uint64_t>();
    reading->last = in.TakeCheckpoint();
    uint64_t checkpoints = in.Take<uint64_t>();
    uint64_t events = in.Take<uint64_t>();
    if (!in.ok || reading->start > reading->end) return false;
    if (checkpoints > static_cast<uint64_t>(in.end - in.at) / 3) return false;
    Checkpoint before{};
    for (uint64_t i = 0; i < checkpoints; ++i) {
        Checkpoint c = in.TakeNextCheckpoint(before);
        if (!in.ok || c.event > events) return false;
        reading->checkpoints.push_back(c);
        before = c;
    }
    if (!in.ok || events != static_cast<uint64_t>(in.end - in.at)) return false;
    reading->events.assign(in.at, static_cast<std::size_t>(events));
    reading->toEnd = (piece->flags & PieceToEnd) != 0;
    reading->lastReadEmpty = (piece->flags & PieceLastReadEmpty) != 0;
    reading->withoutReports = (piece->flags & PieceWithoutReports) != 0;
    // A reading that did not go on to the end ended at its last checkpoint.
    if (!reading->toEnd && (piece->flags & PieceSerial) == 0 && reading->checkpoints.empty()) return false;
    piece->reading = std::move(reading);
    return true;
}

class PieceReadings final : public xmlsift_text::Readings {
public:
    explicit PieceReadings(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}
    std::unique_ptr<Reading> Take(std::size_t k) override {
        return k < pieces_.size() ? std::move(pieces_[k].reading) : nullptr;
    }

private:
    std::vector<Piece> pieces_;
};

// What a reading's calls depend on besides the bytes: pieces are joined only
// with a document opened as theirs were.
// Bit 0 is XsTextOptions.exact as it was given: pieces already written hold it.
uint32_t ReadingOptions(const XsTextDocument *doc) {
    return uint32_t{doc->readMode == ReadMode::Exact} | doc->xmp << 1 | doc->layout << 3;
}

// A file's modification time in nanoseconds as it is now; 0 for bytes in memory.
uint64_t DocumentTime(const XsTextDocument *doc) {
    struct stat info {};
    if (doc->source.kind != SourceKind::File || ::fstat(doc->source.fd, &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(info.st_mtim.tv_nsec);
}

std::unique_ptr<xmlsift_text::DocumentRead> PreparedRead(XsTextDocument *doc) {
    auto run = std::make_unique<xmlsift_text::DocumentRead>();
    run->doc = doc;
    run->filter = doc->filter;
    run->settings = {doc->windowKib, doc->readMode};
    return run;
}

}  // namespace

extern "C" {

int32_t XsTextSetThreads(XsTextDocument *document, uint32_t threads, XsTextResult *result) {
    if (document == nullptr) return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document");
    if (document->ran) return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the document was filtered already");
    document->threads = threads;
    return Answer(result, XS_TEXT_OK, 0, "");
}

XMLSIFT_CATCHES_FORCED_UNWIND int32_t XsTextReadPiece(XsTextDocument *document, uint64_t start, uint64_t end,
                                                      void **piece, size_t *size, XsTextResult *result) {
    if (document == nullptr || piece == nullptr || size == nullptr || start > end)
        return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document, no room for the piece or a bad range");
    *piece = nullptr;
    *size = 0;
    try {
        auto run = PreparedRead(document);
        if (!xmlsift_text::PrepareReading(run.get()))
            return Answer(result, run->status, run->error, run->problem.c_str());
        Reading reading;
        uint32_t flags = 0;
        bool read = false;
        if (xmlsift_text::RangesPossible(run.get())) {
            xmlsift_text::RangePlan plan;
            uint64_t reach = xmlsift_text::JoinReach(end - start);
            plan.from = start;
            plan.headUntil = start == 0 ? 0 : start + reach;
            plan.end = end;
            plan.tail = reach;
            plan.reports = xmlsift_text::ReportsNeeded(document, start);
            read = xmlsift_text::ReadRange(*run, plan, &reading);
        }
        if (!read) {
            reading = Reading{};
            flags |= PieceSerial;
        }
        if (reading.toEnd) flags |= PieceToEnd;
        if (reading.lastReadEmpty) flags |= PieceLastReadEmpty;
        if (reading.withoutReports) flags |= PieceWithoutReports;
        std::string out(PieceMagic, sizeof PieceMagic);
        Put(out, start);
        Put(out, end);
        Put(out, flags);
        Put(out, ReadingOptions(document));
        Put<uint64_t>(out, document->source.size);
        Put<uint64_t>(out, DocumentTime(document));
        Put(out, reading.delivered);
        PutCheckpoint(out, reading.last);
        Put<uint64_t>(out, reading.checkpoints.size());
        Put<uint64_t>(out, reading.events.size());
        PutCheckpoints(out, reading.checkpoints);
        out += reading.events;
        void *bytes = std::malloc(out.size());
        if (bytes == nullptr) return Answer(result, XS_TEXT_ERROR_MEMORY, ENOMEM, "out of memory");
        std::memcpy(bytes, out.data(), out.size());
        *piece = bytes;
        *size = out.size();
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return Answer(result, XS_TEXT_ERROR_MEMORY, ENOMEM, "out of memory");
    }
    return Answer(result, XS_TEXT_OK, 0, "");
}

void XsTextPieceFree(void *piece) { std::free(piece); }

XMLSIFT_CATCHES_FORCED_UNWIND int32_t XsTextRunPieces(XsTextDocument *document, const void *const *pieces,
                                                      const size_t *sizes, size_t count,
                                                      const XsTextCallbacks *callbacks, XsTextResult *result) {
    XsTextResult local;
    if (result == nullptr) result = &local;
    if (document == nullptr || (count != 0 && (pieces == nullptr || sizes == nullptr)))
        return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "no document or no pieces");
    if (document->ran) return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the document was filtered already");
    try {
        std::vector<Piece> parsed(count);
        bool serial = count == 0;
        uint64_t covered = 0;
        const uint64_t time = DocumentTime(document);
        for (size_t i = 0; i < count; ++i) {
            if (!ParsePiece(pieces[i], sizes[i], &parsed[i]))
                return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "a piece is not one XsTextReadPiece made");
            if (parsed[i].options != ReadingOptions(document) || parsed[i].documentSize != document->source.size ||
                parsed[i].documentTime != time)
                return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL,
                              "a piece was read from a document opened with other options, or of another size or "
                              "modification time");
            if (parsed[i].reading->start != covered)
                return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the pieces are not of consecutive ranges from 0");
            covered = parsed[i].reading->end;
            serial = serial || (parsed[i].flags & PieceSerial) != 0;
        }
        if (count != 0 && covered < document->source.size)
            return Answer(result, XS_TEXT_ERROR_ARGUMENT, EINVAL, "the pieces do not reach the document's end");
        document->ran = true;
        std::memset(result, 0, sizeof *result);
        xmlsift_text::Readings *readings = serial ? nullptr : new PieceReadings(std::move(parsed));
        return xmlsift_text::ReadDocument(document, callbacks, result, readings);
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return Answer(result, XS_TEXT_ERROR_MEMORY, ENOMEM, "out of memory");
    }
}

}  // extern "C"
