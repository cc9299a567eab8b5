// Window edges: every multi-byte form of every reader, and every look-ahead
// after "&", "<", "?" and "]]", placed so that a refill of the window falls
// before each of its bytes, must give the host exactly the calls that the
// same document gives when it is read in one window. Windows of 1 to 8 bytes
// come from the test hook (CutWindow); the 1 KiB window from option 112.
// Both read modes, exact and repair. Built a second time with
// XMLSIFT_WINDOW_EDGE_REPORTS: every run then registers the markup report,
// whose reports join the traces compared, and whose bytes, when given, must
// be the document's. Built a third time with XMLSIFT_WINDOW_EDGE_RUNS: the
// run with the cut window registers the run routine, whose runs must stand
// for exactly the characters of the one-window run without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extract_support.h"
#include "qorut.h"

#if defined(XMLSIFT_WINDOW_EDGE_REPORTS)
#define WINDOW_EDGE WindowEdgeReported
#elif defined(XMLSIFT_WINDOW_EDGE_RUNS)
#define WINDOW_EDGE WindowEdgeRuns
#else
#define WINDOW_EDGE WindowEdge
#endif

namespace extract_test {
namespace {

// A piece of a document in ASCII: "@" stands for each multi-byte form of the
// encoding in turn. A piece marked last ends the data; the others are
// followed by a little text.
struct Piece {
    const char *text;
    bool last = false;
};

const std::string PacketId = "W5M0MpCehiHzreSzNTczkc9d";

std::vector<Piece> Pieces() {
    static const std::string header = "<?xpacket begin='@' id='" + PacketId + "'?>";
    static const std::string header2 = "<?xpacket begin='' id='" + PacketId + "'?>";
    static const std::string packet = header + "<x:m a='@'>@</x:m>\n<?xpacket end='w'?>";
    static const std::string packetSkip = header2 + "t@<?xpacket end@ ?>";
    static const std::string nearId = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9@'?><?xpacket end='w'?>";
    static const std::string longName = "&" + std::string(60, 'n') + "@;";
    static const std::string longNumber = "&#" + std::string(60, '0') + "65;";
    static const std::vector<Piece> pieces{
        // Text and line ends.
        {"x@y"}, {"@@"}, {"a\r\nb@"}, {"a\r@"}, {"\r<b/>@"}, {"\t@\t"}, {"@\r"}, {"@", true}, {"a\r", true},
        // References.
        {"&amp;&lt;&gt;&quot;&apos;"}, {"&#233;&#x4E2D;&#x41;&#X41;"}, {"&#65534;&#65535;&#x10000;"},
        {"&#;&#x;&bogus;&AMP;"}, {"&a@;"}, {"&#@;"}, {"&@amp;"}, {"@&#65;@"}, {"& @"},
        {longName.c_str()}, {longNumber.c_str()}, {"&name@"}, {"&@", true}, {"&am", true},
        // Tags and quoted values.
        {"<a>@</a>"}, {"<a b='@>'/>"}, {"<a b=\"@'>\">@</a>"}, {"<@/>"}, {"</@>"}, {"< /q>"},
        {"<a/b/c>@"}, {"<]>[>@"}, {"<a b='@", true}, {"</", true},
        // Comments.
        {"<!-- @ -- > -->"}, {"<!---->@"}, {"<!-->@-->"}, {"<!--@--->"}, {"<!-@->@"}, {"<!-- -", true},
        {"<!-- --", true},
        // Declarations and CDATA.
        {"<!DOCTYPE r [<!ENTITY e '@>'>]>@"}, {"<![CDATA[@<&]]>"}, {"<![CDATA[@]]]>"},
        {"<![CDATA[]@]]x]]>"}, {"<![CDATA[\r\n@\r\t]]>"}, {"<![CDAT@ ]>"}, {"<![C@]>"}, {"<!@>"},
        {"<![CDATA[@]", true},
        // Processing instructions and packets.
        {"<?pi @?>"}, {"<?@?>"}, {"<?" "?>"}, {"<?>@"}, {packet.c_str()}, {packetSkip.c_str()},
        {nearId.c_str()}, {"<?xpacket beg@n=''?>"}, {"<?xpacket end='w'?>"}, {"<?xp", true},
        {"<?t A ? B > '@[' ?>"}, {"<?t ]\"@?>"},
        // A reference repair mode leaves as written, which the report tells.
        {"&n@me;"}, {"&name;@"},
    };
    return pieces;
}

struct Encoding {
    const char *name;
    std::string head;                         // what selects the reader
    std::string (*ascii)(std::string_view);  // ASCII text in the encoding
    std::vector<std::string> forms;          // the multi-byte forms, as bytes
    std::vector<std::string> endings;        // bytes that end the data inside a character
};

std::string Bytes(std::string_view ascii) { return std::string(ascii); }
std::string Le(std::string_view ascii) { return Utf16LE(Wide(ascii), false); }
std::string Be(std::string_view ascii) { return Utf16BE(Wide(ascii), false); }

// Code units whose bytes look like "<", "&", ";", line ends or ">", a pair
// of surrogates, the unit FFFF, the byte-order mark, and unpaired surrogates:
// a high one alone, a low one alone, a low one before a high one.
const std::u16string Units16[] = {u"\u00E9", u"\u263C",     u"\u3C26", u"\u0A0D", u"\uFFFF", u"\U0001F600",
                                  u"\u3E00", u"\uFEFF",     u"\u3B26", u"\xD800", u"\xDC00", u"\xDC3C\xD83E"};

std::vector<std::string> Forms16(std::string (*encode)(std::u16string_view, bool)) {
    std::vector<std::string> forms;
    for (const std::u16string &unit : Units16) forms.push_back(encode(unit, false));
    return forms;
}

std::vector<Encoding> Encodings() {
    return {
        {"iso-8859-1", std::string(Latin1Declaration), &Bytes, {"\xE9", "\xFF", "\x80", "\xA0", std::string(1, '\0')}, {}},
        {"UTF-8",
         std::string(Utf8Mark),
         &Bytes,
         {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\x80", "\xC3\x3C", "\xE6\x26\x3B", "\xEF\xBF\xBF",
          "\xF8\x88\x80\x80\x80", "\xFF\x41\x42\x43\x44\x45\x46", "\xDF\xBF", std::string("\xC0\x80", 2), "\xC2\x80",
          "\xE0\xA0\x80", "\xE0\x9F\xBF", "\xED\x9F\xBF", "\xED\xA0\x80", "\xEF\xBF\xBD", "\xE6\x97"},
         {"\xC3", "\xE6\x97", "\xF0\x9F\x98"}},
        {"UTF-16 LE", "\xFF\xFE", &Le, Forms16(&Utf16LE), {"A"}},
        {"UTF-16 BE", "\xFE\xFF", &Be, Forms16(&Utf16BE), {"A"}},
        {"shift_jis",
         std::string(ShiftJisDeclaration),
         &Bytes,
         {"\x82\xA0", "\x93\xFA", "\xB1", "\x81\x3C", "\x81\x26", "\x81\x0A", "\x81\x22", "\x81\x5D", "\xE0\x3E", "\x81\x2F",
          "\x80", "\xFD", "\xFC\xFC", "\x81\x27", "\x81\x3E", "\xFF"},
         {"\x82"}},
        {"euc-jp",
         "<?xml version=\"1.0\" encoding=\"euc-jp\"?>",
         &Bytes,
         {"\xA4\xA2", "\xB1\x41", "\x8E\x3C", "\x81\x26", "\x81\x0A", "\x81\x22", "\xA1\x5D", "\xFF\xFF", "\x80\x3E",
          "\x81\x2F", "\x8F\xA1\xA1", "\xA1\x27", "\xFF\x41"},
         {"\xA4"}},
        {"iso-2022-jp",
         std::string(Iso2022JpDeclaration),
         &Bytes,
         {"\x1b$B\x30\x21\x1b(B", "\x1b$B\x3C\x26\x30\x22\x1b(B", "\x1b$@x", "\x1b(J", "\x1b$B\x1b(B",
          "\x1b$(D"},
         {"\x1b", "\x1b$B\x30"}},
    };
}

// The piece in the encoding, with form in place of every "@".
std::string Encode(const Encoding &encoding, std::string_view piece, const std::string &form) {
    std::string out;
    size_t from = 0;
    for (size_t at = piece.find('@'); at != std::string_view::npos; at = piece.find('@', from)) {
        out += encoding.ascii(piece.substr(from, at - from)) + form;
        from = at + 1;
    }
    return out + encoding.ascii(piece.substr(from));
}

// Every piece with every form, and every ending of the data inside a character.
struct Sample {
    std::string bytes;
    bool last;
};

std::vector<Sample> Samples(const Encoding &encoding) {
    std::vector<Sample> samples;
    for (const Piece &piece : Pieces()) {
        if (std::string_view(piece.text).find('@') == std::string_view::npos) {
            samples.push_back({Encode(encoding, piece.text, ""), piece.last});
            continue;
        }
        for (const std::string &form : encoding.forms) samples.push_back({Encode(encoding, piece.text, form), piece.last});
    }
    for (const std::string &ending : encoding.endings) {
        samples.push_back({encoding.ascii("x") + ending, true});
        samples.push_back({encoding.ascii("&x") + ending, true});
        samples.push_back({encoding.ascii("<a b='") + ending, true});
        samples.push_back({encoding.ascii("<![CDATA[]") + ending, true});
        samples.push_back({encoding.ascii("\r") + ending, true});
    }
    return samples;
}

// Zero characters (C0 80, a NUL byte) end nothing when the host answers 0:
// the run stops at the eighth end-of-data break, in every case at the end.
constexpr int EndOfDataBreaks = 8;

ReadOptions OneWindow(uint32_t flags, uint32_t mode) {
    ReadOptions options;
    options.windowKib = 64;
    options.readMode = mode;
    options.openFlags = flags;
    options.endOfDataBreaks = EndOfDataBreaks;
#if defined(XMLSIFT_WINDOW_EDGE_REPORTS)
    options.reportMarkup = true;
#endif
    return options;
}

// Everything the filter told the host, apart from the start of each read.
Log Calls(const ReadResult &run) {
    Log kept;
    for (const std::string &line : run.trace)
        if (line != "StartRead(1,0)") kept.push_back(line);
    return kept;
}

std::string Printable(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            text += hex;
        }
    }
    return text;
}

// Compares a run with the one-window run of the same bytes; false (with a
// failure) when they differ, so that the caller stops at the first one.
bool SameAsOneWindow(const std::string &doc, const ReadOptions &options, uint32_t flags, const std::string &what) {
    ReadResult whole = ReadDocument(doc, OneWindow(flags, *options.readMode));
#if defined(XMLSIFT_WINDOW_EDGE_RUNS)
    ReadOptions withRuns = options;
    withRuns.textRuns = true;
    ReadResult cut = ReadDocument(doc, withRuns);
#else
    ReadResult cut = ReadDocument(doc, options);
#endif
    std::string difference = xmlsift_test::DescribeDifference(Calls(whole), Calls(cut));
    // The hook took: the reads after the open ask for the cut window.
    const std::string cutRead = "IoRead(" + std::to_string(options.windowBytes) + ")";
    if (options.windowBytes != 0 &&
        std::none_of(cut.inputLog.begin(), cut.inputLog.end(),
                     [&](const std::string &line) { return line.rfind(cutRead, 0) == 0; })) {
        ADD_FAILURE() << what << ": no read of the cut window";
        return false;
    }
#if defined(XMLSIFT_WINDOW_EDGE_REPORTS)
    // The reports are the only calls the host's asking adds (checked once a document).
    static std::set<std::string> checked;
    ReadOptions unreported = OneWindow(flags, *options.readMode);
    unreported.reportMarkup = false;
    Log reportsLeftOut;
    for (const std::string &line : Calls(whole))
        if (line.rfind("ReportMarkup(", 0) != 0) reportsLeftOut.push_back(line);
    if (checked.insert(doc + char('0' + *options.readMode) + std::to_string(flags)).second &&
        reportsLeftOut != Calls(ReadDocument(doc, unreported))) {
        ADD_FAILURE() << what << ": the markup report changed other calls\n  document: " << Printable(doc);
        return false;
    }
#endif
    for (const xmlsift_test::MarkupSeen &seen : cut.markups) {
        if (seen.hasBytes && seen.bytes != doc.substr(seen.start, seen.end - seen.start)) {
            ADD_FAILURE() << what << ": the bytes of the markup at " << seen.start << " are not the document's";
            return false;
        }
    }
    if (difference.empty() && cut.finalRecord.position == whole.finalRecord.position) return true;
    ADD_FAILURE() << what << (*options.readMode == UT_READ_MODE_REPAIR ? ", repair mode" : ", exact mode")
                  << "\n  document: " << Printable(doc) << "\n  " << difference
                  << "  position " << whole.finalRecord.position << " in one window, " << cut.finalRecord.position
                  << " here";
    return false;
}

std::string PadText(const Encoding &encoding, size_t characters) {
    return encoding.ascii(std::string(characters, 'p'));
}

std::string Tail(const Encoding &encoding, const Sample &sample) {
    return sample.last ? std::string() : encoding.ascii("z\n");
}

// Windows of 1 to 8 bytes: a piece after 0 to window-1 characters of text
// meets a refill before each of its bytes. The open reads the head through
// the option's window; the cut window starts where the read does.
// Every encoding in both read modes, exact and repair.
struct Case {
    Encoding encoding;
    uint32_t mode;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Encoding &encoding : Encodings())
        for (uint32_t mode : {UT_READ_MODE_EXACT, UT_READ_MODE_REPAIR}) cases.push_back({encoding, mode});
    return cases;
}

TEST(WINDOW_EDGE, EveryByteOfEveryPieceAcrossSmallWindows) {
    for (const auto &[encoding, mode] : Cases()) {
        SCOPED_TRACE(encoding.name);
        bool ok = true;
        for (const Sample &sample : Samples(encoding)) {
            for (uint32_t window = 1; window <= 8 && ok; ++window) {
                for (uint32_t pad = 0; pad < window && ok; ++pad) {
                    std::string doc = encoding.head + PadText(encoding, pad) + sample.bytes + Tail(encoding, sample);
                    ReadOptions options = OneWindow(VW_OPEN_XMP_AS_OBJECT, mode);
                    options.windowBytes = window;
                    ok = SameAsOneWindow(doc, options, VW_OPEN_XMP_AS_OBJECT,
                                         "window of " + std::to_string(window) + " bytes, " + std::to_string(pad) +
                                             " characters before the piece");
                }
            }
            if (!ok) break;
        }
    }
}

// The same with the host stopping at every break and resuming, the position
// saved and restored between reads, and packets handed over as properties.
TEST(WINDOW_EDGE, ResumedReadsAcrossSmallWindows) {
    for (const auto &[encoding, mode] : Cases()) {
        SCOPED_TRACE(encoding.name);
        bool ok = true;
        for (const Sample &sample : Samples(encoding)) {
            for (uint32_t window : {1u, 3u, 4u}) {
                for (uint32_t pad = 0; pad < window && ok; ++pad) {
                    std::string doc = encoding.head + PadText(encoding, pad) + sample.bytes + Tail(encoding, sample);
                    ReadOptions options = OneWindow(VW_OPEN_XMP_AS_PROPERTIES, mode);
                    options.windowBytes = window;
                    options.resumeAtEveryBreak = true;
                    options.saveAndRestore = pad % 2 == 0;
                    ok = SameAsOneWindow(doc, options, VW_OPEN_XMP_AS_PROPERTIES,
                                         "resumed reads, window of " + std::to_string(window) + " bytes, " +
                                             std::to_string(pad) + " characters before the piece");
                }
            }
            if (!ok) break;
        }
    }
}

// Tags longer than the 16-byte blocks the markup stretch tests at once: quotes
// of both kinds, slashes, brackets, "?", "=" with blanks before a value
// (repair mode), markup right after markup, and multi-byte forms inside
// names and values. Windows of 16 to 40 bytes put a refill before each of
// their bytes while the run reads whole blocks.
std::vector<std::string> LongTags() {
    return {
        "<item id=\"i1\" class=\"entry @\" href=\"/path/to/@?q=a&amp;n=1\">@</item>",
        "<a b = \"x/y\" c= 'p\"q/>' d =\"[>]\" e='@'/>@",
        "<a b=\"c=\" d=' e ' f==  \"g>\"  h = 'i\"j>' k=\t\r\n'>'>@",
        "<a b='x' c=\"y'>\" d=\"'\" e/><b/></b><c d='/'/>@<e f=\"g\"><!-- x --></e>",
        "<p q=\"@@@@@@@@@@@@@@@@@@@@\" r='@@@@@@@@'>@</p>",
        "<!DOCTYPE d [<!ENTITY e \"a>b/c\"> <!ELEMENT x (#PCDATA)>]>@",
        "<a b=\"[\" c=']'>@</a><d [e]=\"f\">@",
        "<a b='c' d=\"e\" ?f=g?>@<?pi x=\"?>\" ?>",
        "<a b=\"unclosed>/ @ </a>  c=' \">@",
        "<abcdefghijklmnopqrstuvwxyz0123456789 z=@>@</abcdefghijklmnopqrstuvwxyz0123456789>",
    };
}

// Windows of 16 to 20 and 30 to 40 bytes, and 25 (with the report, every
// other one from 30 on, so that the test stays as fast).
uint32_t WindowStep(uint32_t window) {
#if defined(XMLSIFT_WINDOW_EDGE_REPORTS)
    if (window >= 30) return 2;
#endif
    return window < 20 || window >= 30 ? 1 : 5;
}

TEST(WINDOW_EDGE, LongTagsAcrossWindowsOfBlocks) {
    for (const auto &[encoding, mode] : Cases()) {
        if (encoding.ascii("p").size() != 1 || std::string_view(encoding.name) == "iso-2022-jp") continue;
        SCOPED_TRACE(encoding.name);
        bool ok = true;
        for (const std::string &tag : LongTags()) {
            std::vector<std::string> docs;
            for (const std::string &form : encoding.forms) docs.push_back(Encode(encoding, tag, form) + "z\n");
            for (const std::string &piece : docs) {
                for (uint32_t window = 16; window <= 40 && ok; window += WindowStep(window)) {
                    for (uint32_t pad = 0; pad < window && ok; ++pad) {
                        std::string doc = encoding.head + PadText(encoding, pad) + piece;
                        ReadOptions options = OneWindow(VW_OPEN_XMP_AS_OBJECT, mode);
                        options.windowBytes = window;
                        ok = SameAsOneWindow(doc, options, VW_OPEN_XMP_AS_OBJECT,
                                             "window of " + std::to_string(window) + " bytes, " +
                                                 std::to_string(pad) + " characters before the tag");
                    }
                }
                if (!ok) break;
            }
            if (!ok) break;
        }
    }
}

// The 1 KiB window of option 112, its edge placed `into` bytes (a whole
// number of units) into `piece`: markup that emits nothing fills the first
// window before it. True when the trace equals the one-read trace.
bool SameAcrossTheKibWindow(const Encoding &encoding, uint32_t mode, const std::string &piece, size_t into,
                            const std::string &what) {
    constexpr size_t Edge = 1024;
    const size_t unit = encoding.ascii("p").size();
    const std::string open = encoding.head + encoding.ascii("<pad ");
    const std::string close = encoding.ascii(">");
    size_t filler = (Edge - into - open.size() - close.size()) / unit;
    ReadOptions options = OneWindow(VW_OPEN_XMP_AS_OBJECT, mode);
    options.windowKib = 1;
    return SameAsOneWindow(open + PadText(encoding, filler) + close + piece, options, VW_OPEN_XMP_AS_OBJECT,
                           what + " at offset " + std::to_string(open.size() + filler * unit + close.size()) +
                               " of a 1 KiB window");
}

// Up to a byte or two before the piece and up to its last byte.
TEST(WINDOW_EDGE, EveryByteOfEveryPieceAcrossTheKibWindow) {
    for (const auto &[encoding, mode] : Cases()) {
        SCOPED_TRACE(encoding.name);
        const size_t unit = encoding.ascii("p").size();
        bool ok = true;
        for (const Sample &sample : Samples(encoding)) {
            for (size_t before = 0; before <= sample.bytes.size() + unit && ok; before += unit)
                ok = SameAcrossTheKibWindow(encoding, mode, sample.bytes + Tail(encoding, sample), before, "the piece");
            if (!ok) break;
        }
    }
}

// Runs of text that the window serves many bytes at a time (16-byte blocks,
// eight UTF-16 units, a form tested on a four-byte load, a loop of pairs):
// each form after 0 to 20 characters of text and twelve times in a row, so
// that every block boundary and every form falls across a refill of windows
// of 9 to 40 bytes, in every phase.
std::string LongRun(const Encoding &encoding, const std::string &form) {
    std::string run;
    for (size_t before = 0; before <= 20; ++before) run += PadText(encoding, before) + form;
    for (int times = 0; times < 12; ++times) run += form;
    return run + encoding.ascii("\t&amp;x\r\ny<b/>") + form + encoding.ascii("z\n");
}

TEST(WINDOW_EDGE, LongRunsAcrossWindowsOfBlocks) {
    for (const auto &[encoding, mode] : Cases()) {
        SCOPED_TRACE(encoding.name);
        bool ok = true;
        for (const std::string &form : encoding.forms) {
            const std::string run = LongRun(encoding, form);
            for (uint32_t window = 9; window <= 40 && ok; ++window) {
                for (uint32_t pad : {0u, 1u, 2u, 3u}) {
                    if (!ok) break;
                    std::string doc = encoding.head + PadText(encoding, pad) + run;
                    ReadOptions options = OneWindow(VW_OPEN_XMP_AS_OBJECT, mode);
                    options.windowBytes = window;
                    ok = SameAsOneWindow(doc, options, VW_OPEN_XMP_AS_OBJECT,
                                         "long run, window of " + std::to_string(window) + " bytes, " +
                                             std::to_string(pad) + " characters before it");
                }
            }
            if (!ok) break;
        }
    }
}

// The same long runs across the 1 KiB window, its edge at each of the first
// 96 bytes of the run.
TEST(WINDOW_EDGE, LongRunsAcrossTheKibWindow) {
    for (const auto &[encoding, mode] : Cases()) {
        SCOPED_TRACE(encoding.name);
        const size_t unit = encoding.ascii("p").size();
        bool ok = true;
        for (const std::string &form : encoding.forms) {
            const std::string run = LongRun(encoding, form);
            for (size_t into = 0; into < 96 && ok; into += unit)
                ok = SameAcrossTheKibWindow(encoding, mode, run, into, "long run");
            if (!ok) break;
        }
    }
}

}  // namespace
}  // namespace extract_test
