#include "output_sink.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace xmlsift_cli {

void OutputSink::Write(std::string_view text) {
    for (char c : text) Put(c);
}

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

}  // namespace

void OutputSink::WriteJsonString(std::string_view text) {
    Put('"');
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            PutJsonAscii(text[i]);
            ++i;
            continue;
        }
        std::size_t bad = 1;
        std::size_t length = Utf8Sequence(text, i, bad);
        if (length == 0) {
            Write("\\ufffd");  // not UTF-8: the replacement character
            i += bad;
        } else {
            Write(text.substr(i, length));
            i += length;
        }
    }
    Put('"');
}

void OutputSink::PutJsonEscape(char c) {
    Put('\\');
    switch (c) {
    case '"': Put('"'); break;
    case '\\': Put('\\'); break;
    case '\n': Put('n'); break;
    case '\t': Put('t'); break;
    case '\r': Put('r'); break;
    case '\b': Put('b'); break;
    case '\f': Put('f'); break;
    default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        for (const char *p = hex; *p != 0; ++p) Put(*p);
    }
    }
}

void OutputSink::Flush() {
    if (used_ != 0) last_ = buffer_[used_ - 1];
    std::size_t done = 0;
    while (done < used_ && !failed_) {
        ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            errno_ = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += used_;
    used_ = 0;
}

}  // namespace xmlsift_cli
