// VwStreamOpen: a clean instance, the input buffer, and the reader that the
// byte-order mark, else the declaration, else UTF-8 calls for.
#include <cstring>

#include "decode/charset_table.h"
#include "input/input_buffer.h"
#include "qorut.h"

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

// Repair mode, no byte-order mark: UTF-16 recognised from "<?" as its first
// two code units. Leaves the input where it found it.
bool DetectUnmarkedUtf16(InputBuffer *input, ByteOrderMark *mark) {
    uint16_t bytes[4];
    uint32_t taken = 0;
    for (uint16_t &byte : bytes) {
        byte = TakeByte(input);
        taken += byte != EndOfData;
    }
    StepBack(input, taken);
    if (bytes[0] == 0x00 && bytes[1] == '<' && bytes[2] == 0x00 && bytes[3] == '?') {
        *mark = {CharReader::Utf16BE, EncodingUtf16BE};
        return true;
    }
    if (bytes[0] == '<' && bytes[1] == 0x00 && bytes[2] == '?' && bytes[3] == 0x00) {
        *mark = {CharReader::Utf16LE, EncodingUtf16LE};
        return true;
    }
    return false;
}

// Option 113; anything but the repair value reads exactly.
ReadMode ReadModeOption() {
    uint8_t value[16] = {};
    uint32_t length = sizeof value;
    uint32_t mode = UT_READ_MODE_EXACT;
    if (UTGetGlobalOption(UT_OPTION_READ_MODE, value, &length) == 0 && length >= sizeof mode)
        std::memcpy(&mode, value, sizeof mode);
    return mode == UT_READ_MODE_REPAIR ? ReadMode::Repair : ReadMode::Exact;
}
}  // namespace

extern "C" int32_t VwStreamOpen(HostInput *io, uint16_t fileId, VwHostValue, VwStreamOpenInfo *info,
                                FilterInstance *inst) {
    // A host that opens again without closing would otherwise lose the old buffer.
    if (inst->input != nullptr) ReleaseInputBuffer(inst->input);
    std::memset(static_cast<void *>(inst), 0, StreamStateBytes);
    inst->fileId = fileId;
    inst->readMode = ReadModeOption();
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
    if (inst->readMode == ReadMode::Repair) {
        StepBack(input, taken);
        if (DetectUnmarkedUtf16(input, &mark)) {
            // Read like a document with a mark, from its first byte.
            inst->reader = mark.reader;
            inst->streamFlags = mark.kind;
            inst->position = static_cast<uint32_t>(InputOffset(input));
            return 0;
        }
        for (uint32_t at = 0; at < taken; ++at) static_cast<void>(TakeByte(input));
    }
    inst->charset = CharsetUnicode;
    if (SniffDeclaration(inst) != 0) return VW_STATUS_DECLARATION_NOT_CLOSED;
    SelectReader(inst);
    StepBack(input, taken);
    inst->position = static_cast<uint32_t>(InputOffset(input));
    return 0;
}
