// Shared helpers for the text-extraction tests: document builders in the
// encodings the filter reads, and short ways to run a document.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/memory_input.h"
#include "support/recorder.h"
#include "qorut.h"

namespace extract_test {

using xmlsift_test::Log;
using xmlsift_test::ReadDocument;
using xmlsift_test::ReadOptions;
using xmlsift_test::ReadResult;

inline constexpr uint32_t Latin1Charset = 0x80101;
inline constexpr std::string_view Latin1Declaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>";
inline constexpr std::string_view ShiftJisDeclaration = "<?xml version=\"1.0\" encoding=\"shift_jis\"?>";
inline constexpr std::string_view Iso2022JpDeclaration = "<?xml version=\"1.0\" encoding=\"iso-2022-jp\"?>";
inline constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";

inline std::string Latin1(std::string_view body) { return std::string(Latin1Declaration) + std::string(body); }

// 16-bit code units as UTF-16 bytes, with or without the byte-order mark.
inline std::string Utf16LE(std::u16string_view units, bool mark = true) {
    std::string out = mark ? std::string("\xFF\xFE") : std::string();
    for (char16_t u : units) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}
inline std::string Utf16BE(std::u16string_view units, bool mark = true) {
    std::string out = mark ? std::string("\xFE\xFF") : std::string();
    for (char16_t u : units) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}
// ASCII widened to code units.
inline std::u16string Wide(std::string_view ascii) {
    std::u16string out;
    for (char c : ascii) out += static_cast<char16_t>(static_cast<uint8_t>(c));
    return out;
}

// The flow of a document read in one read up to its first end-of-data break.
inline std::string FlowOf(std::string_view bytes, const ReadOptions &options = {}) {
    return ReadDocument(bytes, options).flow;
}

// The same options with the document read in repair mode (option 113).
inline ReadOptions Repair(ReadOptions options = {}) {
    options.readMode = UT_READ_MODE_REPAIR;
    return options;
}

inline std::string RepairFlowOf(std::string_view bytes, ReadOptions options = {}) {
    return ReadDocument(bytes, Repair(options)).flow;
}

// The trace without the section start and the read starts, for tests that
// look at what the text itself produced.
inline Log TextTrace(const ReadResult &run) {
    Log kept;
    for (const std::string &line : run.trace)
        if (line.rfind("StartSection", 0) != 0 && line.rfind("SetSectionOption", 0) != 0 &&
            line.rfind("StartRead", 0) != 0)
            kept.push_back(line);
    // The SetCharset of the section start is the first one.
    if (!kept.empty() && kept.front().rfind("SetCharset", 0) == 0) kept.erase(kept.begin());
    return kept;
}

}  // namespace extract_test
