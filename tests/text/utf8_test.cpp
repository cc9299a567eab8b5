// The UTF-8 rule of the host library and the command line: well-formed by the
// Unicode table, one U+FFFD per maximal ill-formed subpart (the rows of the
// Unicode standard's own examples among them); and the JSON strings written
// on it.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json_string.h"
#include "utf8_sequence.h"

namespace {

using xmlsift_text::AppendJsonString;
using xmlsift_text::IsUtf8;
using xmlsift_text::Utf8CutShort;
using xmlsift_text::Utf8Replaced;
using xmlsift_text::Utf8Sequence;

// "~" in the expected text stands for U+FFFD.
std::string Marked(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '~' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    return out;
}

TEST(Utf8, EachMaximalIllFormedSubpartIsOneReplacementCharacter) {
    // The bytes, and the text they make.
    const std::pair<const char *, const char *> cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
        {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},  // around surrogates, the last
        // A start of a sequence cut by what follows is one subpart however long.
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a~~~b~c~~d"},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF" "A", "~~~~A"},
        // Overlong forms, surrogates and code points past U+10FFFF: each byte.
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82" "A", "~~~~~~~~A"},
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF" "A", "~~~~~~~~A"},
        {"\xF4\x91\x92\x93\xFF" "A\x80\xBF" "B", "~~~~~A~~B"},
        {"\xC1\xBF\xF5\x80\xF8\x88\x80\x80\x80", "~~~~~~~~~"},
        // Cut by the end of the text.
        {"x\xE2\x82", "x~"},
        {"x\xF0\x9D\x84", "x~"},
        {"x\xC3", "x~"},
    };
    for (const auto &[bytes, replaced] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(Utf8Replaced(bytes), Marked(replaced));
        EXPECT_EQ(IsUtf8(bytes), std::string(replaced).find('~') == std::string::npos);
    }
}

// Whether the ill-formed subpart after the first byte is a sequence the end cut short.
bool CutShortAfterTheFirst(std::string_view text) {
    std::size_t bad = 0;
    EXPECT_EQ(Utf8Sequence(text, 1, bad), 0u) << text;
    return Utf8CutShort(text, 1, bad);
}

TEST(Utf8, OnlyAStartOfASequenceAtTheEndIsCutShort) {
    for (const char *text : {"x\xE2\x82", "x\xC3", "x\xF4\x8F\xBF"}) EXPECT_TRUE(CutShortAfterTheFirst(text)) << text;
    // Bytes that begin no sequence, and 90 that cannot follow F4, whatever came next.
    for (const char *text : {"x\x80", "x\xFF", "x\xC0", "x\xF4\x90", "x\xE2\x82x"})
        EXPECT_FALSE(CutShortAfterTheFirst(text)) << text;
}

TEST(JsonString, EscapesQuotesBackslashesAndControlsAndReplacesIllFormedUtf8) {
    // The text, and its JSON string.
    const std::pair<const char *, const char *> cases[] = {
        {"", "\"\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
        {"\x01\x1F\x7F", "\"\\u0001\\u001f\x7F\""},
        {"caf\xC3\xA9 \xF0\x9D\x84\x9E", "\"caf\xC3\xA9 \xF0\x9D\x84\x9E\""},
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\xFF\"", "\"a\\ufffd\\ufffd\\ufffdb\\ufffd\\\"\""},
    };
    for (const auto &[text, json] : cases) {
        SCOPED_TRACE(text);
        std::string out = "[";  // appended to, not replaced
        AppendJsonString(out, text);
        EXPECT_EQ(out, std::string("[") + json);
    }
}

}  // namespace
