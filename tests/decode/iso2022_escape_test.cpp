// The ISO-2022-JP escape step: which sequences switch the reader, what they
// consume, and what it reports at the end of the data.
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

// Tests the step that runs before each character of ISO-2022-JP and takes at most one escape
// sequence from the input. The table test makes one step from a given reader, then reads one
// character and gives it back, checking reader, offset and widths on the way. The later tests
// repeat step and read through ReadWithEscapes until the step reports the end. That report is
// separate from the EndOfData character, which a read can return before the step has reported
// anything.
struct EscapeCase {
    const char *what;
    std::string bytes;
    CharReader before;
    bool ended;           // what the step reports
    CharReader after;     // the reader the step leaves
    int64_t offset;       // where the step leaves the input
    uint16_t next;        // the character the reader then reads
    uint32_t nextWidth;
};

TEST(Iso2022Escape, OneStepThenOneCharacter) {
    ScopedWindowKib window(1);
    const CharReader S = CharReader::SingleByte;
    const CharReader P = CharReader::BytePair;
    // Pairs are read high byte first: 0x30 0x21 gives 0x3021. In the literals a hex escape runs on
    // over any hex digits after it, so "\x1B" is right only because "$", "(", ")" or the end of
    // the string follows; a letter from A to F there would need a split literal.
    const EscapeCase cases[] = {
        {"ESC $ B switches to pairs", "\x1B$B\x30\x21", S, false, P, 3, 0x3021, 2},
        {"ESC $ & switches to pairs", "\x1B$&\x30\x21", S, false, P, 3, 0x3021, 2},
        {"ESC ( B switches to single bytes", "\x1B(BA", P, false, S, 3, 'A', 1},
        {"ESC ( J switches to single bytes", "\x1B(JA", P, false, S, 3, 'A', 1},
        {"ESC $ B while already on pairs", "\x1B$B\x46\x7C", P, false, P, 3, 0x467C, 2},
        {"ESC $ @ switches nothing (single)", "\x1B$@AB", S, false, S, 3, 'A', 1},
        {"ESC $ @ switches nothing (pairs)", "\x1B$@AB", P, false, P, 3, 0x4142, 2},
        {"ESC $ ( D drops three bytes and D is read", "\x1B$(D", S, false, S, 3, 'D', 1},
        {"ESC ( I is dropped", "\x1B(IA", S, false, S, 3, 'A', 1},
        {"ESC ) B is dropped", "\x1B)BAB", P, false, P, 3, 0x4142, 2},
        {"ESC ( b: the final letter is case-sensitive", "\x1B(bA", P, false, P, 3, EndOfData, 1},
        {"a byte that is not ESC stays for the reader", "A\x1B(B", S, false, S, 0, 'A', 1},
        {"a pair's byte that is not ESC stays", "\x30\x21", P, false, P, 0, 0x3021, 2},
        {"ESC at the end of the data", "\x1B", S, false, S, 1, EndOfData, 0},
        {"ESC $ at the end of the data", "\x1B$", P, false, P, 2, EndOfData, 0},
        {"ESC $ B at the end of the data still switches", "\x1B$B", S, false, P, 3, EndOfData, 0},
        {"empty data: the step reports the end", "", S, true, S, 0, EndOfData, 0},
        {"a second escape right after the first is a character", "\x1B$B\x1B(B", S, false, P, 3, 0x1B28, 2},
        {"a second escape read by single bytes", "\x1B(B\x1B$B", P, false, S, 3, 0x1B, 1},
    };
    for (const EscapeCase &c : cases) {
        // Reads of 1 or 2 bytes split a three-byte escape, and the outcome must not depend on
        // that.
        for (uint32_t limit : {0u, 1u, 2u}) {
            SCOPED_TRACE(std::string(c.what) + " [from " + ReaderName(c.before) + ", reads of " +
                         std::to_string(limit) + "]");
            ReaderHarness h(c.bytes, c.before);
            h.input().SetReadLimit(limit);
            h.inst()->charset = CharsetIso2022Jp;
            // Widths that no case expects from a read (those are 0, 1 or 2), so a change made by
            // the step would show.
            h.inst()->prevCharWidth = 5;
            h.inst()->lastCharWidth = 7;
            EXPECT_EQ(HandleIso2022Escape(h.inst()), c.ended);
            // One side is made a std::string so that the names are compared by content and not by
            // pointer.
            EXPECT_EQ(ReaderName(h.inst()->reader), std::string(ReaderName(c.after)));
            EXPECT_EQ(h.offset(), c.offset);
            EXPECT_EQ(h.inst()->prevCharWidth, 5u) << "the step leaves the widths alone";
            EXPECT_EQ(h.inst()->lastCharWidth, 7u) << "the step leaves the widths alone";
            // When the step reports the end there is no character to read, and the last two fields
            // of the case are not used.
            if (c.ended) continue;
            EXPECT_EQ(Hex(ReadCharacter(h.inst())), Hex(c.next));
            // EndOfData has width 0 when no byte was left, but 1 when a lone byte of a pair was
            // used up, as in the "ESC ( b" case.
            EXPECT_EQ(h.inst()->lastCharWidth, c.nextWidth);
            // Giving the character back never gives back escape bytes.
            UnreadChar(h.inst());
            // For ESC $ B and a pair the offset goes from 3 to 5 and back to 3, not to 0.
            EXPECT_EQ(h.offset(), c.offset);
        }
    }
}

// The step before every character, as the read loop runs it; the characters until the step reports the end.
std::vector<uint16_t> ReadWithEscapes(ReaderHarness &h) {
    std::vector<uint16_t> out;
    // Bounded, so that a step that never reports the end fails the test instead of hanging it.
    for (int guard = 0; guard < 100; ++guard) {
        // Only the step ends the loop; an EndOfData character is collected like any other.
        if (HandleIso2022Escape(h.inst())) return out;
        out.push_back(ReadCharacter(h.inst()));
    }
    ADD_FAILURE() << "the step never reported the end";
    return out;
}

TEST(Iso2022Escape, TextSwitchingToPairsAndBack) {
    for (uint32_t limit : {0u, 1u}) {
        SCOPED_TRACE("reads of " + std::to_string(limit));
        ReaderHarness h("\x1B$B\x30\x21\x1B(BA", CharReader::SingleByte);
        h.input().SetReadLimit(limit);
        h.inst()->charset = CharsetIso2022Jp;
        // The first step takes ESC $ B and the pair 0x3021 is read; the second takes ESC ( B and A
        // is read; the third finds no data and ends the loop.
        EXPECT_EQ(ReadWithEscapes(h), (std::vector<uint16_t>{0x3021, 'A'}));
        EXPECT_EQ(h.inst()->reader, CharReader::SingleByte);
    }
}

TEST(Iso2022Escape, AnEscapeAtTheEndGivesOneEndOfDataThenTheEnd) {
    ReaderHarness h("a\x1B", CharReader::SingleByte);
    h.inst()->charset = CharsetIso2022Jp;
    // The ESC is still data when the second step begins, so that step consumes it and does not
    // report the end. The read after it finds nothing and gives EndOfData, and the third step
    // reports the end.
    EXPECT_EQ(ReadWithEscapes(h), (std::vector<uint16_t>{'a', EndOfData}));
    EXPECT_EQ(h.offset(), 2);
}

TEST(Iso2022Escape, AnOddBytePairAtTheEnd) {
    ReaderHarness h("\x1B$B\x30\x21\x30", CharReader::SingleByte);
    h.inst()->charset = CharsetIso2022Jp;
    // The last 0x30 is not an ESC, so the step leaves it to the pair reader, which lacks a second
    // byte and gives EndOfData.
    EXPECT_EQ(ReadWithEscapes(h), (std::vector<uint16_t>{0x3021, EndOfData}));
}

}  // namespace
