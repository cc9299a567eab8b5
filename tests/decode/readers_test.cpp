// The six character readers: the characters and widths each yields for a byte
// sequence, the end of the data inside a character, and UnreadChar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/readers.h"
#include "decode_fixture.h"
#include "support/recorder.h"

using namespace xmlsift_test;
using decode_test::Hex;
using decode_test::ReaderHarness;
using decode_test::ReaderName;

namespace {

using ReadFn = uint16_t (*)(FilterInstance *);

// The reader routine a tag stands for, and its compile-time form.
ReadFn NamedReader(CharReader reader) {
    // Each enumerator is listed and there is no default, so a compiler that warns about unhandled
    // enumerators can point here when a reader is added. None gives a null pointer, which Read
    // would call unchecked, so a case run through this route needs a real reader.
    switch (reader) {
    case CharReader::SingleByte: return &ReadSingleByte;
    case CharReader::Dbcs: return &ReadDbcs;
    case CharReader::ShiftJis: return &ReadShiftJis;
    case CharReader::BytePair: return &ReadBytePair;
    case CharReader::Utf8: return &ReadUtf8;
    case CharReader::Utf16BE: return &ReadUtf16BE;
    case CharReader::Utf16LE: return &ReadUtf16LE;
    case CharReader::None: break;
    }
    return nullptr;
}

// A template argument must be a constant, so the tag held at run time is mapped to one
// instantiation per reader. As in NamedReader, None gives a null pointer.
ReadFn FixedReader(CharReader reader) {
    switch (reader) {
    case CharReader::SingleByte: return &ReadWith<CharReader::SingleByte>;
    case CharReader::Dbcs: return &ReadWith<CharReader::Dbcs>;
    case CharReader::ShiftJis: return &ReadWith<CharReader::ShiftJis>;
    case CharReader::BytePair: return &ReadWith<CharReader::BytePair>;
    case CharReader::Utf8: return &ReadWith<CharReader::Utf8>;
    case CharReader::Utf16BE: return &ReadWith<CharReader::Utf16BE>;
    case CharReader::Utf16LE: return &ReadWith<CharReader::Utf16LE>;
    case CharReader::None: break;
    }
    return nullptr;
}

// The expected result of one call: the character returned and the number of bytes it consumed,
// which the reader leaves in lastCharWidth.
struct Step {
    uint16_t ch;
    uint32_t width;
};

// The widths in steps must add up to the size of bytes, because RunCase checks the final offset
// against it. Data holding a zero byte is built with an explicit length, or the string would stop
// there. Some literals are split because a hex escape takes every hex digit after it: "\x0A"
// followed directly by b would be read as one escape.
struct ReaderCase {
    const char *what;
    CharReader reader;
    std::string bytes;
    std::vector<Step> steps;  // after these, every call gives EndOfData of width 0
};

// The same value reports two things, told apart by the width. At the true end the width is 0. For
// a character cut by the end, as in the dbcs data 61 A4, the second call also returns it, but with
// width 1, because the A4 was consumed.
constexpr uint16_t E = EndOfData;
// Stands in for sequences that have no 16-bit result, and for data that would decode to 0xFFFF. A
// final lone EF in UTF-8 would fill up to F000 + 0FC0 + 3F = FFFF, so the reader returns this
// instead and the caller does not take it for the end.
constexpr uint16_t R = ReplacementCharacter;

// The table is built on the first call and shared by the tests, so they can hold references into
// it for the whole run.
const std::vector<ReaderCase> &ReaderCases() {
    // UTF-8 takes the low six bits of each following byte without testing its top bits: E6 97 A5
    // is 6000 + 17*40 + 25 = 65E5 in hex, and C3 41 is C0 + 01 = C1. A byte missing at the end
    // counts as six one bits, so a lone C3 gives C0 + 3F = FF. From F0 on, the lead byte sets a
    // length of 4 to 8, and the sequence becomes one replacement as wide as the bytes that were
    // there.
    static const std::vector<ReaderCase> cases = {
        // --- one byte per character ---
        {"single byte: every byte value is a character", CharReader::SingleByte, std::string("A\x00\x80\xFF", 4),
         {{'A', 1}, {0x00, 1}, {0x80, 1}, {0xFF, 1}}},
        {"single byte: empty data", CharReader::SingleByte, "", {}},

        // --- a lead byte from 0x80 opens a pair (EUC-JP, GB2312, Big5, EUC-KR) ---
        {"dbcs: ASCII stays single", CharReader::Dbcs, "Az\x7F", {{'A', 1}, {'z', 1}, {0x7F, 1}}},
        {"dbcs: katakana-range byte B1 and a letter form one pair", CharReader::Dbcs, "\xB1\x41",
         {{0xB141, 2}}},
        {"dbcs: 0x80 opens a pair", CharReader::Dbcs, "\x80\x41", {{0x8041, 2}}},
        {"dbcs: the trail byte is taken whatever it is", CharReader::Dbcs, "\xA4\x0A" "b",
         {{0xA40A, 2}, {'b', 1}}},
        {"dbcs: pairs in a row", CharReader::Dbcs, "\xC6\xFC\xCB\xDC" "x",
         {{0xC6FC, 2}, {0xCBDC, 2}, {'x', 1}}},
        {"dbcs: data ends after a lead byte", CharReader::Dbcs, "a\xA4", {{'a', 1}, {E, 1}}},
        {"dbcs: empty data", CharReader::Dbcs, "", {}},

        // --- Shift_JIS: only 81-9F and E0-FC open a pair ---
        {"shift_jis: half-width katakana B1 then A are two characters", CharReader::ShiftJis, "\xB1\x41",
         {{0xB1, 1}, {'A', 1}}},
        {"shift_jis: the katakana range A1..DF is single", CharReader::ShiftJis, "\xA1\xC0\xDF",
         {{0xA1, 1}, {0xC0, 1}, {0xDF, 1}}},
        {"shift_jis: 80, A0 and FD..FF are single", CharReader::ShiftJis, "\x80\xA0\xFD\xFE\xFF",
         {{0x80, 1}, {0xA0, 1}, {0xFD, 1}, {0xFE, 1}, {0xFF, 1}}},
        {"shift_jis: the edges of the lead ranges", CharReader::ShiftJis, "\x81\x40\x9F\xFC\xE0\x40\xFC\xFC",
         {{0x8140, 2}, {0x9FFC, 2}, {0xE040, 2}, {0xFCFC, 2}}},
        {"shift_jis: a lead takes a katakana byte as its trail", CharReader::ShiftJis, "\x82\xB1\xB1",
         {{0x82B1, 2}, {0xB1, 1}}},
        {"shift_jis: ASCII between pairs", CharReader::ShiftJis, "a\x93\xFA" "b", {{'a', 1}, {0x93FA, 2}, {'b', 1}}},
        {"shift_jis: data ends after a lead byte", CharReader::ShiftJis, "\xB1\x88", {{0xB1, 1}, {E, 1}}},
        {"shift_jis: a final katakana byte is a whole character", CharReader::ShiftJis, "\xDF", {{0xDF, 1}}},

        // --- two bytes, first is high ---
        {"byte pair: first*256+second", CharReader::BytePair, "\x30\x21\x46\x7C", {{0x3021, 2}, {0x467C, 2}}},
        {"byte pair: data ends after a first byte", CharReader::BytePair, "\x30\x21\x30", {{0x3021, 2}, {E, 1}}},
        {"byte pair: empty data", CharReader::BytePair, "", {}},

        // --- UTF-8 ---
        {"utf-8: ASCII", CharReader::Utf8, "Ab", {{'A', 1}, {'b', 1}}},
        {"utf-8: C3 A9", CharReader::Utf8, "\xC3\xA9", {{0x00E9, 2}}},
        {"utf-8: E6 97 A5", CharReader::Utf8, "\xE6\x97\xA5", {{0x65E5, 3}}},
        {"utf-8: F0 9F 98 80 is one replacement", CharReader::Utf8, "\xF0\x9F\x98\x80" "a", {{R, 4}, {'a', 1}}},
        {"utf-8: a lone 80, then the next byte starts anew", CharReader::Utf8, "\x80\xC3\xA9",
         {{R, 1}, {0x00E9, 2}}},
        {"utf-8: lone continuation bytes one by one", CharReader::Utf8, "\xBF\x80" "a", {{R, 1}, {R, 1}, {'a', 1}}},
        {"utf-8: C3 then A, the second byte is not tested", CharReader::Utf8, "\xC3\x41" "b",
         {{0x00C1, 2}, {'b', 1}}},
        {"utf-8: a final lone C3", CharReader::Utf8, "a\xC3", {{'a', 1}, {0x00FF, 1}}},
        {"utf-8: E6 97 at the end", CharReader::Utf8, "\xE6\x97", {{0x65FF, 2}}},
        {"utf-8: E6 alone at the end", CharReader::Utf8, "\xE6", {{0x6FFF, 1}}},
        {"utf-8: overlong C0 80 is 0", CharReader::Utf8, std::string("\xC0\x80", 2), {{0x0000, 2}}},
        {"utf-8: overlong E0 80 AF", CharReader::Utf8, "\xE0\x80\xAF", {{0x002F, 3}}},
        {"utf-8: three-byte surrogate gives the surrogate", CharReader::Utf8, "\xED\xA0\x80", {{0xD800, 3}}},
        {"utf-8: E6 41 42 takes the ASCII bytes as continuations", CharReader::Utf8, "\xE6\x41\x42",
         {{0x6042, 3}}},
        {"utf-8: the largest two-byte form, then EF BF BD", CharReader::Utf8, "\xDF\xBF\xEF\xBF\xBD",
         {{0x07FF, 2}, {0xFFFD, 3}}},
        {"utf-8: F0 9F at the end", CharReader::Utf8, "\xF0\x9F", {{R, 2}}},
        {"utf-8: F8 with four more", CharReader::Utf8, "\xF8\x88\x80\x80\x80" "a", {{R, 5}, {'a', 1}}},
        {"utf-8: FC with five more", CharReader::Utf8, "\xFC\x84\x80\x80\x80\x80" "a", {{R, 6}, {'a', 1}}},
        {"utf-8: FE with six more, unlooked at", CharReader::Utf8, "\xFE" "abcdef" "g", {{R, 7}, {'g', 1}}},
        {"utf-8: FF with seven more", CharReader::Utf8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF" "a",
         {{R, 8}, {'a', 1}}},
        {"utf-8: FF cut short by the end", CharReader::Utf8, "\xFF" "ab", {{R, 3}}},
        {"utf-8: empty data", CharReader::Utf8, "", {}},

        // --- UTF-16 ---
        {"utf-16be: code units unchanged", CharReader::Utf16BE, std::string("\x00\x41\x65\xE5\xFE\xFF", 6),
         {{0x0041, 2}, {0x65E5, 2}, {0xFEFF, 2}}},
        {"utf-16be: surrogate halves one per call", CharReader::Utf16BE, std::string("\xD8\x3D\xDE\x00", 4),
         {{0xD83D, 2}, {0xDE00, 2}}},
        {"utf-16be: an odd final byte is dropped", CharReader::Utf16BE, std::string("\x00\x41\x42", 3),
         {{0x0041, 2}, {E, 1}}},
        {"utf-16be: empty data", CharReader::Utf16BE, "", {}},
        {"utf-16le: code units unchanged", CharReader::Utf16LE, std::string("\x41\x00\xE5\x65\xFF\xFE", 6),
         {{0x0041, 2}, {0x65E5, 2}, {0xFEFF, 2}}},
        {"utf-16le: surrogate halves one per call", CharReader::Utf16LE, std::string("\x3D\xD8\x00\xDE", 4),
         {{0xD83D, 2}, {0xDE00, 2}}},
        {"utf-16le: an odd final byte 41 comes out as FF41", CharReader::Utf16LE, std::string("\x42\x00\x41", 3),
         {{0x0042, 2}, {0xFF41, 1}}},
        {"utf-16le: a lone byte 00", CharReader::Utf16LE, std::string("\x00", 1), {{0xFF00, 1}}},
        {"utf-16le: empty data", CharReader::Utf16LE, "", {}},

        // --- data never decodes to the end-of-data value 0xFFFF ---
        {"utf-8: EF BF BF is a replacement, not the end", CharReader::Utf8, "\xEF\xBF\xBF" "a", {{R, 3}, {'a', 1}}},
        {"utf-8: EF BF at the end is a replacement", CharReader::Utf8, "\xEF\xBF", {{R, 2}}},
        {"utf-8: EF alone at the end is a replacement", CharReader::Utf8, "\xEF", {{R, 1}}},
        {"dbcs: the pair FF FF is a replacement", CharReader::Dbcs, "\xFF\xFF" "a", {{R, 2}, {'a', 1}}},
        {"byte pair: FF FF is a replacement", CharReader::BytePair, "\xFF\xFF\x30\x21", {{R, 2}, {0x3021, 2}}},
        {"utf-16be: the unit FFFF is a replacement", CharReader::Utf16BE, "\xFF\xFF", {{R, 2}}},
        {"utf-16le: the unit FFFF is a replacement", CharReader::Utf16LE, "\xFF\xFF", {{R, 2}}},
        {"utf-16le: an odd final byte FF is a replacement", CharReader::Utf16LE, std::string("\x41\x00\xFF", 3), {{'A', 2}, {R, 1}}},
    };
    return cases;
}

// Three ways into the same decoding: dispatch on the instance's tag, the routine for one reader
// called by name, and the template fixed at compile time. Each has to give the same characters and
// widths.
enum class Route { Tag, Named, Fixed };

const char *RouteName(Route route) {
    switch (route) {
    case Route::Tag: return "ReadCharacter";
    case Route::Named: return "named reader";
    case Route::Fixed: return "ReadWith";
    }
    return "?";
}

// The Named and Fixed routes look up inst->reader afresh on each call, so they follow the
// instance's tag just as ReadCharacter does.
uint16_t Read(FilterInstance *inst, Route route) {
    switch (route) {
    case Route::Tag: return ReadCharacter(inst);
    case Route::Named: return NamedReader(inst->reader)(inst);
    case Route::Fixed: return FixedReader(inst->reader)(inst);
    }
    return 0;
}

// Reads a case to its end and checks each character, both width fields and the offset.
void RunCase(const ReaderCase &c, uint32_t readLimit, Route route) {
    ReaderHarness h(c.bytes, c.reader);
    h.input().SetReadLimit(readLimit);
    // The shared table is const, so the case's steps are copied before the end-of-data calls are
    // added.
    std::vector<Step> steps = c.steps;
    steps.push_back({E, 0});
    steps.push_back({E, 0});  // and again: the end stays the end
    // Each call moves the old lastCharWidth into prevCharWidth, and calls at the end do so too.
    // For the dbcs data 61 A4 the widths run 1, 1, 0, 0 and the previous widths 0, 1, 1, 0.
    uint32_t previous = 0;
    int64_t offset = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        uint16_t got = Read(h.inst(), route);
        EXPECT_EQ(Hex(got), Hex(steps[i].ch));
        EXPECT_EQ(h.inst()->lastCharWidth, steps[i].width);
        EXPECT_EQ(h.inst()->prevCharWidth, previous);
        // Bytes consumed count even when the call returned EndOfData, as for a lead byte cut off
        // by the end.
        offset += steps[i].width;
        EXPECT_EQ(h.offset(), offset);
        previous = steps[i].width;
    }
    // This also checks the table itself: a case whose steps leave bytes unaccounted for fails
    // here.
    EXPECT_EQ(h.offset(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(h.inst()->reader, c.reader) << "a reader never changes the reader";
}

TEST(Readers, CharactersAndWidthsForEveryReadSize) {
    // Short host reads make characters straddle window refills.
    ScopedWindowKib window(1);
    for (const ReaderCase &c : ReaderCases()) {
        // A limit of 0 means no limit. A limit of 3 splits pairs that smaller limits may leave
        // whole: C6 FC CB DC arrives as C6 FC CB and then DC, so the second pair has to be joined
        // across two host reads.
        for (uint32_t limit : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.what) + " [" + ReaderName(c.reader) + ", reads of " +
                         (limit == 0 ? std::string("any size") : std::to_string(limit) + " bytes") + "]");
            RunCase(c, limit, Route::Tag);
        }
    }
}

TEST(Readers, NamedAndFixedReadersAgreeWithTheTag) {
    for (const ReaderCase &c : ReaderCases()) {
        for (Route route : {Route::Named, Route::Fixed}) {
            SCOPED_TRACE(std::string(c.what) + " [" + RouteName(route) + "]");
            // One read size is enough here, since the test above covers split reads and this one
            // compares the routes.
            RunCase(c, 0, route);
        }
    }
}

TEST(Readers, NoReaderReadsNothing) {
    // Three bytes are available, so an unmoved offset shows that ReadCharacter stops for want of a
    // reader and not for want of data.
    ReaderHarness h("abc", CharReader::None);
    EXPECT_EQ(ReadCharacter(h.inst()), EndOfData);
    EXPECT_EQ(h.offset(), 0);
}

TEST(Readers, AZeroByteWindowEndsEveryReaderAtOnce) {
    ScopedWindowKib window(0);
    for (CharReader reader : {CharReader::SingleByte, CharReader::Dbcs, CharReader::ShiftJis, CharReader::BytePair,
                              CharReader::Utf8, CharReader::Utf16BE, CharReader::Utf16LE}) {
        SCOPED_TRACE(ReaderName(reader));
        ReaderHarness h("\xC3\xA9xyz", reader);
        // A nonzero left-over shows that a call yielding nothing still shifts the widths: the 2
        // moves to prevCharWidth and lastCharWidth becomes 0.
        h.inst()->lastCharWidth = 2;
        EXPECT_EQ(ReadCharacter(h.inst()), EndOfData);
        EXPECT_EQ(h.inst()->lastCharWidth, 0u);
        EXPECT_EQ(h.inst()->prevCharWidth, 2u);
    }
}

TEST(Readers, EachCallAfterTheEndAsksTheHostAgain) {
    ReaderHarness h("a", CharReader::Utf8);
    EXPECT_EQ(ReadCharacter(h.inst()), 'a');
    // The log is cleared after the first character so that the reads which filled the window are
    // not counted.
    h.input().ClearLog();
    EXPECT_EQ(ReadCharacter(h.inst()), EndOfData);
    size_t reads = h.input().CountCalls("IoRead");
    EXPECT_GE(reads, 1u);
    EXPECT_EQ(ReadCharacter(h.inst()), EndOfData);
    // The count runs on from the previous call, so a higher number means the end was not
    // remembered and the host was asked once more. The offset stays at 1 all the same.
    EXPECT_GT(h.input().CountCalls("IoRead"), reads);
    EXPECT_EQ(h.offset(), 1);
}

// ---- UnreadChar ----------------------------------------------------------------

struct UnreadCase {
    const char *what;
    CharReader reader;
    std::string bytes;
    uint32_t readLimit;
};

// The instance keeps the widths of the last two characters and no more, which is why two can be
// given back. In the UTF-8 case the widths are 1, 2 and 3: the offset goes from 6 to 3, then to 1,
// and the third call leaves it at 1.
TEST(UnreadChar, TwiceGivesBackTwoCharactersAThirdTimeNothing) {
    ScopedWindowKib window(1);
    // Each case needs at least three characters. The read limits make some of them straddle host
    // reads, so going back may reach bytes that are no longer in the window.
    const UnreadCase cases[] = {
        {"single byte", CharReader::SingleByte, "ABCD", 0},
        {"utf-8, widths 2 and 3", CharReader::Utf8, "a\xC3\xA9\xE6\x97\xA5z", 0},
        {"utf-8, one byte per host read", CharReader::Utf8, "a\xC3\xA9\xE6\x97\xA5z", 1},
        {"utf-8, two bytes per host read", CharReader::Utf8, "a\xC3\xA9\xE6\x97\xA5z", 2},
        {"dbcs, a pair then a single", CharReader::Dbcs, "a\xB1\x41z" "q", 1},
        {"utf-16le", CharReader::Utf16LE, std::string("a\0b\0c\0d\0", 8), 3},
    };
    for (const UnreadCase &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderHarness h(c.bytes, c.reader);
        h.input().SetReadLimit(c.readLimit);
        uint16_t first = ReadCharacter(h.inst());
        uint32_t w1 = h.inst()->lastCharWidth;
        uint16_t second = ReadCharacter(h.inst());
        uint32_t w2 = h.inst()->lastCharWidth;
        uint16_t third = ReadCharacter(h.inst());
        uint32_t w3 = h.inst()->lastCharWidth;
        int64_t end = h.offset();
        // The widths must cover the whole distance from offset 0, because the expected offsets
        // below are worked out from them.
        ASSERT_EQ(end, w1 + w2 + w3);

        UnreadChar(h.inst());
        EXPECT_EQ(h.offset(), end - w3);
        // The previous width moves up into lastCharWidth and leaves 0 behind, which sets up the
        // second call to step over the character before.
        EXPECT_EQ(h.inst()->lastCharWidth, w2);
        EXPECT_EQ(h.inst()->prevCharWidth, 0u);
        UnreadChar(h.inst());
        EXPECT_EQ(h.offset(), end - w3 - w2);
        EXPECT_EQ(h.inst()->lastCharWidth, 0u);
        EXPECT_EQ(h.inst()->prevCharWidth, 0u);
        UnreadChar(h.inst());  // width 0: moves nothing
        EXPECT_EQ(h.offset(), end - w3 - w2);
        EXPECT_EQ(h.inst()->lastCharWidth, 0u);

        // After two steps back the position is just behind the first character, so the second is
        // the next one read.
        EXPECT_EQ(Hex(ReadCharacter(h.inst())), Hex(second));
        EXPECT_EQ(h.inst()->lastCharWidth, w2);
        EXPECT_EQ(Hex(ReadCharacter(h.inst())), Hex(third));
        EXPECT_EQ(h.offset(), end);
        EXPECT_NE(first, EndOfData);
    }
}

TEST(UnreadChar, AfterTheEndMovesNothingThenGivesBackTheLastCharacter) {
    ReaderHarness h("xA", CharReader::Utf8);
    EXPECT_EQ(ReadCharacter(h.inst()), 'x');
    EXPECT_EQ(ReadCharacter(h.inst()), 'A');
    EXPECT_EQ(ReadCharacter(h.inst()), EndOfData);
    UnreadChar(h.inst());  // the EndOfData had width 0
    EXPECT_EQ(h.offset(), 2);
    // Reading the end again shifts the A's width of 1 back into prevCharWidth. That is why two
    // calls are needed afterwards: the first undoes the empty read at the end, the second goes
    // back over the A.
    EXPECT_EQ(ReadCharacter(h.inst()), EndOfData);
    UnreadChar(h.inst());
    UnreadChar(h.inst());  // now the A, width 1
    EXPECT_EQ(h.offset(), 1);
    EXPECT_EQ(ReadCharacter(h.inst()), 'A');
    EXPECT_EQ(ReadCharacter(h.inst()), EndOfData);
}

TEST(UnreadChar, ACharacterCutByTheEndIsGivenBackWhole) {
    // The bytes the cut character consumed come back; the end is met again.
    const UnreadCase cases[] = {
        {"dbcs lead", CharReader::Dbcs, "a\xA4", 0},
        {"utf-16be odd byte", CharReader::Utf16BE, std::string("\x00" "a" "b", 3), 0},
        {"utf-16le odd byte", CharReader::Utf16LE, std::string("a\x00" "b", 3), 0},
        {"utf-8 cut three-byte form", CharReader::Utf8, "a\xE6\x97", 0},
    };
    for (const UnreadCase &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderHarness h(c.bytes, c.reader);
        static_cast<void>(ReadCharacter(h.inst()));
        int64_t before = h.offset();
        // What a cut character gives depends on the reader: EndOfData for the dbcs lead and the
        // odd UTF-16BE byte, 0xFF62 for UTF-16LE and 0x65FF for UTF-8. The second read is
        // therefore compared with this value and not with a constant.
        uint16_t cut = ReadCharacter(h.inst());
        ASSERT_EQ(h.offset(), static_cast<int64_t>(c.bytes.size()));
        UnreadChar(h.inst());
        // Even when the cut character came back as EndOfData its width was not 0, so the position
        // moves. For the dbcs data 61 A4 it goes from 2 back to 1.
        EXPECT_EQ(h.offset(), before);
        EXPECT_EQ(Hex(ReadCharacter(h.inst())), Hex(cut));
        EXPECT_EQ(ReadCharacter(h.inst()), EndOfData);
    }
}

TEST(UnreadChar, AcrossAWindowRefillTheHostIsMovedBack) {
    ScopedWindowKib window(1);
    // 1,023 letters, then a three-byte character that straddles the first window's end.
    std::string bytes(1023, 'a');
    // With a window of 1,024 bytes, E6 at offset 1023 is the last byte of the first window, while
    // 97, A5 and z at 1024 to 1026 need a refill.
    bytes += "\xE6\x97\xA5" "z";
    ReaderHarness h(bytes, CharReader::Utf8);
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(ReadCharacter(h.inst()), 'a');
    EXPECT_EQ(ReadCharacter(h.inst()), 0x65E5);
    EXPECT_EQ(h.inst()->lastCharWidth, 3u);
    EXPECT_EQ(ReadCharacter(h.inst()), 'z');
    // From here on the log shows just the host calls caused by going back and reading again.
    h.input().ClearLog();
    UnreadChar(h.inst());
    UnreadChar(h.inst());
    // The z takes the position from 1027 to 1026 and the three-byte character takes it to 1023,
    // which lies before the refilled window.
    EXPECT_EQ(h.offset(), 1023);
    EXPECT_EQ(ReadCharacter(h.inst()), 0x65E5);
    EXPECT_EQ(ReadCharacter(h.inst()), 'z');
    EXPECT_EQ(ReadCharacter(h.inst()), EndOfData);
    EXPECT_GE(h.input().CountCalls("IoRead"), 1u) << "the bytes before the refill are read again";
}

// Giving back restores a byte position, not a decoded character. Code that switches the reader
// between the two calls therefore gets the same bytes decoded anew: 30 21 was one pair and now
// comes out as two single bytes.
TEST(UnreadChar, ACharacterGivenBackIsReadWithTheReaderCurrentThen) {
    ReaderHarness h("\x30\x21" "B", CharReader::BytePair);
    EXPECT_EQ(ReadCharacter(h.inst()), 0x3021);
    UnreadChar(h.inst());
    h.inst()->reader = CharReader::SingleByte;
    EXPECT_EQ(ReadCharacter(h.inst()), 0x30);
    EXPECT_EQ(ReadCharacter(h.inst()), 0x21);
    EXPECT_EQ(ReadCharacter(h.inst()), 'B');
}

}  // namespace
