// Documents the host converts through iconv, seen through the C interface:
// invalid code units, what a converter holds back at the end, and seeks back
// across restart points in encodings with and without shift state. Each
// document's text is compared with that of its UTF-8 twin.
#include <gtest/gtest.h>

#include <iconv.h>
#include <string>
#include <vector>

#include "xmlsift_text.h"

namespace {

struct Seen {
    std::string text;
    std::vector<std::string> warnings;
};

Seen Extract(const std::string &bytes, const char *encoding) {
    Seen seen;
    XsTextCallbacks callbacks{};
    callbacks.user = &seen;
    callbacks.text = [](void *user, const char *utf8, size_t length) {
        static_cast<Seen *>(user)->text.append(utf8, length);
        return 0;
    };
    callbacks.warning = [](void *user, const char *message) {
        static_cast<Seen *>(user)->warnings.emplace_back(message);
        return 0;
    };
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.encoding = encoding;
    XsTextResult result;
    EXPECT_EQ(XsTextExtractMemory(bytes.data(), bytes.size(), &options, &callbacks, &result), XS_TEXT_OK)
        << result.message;
    return seen;
}

// UTF-8 text in another encoding, through iconv; every character must have one.
std::string Encode(const std::string &utf8, const char *to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in = utf8, out(4 * utf8.size() + 64, '\0');
    char *inPtr = in.data(), *outPtr = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << to;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

std::string Lines(int count) {
    std::string text = "<doc>\n";
    for (int i = 0; i < count; ++i) text += "<l>line " + std::to_string(i) + "</l>\n";
    return text + "</doc>\n";
}

// One bad code unit before line 7 becomes one U+FFFD; every later line is
// read in step, and the warning counts one.
TEST(Conversion, AnInvalidCodeUnitIsReplacedOnceAndTheRestStaysInStep) {
    struct Case {
        const char *name;
        std::string mark;   // written before the text
        const char *codec;  // the text's encoding
        std::string bad;    // one unit with no character
        const char *forced;
    };
    const Case cases[] = {
        {"UTF-32LE by its mark", std::string("\xFF\xFE\x00\x00", 4), "UTF-32LE", std::string("\x00\x00\x11\x00", 4), nullptr},
        {"UTF-32BE by its \"<\"", "", "UTF-32BE", std::string("\x00\x00\xD8\x00", 4), nullptr},
        {"utf-16le forced, a lone low surrogate", "", "UTF-16LE", std::string("\x00\xDC", 2), "utf-16le"},
        {"utf-16be forced, a lone high surrogate", "", "UTF-16BE", std::string("\xD8\x00", 2), "utf-16be"},
        {"UCS-2 forced, a surrogate", "", "UCS-2LE", std::string("\x00\xD8", 2), "ucs-2"},
        {"UTF-32 forced, beyond U+10FFFF", "", "UTF-32LE", std::string("\x00\x00\x00\x01", 4), "utf-32le"},
    };
    const std::string text = Lines(1000);
    const std::size_t at = text.find("line 7<");
    const std::string twin = text.substr(0, at) + "\xEF\xBF\xBD" + text.substr(at);
    const std::string expected = Extract(twin, nullptr).text;
    for (const Case &c : cases) {
        std::string bytes = c.mark + Encode(text.substr(0, at), c.codec) + c.bad + Encode(text.substr(at), c.codec);
        Seen seen = Extract(bytes, c.forced);
        EXPECT_EQ(seen.text, expected) << c.name;
        ASSERT_EQ(seen.warnings.size(), 1u) << c.name;
        EXPECT_EQ(seen.warnings[0].rfind("1 ", 0), 0u) << c.name << ": " << seen.warnings[0];
    }
}

// Converters that wait for a combining mark give the last letter out when the
// document ends.
TEST(Conversion, TheLetterAConverterHoldsBackComesOutAtTheEnd) {
    struct Case {
        const char *encoding;
        std::string utf8;  // ends in a letter a mark could follow
    };
    const Case cases[] = {
        {"CP1255", "<a>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},  // shalom
        {"CP1258", "<a>Vi\xE1\xBB\x87t a"},
        {"TCVN", "<a>Vi\xE1\xBB\x87t a"},
    };
    for (const Case &c : cases) {
        Seen twin = Extract(c.utf8, nullptr);
        Seen seen = Extract(Encode(c.utf8, c.encoding), c.encoding);
        EXPECT_EQ(seen.text, twin.text) << c.encoding;
    }
}

// Long runs of shifted text, each followed by a packet header whose id would
// come after the next "=", a megabyte of text later: the filter reads that
// far ahead, seeks back to the header past the restart points the look-ahead
// left, and reads the text again. Whatever the
// encoding keeps as state, the text read again is the text read first.
TEST(Conversion, SeeksBackAcrossRestartPointsGiveTheSameText) {
    std::string korean;
    for (int i = 0; i < 200000; ++i) korean += "\xEA\xB0\x80\xEB\x82\x98";  // 1.2 MB of UTF-8, no ASCII
    std::string ascii;
    for (int i = 0; i < 30000; ++i) ascii += "<l>line " + std::to_string(i) + "</l>\n";
    std::string text = "<doc>\n";
    for (int piece = 0; piece < 3; ++piece)
        text += "<p>" + korean + "</p><?xpacket begin=\"\"?><p>" + ascii + "</p><a b=\"" + std::to_string(piece) + "\"/>\n";
    text += "</doc>\n";
    const std::string expected = Extract(text, nullptr).text;
    ASSERT_NE(expected.find(korean), std::string::npos);
    ASSERT_NE(expected.find("line 29999"), std::string::npos);
    for (const char *encoding : {"IBM933", "IBM1364", "ISO-2022-KR", "UTF-7", "UTF-16LE", "UTF-32BE", "CP949"}) {
        Seen seen = Extract(Encode(text, encoding), encoding);
        EXPECT_TRUE(seen.text == expected) << encoding << ": " << seen.text.size() << " bytes, expected "
                                           << expected.size();
        EXPECT_TRUE(seen.warnings.empty()) << encoding << ": " << seen.warnings[0];
    }
}

}  // namespace
