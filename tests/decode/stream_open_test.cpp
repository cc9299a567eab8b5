// Encoding detection at VwStreamOpen: byte-order marks, the declaration's
// encoding value, what the open publishes and what it asks of the host.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "decode/charset_table.h"
#include "decode/readers.h"
#include "decode_fixture.h"
#include "filter/instance.h"
#include "input/input_buffer.h"
#include "support/memory_input.h"
#include "support/recorder.h"

using namespace xmlsift_test;
using decode_test::Hex;
using decode_test::ReaderName;

namespace {

// The open is expected to return this when no ">" ends the declaration within the limit or before
// the data ends.
constexpr int32_t NotClosed = VW_STATUS_DECLARATION_NOT_CLOSED;
constexpr uint16_t TestFileId = 2001;

// One stream and the state expected after opening it. kind is compared with the whole streamFlags
// field, and position is both the instance's position and, when status is 0, the offset at which
// the input buffer must stand.
struct OpenCase {
    std::string what;
    std::string bytes;
    int32_t status;
    CharReader reader;
    uint32_t charset;
    uint8_t kind;
    uint32_t position;
};

// A declaration naming the given encoding value, with its quotation marks.
std::string Declaration(const std::string &value, char open = '"', char close = '"') {
    // open and close are separate so that a case can mix the two quotation marks, as the euc-kr
    // cases do.
    return std::string("<?xml version=\"1.0\" encoding=") + open + value + close + "?>\n<a>text</a>";
}

// Upper-cases every second character from the first on, so "big5" becomes "BiG5". A lookup that
// respected case would miss such a name.
std::string MixCase(const char *name) {
    std::string out(name);
    for (size_t i = 0; i < out.size(); i += 2) out[i] = static_cast<char>(std::toupper(out[i]));
    return out;
}

// "<?xml", then filler so that the ">" is the given byte after "xml".
std::string DeclarationClosedAt(size_t byteAfterXml, const std::string &start = " encoding='iso-8859-1'") {
    // Bytes after "xml" are counted from 1. The default start is 22 bytes long, so for 1021 the
    // filler is 1021 - 1 - 22 = 998 blanks and the ">" is byte 22 + 998 + 1 = 1021. start must be
    // shorter than byteAfterXml, or the unsigned subtraction wraps.
    std::string bytes = "<?xml" + start;
    bytes += std::string(byteAfterXml - 1 - start.size(), ' ');
    bytes += ">text";
    return bytes;
}

// Holds the hand-written cases, then one case for each row of CharsetTable, so a row added there
// is tested without a change here.
std::vector<OpenCase> OpenCases() {
    const CharReader U8 = CharReader::Utf8;
    // UTF-8 found by a mark expects charset 0, while UTF-8 as the fallback expects this value. The
    // charset column thus shows which of the two ways the open went.
    const uint32_t Uni = CharsetUnicode;
    // Streams with zero bytes inside give their length to std::string, because a plain literal
    // would end at the first zero. A case with a mark expects the position after it (2 or 3); the
    // others expect 0, so the declaration itself is left to be read as text. In the case at the
    // very end of the area, 998 blanks and the 22 bytes of the encoding part make 1020, and the
    // ">" is byte 1021.
    std::vector<OpenCase> cases = {
        // --- byte-order marks ---
        {"FE FF", std::string("\xFE\xFF\x00<\x00?", 6), 0, CharReader::Utf16BE, 0, EncodingUtf16BE, 2},
        {"FF FE", std::string("\xFF\xFE<\x00?\x00", 6), 0, CharReader::Utf16LE, 0, EncodingUtf16LE, 2},
        {"FF FE and nothing after", "\xFF\xFE", 0, CharReader::Utf16LE, 0, EncodingUtf16LE, 2},
        {"EF BB BF wins over a declaration", "\xEF\xBB\xBF" + Declaration("iso-8859-1"), 0, U8, 0, EncodingUtf8, 3},
        {"EF BF BE", "\xEF\xBF\xBE" "<a/>", 0, U8, 0, EncodingUtf8, 3},
        {"EF BB BF alone", "\xEF\xBB\xBF", 0, U8, 0, EncodingUtf8, 3},
        {"EF BB 3C: no mark, the 3C given back", "\xEF\xBB<?xml encoding='iso-8859-2'?>", 0, U8, Uni,
         EncodingUtf8, 0},
        {"EF BB then xml: the third byte given back, the declaration read from offset 2",
         "\xEF\xBBxml encoding='iso-8859-2'>", 0, CharReader::SingleByte, 0x80102, EncodingNative, 0},
        {"EF BF then xml: the same", "\xEF\xBFxml encoding='iso-8859-3'>", 0, CharReader::SingleByte, 0x80103,
         EncodingNative, 0},
        {"EF BB BE is no mark", "\xEF\xBB\xBE", 0, U8, Uni, EncodingUtf8, 0},
        {"EF BF BF is no mark", "\xEF\xBF\xBF", 0, U8, Uni, EncodingUtf8, 0},
        {"EF BB and the end", "\xEF\xBB", 0, U8, Uni, EncodingUtf8, 0},
        {"FE FE is no mark", "\xFE\xFE", 0, U8, Uni, EncodingUtf8, 0},
        {"FE alone", "\xFE", 0, U8, Uni, EncodingUtf8, 0},
        {"FF FF is no mark", "\xFF\xFF", 0, U8, Uni, EncodingUtf8, 0},
        {"UTF-16 text without a mark", std::string("<\0?\0x\0m\0l\0 \0?\0>\0", 16), 0, U8, Uni, EncodingUtf8, 0},

        // --- the declaration's value ---
        {"Shift_JIS between apostrophes", Declaration("Shift_JIS", '\'', '\''), 0, CharReader::ShiftJis, 0x13A40000,
         EncodingNative, 0},
        {"ISO-8859-1 in upper case", Declaration("ISO-8859-1"), 0, CharReader::SingleByte, 0x80101, EncodingNative,
         0},
        {"ISO-8859-11 is row 10, not row 1", Declaration("ISO-8859-11"), 0, CharReader::SingleByte, 0x136A0100,
         EncodingNative, 0},
        {"euc-kr opened by \" and closed by '", Declaration("euc-kr", '"', '\''), 0, CharReader::Dbcs, 0x13B50000,
         EncodingNative, 0},
        {"euc-kr opened by ' and closed by \"", Declaration("euc-kr", '\'', '"'), 0, CharReader::Dbcs, 0x13B50000,
         EncodingNative, 0},
        {"iso-2022-jp starts on single bytes", Declaration("iso-2022-jp"), 0, CharReader::SingleByte,
         CharsetIso2022Jp, EncodingNative, 0},
        {"UTF-8 named", Declaration("UTF-8"), 0, U8, Uni, EncodingUtf8, 0},
        {"utf-16 named", Declaration("utf-16"), 0, U8, Uni, EncodingUtf8, 0},
        {"an unknown name", Declaration("koi8-r"), 0, U8, Uni, EncodingUtf8, 0},
        {"a name with a blank around it", Declaration(" big5"), 0, U8, Uni, EncodingUtf8, 0},
        {"an empty value", Declaration(""), 0, U8, Uni, EncodingUtf8, 0},
        {"upper-case XML", "<?XML version='1.0' encoding='iso-8859-1'?><a/>", 0, U8, Uni, EncodingUtf8, 0},
        {"upper-case ENCODING", "<?xml version='1.0' ENCODING='iso-8859-1'?><a/>", 0, U8, Uni, EncodingUtf8, 0},
        {"no equals sign needed", "<?xml encoding 'iso-8859-4'?>", 0, CharReader::SingleByte, 0x80104,
         EncodingNative, 0},
        {"anything between encoding and the mark", "<?xml encodingXYZ::\"gb2312\"?>", 0, CharReader::Dbcs,
         0x13A80000, EncodingNative, 0},
        {"no quotation marks", "<?xml encoding=iso-8859-1?>", 0, U8, Uni, EncodingUtf8, 0},
        {"no closing quotation mark before >", "<?xml encoding='iso-8859-1?>", 0, U8, Uni, EncodingUtf8, 0},
        {"a > inside the value ends the declaration", "<?xml encoding='iso>8859-1'?>", 0, U8, Uni,
         EncodingUtf8, 0},
        {"the first encoding counts, even inside another value",
         "<?xml version='1.0' x='encoding' encoding='iso-8859-1'?>", 0, U8, Uni, EncodingUtf8, 0},
        {"no encoding at all", "<?xml version='1.0'?><a/>", 0, U8, Uni, EncodingUtf8, 0},
        {"no declaration", "<a>text</a>", 0, U8, Uni, EncodingUtf8, 0},
        {"xml without <? before it", "abxml encoding='iso-8859-5'>", 0, CharReader::SingleByte, 0x80105,
         EncodingNative, 0},
        {"xml at offset 0 is not looked at", "xml encoding='iso-8859-5'>", 0, U8, Uni, EncodingUtf8, 0},
        {"xml immediately closed", "<?xml>", 0, U8, Uni, EncodingUtf8, 0},
        {"49-byte value", Declaration(std::string(49, 'a')), 0, U8, Uni, EncodingUtf8, 0},
        {"50-byte value", Declaration(std::string(50, 'a')), 0, U8, Uni, EncodingUtf8, 0},
        {"51-byte value starting with a name", Declaration("big5" + std::string(47, ' ')), 0, U8, Uni,
         EncodingUtf8, 0},
        {"a 900-byte value", Declaration(std::string(900, 'b')), 0, U8, Uni, EncodingUtf8, 0},
        {"an unclosed 1000-byte value", "<?xml encoding='" + std::string(1000, 'c') + ">", 0, U8, Uni, EncodingUtf8,
         0},

        // --- the 1,021-byte limit and the end of the data ---
        {"> as the 1,021st byte after xml", DeclarationClosedAt(1021), 0, CharReader::SingleByte, 0x80101,
         EncodingNative, 0},
        {"> as the 1,022nd byte after xml", DeclarationClosedAt(1022), NotClosed, CharReader::None, Uni, 0, 0},
        {"1,021 bytes after xml without encoding", DeclarationClosedAt(1021, " version='1.0'"), 0, U8, Uni,
         EncodingUtf8, 0},
        {"the encoding value at the very end of the area",
         "<?xml" + std::string(1020 - 22, ' ') + " encoding='iso-8859-9'>", 0, CharReader::SingleByte, 0x80109,
         EncodingNative, 0},
        {"a declaration the data ends inside", "<?xml version='1.0' encoding='iso-8859-1'", NotClosed,
         CharReader::None, Uni, 0, 0},
        {"just <?xml", "<?xml", NotClosed, CharReader::None, Uni, 0, 0},
        {"a long unclosed declaration", "<?xml " + std::string(5000, 'x'), NotClosed, CharReader::None, Uni, 0, 0},
        {"mark bytes before an unclosed declaration", "\xEF\xBBxml", NotClosed, CharReader::None, Uni, 0, 0},

        // --- short streams ---
        {"one byte", "A", 0, U8, Uni, EncodingUtf8, 0},
        {"two bytes", "<?", 0, U8, Uni, EncodingUtf8, 0},
        {"empty", "", 0, U8, Uni, EncodingUtf8, 0},
    };
    // Each name goes through MixCase, so this covers both the row's values and the lookup without
    // regard to case. The reader and charset expected come from the row itself.
    for (const CharsetRow &row : CharsetTable) {
        cases.push_back({std::string("row ") + row.name + " as " + MixCase(row.name), Declaration(MixCase(row.name)),
                         0, row.reader, row.charset, EncodingNative, 0});
    }
    return cases;
}

// The size of the input window and the most bytes that one host read may deliver. The outcome of
// an open must depend on neither.
struct ReadConfig {
    const char *what;
    uint32_t windowKib;
    uint32_t readLimit;
};

TEST(StreamOpen, DetectionTable) {
    // The small window matters for the longest declarations: "<?xml" and 1,021 more bytes make
    // 1,026, so the closing ">" lies beyond the first 1,024 bytes and detection has to go on
    // across a refill. The limits of 1 and 7 bytes split marks and names between reads.
    const ReadConfig configs[] = {
        {"default window", 2, 0},
        {"1 KiB window", 1, 0},
        {"1 KiB window, one byte per read", 1, 1},
        {"1 KiB window, seven bytes per read", 1, 7},
    };
    for (const ReadConfig &config : configs) {
        // Must be in place before VwStreamOpen runs, and stays so for all cases of this
        // configuration.
        ScopedWindowKib window(config.windowKib);
        for (const OpenCase &c : OpenCases()) {
            // All cases share the checks below, so without this trace a failure would not tell
            // which stream and which window it came from.
            SCOPED_TRACE(c.what + " [" + config.what + "]");
            // Declared before the instance so that it is destroyed after it; the instance's input
            // buffer reads through this object's host.
            MemoryInput input(c.bytes);
            input.SetReadLimit(config.readLimit);
            OwnedInstance inst;
            // Left-overs of an earlier document must not survive the open.
            inst.inst->position = 77;
            // None of the cases expects the values preset here for flags, widths, charset and
            // xmpAsObject. A field that the open forgets to write therefore fails its check
            // instead of passing on a lucky zero.
            inst.inst->streamFlags = 0x1234;
            inst.inst->reader = CharReader::BytePair;
            inst.inst->lastCharWidth = 5;
            inst.inst->prevCharWidth = 6;
            inst.inst->charset = 0x5555;
            inst.inst->xmpAsObject = 1;
            // The flags are 0, so the xmpAsObject set above has to be cleared. The odd second
            // value shows that outputCharset is really written, also when the open fails.
            VwStreamOpenInfo info{0, 0xDEADBEEF};
            int32_t status = VwStreamOpen(input.host(), TestFileId, 0, &info, inst);
            EXPECT_EQ(status, c.status);
            // This is the same for every case, even those read as native or not closed: it tells
            // what the host receives, not what the document was encoded in.
            EXPECT_EQ(Hex(info.outputCharset), Hex(CharsetUnicode));
            // One side is made a std::string because EXPECT_EQ on two char pointers would compare
            // addresses, not names.
            EXPECT_EQ(std::string(ReaderName(inst.inst->reader)), ReaderName(c.reader));
            EXPECT_EQ(Hex(inst.inst->charset), Hex(c.charset));
            EXPECT_EQ(inst.inst->streamFlags, c.kind) << "the whole field is the EncodingKind";
            EXPECT_EQ(inst.inst->position, c.position);
            EXPECT_EQ(inst.inst->fileId, TestFileId);
            EXPECT_EQ(inst.inst->lastCharWidth, 0u);
            EXPECT_EQ(inst.inst->prevCharWidth, 0u);
            EXPECT_EQ(inst.inst->xmpAsObject, 0u);
            // ASSERT rather than EXPECT, since InputOffset below is called on this pointer. A
            // failure here ends the whole test, with the remaining cases not run.
            ASSERT_NE(inst.inst->input, nullptr) << "the buffer is kept, also after status 9";
            if (c.status == 0) {
                // Detection has read ahead through the declaration by now, so this checks that the
                // buffer was moved back. After a failed open the offset is left unchecked.
                EXPECT_EQ(InputOffset(inst.inst->input), c.position) << "decoding starts at position";
            }
        }
    }
}

// Bit 0x100 asks for properties and bit 0x80 for an object. The results are never both 1.
TEST(StreamOpen, OpenFlagsChooseHowPacketsAreHandedOver) {
    struct FlagCase {
        uint32_t flags;
        uint32_t asProperties;
        uint32_t asObject;
    };
    // With both bits set (0x180), properties win. 0xFFFFFE7F is every bit except those two and
    // must give 0 and 0, which shows that the other bits have no influence.
    const FlagCase cases[] = {
        {0, 0, 0}, {0x80, 0, 1}, {0x100, 1, 0}, {0x180, 1, 0}, {0xFFFFFE7F, 0, 0}, {0xFFFFFFFF, 1, 0},
    };
    // The second stream is an unclosed declaration, so the same results are asked of an open that
    // fails. That is why the status is thrown away below.
    for (const char *bytes : {"<a/>", "<?xml version='1.0'"}) {
        for (const FlagCase &c : cases) {
            SCOPED_TRACE(Hex(c.flags) + " on " + bytes);
            MemoryInput input(bytes);
            OwnedInstance inst;
            // Both fields start at 1, so each expected 0 proves that the open wrote it.
            inst.inst->xmpAsObject = 1;
            inst.inst->xmpAsProperties = 1;
            VwStreamOpenInfo info{c.flags, 0};
            static_cast<void>(VwStreamOpen(input.host(), TestFileId, 0, &info, inst));
            EXPECT_EQ(inst.inst->xmpAsProperties, c.asProperties);
            EXPECT_EQ(inst.inst->xmpAsObject, c.asObject);
            EXPECT_EQ(info.openFlags, c.flags) << "the flags are only read";
            EXPECT_EQ(Hex(info.outputCharset), Hex(CharsetUnicode));
        }
    }
}

// Checks the host calls in the log, not only the results: rewinding after detection must stay
// inside the window and not cost the host another seek or read.
TEST(StreamOpen, ASmallDocumentTakesOneReadAndNoExtraSeek) {
    const std::string documents[] = {
        "<?xml version='1.0' encoding='iso-8859-1'?>\n<a>Caf&#233;</a>",
        "\xEF\xBB\xBF<a/>",
        "<a>no declaration</a>",
    };
    for (const std::string &bytes : documents) {
        SCOPED_TRACE(bytes);
        MemoryInput input(bytes);
        OwnedInstance inst;
        VwStreamOpenInfo info{0, 0};
        ASSERT_EQ(VwStreamOpen(input.host(), TestFileId, 0, &info, inst), 0);
        EXPECT_EQ(input.CountCalls("IoRead"), 1u) << input.LogText();
        EXPECT_EQ(input.CountCalls("IoSeek"), 1u) << "only the move to the start\n" << input.LogText();
        EXPECT_EQ(input.log().front(), "IoSeek(0,0)=0") << input.LogText();
        // 2048 is the 2 KiB default window, asked for in full; count is what the stream had. For
        // "<a>no declaration</a>" the line ends in count=21. A document longer than the window
        // would not fit this expectation.
        EXPECT_EQ(input.log().back(), "IoRead(2048)=0 count=" + std::to_string(bytes.size())) << input.LogText();
        // The window still holds the first bytes: reading from position asks the host nothing.
        input.ClearLog();
        // The log was emptied first, so that the final check sees only calls caused by this seek
        // and the read after it.
        ASSERT_EQ(SeekInput(inst.inst->input, inst.inst->position), 0);
        EXPECT_NE(ReadCharacter(inst.inst), EndOfData);
        EXPECT_TRUE(input.log().empty()) << input.LogText();
    }
}

// Reads each stream to its end from the position the open published. A mark that was not skipped
// would show up as an extra character in front.
TEST(StreamOpen, DecodingStartsAfterTheMark) {
    struct MarkCase {
        std::string bytes;
        std::vector<uint16_t> chars;
    };
    // C3 A9 gives 3 * 64 + 0x29 = 0xE9. In EF BB 3C the third byte is no continuation byte, yet
    // its low six bits are used: 0xF000 + 0xEC0 + 0x3C = 0xFEFC. The "<" is thus taken into that
    // character and does not appear on its own.
    const MarkCase cases[] = {
        {std::string("\xFE\xFF\x00<\x65\xE5", 6), {'<', 0x65E5}},
        {std::string("\xFF\xFE<\x00\xE5\x65", 6), {'<', 0x65E5}},
        {"\xEF\xBB\xBF\xC3\xA9", {0xE9}},
        {"\xEF\xBB<", {0xFEFC}},  // no mark: EF opens a three-byte form
        {"A", {'A'}},
    };
    for (const MarkCase &c : cases) {
        SCOPED_TRACE(c.bytes);
        MemoryInput input(c.bytes);
        OwnedInstance inst;
        VwStreamOpenInfo info{0, 0};
        ASSERT_EQ(VwStreamOpen(input.host(), TestFileId, 0, &info, inst), 0);
        ASSERT_EQ(SeekInput(inst.inst->input, inst.inst->position), 0);
        std::vector<uint16_t> got;
        // EndOfData ends the loop and is not stored, so the expected lists hold only the
        // characters before it.
        for (uint16_t ch = ReadCharacter(inst.inst); ch != EndOfData; ch = ReadCharacter(inst.inst)) got.push_back(ch);
        EXPECT_EQ(got, c.chars);
    }
}

// One byte is less than the shortest mark, so detection runs out of data while looking. The byte
// must still be delivered as text, followed by the end.
TEST(StreamOpen, AOneByteStreamIsDecodedByTheFirstRead) {
    ReadResult run = ReadDocument("A");
    EXPECT_EQ(run.openStatus, 0);
    EXPECT_EQ(run.flow, "A{EOD}");
}

// Goes on from detection to decoding: the characters expected begin after the declaration, which
// is not part of run.chars.
TEST(StreamOpen, TheChosenReaderDecodesTheWholeDocument) {
    struct DocumentCase {
        const char *what;
        std::string bytes;
        std::u16string chars;
    };
    const std::string head = "<?xml version='1.0' encoding='";
    // The native readers give raw codes, not Unicode: a pair is first * 256 + second, so B1 41 is
    // 0xB141 in EUC-JP, while Shift_JIS gives 0xB1 and "A" for the same bytes. The ISO-2022-JP
    // escapes yield no character themselves. "\xB1" and "A" are separate literals because A is a
    // hex digit and would be drawn into the escape.
    const DocumentCase cases[] = {
        {"Shift_JIS: half-width katakana stays one byte", head + "Shift_JIS'?>\xB1" "A\x82\xA0\xDF",
         u"\u00B1A\u82A0\u00DF"},
        {"EUC-JP: the same bytes pair up", head + "EUC-JP'?>\xB1" "A\x82\xA0", u"\uB141\u82A0"},
        {"ISO-2022-JP: escapes switch the reader", head + "ISO-2022-JP'?>\x1B$B\x30\x21\x1B(BA", u"\u3021A"},
        {"UTF-16LE after its mark", std::string("\xFF\xFEh\0\xE5\x65", 6), u"h\u65E5"},
        {"UTF-8 by default", "<?xml version='1.0'?>\xC3\xA9", u"\u00E9"},
    };
    for (const DocumentCase &c : cases) {
        SCOPED_TRACE(c.what);
        ReadResult run = ReadDocument(c.bytes);
        EXPECT_EQ(run.openStatus, 0);
        EXPECT_EQ(run.chars, c.chars);
    }
}

// Uses one instance for two documents whose expected reader, charset, flags, position and id
// differ, so that anything left from the first is noticed.
TEST(StreamOpen, OpeningAgainAfterACloseStartsAfresh) {
    MemoryInput first("\xFE\xFF\x00" "a");
    OwnedInstance inst;
    // 0x80 makes the first open set xmpAsObject, which gives the last checks something to find
    // cleared.
    VwStreamOpenInfo info{0x80, 0};
    ASSERT_EQ(VwStreamOpen(first.host(), 1, 0, &info, inst), 0);
    ASSERT_EQ(inst.inst->reader, CharReader::Utf16BE);
    // Success is nonzero here, the reverse of VwStreamOpen, which returns 0 for it.
    EXPECT_NE(VwStreamClose(0, inst), 0);
    MemoryInput second(Declaration("big5"));
    // The open only reads the flags, so the 0x80 would still be there and set xmpAsObject again.
    info = {0, 0};
    ASSERT_EQ(VwStreamOpen(second.host(), 2, 0, &info, inst), 0);
    EXPECT_EQ(inst.inst->reader, CharReader::Dbcs);
    EXPECT_EQ(inst.inst->charset, 0x13B60000u);
    EXPECT_EQ(inst.inst->streamFlags, EncodingNative);
    // The first document's mark had put this at 2.
    EXPECT_EQ(inst.inst->position, 0u);
    EXPECT_EQ(inst.inst->xmpAsObject, 0u);
    EXPECT_EQ(inst.inst->fileId, 2);
}

}  // namespace

namespace {

// With no room in the window, no byte of the declaration can be seen. The open must still succeed,
// with the same defaults as for an empty stream, and not report an unclosed declaration or take
// iso-8859-1 from the text.
TEST(StreamOpen, AZeroByteWindowOpensAsAnEmptyUtf8Document) {
    ScopedWindowKib window(0);
    MemoryInput input("<?xml version='1.0' encoding='iso-8859-1'?><a/>");
    OwnedInstance inst;
    VwStreamOpenInfo info{0, 0};
    EXPECT_EQ(VwStreamOpen(input.host(), TestFileId, 0, &info, inst), 0);
    EXPECT_EQ(inst.inst->reader, CharReader::Utf8);
    EXPECT_EQ(inst.inst->charset, CharsetUnicode);
    EXPECT_EQ(inst.inst->position, 0u);
    // The first read has to report the end at once, though the host's stream still holds bytes.
    EXPECT_EQ(ReadCharacter(inst), EndOfData);
}

}  // namespace
