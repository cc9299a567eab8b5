// A document read in ranges, by threads or as pieces joined, makes exactly
// the callbacks of one serial read: generated documents with every kind of
// markup, quoted value, comment, CDATA section, packet and character across
// cuts placed at every byte, in both layouts, both read modes, the packet
// modes, and UTF-8, UTF-16 and Shift_JIS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "xmlsift_text.h"

namespace {

// Every callback, in order, in one string; run boundaries included.
struct Calls {
    std::string log;
    XsTextResult result{};
    int32_t status = 0;
};

int OnStart(void *user, const XsTextStart *start) {
    static_cast<Calls *>(user)->log += std::string("\x01S ") + start->charset + " " + start->used + "\x01";
    return 0;
}
int OnText(void *user, const char *utf8, size_t length) {
    auto *calls = static_cast<Calls *>(user);
    calls->log += "\x01T";
    calls->log.append(utf8, length);
    return 0;
}
int OnProperty(void *user, const char *name, const char *value) {
    static_cast<Calls *>(user)->log += std::string("\x01P ") + name + "=" + value + "\x01";
    return 0;
}
int OnPacket(void *user, const XsTextPacket *packet) {
    static_cast<Calls *>(user)->log += "\x01K " + std::to_string(packet->number) + " " + std::to_string(packet->end) +
                                       " " + std::to_string(packet->offset) + " " + std::to_string(packet->length) +
                                       " " + std::to_string(packet->at) + " " +
                                       std::string(reinterpret_cast<const char *>(packet->bytes), packet->count) +
                                       "\x01";
    return 0;
}
int OnWarning(void *user, const char *message) {
    static_cast<Calls *>(user)->log += std::string("\x01W ") + message + "\x01";
    return 0;
}

XsTextCallbacks CallbacksFor(Calls *calls) {
    XsTextCallbacks callbacks{};
    callbacks.user = calls;
    callbacks.start = &OnStart;
    callbacks.text = &OnText;
    callbacks.property = &OnProperty;
    callbacks.packet = &OnPacket;
    callbacks.warning = &OnWarning;
    return callbacks;
}

struct Reading {
    uint32_t layout = XS_TEXT_LAYOUT_READABLE;
    uint32_t exact = 0;
    uint32_t xmp = XS_TEXT_XMP_NONE;
    uint32_t windowKib = 1;
    const char *attributes = nullptr;
    const char *skip = nullptr;
    const char *only = nullptr;
};

XsTextDocument *Open(const std::string &bytes, const Reading &how) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.layout = how.layout;
    options.exact = how.exact;
    options.xmp = how.xmp;
    options.windowKib = how.windowKib;
    XsTextDocument *doc = nullptr;
    EXPECT_EQ(XsTextOpenMemory(&doc, bytes.data(), bytes.size(), &options, nullptr), XS_TEXT_OK);
    if (doc != nullptr && how.layout == XS_TEXT_LAYOUT_READABLE) {
        EXPECT_EQ(XsTextSetSelection(doc, how.attributes, how.skip, how.only, nullptr), XS_TEXT_OK);
    }
    return doc;
}

void Finish(Calls &calls) {
    const XsTextResult &r = calls.result;
    calls.log += "\x01R " + std::to_string(calls.status) + " " + std::to_string(r.bytes) + " " +
                 std::to_string(r.characters) + " " + std::to_string(r.warnings) + " " + std::to_string(r.packets) +
                 " " + r.declared + " " + r.used + " " + r.charset + " " + r.message;
}

// threads 0: serially.
Calls Threads(const std::string &bytes, const Reading &how, uint32_t threads, uint64_t block) {
    setenv("XMLSIFT_TEXT_BLOCK_BYTES", std::to_string(block).c_str(), 1);
    Calls calls;
    XsTextDocument *doc = Open(bytes, how);
    if (doc == nullptr) return calls;
    EXPECT_EQ(XsTextSetThreads(doc, threads, nullptr), XS_TEXT_OK);
    XsTextCallbacks callbacks = CallbacksFor(&calls);
    calls.status = XsTextRun(doc, &callbacks, &calls.result);
    XsTextClose(doc);
    unsetenv("XMLSIFT_TEXT_BLOCK_BYTES");
    Finish(calls);
    return calls;
}

// The ranges [0, cuts[0]), [cuts[0], cuts[1]) ... each read as a piece by a document of its own.
Calls Pieces(const std::string &bytes, const Reading &how, const std::vector<uint64_t> &cuts) {
    std::vector<void *> pieces;
    std::vector<size_t> sizes;
    uint64_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        uint64_t to = i < cuts.size() ? cuts[i] : bytes.size();
        XsTextDocument *doc = Open(bytes, how);
        void *piece = nullptr;
        size_t size = 0;
        EXPECT_EQ(XsTextReadPiece(doc, from, to, &piece, &size, nullptr), XS_TEXT_OK);
        XsTextClose(doc);
        pieces.push_back(piece);
        sizes.push_back(size);
        from = to;
    }
    Calls calls;
    XsTextDocument *doc = Open(bytes, how);
    XsTextCallbacks callbacks = CallbacksFor(&calls);
    calls.status = XsTextRunPieces(doc, pieces.data(), sizes.data(), pieces.size(), &callbacks, &calls.result);
    XsTextClose(doc);
    for (void *piece : pieces) XsTextPieceFree(piece);
    Finish(calls);
    return calls;
}

// Markup of every kind, each with line ends, quotes, "<" and ">" inside,
// declared entities, a packet, characters of one to four bytes, CR LF.
std::string Body(bool wide) {
    std::string e = wide ? "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80" : "\x93\xFA\x96\x7B kana";
    return "<!DOCTYPE doc [\n<!ENTITY who \"the <b>world</b>\">\n<!ENTITY  two 'a\r\nb'>\n]>\n"
           "<doc xmlns:w=\"urn:w\">\r\n<p class='a > b' title=\"x\ny\">Hello &who; and &two; " + e + "</p>\r\n"
           "<!-- a comment with <p>tags</p> and\n\"quotes' -- and > signs -->\n"
           "<p>before<![CDATA[ raw <b>text</b>\n ]] > ]]>after &amp; &#233;&#x1F600; &unknown;</p>\n"
           "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "<dc:format>text/xml</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>\n"
           "<pre>  keep\n   this  </pre><w:t>inline <b>bold</b><i>it</i></w:t>\t<br/>tail\r\n"
           "<skipme>gone <p>too</p></skipme><p a=\"1\" b='2'>attrs</p><?pi some > thing?>\n"
           "<table><tr><td>c1</td><td>c2</td></tr></table>\n" + e + "\n</doc>\n";
}

std::string Utf16Le(const std::string &utf8) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n == 2) cp = c & 0x1F;
        if (n == 3) cp = c & 0x0F;
        if (n == 4) cp = c & 0x07;
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        auto unit = [&](uint32_t u) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        };
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

struct Sample {
    const char *name;
    std::string bytes;
};

std::vector<Sample> Samples() {
    return {
        {"utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Body(true)},
        {"utf-16", Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + Body(true))},
        {"shift_jis", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n" + Body(false)},
    };
}

std::vector<Reading> Readings() {
    std::vector<Reading> readings;
    for (uint32_t layout : {XS_TEXT_LAYOUT_READABLE, XS_TEXT_LAYOUT_LINES})
        for (uint32_t exact : {0u, 1u})
            for (uint32_t xmp : {XS_TEXT_XMP_NONE, XS_TEXT_XMP_OBJECT, XS_TEXT_XMP_PROPERTIES}) {
                Reading how;
                how.layout = layout;
                how.exact = exact;
                how.xmp = xmp;
                readings.push_back(how);
            }
    Reading selected;
    selected.attributes = "class,title";
    selected.skip = "skipme";
    readings.push_back(selected);
    selected.only = "p";
    readings.push_back(selected);
    return readings;
}

std::string Describe(const Sample &sample, const Reading &how) {
    return std::string(sample.name) + " layout " + std::to_string(how.layout) + " exact " + std::to_string(how.exact) +
           " xmp " + std::to_string(how.xmp) + (how.attributes != nullptr ? " selected" : "") +
           (how.only != nullptr ? " only" : "");
}

// Blocks of one byte put a cut at every byte; the others join ranges of
// every length with each other, on 1 to 16 threads.
TEST(ParallelRead, ThreadsGiveTheSerialCallsWhereverTheCutsFall) {
    for (const Sample &sample : Samples()) {
        for (const Reading &how : Readings()) {
            Calls serial = Threads(sample.bytes, how, 0, 0);
            ASSERT_EQ(serial.status, XS_TEXT_OK) << Describe(sample, how);
            uint32_t threads = 1;
            for (uint64_t block : {1, 2, 3, 5, 8, 13, 50, 333}) {
                threads = threads % 16 + 1;
                Calls parallel = Threads(sample.bytes, how, threads + 1, block);
                ASSERT_EQ(parallel.log, serial.log) << Describe(sample, how) << " block " << block;
            }
        }
    }
}

TEST(ParallelRead, PiecesGiveTheSerialCallsWhereverTheCutsFall) {
    for (const Sample &sample : Samples()) {
        for (const Reading &how : Readings()) {
            Calls serial = Threads(sample.bytes, how, 0, 0);
            for (uint64_t step : {1, 7, 64, 500}) {
                std::vector<uint64_t> cuts;
                for (uint64_t at = step; at < sample.bytes.size(); at += step) cuts.push_back(at);
                Calls joined = Pieces(sample.bytes, how, cuts);
                ASSERT_EQ(joined.log, serial.log) << Describe(sample, how) << " step " << step;
            }
        }
    }
}

// Documents cut short inside every kind of markup, CDATA with line ends
// (whose breaks the filter does not consult) among them: the end and its
// warning are the serial ones wherever the last cut falls.
TEST(ParallelRead, DocumentsCutShortEndAsSerially) {
    const std::string starts[] = {"<doc><p>text\n</p><![CDATA[line\nline\r\nline", "<doc><p>a</p>\n<!-- comment\nmore",
                                  "<doc>\n<p title=\"open\nvalue", "<doc>\n<?pi data\nmore", "<doc>\n<p>one\n<p>two\n",
                                  "<!DOCTYPE d [\n<!ENTITY e 'x'>\n"};
    for (const std::string &doc : starts) {
        for (uint32_t exact : {0u, 1u}) {
            for (uint32_t layout : {XS_TEXT_LAYOUT_READABLE, XS_TEXT_LAYOUT_LINES}) {
                Reading how;
                how.exact = exact;
                how.layout = layout;
                Calls serial = Threads(doc, how, 0, 0);
                for (uint64_t block : {1, 2, 3, 5, 7}) {
                    EXPECT_EQ(Threads(doc, how, 4, block).log, serial.log) << doc << " block " << block;
                    std::vector<uint64_t> cuts;
                    for (uint64_t at = block; at < doc.size(); at += block) cuts.push_back(at);
                    EXPECT_EQ(Pieces(doc, how, cuts).log, serial.log) << doc << " pieces of " << block;
                }
            }
        }
    }
}

// One comment across the whole document: no range ever agrees with the one
// before it, and the true reading goes on through all of them.
TEST(ParallelRead, ADocumentWhereNoRangeAgreesIsReadOnByTheTrueReading) {
    std::string doc = "<doc><p>start</p><!--";
    for (int i = 0; i < 2000; ++i) doc += "<p>not text ";
    doc += "--><p>end</p></doc>\n";
    for (uint32_t layout : {XS_TEXT_LAYOUT_READABLE, XS_TEXT_LAYOUT_LINES}) {
        Reading how;
        how.layout = layout;
        Calls serial = Threads(doc, how, 0, 0);
        for (uint64_t block : {1000, 4096}) {
            EXPECT_EQ(Threads(doc, how, 8, block).log, serial.log);
            EXPECT_EQ(Pieces(doc, how, {block, 2 * block, 3 * block}).log, serial.log);
        }
    }
}

// The machine's own XML files, a few MB of them one after another in one
// document (which is then no longer well-formed: all the better), read by
// threads in blocks that put cuts all over them.
TEST(ParallelRead, TheMachinesFilesInOneDocumentReadAsSerially) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const char *folder : {"/usr/share/xml", "/usr/share/mime", "/usr/share/maven-repo", "/usr/share/help"}) {
        auto options = std::filesystem::directory_options::skip_permission_denied;
        for (std::filesystem::recursive_directory_iterator it(folder, options, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file(error) && it->path().extension() == ".xml") files.push_back(it->path());
        }
    }
    if (files.empty()) GTEST_SKIP() << "no XML files on this machine";
    std::sort(files.begin(), files.end());
    std::string joined;
    for (const auto &path : files) {
        std::ifstream in(path, std::ios::binary);
        joined.append(std::istreambuf_iterator<char>(in), {});
        if (joined.size() > 4 * 1024 * 1024) break;
    }
    for (uint32_t layout : {XS_TEXT_LAYOUT_READABLE, XS_TEXT_LAYOUT_LINES}) {
        Reading how;
        how.layout = layout;
        how.windowKib = 16;
        Calls serial = Threads(joined, how, 0, 0);
        for (auto [threads, block] : {std::pair{15u, uint64_t{4093}}, std::pair{8u, uint64_t{65536}}}) {
            EXPECT_EQ(Threads(joined, how, threads, block).log, serial.log) << "layout " << layout << " block " << block;
        }
    }
}

// A file that shrinks or grows after it was opened is read as a serial read
// of it would be, with the same warnings and counts.
TEST(ParallelRead, AFileThatChangesSizeIsReadAsSerially) {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "<p>line " + std::to_string(i) + " of text</p>\n";
    const std::string path = ::testing::TempDir() + "/xmlsift-changing.xml";
    for (auto change : {std::pair{false, size_t{10000}}, std::pair{false, size_t{150000}}, std::pair{true, size_t{0}}}) {
        const bool grows = change.first;
        const size_t shrinkTo = change.second;
        auto read = [&](uint32_t threads) {
            {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out << "<doc>" << body << "</doc>\n";
            }
            setenv("XMLSIFT_TEXT_BLOCK_BYTES", "30000", 1);
            XsTextOptions options;
            XsTextOptionsInit(&options);
            options.layout = XS_TEXT_LAYOUT_LINES;
            XsTextDocument *doc = nullptr;
            EXPECT_EQ(XsTextOpenPath(&doc, path.c_str(), &options, nullptr), XS_TEXT_OK);
            if (grows) {
                std::ofstream out(path, std::ios::binary | std::ios::app);
                out << "<p>appended</p>\n";
            } else {
                std::filesystem::resize_file(path, shrinkTo);
            }
            XsTextSetThreads(doc, threads, nullptr);
            Calls calls;
            XsTextCallbacks callbacks = CallbacksFor(&calls);
            calls.status = XsTextRun(doc, &callbacks, &calls.result);
            XsTextClose(doc);
            unsetenv("XMLSIFT_TEXT_BLOCK_BYTES");
            Finish(calls);
            return calls.log;
        };
        std::string serial = read(0);
        EXPECT_EQ(read(8), serial) << (grows ? "grows" : "shrinks to ") << shrinkTo;
        EXPECT_EQ(serial.find(grows ? "appended" : "line 19999") != std::string::npos, grows) << shrinkTo;
    }
    std::filesystem::remove(path);
}

// In exact mode a character 0 is an end-of-data break to the host, and the
// read goes on past it unless the input has ended: the text is the
// document's, wherever the filter's windows fall, and read in ranges the
// same. NULs at a window's last byte and first, in a row, after references
// the filter looks past to the end of the data, and as the last byte.
TEST(ParallelRead, ACharacterZeroEndsNoTextWhereverTheWindowsFall) {
    std::string doc = "<doc>";
    for (int i = 0; doc.size() < 150000; ++i) doc += "<p>paragraph " + std::to_string(i) + "</p>\n";
    // References, each of which the filter looks past to the end of its window.
    doc += "<p>a & c &x &#1 &#x4" + std::string(30, '\r') + std::string(40, '\0') + "</p>\n";
    for (int i = 0; i < 100; ++i) doc += "<p>line " + std::to_string(i) + "</p>\n";
    doc += "<p>the last words</p></doc>\n";
    for (size_t at : {size_t{700}, size_t{1023}, size_t{2048}, size_t{3071}, size_t{65535}, size_t{65536},
                      size_t{100001}, size_t{100002}, doc.size() - 40, doc.size() - 30, doc.size() - 1}) {
        doc[at] = '\0';
    }
    doc.push_back('\0');
    for (uint32_t layout : {XS_TEXT_LAYOUT_READABLE, XS_TEXT_LAYOUT_LINES}) {
        Reading how;
        how.layout = layout;
        how.exact = 1;
        Calls serial = Threads(doc, how, 0, 0);
        EXPECT_NE(serial.log.find("the last words"), std::string::npos) << "layout " << layout;
        for (uint32_t windowKib : {2u, 3u, 64u, 256u}) {
            Reading other = how;
            other.windowKib = windowKib;
            EXPECT_EQ(Threads(doc, other, 0, 0).log, serial.log) << "layout " << layout << " window " << windowKib;
        }
        for (auto [threads, block] : {std::pair{4u, uint64_t{1000}}, std::pair{8u, uint64_t{4099}},
                                      std::pair{3u, uint64_t{50000}}}) {
            EXPECT_EQ(Threads(doc, how, threads, block).log, serial.log) << "layout " << layout << " block " << block;
        }
        std::vector<uint64_t> cuts;
        for (uint64_t at = 7777; at < doc.size(); at += 7777) cuts.push_back(at);
        EXPECT_EQ(Pieces(doc, how, cuts).log, serial.log) << "layout " << layout;
    }
}

// A callback that asks to stop, or cancels, ends the run at the same call
// as a serial read, with the same status and counts.
struct Stopping {
    Calls calls;
    XsTextDocument *doc = nullptr;
    int runs = 0;
    int stopAt = 3;
    bool cancel = false;
};

int StopAtRun(void *user, const char *utf8, size_t length) {
    auto *stopping = static_cast<Stopping *>(user);
    stopping->calls.log += "\x01T";
    stopping->calls.log.append(utf8, length);
    if (++stopping->runs < stopping->stopAt) return 0;
    if (!stopping->cancel) return 1;
    XsTextCancel(stopping->doc);
    return 0;
}

// The run of a document whose text callback stops (or cancels) at its
// stopAt-th run: serially (threads 0), by threads, or joined from pieces of
// the block's size.
Calls StoppedRead(const std::string &doc, const Reading &how, int stopAt, bool cancel, uint32_t threads,
                  uint64_t block, bool pieces = false) {
    setenv("XMLSIFT_TEXT_BLOCK_BYTES", std::to_string(block).c_str(), 1);
    Stopping stopping;
    stopping.cancel = cancel;
    stopping.stopAt = stopAt;
    stopping.doc = Open(doc, how);
    XsTextCallbacks callbacks{};
    callbacks.user = &stopping;
    callbacks.text = &StopAtRun;
    std::vector<void *> made;
    std::vector<size_t> sizes;
    for (uint64_t from = 0; pieces && from < doc.size(); from += block) {
        XsTextDocument *reader = Open(doc, how);
        made.emplace_back();
        sizes.emplace_back();
        EXPECT_EQ(XsTextReadPiece(reader, from, std::min<uint64_t>(from + block, doc.size()), &made.back(),
                                  &sizes.back(), nullptr),
                  XS_TEXT_OK);
        XsTextClose(reader);
    }
    if (pieces) {
        std::vector<const void *> given(made.begin(), made.end());
        stopping.calls.status = XsTextRunPieces(stopping.doc, given.data(), sizes.data(), given.size(), &callbacks,
                                                &stopping.calls.result);
    } else {
        XsTextSetThreads(stopping.doc, threads, nullptr);
        stopping.calls.status = XsTextRun(stopping.doc, &callbacks, &stopping.calls.result);
    }
    for (void *piece : made) XsTextPieceFree(piece);
    XsTextClose(stopping.doc);
    unsetenv("XMLSIFT_TEXT_BLOCK_BYTES");
    Finish(stopping.calls);
    return stopping.calls;
}

TEST(ParallelRead, AStopOrACancelEndsTheRunWhereASerialReadEnds) {
    std::string doc = "<doc>";
    for (int i = 0; i < 100000; ++i) doc += "<p>paragraph " + std::to_string(i) + "</p>\n";
    doc += "</doc>";
    for (bool cancel : {false, true}) {
        std::string serial;
        for (uint32_t threads : {0u, 8u}) {
            Reading how;
            how.layout = XS_TEXT_LAYOUT_LINES;
            Calls stopped = StoppedRead(doc, how, 3, cancel, threads, 100000);
            EXPECT_EQ(stopped.status, XS_TEXT_STOPPED);
            if (threads == 0) serial = stopped.log;
            else EXPECT_EQ(stopped.log, serial) << (cancel ? "cancelled" : "stopped");
        }
    }
}

// Pieces that do not cover the document, or are not pieces, are refused.
TEST(ParallelRead, PiecesThatDoNotCoverTheDocumentAreRefused) {
    std::string doc = "<doc><p>one</p>\n<p>two</p></doc>";
    Reading how;
    XsTextDocument *reader = Open(doc, how);
    void *first = nullptr, *second = nullptr;
    size_t firstSize = 0, secondSize = 0;
    ASSERT_EQ(XsTextReadPiece(reader, 0, 10, &first, &firstSize, nullptr), XS_TEXT_OK);
    ASSERT_EQ(XsTextReadPiece(reader, 12, doc.size(), &second, &secondSize, nullptr), XS_TEXT_OK);
    XsTextClose(reader);
    const void *gap[] = {first, second};
    size_t gapSizes[] = {firstSize, secondSize};
    const void *short_[] = {first};
    std::string junk = "not a piece at all, not at all";
    const void *bad[] = {junk.data()};
    size_t badSize[] = {junk.size()};
    for (auto [pieces, sizes, count] : {std::tuple{gap, gapSizes, size_t{2}}, std::tuple{short_, gapSizes, size_t{1}},
                                        std::tuple{bad, badSize, size_t{1}}}) {
        XsTextDocument *doc2 = Open(doc, how);
        XsTextResult result{};
        EXPECT_EQ(XsTextRunPieces(doc2, pieces, sizes, count, nullptr, &result), XS_TEXT_ERROR_ARGUMENT);
        XsTextClose(doc2);
    }
    // Whole pieces, joined with a document opened with another packet mode or of another size.
    void *rest = nullptr;
    size_t restSize = 0;
    reader = Open(doc, how);
    ASSERT_EQ(XsTextReadPiece(reader, 10, doc.size(), &rest, &restSize, nullptr), XS_TEXT_OK);
    XsTextClose(reader);
    const void *whole[] = {first, rest};
    size_t wholeSizes[] = {firstSize, restSize};
    Reading other = how;
    other.xmp = XS_TEXT_XMP_PROPERTIES;
    for (auto [bytes, opened] : {std::pair{doc, how}, std::pair{doc, other}, std::pair{doc + " ", how}}) {
        XsTextDocument *doc2 = Open(bytes, opened);
        XsTextResult result{};
        EXPECT_EQ(XsTextRunPieces(doc2, whole, wholeSizes, 2, nullptr, &result),
                  opened.xmp == how.xmp && bytes.size() == doc.size() ? XS_TEXT_OK : XS_TEXT_ERROR_ARGUMENT);
        XsTextClose(doc2);
    }
    XsTextPieceFree(rest);
    XsTextPieceFree(first);
    XsTextPieceFree(second);
}

// The calls of a piece refer to the document's bytes: a file rewritten with
// other bytes of the same size since its pieces were read refuses them.
TEST(ParallelRead, PiecesOfAFileChangedSinceAreRefused) {
    const std::string path = ::testing::TempDir() + "/xmlsift-pieces-changed.xml";
    auto write = [&](const char *word) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "<doc><p>" << word << "</p>\n<p>two</p></doc>";
    };
    auto open = [&] {
        XsTextDocument *doc = nullptr;
        EXPECT_EQ(XsTextOpenPath(&doc, path.c_str(), nullptr, nullptr), XS_TEXT_OK);
        return doc;
    };
    write("one");
    XsTextDocument *reader = open();
    void *pieces[2] = {nullptr, nullptr};
    size_t sizes[2] = {0, 0};
    ASSERT_EQ(XsTextReadPiece(reader, 0, 12, &pieces[0], &sizes[0], nullptr), XS_TEXT_OK);
    ASSERT_EQ(XsTextReadPiece(reader, 12, 32, &pieces[1], &sizes[1], nullptr), XS_TEXT_OK);
    XsTextClose(reader);
    const std::filesystem::file_time_type readAt = std::filesystem::last_write_time(path);
    for (bool changed : {false, true}) {
        if (changed) {
            write("six");
            std::filesystem::last_write_time(path, readAt + std::chrono::seconds(1));
        }
        XsTextDocument *doc = open();
        Calls calls;
        XsTextCallbacks callbacks = CallbacksFor(&calls);
        const void *given[] = {pieces[0], pieces[1]};
        calls.status = XsTextRunPieces(doc, given, sizes, 2, &callbacks, &calls.result);
        XsTextClose(doc);
        Finish(calls);
        EXPECT_EQ(calls.status, changed ? XS_TEXT_ERROR_ARGUMENT : XS_TEXT_OK);
        EXPECT_EQ(calls.log.find("one") != std::string::npos, !changed);
        EXPECT_EQ(calls.log.find("six"), std::string::npos);
    }
    XsTextPieceFree(pieces[0]);
    XsTextPieceFree(pieces[1]);
    std::filesystem::remove(path);
}


// Documents the range threads lay out themselves (the lines layout, no
// entities declared): text runs longer than a block and split across cuts,
// references of every kind, lone surrogates, tabs, blanks of "/" in tags,
// line ends (CR LF too) at the cuts, CDATA, comments and values with line
// ends, in UTF-8, UTF-16, Shift_JIS and a single-byte set.
std::string LaidOutBody(const std::string &word, int paragraphs) {
    std::string body = "<doc>\r\n";
    for (int i = 0; i < paragraphs; ++i) {
        body += "<p n='" + std::to_string(i) + " > x\ny'>";
        for (int k = 0; k < 40 + i % 7 * 400; ++k) body += word + (k % 5 == 0 ? " &amp; &#233;&#x4E2D;" : " ");
        body += "&#xD800;x&#x1F600;\t<br/>tail<![CDATA[ raw\nline ]]>&lt;</p>\r\n";
        if (i % 3 == 0) body += "<!-- a\ncomment -->\n<?pi data\nmore?>\n\n";
    }
    return body + "</doc>\n";
}

// Declared entities (references that expand and ones that stay as
// written, with their warnings), and elements left open at a cut end: the
// host's own state that the ranges' text must carry over.
std::string WithEntities(std::string body, bool cutShort) {
    for (std::size_t at = 0; (at = body.find("tail<", at)) != std::string::npos; at += 40)
        body.insert(at, at % 3 == 0 ? "&who; " : "&unknown; <q><r>deep</r> ");
    if (cutShort) body.resize(body.size() * 2 / 3);
    return "<!DOCTYPE doc SYSTEM \"ext.dtd\" [\n<!ENTITY who \"the <b>world</b>\">\n]>\n" + body;
}

std::vector<Sample> LaidOutSamples() {
    return {
        {"utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                      LaidOutBody("w\xC3\xA9rd \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", 40)},
        {"utf-16",
         Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + LaidOutBody("w\xC3\xA9rd \xE6\x97\xA5", 20))},
        {"shift_jis", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n" + LaidOutBody("\x93\xFA\x96\x7B kana", 25)},
        {"windows-1252",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n" + LaidOutBody("caf\xE9 na\xEFve \x80", 25)},
        {"entities", WithEntities(LaidOutBody("w\xC3\xA9rd \xE6\x97\xA5", 25), false)},
        {"entities, cut short", WithEntities(LaidOutBody("w\xC3\xA9rd", 25), true)},
    };
}

TEST(ParallelRead, RangeThreadsLayOutTheSerialTextOfTheLinesLayout) {
    for (const Sample &sample : LaidOutSamples()) {
        for (uint32_t exact : {0u, 1u}) {
            Reading how;
            how.layout = XS_TEXT_LAYOUT_LINES;
            how.exact = exact;
            Calls serial = Threads(sample.bytes, how, 0, 0);
            ASSERT_EQ(serial.status, XS_TEXT_OK) << sample.name;
            for (auto [threads, block] : {std::pair{2u, uint64_t{499}}, std::pair{5u, uint64_t{1000}},
                                          std::pair{16u, uint64_t{4099}}, std::pair{8u, uint64_t{40000}},
                                          std::pair{3u, uint64_t{70001}}}) {
                EXPECT_EQ(Threads(sample.bytes, how, threads, block).log, serial.log)
                    << sample.name << " exact " << exact << " block " << block;
            }
            for (uint64_t step : {4099u, 30011u}) {
                std::vector<uint64_t> cuts;
                for (uint64_t at = step; at < sample.bytes.size(); at += step) cuts.push_back(at);
                EXPECT_EQ(Pieces(sample.bytes, how, cuts).log, serial.log)
                    << sample.name << " exact " << exact << " pieces of " << step;
            }
        }
    }
}

// A stop asked by any run of such text, whether the break after it is
// near, a long paragraph away, or inside CDATA (which the filter reads on
// through): the read ends at the serial call, with the serial count of
// characters. (A cancel ends a serial read at its next input read too,
// which a read in ranges does not know.)
TEST(ParallelRead, AStopInsideLaidOutTextEndsWhereASerialReadEnds) {
    const std::string doc = LaidOutSamples()[0].bytes;
    Reading how;
    how.layout = XS_TEXT_LAYOUT_LINES;
    for (int stopAt = 1;; ++stopAt) {
        const std::string serial = StoppedRead(doc, how, stopAt, false, 0, 1).log;
        EXPECT_EQ(StoppedRead(doc, how, stopAt, false, 8, 30000).log, serial) << "stopped at run " << stopAt;
        if (serial.find("\x01R 0") != std::string::npos) break;  // the document has fewer runs
    }
}

// A stop asked while the filter is inside CDATA, whose breaks it does not
// consult: a serial read goes on to the first break after the section, and
// so does a read in ranges (whose recorded calls alone do not show where a
// section ends), by threads and by pieces, in both layouts.
TEST(ParallelRead, AStopInsideCdataEndsWhereASerialReadEnds) {
    std::string doc = "<doc>\n";
    for (int i = 0; i < 3; ++i) {
        doc += "<p>" + std::string(60000 + i * 7000, 'a') + "</p>\n<p><![CDATA[";
        for (int k = 0; k < 3000; ++k) doc += "line " + std::to_string(k) + " <raw>\n";
        doc += "]]> after</p>\n<p>next</p>\n";
    }
    doc += "</doc>\n";
    for (uint32_t layout : {XS_TEXT_LAYOUT_READABLE, XS_TEXT_LAYOUT_LINES}) {
        for (int stopAt : {1, 2, 3, 4}) {
            Reading how;
            how.layout = layout;
            auto read = [&](uint32_t threads, uint64_t block, bool pieces) {
                return StoppedRead(doc, how, stopAt, false, threads, block, pieces).log;
            };
            const std::string serial = read(0, 1, false);
            for (uint64_t block : {4099u, 30011u}) {
                const std::string what = "layout " + std::to_string(layout) + " stop " + std::to_string(stopAt);
                EXPECT_EQ(read(6, block, false), serial) << what << " block " << block;
                EXPECT_EQ(read(0, block, true), serial) << what << " pieces " << block;
            }
        }
    }
}

// A run ends only where the next character does not fit, whichever path
// the characters took (references, a native set's characters, text runs):
// the run ends of a read in ranges follow from the text alone.
int KeepRun(void *user, const char *utf8, size_t length) {
    static_cast<std::vector<std::string> *>(user)->emplace_back(utf8, length);
    return 0;
}

TEST(ParallelRead, EveryTextRunHoldsAllTheWholeCharactersThatFit) {
    std::string references = "<doc>", latin = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<doc>";
    for (int i = 0; i < 150000; ++i) {
        references += i % 3 == 0 ? "&#x4E2D;" : i % 3 == 1 ? "&#233;" : "a";
        latin += i % 2 == 0 ? "\xE9" : "\x80";
    }
    for (const std::string &doc : {references + "</doc>", latin + "</doc>", LaidOutSamples()[2].bytes}) {
        for (uint32_t threads : {0u, 4u}) {
            setenv("XMLSIFT_TEXT_BLOCK_BYTES", "30011", 1);
            XsTextOptions options;
            XsTextOptionsInit(&options);
            options.layout = XS_TEXT_LAYOUT_LINES;
            XsTextDocument *document = nullptr;
            ASSERT_EQ(XsTextOpenMemory(&document, doc.data(), doc.size(), &options, nullptr), XS_TEXT_OK);
            XsTextSetThreads(document, threads, nullptr);
            std::vector<std::string> runs;
            XsTextCallbacks callbacks{};
            callbacks.user = &runs;
            callbacks.text = &KeepRun;
            XsTextResult result;
            EXPECT_EQ(XsTextRun(document, &callbacks, &result), XS_TEXT_OK);
            XsTextClose(document);
            unsetenv("XMLSIFT_TEXT_BLOCK_BYTES");
            ASSERT_GT(runs.size(), 2u);
            for (size_t i = 0; i + 1 < runs.size(); ++i) {
                const auto lead = static_cast<unsigned char>(runs[i + 1][0]);
                const size_t next = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                EXPECT_GT(runs[i].size() + next, size_t{65536}) << "run " << i << " of " << runs.size();
            }
        }
    }
}

}  // namespace
