// Characters from the filter into UTF-8. The filter sends each character in
// the character set it last announced: a UTF-16 code unit under the Unicode
// id, a byte or a lead*256+trail pair under a native id. Native characters go
// through glibc's iconv (results remembered per value); UTF-16 is joined and
// encoded here.
#pragma once

#include <cstdint>
#include <iconv.h>
#include <memory>
#include <string>

#include "xmlsift.h"

namespace xmlsift_text {

inline constexpr uint32_t CharsetUnicodeId = VW_CHARSET_UNICODE;

// The announced id's encoding name as documents write it ("shift_jis"), or
// "unicode"; an id the host does not know is given as hex.
std::string CharsetName(uint32_t id);

inline void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

class CharsetConverter {
public:
    CharsetConverter();
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter &) = delete;
    CharsetConverter &operator=(const CharsetConverter &) = delete;

    // A new character set; a high surrogate still waiting becomes U+FFFD.
    void SetCharset(uint32_t id, std::string &out);
    uint32_t Charset() const { return charset_; }

    // True when a character below 0x80 is that same ASCII byte in UTF-8 and
    // nothing is pending: the caller may write it without calling Convert.
    bool AsciiDirect() const { return asciiDirect_; }
    // True when, besides, the characters are Unicode ones: a character of the
    // basic plane outside the surrogates is its own UTF-8, as Known gives it.
    bool UnicodeDirect() const { return asciiDirect_ && native_ == nullptr; }

    // Appends the UTF-8 of ch (possibly nothing yet, for a high surrogate).
    void Convert(uint16_t ch, std::string &out);

    // The UTF-8 of ch packed (the length 1 to 7 in the low byte, then the bytes), when it is
    // known without converting: a native character already converted once, or
    // a Unicode character of the basic plane outside the surrogates with
    // nothing pending; 0 otherwise (Convert then gives it).
    uint64_t Known(uint16_t ch) const {
        if (native_ != nullptr) return ch < 0x80 ? 0 : nativeKnown_[ch];
        if (!asciiDirect_ || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
        if (ch < 0x80) return 0x100u * ch | 1;
        if (ch < 0x800) return ((0x80u | (ch & 0x3F)) << 16) | ((0xC0u | (ch >> 6)) << 8) | 2;
        return (uint64_t{0x80u | (ch & 0x3Fu)} << 24) | ((0x80u | ((ch >> 6) & 0x3F)) << 16) |
               ((0xE0u | (ch >> 12)) << 8) | 3;
    }

    // The end of a run of text (a break, a tab, the end): a waiting high
    // surrogate becomes U+FFFD.
    void EndRun(std::string &out) {
        if (highSurrogate_ != 0) {
            AppendUtf8(out, 0xFFFD);
            highSurrogate_ = 0;
            asciiDirect_ = true;
        }
    }

private:
    struct NativeSet;
    void ConvertNative(uint16_t ch, std::string &out);

    uint32_t charset_ = CharsetUnicodeId;
    bool asciiDirect_ = true;
    uint16_t highSurrogate_ = 0;
    NativeSet *native_ = nullptr;          // the set in force, or null for Unicode
    const uint64_t *nativeKnown_ = nullptr;  // its UTF-8 found so far, by value
    // The sets are the thread's, opened on first use and kept for the
    // thread's later documents: what a character gives never changes.
};

}  // namespace xmlsift_text
