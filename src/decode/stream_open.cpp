// VwStreamOpen: a clean instance, the input buffer, and the reader that the
// byte-order mark, else the declaration, else UTF-8 calls for.
#include <cstring>

#include "decode/charset_table.h"
#include "input/input_buffer.h"

namespace {
// Status when the input buffer cannot be made: nonzero and not the
// declaration status, so a host can tell the two apart.
constexpr int32_t StatusNoInputBuffer = 1;

struct ByteOrderMark {
    CharReader reader;
    EncodingKind kind;
};

// Tests the first bytes for a mark; without one, leaves the two first bytes taken.
bool DetectByteOrderMark(InputBuffer *input, ByteOrderMark *mark, uint32_t *taken) {
    uint16_t first = TakeByte(input);
    uint16_t second = TakeByte(input);
    *taken = (first != EndOfData) + (second != EndOfData);
    if (first == 0xFE && second == 0xFF) {
        *mark = {CharReader::Utf16BE, EncodingUtf16BE};
        return true;
    }
    if (first == 0xFF && second == 0xFE) {
        *mark = {CharReader::Utf16LE, EncodingUtf16LE};
        return true;
    }
    if (first == 0xEF && (second == 0xBB || second == 0xBF)) {
        uint16_t third = TakeByte(input);
        if ((second == 0xBB && third == 0xBF) || (second == 0xBF && third == 0xBE)) {
            *mark = {CharReader::Utf8, EncodingUtf8};
            return true;
        }
        if (third != EndOfData) StepBack(input, 1);
    }
    return false;
}
}  // namespace

extern "C" int32_t VwStreamOpen(HostInput *io, uint16_t fileId, VwHostValue, VwStreamOpenInfo *info,
                                FilterInstance *inst) {
    // A host that opens again without closing would otherwise lose the old buffer.
    if (inst->input != nullptr) ReleaseInputBuffer(inst->input);
    std::memset(static_cast<void *>(inst), 0, StreamStateBytes);
    inst->fileId = fileId;
    uint32_t openFlags = 0;
    if (info != nullptr) {
        info->outputCharset = CharsetUnicode;
        openFlags = info->openFlags;
    }
    inst->input = CreateInputBuffer(io, nullptr);
    if (inst->input == nullptr) return StatusNoInputBuffer;
    if (openFlags & VW_OPEN_XMP_AS_PROPERTIES) inst->xmpAsProperties = 1;
    else if (openFlags & VW_OPEN_XMP_AS_OBJECT) inst->xmpAsObject = 1;

    InputBuffer *input = inst->input;
    SeekInput(input, 0);
    ByteOrderMark mark{};
    uint32_t taken = 0;
    if (DetectByteOrderMark(input, &mark, &taken)) {
        inst->reader = mark.reader;
        inst->streamFlags = mark.kind;
        inst->position = static_cast<uint32_t>(InputOffset(input));
        return 0;
    }
    inst->charset = CharsetUnicode;
    if (SniffDeclaration(inst) != 0) return VW_STATUS_DECLARATION_NOT_CLOSED;
    SelectReader(inst);
    StepBack(input, taken);
    inst->position = static_cast<uint32_t>(InputOffset(input));
    return 0;
}
