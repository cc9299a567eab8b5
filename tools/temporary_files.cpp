/*
 * Keeps a process-wide list of temporary file names, so that a signal or std::terminate can remove
 * them. Names enter through RegisterTemporary or MakeRegisteredTemporary and leave through
 * UnregisterTemporary or RemoveTemporaries. Each slot is an atomic pointer that is swapped out
 * whole, so just one caller gets a given name. The progress flags are shared with the handlers in
 * the same way.
 */
#include "temporary_files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace xmlsift_cli {
namespace {

// Fixed slots, so that a handler can walk them without locks or allocation.
constexpr int Slots = 4096;
// Null marks a free slot; otherwise it owns a malloc'd path.
std::atomic<char *> slots[Slots];
std::atomic<bool> progressShown{false};
std::atomic<bool> progressPlain{false};
std::terminate_handler previousTerminate = nullptr;
constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// Uses write and not stdio, since a signal handler may not call stdio functions.
void ClearProgress() {
    if (!progressShown.load()) return;
    // A line of blanks where the terminal cannot erase to the end of the line.
    static const char plain[] = "\r                                                                              \r";
    static const char erase[] = "\r\033[K";
    if (progressPlain.load()) (void)!::write(2, plain, sizeof plain - 1);
    else (void)!::write(2, erase, sizeof erase - 1);
    progressShown.store(false);
}

void OnSignal(int number) {
    RemoveTemporaries();
    ClearProgress();
    // The signal is blocked while its handler runs, so the one raised next is delivered on return,
    // with the default action. The parent then sees a death by that signal.
    std::signal(number, SIG_DFL);
    ::raise(number);
}

void OnTerminate() {
    RemoveTemporaries();
    ClearProgress();
    if (previousTerminate != nullptr) previousTerminate();
    std::abort();
}

}  // namespace

void InstallCleanup() {
    for (int number : CleanupSignals) {
        struct sigaction action {};
        action.sa_handler = &OnSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    // Call this once: a second call would make OnTerminate its own predecessor.
    previousTerminate = std::set_terminate(&OnTerminate);
}

int RegisterTemporary(const std::string &path) {
    char *copy = static_cast<char *>(std::malloc(path.size() + 1));
    if (copy == nullptr) return -1;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    for (int i = 0; i < Slots; ++i) {
        // Reset on each turn, because a failed exchange overwrites it with the pointer it found.
        char *expected = nullptr;
        if (slots[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;
}

int MakeRegisteredTemporary(char *nameTemplate, int *slot) {
    sigset_t held, previous;
    sigemptyset(&held);
    for (int number : CleanupSignals) sigaddset(&held, number);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    int fd = ::mkostemp(nameTemplate, O_CLOEXEC);
    // Saved because the calls that follow may change errno before the caller reads it.
    int error = errno;
    *slot = fd >= 0 ? RegisterTemporary(nameTemplate) : -1;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

void UnregisterTemporary(int slot) {
    if (slot < 0 || slot >= Slots) return;
    // Gets null if RemoveTemporaries took the name first, and free accepts that. A cleared slot
    // can be reused at once, so pass each slot number back a single time.
    std::free(slots[slot].exchange(nullptr));
}

void RemoveTemporaries() {
    for (auto &slot : slots) {
        // The path is not freed, as free may not be called from a signal handler.
        char *path = slot.exchange(nullptr);
        if (path != nullptr) ::unlink(path);
    }
}

void SetProgressShown(bool shown, bool plainTerminal) {
    // Stored before the shown flag, so that a handler which sees the line as shown also sees the
    // matching terminal kind.
    progressPlain.store(plainTerminal);
    progressShown.store(shown);
}

std::string TemporaryFolder() {
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != 0 ? dir : "/tmp";
}

int AnonymousTemporaryFile() {
    std::string folder = TemporaryFolder();
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // On failure, for instance on a file system without O_TMPFILE, the named way below is tried.
    if (fd >= 0) return fd;
#endif
    // No unnamed files here: a name, removed at once (and listed meanwhile).
    std::string pattern = folder + "/xmlsift.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.data());
    return fd;
}

}  // namespace xmlsift_cli
