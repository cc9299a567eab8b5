/*
 * Rewrites text byte by byte so that it can be shown on a line or a terminal. EscapeForLine spells
 * controls out as visible escapes and asks ControlAt for the multi-byte ones, while TerminalSafe
 * puts U+FFFD in their place. Neither keeps state between calls, so a character cut in two by the
 * caller is not recognised.
 */
#include "line_escape.h"

#include <cstdio>

namespace xmlsift_cli {
namespace {

// The code point of a C1 control (U+0080..U+009F, bytes C2 80..C2 9F) or of a
// bidirectional control (U+202A..U+202E, U+2066..U+2069) at text[i], with its
// length in bytes; 0 when there is none.
unsigned ControlAt(std::string_view text, std::size_t i, std::size_t &length) {
    // Reading past the end gives 0, so a sequence cut short at the end of the text matches
    // nothing.
    auto at = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    if (at(i) == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) {
        length = 2;
        return at(i + 1);
    }
    if (at(i) == 0xE2 && i + 2 < text.size()) {
        // E2 80 AE gives 0x2000 | 0 | 0x2E = U+202E; E2 81 A6 gives 0x2000 | 0x40 | 0x26 = U+2066.
        unsigned cp = 0x2000u | ((at(i + 1) & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu);
        bool bidi = (at(i + 1) == 0x80 && cp >= 0x202A && cp <= 0x202E) ||
                    (at(i + 1) == 0x81 && cp >= 0x2066 && cp <= 0x2069);
        if (bidi) {
            length = 3;
            return cp;
        }
    }
    length = 0;
    return 0;
}

}  // namespace

std::string EscapeForLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char hex[16];
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // This comes before the switch, which sees single bytes and would copy both halves of a C1
        // control unchanged.
        if (unsigned cp = ControlAt(text, i, length); cp != 0) {
            std::snprintf(hex, sizeof hex, "\\u%04x", cp);
            out += hex;
            i += length;
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out;
}

std::string TerminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (TerminalUnsafeAscii(c)) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += "\xEF\xBF\xBD";
            // Both bytes are passed over, so one control gives one U+FFFD.
            i += 2;
        } else {
            out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

}  // namespace xmlsift_cli
