/*
 * Spools bytes through an OutputSink into an anonymous temporary file, then replays that file into
 * another sink. Sink() creates both on first use, and CopyInto() flushes before it reads back. A
 * failed creation stays in error_, so later Sink() calls return null without retrying.
 */
#include "deferred_output.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "temporary_files.h"

namespace xmlsift_cli {

DeferredOutput::~DeferredOutput() {
    // Built on fd_, the sink goes while that descriptor is still open.
    sink_.reset();
    if (fd_ >= 0) ::close(fd_);
}

OutputSink *DeferredOutput::Sink() {
    if (sink_ != nullptr) return sink_.get();
    if (!error_.empty()) return nullptr;
    fd_ = AnonymousTemporaryFile();
    if (fd_ < 0) {
        error_ = std::string("cannot make a temporary file in ") + TemporaryFolder() + ": " + std::strerror(errno);
        return nullptr;
    }
    sink_ = std::make_unique<OutputSink>(fd_);
    return sink_.get();
}

bool DeferredOutput::CopyInto(OutputSink &out) {
    if (sink_ == nullptr) return error_.empty();
    sink_->Flush();
    if (sink_->Failed()) {
        error_ = std::string("cannot keep the output in ") + TemporaryFolder() + ": " +
                 std::strerror(sink_->ErrorNumber());
        return false;
    }
    char buffer[64 * 1024];
    for (off_t at = 0;;) {
        // Reading at an explicit offset leaves the descriptor's own file position unmoved.
        ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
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
