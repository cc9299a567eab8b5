/*
 * Appends text to a string as a quoted JSON string. ASCII goes byte by byte through AppendAscii,
 * which escapes what JSON requires, while longer sequences are measured by Utf8Sequence and copied
 * unchanged when valid.
 */
#include "json_string.h"

#include "utf8_sequence.h"

#include <cstdio>

namespace xmlsift_text {
namespace {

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
        // The backslash is already written, so only the rest follows: byte 0x1f gives u001f.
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
            // Written as an ASCII escape, once for each bad stretch; bad says how many bytes to
            // skip and starts at 1.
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
