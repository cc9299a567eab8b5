// JSON strings of UTF-8 text, written one way for the trace's characters and
// property values and for the command line's JSON lines: quotes, backslashes
// and controls escaped, each maximal ill-formed UTF-8 subpart as U+FFFD.
// Header only: the command line writes with it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utf8_sequence.h"

namespace xmlsift_text {

// Whether the byte goes into a JSON string as an escape.
inline bool JsonEscaped(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The escape of such a byte: \" \\ \n \t \r \b \f, else \u00XX.
inline std::string_view JsonEscape(unsigned char c, char (&room)[6]) {
    char named = c == '"' ? '"' : c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\t' ? 't'
               : c == '\r' ? 'r' : c == '\b' ? 'b' : c == '\f' ? 'f' : 0;
    room[0] = '\\';
    if (named != 0) {
        room[1] = named;
        return {room, 2};
    }
    static constexpr char Hex[] = "0123456789abcdef";
    room[1] = 'u';
    room[2] = room[3] = '0';
    room[4] = Hex[c >> 4];
    room[5] = Hex[c & 0xF];
    return {room, 6};
}

// text as a JSON string, its quotes included, handed to put(piece) piece by piece.
template <class Put>
void WriteJsonString(std::string_view text, Put &&put) {
    put(std::string_view("\""));
    WalkUtf8(
        text,
        [&](std::string_view piece) {
            std::size_t from = 0;
            for (std::size_t i = 0; i < piece.size(); ++i) {
                auto c = static_cast<unsigned char>(piece[i]);
                if (!JsonEscaped(c)) continue;
                char room[6];
                put(piece.substr(from, i - from));
                put(JsonEscape(c, room));
                from = i + 1;
            }
            put(piece.substr(from));
        },
        [&] { put(std::string_view("\\ufffd")); });
    put(std::string_view("\""));
}

inline void AppendJsonString(std::string &out, std::string_view text) {
    WriteJsonString(text, [&](std::string_view piece) { out.append(piece); });
}

}  // namespace xmlsift_text
