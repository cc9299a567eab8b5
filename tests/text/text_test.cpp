// The host library's C interface: the sources, the callbacks, the result,
// failures as statuses, stops, and documents on many threads at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <algorithm>
#include <unistd.h>
#include <utility>
#include <vector>

#include "xmlsift_text.h"

namespace {

std::string Example(const std::string &name) { return std::string(XMLSIFT_EXAMPLES) + "/" + name; }

// Binary mode keeps every byte as stored, which the tests need when they compare sizes and packet
// offsets. A file that cannot be opened gives an empty string rather than an error.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the callbacks saw, in order: text as it came, "<LF>" for a line end
// when the lineEnd callback is set, and the other calls as tagged lines.
struct Seen {
    std::string text;
    // The byte length of each text call, in order. The "<LF>" marks that OnLineEnd adds to text
    // have no entry here, so the lengths add up to text.size() only while that callback is not
    // set.
    std::vector<size_t> runs;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<std::string> warnings;
    // The bytes of all packet pieces joined, whichever packet they belong to; with one packet in
    // the document this is that packet.
    std::string packet;
    // The structs are copied as they came, pointer included, so after the run the tests read only
    // their numbers (offset, length, number, end).
    std::vector<XsTextPacket> pieces;
    // The initial value of declared tells a document that never started from one that started
    // without a declared encoding, which OnStart stores as "(none)".
    std::string declared = "(not started)", used, charset;
    size_t stopAfterRuns = 0;  // nonzero: the text callback asks to stop at this run
    size_t lineEnds = 0;
};

int OnStart(void *user, const XsTextStart *start) {
    auto *seen = static_cast<Seen *>(user);
    seen->declared = start->declared != nullptr ? start->declared : "(none)";
    seen->used = start->used;
    seen->charset = start->charset;
    return 0;
}
// Records the run first and answers afterwards, so the run that asks to stop is still in text and
// runs. With stopAfterRuns 0 the answer is always 0; with 1 the first call already answers 1.
int OnText(void *user, const char *utf8, size_t length) {
    auto *seen = static_cast<Seen *>(user);
    seen->text.append(utf8, length);
    seen->runs.push_back(length);
    return seen->stopAfterRuns != 0 && seen->runs.size() >= seen->stopAfterRuns;
}
int OnLineEnd(void *user) {
    auto *seen = static_cast<Seen *>(user);
    seen->text += "<LF>";
    ++seen->lineEnds;
    return 0;
}
int OnProperty(void *user, const char *name, const char *value) {
    static_cast<Seen *>(user)->properties.emplace_back(name, value);
    return 0;
}
int OnPacket(void *user, const XsTextPacket *packet) {
    auto *seen = static_cast<Seen *>(user);
    seen->packet.append(reinterpret_cast<const char *>(packet->bytes), packet->count);
    seen->pieces.push_back(*packet);
    return 0;
}
int OnWarning(void *user, const char *message) {
    static_cast<Seen *>(user)->warnings.emplace_back(message);
    return 0;
}

// The struct keeps a bare pointer to seen, so seen must outlive the run. Members not set here,
// such as trace, stay null. Without lineEnds the line ends arrive inside the text as "\n", and
// runs then covers the whole text.
XsTextCallbacks CallbacksFor(Seen *seen, bool lineEnds = false) {
    XsTextCallbacks callbacks{};
    callbacks.user = seen;
    callbacks.start = &OnStart;
    callbacks.text = &OnText;
    callbacks.lineEnd = lineEnds ? &OnLineEnd : nullptr;
    callbacks.property = &OnProperty;
    callbacks.packet = &OnPacket;
    callbacks.warning = &OnWarning;
    return callbacks;
}

XsTextOptions Options(uint32_t xmp = XS_TEXT_XMP_NONE, uint32_t exact = 0, uint32_t window = 0) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.xmp = xmp;
    options.exact = exact;
    options.windowKib = window;
    options.layout = XS_TEXT_LAYOUT_LINES;  // what these tests assert is the lines layout
    return options;
}

// Runs a document that is expected to succeed. The check is an EXPECT because an ASSERT cannot be
// used in a function that returns a value: after a failure the caller still gets whatever was
// seen. A null result means the caller does not need it, and a local one takes its place for the
// message.
Seen ExtractMemory(const std::string &bytes, const XsTextOptions &options, XsTextResult *result = nullptr) {
    Seen seen;
    XsTextCallbacks callbacks = CallbacksFor(&seen);
    XsTextResult local;
    XsTextResult *out = result != nullptr ? result : &local;
    EXPECT_EQ(XsTextExtractMemory(bytes.data(), bytes.size(), &options, &callbacks, out), XS_TEXT_OK) << out->message;
    return seen;
}

TEST(TextHost, TextOfAnExampleWithItsEncodings) {
    XsTextOptions options = Options();
    Seen seen;
    XsTextCallbacks callbacks = CallbacksFor(&seen);
    XsTextResult result;
    ASSERT_EQ(XsTextExtractPath(Example("utf8.xml").c_str(), &options, &callbacks, &result), XS_TEXT_OK);
    // The 19 are bytes, not characters: the two accented letters take two bytes each, so this is a
    // prefix of 17 characters.
    EXPECT_EQ(seen.text.substr(0, 19), "\n\nCaf\xC3\xA9 cr\xC3\xA8me & cr");
    // The literal is split before "C." because C is a hex digit and would otherwise be read as
    // part of the escape \xB0.
    EXPECT_NE(seen.text.find("Heat the milk\tto 65 \xC2\xB0" "C."), std::string::npos);
    EXPECT_EQ(seen.used, "utf-8");
    EXPECT_EQ(seen.charset, "unicode");
    EXPECT_STREQ(result.used, "utf-8");
    EXPECT_STREQ(result.message, "");
    // The count of bytes read must reach the whole file, so a document that ended early would show
    // here even if its first lines were right.
    EXPECT_EQ(result.bytes, ReadFile(Example("utf8.xml")).size());
    EXPECT_TRUE(seen.warnings.empty());
}

// One document through every kind of source gives the same calls.
long long ReadFromString(void *user, void *data, size_t size) {
    auto *rest = static_cast<std::string *>(user);
    // Takes the smallest of what is asked for, what is left and 7. Once the string is used up n is
    // 0, which is how the end of the data is reported.
    size_t n = std::min<size_t>({size, rest->size(), 7});  // small pieces, as a pipe may give
    std::memcpy(data, rest->data(), n);
    rest->erase(0, n);
    return static_cast<long long>(n);
}

// The text taken from memory is the reference. The same file is then run by path, by descriptor
// and through a reader, and text, encoding used and properties are compared with it. The other
// recorded fields are not compared.
TEST(TextHost, EverySourceGivesTheSameText) {
    for (const char *name : {"utf8.xml", "shift_jis.xml", "iso-2022-jp.xml", "utf16le-bom.xml",
                             "encodings/feed-windows-1251.xml", "xmp.xml"}) {
        std::string bytes = ReadFile(Example(name));
        XsTextOptions options = Options(XS_TEXT_XMP_PROPERTIES);
        Seen fromMemory = ExtractMemory(bytes, options);
        // One record per source, in this order: path, descriptor, reader. The callbacks are built
        // anew before each run so that they point at the right one.
        std::vector<Seen> others(3);
        XsTextDocument *doc = nullptr;
        XsTextResult result;
        ASSERT_EQ(XsTextOpenPath(&doc, Example(name).c_str(), &options, &result), XS_TEXT_OK) << name;
        XsTextCallbacks callbacks = CallbacksFor(&others[0]);
        EXPECT_EQ(XsTextRun(doc, &callbacks, &result), XS_TEXT_OK);
        XsTextClose(doc);
        // The descriptor belongs to the test: it stays open through the run and XsTextClose, and
        // the test closes it itself.
        int fd = ::open(Example(name).c_str(), O_RDONLY);
        ASSERT_EQ(XsTextOpenFd(&doc, fd, &options, &result), XS_TEXT_OK);
        callbacks = CallbacksFor(&others[1]);
        EXPECT_EQ(XsTextRun(doc, &callbacks, &result), XS_TEXT_OK);
        XsTextClose(doc);
        ::close(fd);
        // ReadFromString erases what it hands out, so it works on a copy; bytes must stay whole
        // for the size check after the run.
        std::string rest = bytes;
        ASSERT_EQ(XsTextOpenReader(&doc, &ReadFromString, &rest, &options, &result), XS_TEXT_OK);
        callbacks = CallbacksFor(&others[2]);
        EXPECT_EQ(XsTextRun(doc, &callbacks, &result), XS_TEXT_OK) << result.message;
        EXPECT_EQ(result.bytes, bytes.size()) << name;
        XsTextClose(doc);
        for (const Seen &other : others) {
            EXPECT_EQ(other.text, fromMemory.text) << name;
            EXPECT_EQ(other.used, fromMemory.used) << name;
            EXPECT_EQ(other.properties, fromMemory.properties) << name;
        }
    }
}

// Checks three things per document: the converted text, the encoding actually used and the one
// declared. Text is searched as a substring, since the output also holds the line end of the
// closing tag.
TEST(TextHost, EncodingsTheFilterDoesNotReadAreConverted) {
    struct Case {
        std::string bytes;
        const char *encoding;  // forced, or null
        std::string text;      // expected, a substring
        std::string used;
        std::string declared;
    };
    // The first two spell one word in two code pages, so they expect the same UTF-8. The third has
    // bytes 93, 94 and 80, which are quotes and the euro sign in windows-1252. In the fourth,
    // valid UTF-8 is forced to iso-8859-1: C3 and A9 become two characters, C3 83 and C2 A9, so
    // the forced encoding wins over what the bytes look like.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>\xCF\xF0\xE8\xE2\xE5\xF2</a>", nullptr,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "windows-1251", "windows-1251"},
        {"<?xml version=\"1.0\" encoding=\"koi8-r\"?><a>\xF0\xD2\xC9\xD7\xC5\xD4</a>", nullptr,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "koi8-r", "koi8-r"},
        {"<a>caf\xE9 \x93quoted\x94 \x80</a>", nullptr, "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC",
         "windows-1252", "(none)"},
        {"<a>caf\xC3\xA9</a>", "iso-8859-1", "caf\xC3\x83\xC2\xA9", "iso-8859-1", "(none)"},
        {"<?xml version=\"1.0\" encoding=\"shift_jis\"?><a>\x93\xFA</a>", nullptr, "\xE6\x97\xA5", "shift_jis",
         "shift_jis"},
    };
    for (const Case &c : cases) {
        XsTextOptions options = Options();
        options.encoding = c.encoding;
        Seen seen = ExtractMemory(c.bytes, options);
        EXPECT_NE(seen.text.find(c.text), std::string::npos) << c.bytes << " gave " << seen.text;
        EXPECT_EQ(seen.used, c.used) << c.bytes;
        EXPECT_EQ(seen.declared, c.declared) << c.bytes;
    }
    // Undeclared legacy text is read as windows-1252, with a warning.
    Seen legacy = ExtractMemory("<a>caf\xE9</a>", Options());
    // The ASSERT guards the index on the next line: with no warning there would be no element 0 to
    // read.
    ASSERT_EQ(legacy.warnings.size(), 1u);
    EXPECT_NE(legacy.warnings[0].find("windows-1252"), std::string::npos);
}

// Gathered in memory, a document gives what the callbacks give.
TEST(TextHost, CollectedInMemory) {
    // Both modes are run because they fill different parts of the collection: properties in the
    // first, a packet in the second.
    for (uint32_t xmp : {XS_TEXT_XMP_PROPERTIES, XS_TEXT_XMP_OBJECT}) {
        std::string bytes = ReadFile(Example("xmp.xml"));
        XsTextOptions options = Options(xmp);
        Seen seen = ExtractMemory(bytes, options);
        XsTextCollection collection;
        XsTextResult result;
        ASSERT_EQ(XsTextCollectPath(Example("xmp.xml").c_str(), &options, &collection, &result), XS_TEXT_OK);
        EXPECT_EQ(std::string(collection.text, collection.textLength), seen.text);
        // The text is terminated by a zero that textLength does not count, so it can be used as a
        // C string too.
        EXPECT_EQ(collection.text[collection.textLength], '\0');
        ASSERT_EQ(collection.propertyCount, seen.properties.size());
        for (size_t i = 0; i < collection.propertyCount; ++i) {
            EXPECT_EQ(collection.properties[i].name, seen.properties[i].first);
            EXPECT_EQ(collection.properties[i].value, seen.properties[i].second);
        }
        // The example holds one packet, which is gathered in object mode only; in property mode
        // the list must be empty.
        ASSERT_EQ(collection.packetCount, xmp == XS_TEXT_XMP_OBJECT ? 1u : 0u);
        if (collection.packetCount == 1) {
            const XsTextPacketBytes &packet = collection.packets[0];
            EXPECT_EQ(packet.whole, 1u);
            // The packet must be a byte-for-byte copy of the document at offset, for length bytes,
            // not text that went through a conversion.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(packet.bytes), packet.count),
                      bytes.substr(packet.offset, packet.length));
        }
        XsTextCollectionFree(&collection);
        // Freeing also clears the pointer, so a freed collection does not keep a dangling text.
        EXPECT_EQ(collection.text, nullptr);
    }
    // A failure leaves a collection that can be freed, and says why.
    XsTextOptions options = Options();
    XsTextCollection collection;
    XsTextResult result;
    EXPECT_EQ(XsTextCollectPath("/no/such/file.xml", &options, &collection, &result), XS_TEXT_ERROR_OPEN);
    XsTextCollectionFree(&collection);
    Seen legacy = ExtractMemory("<a>caf\xE9</a>", options);
    ASSERT_EQ(XsTextCollectMemory("<a>caf\xE9</a>", 12, &options, &collection, &result), XS_TEXT_OK);
    ASSERT_EQ(collection.warningCount, 1u);
    EXPECT_EQ(collection.warnings[0], legacy.warnings[0]);
    XsTextCollectionFree(&collection);
}

TEST(TextHost, CollectedTextsShapeAndTheirBytesGivenBack) {
    // Each text well over a counting block (255 looks of 16 bytes), with a
    // tail that no look covers; the characters and the narrowest class.
    const struct {
        std::string unit;
        uint64_t characters;  // of the unit
        uint32_t largest;
    } cases[] = {
        {"plain ", 6, 0x7F}, {"caf\xC3\xA9 ", 5, 0xFF},          {"\xC4\x80x", 2, 0xFFFF},
        {"\xE6\x97\xA5\xE6\x9C\xAC ", 3, 0xFFFF}, {"\xF0\x9F\x98\x80.", 2, 0x10FFFF},
    };
    for (const auto &c : cases) {
        std::string text;
        uint64_t characters = 0;
        while (text.size() < 3 * 255 * 16 + 7) {
            text += c.unit;
            characters += c.characters;
        }
        std::string document = "<a>" + text + "</a>";
        XsTextOptions options = Options();
        XsTextCollection collection;
        XsTextResult result;
        ASSERT_EQ(XsTextCollectMemory(document.data(), document.size(), &options, &collection, &result), XS_TEXT_OK);
        ASSERT_EQ(std::string(collection.text, collection.textLength), text + "\n") << c.unit;
        uint64_t counted = 0;
        EXPECT_EQ(XsTextCollectionShape(&collection, &counted), c.largest) << c.unit;
        EXPECT_EQ(counted, characters + 1) << c.unit;
        // Giving back all but the last bytes leaves those as they were.
        XsTextCollectionDropText(&collection, collection.textLength - 5);
        EXPECT_EQ(std::string(collection.text + collection.textLength - 5), text.substr(text.size() - 4) + "\n");
        XsTextCollectionFree(&collection);
    }
    uint64_t none = 1;
    XsTextCollection empty{};
    EXPECT_EQ(XsTextCollectionShape(&empty, &none), 0x7Fu);
    EXPECT_EQ(none, 0u);
    XsTextCollectionDropText(&empty, 10);
    XsTextCollectionDropText(nullptr, 10);
}

TEST(TextHost, CollectedTextsRecycledIntoTheHostsBuffer) {
    // A text short enough for the heap and one long enough for a block of its
    // own, copied into a buffer of the host's a piece at a time, each piece's
    // destination backed by the pages of the piece copied before it; both
    // ends of every piece off a page boundary.
    for (size_t length : {size_t{300000}, size_t{9} << 20}) {
        std::string text(length, 'x');
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
        std::string document = "<a>" + text + "</a>";
        XsTextOptions options = Options();
        XsTextCollection collection;
        XsTextResult result;
        ASSERT_EQ(XsTextCollectMemory(document.data(), document.size(), &options, &collection, &result), XS_TEXT_OK);
        ASSERT_EQ(collection.textLength, length + 1);
        std::vector<char> host(collection.textLength + 3);
        char *into = host.data() + 3;
        const size_t piece = (size_t{1} << 20) + 4097;
        size_t copied = 0;
        for (size_t at = 0; at < collection.textLength; at += piece) {
            const size_t end = std::min(at + piece, collection.textLength);
            XsTextCollectionRecycleText(&collection, copied, at, into + at, end - at);
            // What the host has not copied yet is as it was.
            ASSERT_EQ(std::memcmp(collection.text + at, text.data() + at, std::min(end, length) - at), 0) << at;
            std::memcpy(into + at, collection.text + at, end - at);
            copied = at;
        }
        XsTextCollectionRecycleText(&collection, copied, collection.textLength, nullptr, 0);
        EXPECT_TRUE(std::string(into, length + 1) == text + "\n") << length;
        XsTextCollectionFree(&collection);
    }
    XsTextCollection empty{};
    char room[16];
    XsTextCollectionRecycleText(&empty, 0, 10, room, sizeof room);
    XsTextCollectionRecycleText(nullptr, 0, 10, room, sizeof room);
}

// Runs one document twice, without and with the line-end callback. The line ends must be the same
// two, one from the newline in the text and one from the closing tag; with the callback set they
// leave the text and come as calls.
TEST(TextHost, LineEndsThroughTheirOwnCallback) {
    std::string bytes = "<a>one\ntwo</a><b/>three";
    XsTextOptions options = Options();
    Seen inText = ExtractMemory(bytes, options);
    Seen apart;
    XsTextCallbacks callbacks = CallbacksFor(&apart, true);
    XsTextResult result;
    ASSERT_EQ(XsTextExtractMemory(bytes.data(), bytes.size(), &options, &callbacks, &result), XS_TEXT_OK);
    EXPECT_EQ(inText.text, "one\ntwo\nthree");
    EXPECT_EQ(apart.text, "one<LF>two<LF>three");
    EXPECT_EQ(apart.lineEnds, 2u);
    // 3 + 1 + 3 + 1 + 5: a line end counts as one character even when it goes to its own callback
    // instead of the text.
    EXPECT_EQ(result.characters, 13u);
}

// A tag such as <br/> gives one blank, unless the text is still empty or already ends in a blank,
// a tab or a line end. The "\n" at the end of each expected text comes from </p>.
TEST(TextHost, BlanksForTagsWithASlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"<p>one<br/>two</p>", "one two\n"},
        {"<p><br/>two</p>", "two\n"},          // none at the start of the text
        {"<p>one <br/>two</p>", "one two\n"},  // none after a blank
        {"<p>one\n<br/>two</p>", "one\ntwo\n"},
        {"<p>a\t<br/>b</p>", "a\tb\n"},      // nor after a tab
    };
    for (const auto &[bytes, text] : cases) EXPECT_EQ(ExtractMemory(bytes, Options()).text, text) << bytes;
}

TEST(TextHost, TextComesInRunsOfAtMost64KiB) {
    std::string bytes = "<a>" + std::string(300000, 'x') + "\xC3\xA9</a>";
    Seen seen = ExtractMemory(bytes, Options());
    // 300000 letters, two bytes for the accented one and a line end make 300003 bytes, and four
    // runs of 65536 hold only 262144, so at least five are needed.
    ASSERT_GE(seen.runs.size(), 5u);
    for (size_t run : seen.runs) EXPECT_LE(run, 65536u);
    // Every run is whole UTF-8: no character is cut between two.
    std::string twoByte;
    for (int i = 0; i < 100000; ++i) twoByte += "\xC3\xA9";
    // The leading x puts every two-byte character at an odd offset. One of them takes bytes 65535
    // and 65536, so a run filled to exactly 65536 bytes would cut it in half.
    Seen cut = ExtractMemory("<a>x" + twoByte + "</a>", Options());
    size_t at = 0;
    for (size_t run : cut.runs) {
        // A byte of the form 10xxxxxx continues a UTF-8 character, so it must not be the first of
        // a run.
        ASSERT_NE(static_cast<unsigned char>(cut.text[at]) & 0xC0, 0x80u) << "a run begins inside a character";
        at += run;
    }
    EXPECT_EQ(seen.text, std::string(300000, 'x') + "\xC3\xA9\n");
}

// UTF-16LE with its byte order mark, from code units (ASCII text as units).
std::string Utf16Le(const std::u16string &units) {
    std::string bytes = "\xFF\xFE";
    // Low byte first: U+20AC goes out as AC 20. Units are written singly and unchecked, so half of
    // a surrogate pair can be put into a document on purpose.
    for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Whether every run begins at the start of a character.
bool RunsBeginAtCharacters(const Seen &seen) {
    // The start of each run is found by adding up run lengths, which works only for text recorded
    // without the line-end callback. The bound check covers a run of length 0 at the end, where
    // there is no byte to look at.
    size_t at = 0;
    for (size_t run : seen.runs) {
        if (at < seen.text.size() && (static_cast<unsigned char>(seen.text[at]) & 0xC0) == 0x80) return false;
        at += run;
    }
    return true;
}

// A character after n ASCII ones falls on every side of the end of a run of
// text (64 KiB, the first and the second): each form of the host's output,
// the one store of an ASCII character, a character's known UTF-8, the pairs
// and lone halves of UTF-16, native characters converted and then
// remembered, gives its own text and count wherever it falls.
TEST(TextHost, ACharacterAtEveryPlaceAroundTheEndOfARun) {
    struct Case {
        const char *what;
        std::function<std::string(const std::string &ascii)> document;  // the ASCII, then the character, then "z"
        const char *utf8;     // the character's text
        uint64_t characters;  // what the character counts (its code points)
    };
    auto utf8Doc = [](const char *form) {
        return [form](const std::string &ascii) { return "<a>" + ascii + form + "z</a>"; };
    };
    auto utf16Doc = [](std::u16string form) {
        return [form](const std::string &ascii) {
            return Utf16Le(u"<a>" + std::u16string(ascii.begin(), ascii.end()) + form + u"z</a>");
        };
    };
    auto sjisDoc = [](const char *form) {
        return [form](const std::string &ascii) {
            return "<?xml version=\"1.0\" encoding=\"shift_jis\"?><a>" + ascii + form + "z</a>";
        };
    };
    const Case cases[] = {
        {"ASCII", utf8Doc("y"), "y", 1},
        {"a reference", utf8Doc("&amp;"), "&", 1},
        {"two-byte UTF-8", utf8Doc("\xC3\xA9"), "\xC3\xA9", 1},
        {"three-byte UTF-8", utf8Doc("\xE2\x82\xAC"), "\xE2\x82\xAC", 1},
        {"four-byte UTF-8 (a pair from the filter)", utf8Doc("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80", 1},
        {"two of them", utf8Doc("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2},
        {"UTF-16 basic plane", utf16Doc(u"\u00E9\u20AC"), "\xC3\xA9\xE2\x82\xAC", 2},
        {"UTF-16 pair", utf16Doc(u"\U0001F600"), "\xF0\x9F\x98\x80", 1},
        {"UTF-16 pair, then ASCII at once", utf16Doc(u"\U0001F600y"), "\xF0\x9F\x98\x80y", 2},
        {"UTF-16 high half alone", utf16Doc(std::u16string(1, u'\xD83D')), "\xEF\xBF\xBD", 1},
        {"UTF-16 low half alone", utf16Doc(std::u16string(1, u'\xDE00')), "\xEF\xBF\xBD", 1},
        {"UTF-16 high half before a tag", utf16Doc(u"\xD83D<b/>"), "\xEF\xBF\xBD ", 2},
        {"UTF-16 high half, then the basic plane", utf16Doc(u"\xD83D\u00E9\xD83D\u20AC"),
         "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xE2\x82\xAC", 4},
        {"Shift_JIS, converted then remembered", sjisDoc("\x93\xFA\x96\x7B\x93\xFA"),
         "\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5", 3},
        {"Shift_JIS half-width", sjisDoc("\xB1"), "\xEF\xBD\xB1", 1},
    };
    constexpr size_t Run = 65536;
    for (const Case &c : cases) {
        // Far from any end of a run: what the character gives and counts.
        XsTextResult alone;
        Seen reference = ExtractMemory(c.document("x"), Options(), &alone);
        ASSERT_GE(reference.text.size(), 3u) << c.what;
        std::string form = reference.text.substr(1, reference.text.size() - 3);
        ASSERT_EQ(reference.text, "x" + form + "z\n") << c.what;
        uint64_t counted = alone.characters - 3;
        EXPECT_EQ(form, c.utf8) << c.what;
        EXPECT_EQ(counted, c.characters) << c.what;
        for (size_t end : {Run, 2 * Run}) {
            for (size_t n = end - 12; n <= end + 2; ++n) {
                XsTextResult result;
                std::string ascii(n, 'x');
                Seen seen = ExtractMemory(c.document(ascii), Options(), &result);
                EXPECT_TRUE(seen.text == ascii + form + "z\n") << c.what << " after " << n;
                EXPECT_EQ(result.characters, n + counted + 2) << c.what << " after " << n;
                EXPECT_TRUE(RunsBeginAtCharacters(seen)) << c.what << " after " << n;
                for (size_t run : seen.runs) EXPECT_LE(run, Run) << c.what << " after " << n;
            }
        }
    }
}

// The same file is read in both modes, and each must leave the other's output empty: properties
// without pieces, then pieces without properties.
TEST(TextHost, XmpPropertiesAndPackets) {
    std::string bytes = ReadFile(Example("xmp.xml"));
    Seen properties = ExtractMemory(bytes, Options(XS_TEXT_XMP_PROPERTIES));
    // The order matters in this comparison, and a property with several values comes once per
    // value, as dc:creator does here.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"dc:title", "Quarterly figures"}, {"dc:creator", "Ana Lima"}, {"dc:creator", "Ben Okafor"},
        {"xmp:CreatorTool", "reportgen 2.1"}};
    EXPECT_EQ(properties.properties, expected);
    EXPECT_TRUE(properties.pieces.empty());

    XsTextResult result;
    Seen object = ExtractMemory(bytes, Options(XS_TEXT_XMP_OBJECT), &result);
    EXPECT_TRUE(object.properties.empty());
    ASSERT_FALSE(object.pieces.empty());
    // A packet may come in several pieces. The last is marked by end and carries the packet's
    // number, counted from 1, and its place in the document.
    const XsTextPacket &last = object.pieces.back();
    EXPECT_EQ(last.end, 1u);
    EXPECT_EQ(last.number, 1u);
    EXPECT_EQ(object.packet, bytes.substr(last.offset, last.length));
    EXPECT_EQ(object.packet.substr(0, 9), "<?xpacket");
    EXPECT_EQ(result.packets, 1u);
}

TEST(TextHost, PacketsOfAConvertedDocumentComeFromItsOwnBytes) {
    std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"text/xml\"/></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?>";
    std::string bytes = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>\xCF\xF0\xE8" + packet + "</a>";
    Seen object = ExtractMemory(bytes, Options(XS_TEXT_XMP_OBJECT));
    // The marker EF BB BF in the packet is three ordinary letters or signs in windows-1251, so a
    // packet cut from the converted text would differ from the source bytes here.
    EXPECT_EQ(object.packet, packet);
    Seen properties = ExtractMemory(bytes, Options(XS_TEXT_XMP_PROPERTIES));
    ASSERT_EQ(properties.properties.size(), 1u);
    EXPECT_EQ(properties.properties[0].second, "text/xml");
}

// A callback may filter another document on the same thread: the outer one
// still hands its later packets over.
TEST(TextHost, ADocumentFilteredFromInsideACallback) {
    // Two packets that differ only in their dc:format value, with text between them, so the values
    // received show which packets got through.
    auto packet = [](const std::string &format) {
        return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
               "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"" + format +
               "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    };
    std::string outer = "<a>" + packet("first") + "text" + packet("second") + "</a>";
    struct Nested {
        std::vector<std::string> values;
        std::string inner;
    } nested;
    XsTextCallbacks callbacks{};
    callbacks.user = &nested;
    // A lambda without captures converts to the plain function pointer the C interface takes; what
    // it needs comes in through user.
    callbacks.property = [](void *user, const char *, const char *value) {
        auto *n = static_cast<Nested *>(user);
        n->values.emplace_back(value);
        // The value is stored before the test of the size, so this is true for the first property
        // only and the inner document runs once, while the outer one is still in progress.
        if (n->values.size() == 1) n->inner = ExtractMemory("<b>inner</b>", Options(XS_TEXT_XMP_PROPERTIES)).text;
        return 0;
    };
    XsTextOptions options = Options(XS_TEXT_XMP_PROPERTIES);
    XsTextResult result;
    ASSERT_EQ(XsTextExtractMemory(outer.data(), outer.size(), &options, &callbacks, &result), XS_TEXT_OK);
    EXPECT_EQ(nested.inner, "inner\n");
    EXPECT_EQ(nested.values, (std::vector<std::string>{"first", "second"}));
}

// The stop is asked for at the first run of text. The status must say stopped, in the return value
// and in the result alike, and no second run may follow.
TEST(TextHost, ACallbackThatAsksToStopEndsTheDocumentCleanly) {
    std::string bytes;
    // The text comes to well over 180000 bytes, more than two full runs, so without the stop the
    // text callback would be called again.
    for (int i = 0; i < 20000; ++i) bytes += "<p>line " + std::to_string(i) + "</p>\n";
    XsTextOptions options = Options();
    Seen seen;
    seen.stopAfterRuns = 1;
    XsTextCallbacks callbacks = CallbacksFor(&seen);
    XsTextResult result;
    EXPECT_EQ(XsTextExtractMemory(bytes.data(), bytes.size(), &options, &callbacks, &result), XS_TEXT_STOPPED);
    EXPECT_EQ(result.status, XS_TEXT_STOPPED);
    EXPECT_EQ(seen.runs.size(), 1u);
    EXPECT_LE(seen.text.size(), 65536u);
}

// Goes through the refusals in turn: paths, options, null arguments, the filter's own refusal and
// a second run. Each must come back as a status, and where the open fails doc must be null.
TEST(TextHost, DocumentsThatCannotBeReadAreStatuses) {
    const std::string folder = XMLSIFT_EXAMPLES;
    XsTextOptions options = Options();
    XsTextResult result;
    XsTextDocument *doc = nullptr;
    EXPECT_EQ(XsTextOpenPath(&doc, (folder + "/no-such.xml").c_str(), &options, &result), XS_TEXT_ERROR_OPEN);
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_STREQ(result.message, "no such file");
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(XsTextOpenPath(&doc, folder.c_str(), &options, &result), XS_TEXT_ERROR_OPEN);
    EXPECT_STREQ(result.message, "is a directory");

    struct Bad {
        XsTextOptions options;
        int32_t status;
    };
    // A window of 1048577 KiB, xmp mode 7 and exact 2 are each refused as arguments, while an
    // unknown encoding name has a status of its own.
    XsTextOptions window = Options(XS_TEXT_XMP_NONE, 0, (1u << 20) + 1);
    XsTextOptions xmp = Options(7);
    XsTextOptions exact = Options(XS_TEXT_XMP_NONE, 2);
    XsTextOptions encoding = Options();
    encoding.encoding = "no-such-encoding";
    for (const Bad &bad : {Bad{window, XS_TEXT_ERROR_ARGUMENT}, Bad{xmp, XS_TEXT_ERROR_ARGUMENT},
                           Bad{exact, XS_TEXT_ERROR_ARGUMENT}, Bad{encoding, XS_TEXT_ERROR_ENCODING}}) {
        EXPECT_EQ(XsTextOpenMemory(&doc, "<a/>", 4, &bad.options, &result), bad.status);
        EXPECT_EQ(doc, nullptr);
        EXPECT_STRNE(result.message, "");
    }
    EXPECT_EQ(XsTextOpenMemory(nullptr, "<a/>", 4, &options, &result), XS_TEXT_ERROR_ARGUMENT);
    EXPECT_EQ(XsTextRun(nullptr, nullptr, &result), XS_TEXT_ERROR_ARGUMENT);

    // A declaration never closed is the filter's refusal, and no text starts.
    std::string unclosed = "<?xml version=\"1.0\" " + std::string(1100, ' ') + "?><a>x</a>";
    Seen seen;
    XsTextCallbacks callbacks = CallbacksFor(&seen);
    // The closing "?>" is there, but only after 1100 blanks, and the filter is expected to give up
    // before it.
    EXPECT_EQ(XsTextExtractMemory(unclosed.data(), unclosed.size(), &options, &callbacks, &result),
              XS_TEXT_ERROR_FILTER);
    // The initial value is still in place, which proves that the start callback was never called.
    EXPECT_EQ(seen.declared, "(not started)");
    EXPECT_NE(std::string(result.message).find("not closed"), std::string::npos);

    // A document is filtered once.
    ASSERT_EQ(XsTextOpenMemory(&doc, "<a>x</a>", 8, &options, &result), XS_TEXT_OK);
    // Null callbacks are accepted: the document is filtered and nothing is reported. The refused
    // second run leaves the document open, so it still has to be closed.
    EXPECT_EQ(XsTextRun(doc, nullptr, &result), XS_TEXT_OK);
    EXPECT_EQ(XsTextRun(doc, nullptr, &result), XS_TEXT_ERROR_ARGUMENT);
    XsTextClose(doc);
    XsTextClose(nullptr);
    EXPECT_STREQ(XsTextStatusName(XS_TEXT_ERROR_MEMORY), "out of memory");
}

// The first call hands over the 8 bytes "<a>text ", or fewer if less is asked for; every later
// call fails with EIO. The counter lives with the caller, through user.
long long FailingReader(void *user, void *data, size_t size) {
    int *calls = static_cast<int *>(user);
    if ((*calls)++ == 0) {
        std::memcpy(data, "<a>text ", std::min<size_t>(size, 8));
        return static_cast<long long>(std::min<size_t>(size, 8));
    }
    errno = EIO;
    return -1;
}

TEST(TextHost, AReadThatFailsIsAnErrorNeverAPartialSuccess) {
    XsTextOptions options = Options();
    int calls = 0;
    XsTextDocument *doc = nullptr;
    XsTextResult result;
    // The open must succeed, since the first call delivers data. The failure belongs to the run,
    // and errno as the reader left it must arrive in result.error.
    ASSERT_EQ(XsTextOpenReader(&doc, &FailingReader, &calls, &options, &result), XS_TEXT_OK);
    Seen seen;
    XsTextCallbacks callbacks = CallbacksFor(&seen);
    EXPECT_EQ(XsTextRun(doc, &callbacks, &result), XS_TEXT_ERROR_READ);
    EXPECT_EQ(result.error, EIO);
    XsTextClose(doc);
}

// Documents with different read modes and windows on many threads at once
// give what each gives alone: the filter's process-wide options are held
// per open.
TEST(TextHost, ManyThreadsEachWithItsOwnOptions) {
    // Made to be read differently by the two modes: it has a reference without its semicolon and,
    // after valid UTF-8, bytes E9 that are not valid UTF-8.
    const std::string imperfect = "<a>caf\xC3\xA9 &amp &#x41; <b>x</b>\xE9t\xE9</a>";
    struct Job {
        uint32_t exact, window;
        std::string expected;
    };
    std::vector<Job> jobs;
    // Gives six jobs, exact 0 at 0 to 2 and exact 1 at 3 to 5. Each expected text is made here,
    // before any thread exists, so it is what the options give alone.
    for (uint32_t exact : {0u, 1u})
        for (uint32_t window : {1u, 2u, 64u}) jobs.push_back({exact, window, ExtractMemory(imperfect, Options(0, exact, window)).text});
    // Jobs 0 and 3 share window 1 and differ only in exact. Were their texts equal, a thread that
    // got another's mode would go unnoticed.
    ASSERT_NE(jobs[0].expected, jobs[3].expected);  // the modes read it differently
    std::vector<std::thread> threads;
    // One counter per thread: each writes only its own element, so no lock is needed, and they are
    // read after the joins.
    std::vector<int> wrong(16, 0);
    for (int t = 0; t < 16; ++t) {
        // The index t is captured by value because the loop goes on changing it while threads run;
        // the rest is shared by reference and outlives the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The offset by t makes threads use different options at the same step: at i = 0,
                // thread 0 takes job 0 (exact 0) and thread 3 takes job 3 (exact 1).
                const Job &job = jobs[(t + i) % jobs.size()];
                XsTextOptions options = Options(0, job.exact, job.window);
                Seen seen;
                XsTextCallbacks callbacks = CallbacksFor(&seen);
                XsTextResult result;
                if (XsTextExtractMemory(imperfect.data(), imperfect.size(), &options, &callbacks, &result) != XS_TEXT_OK ||
                    seen.text != job.expected)
                    ++wrong[t];
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < 16; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(TextHost, TraceShowsTheCallsAndNoText) {
    std::vector<std::string> lines;
    XsTextCallbacks callbacks{};
    callbacks.user = &lines;
    callbacks.trace = [](void *user, const char *line, size_t length) {
        // The line is copied by its length, so it need not end in a zero.
        static_cast<std::vector<std::string> *>(user)->emplace_back(line, length);
    };
    // Any call fails the test: with a trace callback set, the text callback must stay silent. The
    // comma expression then still supplies the int to return.
    callbacks.text = [](void *, const char *, size_t) { return ADD_FAILURE(), 0; };
    XsTextOptions options = Options();
    XsTextResult result;
    ASSERT_EQ(XsTextExtractMemory("<a>hi</a>", 9, &options, &callbacks, &result), XS_TEXT_OK);
    ASSERT_GE(lines.size(), 3u);
    // Options() leaves exact at 0, which the trace names as repair mode.
    EXPECT_EQ(lines[0], "# read mode: repair");
    bool sawChar = false;
    for (const std::string &line : lines) sawChar = sawChar || line == "  EmitChar(0x0068) \"h\"";
    EXPECT_TRUE(sawChar);
    // The trace runs to the very end of the document: freeing the filter's instance is the last
    // call shown.
    EXPECT_EQ(lines.back(), "> VwFreeProc()");
}

TEST(TextHost, AnotherFilterBuildIsLoadedByPath) {
    char message[256] = "";
    EXPECT_EQ(XsTextFilterLoad("/no/such/libxmlsift.so", message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("cannot load the filter library"), std::string::npos);
    // Loads the library at the path that XsTextFilterPath reports for a null filter, so the test
    // needs no second build.
    XsTextFilter *filter = XsTextFilterLoad(XsTextFilterPath(nullptr), message, sizeof message);
    ASSERT_NE(filter, nullptr) << message;
    XsTextOptions options = Options();
    options.filter = filter;
    EXPECT_EQ(ExtractMemory("<a>x</a>", options).text, "x\n");
    // Unloaded last: options.filter points at it, and ExtractMemory must have finished its
    // document before the library goes.
    XsTextFilterUnload(filter);
}

}  // namespace

namespace {

size_t CodePoints(const std::string &utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void OnTraceLine(void *user, const char *, size_t) { ++*static_cast<size_t *>(user); }

// The count of characters is the count of the text's code points, whatever
// path a character takes: a surrogate pair is one, a native character that
// stands for two code points is two (its first time and its later ones).
TEST(TextHost, CharactersAreTheCodePointsOfTheText) {
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"UTF-8 beyond U+FFFF", "<a>x\xF0\x9F\x98\x80y \xC3\xA9\xE2\x82\xAC</a>"},
        {"UTF-16LE surrogate pair", std::string("\xFF\xFE<\0a\0>\0x\0\x3D\xD8\x00\xDE<\0/\0a\0>\0", 22)},
        {"Big5-HKSCS, two code points", "<?xml version=\"1.0\" encoding=\"big5\"?><a>x\x88\x62y\x88\x62\xA4\x40</a>"},
        {"a lone high surrogate", std::string("\xFF\xFE<\0a\0>\0\x3D\xD8<\0/\0a\0>\0", 16)},
    };
    for (const auto &c : cases) {
        XsTextResult result;
        Seen seen = ExtractMemory(c.bytes, Options(), &result);
        EXPECT_EQ(result.characters, CodePoints(seen.text)) << c.what << ": " << seen.text;
        // The trace counts the same characters.
        XsTextOptions options = Options();
        XsTextCallbacks callbacks{};
        size_t lines = 0;
        callbacks.user = &lines;
        callbacks.trace = OnTraceLine;
        XsTextResult traced;
        ASSERT_EQ(XsTextExtractMemory(c.bytes.data(), c.bytes.size(), &options, &callbacks, &traced), XS_TEXT_OK);
        EXPECT_EQ(traced.characters, CodePoints(seen.text) - std::count(seen.text.begin(), seen.text.end(), '\n'))
            << c.what;
    }
}

// No callback after one asked to stop: not a warning that comes later
// (bytes replaced in a converted document), not the text after it.
TEST(TextHost, NoCallbackAfterAStop) {
    const std::string converted = "<?xml version=\"1.0\" encoding=\"gb18030\"?><a>text\xFF more</a>";
    Seen all = ExtractMemory(converted, Options());
    ASSERT_EQ(all.warnings.size(), 1u);  // the replaced byte
    Seen seen;
    seen.stopAfterRuns = 1;
    XsTextCallbacks callbacks = CallbacksFor(&seen);
    XsTextOptions options = Options();
    XsTextResult result;
    EXPECT_EQ(XsTextExtractMemory(converted.data(), converted.size(), &options, &callbacks, &result), XS_TEXT_STOPPED);
    EXPECT_EQ(seen.runs.size(), 1u);
    EXPECT_TRUE(seen.warnings.empty()) << seen.warnings.front();
    EXPECT_EQ(result.warnings, 0u);

    // A stop from a warning that comes before the start: no start, no text.
    const std::string unknown = "<?xml version=\"1.0\" encoding=\"x-nobody-knows\"?><a>text</a>";
    Seen early;
    XsTextCallbacks stopAtWarning = CallbacksFor(&early);
    stopAtWarning.warning = [](void *user, const char *message) {
        static_cast<Seen *>(user)->warnings.emplace_back(message);
        return 1;
    };
    EXPECT_EQ(XsTextExtractMemory(unknown.data(), unknown.size(), &options, &stopAtWarning, &result), XS_TEXT_STOPPED);
    EXPECT_EQ(early.warnings.size(), 1u);
    EXPECT_EQ(early.declared, "(not started)");
    EXPECT_EQ(early.text, "");
}

}  // namespace
