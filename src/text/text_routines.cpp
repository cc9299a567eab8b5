// The output routines of a run for text: the filter's characters in UTF-8
// runs, tabs and blanks, line ends, properties and packets.
#include <bit>
#include <cstring>

#include "document.h"
#include "qorfut.h"

namespace xmlsift_text {
namespace {

DocumentRun *Run(VwHostValue user1) { return reinterpret_cast<DocumentRun *>(user1); }

char LastByte(const DocumentRun *run) { return run->textUsed > 0 ? run->text[run->textUsed - 1] : run->lastSaid; }

XMLSIFT_CATCHES_FORCED_UNWIND void SlowChar(DocumentRun *run, uint16_t ch) {
    FailOnException(run, [&] {
        run->scratch.clear();
        run->converter.Convert(ch, run->scratch);
        PutText(run, run->scratch);
    });
    SyncAscii(run);
}

void Blank(DocumentRun *run, char c) {
    EndRun(run);
    PutText(run, c);
    run->afterBlank = TextPosition(run);
}

}  // namespace

void LineEnd(DocumentRun *run) {
    if (run->cb.lineEnd == nullptr) return Blank(run, '\n');
    EndRun(run);
    FlushText(run);
    ++run->textBytes;  // the line end stands where a "\n" would: one byte, one character
    run->lastSaid = '\n';
    run->afterBlank = TextPosition(run);
    if (!Cancelled(run) && !run->stopped) Stop(run, run->cb.lineEnd(run->cb.user));
}

namespace {

// The UTF-8 of a character known without converting, packed as
// CharsetConverter::Known gives it: the length in the low byte, then the
// bytes. Eight bytes are stored at once: the caller leaves 8 bytes of room.
// A native character may stand for more than one code point (Big5-HKSCS has
// such): each is counted, by the bytes that are not continuations.
void StorePacked(DocumentRun *run, uint64_t packed) {
    std::size_t length = packed & 0xFF;
    uint64_t bytes = packed >> 8;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(run->text + run->textUsed, &bytes, sizeof bytes);
    } else {
        for (std::size_t i = 0; i < length; ++i) run->text[run->textUsed + i] = static_cast<char>(bytes >> (8 * i));
    }
    run->textUsed += static_cast<uint32_t>(length);
    const uint64_t continuations = bytes & ~(bytes << 1) & 0x0080808080808080u;  // 10xxxxxx: bit 7 set, bit 6 clear
    run->extraCharacters -= std::popcount(continuations);
}

// What neither EmitChar nor KnownChar finishes: an ASCII character or a known
// one that finds the run full (the run is handed over first), and a character
// to convert.
__attribute__((noinline)) void RareChar(DocumentRun *run, uint16_t ch) {
    if (ch < 0x80 && run->asciiRoom != 0) {
        FlushText(run);
        run->text[run->textUsed++] = static_cast<char>(ch);  // counted by its byte, as in EmitChar
    } else if (uint64_t packed = run->converter.Known(ch)) {
        FlushText(run);
        StorePacked(run, packed);
    } else {
        SlowChar(run, ch);
    }
}

// A character EmitChar does not store itself whose UTF-8 is known is written
// from that, with nothing saved around it: a Unicode one of the basic plane
// encoded in place (four bytes stored at once, the run has room past its
// end), a native one met before from its packed form. The rest go on to
// RareChar. The arguments come in EmitChar's registers, so that EmitChar
// jumps to it as it is.
__attribute__((noinline)) void KnownChar(uint16_t ch, DocumentRun *run) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t used = run->textUsed;
        uint32_t c = ch;
        if (used < run->unicodeRoom && c >= 0x80 && c - 0xD800 >= 0x800) [[likely]] {
            uint32_t bytes = c < 0x800 ? 0x80C0 | (c >> 6) | (c & 0x3F) << 8
                                       : 0x8080E0 | (c >> 12) | ((c << 2) & 0x3F00) | (c & 0x3F) << 16;
            uint32_t length = c < 0x800 ? 2 : 3;
            std::memcpy(run->text + used, &bytes, sizeof bytes);
            run->textUsed = used + length;
            run->extraCharacters += 1 - static_cast<int64_t>(length);
            return;
        }
    }
    if (run->dropChars != 0) [[unlikely]] {
        if (--run->dropChars == 0) SyncAscii(run);
        return;
    }
    uint64_t packed = run->converter.Known(ch);
    if (packed != 0 && run->textUsed <= TextRunBytes - 8) [[likely]] {
        StorePacked(run, packed);
        return;
    }
    RareChar(run, ch);
}

// The path taken once per character: an ASCII one is one store into the run
// and one of the count of its bytes, with nothing saved around it; every other
// character, and one that finds the run full, goes on to KnownChar.
void EmitChar(uint16_t ch, VwHostValue user1, VwHostValue) {
    DocumentRun *run = Run(user1);
    std::size_t used = run->textUsed;
    if (ch < 0x80 && used < run->asciiRoom) [[likely]] {
        run->text[used] = static_cast<char>(ch);
        run->textUsed = used + 1;
        return;
    }
    KnownChar(ch, run);
}

}  // namespace

void LinesSpecialChar(uint16_t code, DocumentRun *run) {
    if (code == VW_SPECIAL_TAB) {
        Blank(run, '\t');
    } else if (code == VW_SPECIAL_SLASH) {
        // A tag with a "/" after its first character: an empty-element tag
        // such as <br/>, or a start tag with a path or URL in a value. A
        // blank keeps the words on either side apart without breaking the
        // line; none is added at the start of a line or after a blank.
        EndRun(run);
        if (TextPosition(run) != run->afterBlank && LastByte(run) != ' ') Blank(run, ' ');
    }
}

uint16_t LinesBreak(uint16_t kind, DocumentRun *run) {
    uint16_t answer = 0;
    if (kind == VW_BREAK_END_OF_DATA) {
        answer = EndOfDataAnswer(run);
        EndRun(run);
    } else if (kind == VW_BREAK_PARAGRAPH) {
        LineEnd(run);
    }
    return Cancelled(run) || run->stopped ? 1 : answer;
}

namespace {

void EmitSpecialChar(uint16_t code, VwHostValue user1, VwHostValue) { LinesSpecialChar(code, Run(user1)); }

uint16_t EmitBreak(uint16_t kind, uint16_t, VwHostValue user1, VwHostValue) {
    return LinesBreak(kind, Run(user1));
}

XMLSIFT_CATCHES_FORCED_UNWIND void SetCharset(uint32_t charset, VwHostValue user1, VwHostValue) {
    DocumentRun *run = Run(user1);
    if (!run->sectionStarted) run->announced = charset;
    FailOnException(run, [&] {
        run->scratch.clear();
        run->converter.SetCharset(charset, run->scratch);
        PutText(run, run->scratch);
    });
    SyncAscii(run);
}

void GetObjectId(uint32_t *id, VwHostValue user1, VwHostValue) noexcept {
    DocumentRun *run = Run(user1);
    uint32_t value = ++run->objectIds;
    if (id != nullptr) *id = value;
}

void DefineObject(uint16_t, uint32_t start, uint32_t length, VwHostValue user1, VwHostValue) {
    DocumentRun *run = Run(user1);
    if (run->doc->xmp != XS_TEXT_XMP_OBJECT) return;
    EndRun(run);
    FlushText(run);
    HandOverPacket(run, start, length);
}

void PutProperty(const char *name, const char *value, VwHostValue user1, VwHostValue) {
    DocumentRun *run = Run(user1);
    EndRun(run);
    FlushText(run);
    if (run->cb.property == nullptr || Cancelled(run) || run->stopped) return;
    Stop(run, run->cb.property(run->cb.user, name != nullptr ? name : "", value != nullptr ? value : ""));
}

XMLSIFT_CATCHES_FORCED_UNWIND void ReportCodeRoutine(uint16_t code, VwHostValue user1, VwHostValue) {
    DocumentRun *run = Run(user1);
    FailOnException(run, [&] { ReportCode(run, code); });
}

}  // namespace

void RegisterTextRoutines(DocumentRun *run, FilterInstance *inst) {
    struct Entry {
        uint16_t id;
        VwRoutine routine;
    };
    const Entry entries[] = {
        {VW_EMIT_CHAR, reinterpret_cast<VwRoutine>(&EmitChar)},
        {VW_EMIT_SPECIAL_CHAR, reinterpret_cast<VwRoutine>(&EmitSpecialChar)},
        {VW_EMIT_BREAK, reinterpret_cast<VwRoutine>(&EmitBreak)},
        {VW_REPORT_CODE, reinterpret_cast<VwRoutine>(&ReportCodeRoutine)},
        {VW_PUT_PROPERTY, reinterpret_cast<VwRoutine>(&PutProperty)},
        {VW_SET_CHARSET, reinterpret_cast<VwRoutine>(&SetCharset)},
        {VW_GET_OBJECT_ID, reinterpret_cast<VwRoutine>(&GetObjectId)},
        {VW_DEFINE_OBJECT, reinterpret_cast<VwRoutine>(&DefineObject)},
    };
    for (const Entry &entry : entries) run->filter->setSoRtn(entry.id, entry.routine, inst);
    if (run->layout != nullptr) RegisterLayoutRoutines(run, inst);
    RegisterMarkupRoutine(run, inst);
}

}  // namespace xmlsift_text
