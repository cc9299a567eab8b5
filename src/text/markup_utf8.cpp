/*
 * Turns a piece of markup into UTF-8 by the encoding the run has found. Decode picks the route:
 * UTF-8 passes through, UTF-16 is decoded by hand, and other encodings go through one iconv
 * descriptor, opened when first needed and kept for later pieces. The result views either the
 * caller's bytes or the shared buffer utf8_, so both must stay unchanged while it is used.
 */
#include "markup_utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "charset_converter.h"
#include "document.h"

namespace xmlsift_text {

MarkupUtf8::~MarkupUtf8() {
    if (native_ != reinterpret_cast<iconv_t>(-1)) iconv_close(native_);
}

std::string_view MarkupUtf8::Decode(std::string_view raw) {
    switch (run_->markupEncoding) {
    case VW_ENCODING_UTF8: return raw;
    case VW_ENCODING_UTF16BE: return Utf16(raw, true);
    case VW_ENCODING_UTF16LE: return Utf16(raw, false);
    default: return Native(raw);
    }
}

std::string_view MarkupUtf8::Utf16(std::string_view raw, bool bigEndian) {
    utf8_.clear();
    uint32_t high = 0;
    // An odd last byte makes no unit and is left out.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        uint32_t a = static_cast<uint8_t>(raw[i]), b = static_cast<uint8_t>(raw[i + 1]);
        uint32_t unit = bigEndian ? (a << 8 | b) : (b << 8 | a);
        if (unit >= 0xD800 && unit < 0xDC00) {
            high = unit;
            continue;
        }
        // A low half joins the high one kept before it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. Without a high half it becomes U+FFFD.
        if (unit >= 0xDC00 && unit < 0xE000) unit = high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD;
        high = 0;
        AppendUtf8(utf8_, unit);
    }
    return utf8_;
}

std::string_view MarkupUtf8::Native(std::string_view raw) {
    bool ascii = true;
    for (char c : raw) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (ascii) return raw;
    // nativeTried_ keeps a failed open from being repeated for each piece.
    if (native_ == reinterpret_cast<iconv_t>(-1) && !nativeTried_) {
        nativeTried_ = true;
        native_ = iconv_open("UTF-8", run_->used.c_str());
    }
    if (native_ == reinterpret_cast<iconv_t>(-1)) return raw;
    iconv(native_, nullptr, nullptr, nullptr, nullptr);  // each piece from the initial state
    // Room for the longest UTF-8 form, four bytes, per input byte; cut to the length written at
    // the end.
    utf8_.resize(raw.size() * 4 + 4);
    char *in = const_cast<char *>(raw.data());
    std::size_t inLeft = raw.size();
    char *out = utf8_.data();
    std::size_t outLeft = utf8_.size();
    while (inLeft > 0) {
        if (iconv(native_, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
        // iconv has moved in and out up to the byte it refused, so the loop can go on from there.
        // Other errors, such as a character cut at the end, stop it and keep what was converted.
        if (errno != EILSEQ || outLeft < 3) break;
        ++in;  // a byte with no character: U+FFFD in its place
        --inLeft;
        std::memcpy(out, "\xEF\xBF\xBD", 3);
        out += 3;
        outLeft -= 3;
    }
    utf8_.resize(static_cast<std::size_t>(out - utf8_.data()));
    return utf8_;
}

}  // namespace xmlsift_text
