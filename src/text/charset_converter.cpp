#include "charset_converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "xmlsift.h"

namespace xmlsift_text {
namespace {

constexpr uint32_t CharsetIso2022JpId = VW_CHARSET_ISO_2022_JP;

struct CharsetRow {
    const char *name;  // as documents declare it
    uint32_t id;
    const char *iconvName;  // the encoding real documents under this name use
};

#define XMLSIFT_CLI_CHARSET_ROW_(name, declared, id, reader, iconv) {declared, id, iconv},
constexpr CharsetRow CharsetRows[VW_NATIVE_CHARSET_COUNT] = {VW_NATIVE_CHARSETS(XMLSIFT_CLI_CHARSET_ROW_)};
#undef XMLSIFT_CLI_CHARSET_ROW_

int RowOf(uint32_t id) {
    for (int i = 0; i < VW_NATIVE_CHARSET_COUNT; ++i)
        if (CharsetRows[i].id == id) return i;
    return -1;
}

}  // namespace

std::string CharsetName(uint32_t id) {
    if (id == CharsetUnicodeId) return "unicode";
    int row = RowOf(id);
    if (row >= 0) return CharsetRows[row].name;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(id));
    return hex;
}

// One native character set: its iconv descriptor and the UTF-8 already found
// for each 16-bit value (low byte the length, 1 to 7; 0 not yet known).
struct CharsetConverter::NativeSet {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    bool iso2022 = false;
    std::vector<uint64_t> known;

    explicit NativeSet(const CharsetRow &row)
        : cd(iconv_open("UTF-8", row.iconvName)), iso2022(row.id == CharsetIso2022JpId),
          known(65536, 0) {}
    ~NativeSet() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    NativeSet(const NativeSet &) = delete;
    NativeSet &operator=(const NativeSet &) = delete;

    // The UTF-8 of one character through iconv; U+FFFD when it has none.
    void Decode(uint16_t ch, std::string &out) {
        unsigned char in[2];
        std::size_t inLength;
        if (iso2022) {
            // Single bytes are ASCII or JIS-Roman (taken as ASCII); a pair
            // must be a JIS X 0208 row and cell.
            if (ch < 0x100 || (ch >> 8) < 0x21 || (ch >> 8) > 0x7E || (ch & 0xFF) < 0x21 ||
                (ch & 0xFF) > 0x7E) {
                AppendUtf8(out, 0xFFFD);
                return;
            }
            in[0] = static_cast<unsigned char>((ch >> 8) | 0x80);
            in[1] = static_cast<unsigned char>((ch & 0xFF) | 0x80);
            inLength = 2;
        } else if (ch < 0x100) {
            in[0] = static_cast<unsigned char>(ch);
            inLength = 1;
        } else {
            in[0] = static_cast<unsigned char>(ch >> 8);
            in[1] = static_cast<unsigned char>(ch & 0xFF);
            inLength = 2;
        }
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            AppendUtf8(out, 0xFFFD);
            return;
        }
        char result[32];
        char *inPtr = reinterpret_cast<char *>(in);
        char *outPtr = result;
        std::size_t outLeft = sizeof result;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::size_t status = iconv(cd, &inPtr, &inLength, &outPtr, &outLeft);
        bool ok = status != static_cast<std::size_t>(-1) && inLength == 0;
        if (ok) iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        std::size_t produced = static_cast<std::size_t>(outPtr - result);
        if (!ok || produced == 0) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            AppendUtf8(out, 0xFFFD);
            return;
        }
        out.append(result, produced);
    }
};

CharsetConverter::CharsetConverter() = default;
CharsetConverter::~CharsetConverter() = default;

void CharsetConverter::SetCharset(uint32_t id, std::string &out) {
    EndRun(out);
    if (id == charset_) return;  // announced again (the filter does so often): nothing else changes
    int row = RowOf(id);
    if (row < 0) {
        native_ = nullptr;  // Unicode, and any id the host does not know
    } else {
        thread_local std::unique_ptr<NativeSet> sets[VW_NATIVE_CHARSET_COUNT];
        if (!sets[row]) sets[row] = std::make_unique<NativeSet>(CharsetRows[row]);
        native_ = sets[row].get();
        nativeKnown_ = native_->known.data();
    }
    charset_ = id;  // once the set is in force: a set that could not be made is tried again
    asciiDirect_ = true;
}

void CharsetConverter::Convert(uint16_t ch, std::string &out) {
    if (native_ != nullptr) {
        ConvertNative(ch, out);
        return;
    }
    if (highSurrogate_ != 0) {
        if (ch >= 0xDC00 && ch <= 0xDFFF) {
            uint32_t cp = 0x10000u + ((static_cast<uint32_t>(highSurrogate_) - 0xD800u) << 10) +
                          (ch - 0xDC00u);
            highSurrogate_ = 0;
            asciiDirect_ = true;
            AppendUtf8(out, cp);
            return;
        }
        AppendUtf8(out, 0xFFFD);  // a high surrogate without its low half
        highSurrogate_ = 0;
        asciiDirect_ = true;
    }
    if (ch >= 0xD800 && ch <= 0xDBFF) {
        highSurrogate_ = ch;
        asciiDirect_ = false;
        return;
    }
    if (ch >= 0xDC00 && ch <= 0xDFFF) {
        AppendUtf8(out, 0xFFFD);  // a low surrogate on its own
        return;
    }
    AppendUtf8(out, ch);
}

void CharsetConverter::ConvertNative(uint16_t ch, std::string &out) {
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
        return;
    }
    uint64_t &known = native_->known[ch];
    if (known == 0) {
        std::string utf8;
        native_->Decode(ch, utf8);
        if (utf8.size() > 7) {
            out += utf8;  // too long to remember: decoded again next time
            return;
        }
        uint64_t packed = utf8.size();
        for (std::size_t i = 0; i < utf8.size(); ++i)
            packed |= static_cast<uint64_t>(static_cast<unsigned char>(utf8[i])) << (8 * (i + 1));
        known = packed;
    }
    std::size_t length = known & 0xFF;
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(static_cast<char>((known >> (8 * (i + 1))) & 0xFF));
}

}  // namespace xmlsift_text
