// The steps the read loop hands characters to.
#pragma once

#include <cstdint>

#include "filter/instance.h"

inline constexpr uint16_t NoCharacter = 0xFFFF;
inline constexpr uint32_t ScanResultEndTag = 0x80000000u;
inline constexpr uint32_t ScanResultSlash = 0x40000000u;

// Entered with the "&" just read: the referenced character, or NoCharacter.
[[nodiscard]] uint16_t DecodeReference(FilterInstance *inst);
// Repair mode's references, entered with the "&" just read: the code point
// (U+FFFD for one no character may have), or NoReference, with the input
// back right after the "&". Reader None: the reader in force.
inline constexpr uint32_t NoReference = 0xFFFFFFFFu;
// With unknown set: a well-formed "&name;" of ASCII characters that names no
// character gives NoReference too, with its name's length there (else 0).
struct UnknownReference {
    char name[64];
    uint32_t length;
};
template <CharReader Reader>
[[nodiscard]] uint32_t DecodeReferenceRepaired(FilterInstance *inst, UnknownReference *unknown = nullptr);
// Entered right after "<![CDATA[": copies the section, returns with the ">"
// of its "]]>" given back, or at the end of the data.
void CopyCdata(FilterInstance *inst);
// Entered right after "<": consumes the markup through the ">" that ends it.
[[nodiscard]] uint32_t ScanMarkup(FilterInstance *inst);
// The same with the reader and the read mode fixed at compile time (None:
// the reader in force, the only reader for ISO-2022-JP documents).
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] uint32_t ScanMarkupWith(FilterInstance *inst);
// Repair mode: what the scanner gives for a "<" that is text, the character
// after it given back.
inline constexpr uint32_t NoMarkup = 0xFFFFFFFFu;
// The read loop's scanner, entered right after "<": in repair mode a "<"
// whose next character opens no markup is text (NoMarkup).
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] uint32_t ScanMarkupAfterLessThan(FilterInstance *inst);
// The scanner entered after the first character of a tag or comment and a
// stretch over the window that stopped before the end of the markup.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] uint32_t ScanMarkupAfterFirst(FilterInstance *inst, uint32_t result, uint32_t depth);
// Entered with a "?" just read inside markup: recognises XMP packet wrappers
// and returns with the input right after that "?".
void HandleQuestionMark(FilterInstance *inst);
