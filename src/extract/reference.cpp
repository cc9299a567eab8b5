// Entity and character references: the five predefined entities and the
// decimal and hexadecimal forms, up to 0xFFFE.
#include <array>
#include <cstring>

#include "decode/readers.h"
#include "extract/extract.h"

namespace {
constexpr size_t CollectedCharacters = 50;
constexpr uint32_t LargestCharacter = 0xFFFE;

struct Entity {
    const char *name;
    size_t length;
    uint16_t character;
};

constexpr std::array<Entity, 5> EntityTable{{
    {"amp;", 4, 38}, {"apos;", 5, 39}, {"gt;", 3, 62}, {"lt;", 3, 60}, {"quot;", 5, 34}}};

int DigitValue(uint8_t c, bool hexadecimal) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hexadecimal) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits from text up to the first ";"; any other byte, the terminating zero
// included, means no character.
uint16_t DecodeNumber(const uint8_t *text, bool hexadecimal) {
    uint32_t value = 0;
    for (; *text != ';'; ++text) {
        int digit = DigitValue(*text, hexadecimal);
        if (digit < 0) return NoCharacter;
        value = value * (hexadecimal ? 16u : 10u) + static_cast<uint32_t>(digit);
        if (value > 0xFFFF) return NoCharacter;
    }
    return value <= LargestCharacter ? static_cast<uint16_t>(value) : NoCharacter;
}

// The collected text, terminating zero included, length bytes before it.
uint16_t DecodeCollected(const uint8_t *text, size_t length) {
    if (text[0] == '#') {
        if (text[1] == 'x') return text[2] == ';' ? 0 : DecodeNumber(text + 2, true);
        if (text[1] == ';') return 0;
        return DecodeNumber(text + 1, false);
    }
    for (const Entity &entity : EntityTable)
        if (entity.length == length && std::memcmp(text, entity.name, length) == 0) return entity.character;
    return NoCharacter;
}

// The bytes of the window from the character after the "&" through the ";"
// that ends the reference, when every character before it is ASCII in a
// reader whose ASCII characters are one byte each (two for UTF-16) and the
// collection would store them all: the same bytes the collection would
// gather, without the reader. Their count, 0 when the reader must collect.
size_t CollectFromWindow(const FilterInstance *inst, uint8_t *collected) {
    const InputBuffer *input = inst->input;
    const uint8_t *p = input->next;
    if (!HoldsFor(inst->reader, [](ReaderTraits traits) { return traits.runs; })) return 0;
    size_t unit = UnitBytes(inst->reader);
    size_t available = static_cast<size_t>(input->left) / unit;
    size_t reach = available < CollectedCharacters ? available : CollectedCharacters;
    for (size_t at = 0; at < reach; ++at, p += unit) {
        uint32_t c = UnitAt(inst->reader, p);
        if (c >= 0x80) return 0;
        collected[at] = static_cast<uint8_t>(c);
        if (c == ';') return at + 1;
    }
    return 0;
}

ReferenceScanMemory &MemoryFor(FilterInstance *inst, int64_t mark) {
    switch (inst->reader) {
    case CharReader::BytePair:
    case CharReader::Utf16BE:
    case CharReader::Utf16LE:
        return inst->referenceScans[1 + (mark & 1)];
    default:
        return inst->referenceScans[0];
    }
}

bool RememberedAsUnterminated(ReferenceScanMemory &memory, FilterInstance *inst, int64_t mark) {
    if (memory.reader != inst->reader || inst->reader == CharReader::None ||
        static_cast<uint64_t>(mark) < memory.from || static_cast<uint64_t>(mark) > memory.stop)
        return false;
    if (memory.endsWithTheData && !DataEndsAt(inst->input, static_cast<int64_t>(memory.probeAt))) {
        memory.reader = CharReader::None;
        return false;
    }
    return true;
}
}  // namespace

uint16_t DecodeReference(FilterInstance *inst) {
    InputBuffer *input = inst->input;
    int64_t mark = InputOffset(input);
    // An earlier collection from before this point found no ";" up to a stop
    // that sets the end flag, and such a collection never yields a character:
    // the text after the "&" is read again, exactly as a full collection would
    // leave it, without reading on to that stop once more.
    ReferenceScanMemory &memory = MemoryFor(inst, mark);
    if (RememberedAsUnterminated(memory, inst, mark)) return NoCharacter;

    uint8_t collected[CollectedCharacters + 1];
    if (size_t length = CollectFromWindow(inst, collected); length != 0) {
        // The collection ends at the ";": the reference is consumed through it
        // whatever it gives.
        collected[length] = 0;
        uint32_t unit = UnitBytes(inst->reader);
        input->left -= static_cast<int32_t>(length * unit);
        input->next += length * unit;
        return DecodeCollected(collected, length);
    }
    size_t stored = 0;
    bool ended = false;
    uint16_t c;
    for (;;) {
        c = ReadCharacterIn<ReadMode::Exact>(inst);
        uint8_t low = static_cast<uint8_t>(c & 0xFF);
        collected[stored < CollectedCharacters ? stored++ : CollectedCharacters - 1] = low;
        if (low == 0xFF) {
            ended = true;
            break;
        }
        if (low == ';') break;
    }
    collected[stored] = 0;

    uint16_t character = DecodeCollected(collected, stored);
    if (character != NoCharacter) return character;
    if (ended) {
        memory.reader = inst->reader;
        memory.from = static_cast<uint64_t>(mark);
        memory.stop = static_cast<uint64_t>(InputOffset(input) - inst->lastCharWidth);
        // A stop at the end of the data, or a character with the low byte 0xFF
        // that the end of the data may have cut short (a final C3 in UTF-8),
        // changes when the stream grows. Look one byte on to tell.
        memory.endsWithTheData = c == EndOfData || TakeByte(input) == EndOfData;
        memory.probeAt = static_cast<uint64_t>(InputOffset(input));
        SeekInput(input, mark);
    }
    return NoCharacter;
}
