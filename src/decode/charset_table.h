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

// The rows of the public list, in its order.
#define XMLSIFT_CHARSET_ROW_(name, declared, id, reader, iconv) {declared, id, CharReader::reader},
inline constexpr std::array<CharsetRow, VW_NATIVE_CHARSET_COUNT> CharsetTable{{
    VW_NATIVE_CHARSETS(XMLSIFT_CHARSET_ROW_)
}};
#undef XMLSIFT_CHARSET_ROW_
static_assert(CharsetTable[11].charset == CharsetShiftJis && CharsetTable[13].charset == CharsetIso2022Jp);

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
