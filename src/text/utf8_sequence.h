// Well-formed UTF-8 by the Unicode table, for the writers of JSON strings
// that turn every other byte sequence into U+FFFD.
#pragma once

#include <cstddef>
#include <string_view>

namespace xmlsift_text {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the
// bytes there are not one; `bad` is then how many bytes make up the longest
// start of a sequence that could have been well-formed (at least 1), which
// becomes one U+FFFD.
inline std::size_t Utf8Sequence(std::string_view text, std::size_t i, std::size_t &bad) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = at(i);
    bad = 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;        // no overlong forms
        else if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        else if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return 0;
        unsigned char c = at(i + k);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
        bad = k + 1;
    }
    return length;
}

}  // namespace xmlsift_text
