/*
 * Gathers output in a sink over kept_ and later replays it into another sink, from memory or from
 * the file it went to; once CopyInto has set error_, Sink returns null.
 */
#include "deferred_output.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "temporary_files.h"

namespace xmlsift_cli {

DeferredOutput::~DeferredOutput() {
    // The sink holds a pointer to kept_, so it must be gone before Release.
    sink_.reset();
    Release(kept_);
}

OutputSink *DeferredOutput::Sink() {
    if (!error_.empty()) return nullptr;
    if (sink_ == nullptr) sink_ = std::make_unique<OutputSink>(&kept_);
    return sink_.get();
}

bool DeferredOutput::CopyInto(OutputSink &out) {
    if (sink_ == nullptr) return error_.empty();
    // Bytes still buffered in the sink would be missing from kept_, and a failed last write would
    // go unnoticed.
    sink_->Flush();
    if (sink_->Failed()) {
        error_ = std::string("cannot keep the output in ") + TemporaryFolder() + ": " +
                 std::strerror(sink_->ErrorNumber());
        return false;
    }
    if (kept_.fd < 0) {
        out.Write(kept_.bytes);
        return true;
    }
    char buffer[64 * 1024];
    for (off_t at = 0;;) {
        // pread takes its own offset, leaving the descriptor's file position unmoved.
        ssize_t n = ::pread(kept_.fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = std::string("cannot read back the output kept in ") + TemporaryFolder() + ": " +
                     std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        out.Write(std::string_view(buffer, static_cast<std::size_t>(n)));
        at += n;
    }
}

}  // namespace xmlsift_cli
