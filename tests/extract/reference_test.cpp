// Entity and character references: the five entities, decimal and
// hexadecimal forms, what is consumed and what is read again, the 50-character
// collection, and the equivalence of the filter's output with the plain rule
// on documents full of stray "&".
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "extract_support.h"
#include "reference_model.h"

namespace extract_test {
namespace {

using namespace std::string_literals;
using xmlsift_test::MemoryInput;
using xmlsift_test::OwnedInstance;
using xmlsift_test::Recorder;

struct Case {
    const char *name;
    std::string body;  // after the iso-8859-1 declaration
    std::string flow;
};

void CheckCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlowOf(Latin1(c.body)), c.flow);
    }
}

TEST(References, PredefinedEntitiesAreCaseSensitive) {
    CheckCases({
        {"amp", "a&amp;b", "a&b{EOD}"},
        {"lt", "&lt;", "<{EOD}"},
        {"gt", "&gt;", ">{EOD}"},
        {"quot", "&quot;", "\"{EOD}"},
        {"apos", "&apos;", "'{EOD}"},
        {"upper case is consumed", "a&AMP;b", "ab{EOD}"},
        {"mixed case is consumed", "a&Amp;b", "ab{EOD}"},
        {"unknown name is consumed", "a&nbsp;b", "ab{EOD}"},
        {"empty name is consumed", "a&;b", "ab{EOD}"},
        {"name with a blank is consumed", "a&am p;b", "ab{EOD}"},
        {"an & inside the collection is collected", "x&&amp;y", "xy{EOD}"},
    });
}

TEST(References, DecimalAndHexadecimalValues) {
    CheckCases({
        {"decimal", "&#65;", "A{EOD}"},
        {"hexadecimal", "&#x41;", "A{EOD}"},
        {"hexadecimal with leading zeros", "&#x0041;", "A{EOD}"},
        {"hexadecimal digits of both cases", "&#x4a;&#x4A;", "JJ{EOD}"},
        {"capital X is consumed", "a&#X41;b", "ab{EOD}"},
        {"&#x; is the character 0", "&#x;b", "\0b{EOD}"s},
        {"&#; is the character 0", "&#;b", "\0b{EOD}"s},
        {"&#0; is the character 0", "&#0;", "\0{EOD}"s},
        {"65534 is the largest", "&#65534;", "\uFFFE{EOD}"},
        {"0xFFFE is the largest", "&#xfffe;", "\uFFFE{EOD}"},
        {"65535 is consumed", "a&#65535;b", "ab{EOD}"},
        {"0xFFFF is consumed", "a&#xFFFF;b", "ab{EOD}"},
        {"0x10000 is consumed", "a&#x10000;b", "ab{EOD}"},
        {"a huge value is consumed", "a&#99999999999999999999;b", "ab{EOD}"},
        {"a letter among decimal digits", "a&#12a;b", "ab{EOD}"},
        {"a sign", "a&#-1;b", "ab{EOD}"},
        {"a blank before the digits", "a&# 65;b", "ab{EOD}"},
        {"a non-digit in hexadecimal", "a&#x4G;b", "ab{EOD}"},
        {"decimal 233 in a native charset", "&#233;", "\u00e9{EOD}"},
    });
}

TEST(References, WithoutASemicolonTheTextIsReadAgain) {
    CheckCases({
        {"a name running into the end of the data", "a&name", "aname{EOD}"},
        {"an entity without its ;", "&amp", "amp{EOD}"},
        {"a number without its ;", "&#65", "#65{EOD}"},
        {"an & as the last byte", "a&", "a{EOD}"},
        {"a line end is read again as a break", "&a\nb", "a\nb{EOD}"},
        {"0xFF right after the &", "a&\xFF;b", "a\u00ff;b{EOD}"},
        {"0xFF stops before a later ;", "a&b\xFF" "c;d", "ab\u00ff" "c;d{EOD}"},
        {"0xFF after a complete-looking number", "&#65\xFF;", "#65\u00ff;{EOD}"},
        {"every stray & is lost, the rest read again", "&a&b&c", "abc{EOD}"},
        {"a later ; swallows up to it", "a&b c\nd;e", "ae{EOD}"},
    });
}

TEST(References, CollectionKeepsFortyNineCharactersAndTheStop) {
    const std::string zeros46(46, '0'), zeros47(47, '0'), zeros60(60, '0');
    CheckCases({
        {"a name over 49 characters is consumed", "a&" + std::string(60, 'q') + ";b", "ab{EOD}"},
        {"a long name ending in amp; is consumed", "a&" + std::string(60, 'q') + "amp;b", "ab{EOD}"},
        {"60 zeros then 65 is the character 0", "&#" + zeros60 + "65;b", "\0b{EOD}"s},
        {"hexadecimal: 60 zeros then 41 is the character 0", "&#x" + zeros60 + "41;b", "\0b{EOD}"s},
        {"48 characters after # still fit", "&#" + zeros46 + "65;", "A{EOD}"},
        {"the 49th character after # is dropped", "&#" + zeros47 + "65;", "\x06{EOD}"},
        {"a long run without ; is read again", "&" + std::string(70, 'r'), std::string(70, 'r') + "{EOD}"},
    });
}

TEST(References, Utf16CharactersStopByTheirLowByte) {
    // U+263B ends the collection and decodes as ";", U+01FF stops it like
    // the end of the data.
    EXPECT_EQ(FlowOf(Utf16LE(u"a&#65\u263Bb")), "aAb{EOD}");
    EXPECT_EQ(FlowOf(Utf16LE(u"a&x\u263Bb")), "ab{EOD}");
    EXPECT_EQ(FlowOf(Utf16LE(u"a&b\u01FFc;d")), "ab\u01ff" "c;d{EOD}");
    EXPECT_EQ(FlowOf(Utf16BE(u"&#x41;")), "A{EOD}");
}

// ---- the filter against the plain rule ---------------------------------------

struct Encoding {
    const char *name;
    std::string prefix;  // bytes before the text (a declaration or a mark)
    ModelReader reader;
    bool iso2022;
    std::vector<std::string> tokens;  // encoded pieces the documents are made of
};

std::vector<std::string> AsciiTokens() {
    return {"&",   "&",    "&",     "&",    ";",     "#",     "#x",  "x",       "1",  "6",
            "5",   "a",    "F",     "amp;", "lt",    "gt;",   "quot", "apos;",  "\n", "\r",
            "\r\n", "\t",  " ",     "&#65;", "&#x41;", "&#;",  "&amp;", "&#65535;", "bcdefghijklmnopqrstuvwxyz0123456789"};
}

std::vector<std::string> WideTokens(bool littleEndian) {
    std::vector<std::string> out;
    for (const std::string &t : AsciiTokens())
        out.push_back(littleEndian ? Utf16LE(Wide(t), false) : Utf16BE(Wide(t), false));
    for (char16_t u : {u'\u00FF', u'\u01FF', u'\u263B', u'\u3B00', u'\u4E00', u'\uFFFE', u'\uFF26'})
        out.push_back(littleEndian ? Utf16LE(std::u16string(1, u), false) : Utf16BE(std::u16string(1, u), false));
    return out;
}

std::vector<Encoding> Encodings() {
    std::vector<Encoding> list;
    {
        auto tokens = AsciiTokens();
        for (const char *t : {"\xFF", "\xFF", "\xE9", "\xBB", "\x80"}) tokens.push_back(t);
        list.push_back({"iso-8859-1", std::string(Latin1Declaration), ModelReader::SingleByte, false, tokens});
    }
    {
        auto tokens = AsciiTokens();
        // U+00FF and U+01FF end a collection, U+263B stops it like ";", a lone
        // 0xFF byte swallows what follows it as continuation bytes.
        for (const char *t : {"\xC3\xBF", "\xC7\xBF", "\xE2\x98\xBB", "\xC3\xA9", "\x80", "\xFF", "\xE4\xB8\x80"})
            tokens.push_back(t);
        list.push_back({"UTF-8", "", ModelReader::Utf8, false, tokens});
        list.push_back({"UTF-8 with mark", std::string(Utf8Mark), ModelReader::Utf8, false, tokens});
    }
    list.push_back({"UTF-16 LE", "\xFF\xFE", ModelReader::Utf16LE, false, WideTokens(true)});
    list.push_back({"UTF-16 BE", "\xFE\xFF", ModelReader::Utf16BE, false, WideTokens(false)});
    {
        auto tokens = AsciiTokens();
        // Pairs whose trail is ";" or 0xFF, a single 0xFF, half-width katakana.
        for (const char *t : {"\x82\xA0", "\x81\x3B", "\xE0\xFF", "\xFF", "\xA5", "\x88\x9F"}) tokens.push_back(t);
        list.push_back({"shift_jis", std::string(ShiftJisDeclaration), ModelReader::ShiftJis, false, tokens});
    }
    {
        auto tokens = AsciiTokens();
        // Double-byte runs (pairs whose low byte is ";" among them) and escapes
        // that may fall inside a reference's collection.
        for (const char *t : {"\x1b$B\x30\x21\x26\x3B\x1b(B", "\x1b$B\x30\x21", "\x1b(B", "\x1b(J", "\x1bxy", "\x1b$&"})
            tokens.push_back(t);
        list.push_back({"iso-2022-jp", std::string(Iso2022JpDeclaration), ModelReader::SingleByte, true, tokens});
    }
    return list;
}

std::string MakeText(const Encoding &enc, std::mt19937 &random, size_t pieces) {
    std::string text;
    for (size_t i = 0; i < pieces; ++i) text += enc.tokens[random() % enc.tokens.size()];
    // A text that ends in the middle of a double-byte run ends it, so that a
    // truncated pair cannot read as character 0.
    if (enc.iso2022) text += "\x1b(B";
    return text;
}

// Every way of reading must give the flow of the plain rule.
void CheckAgainstModel(const Encoding &enc, const std::string &text) {
    const std::string doc = enc.prefix + text;
    ReferenceModel model(text, enc.reader, enc.iso2022);
    const std::string expected = model.Flow(0);

    struct Mode {
        uint32_t readLimit;
        bool resume;
        bool saveAndRestore;
    };
    for (Mode mode : {Mode{0, false, false}, Mode{1, false, false}, Mode{3, false, false}, Mode{7, false, false},
                      Mode{0, true, false}, Mode{0, true, true}, Mode{2, true, false}, Mode{5, true, true}}) {
        SCOPED_TRACE("read limit " + std::to_string(mode.readLimit) + (mode.resume ? ", resumed" : "") +
                     (mode.saveAndRestore ? " with save and restore" : ""));
        MemoryInput input(doc);
        input.SetReadLimit(mode.readLimit);
        ReadOptions options;
        options.resumeAtEveryBreak = mode.resume;
        options.saveAndRestore = mode.saveAndRestore;
        ReadResult run = ReadDocument(input, options);
        ASSERT_EQ(run.openStatus, 0);
        ASSERT_EQ(run.flow, expected);
    }
}

TEST(ReferenceEquivalence, HandWrittenDocumentsInEveryEncoding) {
    const std::vector<std::string> texts = {
        "&a&b&c;d&e&f", "&&&&;x", "a&b\nc&d\r\ne&f;g", "&#6&#65;&#x4&#x41;", "&amp&amp;&amp",
        "&" + std::string(80, 'n') + "&" + std::string(30, 'm') + ";z", "x&y&z&w&v&u&t",
    };
    for (const Encoding &enc : Encodings()) {
        SCOPED_TRACE(enc.name);
        for (const std::string &ascii : texts) {
            SCOPED_TRACE(ascii);
            std::string text = enc.reader == ModelReader::Utf16LE   ? Utf16LE(Wide(ascii), false)
                               : enc.reader == ModelReader::Utf16BE ? Utf16BE(Wide(ascii), false)
                                                                    : ascii;
            CheckAgainstModel(enc, text);
        }
    }
}

TEST(ReferenceEquivalence, RandomDocumentsFullOfStrayAmpersands) {
    std::mt19937 random(20240611);
    for (const Encoding &enc : Encodings()) {
        SCOPED_TRACE(enc.name);
        for (int n = 0; n < 25; ++n) {
            const std::string text = MakeText(enc, random, 20 + random() % 60);
            SCOPED_TRACE("document " + std::to_string(n));
            CheckAgainstModel(enc, text);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(ReferenceEquivalence, LongDocumentWithAStrayAmpersandEveryFewBytes) {
    // Many "&" with no ";" anywhere, then a few ";" near the end.
    std::string text;
    for (int i = 0; i < 400; ++i) text += (i % 7 == 0) ? "&x\n" : "&ab";
    text += ";tail&amp;\xFF&q";
    const Encoding latin1{"iso-8859-1", std::string(Latin1Declaration), ModelReader::SingleByte, false, {}};
    CheckAgainstModel(latin1, text);
}

// ---- data that changes between two collections ----------------------------------
// A collection that met the end of the data tells nothing about bytes that
// arrive later: each "&" is decided by the data as it stands when it is read.

TEST(ReferenceEquivalence, DataAppendedDuringALineBreakIsCollected) {
    MemoryInput input(Latin1("&a\n&"));
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    rec.onBreak = [&input](uint16_t kind, int number) -> uint16_t {
        if (kind == 1 && number == 1) input.Append("b;c");
        return kind == 2 ? 1 : 0;
    };
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    // The second "&" collects "b;", which names nothing and is consumed.
    EXPECT_EQ(rec.Flow(), "a\nc{EOD}");
}

TEST(ReferenceEquivalence, DataAppendedBetweenReadsIsCollected) {
    MemoryInput input(Latin1("&a\n&"));
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    rec.breakAnswers = {1};
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.Flow(), "a\n");
    input.Append("amp;c");  // the file grew while the host was away
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.Flow(), "a\n&c{EOD}");
}

// A final character that the end of the data cut short can stop a collection
// by its low byte (UTF-8 C3 alone is 0x00FF); once the stream grows it is
// another character, and the collection reads on to the ";".
TEST(ReferenceEquivalence, AStopCutShortByTheEndOfTheDataIsReadAgainWhenTheDataGrows) {
    struct Case {
        const char *what;
        std::string first, more, flow;
    };
    const Case cases[] = {
        {"a final C3", "&a\n&b\xC3", "\xA9;x", "a\nx{EOD}"},
        {"a final E6 97", "&a\n&b\xE6\x97", "\xA5;x", "a\nx{EOD}"},
        // A whole U+00FF stops the collection whatever follows it.
        {"a complete final U+00FF", "&a\n&b\xC3\xBF", ";x", "a\nb\xC3\xBF;x{EOD}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryInput input(c.first);
        OwnedInstance inst;
        Recorder rec;
        rec.Register(inst);
        VwStreamOpenInfo info{0, 0};
        ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
        rec.breakAnswers = {1};
        EXPECT_EQ(VwStreamRead(0, inst), 1);
        input.Append(c.more);
        EXPECT_EQ(VwStreamRead(0, inst), 1);
        EXPECT_EQ(rec.Flow(), c.flow);
    }
}

TEST(ReferenceEquivalence, ReadFailureIsNotRememberedAsTheEndOfTheText) {
    // The window is filled three bytes at a time and one read fails: the first
    // "&" meets that failure as the end of the data; the second "&" is read
    // when the data is there again.
    const std::string doc = Latin1("&a&b;c");
    MemoryInput input(doc);
    input.SetReadLimit(static_cast<uint32_t>(Latin1Declaration.size()) + 3);
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    rec.onBreak = [](uint16_t kind, int) -> uint16_t { return kind == 2 ? 1 : 0; };
    // The open left the declaration and "&a&" in the window; the next read fails.
    input.FailRead(1);
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.Flow(), "ac{EOD}");
}

}  // namespace
}  // namespace extract_test
