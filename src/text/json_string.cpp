#include "json_string.h"

#include <cstdio>

namespace xmlsift_text {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the
// bytes there are not one; `bad` is then how many bytes make up the longest
// start of a sequence that could have been well-formed (at least 1), which
// becomes one U+FFFD.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, std::size_t &bad) {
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

void AppendAscii(std::string &out, char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && c != '"' && c != '\\') {
        out.push_back(c);
        return;
    }
    out.push_back('\\');
    switch (c) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '\n': out.push_back('n'); break;
    case '\t': out.push_back('t'); break;
    case '\r': out.push_back('r'); break;
    case '\b': out.push_back('b'); break;
    case '\f': out.push_back('f'); break;
    default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "u%04x", static_cast<unsigned>(u));
        out += hex;
    }
    }
}

}  // namespace

void AppendJsonString(std::string &out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            AppendAscii(out, text[i]);
            ++i;
            continue;
        }
        std::size_t bad = 1;
        std::size_t length = Utf8Sequence(text, i, bad);
        if (length == 0) {
            out += "\\ufffd";
            i += bad;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out.push_back('"');
}

}  // namespace xmlsift_text
