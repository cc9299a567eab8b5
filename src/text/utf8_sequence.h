// UTF-8 as the host library and the command line check it: well-formed by
// the Unicode table, and every maximal ill-formed subpart (the longest start
// of a sequence that could have been well-formed, else one byte) one U+FFFD.
// Header only, so that the command line and the fuzzers use this one rule
// too. The filter keeps its own readers (decode/, extract/text_stretch.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xmlsift_text {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the
// bytes there are not one; `bad` is then the length of the maximal
// ill-formed subpart there (at least 1), which becomes one U+FFFD.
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

// Whether the ill-formed subpart of `bad` bytes at text[i] is a sequence that
// the end of text cut short (more bytes might have made it well-formed).
inline bool Utf8CutShort(std::string_view text, std::size_t i, std::size_t bad) {
    auto lead = static_cast<unsigned char>(text[i]);
    return i + bad == text.size() && lead >= 0xC2 && lead <= 0xF4;
}

// Walks text: well(piece) for each stretch of well-formed UTF-8 (ASCII
// included), ill() for each maximal ill-formed subpart between them.
template <class Well, class Ill>
void WalkUtf8(std::string_view text, Well &&well, Ill &&ill) {
    std::size_t from = 0, i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 1;
        if (std::size_t length = Utf8Sequence(text, i, bad); length != 0) {
            i += length;
            continue;
        }
        if (i != from) well(text.substr(from, i - from));
        ill();
        from = i += bad;
    }
    if (i != from) well(text.substr(from, i - from));
}

// Whether all of text is well-formed UTF-8.
inline bool IsUtf8(std::string_view text) {
    bool ok = true;
    WalkUtf8(text, [](std::string_view) {}, [&] { ok = false; });
    return ok;
}

// text with each maximal ill-formed subpart replaced by U+FFFD.
inline std::string Utf8Replaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    WalkUtf8(text, [&](std::string_view piece) { out.append(piece); }, [&] { out.append("\xEF\xBF\xBD"); });
    return out;
}

}  // namespace xmlsift_text
