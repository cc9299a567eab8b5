// Repair mode: the other names real documents give the eighteen encodings
// (and UTF-8), compared without regard to case as the table's own names are.
#include <array>

#include "decode/charset_table.h"
#include "platform/platform.h"

namespace {
// One further spelling and the id it resolves to; several spellings may share an id.
struct CharsetAlias {
    const char *name;
    // Must not be 0, because FindCharsetAlias returns 0 for "no match" and SniffDeclaration would
    // then ignore the entry.
    uint32_t charset;
};

// Short forms that keep the rows below readable. CharsetTable writes most of its ids as literals,
// and the static_assert below ties these constants to them. It only proves that an id belongs to
// some row, so a name paired with the wrong encoding still compiles.
constexpr uint32_t Latin1 = VW_CHARSET_ISO_8859_1, Latin2 = VW_CHARSET_ISO_8859_2, Latin3 = VW_CHARSET_ISO_8859_3,
                   Latin4 = VW_CHARSET_ISO_8859_4, Cyrillic = VW_CHARSET_ISO_8859_5, Arabic = VW_CHARSET_ISO_8859_6,
                   Greek = VW_CHARSET_ISO_8859_7, Hebrew = VW_CHARSET_ISO_8859_8, Latin5 = VW_CHARSET_ISO_8859_9,
                   Thai = VW_CHARSET_ISO_8859_11, Ascii = VW_CHARSET_US_ASCII, EucJp = VW_CHARSET_EUC_JP,
                   Gb2312 = VW_CHARSET_GB2312, Big5 = VW_CHARSET_BIG5, EucKr = VW_CHARSET_EUC_KR,
                   Windows1256 = VW_CHARSET_WINDOWS_1256;

// SniffDeclaration tries the names in CharsetTable first, so only spellings missing there belong
// here. If a spelling occurred twice, the earlier entry would win. For example, "SJIS" equals no
// row name, matches "sjis" here and yields CharsetShiftJis, whose row then gives the ShiftJis
// reader.
constexpr CharsetAlias CharsetAliases[] = {
    {"latin1", Latin1}, {"iso8859-1", Latin1}, {"iso_8859-1", Latin1}, {"iso88591", Latin1}, {"l1", Latin1},
    {"iso-ir-100", Latin1}, {"cp819", Latin1}, {"ibm819", Latin1}, {"csisolatin1", Latin1},
    {"iso_8859-1:1987", Latin1},
    {"latin2", Latin2}, {"iso8859-2", Latin2}, {"iso_8859-2", Latin2}, {"l2", Latin2}, {"csisolatin2", Latin2},
    {"latin3", Latin3}, {"iso8859-3", Latin3}, {"iso_8859-3", Latin3}, {"l3", Latin3}, {"csisolatin3", Latin3},
    {"latin4", Latin4}, {"iso8859-4", Latin4}, {"iso_8859-4", Latin4}, {"l4", Latin4}, {"csisolatin4", Latin4},
    {"cyrillic", Cyrillic}, {"iso8859-5", Cyrillic}, {"iso_8859-5", Cyrillic}, {"csisolatincyrillic", Cyrillic},
    {"arabic", Arabic}, {"iso8859-6", Arabic}, {"iso_8859-6", Arabic}, {"asmo-708", Arabic}, {"ecma-114", Arabic},
    {"greek", Greek}, {"greek8", Greek}, {"iso8859-7", Greek}, {"iso_8859-7", Greek}, {"elot_928", Greek},
    {"ecma-118", Greek},
    {"hebrew", Hebrew}, {"iso8859-8", Hebrew}, {"iso_8859-8", Hebrew}, {"csisolatinhebrew", Hebrew},
    {"latin5", Latin5}, {"iso8859-9", Latin5}, {"iso_8859-9", Latin5}, {"l5", Latin5}, {"csisolatin5", Latin5},
    {"iso8859-11", Thai}, {"iso_8859-11", Thai}, {"tis-620", Thai}, {"tis620", Thai},
    {"ascii", Ascii}, {"us", Ascii}, {"iso646-us", Ascii}, {"ansi_x3.4-1968", Ascii}, {"cp367", Ascii},
    {"ibm367", Ascii}, {"csascii", Ascii},
    {"sjis", CharsetShiftJis}, {"shift-jis", CharsetShiftJis}, {"x-sjis", CharsetShiftJis},
    {"ms_kanji", CharsetShiftJis}, {"csshiftjis", CharsetShiftJis}, {"cp932", CharsetShiftJis},
    {"ms932", CharsetShiftJis}, {"windows-31j", CharsetShiftJis},
    {"x-euc-jp", EucJp}, {"eucjp", EucJp}, {"euc_jp", EucJp}, {"ujis", EucJp}, {"cseucpkdfmtjapanese", EucJp},
    {"iso2022jp", CharsetIso2022Jp}, {"csiso2022jp", CharsetIso2022Jp},
    {"gbk", Gb2312}, {"cp936", Gb2312}, {"ms936", Gb2312}, {"windows-936", Gb2312}, {"x-gbk", Gb2312},
    {"euc-cn", Gb2312}, {"euccn", Gb2312}, {"csgb2312", Gb2312}, {"gb_2312-80", Gb2312},
    {"big5-hkscs", Big5}, {"cp950", Big5}, {"ms950", Big5}, {"csbig5", Big5}, {"big-5", Big5},
    {"x-x-big5", Big5}, {"cn-big5", Big5},
    {"cp949", EucKr}, {"ms949", EucKr}, {"windows-949", EucKr}, {"uhc", EucKr}, {"euckr", EucKr},
    {"ks_c_5601-1987", EucKr}, {"ks_c_5601-1989", EucKr}, {"ksc5601", EucKr}, {"ksc_5601", EucKr},
    {"korean", EucKr}, {"csksc56011987", EucKr},
    {"cp1256", Windows1256}, {"x-cp1256", Windows1256}, {"ms-arab", Windows1256},
    {"utf8", CharsetUnicode}, {"unicode-1-1-utf-8", CharsetUnicode},
};

// Every alias names a row of the table, or UTF-8.
static_assert([] {
    // Runs at compile time. Without it, an alias whose id has no row would be accepted, and
    // SelectReader would quietly read the document as UTF-8.
    for (const CharsetAlias &alias : CharsetAliases) {
        // CharsetUnicode needs no row, since SelectReader turns an id without one into the UTF-8
        // reader.
        bool found = alias.charset == CharsetUnicode;
        for (const CharsetRow &row : CharsetTable) found = found || row.charset == alias.charset;
        if (!found) return false;
    }
    return true;
}());
}  // namespace

// Scans the list in order and stops at the first match; name must be null-terminated.
// SniffDeclaration calls this in repair mode only, after every row name has failed.
uint32_t FindCharsetAlias(const char *name) {
    for (const CharsetAlias &alias : CharsetAliases)
        if (platform::lstrcmpiA(name, alias.name) == 0) return alias.charset;
    // On 0 the caller leaves the instance's charset as it was.
    return 0;
}
