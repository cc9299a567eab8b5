#include "output_sink.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace xmlsift_cli {

void OutputSink::Write(std::string_view text) {
    for (char c : text) Put(c);
}

void OutputSink::WriteJsonString(std::string_view text) {
    Put('"');
    for (char c : text) PutJsonAscii(c);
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
