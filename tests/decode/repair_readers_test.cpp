// Repair mode's readers: characters and widths, and giving back the two
// halves of a four-byte UTF-8 sequence one at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/readers.h"
#include "decode_fixture.h"

using decode_test::Hex;
using decode_test::ReaderHarness;
using decode_test::ReaderName;

namespace {

constexpr uint16_t R = ReplacementCharacter;
constexpr uint16_t E = EndOfData;

struct Step {
    uint16_t ch;
    uint32_t width;
};

// The charset matters for the dbcs reader, whose three-byte and four-byte forms belong to
// particular charsets; the UTF-8 cases pass 0.
struct RepairCase {
    const char *what;
    CharReader reader;
    uint32_t charset;
    std::string bytes;
    std::vector<Step> steps;
};

TEST(RepairReaders, CharactersAndWidths) {
    // F0 9F 98 80 is U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits give D800 + 3D =
    // D83D and lower ten DC00 + 200 = DE00. The widths are 3 and 1, so together they cover the
    // four bytes and each half can be given back alone.
    const RepairCase cases[] = {
        {"utf-8: a four-byte sequence in two reads", CharReader::Utf8, 0, "\xF0\x9F\x98\x80" "a",
         {{0xD83D, 3}, {0xDE00, 1}, {'a', 1}}},
        {"utf-8: the subpart F0 9F 98, then a letter", CharReader::Utf8, 0, "\xF0\x9F\x98" "a", {{R, 3}, {'a', 1}}},
        {"utf-8: E0 80: the 80 breaks the form", CharReader::Utf8, 0, "\xE0\x80", {{R, 1}, {R, 1}}},
        {"utf-8: a lone last byte of a four-byte form", CharReader::Utf8, 0, "\x80", {{R, 1}}},
        {"utf-8: cut short by the end", CharReader::Utf8, 0, "\xE6\x97", {{R, 2}}},
        {"dbcs: a lead before a byte below 0x40", CharReader::Dbcs, 0x13B60000, "\xA4<", {{0xA4, 1}, {'<', 1}}},
        {"dbcs: a lead before 0x40 pairs", CharReader::Dbcs, 0x13B60000, "\xA4\x40", {{0xA440, 2}}},
        {"dbcs: EUC-JP three bytes", CharReader::Dbcs, 0xF0D0000, "\x8F\xA1\xA1", {{ForeignCharacter, 3}}},
        {"dbcs: EUC-JP 8F A1 cut short", CharReader::Dbcs, 0xF0D0000, "\x8F\xA1", {{0x8FA1, 2}}},
        {"dbcs: GB18030 four bytes", CharReader::Dbcs, 0x13A80000, "\x81\x30\x81\x30", {{ForeignCharacter, 4}}},
        {"dbcs: GB18030 three of four", CharReader::Dbcs, 0x13A80000, "\x81\x30\x81",
         {{0x81, 1}, {'0', 1}, {E, 1}}},
        {"dbcs: the pair FF FE, which names nothing, is a replacement", CharReader::Dbcs, 0x13B60000, "\xFF\xFE",
         {{R, 2}}},
        {"shift_jis: a lead before a line end", CharReader::ShiftJis, CharsetShiftJis, "\x82\n",
         {{0x82, 1}, {'\n', 1}}},
    };
    for (const RepairCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + ReaderName(c.reader) + ")");
        ReaderHarness h(c.bytes, c.reader);
        // Mode and charset are set by hand before the first read, because the harness does not go
        // through VwStreamOpen.
        h.inst()->readMode = ReadMode::Repair;
        h.inst()->charset = c.charset;
        for (const Step &step : c.steps) {
            EXPECT_EQ(Hex(ReadCharacter(h.inst())), Hex(step.ch));
            EXPECT_EQ(h.inst()->lastCharWidth, step.width);
        }
        EXPECT_EQ(Hex(ReadCharacter(h.inst())), Hex(E));
    }
}

TEST(RepairReaders, EitherSurrogateGivenBackIsReadAgain) {
    ReaderHarness h("x\xF0\x9F\x98\x80" "a", CharReader::Utf8);
    h.inst()->readMode = ReadMode::Repair;
    FilterInstance *inst = h.inst();
    EXPECT_EQ(ReadCharacter(inst), 'x');
    EXPECT_EQ(Hex(ReadCharacter(inst)), Hex(0xD83D));
    EXPECT_EQ(Hex(ReadCharacter(inst)), Hex(0xDE00));
    // The position goes from 5 to 4, onto the byte 80. Read there it must still give DE00, not the
    // replacement a lone 80 gives.
    UnreadChar(inst);  // the low surrogate alone
    EXPECT_EQ(Hex(ReadCharacter(inst)), Hex(0xDE00));
    UnreadChar(inst);
    // The widths 1 and 3 take the position from 5 to 4 and then to 1, the start of the sequence.
    UnreadChar(inst);  // both halves
    EXPECT_EQ(Hex(ReadCharacter(inst)), Hex(0xD83D));
    UnreadChar(inst);  // the high surrogate alone
    EXPECT_EQ(Hex(ReadCharacter(inst)), Hex(0xD83D));
    EXPECT_EQ(Hex(ReadCharacter(inst)), Hex(0xDE00));
    EXPECT_EQ(ReadCharacter(inst), 'a');
    // A restored position that lands on the last byte reads it as what it is.
    SeekInput(inst->input, 4);
    VwSaveRecord record{};
    VwGetData(&record, inst);
    // The rest of the record stays as taken from the instance; just the position changes. Offset 4
    // is the byte that gave DE00 above, but after a restore no high half has gone before it, so it
    // is a lone continuation byte.
    record.position = 4;
    VwSetData(&record, inst);
    EXPECT_EQ(Hex(ReadCharacter(inst)), Hex(R));
}

TEST(RepairReaders, ExactModeIsUnchanged) {
    // The read mode is left as the harness sets it, and the same four bytes give one replacement
    // of width 4 instead of two halves.
    ReaderHarness h("\xF0\x9F\x98\x80\xA4<", CharReader::Utf8);
    EXPECT_EQ(Hex(ReadCharacter(h.inst())), Hex(R));
    EXPECT_EQ(h.inst()->lastCharWidth, 4u);
}

}  // namespace
