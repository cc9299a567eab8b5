/*
 * Maps a charset id to its reader by a linear search of CharsetTable, falling back to UTF-8 for
 * ids without a row.
 */
#include "decode/charset_table.h"

const CharsetRow *FindCharsetRow(uint32_t charset) {
    for (const CharsetRow &row : CharsetTable)
        if (row.charset == charset) return &row;
    return nullptr;
}

void SelectReader(FilterInstance *inst) {
    const CharsetRow *row = FindCharsetRow(inst->charset);
    inst->reader = row != nullptr ? row->reader : CharReader::Utf8;
    inst->streamFlags = row != nullptr ? EncodingNative : EncodingUtf8;
}
