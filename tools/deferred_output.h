// Output that must wait for its place in a line, such as the properties of a
// JSON object, which come while its text is still being written: kept in an
// unnamed temporary file rather than in memory, and copied out when its
// place comes.
#pragma once

#include <memory>
#include <string>

#include "output_sink.h"

namespace xmlsift_cli {

class DeferredOutput {
public:
    DeferredOutput() = default;
    ~DeferredOutput();
    DeferredOutput(const DeferredOutput &) = delete;
    DeferredOutput &operator=(const DeferredOutput &) = delete;

    // The sink to write to, made at the first call; null (error set) when no
    // temporary file can be made.
    OutputSink *Sink();
    bool Empty() const { return sink_ == nullptr || sink_->BytesWritten() == 0; }
    // Appends everything written so far to out; false (error set) on failure.
    bool CopyInto(OutputSink &out);
    const std::string &Error() const { return error_; }

private:
    int fd_ = -1;
    std::unique_ptr<OutputSink> sink_;
    std::string error_;
};

}  // namespace xmlsift_cli
