// An input that cannot be read at will (standard input, a pipe, a FIFO, a
// character device) is copied into an unnamed temporary file as the filter
// reads it, so that the filter can seek back over what it has read. The copy
// is bounded: all spools of the run together take at most the spool limit,
// by default half the space free in the temporary folder when the first
// spool began, so that no input can fill the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace xmlsift_cli {

// Bytes; 0 (the default) for half the free space of the temporary folder.
void SetSpoolLimit(uint64_t bytes);

class InputSpool {
public:
    // Over an open source; the source is not closed by the spool. Null with
    // error in plain words when no temporary file can be made.
    static std::unique_ptr<InputSpool> Create(int source, std::string &error);
    ~InputSpool();
    InputSpool(const InputSpool &) = delete;
    InputSpool &operator=(const InputSpool &) = delete;

    // Copies from the source until the spool holds the bytes before offset,
    // the source ends, or it fails (Failed, Error). True when offset is reached.
    bool FillTo(uint64_t offset);

    int Fd() const { return fd_; }
    uint64_t Size() const { return size_; }
    bool Ended() const { return ended_; }
    bool Failed() const { return !error_.empty(); }
    const std::string &Error() const { return error_; }

private:
    InputSpool(int source, int fd) : source_(source), fd_(fd) {}

    int source_;
    int fd_;
    uint64_t size_ = 0;
    bool ended_ = false;
    std::string error_;
};

}  // namespace xmlsift_cli
