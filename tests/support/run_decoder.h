// A text run decoded by its form as a host would decode it, written apart
// from the filter's readers: the characters that EmitChar would have given
// for it, one value each.
#pragma once

#include <cstdint>
#include <vector>

#include "xmlsift.h"

namespace xmlsift_test {

[[nodiscard]] inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Appends the run's characters to out; false when the run breaks its form's
// rules (an empty run, a character cut or ill-formed, a count that differs).
[[nodiscard]] inline bool DecodeTextRun(const VwTextRun &run, std::vector<uint16_t> &out) {
    if (run.length == 0 || run.flags != 0 || run.bytes == nullptr) return false;
    const uint8_t *p = run.bytes;
    const uint8_t *end = p + run.length;
    const size_t before = out.size();
    switch (run.form) {
    case VW_RUN_ONE_BYTE_EACH:
        out.insert(out.end(), p, end);
        break;
    case VW_RUN_UTF8:
        while (p != end) {
            uint32_t b = *p;
            if (b < 0x80) {
                out.push_back(static_cast<uint16_t>(b));
                p += 1;
            } else if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && IsContinuation(p[1])) {
                out.push_back(static_cast<uint16_t>(((b & 0x1F) << 6) | (p[1] & 0x3F)));
                p += 2;
            } else if (b >= 0xE0 && b <= 0xEF && end - p >= 3 && IsContinuation(p[1]) && IsContinuation(p[2])) {
                uint32_t v = ((b & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
                if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFF) return false;
                out.push_back(static_cast<uint16_t>(v));
                p += 3;
            } else {
                return false;
            }
        }
        break;
    case VW_RUN_UTF16LE:
    case VW_RUN_UTF16BE: {
        if (run.length % 2 != 0) return false;
        const bool little = run.form == VW_RUN_UTF16LE;
        for (; p != end; p += 2) out.push_back(static_cast<uint16_t>(little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]));
        // A pair never lies half in a run.
        if ((out[before] & 0xFC00) == 0xDC00 || (out.back() & 0xFC00) == 0xD800) return false;
        break;
    }
    case VW_RUN_DOUBLE_BYTE: {
        const bool shiftJis = run.charset == VW_CHARSET_SHIFT_JIS;
        auto isLead = [&](uint32_t b) {
            return b >= 0x80 && (!shiftJis || (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
        };
        while (p != end) {
            uint32_t b = *p;
            if (!isLead(b)) {
                out.push_back(static_cast<uint16_t>(b));
                p += 1;
            } else if (end - p >= 2) {
                out.push_back(static_cast<uint16_t>((b << 8) | p[1]));
                p += 2;
            } else {
                return false;
            }
        }
        break;
    }
    default:
        return false;
    }
    return out.size() - before == run.characters;
}

}  // namespace xmlsift_test
