// XMP packets: a header "<?xpacket begin=... id='W5M0MpCehiHzreSzNTczkc9d'"
// opens a packet at the offset of its "<"; a trailer "<?xpacket end" hands
// the byte range through the trailer's ">" to the host, as an object or as
// document properties through the metadata library.
#include <cstring>

#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/packet_look_ahead.h"
#include "host/host_routines.h"
#include "host/metadata_library.h"

namespace {
constexpr char HeaderLiteral[] = "xpacket begin=";
constexpr char PacketIdLiteral[] = "W5M0MpCehiHzreSzNTczkc9d";
constexpr char TrailerLiteral[] = "xpacket end";

// Reads as many characters as the literal has and compares them all with
// its characters, case-sensitively: every one is read, matching or not.
template <size_t Size>
bool ReadMatches(FilterInstance *inst, const char (&literal)[Size]) {
    bool matches = true;
    for (size_t at = 0; at + 1 < Size; ++at)
        matches &= ReadCharacter(inst) == static_cast<uint16_t>(static_cast<uint8_t>(literal[at]));
    return matches;
}

static_assert(HeaderLiteral[0] == PacketLiteralStart && TrailerLiteral[0] == PacketLiteralStart);
static_assert(sizeof HeaderLiteral - 1 == LongestPacketLiteral && sizeof HeaderLiteral > sizeof TrailerLiteral);

// The look-ahead after a "?" decided from the window.
bool DecidedInPlace(const FilterInstance *inst) {
    const InputBuffer *input = inst->input;
    if (input->left < static_cast<int32_t>(UnitBytes(inst->reader))) return false;
    return QuestionMarkDecided(UnitAt(inst->reader, input->next), input->left, inst->reader, inst->readMode);
}

// Reads up to and including the next stop character; false at the end of the data.
bool SkipThrough(FilterInstance *inst, uint16_t stop) {
    for (;;) {
        uint16_t c = ReadCharacter(inst);
        if (c == stop) return true;
        if (c == EndOfData) return false;
    }
}

void CheckHeader(FilterInstance *inst, int64_t mark) {
    if (!ReadMatches(inst, HeaderLiteral)) return;
    SkipThrough(inst, '=');
    static_cast<void>(ReadCharacter(inst));  // the quote that opens the id value
    if (!ReadMatches(inst, PacketIdLiteral)) return;
    // The id's last character is as wide as the "<" and the "?" before mark.
    int64_t start = mark - 2 * static_cast<int64_t>(inst->lastCharWidth);
    if (start < 0) return;
    inst->xmpStart = static_cast<uint32_t>(start);
    inst->xmpPacketStart = static_cast<uint64_t>(start);
    inst->xmpPacketOpen = 1;
}

void HandOverAsObject(FilterInstance *inst, uint64_t length) {
    // DefineObject carries 32-bit offsets: a packet it cannot name exactly is
    // not handed over, rather than handed over as other bytes, and the host
    // is told so.
    bool nameable = inst->xmpPacketStart + length <= UINT32_MAX;
    if (nameable) {
        uint32_t id = 0;
        host::GetObjectId(inst, &id);
        host::DefineObject(inst, inst->xmpStart, static_cast<uint32_t>(length));
        host::EndObjectDefinition(inst);
        host::EmitObject(inst, id);
    } else {
        host::ReportCode(inst, VW_REPORT_XMP_BEYOND_OBJECT_OFFSETS);
    }
    inst->xmpStart = 0;
    inst->xmpPacketOpen = 0;
}

void HandOverAsProperties(FilterInstance *inst, uint64_t length) {
    HostInput *io = inst->input->io;
    if (io == nullptr || io->IoOpenRange == nullptr) return;
    VwXmpRangeRecord record;
    std::memset(&record, 0, sizeof record);
    record.io = io;
    record.start = inst->xmpPacketStart;
    record.end = inst->xmpPacketStart + length;
    HostInput *range = nullptr;
    if (io->IoOpenRange(&range, VW_RANGE_KIND_XMP, &record, VW_RANGE_FLAGS_XMP) != 0) return;
    // A host that claims success without a range object has nothing to read or close.
    if (range == nullptr) return;
    host::StartProperties(inst);
    if (PutDocPropsProc putDocProps = MetadataPutDocProps()) putDocProps(range, inst->routines, inst->user1, inst->user2);
    host::EndProperties(inst);
    if (range->IoClose != nullptr) range->IoClose(range);
    // The packet stays open: a later trailer hands the range from the same
    // start over again. A host that wants each packet once refuses a range
    // starting where one it opened started.
}

// Entered after "xpacket end" was read.
void HandOverPacket(FilterInstance *inst) {
    if (!SkipThrough(inst, '?')) return;
    int64_t end = InputOffset(inst->input);
    // The range runs through the byte after the "?": it must exist and lie
    // after the packet's start, or the host would be handed bytes outside
    // the document.
    if (TakeByte(inst->input) == EndOfData) return;
    StepBack(inst->input, 1);
    int64_t length = end - static_cast<int64_t>(inst->xmpPacketStart) + 1;
    if (length <= 0) return;
    if (inst->xmpAsObject) HandOverAsObject(inst, static_cast<uint64_t>(length));
    else if (inst->xmpAsProperties) HandOverAsProperties(inst, static_cast<uint64_t>(length));
}
}  // namespace

void HandleQuestionMark(FilterInstance *inst) {
    if (DecidedInPlace(inst)) return;
    InputBuffer *input = inst->input;
    int64_t mark = InputOffset(input);
    if (ReadCharacter(inst) == '>') {
        SeekInput(input, mark);
        return;
    }
    UnreadChar(inst);
    if (inst->xmpPacketOpen) {
        if (ReadMatches(inst, TrailerLiteral)) {
            HandOverPacket(inst);
            SeekInput(input, mark);
            return;
        }
        SeekInput(input, mark);
    }
    CheckHeader(inst, mark);
    SeekInput(input, mark);
}
