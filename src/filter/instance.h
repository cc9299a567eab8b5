// The whole state of one document. Hosts see it only as an opaque pointer;
// its first eight bytes are the SaveRecord exchanged by VwGetData/VwSetData.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/read_mode.h"
#include "xmlsift.h"

struct InputBuffer;

// The character reader in force. A tag rather than a routine address: the
// read loop dispatches on it with a switch and specialises its hot loop.
// None (0) is what a cleared record holds: such an instance cannot be read.
enum class CharReader : uint8_t {
    None = 0,
    SingleByte,
    Dbcs,       // every byte from 0x80 opens a two-byte character
    ShiftJis,   // only 0x81-0x9F and 0xE0-0xFC open a two-byte character
    BytePair,
    Utf8,
    Utf16BE,
    Utf16LE,
};

// The save record's encoding kinds, as xmlsift.h publishes them.
enum EncodingKind : uint8_t {
    EncodingNative = VW_ENCODING_NATIVE,
    EncodingUtf8 = VW_ENCODING_UTF8,
    EncodingUtf16BE = VW_ENCODING_UTF16BE,
    EncodingUtf16LE = VW_ENCODING_UTF16LE,
};

inline constexpr uint16_t StreamFlagInComment = VW_STREAM_IN_COMMENT;

enum MarkupOpened : uint8_t {
    MarkupOpenedNothing = 0,
    MarkupOpenedComment = 1,
    MarkupOpenedCdata = 2,
};
inline constexpr uint16_t StreamFlagEncodingMask = VW_STREAM_ENCODING_MASK;

inline constexpr uint32_t CharsetUnicode = VW_CHARSET_UNICODE;
inline constexpr uint32_t CharsetIso2022Jp = VW_CHARSET_ISO_2022_JP;
inline constexpr uint32_t CharsetShiftJis = VW_CHARSET_SHIFT_JIS;

inline constexpr size_t RoutineSlotCount = VW_ROUTINE_SLOT_COUNT;

// What a reference collection that ran into a stop with the end flag found:
// the characters from `from` up to `stop` hold no ";" and the one at `stop`
// has the low byte 0xFF or is the end of the data. Any collection that starts
// on the same chain of character boundaries between the two ends the same way.
// reader None: nothing remembered.
struct ReferenceScanMemory {
    CharReader reader;
    // The data ended at probeAt, right at or after the stop: the stop holds
    // only while the data still ends there, since a stream may grow.
    uint8_t endsWithTheData;
    uint64_t from;
    uint64_t stop;
    uint64_t probeAt;
};

// Chain 0 serves single-byte and variable-width readers (whose boundaries
// never shift within a read: only ISO-2022-JP escapes skip bytes, and they
// select only the single-byte and byte-pair readers); chains 1 and 2 serve the
// two-byte readers at even and odd offsets.
inline constexpr size_t ReferenceScanChains = 3;

struct FilterInstance {
    // --- the SaveRecord: exactly these four fields, in this order ---
    uint32_t position;
    uint16_t streamFlags;
    uint8_t inSingleQuote;
    uint8_t inDoubleQuote;
    // --- cleared by every VwStreamOpen, fileId then set ---
    uint16_t fileId;
    CharReader reader;
    ReadMode readMode;
    InputBuffer *input;
    // The widths of the last two characters the readers took; the window's
    // stretches keep none. Read only right after a reader: UnreadChar, and
    // the offsets of a reference, a packet and (readers without runs) the
    // character before a ">".
    uint32_t prevCharWidth;
    uint32_t lastCharWidth;
    uint32_t xmpStart;
    uint32_t xmpAsObject;
    uint32_t xmpAsProperties;
    uint32_t charset;
    // A packet is open: kept apart from xmpStart so that a packet starting at
    // offset 0 is a packet like any other.
    uint32_t xmpPacketOpen;
    // The packet's start in full; xmpStart holds its low 32 bits, which is
    // all the object routines can carry.
    uint64_t xmpPacketStart;
    // Reference look-ahead memory, one entry per chain of character
    // boundaries: see ReferenceScanMemory.
    ReferenceScanMemory referenceScans[ReferenceScanChains];
    // Repair mode: a four-byte UTF-8 sequence gives its high surrogate for
    // its first three bytes and its low surrogate for the last byte, which
    // stands at lowSurrogateAt (lowSurrogate 0: none waiting).
    int64_t lowSurrogateAt;
    uint16_t lowSurrogate;
    // What the declaration look-ahead of the markup being scanned opened
    // (a MarkupOpened): the markup report tells comments and CDATA by it.
    uint8_t markupOpened;
    // --- never touched by the stream entry points ---
    VwRoutine routines[RoutineSlotCount];
    VwHostValue user1;
    VwHostValue user2;
    FilterInstance *self;
};

static_assert(offsetof(FilterInstance, position) == 0);
static_assert(offsetof(FilterInstance, streamFlags) == 4);
static_assert(offsetof(FilterInstance, inSingleQuote) == 6);
static_assert(offsetof(FilterInstance, inDoubleQuote) == 7);
static_assert(offsetof(FilterInstance, fileId) == 8);
static_assert(offsetof(FilterInstance, readMode) == 11);
static_assert(sizeof(VwSaveRecord) == 8);
static_assert(offsetof(FilterInstance, routines) % alignof(VwRoutine) == 0);
static_assert(offsetof(FilterInstance, user1) ==
              offsetof(FilterInstance, routines) + RoutineSlotCount * sizeof(VwRoutine));
static_assert(offsetof(FilterInstance, self) == offsetof(FilterInstance, user2) + sizeof(VwHostValue));

inline constexpr size_t SaveRecordBytes = sizeof(VwSaveRecord);
// Everything VwStreamOpen clears: the fields before the routine slots.
inline constexpr size_t StreamStateBytes = offsetof(FilterInstance, routines);

// An instance whose open failed, or that was never opened, reads as an empty document.
[[nodiscard]] inline bool CannotBeRead(const FilterInstance *inst) {
    return inst->input == nullptr || inst->reader == CharReader::None;
}
