// The input objects the filter reads through: the document (its own bytes,
// or the converted stream when the host converts it) and the ranges of its
// XMP packets, which the metadata library reads in UTF-8: over the converted
// stream, over the document's own bytes when it is UTF-8, else decoded from
// them. Each operation has a traced twin that says what it did.
#include <algorithm>
#include <cstdio>

#include "document.h"

namespace xmlsift_text {
namespace {

thread_local DocumentRead *currentRead = nullptr;

// The cast holds only because io is the first member of InputObject. It must be given nothing but
// the io of such an object.
InputObject *Self(HostInput *io) { return reinterpret_cast<InputObject *>(io); }

void NoteDocumentRead(DocumentRead *run, InputObject *in, uint64_t got, int32_t status) {
    run->lastReadEmpty = status == 0 && got == 0;
    if (in->pos > run->delivered) run->delivered = in->pos;
    uint64_t reached = run->converted != nullptr ? run->converted->OriginalRead() : in->pos;
    // No caller's code runs under the lock of the stream open: progress is told at the next read.
    if (reached > run->progressed && !run->opening) {
        run->progressed = reached;
        if (run->cb.progress != nullptr && !Cancelled(run) && !run->stopped) run->cb.progress(run->cb.user, reached);
    }
}

int32_t Close(HostInput *io) {
    InputObject *in = Self(io);
    if (in->rangeNumber == 0) return 0;
    auto &ranges = in->run->ranges;
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
        if (it->get() == in) {
            ranges.erase(it);
            break;
        }
    }
    return 0;
}

XMLSIFT_CATCHES_FORCED_UNWIND int32_t Read(HostInput *io, uint8_t *data, uint32_t size, uint32_t *count) {
    InputObject *in = Self(io);
    DocumentRead *run = in->run;
    uint64_t want = size;
    if (in->pos >= in->end) want = 0;
    else if (want > in->end - in->pos) want = in->end - in->pos;
    uint64_t got = 0;
    bool read = false;
    // Cancelled, the document reads as ended: the filter comes to its end-of-data break, which stops the read.
    if (Cancelled(run)) want = 0;
    bool ok = FailOnException(run, [&] {
        read = in->decoder     ? in->decoder->Read(in->pos, data, want, &got)
               : in->converted ? run->converted->Read(in->pos, data, want, &got)
                               : ReadSource(&run->doc->source, in->pos, data, want, &got);
    }) && read;
    int32_t status = ok ? 0 : 1;
    // What was read so far is not the whole document: never reported as complete.
    if (!ok) Fail(run, XS_TEXT_ERROR_READ, run->doc->source.error, run->doc->source.problem);
    in->pos += got;
    if (count != nullptr) *count = static_cast<uint32_t>(got);
    if (in->rangeNumber == 0) NoteDocumentRead(run, in, got, status);
    return status;
}

int32_t Seek(HostInput *io, uint16_t mode, uint32_t offset) {
    InputObject *in = Self(io);
    if (mode != VW_SEEK_FROM_START) return 1;
    in->pos = in->start + offset;
    return 0;
}

int32_t Tell(HostInput *io, uint32_t *offset) {
    InputObject *in = Self(io);
    if (offset != nullptr) *offset = static_cast<uint32_t>(in->pos - in->start);
    return 0;
}

int32_t Query(HostInput *, uint32_t id, uint32_t) { return id == VW_QUERY_64BIT_POSITIONING ? 0 : 1; }

int32_t Seek64(HostInput *io, uint16_t mode, int64_t offset) {
    InputObject *in = Self(io);
    if (mode != VW_SEEK_FROM_START || offset < 0) return 1;
    in->pos = in->start + static_cast<uint64_t>(offset);
    return 0;
}

int32_t Tell64(HostInput *io, int64_t *offset) {
    InputObject *in = Self(io);
    if (offset != nullptr) *offset = static_cast<int64_t>(in->pos - in->start);
    return 0;
}

// A packet's range: the filter's 64-bit offsets are exact. Over the
// converted stream as the filter read it; else over the document's own bytes,
// to the end of the code unit the filter's end falls in (a UTF-16 packet's
// range ends one byte into the trailer's ">"), as far as the file still holds.
int32_t OpenRangeOf(DocumentRead *run, HostInput **range, VwXmpRangeRecord *record, int *number) {
    if (range != nullptr) *range = nullptr;
    if (record == nullptr || record->io != &run->input.io || range == nullptr) return 1;
    // A reading of a range far into the document sees offsets from its own base.
    uint64_t start = record->start + run->input.start, end = std::max(record->start, record->end) + run->input.start;
    if (run->offered != nullptr) run->offered(run->offeredState, start, end);
    // Refused before any reading: a refusal stays cheap however many trailers follow.
    if (run->rangeOpened && start <= run->lastRangeStart) return 1;
    run->rangeOpened = true;
    run->lastRangeStart = start;
    auto object = std::make_unique<InputObject>();
    object->io = run->input.io;
    object->run = run;
    *number = ++run->rangeCount;
    object->rangeNumber = *number;
    object->converted = run->converted != nullptr;
    if (!object->converted) {
        unsigned unit = 1;
        const char *from = PacketEncoding(run->used, run->converter.Charset(), &unit);
        end += (end - start) % unit == 0 ? 0 : unit - (end - start) % unit;
        const uint64_t readable = ReadableEnd(&run->doc->source, end);
        if (readable < end)
            Warn(run, "packet " + std::to_string(*number) + " could not be read whole: " + ShrunkPacket(readable));
        end = readable;
        start = std::min(start, end);
        if (from != nullptr) {
            auto decoder = std::make_unique<PacketDecoder>(&run->doc->source, start, end, from, unit);
            if (decoder->Ready()) {
                object->decoder = std::move(decoder);
                start = 0;
                end = UINT64_MAX;
            }
        }
    }
    object->start = start;
    object->end = end;
    object->pos = start;
    *range = &object->io;
    run->ranges.push_back(std::move(object));
    return 0;
}

XMLSIFT_CATCHES_FORCED_UNWIND int32_t OpenRange(HostInput **range, uint32_t, VwXmpRangeRecord *record, uint32_t) {
    DocumentRead *run = currentRead;
    if (run == nullptr) return 1;
    int number = 0;
    int32_t status = 1;
    FailOnException(run, [&] { status = OpenRangeOf(run, range, record, &number); });
    return status;
}

// ---- the traced twins ------------------------------------------------------

const char *Label(InputObject *in, char *buffer, std::size_t size) {
    // The buffer is left unwritten for the document; for a range the result points into it, so it
    // must outlive the Trace call.
    if (in->rangeNumber == 0) return "";
    std::snprintf(buffer, size, "[range %d]", in->rangeNumber);
    return buffer;
}

int32_t TracedClose(HostInput *io) {
    InputObject *in = Self(io);
    DocumentRead *run = in->run;
    char label[32];
    Trace(run, "  IoClose%s() = 0", Label(in, label, sizeof label));
    return Close(io);
}

int32_t TracedRead(HostInput *io, uint8_t *data, uint32_t size, uint32_t *count) {
    InputObject *in = Self(io);
    uint32_t got = 0;
    int32_t status = Read(io, data, size, &got);
    if (count != nullptr) *count = got;
    char label[32];
    Trace(in->run, "  IoRead%s(size=%u) = %d count=%llu", Label(in, label, sizeof label), size, status,
          static_cast<unsigned long long>(got));
    return status;
}

int32_t TracedSeek(HostInput *io, uint16_t mode, uint32_t offset) {
    InputObject *in = Self(io);
    int32_t status = Seek(io, mode, offset);
    char label[32];
    Trace(in->run, "  IoSeek%s(mode=%u, offset=%u) = %d", Label(in, label, sizeof label), mode, offset, status);
    return status;
}

int32_t TracedTell(HostInput *io, uint32_t *offset) {
    InputObject *in = Self(io);
    uint32_t value = 0;
    int32_t status = Tell(io, &value);
    if (offset != nullptr) *offset = value;
    char label[32];
    Trace(in->run, "  IoTell%s() = 0 offset=%u", Label(in, label, sizeof label), value);
    return status;
}

int32_t TracedQuery(HostInput *io, uint32_t id, uint32_t arg) {
    InputObject *in = Self(io);
    int32_t answer = Query(io, id, arg);
    char label[32];
    Trace(in->run, "  IoQuery%s(id=0x%x, arg=%u) = %d", Label(in, label, sizeof label), id, arg, answer);
    return answer;
}

int32_t TracedSeek64(HostInput *io, uint16_t mode, int64_t offset) {
    InputObject *in = Self(io);
    int32_t status = Seek64(io, mode, offset);
    char label[32];
    Trace(in->run, "  IoSeek64%s(mode=%u, offset=%lld) = %d", Label(in, label, sizeof label), mode,
          static_cast<long long>(offset), status);
    return status;
}

int32_t TracedTell64(HostInput *io, int64_t *offset) {
    InputObject *in = Self(io);
    int64_t value = 0;
    int32_t status = Tell64(io, &value);
    if (offset != nullptr) *offset = value;
    char label[32];
    Trace(in->run, "  IoTell64%s() = 0 offset=%lld", Label(in, label, sizeof label), static_cast<long long>(value));
    return status;
}

XMLSIFT_CATCHES_FORCED_UNWIND int32_t TracedOpenRange(HostInput **range, uint32_t kind, VwXmpRangeRecord *record,
                                                      uint32_t flags) {
    DocumentRead *run = currentRead;
    if (run == nullptr) return 1;
    int number = 0;
    int32_t status = 1;
    FailOnException(run, [&] { status = OpenRangeOf(run, range, record, &number); });
    if (record == nullptr) {
        Trace(run, "  IoOpenRange(kind=%u, record=null, flags=%u) = %d", kind, flags, status);
    } else {
        Trace(run, "  IoOpenRange(kind=%u, io=%s, start=%llu, end=%llu, flags=%u) = %d range=%d", kind,
              record->io == &run->input.io ? "document" : "unknown", static_cast<unsigned long long>(record->start),
              static_cast<unsigned long long>(record->end), flags, status, number);
    }
    return status;
}

// The initialisers follow the member order of HostInput, so both tables must be kept in step with
// it and with each other.
constexpr HostInput PlainOperations{&Close, &Read, nullptr, &Seek, &Tell, &Query, &OpenRange, &Seek64, &Tell64};
constexpr HostInput TracedOperations{&TracedClose, &TracedRead,   nullptr,       &TracedSeek,  &TracedTell,
                                     &TracedQuery, &TracedOpenRange, &TracedSeek64, &TracedTell64};

}  // namespace

void MakeDocumentInput(DocumentRead *run, bool traced) {
    run->input.io = traced ? TracedOperations : PlainOperations;
    run->input.run = run;
    run->input.start = 0;
    run->input.end = UINT64_MAX;  // a growing file reads on to its current end
    run->input.pos = 0;
    run->input.rangeNumber = 0;
    run->input.converted = run->converted != nullptr;
    run->outer = currentRead;
    currentRead = run;
}

void OfferRange(DocumentRead *run, uint64_t start, uint64_t end) {
    VwXmpRangeRecord record{};
    record.io = &run->input.io;
    record.start = start - run->input.start;
    record.end = end - run->input.start;
    HostInput *range = nullptr;
    int number = 0;
    if (FailOnException(run, [&] { OpenRangeOf(run, &range, &record, &number); }) && range != nullptr) Close(range);
}

void CloseRanges(DocumentRead *run) {
    run->ranges.clear();  // ranges the filter did not close
    if (currentRead == run) currentRead = run->outer;
}

}  // namespace xmlsift_text
