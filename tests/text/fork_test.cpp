// Forks while other threads extract: a child inherits the library's locks in
// whatever state the parent's threads left them, and must still extract.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "xmlsift_text.h"

#if defined(__SANITIZE_ADDRESS__)
#define XMLSIFT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XMLSIFT_ASAN 1
#endif
#endif

namespace {

const std::string Document = "<doc><p>one two</p><p>three</p></doc>";

int Ignore(void *, const char *, size_t) { return 0; }

// A slow reader: the filter's stream open reads through it, so the threads
// below hold the options' lock much of the time.
struct SlowReader {
    const std::string *bytes;
    size_t at = 0;
};
long long ReadSlowly(void *user, void *data, size_t size) {
    auto *reader = static_cast<SlowReader *>(user);
    ::usleep(100);
    size_t n = std::min<size_t>({size, 7, reader->bytes->size() - reader->at});
    std::memcpy(data, reader->bytes->data() + reader->at, n);
    reader->at += n;
    return static_cast<long long>(n);
}

bool Extract(uint32_t windowKib, bool exact, bool slowly) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.windowKib = windowKib;
    options.exact = exact;
    XsTextCallbacks callbacks{};
    callbacks.text = Ignore;
    XsTextResult result{};
    if (!slowly) return XsTextExtractMemory(Document.data(), Document.size(), &options, &callbacks, &result) == XS_TEXT_OK;
    SlowReader reader{&Document};
    XsTextDocument *doc = nullptr;
    if (XsTextOpenReader(&doc, ReadSlowly, &reader, &options, &result) != XS_TEXT_OK) return false;
    int32_t status = XsTextRun(doc, &callbacks, &result);
    XsTextClose(doc);
    return status == XS_TEXT_OK && result.characters > 0;
}

// Waits for the child up to the deadline; kills it past that.
enum class Ending { Passed, Failed, Hung };
Ending Await(pid_t child, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ending::Passed : Ending::Failed;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return Ending::Hung;
        }
        ::usleep(200);
    }
}

TEST(TextFork, ChildrenForkedDuringExtractionsExtract) {
#ifdef XMLSIFT_ASAN
    // The sanitizer's own allocator holds its locks across a fork: a child
    // waits on them whatever this library does.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread wants other options than the last open left, so
            // that opens take the lock for writing as well as for reading.
            for (int i = 0; !done.load(); ++i)
                if (!Extract(t % 2 == 0 ? 4 : 8, i % 2 == 0, t < 2)) ++failures;
        });
    int passed = 0, failed = 0, hung = 0;
    for (int i = 0; i < 300 && hung == 0; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0) << std::strerror(errno);
        if (child == 0) ::_exit(Extract(16, i % 2 == 0, false) && Extract(32, true, false) ? 0 : 1);
        switch (Await(child, std::chrono::seconds(5))) {
        case Ending::Passed: ++passed; break;
        case Ending::Failed: ++failed; break;
        case Ending::Hung: ++hung; break;
        }
    }
    done = true;
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(hung, 0) << "after " << passed << " children that extracted";
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
