// A minimal in-memory host for the benchmarks: a HostInput over bytes held in
// memory, output routines that only count, and document generators.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qorut.h"
#include "support/byte_input.h"
#include "xmlsift.h"

namespace bench {

// ---- the host input object ------------------------------------------------

// The test kit's ByteInput, with ranges for packets handed as properties.
struct MemoryInput {
    ByteInput plain;  // first: the filter sees only its record
    std::vector<uint64_t> rangeStarts;  // where the ranges opened over it start
};

inline void InitInput(MemoryInput *in, const uint8_t *bytes, uint64_t size);

inline int32_t MemoryCloseRange(HostInput *self) {
    delete reinterpret_cast<MemoryInput *>(self);  // range objects are allocated by IoOpenRange
    return 0;
}

inline int32_t MemoryOpenRange(HostInput **range, uint32_t, VwXmpRangeRecord *record, uint32_t) {
    auto *parent = reinterpret_cast<MemoryInput *>(record->io);
    if (record->start > record->end || record->end > parent->plain.size) std::abort();
    // As a host should: a packet's properties once, however many trailers follow.
    for (uint64_t start : parent->rangeStarts)
        if (start == record->start) return 1;
    parent->rangeStarts.push_back(record->start);
    auto *in = new MemoryInput;
    InitInput(in, parent->plain.bytes + record->start, record->end - record->start);
    in->plain.io.IoClose = &MemoryCloseRange;
    *range = &in->plain.io;
    return 0;
}

inline void InitInput(MemoryInput *in, const uint8_t *bytes, uint64_t size) {
    ByteInputInit(&in->plain, bytes, size);
    in->plain.io.IoOpenRange = &MemoryOpenRange;
}

// ---- counting output routines ---------------------------------------------

struct Counts {
    uint64_t chars = 0;
    uint64_t specials = 0;
    uint64_t paragraphs = 0;
    uint64_t objects = 0;
    bool ended = false;
    bool stopAtParagraphs = false;
};

inline Counts *CountsOf(VwHostValue user1) { return reinterpret_cast<Counts *>(user1); }

inline void CountChar(uint16_t, VwHostValue user1, VwHostValue) { ++CountsOf(user1)->chars; }
inline void CountSpecial(uint16_t, VwHostValue user1, VwHostValue) { ++CountsOf(user1)->specials; }
inline void CountObject(uint32_t, uint32_t, VwHostValue user1, VwHostValue) { ++CountsOf(user1)->objects; }
// A run counts as the characters it stands for.
inline void CountRun(const VwTextRun *run, VwHostValue user1, VwHostValue) { CountsOf(user1)->chars += run->characters; }
inline uint16_t CountBreak(uint16_t kind, uint16_t, VwHostValue user1, VwHostValue) {
    Counts *counts = CountsOf(user1);
    if (kind == VW_BREAK_END_OF_DATA) {
        counts->ended = true;
        return 1;
    }
    ++counts->paragraphs;
    return counts->stopAtParagraphs ? 1 : 0;
}

enum class Resume { OneRead, StopAtParagraphs, StopAndRestore };

// Drives one document through the public entry points. Returns the number of
// reads. With textRuns the host registers the run routine too.
inline uint64_t FilterDocument(const std::string &doc, Counts *counts, uint32_t openFlags = 0,
                               Resume resume = Resume::OneRead, bool textRuns = false) {
    MemoryInput input;
    InitInput(&input, reinterpret_cast<const uint8_t *>(doc.data()), doc.size());
    counts->stopAtParagraphs = resume != Resume::OneRead;
    counts->ended = false;
    FilterInstance *inst = VwAllocProc();
    VwLocalUp(inst, nullptr, inst);
    VwSetUser(reinterpret_cast<VwHostValue>(counts), 0, inst);
    VwSetSoRtn(VW_EMIT_CHAR, reinterpret_cast<VwRoutine>(&CountChar), inst);
    VwSetSoRtn(VW_EMIT_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&CountSpecial), inst);
    VwSetSoRtn(VW_EMIT_BREAK, reinterpret_cast<VwRoutine>(&CountBreak), inst);
    VwSetSoRtn(VW_EMIT_OBJECT, reinterpret_cast<VwRoutine>(&CountObject), inst);
    if (textRuns) VwSetSoRtn(VW_EMIT_TEXT_RUN, reinterpret_cast<VwRoutine>(&CountRun), inst);
    VwStreamOpenInfo info{openFlags, 0};
    uint64_t reads = 0;
    if (VwStreamOpen(&input.plain.io, 0, 0, &info, inst) == 0) {
        VwStreamSection(0, inst);
        while (!counts->ended) {
            if (resume == Resume::StopAndRestore && reads != 0) {
                VwSaveRecord record;
                VwGetData(&record, inst);
                VwSetData(&record, inst);
                VwStreamSeek(0, inst);
            }
            VwStreamRead(0, inst);
            ++reads;
        }
    }
    VwStreamClose(0, inst);
    VwFreeProc(inst);
    return reads;
}

inline void SetWindowKib(uint32_t kib) {
    UTSetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &kib, sizeof kib);
}

// The read mode (option 113) from the environment: XMLSIFT_READ_MODE=repair
// reads in repair mode, anything else exactly. Its name, for tables.
inline const char *SetReadModeFromEnvironment() {
    const char *named = std::getenv("XMLSIFT_READ_MODE");
    uint32_t mode = named != nullptr && std::strcmp(named, "repair") == 0 ? UT_READ_MODE_REPAIR : UT_READ_MODE_EXACT;
    UTSetGlobalOption(UT_OPTION_READ_MODE, &mode, sizeof mode);
    return mode == UT_READ_MODE_REPAIR ? "repair" : "exact";
}

// ---- documents ------------------------------------------------------------

// A deterministic word source, so every run sees the same bytes.
class Words {
public:
    const char *Next() {
        static const char *const words[] = {"the",   "filter", "reads",  "text",     "from",  "a",
                                            "stream", "of",    "bytes",  "and",      "emits", "characters",
                                            "with",  "breaks", "between", "paragraphs", "in", "order"};
        state_ = state_ * 1103515245u + 12345u;
        return words[(state_ >> 16) % (sizeof words / sizeof words[0])];
    }
    uint32_t Number() {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 16) & 0x7FFF;
    }

private:
    uint32_t state_ = 1;
};

// Lines of words, each ending in a line feed; about size bytes.
inline std::string PlainText(size_t size, const std::string &head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<doc>\n",
                             const std::string &tail = "</doc>\n") {
    std::string doc = head;
    Words words;
    while (doc.size() + tail.size() < size) {
        std::string line;
        while (line.size() < 72) {
            line += words.Next();
            line += ' ';
        }
        line.back() = '\n';
        doc += line;
    }
    return doc + tail;
}

// Many elements with attributes, nested two deep, short text.
inline std::string MarkupHeavy(size_t size) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<catalog xmlns=\"urn:x-example\">\n";
    Words words;
    while (doc.size() < size) {
        uint32_t n = words.Number();
        doc += "<item id=\"i" + std::to_string(n) + "\" class=\"entry " + words.Next() +
               "\" href=\"/path/to/" + words.Next() + "\"><name lang='en'>" + words.Next() +
               "</name><flag/><value unit=\"mm\">" + std::to_string(n % 997) + "</value></item>\n";
    }
    return doc + "</catalog>\n";
}

// Text with the predefined entities and character references in it.
inline std::string WithReferences(size_t size) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<doc>\n";
    static const char *const refs[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#233;", "&#x4E2D;", "&#65;"};
    Words words;
    size_t i = 0;
    while (doc.size() < size) {
        std::string line;
        while (line.size() < 72) {
            line += words.Next();
            line += ' ';
            line += refs[i++ % (sizeof refs / sizeof refs[0])];
            line += ' ';
        }
        line.back() = '\n';
        doc += line;
    }
    return doc + "</doc>\n";
}

// The plain text as UTF-16LE with a byte-order mark, some characters beyond ASCII.
inline std::string Utf16Le(size_t size) {
    std::string text = PlainText(size / 2, "<doc>\n");
    std::string doc = "\xFF\xFE";
    size_t i = 0;
    for (char c : text) {
        uint16_t u = static_cast<uint8_t>(c);
        if (c == 'e' && (++i % 7) == 0) u = 0x00E9;
        if (c == 'a' && (++i % 11) == 0) u = 0x65E5;
        doc += static_cast<char>(u & 0xFF);
        doc += static_cast<char>(u >> 8);
    }
    return doc;
}

// Shift_JIS: ASCII words mixed with two-byte characters.
inline std::string ShiftJis(size_t size) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<doc>\n";
    Words words;
    while (doc.size() < size) {
        std::string line;
        while (line.size() < 72) {
            line += words.Next();
            line += "\x82\xA0\x82\xA2\x93\xFA\x96\x7B ";  // hiragana a, i; kanji ni, hon
        }
        line.back() = '\n';
        doc += line;
    }
    return doc + "</doc>\n";
}

// iso-8859-1 with accented letters.
inline std::string Latin1(size_t size) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<doc>\n";
    Words words;
    while (doc.size() < size) {
        std::string line;
        while (line.size() < 72) {
            line += words.Next();
            line += "\xE9\xE8 ";
        }
        line.back() = '\n';
        doc += line;
    }
    return doc + "</doc>\n";
}

// Lines of exactly `line` bytes (the last one a line feed), each holding `stray`
// once in its middle; the document is `size` bytes after the head.
inline std::string StrayEvery(size_t size, const std::string &stray, const std::string &head = "<doc>\n",
                              size_t line = 100) {
    std::string doc = head;
    std::string one(line - 1, 'x');
    for (size_t i = 0; i < one.size(); i += 6) one[i] = ' ';
    one.replace(line / 2, stray.size(), stray);
    one += '\n';
    while (doc.size() + line <= size + head.size()) doc += one;
    return doc;
}

}  // namespace bench
