// A buffered writer over a file descriptor: the host writes text in pieces
// as the filter produces it and never keeps a whole document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xmlsift_cli {

class OutputSink {
public:
    explicit OutputSink(int fd) : fd_(fd) {}
    ~OutputSink() { Flush(); }
    OutputSink(const OutputSink &) = delete;
    OutputSink &operator=(const OutputSink &) = delete;

    void Put(char c) {
        if (used_ == sizeof(buffer_)) Flush();
        buffer_[used_++] = c;
        last_ = c;
    }
    void Write(std::string_view text);
    // Writes text with the escapes a JSON string needs.
    void WriteJsonString(std::string_view text);
    void PutJsonAscii(char c) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && c != '"' && c != '\\') {
            Put(c);
        } else {
            PutJsonEscape(c);
        }
    }
    void Flush();

    // The last byte written, 0 before any: whether the output ends a line.
    char Last() const { return last_; }
    bool Failed() const { return failed_; }
    int ErrorNumber() const { return errno_; }
    uint64_t BytesWritten() const { return written_ + used_; }

private:
    void PutJsonEscape(char c);

    int fd_;
    std::size_t used_ = 0;
    uint64_t written_ = 0;
    char last_ = 0;
    bool failed_ = false;
    int errno_ = 0;
    char buffer_[64 * 1024];
};

}  // namespace xmlsift_cli
