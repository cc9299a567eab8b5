// VwStreamSection and VwStreamRead: the document's characters become calls
// of the host's output routines until a break routine answers nonzero.
#include <array>

#include "decode/readers.h"
#include "extract/extract.h"
#include "extract/markup_report.h"
#include "extract/markup_stretch.h"
#include "extract/run_scan.h"
#include "extract/text_stretch.h"
#include "host/host_routines.h"
#include "input/input_buffer.h"

namespace {

void EmitReference(FilterInstance *inst, uint16_t character) {
    if (inst->charset == 0) {
        host::EmitChar(inst, character);
        return;
    }
    // A reference names a Unicode code point whatever the document's character set.
    host::SetCharset(inst, CharsetUnicode);
    host::EmitChar(inst, character);
    host::SetCharset(inst, inst->charset);
}

// Repair mode: a code point beyond the basic plane goes as its two surrogates.
void EmitCodePoint(FilterInstance *inst, uint32_t codePoint) {
    if (codePoint <= 0xFFFF) {
        EmitReference(inst, static_cast<uint16_t>(codePoint));
        return;
    }
    if (inst->charset != 0) host::SetCharset(inst, CharsetUnicode);
    host::EmitChar(inst, static_cast<uint16_t>(0xD800u + ((codePoint - 0x10000u) >> 10)));
    host::EmitChar(inst, static_cast<uint16_t>(0xDC00u | (codePoint & 0x3FFu)));
    if (inst->charset != 0) host::SetCharset(inst, inst->charset);
}

// The markup after a "<" lessThanWidth bytes wide through the ">" that ends
// it, and what its result asks of the host. Markup that follows at once is
// taken here as the read loop would take it: its "<" from the window, then the
// same steps. With Report, each piece is reported once consumed, before what
// it asks for.
template <CharReader Reader, ReadMode Mode, bool Report>
uint16_t HandleMarkupPieces(FilterInstance *inst, [[maybe_unused]] uint32_t lessThanWidth) {
    for (;; lessThanWidth = Traits<Reader>.Unit()) {
        markup_report::Opening opening{};
        if constexpr (Report) opening = markup_report::OpenWith<Reader>(inst, lessThanWidth);
        // A tag the window holds whole is scanned here, without the scanner's call.
        uint32_t scanned = 0;
        markup_stretch::State stretch{0, 0};
        switch (markup_stretch::StretchFromWindow<Reader, Mode, true>(inst, stretch)) {
        case markup_stretch::Stretch::Ended: scanned = stretch.result; break;
        case markup_stretch::Stretch::Stopped:
            scanned = ScanMarkupAfterFirst<Reader, Mode>(inst, stretch.result, stretch.depth);
            break;
        case markup_stretch::Stretch::NotTaken:
            scanned = ScanMarkupAfterLessThan<Reader, Mode>(inst);
            if (Mode == ReadMode::Repair && scanned == NoMarkup) {
                host::EmitChar(inst, '<');
                return 0;
            }
            break;
        }
        if constexpr (Report) markup_report::ReportWith<Reader>(inst, opening, scanned);
        if (scanned == ScanResultEndTag) {
            if (uint16_t answer = host::EmitBreak(inst, VW_BREAK_PARAGRAPH); answer != 0) return answer;
        } else if (scanned == ScanResultSlash) {
            host::EmitSpecialChar(inst, VW_SPECIAL_SLASH);
        }
        if (text_stretch::Peek<Reader>(inst) != text_stretch::Next::LessThan) return 0;
        text_stretch::TakeInPlace<Reader>(inst, 1);
    }
}

template <CharReader Reader, ReadMode Mode>
[[gnu::noinline]] uint16_t HandleMarkupReported(FilterInstance *inst, uint32_t lessThanWidth) {
    return HandleMarkupPieces<Reader, Mode, true>(inst, lessThanWidth);
}

// The one test a host that asks for no report pays, once for the markup
// that follows a "<" at once.
template <CharReader Reader, ReadMode Mode>
uint16_t HandleMarkup(FilterInstance *inst, uint32_t lessThanWidth) {
    if (markup_report::Registered(inst) != nullptr) [[unlikely]]
        return HandleMarkupReported<Reader, Mode>(inst, lessThanWidth);
    return HandleMarkupPieces<Reader, Mode, false>(inst, lessThanWidth);
}

// Repair mode with the markup report: a reference left as written is
// reported before its "&" goes.
template <CharReader Reader>
[[gnu::noinline]] uint32_t DecodeReferenceReported(FilterInstance *inst) {
    int64_t start = InputOffset(inst->input) - static_cast<int64_t>(inst->lastCharWidth);
    UnknownReference unknown;
    uint32_t codePoint = DecodeReferenceRepaired<Reader>(inst, &unknown);
    if (unknown.length != 0) {
        uint32_t unit = UnitBytes(inst->reader);
        int64_t end = start + static_cast<int64_t>(unknown.length + 2) * unit;
        const InputBuffer *input = inst->input;
        VwMarkupReport report{};
        report.start = static_cast<uint64_t>(start);
        report.end = static_cast<uint64_t>(end);
        report.kind = VW_MARKUP_REFERENCE;
        if (start >= input->base && end <= input->base + static_cast<int64_t>(input->count)) {
            report.bytes = input->data + (start - input->base);
            report.length = static_cast<uint32_t>(end - start);
        }
        markup_report::Registered(inst)(&report, inst->user1, inst->user2);
    }
    return codePoint;
}

template <CharReader Reader, ReadMode Mode>
void HandleReference(FilterInstance *inst) {
    if constexpr (Mode == ReadMode::Repair) {
        uint32_t codePoint = markup_report::Registered(inst) != nullptr ? DecodeReferenceReported<Reader>(inst)
                                                                        : DecodeReferenceRepaired<Reader>(inst);
        if (codePoint == NoReference) host::EmitChar(inst, '&');
        else EmitCodePoint(inst, codePoint);
    } else {
        uint16_t character = DecodeReference(inst);
        if (character != NoCharacter) EmitReference(inst, character);
    }
}

// One character read at the top of the loop, handled by its class. The
// answer of a break routine, or 0 when the read goes on.
template <CharReader Reader, ReadMode Mode>
uint16_t HandleCharacter(FilterInstance *inst, uint16_t c) {
    switch (c) {
    case 0:
        // Repair mode drops the character 0; exact mode takes it for the end of the data.
        if constexpr (Mode == ReadMode::Repair) return 0;
        [[fallthrough]];
    case EndOfData:
        return host::EmitBreak(inst, VW_BREAK_END_OF_DATA);
    case '\t':
        host::EmitSpecialChar(inst, VW_SPECIAL_TAB);
        return 0;
    case '\n':
        return host::EmitBreak(inst, VW_BREAK_PARAGRAPH);
    case '\r': {
        uint16_t next = ReadWith<Reader, Mode>(inst);
        if (next == EndOfData) return host::EmitBreak(inst, VW_BREAK_END_OF_DATA);
        if (next != '\n') UnreadChar(inst);
        return host::EmitBreak(inst, VW_BREAK_PARAGRAPH);
    }
    case '&':
        HandleReference<Reader, Mode>(inst);
        return 0;
    case '<':
        // The reader took it: its width is the reader's.
        return HandleMarkup<Reader, Mode>(inst, inst->lastCharWidth);
    default:
        if (Mode == ReadMode::Repair && IsForeignCharacter(inst, c)) EmitReference(inst, ReplacementCharacter);
        else host::EmitChar(inst, c);
        return 0;
    }
}

// Characters of the text class: everything but the end, tab, line ends, "&" and "<".
constexpr auto TextBelowMarkup = [] {
    std::array<bool, '<' + 1> text{};
    for (size_t c = 0; c < text.size(); ++c) text[c] = true;
    for (char special : {'\0', '\t', '\n', '\r', '&', '<'}) text[static_cast<size_t>(special)] = false;
    return text;
}();

// Repair mode's double-byte readers may also give ForeignCharacter, which is
// not sent as it stands.
template <CharReader Reader, ReadMode Mode>
[[nodiscard]] inline bool IsText(uint16_t c) {
    constexpr bool foreign = Mode == ReadMode::Repair && Traits<Reader>.pairs;
    static_assert(ForeignCharacter + 1 == EndOfData);
    if constexpr (foreign) return c > '<' ? c < ForeignCharacter : TextBelowMarkup[c];
    else return c > '<' ? c != EndOfData : TextBelowMarkup[c];
}

// The host's character routine, looked up once for a run of text.
struct TextOutput {
    VwEmitCharProc emit;
    VwHostValue user1;
    VwHostValue user2;
};

[[nodiscard]] inline TextOutput CurrentTextOutput(const FilterInstance *inst) {
    return {host::Routine<VwEmitCharProc, VW_EMIT_CHAR>(inst), inst->user1, inst->user2};
}

// The run from the window's next byte (run_scan.h), handed to the host's run
// routine at once: what stands after it, or Other when there is none (the
// reader then takes the character).
template <CharReader Reader, ReadMode Mode>
text_stretch::Next HandOverRun(FilterInstance *inst) {
    InputBuffer *input = inst->input;
    const uint8_t *start = input->next;
    const uint8_t *end = start + input->left;
    const run_scan::Run scan = run_scan::TextRun<Reader, Mode>(start, end);
    if (scan.end == start) return text_stretch::Next::Other;
    auto length = static_cast<uint32_t>(scan.end - start);
    input->left -= static_cast<int32_t>(length);
    input->next = const_cast<uint8_t *>(scan.end);
    VwTextRun run{length, scan.characters, inst->charset != 0 ? inst->charset : CharsetUnicode,
                  run_scan::Form<Reader>(scan.characters == length), 0, start};
    reinterpret_cast<VwEmitTextRunProc>(inst->routines[VW_EMIT_TEXT_RUN_SLOT])(&run, inst->user1, inst->user2);
    return text_stretch::PeekAt<Reader>(scan.end, end);
}

// The hot loop with the reader and the read mode fixed at compile time. Only
// the ISO-2022-JP escape step changes a reader, so such documents take the
// general loop. Between two characters of other classes the host sees only
// EmitChar calls, so the routine found after the last of them serves the whole
// run; after markup or a break it is looked up only when text or the reader
// comes, since nothing between calls the host. A "<" and a line end that the
// window holds are taken in place and handled as their rows say. With Runs,
// the text that run_scan.h finds goes to the host's run routine instead, and
// every other character through EmitChar as before. Out of line, each
// instantiation: how the compiler lays out one reader's loop then does not
// depend on how many others the caller would hold.
template <CharReader Reader, ReadMode Mode, bool Runs>
__attribute__((noinline)) uint16_t ReadFixedReader(FilterInstance *inst) {
    TextOutput text = CurrentTextOutput(inst);
    bool stale = false;
    for (;;) {
        text_stretch::Next next = text_stretch::Peek<Reader>(inst);
        if (next == text_stretch::Next::Text) {
            if constexpr (Runs) {
                next = HandOverRun<Reader, Mode>(inst);
            } else {
                if (stale) {
                    text = CurrentTextOutput(inst);
                    stale = false;
                }
                next = text.emit != nullptr
                           ? text_stretch::EmitTextStretch<Reader, Mode>(inst, {text.emit, text.user1, text.user2})
                           : text_stretch::Next::Other;
            }
        }
        if (next == text_stretch::Next::LessThan) {
            text_stretch::TakeInPlace<Reader>(inst, 1);
            uint16_t result = HandleMarkup<Reader, Mode>(inst, Traits<Reader>.Unit());
            if (result != 0) return result;
            stale = true;
            continue;
        }
        if (next == text_stretch::Next::LineFeed || next == text_stretch::Next::LineEndPair) {
            text_stretch::TakeInPlace<Reader>(inst, next == text_stretch::Next::LineFeed ? 1 : 2);
            uint16_t result = host::EmitBreak(inst, VW_BREAK_PARAGRAPH);
            if (result != 0) return result;
            stale = true;
            continue;
        }
        // Before the reader, which may call the host's input routines.
        if (stale) {
            text = CurrentTextOutput(inst);
            stale = false;
        }
        uint16_t c = ReadWith<Reader, Mode>(inst);
        if (IsText<Reader, Mode>(c)) [[likely]] {
            if (text.emit != nullptr) text.emit(c, text.user1, text.user2);
            continue;
        }
        uint16_t result = HandleCharacter<Reader, Mode>(inst, c);
        if (result != 0) return result;
        stale = true;
    }
}

template <ReadMode Mode>
uint16_t ReadSwitchingReaders(FilterInstance *inst) {
    uint16_t result = 0;
    while (result == 0) {
        if (inst->charset == CharsetIso2022Jp && HandleIso2022Escape(inst)) {
            reader_detail::ShiftWidths(inst, 0);
            result = HandleCharacter<CharReader::None, Mode>(inst, EndOfData);
            continue;
        }
        result = HandleCharacter<CharReader::None, Mode>(inst, ReadCharacterIn<Mode>(inst));
    }
    return result;
}

template <ReadMode Mode, bool Runs>
uint16_t ReadWithFixedReader(FilterInstance *inst) {
    switch (inst->reader) {
#define XMLSIFT_READ_FIXED_(name, ...) \
    case CharReader::name:             \
        return ReadFixedReader<CharReader::name, Mode, Runs && Traits<CharReader::name>.runs>(inst);
        XMLSIFT_READERS(XMLSIFT_READ_FIXED_)
#undef XMLSIFT_READ_FIXED_
    case CharReader::None: break;
    }
    return ReadSwitchingReaders<Mode>(inst);
}

// Whether the host asked for runs is looked at once a read.
template <ReadMode Mode>
uint16_t ReadUntilStopped(FilterInstance *inst) {
    if (inst->charset == CharsetIso2022Jp) return ReadSwitchingReaders<Mode>(inst);
    if (inst->routines[VW_EMIT_TEXT_RUN_SLOT] != nullptr) [[unlikely]]
        return ReadWithFixedReader<Mode, true>(inst);
    return ReadWithFixedReader<Mode, false>(inst);
}

// A stream that could not be opened reads as an empty document.
uint16_t ReadEmptyDocument(FilterInstance *inst) {
    uint16_t result = 0;
    while (result == 0) result = host::EmitBreak(inst, VW_BREAK_END_OF_DATA);
    return result;
}

}  // namespace

extern "C" {

int32_t VwStreamSection(VwHostValue, FilterInstance *inst) {
    host::StartSection(inst);
    host::SetCharset(inst, inst->charset != 0 ? inst->charset : CharsetUnicode);
    host::SetSectionOption(inst, VW_SECTION_OPTION);
    return 0;
}

uint16_t VwStreamRead(VwHostValue, FilterInstance *inst) {
    if (CannotBeRead(inst)) {
        host::StartRead(inst);
        return ReadEmptyDocument(inst);
    }
    SeekInput(inst->input, inst->position);
    host::StartRead(inst);
    uint16_t result = inst->readMode == ReadMode::Repair ? ReadUntilStopped<ReadMode::Repair>(inst)
                                                         : ReadUntilStopped<ReadMode::Exact>(inst);
    inst->position = static_cast<uint32_t>(InputOffset(inst->input));
    return result;
}

}  // extern "C"
