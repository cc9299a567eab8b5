// The markup report: one call per piece of markup the scanner consumed, with
// its kind, its offsets in the stream's bytes and, while the window holds it
// whole, its bytes; after its CDATA text and before the break or special
// character it gives. Registering it changes no other call.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "extract_support.h"
#include "qorut.h"
#include "support/window_hook.h"

namespace extract_test {
namespace {

using xmlsift_test::MarkupSeen;
using xmlsift_test::MemoryInput;
using xmlsift_test::ScopedReadMode;

constexpr uint32_t Exact = UT_READ_MODE_EXACT;
constexpr uint32_t RepairMode = UT_READ_MODE_REPAIR;

ReadOptions Reported(uint32_t mode, ReadOptions options = {}) {
    options.readMode = mode;
    options.reportMarkup = true;
    return options;
}

Log ReportsOf(const ReadResult &run) {
    Log reports;
    for (const std::string &line : run.trace)
        if (line.rfind("ReportMarkup(", 0) == 0) reports.push_back(line);
    return reports;
}

Log WithoutReports(const Log &trace) {
    Log kept;
    for (const std::string &line : trace)
        if (line.rfind("ReportMarkup(", 0) != 0 && line != "StartRead(1,0)") kept.push_back(line);
    return kept;
}

// Every report that carries bytes carries the document's bytes from start
// to end; one without carries a length of 0. Reports lie inside the document.
void ExpectBytesOfTheDocument(const ReadResult &run, const std::string &doc) {
    for (const MarkupSeen &seen : run.markups) {
        ASSERT_LE(seen.start, seen.end);
        ASSERT_LE(seen.end, doc.size());
        if (seen.hasBytes) {
            EXPECT_EQ(seen.length, seen.end - seen.start);
            EXPECT_EQ(seen.bytes, doc.substr(seen.start, seen.end - seen.start)) << "report at " << seen.start;
        } else {
            EXPECT_EQ(seen.length, 0u);
        }
    }
}

// ---- what a host sees, document by document ---------------------------------

// Expected reports: "kind,first,end" in characters of the ASCII body, ",cut"
// when cut short; "-" in the repair column: the same as exact mode.
struct Row {
    const char *body;
    std::vector<std::string> exact;
    std::vector<std::string> repair = {"-"};
};

const std::vector<Row> &Rows() {
    static const std::vector<Row> rows{
        {"<a>x</a>", {"start,0,3", "end,4,8"}},
        {"<a/>", {"empty,0,4"}},
        {"<a b='1'/><c\n/>", {"empty,0,10", "empty,10,15"}},
        {"<a href=\"d/p.html\">x</a>", {"start,0,19", "end,20,24"}},
        {"<a b='/'>", {"start,0,9"}},
        {"<a b='>'/>", {"empty,0,10"}},
        {"<a / >", {"start,0,6"}},
        {"</a/>", {"end,0,5"}},
        {"</ a>", {"end,0,5"}},
        {"<>", {"start,0,2"}, {}},
        {"<a><b><c/></b></a>", {"start,0,3", "start,3,6", "empty,6,10", "end,10,14", "end,14,18"}},
        {"<!-- c > -- -->t", {"comment,0,15"}},
        {"<!---->", {"comment,0,7"}},
        {"<!-->x-->", {"comment,0,9"}},
        {"<![CDATA[x<y]]>", {"cdata,0,15"}},
        {"<![CDATA[]]>", {"cdata,0,12"}},
        {"<![CDAT x]>", {"decl,0,11"}},
        {"<!DOCTYPE r [<!ENTITY e 'x>'>]><r/>", {"decl,0,31", "empty,31,35"}},
        {"<!>", {"decl,0,3"}},
        {"<?pi x?>", {"pi,0,8"}},
        {"<?pi a='?>'?>", {"pi,0,13"}, {"pi,0,10"}},
        {"<?pi ? > ?>", {"pi,0,8"}, {"pi,0,11"}},
        {"<?" "?>", {"pi,0,4"}},
        // Cut short by the end of the data.
        {"<a b='x", {"start,0,7,cut"}},
        {"<a b='x'/", {"start,0,9,cut"}},
        {"</a", {"end,0,3,cut"}},
        {"<!-- x -", {"comment,0,8,cut"}},
        {"<![CDATA[ab", {"cdata,0,11,cut"}},
        {"<?pi", {"pi,0,4,cut"}},
        {"<!DOC", {"decl,0,5,cut"}},
        {"<!-", {"decl,0,3,cut"}},
        {"x<", {"start,1,2,cut"}, {}},
        // Repair mode: a "<" that opens no markup is text, and no report.
        {"a < b>c", {"start,2,6"}, {}},
        {"1<2 <a>", {"start,1,7"}, {"start,4,7"}},
    };
    return rows;
}

struct Encoding {
    const char *name;
    std::string head;                        // what selects the reader
    std::string (*ascii)(std::string_view);  // ASCII in the encoding
    size_t unit;
    // The reports the head itself gives (the XML declaration is markup too).
    std::vector<std::string> headReports;
};

std::string Bytes(std::string_view ascii) { return std::string(ascii); }
std::string Le(std::string_view ascii) { return Utf16LE(Wide(ascii), false); }
std::string Be(std::string_view ascii) { return Utf16BE(Wide(ascii), false); }

std::string DeclarationReport(std::string_view declaration) {
    return "ReportMarkup(pi,0," + std::to_string(declaration.size()) + ")";
}

std::vector<Encoding> Encodings() {
    return {
        {"UTF-8", "", &Bytes, 1, {}},
        {"UTF-8 with its mark", std::string(Utf8Mark), &Bytes, 1, {}},
        {"UTF-16 LE", "\xFF\xFE", &Le, 2, {}},
        {"UTF-16 BE", "\xFE\xFF", &Be, 2, {}},
        {"iso-8859-1", std::string(Latin1Declaration), &Bytes, 1, {DeclarationReport(Latin1Declaration)}},
        {"shift_jis", std::string(ShiftJisDeclaration), &Bytes, 1, {DeclarationReport(ShiftJisDeclaration)}},
        {"iso-2022-jp", std::string(Iso2022JpDeclaration), &Bytes, 1, {DeclarationReport(Iso2022JpDeclaration)}},
    };
}

// "kind,first,end[,cut]" in characters as a trace line in the encoding's bytes.
std::string Expected(const Encoding &encoding, const std::string &row) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t comma = row.find(','); comma != std::string::npos; comma = row.find(',', from)) {
        fields.push_back(row.substr(from, comma - from));
        from = comma + 1;
    }
    fields.push_back(row.substr(from));
    auto offset = [&](const std::string &characters) {
        return std::to_string(encoding.head.size() + encoding.unit * std::stoul(characters));
    };
    std::string line = "ReportMarkup(" + fields[0] + "," + offset(fields[1]) + "," + offset(fields[2]);
    if (fields.size() > 3) line += "," + fields[3];
    return line + ")";
}

TEST(MarkupReport, KindsOffsetsAndBytesInEveryReaderAndBothModes) {
    for (const Encoding &encoding : Encodings()) {
        SCOPED_TRACE(encoding.name);
        for (const Row &row : Rows()) {
            SCOPED_TRACE(row.body);
            const std::string doc = encoding.head + encoding.ascii(row.body);
            for (uint32_t mode : {Exact, RepairMode}) {
                SCOPED_TRACE(mode == Exact ? "exact mode" : "repair mode");
                const std::vector<std::string> &rows =
                    mode == RepairMode && !(row.repair.size() == 1 && row.repair[0] == "-") ? row.repair : row.exact;
                Log expected = encoding.headReports;
                for (const std::string &r : rows) expected.push_back(Expected(encoding, r));
                ReadResult run = ReadDocument(doc, Reported(mode));
                EXPECT_EQ(ReportsOf(run), expected);
                ExpectBytesOfTheDocument(run, doc);
                // With text after it, the window holds each piece whole when
                // it is reported. (A look-ahead that meets the end of the data
                // may leave a window that begins after the "<".)
                if (std::string_view(row.body).back() == '>') {
                    const std::string followed = doc + encoding.ascii(" and some text after it");
                    ReadResult more = ReadDocument(followed, Reported(mode));
                    EXPECT_EQ(ReportsOf(more), expected);
                    ExpectBytesOfTheDocument(more, followed);
                    for (const MarkupSeen &seen : more.markups) EXPECT_TRUE(seen.hasBytes) << "report at " << seen.start;
                }
                // Nothing else changes.
                ReadOptions plain;
                plain.readMode = mode;
                EXPECT_EQ(WithoutReports(run.trace), WithoutReports(ReadDocument(doc, plain).trace));
            }
        }
    }
}

// Repair mode reports each "&name;" it leaves as written, with the name, right
// before its characters; exact mode, known names, numeric references and
// what is no reference report nothing, and the calls stay the unreported ones.
TEST(MarkupReport, ReferencesLeftAsWrittenInEveryReader) {
    struct Case {
        const char *body;
        std::vector<std::string> reports;  // "first,end,name" in characters
    };
    const std::vector<Case> cases = {
        {"a&app;b", {"1,6,app"}},
        {"&x;&y.z-1;", {"0,3,x", "3,10,y.z-1"}},
        {"&amp;&nbsp;&#65;&#x41;", {}},
        {"& x; &x &; &x y; &#q;", {}},
        {"<a t='&v;'>&w;</a>", {"11,14,w"}},
    };
    for (const Encoding &encoding : Encodings()) {
        SCOPED_TRACE(encoding.name);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.body);
            const std::string doc = encoding.head + encoding.ascii(c.body);
            ReadResult run = ReadDocument(doc, Reported(RepairMode));
            std::vector<std::string> seen;
            for (size_t i = 0; i < run.markups.size(); ++i) {
                const MarkupSeen &m = run.markups[i];
                if (m.kind != VW_MARKUP_REFERENCE) continue;
                ASSERT_TRUE(m.hasBytes);
                size_t first = (m.start - encoding.head.size()) / encoding.unit;
                size_t end = (m.end - encoding.head.size()) / encoding.unit;
                EXPECT_EQ(m.bytes, doc.substr(m.start, m.end - m.start));
                seen.push_back(std::to_string(first) + "," + std::to_string(end) + "," +
                               std::string(c.body).substr(first + 1, end - first - 2));
            }
            EXPECT_EQ(seen, c.reports);
            // Each report comes right before the "&" of its characters.
            for (size_t i = 0; i + 1 < run.trace.size(); ++i) {
                if (run.trace[i].rfind("ReportMarkup(ref,", 0) == 0) {
                    EXPECT_EQ(run.trace[i + 1], "EmitChar(38)");
                }
            }
            ReadOptions plain;
            plain.readMode = RepairMode;
            EXPECT_EQ(WithoutReports(run.trace), WithoutReports(ReadDocument(doc, plain).trace));
            ReadResult exact = ReadDocument(doc, Reported(Exact));
            for (const MarkupSeen &m : exact.markups) EXPECT_NE(m.kind, VW_MARKUP_REFERENCE);
        }
    }
}

// The report comes once the markup is consumed: after a CDATA section's text
// and a packet's hand-over, before the break of an end tag and the special
// character of a "/", and a cut-off comment's ReportCode comes first.
TEST(MarkupReport, ComesInOrderWithTheOtherCalls) {
    for (uint32_t mode : {Exact, RepairMode}) {
        ReadResult run = ReadDocument("<a>x</a><b/><![CDATA[y]]>z<!-- -", Reported(mode));
        EXPECT_EQ(TextTrace(run), (Log{"ReportMarkup(start,0,3)", "EmitChar(120)", "ReportMarkup(end,4,8)",
                                       "EmitBreak(1)", "ReportMarkup(empty,8,12)", "EmitSpecialChar(14)",
                                       "EmitChar(121)", "EmitBreak(1)", "ReportMarkup(cdata,12,25)", "EmitChar(122)",
                                       "ReportCode(9)", "ReportMarkup(comment,26,32,cut)", "EmitBreak(2)"}));
    }
}

// Shift_JIS in repair mode: a lead byte never pairs with a byte below 0x40,
// so a "/" or ">" after it is markup; in exact mode the two bytes are one
// character, and the tag goes on.
TEST(MarkupReport, DoubleByteTrailBytesThatLookLikeMarkup) {
    const std::string head(ShiftJisDeclaration);
    const std::string doc = head + "<a \x81/>x<b \x81>y>z<c d='\x82\xA0'/>";
    const size_t at = head.size();
    auto line = [&](const char *kind, size_t first, size_t end) {
        return "ReportMarkup(" + std::string(kind) + "," + std::to_string(at + first) + "," + std::to_string(at + end) + ")";
    };
    ReadResult exact = ReadDocument(doc, Reported(Exact));
    EXPECT_EQ(ReportsOf(exact), (Log{DeclarationReport(head), line("start", 0, 6), line("start", 7, 14),
                                     line("empty", 15, 26)}));
    ReadResult repaired = ReadDocument(doc, Reported(RepairMode));
    EXPECT_EQ(ReportsOf(repaired), (Log{DeclarationReport(head), line("empty", 0, 6), line("start", 7, 12),
                                        line("empty", 15, 26)}));
    ExpectBytesOfTheDocument(exact, doc);
    ExpectBytesOfTheDocument(repaired, doc);
}

// The character before a ">" as the reader reads it: a "/" that is a trail
// byte in exact mode, or part of a longer UTF-8 form there, is none; an
// overlong ">" is one.
TEST(MarkupReport, TheCharacterBeforeTheEndAsTheReaderReadsIt) {
    const std::string head(ShiftJisDeclaration);
    const std::string sjis = head + "<g x='/' \x81/><i/ \x81\x81/>";
    auto line = [](size_t at, const char *kind, size_t first, size_t end) {
        return "ReportMarkup(" + std::string(kind) + "," + std::to_string(at + first) + "," + std::to_string(at + end) + ")";
    };
    const size_t at = head.size();
    EXPECT_EQ(ReportsOf(ReadDocument(sjis, Reported(Exact))),
              (Log{DeclarationReport(head), line(at, "start", 0, 12), line(at, "empty", 12, 20)}));
    EXPECT_EQ(ReportsOf(ReadDocument(sjis, Reported(RepairMode))),
              (Log{DeclarationReport(head), line(at, "empty", 0, 12), line(at, "empty", 12, 20)}));
    const std::string utf8 = "<a/\xC0\x3E<b \xC3/>";
    EXPECT_EQ(ReportsOf(ReadDocument(utf8, Reported(Exact))), (Log{line(0, "empty", 0, 5), line(0, "start", 5, 11)}));
    EXPECT_EQ(ReportsOf(ReadDocument(utf8, Reported(RepairMode))),
              (Log{line(0, "start", 0, 5), line(0, "empty", 5, 11)}));
}

// The end of the data inside a character ends the markup cut short, as it
// does between characters: a lead byte alone, half a UTF-16 unit.
TEST(MarkupReport, CutInsideACharacter) {
    struct Case {
        const char *name;
        std::string doc;
        size_t at;  // the "<"
    };
    const std::string sjis(ShiftJisDeclaration);
    const Case cases[] = {
        {"shift_jis", sjis + "<a/\x81", sjis.size()},
        {"UTF-16 BE", "\xFE\xFF" + Utf16BE(Wide("<a/"), false) + std::string(1, '\0'), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = "ReportMarkup(start," + std::to_string(c.at) + "," + std::to_string(c.doc.size()) + ",cut)";
        for (uint32_t mode : {Exact, RepairMode}) {
            SCOPED_TRACE(mode == Exact ? "exact mode" : "repair mode");
            Log reports = ReportsOf(ReadDocument(c.doc, Reported(mode)));
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back(), line);
        }
    }
}

// ISO-2022-JP: offsets count the escape sequences' bytes; inside markup
// exact mode reads an escape as characters and repair mode follows it.
TEST(MarkupReport, EscapeSequencesInTextAndMarkup) {
    const std::string head(Iso2022JpDeclaration);
    const std::string body = "\x1b$B\x30\x21\x1b(B<a b='\x1b$B\x2F\x3E\x1b(B'>\x1b$B\x30\x22\x1b(B</a>";
    const std::string doc = head + body;
    const size_t open = doc.find("<a"), close = doc.find("</a>");
    const Log expected{DeclarationReport(head),
                       "ReportMarkup(start," + std::to_string(open) + "," + std::to_string(doc.find("'>") + 2) + ")",
                       "ReportMarkup(end," + std::to_string(close) + "," + std::to_string(close + 4) + ")"};
    for (uint32_t mode : {Exact, RepairMode}) {
        ReadResult run = ReadDocument(doc, Reported(mode));
        EXPECT_EQ(ReportsOf(run), expected) << (mode == Exact ? "exact mode" : "repair mode");
        ExpectBytesOfTheDocument(run, doc);
    }
}

// An XMP packet: its wrapper instructions and its inner tags are markup like
// any other; the trailer's report follows the hand-over its "?" made.
TEST(MarkupReport, PacketWrappersAndTheirContent) {
    const std::string header = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>";
    const std::string trailer = "<?xpacket end='w'?>";
    const std::string doc = "<r>" + header + "<x:m/>" + trailer + "</r>";
    const size_t h = 3 + header.size();
    const size_t t = h + 6 + trailer.size();
    ReadOptions options = Reported(Exact);
    options.openFlags = VW_OPEN_XMP_AS_OBJECT;
    ReadResult run = ReadDocument(doc, options);
    EXPECT_EQ(TextTrace(run),
              (Log{"ReportMarkup(start,0,3)", "ReportMarkup(pi,3," + std::to_string(h) + ")",
                   "ReportMarkup(empty," + std::to_string(h) + "," + std::to_string(h + 6) + ")", "EmitSpecialChar(14)",
                   "GetObjectId()=7", "DefineObject(8,3," + std::to_string(t - 3) + ")", "EndObjectDefinition()",
                   "EmitObject(7)", "ReportMarkup(pi," + std::to_string(h + 6) + "," + std::to_string(t) + ")",
                   "ReportMarkup(end," + std::to_string(t) + "," + std::to_string(t + 4) + ")", "EmitBreak(1)",
                   "EmitBreak(2)"}));
}

// ---- pieces, windows, save and restore ---------------------------------------

std::vector<std::string> SweepBodies() {
    return {
        "<r a='1' b=\"x/y\"><e/>t<!-- c > -- --><![CDATA[ d<&]]><?pi x='?>'?></r>\n",
        "<!DOCTYPE d [<!ENTITY e \"a>b/c\"> <!-- ] --> ]><p q='[' r=\"]\">t</p><a/b>x</a\n>",
        "<a b = 'c' d= \"e\"/><f g=h/>i<j k='l'>m</j><<n>o</n>< p>\n",
        "<abcdefghijklmnopqrstuvwxyz0123456789 zz='0123456789abcdef'>t</abcdefghijklmnopqrstuvwxyz0123456789>",
        "<a><!-- cut short",
        "<a b='cut short",
        "<x/><![CDATA[cut short",
    };
}

struct Variant {
    std::string what;
    ReadOptions options;
    uint32_t readLimit = 0;
};

// Reports and every other call as in one read of one window; bytes, when
// given, the document's.
bool SameAsOneRead(const std::string &doc, uint32_t mode, const Variant &variant) {
    ReadOptions whole = Reported(mode);
    whole.windowKib = 64;
    ReadResult one = ReadDocument(doc, whole);
    MemoryInput input(doc);
    if (variant.readLimit != 0) input.SetReadLimit(variant.readLimit);
    ReadOptions options = variant.options;
    options.readMode = mode;
    options.reportMarkup = true;
    ReadResult cut = ReadDocument(input, options);
    ExpectBytesOfTheDocument(cut, doc);
    Log a = WithoutReports(one.trace), b = WithoutReports(cut.trace);
    std::string difference = xmlsift_test::DescribeDifference(ReportsOf(one), ReportsOf(cut)) +
                             xmlsift_test::DescribeDifference(a, b);
    if (difference.empty() && !::testing::Test::HasFailure()) return true;
    ADD_FAILURE() << variant.what << (mode == RepairMode ? ", repair mode" : ", exact mode") << "\n" << difference;
    return false;
}

TEST(MarkupReport, ReadInPiecesAndAcrossRefills) {
    for (const Encoding &encoding : Encodings()) {
        SCOPED_TRACE(encoding.name);
        for (const std::string &body : SweepBodies()) {
            const std::string doc = encoding.head + encoding.ascii(body);
            for (uint32_t mode : {Exact, RepairMode}) {
                bool ok = true;
                for (uint32_t size = 1; size <= 64 && ok; ++size)
                    ok = SameAsOneRead(doc, mode, {"host reads of " + std::to_string(size) + " bytes", {}, size});
                for (uint32_t window = 1; window <= 12 && ok; ++window) {
                    ReadOptions options;
                    options.windowBytes = window;
                    ok = SameAsOneRead(doc, mode, {"a window of " + std::to_string(window) + " bytes", options});
                }
                for (uint32_t window = 1; window <= 4 && ok; ++window) {
                    ReadOptions options;
                    options.windowBytes = window;
                    options.resumeAtEveryBreak = true;
                    options.saveAndRestore = true;
                    ok = SameAsOneRead(doc, mode,
                                       {"saved and restored at every break, a window of " + std::to_string(window) +
                                            " bytes",
                                        options});
                }
            }
        }
    }
}

// Saved at each break, read on to the end, restored and read again: the
// reports (and every other call) after the restore point are the same.
TEST(MarkupReport, RestoredAtEveryBreakTheReportsAfterItRepeat) {
    const std::string doc =
        "<r a='1'>t<e/>\n<!-- c --><![CDATA[ x\ny ]]><?pi?>u</r>\n<s b=\"/\"></s><!DOCTYPE d [<!ENTITY e 'f'>]>\n";
    for (uint32_t mode : {Exact, RepairMode}) {
        ScopedReadMode readMode(mode);
        int restoresWithReports = 0;
        for (uint32_t window : {0u, 3u}) {
            for (int stopAt = 1;; ++stopAt) {
                MemoryInput input(doc);
                xmlsift_test::OwnedInstance inst;
                xmlsift_test::Recorder rec;
                rec.Register(inst);
                rec.RegisterMarkupReport(inst);
                rec.onBreak = [](uint16_t, int) -> uint16_t { return 1; };
                VwStreamOpenInfo info{0, 0};
                ASSERT_EQ(VwStreamOpen(input.host(), 2001, 0, &info, inst), 0);
                if (window != 0) xmlsift_test::CutWindow(inst, window);
                VwStreamSection(0, inst);
                auto readToTheEnd = [&] {
                    rec.Clear();
                    int before = rec.endOfDataBreaks;
                    while (rec.endOfDataBreaks == before) VwStreamRead(0, inst);
                    return rec.trace;
                };
                int reads = 0;
                while (reads < stopAt && rec.endOfDataBreaks == 0) {
                    VwStreamRead(0, inst);
                    ++reads;
                }
                if (rec.endOfDataBreaks != 0) break;
                VwSaveRecord saved{};
                VwGetData(&saved, inst);
                Log first = readToTheEnd();
                VwSetData(&saved, inst);
                ASSERT_EQ(VwStreamSeek(0, inst), 0);
                Log again = readToTheEnd();
                EXPECT_EQ(again, first) << "restored after break " << stopAt << ", window " << window
                                        << (mode == Exact ? ", exact mode" : ", repair mode");
                restoresWithReports += rec.markups.empty() ? 0 : 1;
            }
        }
        EXPECT_GE(restoresWithReports, 8);
    }
}

// The 1 KiB window of option 112 with its edge at every byte of the markup:
// filler text moves the markup across it.
TEST(MarkupReport, EveryByteAcrossTheKibWindow) {
    const std::vector<std::string> bodies{"<a b='x/y'/><c></c><!-- - --><![CDATA[]]]><?p?><!D [ ]>", "<p>t</p\n>"};
    for (const Encoding &encoding : Encodings()) {
        SCOPED_TRACE(encoding.name);
        for (const std::string &body : bodies) {
            for (uint32_t mode : {Exact, RepairMode}) {
                bool ok = true;
                const size_t bytes = encoding.ascii(body).size();
                for (size_t into = 0; into <= bytes && ok; into += encoding.unit) {
                    size_t fill = (1024 - encoding.head.size() - into) / encoding.unit;
                    const std::string doc =
                        encoding.head + encoding.ascii(std::string(fill, 'f')) + encoding.ascii(body) + encoding.ascii("z");
                    ReadOptions options;
                    options.windowKib = 1;
                    ok = SameAsOneRead(doc, mode, {"the window's edge " + std::to_string(into) + " bytes in", options});
                }
            }
        }
    }
}

// A tag longer than the window: no bytes, and offsets that the host reads it
// back by; the kind still comes from its first characters and its end.
TEST(MarkupReport, MarkupLongerThanTheWindow) {
    const std::string attributes(3000, 'v');
    for (uint32_t mode : {Exact, RepairMode}) {
        for (const std::string &doc : {"<t a='" + attributes + "'/>x", "<!-- " + attributes + " -->x",
                                       "<![CDATA[" + attributes + "]]>x", "</" + attributes + ">x"}) {
            ReadOptions options = Reported(mode);
            options.windowKib = 1;
            ReadResult run = ReadDocument(doc, options);
            ASSERT_EQ(run.markups.size(), 1u);
            const MarkupSeen &seen = run.markups[0];
            EXPECT_FALSE(seen.hasBytes);
            EXPECT_EQ(seen.start, 0u);
            EXPECT_EQ(seen.end, doc.size() - 1);
            EXPECT_EQ(seen.flags, 0u);
            const uint16_t kinds[] = {VW_MARKUP_EMPTY_TAG, VW_MARKUP_COMMENT, VW_MARKUP_CDATA, VW_MARKUP_END_TAG};
            EXPECT_EQ(seen.kind, kinds[doc[1] == 't' ? 0 : doc[2] == '-' ? 1 : doc[1] == '!' ? 2 : 3]);
        }
    }
}

}  // namespace
}  // namespace extract_test
