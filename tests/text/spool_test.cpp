// The bound on copies of inputs that cannot be read at will: its sizes said
// exactly, one bound for all copies at once, bytes given back at close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "xmlsift_text.h"

namespace {

// A document of exactly size bytes, read through a callback a little at a time.
struct Reader {
    std::string bytes;
    size_t at = 0;
};
long long ReadSome(void *user, void *data, size_t size) {
    auto *reader = static_cast<Reader *>(user);
    size_t n = std::min<size_t>({size, 1000, reader->bytes.size() - reader->at});
    std::memcpy(data, reader->bytes.data() + reader->at, n);
    reader->at += n;
    return static_cast<long long>(n);
}
std::string DocumentOf(size_t size) {
    std::string doc = "<doc>";
    while (doc.size() + 19 < size) doc += "<p>words</p>\n";
    doc.resize(size - 6, ' ');
    return doc + "</doc>";
}

int Ignore(void *, const char *, size_t) { return 0; }

struct Spooled {
    Reader reader;
    XsTextDocument *doc = nullptr;
    XsTextResult result{};
    int32_t status = -1;
};
// Opens and runs the document; it stays open (its copy held) until Close.
void RunSpooled(Spooled *s, size_t size) {
    s->reader.bytes = DocumentOf(size);
    XsTextOptions options;
    XsTextOptionsInit(&options);
    ASSERT_EQ(XsTextOpenReader(&s->doc, ReadSome, &s->reader, &options, &s->result), XS_TEXT_OK) << s->result.message;
    XsTextCallbacks callbacks{};
    callbacks.text = Ignore;
    s->status = XsTextRun(s->doc, &callbacks, &s->result);
}

struct LimitFor {
    explicit LimitFor(uint64_t bytes) { XsTextSetSpoolLimit(bytes); }
    ~LimitFor() { XsTextSetSpoolLimit(0); }
};

TEST(TextSpool, AnInputLongerThanTheBoundSaysTheBoundExactly) {
    const struct {
        uint64_t limit;
        const char *said;
    } cases[] = {{1, "(1 byte in "}, {1536, "(1536 bytes in "}, {3072, "(3 KiB in "}, {2u << 20, "(2 MiB in "}};
    for (const auto &c : cases) {
        LimitFor limit(c.limit);
        Spooled s;
        RunSpooled(&s, 3 << 20);
        EXPECT_EQ(s.status, XS_TEXT_ERROR_READ) << c.limit;
        std::string message = s.result.message;
        EXPECT_NE(message.find("is longer than the spool for such input allows " + std::string(c.said)), std::string::npos)
            << message;
        EXPECT_NE(message.find("; XsTextSetSpoolLimit sets it)"), std::string::npos) << message;
        XsTextClose(s.doc);
    }
}

// Two copies of 60 KiB under a bound of 100 KiB: one at a time they fit; at
// once on one thread the second cannot wait for the first, and says so; on
// another thread it waits until the first is closed.
TEST(TextSpool, OneBoundForAllCopiesAtOnceWithBytesGivenBack) {
    LimitFor limit(100 << 10);
    {
        Spooled first, second;
        RunSpooled(&first, 60 << 10);
        EXPECT_EQ(first.status, XS_TEXT_OK) << first.result.message;
        XsTextClose(first.doc);
        RunSpooled(&second, 60 << 10);
        EXPECT_EQ(second.status, XS_TEXT_OK) << "the first copy's bytes given back: " << second.result.message;
        XsTextClose(second.doc);
    }
    {
        Spooled first, second;
        RunSpooled(&first, 60 << 10);
        RunSpooled(&second, 60 << 10);
        EXPECT_EQ(second.status, XS_TEXT_ERROR_READ);
        std::string message = second.result.message;
        EXPECT_NE(message.find("with the other such inputs read at the same time"), std::string::npos) << message;
        EXPECT_NE(message.find("(100 KiB in "), std::string::npos) << message;
        EXPECT_NE(message.find(" for all at once, 40 KiB of them this input's; XsTextSetSpoolLimit sets it)"),
                  std::string::npos)
            << message;
        XsTextClose(second.doc);
        XsTextClose(first.doc);
    }
    {
        Spooled first, second;
        RunSpooled(&first, 60 << 10);
        ASSERT_EQ(first.status, XS_TEXT_OK);
        std::atomic<bool> secondDone{false};
        std::thread other([&] {
            RunSpooled(&second, 60 << 10);
            secondDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(secondDone.load()) << "the second copy waits for room";
        XsTextClose(first.doc);
        other.join();
        EXPECT_EQ(second.status, XS_TEXT_OK) << second.result.message;
        XsTextClose(second.doc);
    }
}

// A copy waiting for room that others hold stops as soon as its run is
// cancelled, with no error of its own, while the others stay open.
TEST(TextSpool, ACopyWaitingForRoomStopsWhenCancelled) {
    LimitFor limit(100 << 10);
    Spooled first, second;
    RunSpooled(&first, 60 << 10);
    ASSERT_EQ(first.status, XS_TEXT_OK);
    second.reader.bytes = DocumentOf(60 << 10);
    XsTextOptions options;
    XsTextOptionsInit(&options);
    std::atomic<XsTextDocument *> opened{nullptr};
    std::thread other([&] {
        // The open copies what fits; the run then waits for room.
        XsTextCallbacks callbacks{};
        callbacks.text = Ignore;
        if (XsTextOpenReader(&second.doc, ReadSome, &second.reader, &options, &second.result) != XS_TEXT_OK) return;
        opened = second.doc;
        second.status = XsTextRun(second.doc, &callbacks, &second.result);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (opened.load() == nullptr && second.result.status == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(opened.load(), nullptr) << second.result.message;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XsTextCancel(opened.load());
    auto cancelled = std::chrono::steady_clock::now();
    other.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5)) << "the wait saw the cancel";
    EXPECT_EQ(second.status, XS_TEXT_STOPPED) << second.result.message;
    XsTextClose(second.doc);
    XsTextClose(first.doc);
}

}  // namespace
