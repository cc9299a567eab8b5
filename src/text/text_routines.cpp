// The output routines of a read for text: the filter's characters in UTF-8
// runs, tabs and blanks, line ends, properties and packets.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "document.h"
#include "qorfut.h"

namespace xmlsift_text {
namespace {

DocumentRead *ReadOf(VwHostValue user1) { return reinterpret_cast<DocumentRead *>(user1); }

XMLSIFT_CATCHES_FORCED_UNWIND void SlowChar(DocumentRead *run, uint16_t ch) {
    FailOnException(run, [&] {
        run->scratch.clear();
        run->converter.Convert(ch, run->scratch);
        PutText(run, run->scratch);
    });
    SyncAscii(run);
}

void Blank(DocumentRead *run, char c) {
    EndRun(run);
    PutText(run, c);
    run->afterBlank = run->text.Position();
}

}  // namespace

void LineEnd(DocumentRead *run) {
    if (run->cb.lineEnd == nullptr) return Blank(run, '\n');
    EndRun(run);
    FlushText(run);
    run->text.SaidApart('\n');  // the line end stands where a "\n" would
    run->afterBlank = run->text.Position();
    if (!Cancelled(run) && !run->stopped) Stop(run, run->cb.lineEnd(run->cb.user));
}

namespace {

// A known character near the run's end: stored when all of it fits, else
// put a character at a time, so that a run holds every whole character that
// fits in it, whichever path its characters took (a read in ranges finds
// the serial run ends from the text alone).
void PutKnown(DocumentRead *run, uint64_t packed) {
    const std::size_t length = packed & 0xFF;
    if (run->text.Used() + length <= TextBuffer::Bytes) return run->text.PutPacked(packed);
    char bytes[8];
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(packed >> (8 * (i + 1)));
    PutUtf8(run, std::string_view(bytes, length));
}

// What neither EmitChar nor KnownChar finishes: an ASCII character or a known
// one that finds the run full or nearly (the run is handed over first when
// it does not fit), and a character to convert.
__attribute__((noinline)) void RareChar(DocumentRead *run, uint16_t ch) {
    if (ch < 0x80 && run->text.AsciiDirect()) {
        FlushText(run);
        run->text.Put(static_cast<char>(ch));
    } else if (uint64_t packed = run->converter.Known(ch)) {
        PutKnown(run, packed);
    } else {
        SlowChar(run, ch);
    }
}

// A character EmitChar does not store itself whose UTF-8 is known is written
// from that, with nothing saved around it: a Unicode one of the basic plane
// encoded in place, a native one met before from its packed form. The rest
// go on to RareChar. The arguments come in EmitChar's registers, so that
// EmitChar jumps to it as it is.
__attribute__((noinline)) void KnownChar(uint16_t ch, DocumentRead *run) {
    if (run->text.PutBasicPlane(ch)) [[likely]]
        return;
    if (run->dropChars != 0) [[unlikely]] {
        if (--run->dropChars == 0) SyncAscii(run);
        return;
    }
    uint64_t packed = run->converter.Known(ch);
    if (packed != 0 && run->text.PackedRoom()) [[likely]] {
        run->text.PutPacked(packed);
        return;
    }
    RareChar(run, ch);
}

// The path taken once per character: an ASCII one is one store into the run
// and one of the count of its bytes, with nothing saved around it; every other
// character, and one that finds the run full, goes on to KnownChar.
inline void TakeChar(DocumentRead *run, uint16_t ch) {
    if (run->text.PutAscii(ch)) [[likely]]
        return;
    KnownChar(ch, run);
}

void EmitChar(uint16_t ch, VwHostValue user1, VwHostValue) { TakeChar(ReadOf(user1), ch); }

// ---- runs of text: each stands for one EmitChar call per character, in
// their place, and gives the text and the count those calls give. One
// function a form.

constexpr uint64_t HighBits = 0x8080808080808080u;

// How many of the n bytes at `at` are ASCII before the first that is not.
std::size_t AsciiPrefix(const uint8_t *at, std::size_t n) {
    std::size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16) {
        int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at + i)));
        if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, at + i, sizeof word);
            if (uint64_t high = word & HighBits) return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
        }
    }
    while (i < n && at[i] < 0x80) ++i;
    return i;
}

// UTF-8 that is its own text: copied, the run handed over when it is full,
// ending at a character's end (an ASCII byte ends one where it stands).
template <bool Ascii>
void CopyUtf8(DocumentRead *run, const uint8_t *at, std::size_t n) {
    while (n > 0) {
        std::size_t take = std::min<std::size_t>(n, TextBuffer::Bytes - run->text.Used());
        if (!Ascii && take < n)
            while (take > 0 && (at[take] & 0xC0) == 0x80) --take;
        if (take == 0) {
            FlushText(run);
            continue;
        }
        run->text.Put<Ascii>(at, take);
        at += take;
        n -= take;
    }
}

// VW_RUN_ONE_BYTE_EACH: stretches of ASCII copied while the converter passes
// ASCII through; the other bytes from the converter's known forms (a native
// single-byte set) as KnownChar takes them, and what is not known yet, or
// finds the run full, through the per-character path.
void OneByteEachRun(DocumentRead *run, const uint8_t *at, const uint8_t *end) {
    while (at < end) {
        if (run->text.AsciiDirect()) {
            std::size_t ascii = AsciiPrefix(at, static_cast<std::size_t>(end - at));
            CopyUtf8<true>(run, at, ascii);
            at += ascii;
        }
        while (at < end && (*at >= 0x80 || !run->text.AsciiDirect())) {
            uint64_t packed = !run->text.UnicodeDirect() ? run->converter.Known(*at) : 0;
            if (packed != 0 && run->text.PackedRoom()) run->text.PutPacked(packed);
            else TakeChar(run, *at);
            ++at;
        }
    }
}

// The UTF-16 code units the filter would have sent one at a time for well-formed UTF-8.
void Utf8AsUnits(DocumentRead *run, const uint8_t *at, const uint8_t *end) {
    while (at < end) {
        uint32_t lead = *at;
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min<std::size_t>(length, static_cast<std::size_t>(end - at));
        uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) cp = cp << 6 | (at[i] & 0x3F);
        at += length;
        if (cp >= 0x10000) {
            TakeChar(run, static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            TakeChar(run, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            TakeChar(run, static_cast<uint16_t>(cp));
        }
    }
}

// VW_RUN_UTF8: the bytes are the text, while the converter has nothing
// waiting (a high surrogate from a reference before the run would make the
// first character U+FFFD first); else unit by unit as EmitChar would.
void Utf8Run(DocumentRead *run, const uint8_t *at, const uint8_t *end) {
    if (run->text.UnicodeDirect()) return CopyUtf8<false>(run, at, static_cast<std::size_t>(end - at));
    Utf8AsUnits(run, at, end);
}

// VW_RUN_UTF16LE, VW_RUN_UTF16BE: the code units EmitChar would have had.
void UnreadableRun(DocumentRead *run, uint16_t form);

template <bool BigEndian>
void Utf16Run(DocumentRead *run, const uint8_t *at, const uint8_t *end) {
    if ((end - at) % 2 != 0) return UnreadableRun(run, BigEndian ? VW_RUN_UTF16BE : VW_RUN_UTF16LE);
    for (; end - at >= 2; at += 2) {
        uint16_t high = BigEndian ? at[0] : at[1], low = BigEndian ? at[1] : at[0];
        TakeChar(run, static_cast<uint16_t>(high << 8 | low));
    }
}

// A form this library cannot turn into the per-character path's text (one
// added later, or bytes that the double-byte form's pairing below does not
// settle): the document fails rather than give other text than EmitChar would.
XMLSIFT_CATCHES_FORCED_UNWIND void UnreadableRun(DocumentRead *run, uint16_t form) {
    if (run->stopped) return;
    FailOnException(run, [&] {
        Fail(run, XS_TEXT_ERROR_FILTER, 0,
             "the filter handed over text in a form this library does not read (" + std::to_string(form) + ")");
    });
}

// Which first bytes open a pair in a double-byte set, as the character set
// list names the set's reader: from 0x80 for the Dbcs reader, Shift_JIS's
// lead bytes for its own; 0 for a set that is not a double-byte one.
enum class PairOpeners { None, From0x80, ShiftJisLeads };

PairOpeners OpenersOf(uint32_t charset) {
#define XS_TEXT_OPENERS_(name, declared, id, reader, iconv) \
    if (charset == (id)) return reader##_;
    constexpr PairOpeners SingleByte_ = PairOpeners::None, Dbcs_ = PairOpeners::From0x80,
                          ShiftJis_ = PairOpeners::ShiftJisLeads;
    VW_NATIVE_CHARSETS(XS_TEXT_OPENERS_)
#undef XS_TEXT_OPENERS_
    return PairOpeners::None;
}

// VW_RUN_DOUBLE_BYTE: a byte that opens a pair and the one after it are one
// character, lead * 256 + trail, every other byte a character of its own, as
// the reader pairs them; a pair met before from the converter's known forms
// as KnownChar takes them, the rest through the per-character path. Repair
// mode reads a lead before a byte below 0x40, and EUC-JP's 0x8F before 0xA1
// or above, otherwise: a run holding either is not read.
template <PairOpeners Openers>
void PairsRun(DocumentRead *run, uint32_t charset, const uint8_t *at, const uint8_t *end) {
    const bool repair = run->doc->readMode == ReadMode::Repair;
    const bool known = !run->text.UnicodeDirect();
    while (at < end) {
        uint16_t first = *at;
        bool opens = Openers == PairOpeners::From0x80 ? first >= 0x80
                                                      : (first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xFC);
        if (!opens) {
            TakeChar(run, first);
            ++at;
            continue;
        }
        if (end - at < 2) return UnreadableRun(run, VW_RUN_DOUBLE_BYTE);  // a pair is never split
        uint16_t second = at[1];
        if (repair && (second < 0x40 || (first == 0x8F && second >= 0xA1 && charset == VW_CHARSET_EUC_JP)))
            return UnreadableRun(run, VW_RUN_DOUBLE_BYTE);
        const auto ch = static_cast<uint16_t>(first << 8 | second);
        uint64_t packed = known ? run->converter.Known(ch) : 0;
        if (packed != 0 && run->text.PackedRoom()) [[likely]] run->text.PutPacked(packed);
        else TakeChar(run, ch);
        at += 2;
    }
}

void DoubleByteRun(DocumentRead *run, uint32_t charset, const uint8_t *at, const uint8_t *end) {
    switch (OpenersOf(charset)) {
    case PairOpeners::From0x80: return PairsRun<PairOpeners::From0x80>(run, charset, at, end);
    case PairOpeners::ShiftJisLeads: return PairsRun<PairOpeners::ShiftJisLeads>(run, charset, at, end);
    case PairOpeners::None: break;
    }
    UnreadableRun(run, VW_RUN_DOUBLE_BYTE);
}

XMLSIFT_CATCHES_FORCED_UNWIND void EmitTextRun(const VwTextRun *textRun, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    if (textRun == nullptr || textRun->bytes == nullptr) return;
    const uint8_t *at = textRun->bytes;
    const uint8_t *end = at + textRun->length;
    if (run->dropChars != 0) [[unlikely]] {
        // A reference left as written that its entity's text replaced: its
        // characters (ASCII, one code unit each) are dropped as EmitChar drops them.
        const std::size_t unit = textRun->form == VW_RUN_UTF16LE || textRun->form == VW_RUN_UTF16BE ? 2 : 1;
        while (run->dropChars != 0 && static_cast<std::size_t>(end - at) >= unit) {
            at += unit;
            if (--run->dropChars == 0) SyncAscii(run);
        }
        if (at == end) return;
    }
    switch (textRun->form) {
    case VW_RUN_ONE_BYTE_EACH: return OneByteEachRun(run, at, end);
    case VW_RUN_UTF8: return Utf8Run(run, at, end);
    case VW_RUN_UTF16LE: return Utf16Run<false>(run, at, end);
    case VW_RUN_UTF16BE: return Utf16Run<true>(run, at, end);
    case VW_RUN_DOUBLE_BYTE: return DoubleByteRun(run, textRun->charset, at, end);
    default: return UnreadableRun(run, textRun->form);
    }
}

// Runs are asked for unless XMLSIFT_TEXT_RUNS is "0": every character then
// comes through EmitChar, which tests and measurements compare with.
bool RunsWanted() {
    const char *value = std::getenv("XMLSIFT_TEXT_RUNS");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

}  // namespace

void PutUtf8(DocumentRead *run, std::string_view utf8) {
    CopyUtf8<false>(run, reinterpret_cast<const uint8_t *>(utf8.data()), utf8.size());
}

void LinesSpecialChar(uint16_t code, DocumentRead *run) {
    if (code == VW_SPECIAL_TAB) {
        Blank(run, '\t');
    } else if (code == VW_SPECIAL_SLASH) {
        // A tag with a "/" after its first character: an empty-element tag
        // such as <br/>, or a start tag with a path or URL in a value. A
        // blank keeps the words on either side apart without breaking the
        // line; none is added at the start of a line or after a blank.
        EndRun(run);
        if (run->text.Position() != run->afterBlank && run->text.LastByte() != ' ') Blank(run, ' ');
    }
}

uint16_t LinesBreak(uint16_t kind, DocumentRead *run) {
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

void EmitSpecialChar(uint16_t code, VwHostValue user1, VwHostValue) { LinesSpecialChar(code, ReadOf(user1)); }

uint16_t EmitBreak(uint16_t kind, uint16_t, VwHostValue user1, VwHostValue) {
    return LinesBreak(kind, ReadOf(user1));
}

XMLSIFT_CATCHES_FORCED_UNWIND void SetCharset(uint32_t charset, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    FailOnException(run, [&] {
        SwitchCharset(run, charset);
        PutText(run, run->scratch);
    });
    SyncAscii(run);
}

void GetObjectId(uint32_t *id, VwHostValue user1, VwHostValue) noexcept {
    DocumentRead *run = ReadOf(user1);
    uint32_t value = ++run->objectIds;
    if (id != nullptr) *id = value;
}

void DefineObject(uint16_t, uint32_t start, uint32_t length, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    if (run->doc->xmp != XS_TEXT_XMP_OBJECT) return;
    EndRun(run);
    FlushText(run);
    HandOverPacket(run, start, length);
}

void PutProperty(const char *name, const char *value, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    EndRun(run);
    FlushText(run);
    if (run->cb.property == nullptr || Cancelled(run) || run->stopped) return;
    Stop(run, run->cb.property(run->cb.user, name != nullptr ? name : "", value != nullptr ? value : ""));
}

XMLSIFT_CATCHES_FORCED_UNWIND void ReportCodeRoutine(uint16_t code, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    FailOnException(run, [&] { ReportCode(run, code); });
}

}  // namespace

void RegisterTextRoutines(DocumentRead *run, FilterInstance *inst) {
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
    if (RunsWanted()) run->filter->setSoRtn(VW_EMIT_TEXT_RUN, reinterpret_cast<VwRoutine>(&EmitTextRun), inst);
    if (run->layout != nullptr) RegisterLayoutRoutines(run, inst);
    RegisterMarkupRoutine(run, inst);
}

}  // namespace xmlsift_text
