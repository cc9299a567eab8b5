// Checks of the host library on documents it converts through iconv. The
// first byte of an input chooses the encoding (from those only iconv reads)
// and the packet mode; the rest is the document, in that encoding. Each run
// aborts on a fault:
// - the text is valid UTF-8;
// - the document filtered twice gives the same text;
// - when the whole document converts without a fault (iconv -c, done here
//   with iconv(3), drops nothing), its text is that of the converted bytes
//   read by the filter as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

inline constexpr const char *ConversionEncodings[] = {
    "UTF-32", "UTF-32LE", "UTF-16", "UTF-16BE", "ISO-2022-KR", "UTF-7", "CP1255", "IBM930", "GB18030", "KOI8-R",
};
inline constexpr std::size_t ConversionEncodingCount = sizeof ConversionEncodings / sizeof ConversionEncodings[0];

void RunConversionInput(const uint8_t *data, std::size_t size);

}  // namespace fuzz
