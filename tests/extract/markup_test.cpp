// The markup scanner: where markup ends (quotes, brackets, comments,
// declarations), what it reports (end tag, later slash), the comment
// look-ahead at the end of the data, and the quote and comment state that
// lives in the instance across reads and in the save record.
#include <gtest/gtest.h>

#include <string>

#include "extract_support.h"
#include "filter/instance.h"

namespace extract_test {
namespace {

using xmlsift_test::MemoryInput;
using xmlsift_test::OwnedInstance;
using xmlsift_test::Recorder;

struct Case {
    const char *name;
    std::string body;  // after the declaration
    // Expected output as one string: text characters as they are, "\n" for the break an end tag
    // gives, "{/}" for the special character of a slash, "{EOD}" for the break at the end of the
    // data.
    std::string flow;
};

// All rows share one expectation, so the scoped name is what tells which row failed; a mismatch
// does not stop the rows after it.
void CheckCases(std::initializer_list<Case> cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlowOf(Latin1(c.body)), c.flow);
    }
}

// A "/" directly after "<" makes an end tag and gives a break; one further on gives the special
// character instead, even inside a quoted value. In "</a/>z" the second slash replaces the first,
// so the flow has "{/}" and no "\n".
TEST(Markup, TagsAndSlashes) {
    CheckCases({
        {"> right after <", "<>x", "x{EOD}"},
        {"start tag", "<p a='1'>x", "x{EOD}"},
        {"end tag", "</p>x", "\nx{EOD}"},
        {"empty-element tag", "<br/>x", "{/}x{EOD}"},
        {"blank before the / of an end tag", "< /p>x", "{/}x{EOD}"},
        {"/ in a double-quoted value", "<a href=\"x/y\">z", "{/}z{EOD}"},
        {"/ in a single-quoted value", "<a b='/'>z", "{/}z{EOD}"},
        {"a later / overwrites an end tag", "</a/>z", "{/}z{EOD}"},
        {"< inside a tag is dropped", "<a<b>c", "c{EOD}"},
        {"< in plain text swallows up to >", "a < b > c", "a  c{EOD}"},
        {"end of data inside an end tag", "</p", "\n{EOD}"},
        {"end of data inside an empty-element tag", "<br/", "{/}{EOD}"},
    });
}

// While a quote is open, ">" does not end the tag and the other kind of quote is plain content. In
// the row with the open quote, the value runs from t=" to the mark after z, so the "/" of "</b>"
// counts for the outer tag and only the last ">" ends it.
TEST(Markup, QuotesHoldTheEnd) {
    CheckCases({
        {"> in a double-quoted value", "<a t=\"a>b\">z", "z{EOD}"},
        {"> in a single-quoted value", "<a t='a>b'>z", "z{EOD}"},
        {"apostrophe inside quotation marks", "<a t=\"it's\">z", "z{EOD}"},
        {"quotation mark inside apostrophes", "<a t='say \"hi\"'>z", "z{EOD}"},
        {"an open quote runs on; its / still counts", "<a t=\"x>y</b>z\">w", "{/}w{EOD}"},
        {"quotes in text are text", "\"'x", "\"'x{EOD}"},
    });
}

// A ">" ends markup only when the brackets balance. In "<a]>b>c[>d" the "]" takes the depth to -1,
// two ">" are passed over, "[" brings it back to 0 and the next ">" ends the tag, leaving "d". In
// the subset row the "]" before the first ">" already balances the "[", so " -->]>x" is text.
TEST(Markup, DeclarationsAndBrackets) {
    CheckCases({
        {"DOCTYPE with an internal subset", "<!DOCTYPE r [<!ENTITY e \"v\"> <!ELEMENT r ANY>]>x", "x{EOD}"},
        {"a ! inside the subset opens no comment", "<!DOCTYPE r [<!-- ]> -->]>x", " -->]>x{EOD}"},
        {"a ! that is not first", "<a!-->b", "b{EOD}"},
        {"stray ] swallows until a [ balances it", "<a]>b>c[>d", "d{EOD}"},
        {"broken CDATA opening: its [ raises the depth", "<![CDAT>x]>y", "y{EOD}"},
        {"broken after [C", "<![C>]>y", "y{EOD}"},
        {"[ not followed by C", "<![x>]>y", "y{EOD}"},
        {"an opening in lower case is ordinary markup", "<![cdata[a]]>b>c]>d", "b>c]>d{EOD}"},
        {"processing instruction", "<?pi a ? b?>x", "x{EOD}"},
        {"processing instruction with quotes", "<?pi a='?>'?>x", "x{EOD}"},
    });
}

// The two dashes that open a comment cannot also close it: "<!-->" stays open until the later
// "-->", while "<!---->" has two more dashes and closes.
TEST(Markup, Comments) {
    CheckCases({
        {"> and -- inside a comment", "<!-- a > b -- c -->x", "x{EOD}"},
        {"slash and quotes inside a comment", "<!-- / ' \" -->x", "x{EOD}"},
        {"<!--> does not close", "<!-->x-->y", "y{EOD}"},
        {"<!----> opens and closes", "<!---->x", "x{EOD}"},
        {"---> closes", "<!-- a --->x", "x{EOD}"},
        {"----> closes", "<!-- a ---->x", "x{EOD}"},
        {"a ! followed by a single -", "<!-x>y", "y{EOD}"},
        {"?> inside a comment does not end it", "<!-- ?> -->x", "x{EOD}"},
        {"a ] inside a comment does not count", "<!-- ] -->x", "x{EOD}"},
        {"a quote left open ends with the comment's >", "<a t=\"<!-- \">x", "x{EOD}"},
    });
}

// The code 9 report depends on how far the last dash is from the end: "-x" still gives it, "-xy"
// does not, and the dashes of the opening "<!--" alone do not count.
TEST(Markup, EndOfDataInsideACommentReportsOnlyNearADash) {
    struct ReportCase {
        const char *name;
        std::string body;
        size_t reports;
    } cases[] = {
        {"right after a -", "<!-- a -", 1},
        {"one character after a -", "<!-- a -x", 1},
        {"after --", "<!-- a --", 1},
        {"<!--- at the end", "<!---", 1},
        {"two characters after a -", "<!-- a -xy", 0},
        {"no - at all", "<!-- a", 0},
        {"right after <!--", "<!--", 0},
    };
    for (const ReportCase &c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult run = ReadDocument(Latin1(c.body));
        size_t reports = 0;
        for (const std::string &line : run.trace) reports += line == "ReportCode(9)";
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(run.flow, "{EOD}");
        // The comment is still open at the end of the data, whether or not a report was made.
        EXPECT_TRUE(run.finalRecord.streamFlags & StreamFlagInComment);
    }
}

// Reads a document to its end, then appends more and reads again: the scanner
// state left by the first read governs the next markup.
std::string ReadOnAfterAppend(const std::string &first, const std::string &more, VwSaveRecord *after) {
    MemoryInput input(first);
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    VwStreamOpenInfo info{0, 0};
    EXPECT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    // Taken before the append, so the record shows what the first read alone left behind.
    VwGetData(after, inst);
    input.Append(more);
    // Drops the first read's calls; the returned flow covers the appended data only.
    rec.Clear();
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    return rec.Flow();
}

// The tag ends with the data but its quote stays open. The appended "x" is therefore text, the ">"
// of "<a>" is held by the old quote, the next quotation mark closes it, and the ">" after that
// ends the tag: "xc".
TEST(Markup, QuoteAndCommentStateCarryIntoTheNextRead) {
    VwSaveRecord record{};
    EXPECT_EQ(ReadOnAfterAppend(Latin1("<a t=\""), "x<a>b\">c", &record), "xc{EOD}");
    EXPECT_EQ(record.inDoubleQuote, 1);
    EXPECT_EQ(record.inSingleQuote, 0);

    EXPECT_EQ(ReadOnAfterAppend(Latin1("<a t='"), "x<a>b'>c", &record), "xc{EOD}");
    EXPECT_EQ(record.inSingleQuote, 1);

    EXPECT_EQ(ReadOnAfterAppend(Latin1("<!-- a"), "x<a>b-->c", &record), "xc{EOD}");
    EXPECT_TRUE(record.streamFlags & StreamFlagInComment);
    // The comment flag shares its word with the encoding, which must come through unchanged.
    EXPECT_EQ(record.streamFlags & StreamFlagEncodingMask, EncodingNative);
}

// One document tells the three states apart by where the first "<" finds its end: at "<a>" when
// clear, at "-->" inside a comment, and at the ">" of "<f>" inside a quote, since the mark after
// "e" closes that quote.
TEST(Markup, SaveRecordRestoresTheScannerState) {
    const std::string doc = Latin1("x<a>b-->c<d>e\"<f>g\">h");
    struct StateCase {
        const char *name;
        bool comment;
        bool doubleQuote;
        const char *flow;
    } cases[] = {
        {"clear", false, false, "xb-->ce\"g\">h{EOD}"},
        {"inside a comment", true, false, "xce\"g\">h{EOD}"},
        {"inside a double-quoted value", false, true, "xg\">h{EOD}"},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInput input(doc);
        OwnedInstance inst;
        Recorder rec;
        rec.Register(inst);
        VwStreamOpenInfo info{0, 0};
        ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
        VwSaveRecord record{};
        // Starting from a record of the opened stream keeps real values in the fields the case
        // does not edit.
        VwGetData(&record, inst);
        if (c.comment) record.streamFlags |= StreamFlagInComment;
        record.inDoubleQuote = c.doubleQuote ? 1 : 0;
        // Reading restarts at the first byte after the declaration, so the edited state meets the
        // body's markup first.
        record.position = static_cast<uint32_t>(Latin1Declaration.size());
        VwSetData(&record, inst);
        ASSERT_EQ(VwStreamSeek(0, inst), 0);
        EXPECT_EQ(VwStreamRead(0, inst), 1);
        EXPECT_EQ(rec.Flow(), c.flow);
    }
}

}  // namespace
}  // namespace extract_test
