// The eighteen encoding names an XML declaration may carry, with the host's
// character-set id of each and the reader that id gets.
#pragma once

#include <array>
#include <cstdint>

#include "filter/instance.h"

inline constexpr size_t CharsetNameField = 52;

struct CharsetRow {
    char name[CharsetNameField];
    uint32_t charset;
    CharReader reader;
};

inline constexpr std::array<CharsetRow, 18> CharsetTable{{
    {"iso-8859-1", 0x80101, CharReader::SingleByte},
    {"iso-8859-2", 0x80102, CharReader::SingleByte},
    {"iso-8859-3", 0x80103, CharReader::SingleByte},
    {"iso-8859-4", 0x80104, CharReader::SingleByte},
    {"iso-8859-5", 0x80105, CharReader::SingleByte},
    {"iso-8859-6", 0x80106, CharReader::SingleByte},
    {"iso-8859-7", 0x80107, CharReader::SingleByte},
    {"iso-8859-8", 0x80108, CharReader::SingleByte},
    {"iso-8859-9", 0x80109, CharReader::SingleByte},
    {"iso-8859-11", 0x136A0100, CharReader::SingleByte},
    {"us-ascii", 0xA0103, CharReader::SingleByte},
    {"shift_jis", CharsetShiftJis, CharReader::ShiftJis},
    {"euc-jp", 0xF0D0000, CharReader::Dbcs},
    {"iso-2022-jp", CharsetIso2022Jp, CharReader::SingleByte},
    {"gb2312", 0x13A80000, CharReader::Dbcs},
    {"big5", 0x13B60000, CharReader::Dbcs},
    {"euc-kr", 0x13B50000, CharReader::Dbcs},
    {"windows-1256", 0x14E80100, CharReader::SingleByte},
}};

// The row whose id is charset, or null.
[[nodiscard]] const CharsetRow *FindCharsetRow(uint32_t charset);
// Repair mode: the id of the row (or CharsetUnicode for UTF-8) that another
// common name of an encoding stands for; 0 for none.
[[nodiscard]] uint32_t FindCharsetAlias(const char *name);
// Installs the reader and EncodingKind that the instance's charset calls for.
void SelectReader(FilterInstance *inst);
// Reads the XML declaration starting at the current offset; may set charset.
// 0, or VW_STATUS_DECLARATION_NOT_CLOSED.
[[nodiscard]] int32_t SniffDeclaration(FilterInstance *inst);
