// Output that must wait for its place in a line, such as the properties of a
// JSON object, which come while its text is still being written: kept as
// kept_output.h keeps it (in memory while small) and copied out when its
// place comes.
#pragma once

#include <memory>
#include <string>

#include "kept_output.h"
#include "output_sink.h"

namespace xmlsift_cli {

class DeferredOutput {
public:
    DeferredOutput() = default;
    ~DeferredOutput();
    DeferredOutput(const DeferredOutput &) = delete;
    DeferredOutput &operator=(const DeferredOutput &) = delete;

    // The sink to write to, made at the first call; null (error set) when it
    // has failed.
    OutputSink *Sink();
    bool Empty() const { return sink_ == nullptr || sink_->BytesWritten() == 0; }
    // Appends everything written so far to out; false (error set) on failure.
    bool CopyInto(OutputSink &out);
    const std::string &Error() const { return error_; }

private:
    KeptOutput kept_;
    std::unique_ptr<OutputSink> sink_;
    std::string error_;
};

}  // namespace xmlsift_cli
