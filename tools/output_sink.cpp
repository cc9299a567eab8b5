#include "output_sink.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "json_string.h"

namespace xmlsift_cli {

void OutputSink::Write(std::string_view text) {
    // A piece of half the buffer or more (a run of text, which ends at a
    // character and so is often a few bytes short of 64 KiB) goes out as it
    // is, once what waits before it has: the same bytes in the same order,
    // copied once fewer.
    if (text.size() >= DirectBytes) {
        Flush();
        last_ = text.back();
        WriteOut(text.data(), text.size());
        return;
    }
    while (!text.empty()) {
        if (used_ == sizeof(buffer_)) Flush();
        std::size_t n = std::min(text.size(), sizeof(buffer_) - used_);
        std::memcpy(buffer_ + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
}

void OutputSink::WriteJsonString(std::string_view text) {
    xmlsift_text::WriteJsonString(text, [this](std::string_view piece) { Write(piece); });
}

void OutputSink::PutJsonEscape(char c) {
    char room[6];
    Write(xmlsift_text::JsonEscape(static_cast<unsigned char>(c), room));
}

void OutputSink::Flush() {
    if (used_ != 0) last_ = buffer_[used_ - 1];
    WriteOut(buffer_, used_);
    used_ = 0;
}

void OutputSink::WriteOut(const char *bytes, std::size_t size) {
    if (kept_ != nullptr) {
        if (size != 0 && !failed_ && !Keep(*kept_, bytes, size)) {
            failed_ = true;
            errno_ = errno;
        }
        written_ += size;
        return;
    }
    std::size_t done = 0;
    while (done < size && !failed_) {
        ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            errno_ = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += size;
}

}  // namespace xmlsift_cli
