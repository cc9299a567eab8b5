// A buffered writer over a file descriptor, or into output kept until its
// turn (kept_output.h): the host writes text in pieces as the filter
// produces it and never keeps a whole large document.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json_string.h"
#include "kept_output.h"

namespace xmlsift_cli {

class OutputSink {
public:
    explicit OutputSink(int fd) : fd_(fd) {}
    explicit OutputSink(KeptOutput *kept) : fd_(-1), kept_(kept) {}
    // The same sink for another kept output (the last one's bytes were
    // flushed into it): a worker's documents share one buffer rather than
    // each allocating its own.
    void Restart(KeptOutput *kept) {
        used_ = 0;
        kept_ = kept;
        written_ = 0;
        last_ = 0;
        failed_ = false;
        errno_ = 0;
    }
    ~OutputSink() { Flush(); }
    OutputSink(const OutputSink &) = delete;
    OutputSink &operator=(const OutputSink &) = delete;

    void Put(char c) {
        if (used_ == sizeof(buffer_)) [[unlikely]] return FlushAndPut(c);
        buffer_[used_++] = c;
    }
    // The bytes of a memoised UTF-8 form: the length (1 to 7) in the low byte,
    // then the bytes in order.
    void PutPacked(uint64_t packed) {
        if (sizeof(buffer_) - used_ < 8) [[unlikely]] Flush();
        std::size_t length = packed & 0xFF;
        if constexpr (std::endian::native == std::endian::little) {
            uint64_t bytes = packed >> 8;
            std::memcpy(buffer_ + used_, &bytes, sizeof bytes);
        } else {
            for (std::size_t i = 0; i < length; ++i) buffer_[used_ + i] = static_cast<char>(packed >> (8 * (i + 1)));
        }
        used_ += length;
    }
    void Write(std::string_view text);
    // Writes text with the escapes a JSON string needs.
    void WriteJsonString(std::string_view text);
    void PutJsonAscii(char c) {
        if (!xmlsift_text::JsonEscaped(static_cast<unsigned char>(c))) [[likely]] Put(c);
        else PutJsonEscape(c);
    }
    __attribute__((noinline)) void Flush();

    // The last byte written, 0 before any: whether the output ends a line.
    char Last() const { return used_ != 0 ? buffer_[used_ - 1] : last_; }
    bool Failed() const { return failed_; }
    int ErrorNumber() const { return errno_; }
    uint64_t BytesWritten() const { return written_ + used_; }
    // Room left in the buffer; a piece of DirectBytes or more is written
    // past it, at once.
    std::size_t Room() const { return sizeof(buffer_) - used_; }
    static constexpr std::size_t DirectBytes = 32 * 1024;

private:
    void PutJsonEscape(char c);
    // Writes the bytes to the descriptor, all of them unless it fails; counted as written either way.
    void WriteOut(const char *bytes, std::size_t size);
    // Out of line, so that Put saves nothing around a call it rarely makes.
    __attribute__((noinline)) void FlushAndPut(char c) {
        Flush();
        buffer_[used_++] = c;
    }

    int fd_;
    KeptOutput *kept_ = nullptr;
    std::size_t used_ = 0;
    uint64_t written_ = 0;
    char last_ = 0;
    bool failed_ = false;
    int errno_ = 0;
    char buffer_[64 * 1024];
};

}  // namespace xmlsift_cli
