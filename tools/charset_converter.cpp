#include "charset_converter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace xmlsift_cli {
namespace {

constexpr uint32_t CharsetIso2022JpId = 0x0F0C0000u;

struct CharsetRow {
    const char *name;  // as documents declare it
    uint32_t id;
    const char *iconvName;  // the encoding real documents under this name use
};

// The eighteen character sets a declaration can name. Where documents under a
// name commonly use a larger encoding, that superset decodes them.
constexpr CharsetRow CharsetRows[18] = {
    {"iso-8859-1", 0x80101u, "ISO-8859-1"},
    {"iso-8859-2", 0x80102u, "ISO-8859-2"},
    {"iso-8859-3", 0x80103u, "ISO-8859-3"},
    {"iso-8859-4", 0x80104u, "ISO-8859-4"},
    {"iso-8859-5", 0x80105u, "ISO-8859-5"},
    {"iso-8859-6", 0x80106u, "ISO-8859-6"},
    {"iso-8859-7", 0x80107u, "ISO-8859-7"},
    {"iso-8859-8", 0x80108u, "ISO-8859-8"},
    {"iso-8859-9", 0x80109u, "ISO-8859-9"},
    {"iso-8859-11", 0x136A0100u, "ISO-8859-11"},
    {"us-ascii", 0xA0103u, "US-ASCII"},
    {"shift_jis", 0x13A40000u, "CP932"},
    {"euc-jp", 0x0F0D0000u, "EUC-JP"},
    // Byte pairs after ESC $ B are JIS X 0208 rows and cells: they are sent to
    // EUC-JP with the high bit set on both bytes.
    {"iso-2022-jp", CharsetIso2022JpId, "EUC-JP"},
    {"gb2312", 0x13A80000u, "GB18030"},
    {"big5", 0x13B60000u, "BIG5-HKSCS"},
    {"euc-kr", 0x13B50000u, "CP949"},
    {"windows-1256", 0x14E80100u, "CP1256"},
};

int RowOf(uint32_t id) {
    for (int i = 0; i < 18; ++i)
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
    charset_ = id;
    int row = RowOf(id);
    if (row < 0) {
        native_ = nullptr;  // Unicode, and any id the host does not know
    } else {
        if (!sets_[row]) sets_[row] = std::make_unique<NativeSet>(CharsetRows[row]);
        native_ = sets_[row].get();
        nativeKnown_ = native_->known.data();
    }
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

}  // namespace xmlsift_cli
