#include "standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace xmlsift_cli {
namespace {

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// Opens /dev/null until it lands on fd (the lowest free descriptor is taken,
// so the lower closed ones are filled first by the caller's order).
void Fill(int fd, int flags) {
    int got = ::open("/dev/null", flags);
    if (got >= 0 && got != fd) {
        ::dup2(got, fd);
        ::close(got);
    }
}

}  // namespace

StandardDescriptors SecureStandardDescriptors() {
    StandardDescriptors found;
    found.inputClosed = IsClosed(0);
    found.outputClosed = IsClosed(1);
    found.errorClosed = IsClosed(2);
    if (found.inputClosed) Fill(0, O_WRONLY);
    if (found.outputClosed) Fill(1, O_RDONLY);
    if (found.errorClosed) Fill(2, O_WRONLY);
    return found;
}

}  // namespace xmlsift_cli
