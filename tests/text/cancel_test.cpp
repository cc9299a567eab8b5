// XsTextCancel from another thread and from inside callbacks, over sources
// that never end or stall; and threads that end inside a callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "xmlsift_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// A read callback that never ends: an opened element, then letters for ever.
long long Endless(void *, void *data, size_t size) {
    static const char head[] = "<a>";
    std::memset(data, 'x', size);
    std::memcpy(data, head, std::min(size, sizeof head - 1));
    return static_cast<long long>(size);
}

struct Watch {
    XsTextDocument *doc = nullptr;
    uint64_t cancelAt = 0;  // progress: cancel once this many bytes are read
    int texts = 0, warnings = 0, progresses = 0, afterCancel = 0;
    bool cancelled = false;
};

void Note(Watch *w) {
    if (w->cancelled) ++w->afterCancel;
}

void OnProgress(void *user, uint64_t bytes) {
    auto *w = static_cast<Watch *>(user);
    Note(w);
    ++w->progresses;
    if (w->cancelAt != 0 && bytes >= w->cancelAt && !w->cancelled) {
        w->cancelled = true;
        XsTextCancel(w->doc);
    }
}

int OnText(void *user, const char *, size_t) {
    auto *w = static_cast<Watch *>(user);
    Note(w);
    ++w->texts;
    if (w->cancelAt == 0 && !w->cancelled) {
        w->cancelled = true;
        XsTextCancel(w->doc);
    }
    return 0;
}

int OnWarning(void *user, const char *) {
    auto *w = static_cast<Watch *>(user);
    Note(w);
    ++w->warnings;
    return 0;
}

XsTextCallbacks CallbacksFor(Watch *w) {
    XsTextCallbacks callbacks{};
    callbacks.user = w;
    callbacks.text = &OnText;
    callbacks.warning = &OnWarning;
    callbacks.progress = &OnProgress;
    return callbacks;
}

TEST(TextCancel, FromProgressOnASourceThatNeverEnds) {
    // A read callback, and a character device read through its descriptor
    // (repair mode drops its NULs: no text callback ever comes).
    for (bool device : {false, true})
    for (uint32_t exact : {0u, 1u}) {
        XsTextOptions options;
        XsTextOptionsInit(&options);
        options.exact = exact;
        Watch w;
        w.cancelAt = 4u << 20;
        ASSERT_EQ(device ? XsTextOpenPath(&w.doc, "/dev/zero", &options, nullptr)
                         : XsTextOpenReader(&w.doc, &Endless, nullptr, &options, nullptr),
                  XS_TEXT_OK);
        XsTextCallbacks callbacks = CallbacksFor(&w);
        XsTextResult result;
        EXPECT_EQ(XsTextRun(w.doc, &callbacks, &result), XS_TEXT_STOPPED) << result.message;
        EXPECT_EQ(result.status, XS_TEXT_STOPPED);
        EXPECT_TRUE(w.cancelled);
        EXPECT_EQ(w.afterCancel, 0) << "no callback after a cancel";
        EXPECT_LT(result.bytes, 8u << 20);
        XsTextClose(w.doc);
    }
}

TEST(TextCancel, FromTheTextCallbackNoFurtherCallbackNotEvenAWarning) {
    // Text for many runs, converted with bytes that have no character (a
    // warning at the end of the document).
    std::string doc = "<a>";
    for (int i = 0; i < 20000; ++i) doc += "line of text \x81\x81\n";
    doc += "</a>";
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.encoding = "ascii";
    Watch w;
    ASSERT_EQ(XsTextOpenMemory(&w.doc, doc.data(), doc.size(), &options, nullptr), XS_TEXT_OK);
    XsTextCallbacks callbacks = CallbacksFor(&w);
    XsTextResult result;
    EXPECT_EQ(XsTextRun(w.doc, &callbacks, &result), XS_TEXT_STOPPED);
    EXPECT_EQ(w.texts, 1);
    EXPECT_EQ(w.warnings, 0);
    EXPECT_EQ(w.afterCancel, 0);
    XsTextClose(w.doc);

    // The same document not cancelled warns: the warning above was held back.
    Watch full;
    full.cancelled = true;  // the text callback leaves it alone
    ASSERT_EQ(XsTextOpenMemory(&full.doc, doc.data(), doc.size(), &options, nullptr), XS_TEXT_OK);
    callbacks = CallbacksFor(&full);
    EXPECT_EQ(XsTextRun(full.doc, &callbacks, &result), XS_TEXT_OK);
    EXPECT_GT(full.texts, 1);
    EXPECT_EQ(full.warnings, 1);
    XsTextClose(full.doc);
}

TEST(TextCancel, BeforeTheRunAndWithNull) {
    XsTextCancel(nullptr);
    static const char doc[] = "<a>text</a>";
    Watch w;
    w.cancelled = true;
    ASSERT_EQ(XsTextOpenMemory(&w.doc, doc, sizeof doc - 1, nullptr, nullptr), XS_TEXT_OK);
    XsTextCancel(w.doc);
    XsTextCallbacks callbacks = CallbacksFor(&w);
    XsTextResult result;
    EXPECT_EQ(XsTextRun(w.doc, &callbacks, &result), XS_TEXT_STOPPED);
    EXPECT_EQ(w.afterCancel, 0);
    XsTextClose(w.doc);
}

// A FIFO whose writer gives a little and then stalls; the writer's end stays
// open until the test is done.
class StalledFifo {
public:
    StalledFifo() {
        char folder[] = "/tmp/xmlsift-cancel-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        path_ = folder_ + "/fifo";
        if (::mkfifo(path_.c_str(), 0600) != 0) path_.clear();
    }
    ~StalledFifo() {
        if (writer_.joinable()) writer_.join();
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }
    const std::string &Path() const { return path_; }
    // Opens the writing end (on a thread: opening a FIFO waits for its reader) and writes the start.
    void Start() {
        writer_ = std::thread([this] {
            fd_ = ::open(path_.c_str(), O_WRONLY);
            static const char start[] = "<a>text that stops ";
            if (fd_ >= 0 && ::write(fd_, start, sizeof start - 1) < 0) return;
        });
    }
    void Finish() {
        if (writer_.joinable()) writer_.join();
    }

private:
    std::string folder_, path_;
    int fd_ = -1;
    std::thread writer_;
};

TEST(TextCancel, FromAnotherThreadWhileAFifosWriterStalls) {
    StalledFifo fifo;
    ASSERT_FALSE(fifo.Path().empty());
    fifo.Start();
    Watch w;
    w.cancelled = true;
    // Opening waits for the first bytes, which come.
    ASSERT_EQ(XsTextOpenPath(&w.doc, fifo.Path().c_str(), nullptr, nullptr), XS_TEXT_OK);
    fifo.Finish();
    Clock::time_point cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelled = Clock::now();
        XsTextCancel(w.doc);
    });
    XsTextCallbacks callbacks = CallbacksFor(&w);
    callbacks.progress = nullptr;  // the watch's counters belong to this thread
    callbacks.text = nullptr;
    callbacks.warning = nullptr;
    XsTextResult result;
    int32_t status = XsTextRun(w.doc, &callbacks, &result);
    Clock::time_point returned = Clock::now();
    canceller.join();
    EXPECT_EQ(status, XS_TEXT_STOPPED) << result.message;
    // Bounded by the wait's wake-up, not by the writer (which never writes again).
    EXPECT_LT(returned - cancelled, std::chrono::seconds(2));
    XsTextClose(w.doc);
}

// ---- a thread that ends inside a callback ------------------------------------

enum class EndIn { Text, Progress, Read, Property, Warning };

struct Feed {
    const std::string *doc;
    size_t at;
    bool endHere;
};

struct Ending {
    EndIn where;
    XsTextDocument *handle = nullptr;  // closed by the thread that joins
    Feed feed{};
};

[[noreturn]] void EndThread() { pthread_exit(nullptr); }

int EndOnText(void *user, const char *, size_t) {
    if (static_cast<Ending *>(user)->where == EndIn::Text) EndThread();
    return 0;
}
void EndOnProgress(void *user, uint64_t) {
    if (static_cast<Ending *>(user)->where == EndIn::Progress) EndThread();
}
int EndOnProperty(void *user, const char *, const char *) {
    if (static_cast<Ending *>(user)->where == EndIn::Property) EndThread();
    return 0;
}
int EndOnWarning(void *user, const char *) {
    if (static_cast<Ending *>(user)->where == EndIn::Warning) EndThread();
    return 0;
}

long long FeedRead(void *user, void *data, size_t size) {
    auto *feed = static_cast<Feed *>(user);
    if (feed->endHere && feed->at > 0) EndThread();
    size_t n = std::min(size, feed->doc->size() - feed->at);
    std::memcpy(data, feed->doc->data() + feed->at, n);
    feed->at += n;
    return static_cast<long long>(n);
}

void *RunEnding(void *arg) {
    auto *ending = static_cast<Ending *>(arg);
    static const std::string doc = [] {
        std::string d = "<a><?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"x\"/>"
                        "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
        for (int i = 0; i < 40000; ++i) d += "<p>words of text</p>\n";
        return d + "\x81</a>";
    }();
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.xmp = XS_TEXT_XMP_PROPERTIES;
    if (ending->where == EndIn::Warning) options.encoding = "ascii";
    Feed feed{&doc, 0, ending->where == EndIn::Read};
    ending->feed = feed;  // outlives the thread, as the handle does
    XsTextDocument *&handle = ending->handle;
    if (XsTextOpenReader(&handle, &FeedRead, &ending->feed, &options, nullptr) != XS_TEXT_OK) return nullptr;
    XsTextCallbacks callbacks{};
    callbacks.user = ending;
    callbacks.text = &EndOnText;
    callbacks.progress = &EndOnProgress;
    callbacks.property = &EndOnProperty;
    callbacks.warning = &EndOnWarning;
    XsTextRun(handle, &callbacks, nullptr);
    return arg;  // reached only when the thread did not end in a callback
}

TEST(TextCancel, AThreadThatEndsInsideACallbackUnwindsThroughTheLibrary) {
    for (EndIn where : {EndIn::Text, EndIn::Progress, EndIn::Read, EndIn::Property, EndIn::Warning}) {
        Ending ending{where};
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, &RunEnding, &ending), 0);
        void *returned = &ending;
        ASSERT_EQ(pthread_join(thread, &returned), 0);
        // pthread_exit(nullptr) ended it: the run did not finish, and the process lives on.
        EXPECT_EQ(returned, nullptr) << static_cast<int>(where);
        XsTextClose(ending.handle);
    }
}

}  // namespace
