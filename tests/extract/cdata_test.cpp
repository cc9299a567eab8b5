// CDATA sections: copied verbatim up to "]]>", with tabs and line ends as in
// text, "]" look-ahead, and break answers that never stop the copy.
#include <gtest/gtest.h>

#include <string>

#include "extract_support.h"

namespace extract_test {
namespace {

using namespace std::string_literals;

struct Case {
    const char *name;
    std::string body;  // after the declaration
    std::string flow;
};

TEST(Cdata, ContentIsCopiedUpToTheClosingBrackets) {
    const Case cases[] = {
        {"markup characters are text", "<![CDATA[a<b&c>d&amp;]]>e", "a<b&c>d&amp;\ne{EOD}"},
        {"]] not followed by >", "<![CDATA[a]]b]]>", "a]]b\n{EOD}"},
        {"] > is no end", "<![CDATA[a] >b]]>", "a] >b\n{EOD}"},
        {"]]]> emits one ]", "<![CDATA[a]]]>x", "a]\nx{EOD}"},
        {"]]]]> emits two", "<![CDATA[]]]]>x", "]]\nx{EOD}"},
        {"empty section", "<![CDATA[]]>x", "\nx{EOD}"},
        {"tab and line ends", "<![CDATA[a\tb\r\nc\rd\ne]]>", "a\tb\nc\nd\ne\n{EOD}"},
        {"the character 0 is emitted", "<![CDATA[a\0b]]>"s, "a\0b\n{EOD}"s},
        {"quotes inside do not reach the scanner", "<![CDATA[\"'[]]>z", "\"'[\nz{EOD}"},
        {"a > after ]]> is text again", "<![CDATA[x]]>>y", "x\n>y{EOD}"},
        {"end of data inside", "<![CDATA[ab", "ab\n{EOD}"},
        {"end of data after ]", "<![CDATA[a]", "a]\n{EOD}"},
        {"end of data after ]]", "<![CDATA[a]]", "a]]\n{EOD}"},
        {"CR at the end of the data", "<![CDATA[ab\r", "ab\n\n{EOD}"},
        {"section inside an element", "<p><![CDATA[x]]></p>", "x\n\n{EOD}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlowOf(Latin1(c.body)), c.flow);
    }
}

TEST(Cdata, BreakAnswersInsideTheSectionAreIgnored) {
    ReadOptions options;
    options.resumeAtEveryBreak = true;
    ReadResult run = ReadDocument(Latin1("<![CDATA[a\nb\r\nc]]>d\ne"), options);
    EXPECT_EQ(run.flow, "a\nb\nc\nd\ne{EOD}");
    // The first read ends only at the line end after "d", the second at the end of the data.
    EXPECT_EQ(run.readResults, (std::vector<uint16_t>{1, 1}));
}

TEST(Cdata, EscapesSwitchTheReaderInsideTheSection) {
    const std::string prefix(Iso2022JpDeclaration);
    EXPECT_EQ(FlowOf(prefix + "<![CDATA[a\x1b$B\x30\x21\x1b(Bb]]>c"), "a\u3021b\nc{EOD}");
    EXPECT_EQ(FlowOf(prefix + "<![CDATA[a\x1b(B"), "a\n{EOD}");
}

TEST(Cdata, Utf16Section) {
    EXPECT_EQ(FlowOf(Utf16LE(u"<![CDATA[\u4e00<]]]>z")), "\u4e00<]\nz{EOD}");
}

}  // namespace
}  // namespace extract_test
