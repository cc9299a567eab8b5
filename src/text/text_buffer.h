// The text a read has waiting to hand over, and the counts of all its text.
//
// The characters a read has been given, its text's code points, are always
// Position() + extra_: a byte put is counted as a character unless it is a
// continuation byte (10xxxxxx), and only the paths that put something else
// than one byte a character change extra_. Built without NDEBUG, the buffer
// also counts the code points it hands over and checks the rule at every
// hand-over and at the end.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmlsift_text {

class DocumentLayout;

class TextBuffer {
public:
    // Text waits here until a run is full, or something else is said.
    static constexpr uint32_t Bytes = 64 * 1024;

    // Where the next byte of text stands among all the read's text.
    [[nodiscard]] uint64_t Position() const { return handed_ + used_; }
    // Every character the read has been given (text and trace alike).
    [[nodiscard]] uint64_t Characters() const {
        Check();
        return Position() + static_cast<uint64_t>(extra_);
    }
    [[nodiscard]] uint32_t Used() const { return used_; }
    [[nodiscard]] bool Full() const { return used_ == Bytes; }
    // Room for a packed store of eight bytes.
    [[nodiscard]] bool PackedRoom() const { return used_ <= Bytes - 8; }
    // The last byte of text, waiting or handed over.
    [[nodiscard]] char LastByte() const { return used_ > 0 ? data_[used_ - 1] : lastHanded_; }

    // Whether the converter passes ASCII (and Unicode of up to 3 bytes)
    // through: the rooms PutAscii and PutBasicPlane store within, 0 while it
    // does not.
    void SetDirect(bool ascii, bool unicode) {
        asciiRoom_ = ascii ? Bytes : 0;
        unicodeRoom_ = unicode ? Bytes - 2 : 0;
    }
    [[nodiscard]] bool AsciiDirect() const { return asciiRoom_ != 0; }
    [[nodiscard]] bool UnicodeDirect() const { return unicodeRoom_ != 0; }

    // The path of most characters: an ASCII one is one store and one count;
    // false for any other, or when the run is full or ASCII is not passed
    // through. (The count is read before the character is looked at: the
    // store it waits for is the previous character's.)
    [[nodiscard]] bool PutAscii(uint32_t c) {
        uint32_t used = used_;
        if (c >= 0x80 || used >= asciiRoom_) return false;
        data_[used] = static_cast<char>(c);
        used_ = used + 1;
        return true;
    }
    // A character of the basic plane from U+0080 encoded in place (four
    // bytes stored at once: the run has room past its end); false for any
    // other, or without room.
    [[nodiscard]] bool PutBasicPlane(uint32_t c) {
        if constexpr (std::endian::native == std::endian::little) {
            uint32_t used = used_;
            if (used < unicodeRoom_ && c >= 0x80 && c - 0xD800 >= 0x800) [[likely]] {
                uint32_t bytes = c < 0x800 ? 0x80C0 | (c >> 6) | (c & 0x3F) << 8
                                           : 0x8080E0 | (c >> 12) | ((c << 2) & 0x3F00) | (c & 0x3F) << 16;
                uint32_t length = c < 0x800 ? 2 : 3;
                std::memcpy(data_ + used, &bytes, sizeof bytes);
                used_ = used + length;
                extra_ += 1 - static_cast<int64_t>(length);
                return true;
            }
        }
        return false;
    }
    // UTF-8 packed as CharsetConverter::Known gives it: the length in the
    // low byte, then the bytes; needs PackedRoom(). It may stand for more
    // than one code point (Big5-HKSCS has such): each is counted.
    void PutPacked(uint64_t packed) {
        std::size_t length = packed & 0xFF;
        uint64_t bytes = packed >> 8;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(data_ + used_, &bytes, sizeof bytes);
        } else {
            for (std::size_t i = 0; i < length; ++i) data_[used_ + i] = static_cast<char>(bytes >> (8 * i));
        }
        used_ += static_cast<uint32_t>(length);
        extra_ -= TopBitsSet(bytes & ~(bytes << 1) & 0x0080808080808080u);
    }
    // Bytes of UTF-8 that fit (at most Bytes - Used()); Ascii: all below 0x80.
    template <bool Ascii = false>
    void Put(const uint8_t *at, std::size_t n) {
        std::memcpy(data_ + used_, at, n);
        used_ += static_cast<uint32_t>(n);
        if (!Ascii) extra_ -= Continuations(at, n);
    }
    // One byte, when the run is not full.
    void Put(char c) {
        data_[used_++] = c;
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) --extra_;
    }
    // Bytes taken back out of the waiting text (by the readable layout).
    void Dropped(std::string_view bytes) {
        extra_ += Continuations(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    // Characters the read was given that are no text (the trace's).
    void CountWithoutText(uint64_t characters) {
        extra_ += static_cast<int64_t>(characters);
        Said(characters);
    }
    // A byte of text said otherwise than in a run (a line end to its own
    // callback), where nothing waits: one byte, one character.
    void SaidApart(char c) {
        handed_ += 1;
        lastHanded_ = c;
        Said(1);
    }
    // Text handed over from elsewhere (a range's own, from where it lies;
    // range_host.h), where nothing waits: its bytes and the code points they hold.
    void SaidElsewhere(std::string_view utf8, uint64_t characters) {
        if (utf8.empty()) return;
        handed_ += utf8.size();
        lastHanded_ = utf8.back();
        extra_ += static_cast<int64_t>(characters) - static_cast<int64_t>(utf8.size());
        Said(characters);
    }
    // The waiting text, handed over: it stays in place until the next put.
    [[nodiscard]] std::string_view Take() {
        uint32_t used = used_;
        used_ = 0;
        if (used == 0) return {};
        handed_ += used;
        lastHanded_ = data_[used - 1];
#ifndef NDEBUG
        Said(CodePoints({data_, used}));
#endif
        return {data_, used};
    }

    // How many bytes of word have their top bit set, for a word with no
    // other bits set: a multiply instead of a popcount, which a build for the
    // base x86-64 makes a library call.
    static int64_t TopBitsSet(uint64_t word) { return static_cast<int64_t>(((word >> 7) * 0x0101010101010101u) >> 56); }
    // The continuation bytes (10xxxxxx) among n bytes of UTF-8: sixteen at
    // a time, the bytes below -64 taken as signed, each lane counting down at
    // most 255 times before the lanes are summed; eight at a time without SSE2.
    static int64_t Continuations(const uint8_t *at, std::size_t n) {
        int64_t count = 0;
        std::size_t i = 0;
#if defined(__SSE2__)
        while (n - i >= 16) {
            __m128i lanes = _mm_setzero_si128();
            for (int k = 0; k < 255 && n - i >= 16; ++k, i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + i));
                lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
            }
            const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
            count += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        }
#endif
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, at + i, sizeof word);
            count += TopBitsSet(word & ~(word << 1) & 0x8080808080808080u);
        }
        for (; i < n; ++i) count += (at[i] & 0xC0) == 0x80;
        return count;
    }
    static uint64_t CodePoints(std::string_view utf8) {
        return utf8.size() -
               static_cast<uint64_t>(Continuations(reinterpret_cast<const uint8_t *>(utf8.data()), utf8.size()));
    }

private:
    friend class DocumentLayout;  // lays the waiting text out in place

    // Without NDEBUG, the rule checked: given characters now said (handed
    // over, or given without text), and the text that waits.
#ifndef NDEBUG
    void Said(uint64_t given) {
        checked_ += given;
        Check();
    }
    void Check() const {
        uint64_t counted = Position() + static_cast<uint64_t>(extra_), said = checked_ + CodePoints({data_, used_});
        if (counted == said) return;
        std::fprintf(stderr, "xmlsift-text: %llu characters counted, %llu given\n",
                     static_cast<unsigned long long>(counted), static_cast<unsigned long long>(said));
        std::abort();
    }
#else
    void Said(uint64_t) {}
    void Check() const {}
#endif

    uint64_t handed_ = 0;    // bytes of text handed over
    int64_t extra_ = 0;      // characters less bytes of text
#ifndef NDEBUG
    uint64_t checked_ = 0;   // the characters handed over and given without text
#endif
    char lastHanded_ = 0;    // the last byte of text handed over
    uint32_t asciiRoom_ = Bytes;
    uint32_t unicodeRoom_ = Bytes - 2;
    uint32_t used_ = 0;      // the bytes waiting: the one counter an ASCII character writes
    alignas(64) char data_[Bytes + 8];  // room for one packed store past a run; not cleared
};

}  // namespace xmlsift_text
