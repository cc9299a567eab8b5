// What the loops specialised on a reader need to know of it: one row per
// reader in one list, which every dispatch on the reader and every
// instantiation for one expands, so that a reader is added in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "filter/instance.h"

// 0 in a check build (the CMake option XMLSIFT_WINDOW_STRETCHES=OFF): no
// reader has runs, so every character goes through the reader and the
// scanners, and the host must see the same calls as with the stretches.
#ifndef XMLSIFT_WINDOW_STRETCHES
#define XMLSIFT_WINDOW_STRETCHES 1
#endif
inline constexpr bool WindowStretches = XMLSIFT_WINDOW_STRETCHES != 0;

// How an ASCII character stands in the bytes: one byte, or a UTF-16 unit with
// its high or its low byte first. The byte-pair reader counts as one byte:
// it is never read in place, and the markup report reads its units so.
enum class UnitOrder : uint8_t { OneByte, HighFirst, LowFirst };

// The readers the loops are specialised for, in the order of CharReader; each
// row X(name, order, runs, pairs, mostExact, mostRepair):
//   order       UnitOrder
//   runs        read from the window in place: the text and markup stretches,
//               text runs, the first character after "<", references, the
//               packet look-ahead
//   pairs       a lead byte from 0x80 with a trail that may be any byte; in
//               repair mode these readers give ForeignCharacter
//   mostExact, mostRepair
//               the most bytes one take of a character reads in each mode,
//               giving back included; 0 for a reader without runs
#define XMLSIFT_READERS(X)                                \
    X(SingleByte, OneByte, true, false, 1, 1)             \
    X(Dbcs, OneByte, true, true, 2, 4)                    \
    X(ShiftJis, OneByte, true, true, 2, 4)                \
    X(BytePair, OneByte, false, false, 0, 0)              \
    X(Utf8, OneByte, true, false, 8, 4)                   \
    X(Utf16BE, HighFirst, true, false, 2, 2)              \
    X(Utf16LE, LowFirst, true, false, 2, 2)

struct ReaderTraits {
    UnitOrder order;
    bool runs;
    bool pairs;
    uint8_t mostExact;
    uint8_t mostRepair;
    // The bytes of an ASCII character.
    [[nodiscard]] constexpr uint32_t Unit() const { return order == UnitOrder::OneByte ? 1 : 2; }
    // Readers with runs and one byte to each ASCII character: the markup
    // stretch then classifies bytes.
    [[nodiscard]] constexpr bool ByteOriented() const { return runs && order == UnitOrder::OneByte; }
};

// None, the reader in force for ISO-2022-JP documents, has no runs. Always
// inline, so that a caller that asks for one field keeps that field's
// switch alone.
[[nodiscard, gnu::always_inline]] constexpr ReaderTraits TraitsOf(CharReader reader) {
    switch (reader) {
#define XMLSIFT_TRAITS_ROW_(name, order, runs, pairs, mostExact, mostRepair) \
    case CharReader::name:                                                   \
        return {UnitOrder::order, runs && WindowStretches, pairs, WindowStretches ? mostExact : uint8_t{0}, \
                WindowStretches ? mostRepair : uint8_t{0}};
        XMLSIFT_READERS(XMLSIFT_TRAITS_ROW_)
#undef XMLSIFT_TRAITS_ROW_
    case CharReader::None: break;
    }
    return {UnitOrder::OneByte, false, false, 0, 0};
}

template <CharReader Reader>
inline constexpr ReaderTraits Traits = TraitsOf(Reader);

namespace reader_traits_detail {
inline constexpr CharReader Listed[] = {
#define XMLSIFT_LISTED_ROW_(name, ...) CharReader::name,
    XMLSIFT_READERS(XMLSIFT_LISTED_ROW_)
#undef XMLSIFT_LISTED_ROW_
};
static_assert([] {
    for (size_t at = 0; at < std::size(Listed); ++at)
        if (Listed[at] != static_cast<CharReader>(at + 1)) return false;
    return std::size(Listed) == static_cast<size_t>(CharReader::Utf16LE);
}(), "the list holds every reader but None, in the order of CharReader");
static_assert([] {
    for (CharReader reader : Listed)
        if ((TraitsOf(reader).mostExact == 0) == TraitsOf(reader).runs) return false;
    return true;
}(), "a reader with runs, and only one, reads a bounded number of bytes per character");
}  // namespace reader_traits_detail

// The most bytes one take of a character reads, by the reader's row: a
// switch of its own, which keeps the products with these constants
// constant where the reader is known only when read.
[[nodiscard, gnu::always_inline]] constexpr uint32_t MostBytes(CharReader reader, ReadMode mode) {
    switch (reader) {
#define XMLSIFT_MOST_BYTES_(name, order, runs, pairs, mostExact, mostRepair) \
    case CharReader::name: return !WindowStretches ? 0 : mode == ReadMode::Repair ? mostRepair : mostExact;
        XMLSIFT_READERS(XMLSIFT_MOST_BYTES_)
#undef XMLSIFT_MOST_BYTES_
    case CharReader::None: break;
    }
    return 0;
}

// Where the reader is known only when read: whether Test holds for its
// traits, as comparisons with the readers it holds for, which is what the
// compiler makes of a test written out by hand.
template <typename Test>
[[nodiscard, gnu::always_inline]] inline bool HoldsFor(CharReader reader, Test test) {
#define XMLSIFT_HOLDS_FOR_(name, ...) || (test(Traits<CharReader::name>) && reader == CharReader::name)
    return false XMLSIFT_READERS(XMLSIFT_HOLDS_FOR_);
#undef XMLSIFT_HOLDS_FOR_
}

// The bytes of an ASCII character of the reader.
[[nodiscard, gnu::always_inline]] inline uint32_t UnitBytes(CharReader reader) {
    return HoldsFor(reader, [](ReaderTraits traits) { return traits.Unit() == 2; }) ? 2 : 1;
}

// The unit at p: a byte, or a UTF-16 unit in the reader's byte order. The
// bytes must be there.
template <CharReader Reader>
[[nodiscard]] inline uint32_t UnitAt(const uint8_t *p) {
    if constexpr (Traits<Reader>.order == UnitOrder::LowFirst) return p[0] | (p[1] << 8);
    else if constexpr (Traits<Reader>.order == UnitOrder::HighFirst) return (p[0] << 8) | p[1];
    else return p[0];
}

[[nodiscard, gnu::always_inline]] inline uint32_t UnitAt(CharReader reader, const uint8_t *p) {
    if (HoldsFor(reader, [](ReaderTraits traits) { return traits.order == UnitOrder::LowFirst; }))
        return UnitAt<CharReader::Utf16LE>(p);
    if (HoldsFor(reader, [](ReaderTraits traits) { return traits.order == UnitOrder::HighFirst; }))
        return UnitAt<CharReader::Utf16BE>(p);
    return p[0];
}

// The reader a loop instantiated for Reader reads with: None stands for the
// reader in force.
template <CharReader Reader>
[[nodiscard, gnu::always_inline]] inline CharReader ReaderIn(const FilterInstance *inst) {
    if constexpr (Reader == CharReader::None) return inst->reader;
    else return Reader;
}
