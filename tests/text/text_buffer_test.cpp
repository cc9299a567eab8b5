// The text buffer's count, with its check compiled in whatever the build: the
// characters counted through every way of putting text equal the code points
// of the text handed over, and a put that miscounts stops the process.
#undef NDEBUG
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text_buffer.h"

namespace {

using xmlsift_text::TextBuffer;

// Packed as CharsetConverter::Known gives it: the length in the low byte, then the bytes.
uint64_t Packed(const std::string &utf8) {
    uint64_t packed = utf8.size();
    for (std::size_t i = 0; i < utf8.size(); ++i) packed |= uint64_t{static_cast<uint8_t>(utf8[i])} << (8 * (i + 1));
    return packed;
}

const uint8_t *Bytes(const std::string &text) { return reinterpret_cast<const uint8_t *>(text.data()); }

TEST(TextBuffer, EveryPutCountsTheCodePointsItPuts) {
    struct Case {
        const char *what;
        void (*put)(TextBuffer &);
        const char *text;  // what the puts leave to hand over
    };
    const Case cases[] = {
        {"ASCII", [](TextBuffer &b) { EXPECT_TRUE(b.PutAscii('a') && b.PutAscii('b')); }, "ab"},
        {"two-byte in place", [](TextBuffer &b) { EXPECT_TRUE(b.PutBasicPlane(0xE9)); }, "\xC3\xA9"},
        {"three-byte in place", [](TextBuffer &b) { EXPECT_TRUE(b.PutBasicPlane(0x20AC)); }, "\xE2\x82\xAC"},
        {"surrogate not in place", [](TextBuffer &b) { EXPECT_FALSE(b.PutBasicPlane(0xD800)); }, ""},
        {"packed, two code points",
         [](TextBuffer &b) { b.PutPacked(Packed("\xC3\x8A\xCC\x84")); }, "\xC3\x8A\xCC\x84"},
        {"bytes of UTF-8",
         [](TextBuffer &b) {
             std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80 and more than eight bytes";
             b.Put(Bytes(text), text.size());
         },
         "caf\xC3\xA9 \xF0\x9F\x98\x80 and more than eight bytes"},
        {"bytes one by one",
         [](TextBuffer &b) {
             for (char c : std::string("\xE2\x82\xAC!")) b.Put(c);
         },
         "\xE2\x82\xAC!"},
    };
    for (const Case &c : cases) {
        TextBuffer buffer;
        c.put(buffer);
        EXPECT_EQ(buffer.Characters(), TextBuffer::CodePoints(c.text)) << c.what;
        EXPECT_EQ(std::string(buffer.Take()), c.text) << c.what;
        EXPECT_EQ(buffer.Position(), std::string(c.text).size()) << c.what;
    }
}

TEST(TextBuffer, CharactersWithoutTextAndSaidApartAreCounted) {
    TextBuffer buffer;
    buffer.CountWithoutText(3);  // the trace's characters
    EXPECT_TRUE(buffer.PutAscii('a'));
    (void)buffer.Take();
    buffer.SaidApart('\n');
    EXPECT_EQ(buffer.Characters(), 5u);
    EXPECT_EQ(buffer.Position(), 2u);
    EXPECT_EQ(buffer.LastByte(), '\n');
}

TEST(TextBuffer, RoomsFollowWhatTheConverterPassesThrough) {
    TextBuffer buffer;
    buffer.SetDirect(false, false);
    EXPECT_FALSE(buffer.PutAscii('a'));
    EXPECT_FALSE(buffer.PutBasicPlane(0xE9));
    buffer.SetDirect(true, true);
    for (uint32_t i = 0; i < TextBuffer::Bytes; ++i) ASSERT_TRUE(buffer.PutAscii('a'));
    EXPECT_TRUE(buffer.Full());
    EXPECT_FALSE(buffer.PutAscii('a'));
    EXPECT_EQ(buffer.Characters(), TextBuffer::Bytes);
}

TEST(TextBufferDeathTest, AMiscountedPutStopsAtTheHandOver) {
    // Bytes said to be ASCII that hold a character of two bytes.
    EXPECT_DEATH(
        {
            TextBuffer buffer;
            std::string text = "\xC3\xA9";
            buffer.Put<true>(Bytes(text), text.size());
            (void)buffer.Take();
        },
        "2 characters counted, 1 given");
}

}  // namespace
