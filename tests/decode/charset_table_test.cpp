// The table of encoding names, the reader each id gets, and the
// case-insensitive comparison the names are matched with.
#include <gtest/gtest.h>

#include <string>

#include "decode/charset_table.h"
#include "decode_fixture.h"
#include "filter/instance.h"
#include "platform/platform.h"
#include "support/platform_compare.h"
#include "support/recorder.h"

using decode_test::Hex;
using decode_test::ReaderName;

namespace {

// Checks the charset table against a copy written out by hand, then the reader chosen for an id,
// then the comparison of names. The rows below serve the first two tests: one compares them with
// CharsetTable position by position, the other feeds their ids to SelectReader. The last test
// stands apart and looks only at the sign of platform::lstrcmpiA.
struct Row {
    const char *name;
    uint32_t charset;
    CharReader reader;
};

// The order counts, since rows are compared by index. The encoding iso-2022-jp is listed with the
// single-byte reader, and its escape sequences switch to pairs while reading.
const Row ExpectedRows[18] = {
    {"iso-8859-1", 0x80101, CharReader::SingleByte},   {"iso-8859-2", 0x80102, CharReader::SingleByte},
    {"iso-8859-3", 0x80103, CharReader::SingleByte},   {"iso-8859-4", 0x80104, CharReader::SingleByte},
    {"iso-8859-5", 0x80105, CharReader::SingleByte},   {"iso-8859-6", 0x80106, CharReader::SingleByte},
    {"iso-8859-7", 0x80107, CharReader::SingleByte},   {"iso-8859-8", 0x80108, CharReader::SingleByte},
    {"iso-8859-9", 0x80109, CharReader::SingleByte},   {"iso-8859-11", 0x136A0100, CharReader::SingleByte},
    {"us-ascii", 0xA0103, CharReader::SingleByte},     {"shift_jis", 0x13A40000, CharReader::ShiftJis},
    {"euc-jp", 0xF0D0000, CharReader::Dbcs},           {"iso-2022-jp", 0xF0C0000, CharReader::SingleByte},
    {"gb2312", 0x13A80000, CharReader::Dbcs},          {"big5", 0x13B60000, CharReader::Dbcs},
    {"euc-kr", 0x13B50000, CharReader::Dbcs},          {"windows-1256", 0x14E80100, CharReader::SingleByte},
};

TEST(CharsetTable, RowsInOrderWithTheirIdsAndReaders) {
    // An ASSERT, because the loop runs to the size of CharsetTable and would read past
    // ExpectedRows if that were larger.
    ASSERT_EQ(CharsetTable.size(), 18u);
    for (size_t i = 0; i < CharsetTable.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const CharsetRow &row = CharsetTable[i];
        EXPECT_STREQ(row.name, ExpectedRows[i].name);
        EXPECT_EQ(Hex(row.charset), Hex(ExpectedRows[i].charset));
        EXPECT_STREQ(ReaderName(row.reader), ReaderName(ExpectedRows[i].reader));
        // The name field is the name followed by zero bytes.
        for (size_t at = std::string(row.name).size(); at < CharsetNameField; ++at)
            EXPECT_EQ(row.name[at], '\0') << "byte " << at;
    }
    // Indexes count from 0, so 13 is what the loop calls row 14, iso-2022-jp, and 11 is row 12,
    // shift_jis.
    EXPECT_EQ(CharsetTable[13].charset, CharsetIso2022Jp);
    EXPECT_EQ(CharsetTable[11].charset, CharsetShiftJis);
}

TEST(CharsetTable, SelectReaderForEveryRowAndForOtherIds) {
    xmlsift_test::OwnedInstance inst;
    for (const Row &row : ExpectedRows) {
        SCOPED_TRACE(row.name);
        inst.inst->charset = row.charset;
        // Start from a reader and an encoding that no row expects, so that the checks pass only if
        // SelectReader sets both.
        inst.inst->reader = CharReader::Utf16LE;
        inst.inst->streamFlags = EncodingUtf16LE;
        SelectReader(inst);
        EXPECT_STREQ(ReaderName(inst.inst->reader), ReaderName(row.reader));
        // Only the encoding bits are compared; the other stream flags are not checked here.
        EXPECT_EQ(inst.inst->streamFlags & StreamFlagEncodingMask, EncodingNative);
        EXPECT_EQ(inst.inst->charset, row.charset) << "the id itself is left alone";
    }
    // Ids outside the table get the UTF-8 reader, even close neighbours: 0x80100 is one below
    // iso-8859-1, and 0x13A40001 one above shift_jis. The start values again differ from the
    // expected ones.
    for (uint32_t other : {CharsetUnicode, 0u, 0x80100u, 0x80110u, 0x13A40001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(Hex(other));
        inst.inst->charset = other;
        inst.inst->reader = CharReader::SingleByte;
        inst.inst->streamFlags = EncodingNative;
        SelectReader(inst);
        EXPECT_STREQ(ReaderName(inst.inst->reader), "Utf8");
        EXPECT_EQ(inst.inst->streamFlags & StreamFlagEncodingMask, EncodingUtf8);
    }
}

TEST(CharsetTable, NamesCompareWithoutRegardToCase) {
    struct CompareCase {
        const char *left;
        const char *right;
        int sign;  // -1, 0 or 1
    };
    // A name that is the start of another sorts before it, and a trailing blank counts. "a" before
    // "B" shows the folding: by plain bytes 0x61 would come after 0x42.
    const CompareCase cases[] = {
        {"iso-8859-1", "ISO-8859-1", 0},
        {"Shift_JIS", "shift_jis", 0},
        {"EuC-Kr", "euc-KR", 0},
        {"", "", 0},
        {"iso-8859-1", "iso-8859-11", -1},
        {"iso-8859-11", "iso-8859-1", 1},
        {"a", "B", -1},
        {"B", "a", 1},
        {"big5", "big5 ", -1},
        {"\xC9", "\xE9", xmlsift_test::CapitalVersusSmallEAcute},  // only ASCII letters fold (own layer)
        {"\xE9", "\xE9", 0},
    };
    for (const CompareCase &c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        int result = platform::lstrcmpiA(c.left, c.right);
        // Reduces the result to its sign, as the size of a nonzero result is not what is tested: 5
        // gives 1 - 0 = 1, and -5 gives 0 - 1 = -1.
        int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << result;
    }
}

}  // namespace
