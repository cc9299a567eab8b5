// Repair mode (option 113): each of its rules on the documents that exact
// mode loses text of, next to what exact mode does with the same bytes where
// the difference is the point.
#include <gtest/gtest.h>

#include <string>

#include "extract_support.h"

namespace extract_test {
namespace {

// One row of a table: name labels the row in a failure message, body is the input and flow is the
// whole expected output. In flow a text break shows as a line end and the end of the document as
// {EOD}. A slash inside a tag, but not right after its "<", shows as {/}, and a surrogate shows as
// its hexadecimal value in braces.
struct Case {
    const char *name;
    // A std::string rather than a literal pointer, so that a body can hold a zero byte when it is
    // built with an explicit length.
    std::string body;
    std::string flow;
};

// Each body after the iso-8859-1 declaration, read in repair mode.
void CheckLatin1(std::initializer_list<Case> cases) {
    // The checks are EXPECT, not ASSERT, so one failing row does not hide the rows after it; the
    // trace names the row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RepairFlowOf(Latin1(c.body)), c.flow);
    }
}

// Each body as a UTF-8 document without a declaration, read in repair mode.
void CheckUtf8(std::initializer_list<Case> cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The body starts at the first byte of the document, so a row can put a broken sequence at
        // the very start. The byte E9 is a whole letter under CheckLatin1 but here is the lead of
        // a three-byte sequence.
        EXPECT_EQ(RepairFlowOf(c.body), c.flow);
    }
}

TEST(RepairMode, IsOffUnlessAsked) {
    const std::string doc = Latin1("<annotation cp=\"[\">x</annotation>y");
    // Exact mode: the "[" holds every ">" after it; only the end tag's "/" counts.
    EXPECT_EQ(FlowOf(doc), "{/}{EOD}");
    ReadOptions exact;
    exact.readMode = UT_READ_MODE_EXACT;
    EXPECT_EQ(FlowOf(doc, exact), "{/}{EOD}");
    // In repair mode the quotes hold the "[", so the first ">" ends the tag. Then x is text, the
    // end tag gives the break, and y follows.
    EXPECT_EQ(RepairFlowOf(doc), "x\ny{EOD}");
    // Any other value reads exactly.
    ReadOptions other;
    other.readMode = 7;
    EXPECT_EQ(FlowOf(doc, other), "{/}{EOD}");
}

// In a tag a quote opens a value only after "=", with blanks allowed between. In <a title='it's'>x
// the value closes at the second apostrophe; the third follows a letter, so it opens nothing and
// ">" ends the tag. In <a]>b>c[>d the "]" unbalances the brackets, which holds the first two ">"
// until "[" restores the balance, so only d is text.
TEST(RepairMode, QuotesOpenValuesOnlyWhereAValueCanBegin) {
    CheckLatin1({
        {"[ in a value", "<annotation cp=\"[\">x</annotation>y", "x\ny{EOD}"},
        {"[ and a / after a value", "<match value=\"[gd_resource \"/>x", "{/}x{EOD}"},
        {"] in a single-quoted value", "<a b=']'>x", "x{EOD}"},
        {"an apostrophe after a closed value opens nothing", "<a title='it's'>x", "x{EOD}"},
        {"an apostrophe inside quotation marks", "<a t=\"it's\">x", "x{EOD}"},
        {"blanks between = and the quote", "<a b = \n\"x>y\">z", "z{EOD}"},
        {"a quote not after = opens nothing", "<a \"b>c", "c{EOD}"},
        {"> inside a value still holds", "<a t='a>b'>z", "z{EOD}"},
        {"the value's / still counts", "<a href=\"x/y\">z", "{/}z{EOD}"},
        {"brackets outside quotes count as before", "<a]>b>c[>d", "d{EOD}"},
    });
}

// An instruction ends at its first "?>": quotes, brackets, a lone "?" or ">"
// and slashes inside it mean nothing and none of it reaches the text.
TEST(RepairMode, InstructionsEndAtTheirQuestionMarkAndGreaterThan) {
    CheckLatin1({
        {"? and > apart", "<?target AVOID ? BEFORE > IN PI ?>x", "x{EOD}"},
        {"a quote holds nothing", "<?pi a='?>'?>x", "'?>x{EOD}"},
        {"an unclosed quote", "<?pi a=\"b ?>x", "x{EOD}"},
        {"brackets and a slash", "<?pi [ a/b ] ] ?>x", "x{EOD}"},
        {"?? before >", "<?pi ?" "?>x", "x{EOD}"},
        {"the XML declaration", "<?xml version='1.0'?><r>x</r>", "x\n{EOD}"},
        {"cut short", "<?pi > x", "{EOD}"},
    });
}

// Declarations have no "=", so a blank before the quote is what lets it open a literal. The row
// with ]> inside apostrophes shows that quoting resumes after a comment: if it did not, that ]>
// would end the declaration early. If <!--> closed itself, the apostrophe after the next blank
// would open a literal and the final x would be lost.
TEST(RepairMode, DeclarationsQuoteAfterABlankAndPassCommentsAndInstructions) {
    CheckLatin1({
        {"an entity value", "<!DOCTYPE r [<!ENTITY e \"v>\"> <!ELEMENT r ANY>]>x", "x{EOD}"},
        {"a system literal holding [", "<!DOCTYPE a SYSTEM \"a[.dtd\">x", "x{EOD}"},
        {"a quote after a letter opens nothing", "<!ENTITY e x\"y>z", "z{EOD}"},
        {"an apostrophe in a comment of the subset", "<!DOCTYPE a [<!-- don't -->]>x", "x{EOD}"},
        {"a bracket in a comment of the subset", "<!DOCTYPE a [<!-- ] -->]>x", "x{EOD}"},
        {"an instruction in the subset", "<!DOCTYPE a [<?pi don't ] ?>]>x", "x{EOD}"},
        {"<!--> opens a comment of the subset that it does not close", "<!DOCTYPE a [<!--> ' -->]>x", "x{EOD}"},
        {"quotes after the subset's comment count again", "<!DOCTYPE a [<!-- c --><!ENTITY e ']>'>]>x",
         "x{EOD}"},
        {"a comment at the top", "<!-- it's [ -->x", "x{EOD}"},
        {"CDATA", "<![CDATA[a'[b]]>x", "a'[b\nx{EOD}"},
    });
    // Exact mode: the apostrophe opens a value that swallows the rest.
    EXPECT_EQ(FlowOf(Latin1("<!DOCTYPE a [<!-- don't -->]>x")), "{EOD}");
}

// The reader has to look one character past "<" and give it back when it opens nothing. In <<a>x
// the first "<" becomes text and the second, read afresh, opens the tag. When "<" is text, a later
// ">" is text too, as in a < b > c. At the end of the data there is no next character, so "<"
// stays text.
TEST(RepairMode, ALessThanSignOpensMarkupOnlyBeforeANameOrMarkupCharacter) {
    CheckLatin1({
        {"a blank", "a < b > c", "a < b > c{EOD}"},
        {"a digit", "1<2", "1<2{EOD}"},
        {"=", "a<=b", "a<=b{EOD}"},
        {"another <", "<<a>x", "<x{EOD}"},
        {"the end of the data", "x<", "x<{EOD}"},
        {"a blank before the /", "< /p>x", "< /p>x{EOD}"},
        {"a digit before a name", "<1a>x", "<1a>x{EOD}"},
        {"a letter", "<a>x", "x{EOD}"},
        {"_ and :", "<_a><:b>x", "x{EOD}"},
        {"from 0x80", "<\xE9>x", "x{EOD}"},
        {"/", "</a>x", "\nx{EOD}"},
        {"!", "<!-- c -->x", "x{EOD}"},
        {"?", "<?pi?>x", "x{EOD}"},
        {"a line end after <", "<\nx", "<\nx{EOD}"},
    });
}

TEST(RepairMode, CharacterZeroIsDropped) {
    // The explicit lengths 3 and 4 keep the zero in the string; built from the literal alone, it
    // would stop there. The same goes for the 13 of the CDATA check: nine bytes of opener, the
    // zero, and three of closer.
    CheckLatin1({{"in text", std::string("a\0b", 3), "ab{EOD}"},
                 {"after a carriage return", std::string("a\r\0b", 4), "a\nb{EOD}"}});
    // In UTF-16 the zero is a whole code unit. The zero high bytes of a and b belong to their
    // characters and must not be dropped.
    EXPECT_EQ(RepairFlowOf(Utf16BE(std::u16string(u"a\0b", 3))), "ab{EOD}");
    // Inside CDATA it is copied, as in exact mode.
    EXPECT_EQ(ReadDocument(Latin1(std::string("<![CDATA[\0]]>", 13)), Repair()).chars, std::u16string(1, 0));
}

// For checks on the exact code units. Unlike flow, chars holds neither breaks nor the end mark:
// <a>x</a>y gives xy.
struct UnitsCase {
    const char *name;
    std::string bytes;
    // In a double-byte charset a unit is the pair itself, lead byte first, not its Unicode value:
    // 82 A0 gives 0x82A0.
    std::u16string chars;
};

// Each longest prefix that could still begin a valid sequence gives one U+FFFD, and each byte that
// cannot begin one gives its own. F0 9F 98 before A is such a prefix, so it gives one. F4 allows
// only 80 to 8F next, so in F4 90 80 80 the F4 fails alone and the three continuation bytes fail
// one by one. Some literals are split because a hexadecimal escape would take a following letter
// such as A as another digit.
TEST(RepairMode, Utf8FollowsTheWellFormednessTable) {
    const UnitsCase cases[] = {
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE6\x97\xA5", u"\u65E5"},
        {"four bytes: two surrogates", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"the last code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"beyond U+10FFFF: four subparts", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"overlong two bytes", "\xC0\x80", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"a lone continuation byte", "\x80" "a", u"\uFFFDa"},
        {"F5 and FF", "\xF5\xFF", u"\uFFFD\uFFFD"},
        {"a maximal subpart, then the breaking byte", "\xE6\x97" "A", u"\uFFFDA"},
        {"a two-byte lead before a letter", "\xC3" "A", u"\uFFFDA"},
        {"a four-byte lead, two continuations, then a letter", "\xF0\x9F\x98" "A", u"\uFFFDA"},
        {"cut short by the end of the data", "\xF0\x9F\x98", u"\uFFFD"},
        {"two leads in a row", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
        {"U+FFFE", "a\xEF\xBF\xBE", u"a\uFFFE"},
        {"U+FFFF is never the end of the data", "\xEF\xBF\xBF" "a", u"\uFFFDa"},
    };
    for (const UnitsCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadDocument(c.bytes, Repair()).chars, c.chars);
    }
}

// Only the bytes that fit the sequence may be consumed, or markup after a broken character is
// lost. E9 leads three bytes; exact mode combines E9 3C 2F without checking them, 0x9000 + 0xF00 +
// 0x2F = 0x9F2F, so "</" disappears. Repair mode gives U+FFFD for E9 and then reads "<" as markup.
TEST(RepairMode, TheByteThatBreaksASequenceIsReadAgain) {
    CheckUtf8({
        {"a Latin-1 letter before an end tag", "<a>caf\xE9</a>x", "caf\uFFFD\nx{EOD}"},
        {"a lead byte before a reference", "\xE6&amp;", "\uFFFD&{EOD}"},
        {"a lead byte before a line end", "\xC3\r\nx", "\uFFFD\nx{EOD}"},
    });
    // Exact mode takes the "</" into the character.
    EXPECT_EQ(FlowOf("<a>caf\xE9</a>x"), "caf\u9F2Fa>x{EOD}");
}

TEST(RepairMode, SurrogatesComeBackWhenGivenBack) {
    // U+1F600. Less 0x10000 it is 0xF600, whose upper ten bits are 0x3D and lower ten 0x200, hence
    // the units D83D and DE00.
    const std::string smile = "\xF0\x9F\x98\x80";
    // Each row makes the reader look past a character and then give back what it saw. Here that is
    // one character but two units, so both must return, in order. The rows would show a lost or
    // swapped half, or a "]" that went missing with it.
    CheckUtf8({
        {"after a carriage return", "a\r" + smile, "a\n{D83D}{DE00}{EOD}"},
        {"after a ] in CDATA", "<![CDATA[]" + smile + "]]>", "]{D83D}{DE00}\n{EOD}"},
        {"after ]] in CDATA", "<![CDATA[]]" + smile + "]]>", "]]{D83D}{DE00}\n{EOD}"},
        {"as a name character after &", "&" + smile + ";", "&{D83D}{DE00};{EOD}"},
        {"after <", "<" + smile + ">x", "x{EOD}"},
        {"in a comment's end look-ahead", "<!-- -" + smile + " -->x", "x{EOD}"},
    });
}

// A byte that cannot end a pair is left for the markup scan, and the lead byte before it comes out
// as a unit of its own. With 82 before <b>x that gives 0x82, then a tag, then x.
TEST(RepairMode, DoubleBytePairsNeverTakeMarkupBytes) {
    const std::string sjis(ShiftJisDeclaration);
    const std::string eucJp = "<?xml version=\"1.0\" encoding=\"euc-jp\"?>";
    const std::string gb = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
    const std::string big5 = "<?xml version=\"1.0\" encoding=\"big5\"?>";
    const std::string eucKr = "<?xml version=\"1.0\" encoding=\"euc-kr\"?>";
    // The rows with three-byte and four-byte forms show that these depend on the declared
    // encoding. 8F A1 A1 A2 is two pairs in big5, while in euc-jp 8F A1 A1 is one form. An
    // incomplete form falls back to smaller pieces: 81 30 x in gb2312 gives 0x81, 0 and x.
    const UnitsCase cases[] = {
        {"a lead byte before a tag", sjis + "\x82<b>x", u"\x82x"},
        {"a pair", sjis + "\x82\xA0", u"\x82A0"},
        {"a lead byte before ;", sjis + "\x81;", u"\x81;"},
        {"a lead byte before a quote in a value", eucKr + "<a t=\"\xB0\">x", u"x"},
        {"a lead byte before an &", big5 + "\xA4&amp;", u"\xA4&"},
        {"EUC-JP's 0x8F pair is a pair elsewhere", big5 + "\x8F\xA1\xA1\xA2", u"\x8FA1\xA1A2"},
        {"EUC-JP's 0x8F before a third byte below 0xA1", eucJp + "\x8F\xA1x", u"\x8FA1x"},
        {"GB18030's four bytes outside gb2312", big5 + "\x81\x30\x81\x30", u"\x81" u"0\x81" u"0"},
        {"half of GB18030's four bytes", gb + "\x81\x30x", u"\x81" u"0x"},
    };
    for (const UnitsCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadDocument(c.bytes, Repair()).chars, c.chars);
    }
    // Exact mode pairs the lead byte with the "<" and drops the tag's text.
    EXPECT_EQ(ReadDocument(sjis + "\x82<b>x").chars, u"\x823C" u"b>x");
}

TEST(RepairMode, FormsNoPairNamesComeAsUnicodeReplacementCharacters) {
    const std::string eucJp = "<?xml version=\"1.0\" encoding=\"euc-jp\"?>";
    const std::string gb = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
    // Builds the expected calls: the Unicode charset, U+FFFD (65533), the document's own charset
    // again, x (120) and the closing break. Without the switch back, x would be reported under the
    // wrong charset.
    auto expected = [&](uint32_t charset) {
        char text[32];
        std::snprintf(text, sizeof text, "SetCharset(0x%x)", charset);
        return Log{"SetCharset(0x14b00000)", "EmitChar(65533)", text, "EmitChar(120)", "EmitBreak(2)"};
    };
    EXPECT_EQ(TextTrace(ReadDocument(eucJp + "\x8F\xA1\xA1x", Repair())), expected(0xF0D0000));
    EXPECT_EQ(TextTrace(ReadDocument(gb + "\x81\x30\x81\x30x", Repair())), expected(0x13A80000));
    // The same inside CDATA.
    Log cdata = TextTrace(ReadDocument(eucJp + "<![CDATA[\x8F\xA1\xA1]]>x", Repair()));
    // Compares the first three calls only, enough to show that the charset is switched around the
    // replacement inside CDATA as well.
    EXPECT_EQ(Log(cdata.begin(), cdata.begin() + 3), (Log{"SetCharset(0x14b00000)", "EmitChar(65533)",
                                                         "SetCharset(0xf0d0000)"}));
}

// A reference counts only once its ";" is found; otherwise the "&" and what was read after it must
// all come out as text, and markup met on the way must still work. In &a</p>b; the "<" ends the
// attempt, so the end tag gives its break. The twenty nines exceed 64 bits, so the value must not
// wrap round to a valid code point. U+FFFE is replaced here, although the same character written
// as bytes passes through.
TEST(RepairMode, ReferencesGiveEveryCodePointAndSwallowNothing) {
    // Padding for the length limit, which counts the "#" and the ";". "#", sixty zeros, 65 and ";"
    // make 64 characters and give A; one more zero makes 65 and the whole reference stays text.
    const std::string sixty(60, '0');
    CheckUtf8({
        {"beyond the basic plane", "&#x1F600;&#128512;", "{D83D}{DE00}{D83D}{DE00}{EOD}"},
        {"the last code point", "&#x10FFFF;", "{DBFF}{DFFF}{EOD}"},
        {"0", "&#0;&#x0;", "\uFFFD\uFFFD{EOD}"},
        {"a surrogate", "&#xD800;&#57343;", "\uFFFD\uFFFD{EOD}"},
        {"U+FFFE and U+FFFF", "&#xFFFE;&#65535;", "\uFFFD\uFFFD{EOD}"},
        {"beyond U+10FFFF", "&#x110000;&#99999999999999999999;", "\uFFFD\uFFFD{EOD}"},
        {"decimal and hexadecimal", "&#65;&#x41;&#x0041;&#x6a;&#x6A;", "AAAjj{EOD}"},
        {"a capital X is no reference", "&#X41;", "&#X41;{EOD}"},
        {"no digits", "&#;&#x;", "&#;&#x;{EOD}"},
        {"a letter among decimal digits", "&#12a;", "&#12a;{EOD}"},
        {"the five names of XML", "&amp;&lt;&gt;&quot;&apos;", "&<>\"'{EOD}"},
        {"names of XHTML", "&nbsp;&copy;&mdash;&eacute;&euro;&thetasym;&Yuml;",
         "\u00A0\u00A9\u2014\u00E9\u20AC\u03D1\u0178{EOD}"},
        {"names are case-sensitive", "&AMP;&Eacute;", "&AMP;\u00C9{EOD}"},
        {"an unknown name is text", "&foo;", "&foo;{EOD}"},
        {"a stray & before a blank", "a & b", "a & b{EOD}"},
        {"a stray & before markup", "&a</p>b;", "&a\nb;{EOD}"},
        {"a stray & before a line end", "a&\nb;", "a&\nb;{EOD}"},
        {"& at the end of the data", "a&", "a&{EOD}"},
        {"a name cut short by the end of the data", "&amp", "&amp{EOD}"},
        {"a name with . - _ :", "&a.b-c_d:e;", "&a.b-c_d:e;{EOD}"},
        {"64 characters after the &", "&#" + sixty + "65;", "A{EOD}"},
        {"65 characters after the &", "&#0" + sixty + "65;", "&#0" + sixty + "65;{EOD}"},
        {"a digit reference cut by text", "\xE5\x8A\xA0&#2 x", "\u52A0&#2 x{EOD}"},
    });
}

TEST(RepairMode, ReferencesSwitchANativeCharsetAroundBothSurrogates) {
    // 55357 and 56832 are D83D and DE00. One switch covers both halves, and the switch back comes
    // before the next character. The unfinished &x supplies that character: 38 is "&" and 120 is
    // x.
    EXPECT_EQ(TextTrace(ReadDocument(Latin1("&#x1F600;&x"), Repair())),
              (Log{"SetCharset(0x14b00000)", "EmitChar(55357)", "EmitChar(56832)", "SetCharset(0x80101)",
                   "EmitChar(38)", "EmitChar(120)", "EmitBreak(2)"}));
}

// The character set the section announces and the flow of a document.
struct Opened {
    std::string announced;
    std::string flow;
};

Opened Open(const std::string &bytes, const ReadOptions &options) {
    ReadResult run = ReadDocument(bytes, options);
    EXPECT_EQ(run.openStatus, 0);
    // The charset is the second call of the trace. A shorter trace gives an empty string, which
    // matches no expected announcement, so the caller's check fails instead of reading past the
    // end.
    return {run.trace.size() > 1 ? run.trace[1] : "", run.flow};
}

// An alias must announce the same charset as the name it stands for: latin1, l1 and iso-8859-1 all
// give 0x80101. A name that is not known gives the same value as utf8.
TEST(RepairMode, DeclarationsMayNameEncodingsByTheirCommonAliases) {
    const struct {
        const char *name;
        uint32_t charset;
    } aliases[] = {
        {"latin1", 0x80101},        {"ISO8859-1", 0x80101},     {"l1", 0x80101},      {"latin2", 0x80102},
        {"greek", 0x80107},         {"tis-620", 0x136A0100},    {"ascii", 0xA0103},   {"cp932", 0x13A40000},
        {"Windows-31J", 0x13A40000}, {"sjis", 0x13A40000},      {"MS_Kanji", 0x13A40000},
        {"x-euc-jp", 0xF0D0000},    {"gbk", 0x13A80000},        {"cp936", 0x13A80000}, {"euc-cn", 0x13A80000},
        {"big5-hkscs", 0x13B60000}, {"cp950", 0x13B60000},      {"cp949", 0x13B50000},
        {"ks_c_5601-1987", 0x13B50000}, {"cp1256", 0x14E80100}, {"utf8", 0x14B00000},
        {"iso-8859-1", 0x80101},    {"no-such-encoding", 0x14B00000},
    };
    for (const auto &alias : aliases) {
        SCOPED_TRACE(alias.name);
        const std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + alias.name + "\"?>x";
        char text[32];
        // %x prints lower-case digits without leading zeros, the form the trace uses, so
        // 0x14B00000 is compared as 0x14b00000.
        std::snprintf(text, sizeof text, "SetCharset(0x%x)", alias.charset);
        EXPECT_EQ(Open(doc, Repair()).announced, text);
    }
    // Exact mode knows the eighteen names only.
    EXPECT_EQ(Open("<?xml version=\"1.0\" encoding=\"latin1\"?>x", {}).announced, "SetCharset(0x14b00000)");
    // An alias takes the row's reader: cp932 reads Shift_JIS pairs.
    EXPECT_EQ(ReadDocument("<?xml version=\"1.0\" encoding=\"cp932\"?>\x82\xA0", Repair()).chars, u"\x82A0");
}

// Without a mark, "<?" is 00 3C 00 3F in big-endian and 3C 00 3F 00 in little-endian. The
// little-endian <a>hi</a> is read as UTF-8: the byte after "<" is zero, which begins no name, so
// "<" is text, and the zeros are dropped, leaving the tags visible in the flow.
TEST(RepairMode, Utf16WithoutAMarkIsRecognisedFromItsDeclaration) {
    const std::u16string text = u"<?xml version=\"1.0\"?><a>h\u00E9</a>";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        // The second argument false leaves out the byte-order mark.
        const std::string doc = bigEndian ? Utf16BE(text, false) : Utf16LE(text, false);
        Opened opened = Open(doc, Repair());
        EXPECT_EQ(opened.announced, "SetCharset(0x14b00000)");
        EXPECT_EQ(opened.flow, "h\u00E9\n{EOD}");
        // Shows that the result comes from repair mode: read with default options, the same bytes
        // give another flow.
        EXPECT_NE(Open(doc, {}).flow, opened.flow);
    }
    // Only "<?" as the first two code units tells UTF-16: "<a" stays UTF-8.
    EXPECT_EQ(Open(Utf16LE(u"<a>hi</a>", false), Repair()).flow, "<a>hi</a>{EOD}");
    // A mark still wins and is skipped.
    EXPECT_EQ(Open(Utf16LE(text), Repair()).flow, "h\u00E9\n{EOD}");
}

// After ESC $ B each character is two bytes from the ASCII range, until ESC ( B returns to ASCII.
// The pair 30 5D looks like "0]", so the scan must take it whole or it would count a bracket. In
// the element name the first byte after the escape is 30, a digit in ASCII; judged alone it would
// leave the "<" as text.
TEST(RepairMode, Iso2022JpMarkupFollowsTheEscapes) {
    const std::string jis(Iso2022JpDeclaration);
    const UnitsCase cases[] = {
        {"a pair ending in ] in a value", jis + "<a t=\"\x1b$B0]\x1b(B\">x</a>y", u"xy"},
        {"a pair ending in a quote in a value", jis + "<a t=\"\x1b$B%\"\x1b(B\">x</a>y", u"xy"},
        {"a pair ending in > in a value", jis + "<a t='\x1b$B%>\x1b(B'>x</a>y", u"xy"},
        {"a double-byte element name", jis + "<\x1b$B0!\x1b(B>x</\x1b$B0!\x1b(B>y", u"xy"},
        {"text around", jis + "\x1b$B0!\x1b(B<a>x", u"\x3021x"},
    };
    for (const UnitsCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadDocument(c.bytes, Repair()).chars, c.chars);
    }
    // Exact mode reads the pair's "]" as a bracket and loses the rest.
    EXPECT_EQ(ReadDocument(jis + "<a t=\"\x1b$B0]\x1b(B\">x</a>y").chars, u"");
}

// The second trailer has no header of its own, so the packet start found earlier must be kept
// after the first trailer and handed over again.
TEST(RepairMode, PropertiesModeHandsTheSameStartOverAtEveryTrailer) {
    const std::string packet = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x/>";
    const std::string trailer = "<?xpacket end='w'?>";
    const std::string doc = "<r>" + packet + trailer + "a" + trailer + "</r>";
    ReadOptions options = Repair();
    options.openFlags = VW_OPEN_XMP_AS_PROPERTIES;
    ReadResult run = ReadDocument(doc, options);
    size_t opened = 0;
    // Counts the lines that begin with this prefix. Its 3 matches the packet's offset after the
    // three bytes of <r>; the rest of the line is not compared.
    for (const std::string &line : run.inputLog)
        if (line.rfind("IoOpenRange(8,3,", 0) == 0) ++opened;
    EXPECT_EQ(opened, 2u);
}

}  // namespace
}  // namespace extract_test
