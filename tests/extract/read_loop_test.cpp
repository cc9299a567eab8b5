// The section start and the read loop: character classes, line ends, breaks
// that stop a read and the next read that resumes, references with the
// charset switch, and hosts that registered few or no routines.
#include <gtest/gtest.h>

#include <string>

#include "extract_support.h"
#include "filter/instance.h"

namespace extract_test {
namespace {

using xmlsift_test::MemoryInput;
using xmlsift_test::OwnedInstance;
using xmlsift_test::Recorder;

// Pins the order of the whole exchange: section calls come first, then StartRead, then the text.
// The line feed before `<p>` and the end tag each give EmitBreak(1), the start tag gives nothing,
// and the end of the data gives EmitBreak(2). Both references, 233 and 38, arrive between a switch
// to 0x14b00000 and a switch back to 0x80101, while the plain blank between them is sent under the
// native id.
TEST(TypicalDocument, GivesTheExactTraceOfOutputCalls) {
    const std::string doc = Latin1("\n<p>Caf&#233; &amp; more</p>");
    ReadResult run = ReadDocument(doc);
    ASSERT_EQ(run.openStatus, 0);
    EXPECT_EQ(run.sectionStatus, 0);
    EXPECT_EQ(run.trace, (Log{"StartSection(0,0,0)",
                              "SetCharset(0x80101)",
                              "SetSectionOption(0x8000)",
                              "StartRead(1,0)",
                              "EmitBreak(1)",
                              "EmitChar(67)",
                              "EmitChar(97)",
                              "EmitChar(102)",
                              "SetCharset(0x14b00000)",
                              "EmitChar(233)",
                              "SetCharset(0x80101)",
                              "EmitChar(32)",
                              "SetCharset(0x14b00000)",
                              "EmitChar(38)",
                              "SetCharset(0x80101)",
                              "EmitChar(32)",
                              "EmitChar(109)",
                              "EmitChar(111)",
                              "EmitChar(114)",
                              "EmitChar(101)",
                              "EmitBreak(1)",
                              "EmitBreak(2)"}));
    // A single read covers the document: the EmitBreak(1) calls were answered with 0, so only the
    // stop at the end of the data ended it.
    EXPECT_EQ(run.readResults, (std::vector<uint16_t>{1}));
    EXPECT_EQ(run.finalRecord.position, doc.size());
}

// An answer of 0 to the end-of-data break does not end the read; the same break is sent again.
// With four allowed, the flow holds four {EOD} marks but still only one read result, so the
// repetition happens inside one call.
TEST(TypicalDocument, EndOfDataRepeatsUntilTheHostAnswersNonzero) {
    ReadOptions options;
    options.endOfDataBreaks = 4;  // answers 0 to the first three
    ReadResult run = ReadDocument(Latin1("x"), options);
    EXPECT_EQ(run.flow, "x{EOD}{EOD}{EOD}{EOD}");
    EXPECT_EQ(run.readResults, (std::vector<uint16_t>{1}));
}

struct FlowCase {
    const char *name;
    std::string body;  // after the iso-8859-1 declaration
    std::string flow;
};

TEST(ReadLoop, CharacterClasses) {
    // A CR needs a look at the next character: LF is taken with it, anything else is left for the
    // next step, and the end of the data swallows the CR without a break. The row with character 0
    // passes an explicit length of 3, because a plain literal would be cut at the zero.
    const FlowCase cases[] = {
        {"plain text", "ab", "ab{EOD}"},
        {"tab", "a\tb", "a\tb{EOD}"},
        {"line feed", "a\nb", "a\nb{EOD}"},
        {"CR LF is one break", "a\r\nb", "a\nb{EOD}"},
        {"lone CR before a letter", "a\rb", "a\nb{EOD}"},
        {"CR CR", "a\r\rb", "a\n\nb{EOD}"},
        {"CR at the end of the data: no paragraph break", "a\r", "a{EOD}"},
        {"LF CR LF", "\n\r\n", "\n\n{EOD}"},
        {"character 0 counts as the end of the data", std::string("a\0b", 3), "a{EOD}"},
        {"end tag", "<p>a</p>b", "a\nb{EOD}"},
        {"empty-element tag", "a<br/>b", "a{/}b{EOD}"},
        {"start tag gives nothing", "<p>a", "a{EOD}"},
        {"bytes from 0x80 are text", "\xE9\xFE", "\u00e9\u00fe{EOD}"},
    };
    for (const FlowCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlowOf(Latin1(c.body)), c.flow);
    }
}

// The zero is consumed when it is reported, so a host that answers 0 gets the text behind it. The
// first {EOD} comes from the character, the second from the real end, where the second break stops
// the read.
TEST(ReadLoop, CharacterZeroGoesOnWhenTheHostAnswersZero) {
    ReadOptions options;
    options.endOfDataBreaks = 2;
    EXPECT_EQ(FlowOf(Latin1(std::string("a\0b", 3)), options), "a{EOD}b{EOD}");
}

// Guards against treating values with the top bit set as negative or as control codes. The lone
// surrogate 0xD800 also passes through as a single unit, without being paired or replaced.
TEST(ReadLoop, TextFrom0x8000IsEmittedAsText) {
    // UTF-16 with a mark: the characters come out unchanged, 0xFFFE included.
    ReadResult run = ReadDocument(Utf16LE(std::u16string{0x8000, 0xFFFE, 0xD800, u'x'}));
    EXPECT_EQ(TextTrace(run),
              (Log{"EmitChar(32768)", "EmitChar(65534)", "EmitChar(55296)", "EmitChar(120)", "EmitBreak(2)"}));
}

// The test is on the whole 16-bit unit, not on a byte: in big-endian order `a` is 00 61, and its
// zero high byte must not end the text.
TEST(ReadLoop, CharacterZeroInUtf16IsTheEndOfData) {
    ReadOptions options;
    options.endOfDataBreaks = 2;
    EXPECT_EQ(FlowOf(Utf16BE(std::u16string(u"a\0b", 3)), options), "a{EOD}b{EOD}");
}

// Three reads over one instance, each stopped by a nonzero break answer. The saved position must
// lie behind the break already delivered, or the next read would send it twice or lose text.
TEST(ReadLoop, HostThatStopsAtTheFirstBreakResumesExactly) {
    const std::string doc = Latin1("\r\nab\ncd");
    MemoryInput input(doc);
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    ASSERT_EQ(VwStreamSection(0, inst), 0);
    // Drops the section calls, so that the following traces begin with StartRead.
    rec.Clear();

    rec.breakAnswers = {1};
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.trace, (Log{"StartRead(1,0)", "EmitBreak(1)"}));
    VwSaveRecord saved{};
    VwGetData(&saved, inst);
    // Both bytes of the CR LF are consumed before the host is asked; stopping between them would
    // make the LF a second break on resuming.
    EXPECT_EQ(saved.position, Latin1Declaration.size() + 2);  // right after the CR LF

    rec.Clear();
    // The host's own value comes back as the read's result, so 7 shows that it is not reduced to
    // 1.
    rec.breakAnswers = {7};
    EXPECT_EQ(VwStreamRead(0, inst), 7);
    EXPECT_EQ(rec.trace, (Log{"StartRead(1,0)", "EmitChar(97)", "EmitChar(98)", "EmitBreak(1)"}));
    VwGetData(&saved, inst);
    // Two bytes for CR LF, two for `ab` and one for the LF make 5.
    EXPECT_EQ(saved.position, Latin1Declaration.size() + 5);

    rec.Clear();
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.Flow(), "cd{EOD}");
    VwGetData(&saved, inst);
    EXPECT_EQ(saved.position, doc.size());
}

// The switch does not depend on the value: 233 has the same number in iso-8859-1 and is wrapped
// all the same.
TEST(ReadLoop, ReferencesSwitchANativeCharsetAroundTheCharacter) {
    ReadResult run = ReadDocument(Latin1("&#233;"));
    EXPECT_EQ(TextTrace(run),
              (Log{"SetCharset(0x14b00000)", "EmitChar(233)", "SetCharset(0x80101)", "EmitBreak(2)"}));

    // Shift_JIS: switched back to its own id.
    run = ReadDocument(std::string(ShiftJisDeclaration) + "&lt;");
    EXPECT_EQ(TextTrace(run),
              (Log{"SetCharset(0x14b00000)", "EmitChar(60)", "SetCharset(0x13a40000)", "EmitBreak(2)"}));
}

// The section was already announced as 0x14b00000 because of the mark, so the reference needs no
// switch on either side.
TEST(ReadLoop, ReferencesAfterAByteOrderMarkAreJustCharacters) {
    for (const std::string &doc : {std::string(Utf8Mark) + "&#233;", Utf16LE(u"&#233;"), Utf16BE(u"&#233;")}) {
        ReadResult run = ReadDocument(doc);
        EXPECT_EQ(run.trace, (Log{"StartSection(0,0,0)", "SetCharset(0x14b00000)", "SetSectionOption(0x8000)",
                                  "StartRead(1,0)", "EmitChar(233)", "EmitBreak(2)"}));
    }
}

// Unlike text after a mark, this path keeps the switch around a reference, although both calls
// carry the id already in force.
TEST(ReadLoop, Utf8WithoutAMarkAnnouncesUnicodeAndSwitchesToIt) {
    ReadResult run = ReadDocument("a&amp;");
    EXPECT_EQ(TextTrace(run), (Log{"EmitChar(97)", "SetCharset(0x14b00000)", "EmitChar(38)",
                                   "SetCharset(0x14b00000)", "EmitBreak(2)"}));
}

// The trailing escape is consumed without output, and the saved position still reaches the last
// byte.
TEST(ReadLoop, Iso2022JpDataEndingAfterAnEscape) {
    const std::string doc = std::string(Iso2022JpDeclaration) + "a\x1b$B";
    ReadResult run = ReadDocument(doc);
    EXPECT_EQ(run.flow, "a{EOD}");
    EXPECT_EQ(run.finalRecord.position, doc.size());
}

// After ESC $ B the bytes 30 21 form one character, 0x3021 = 12321; after ESC ( B the reader takes
// single bytes again, giving 98 for `b`.
TEST(ReadLoop, Iso2022JpEscapesSwitchTheReaderBetweenCharacters) {
    const std::string doc = std::string(Iso2022JpDeclaration) + "a\x1b$B\x30\x21\x1b(Bb";
    ReadResult run = ReadDocument(doc);
    EXPECT_EQ(TextTrace(run), (Log{"EmitChar(97)", "EmitChar(12321)", "EmitChar(98)", "EmitBreak(2)"}));
}

// A host that registered nothing: the no-op routine stands in every slot.
// Nothing is emitted and every read still ends, since a missing break
// routine counts as a stop request.
TEST(ReadLoop, HostWithNoRoutinesGetsReadsThatEnd) {
    MemoryInput input(Latin1("a\nb</p>c"));
    OwnedInstance inst;
    FilterInstance *out = nullptr;
    VwLocalUp(inst, &out, inst);
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamSection(0, inst), 0);
    EXPECT_EQ(VwStreamRead(0, inst), 1);  // stops at the line end
    EXPECT_EQ(VwStreamRead(0, inst), 1);  // at the end tag
    EXPECT_EQ(VwStreamRead(0, inst), 1);  // at the end of the data
    // Reading again after the end must also return instead of looping on an unanswered break.
    EXPECT_EQ(VwStreamRead(0, inst), 1);
}

// The missing routine stops the read at the line end, and the next read goes on with `cd`. Flow()
// accumulates across both reads and shows no newline, since no break reached the recorder. The
// section call is left out here, and reading works without it.
TEST(ReadLoop, HostWithoutABreakRoutineStillSeesTheText) {
    MemoryInput input(Latin1("ab\ncd"));
    OwnedInstance inst;
    Recorder rec;
    rec.RegisterIds(inst, {VW_EMIT_CHAR, VW_START_READ});
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.Flow(), "ab");
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.Flow(), "abcd");
    EXPECT_EQ(rec.Count("StartRead"), 2u);
}

// The unclosed comment runs to the end of the data, so the second read adds no text and still
// ends.
TEST(ReadLoop, HostThatSkippedLocalUpDoesNotCrash) {
    MemoryInput input(Latin1("ab\n<!-- x"));
    OwnedInstance inst;
    Recorder rec;
    rec.RegisterIds(inst, {VW_EMIT_CHAR}, /*localUp=*/false);
    VwStreamOpenInfo info{0, 0};
    ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
    EXPECT_EQ(VwStreamSection(0, inst), 0);
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.Flow(), "ab");
}

// The recorder stops at the third end-of-data break, so exactly three are expected and none of the
// input's text may appear.
TEST(ReadLoop, InstanceWhoseOpenFailedReadsAsAnEmptyDocument) {
    MemoryInput input("<a>text</a>");
    input.FailEveryRead(true);
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    rec.stopAtEndOfData = 3;
    VwStreamOpenInfo info{0, 0};
    const int32_t status = VwStreamOpen(input.host(), 2001, 0, &info, inst);
    // Whatever the open answered, reading never crashes and gives only end-of-data breaks.
    (void)status;
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.TraceWithout({"StartRead"}), (Log{"EmitBreak(2)", "EmitBreak(2)", "EmitBreak(2)"}));
}

// Neither open nor section start has run; StartRead is still sent before the breaks.
TEST(ReadLoop, NeverOpenedInstanceReadsAsAnEmptyDocument) {
    OwnedInstance inst;
    Recorder rec;
    rec.Register(inst);
    rec.stopAtEndOfData = 2;
    EXPECT_EQ(VwStreamRead(0, inst), 1);
    EXPECT_EQ(rec.trace, (Log{"StartRead(1,0)", "EmitBreak(2)", "EmitBreak(2)"}));
}

// The shift_jis row has no text after its declaration, which shows that the announced id does not
// depend on there being any text.
TEST(SectionStart, AnnouncesTheCharsetOrUnicodeAfterAMark) {
    struct Case {
        const char *name;
        std::string doc;
        const char *charset;
    } cases[] = {
        {"iso-8859-1", Latin1("x"), "SetCharset(0x80101)"},
        {"UTF-8 without mark", "x", "SetCharset(0x14b00000)"},
        {"UTF-8 mark", std::string(Utf8Mark) + "x", "SetCharset(0x14b00000)"},
        {"UTF-16 LE mark", Utf16LE(u"x"), "SetCharset(0x14b00000)"},
        {"shift_jis", std::string(ShiftJisDeclaration), "SetCharset(0x13a40000)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult run = ReadDocument(c.doc);
        // Must be fatal: the range below takes three entries and would run past the end of a
        // shorter trace.
        ASSERT_GE(run.trace.size(), 3u);
        EXPECT_EQ(Log(run.trace.begin(), run.trace.begin() + 3),
                  (Log{"StartSection(0,0,0)", c.charset, "SetSectionOption(0x8000)"}));
    }
}

}  // namespace
}  // namespace extract_test
