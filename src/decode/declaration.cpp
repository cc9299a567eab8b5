// The encoding named by the XML declaration, read byte by byte before any
// reader is installed.
#include <cstring>

#include "decode/charset_table.h"
#include "input/input_buffer.h"
#include "platform/platform.h"

namespace {
// A byte taken with the area full fails, so at most 1023 bytes, "xml" included, may precede the
// ">".
constexpr size_t DeclarationArea = 1024;
constexpr size_t ValueArea = 50;
constexpr char EncodingWord[] = "encoding";
constexpr size_t EncodingWordLength = sizeof EncodingWord - 1;

bool IsQuotationMark(uint8_t byte) { return byte == 0x22 || byte == 0x27; }

// Finds the value of "encoding" among the stored bytes; false when there is none.
bool ExtractEncodingValue(const uint8_t *stored, size_t length, char (&value)[ValueArea + 1]) {
    size_t at = 0;
    for (;; ++at) {
        // Keeps memcmp inside the stored bytes: with length 10, the last offset tried is 2.
        if (at + EncodingWordLength > length) return false;
        if (std::memcmp(stored + at, EncodingWord, EncodingWordLength) == 0) break;
    }
    while (at < length && !IsQuotationMark(stored[at])) ++at;
    if (at == length) return false;
    ++at;
    size_t copied = 0;
    while (true) {
        if (at == length) return false;
        // Either kind of mark ends the value, whichever kind opened it.
        if (IsQuotationMark(stored[at])) break;
        // A longer value is cut to 50 characters and compared in that form; the array's extra
        // element holds the terminator.
        if (copied == ValueArea) break;
        value[copied++] = static_cast<char>(stored[at++]);
    }
    value[copied] = '\0';
    return true;
}
}  // namespace

// VwStreamOpen has already taken two bytes, so in a document starting with "<?xml" the first three
// read here are "xml".
int32_t SniffDeclaration(FilterInstance *inst) {
    InputBuffer *input = inst->input;
    int64_t start = InputOffset(input);
    uint8_t stored[DeclarationArea] = {};
    size_t length = 0;
    for (; length < 3; ++length) stored[length] = static_cast<uint8_t>(TakeByte(input));
    if (std::memcmp(stored, "xml", 3) == 0) {
        for (;;) {
            uint16_t byte = TakeByte(input);
            // A byte taken while the area is full fails the open, even a ">".
            if (length == DeclarationArea) return VW_STATUS_DECLARATION_NOT_CLOSED;
            if (byte == '>') break;
            stored[length++] = static_cast<uint8_t>(byte);
        }
        char value[ValueArea + 1] = {};
        if (ExtractEncodingValue(stored, length, value)) {
            bool named = false;
            for (const CharsetRow &row : CharsetTable) {
                if (platform::lstrcmpiA(value, row.name) == 0) {
                    inst->charset = row.charset;
                    named = true;
                    break;
                }
            }
            // Row names take precedence, and in exact mode an unlisted name leaves charset
            // unchanged.
            uint32_t alias = !named && inst->readMode == ReadMode::Repair ? FindCharsetAlias(value) : 0;
            if (alias != 0) inst->charset = alias;
        }
    }
    // Back to the entry offset, so that the caller's StepBack over its own taken bytes reaches the
    // document's start.
    SeekInput(input, start);
    return 0;
}
