// Shared helpers for the decoding tests: an instance reading straight from a
// MemoryInput with a chosen reader, and readable names for readers and characters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "decode/readers.h"
#include "filter/instance.h"
#include "input/input_buffer.h"
#include "support/memory_input.h"
#include "support/recorder.h"

namespace decode_test {

inline const char *ReaderName(CharReader reader) {
    switch (reader) {
    case CharReader::None: return "None";
    case CharReader::SingleByte: return "SingleByte";
    case CharReader::Dbcs: return "Dbcs";
    case CharReader::ShiftJis: return "ShiftJis";
    case CharReader::BytePair: return "BytePair";
    case CharReader::Utf8: return "Utf8";
    case CharReader::Utf16BE: return "Utf16BE";
    case CharReader::Utf16LE: return "Utf16LE";
    }
    return "?";
}

inline std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// An instance whose input buffer reads the given bytes; no stream open is made,
// so the reader and the width fields are what the test sets.
class ReaderHarness {
public:
    explicit ReaderHarness(std::string_view bytes, CharReader reader = CharReader::SingleByte)
        : input_(bytes) {
        CreateBufferStatus status = CreateBufferStatus::OutOfMemory;
        inst_.inst->input = CreateInputBuffer(input_.host(), &status);
        EXPECT_EQ(status, CreateBufferStatus::Created);
        inst_.inst->reader = reader;
    }

    FilterInstance *inst() const { return inst_.inst; }
    xmlsift_test::MemoryInput &input() { return input_; }
    [[nodiscard]] int64_t offset() const { return InputOffset(inst_.inst->input); }

private:
    xmlsift_test::MemoryInput input_;  // outlives the instance's buffer
    xmlsift_test::OwnedInstance inst_;
};

}  // namespace decode_test
