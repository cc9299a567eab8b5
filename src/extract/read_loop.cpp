// VwStreamSection and VwStreamRead: the document's characters become calls
// of the host's output routines until a break routine answers nonzero.
#include <array>

#include "decode/readers.h"
#include "extract/extract.h"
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

// One character read at the top of the loop, handled by its class. The
// answer of a break routine, or 0 when the read goes on.
template <CharReader Reader>
uint16_t HandleCharacter(FilterInstance *inst, uint16_t c) {
    switch (c) {
    case EndOfData:
    case 0:
        return host::EmitBreak(inst, VW_BREAK_END_OF_DATA);
    case '\t':
        host::EmitSpecialChar(inst, VW_SPECIAL_TAB);
        return 0;
    case '\n':
        return host::EmitBreak(inst, VW_BREAK_PARAGRAPH);
    case '\r': {
        uint16_t next = ReadWith<Reader>(inst);
        if (next == EndOfData) return host::EmitBreak(inst, VW_BREAK_END_OF_DATA);
        if (next != '\n') UnreadChar(inst);
        return host::EmitBreak(inst, VW_BREAK_PARAGRAPH);
    }
    case '&': {
        uint16_t character = DecodeReference(inst);
        if (character != NoCharacter) EmitReference(inst, character);
        return 0;
    }
    case '<': {
        uint32_t scanned = ScanMarkupWith<Reader>(inst);
        if (scanned == ScanResultEndTag) return host::EmitBreak(inst, VW_BREAK_PARAGRAPH);
        if (scanned == ScanResultSlash) host::EmitSpecialChar(inst, VW_SPECIAL_SLASH);
        return 0;
    }
    default:
        host::EmitChar(inst, c);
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

[[nodiscard]] inline bool IsText(uint16_t c) {
    return c > '<' ? c != EndOfData : TextBelowMarkup[c];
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

// The hot loop with the reader fixed at compile time. Only the ISO-2022-JP
// escape step changes a reader, so such documents take the general loop.
// Between two characters of other classes the host sees only EmitChar calls,
// so the routine found after the last of them serves the whole run.
template <CharReader Reader>
uint16_t ReadFixedReader(FilterInstance *inst) {
    TextOutput text = CurrentTextOutput(inst);
    for (;;) {
        uint16_t c = ReadWith<Reader>(inst);
        if (IsText(c)) [[likely]] {
            if (text.emit != nullptr) text.emit(c, text.user1, text.user2);
            continue;
        }
        uint16_t result = HandleCharacter<Reader>(inst, c);
        if (result != 0) return result;
        text = CurrentTextOutput(inst);
    }
}

uint16_t ReadSwitchingReaders(FilterInstance *inst) {
    uint16_t result = 0;
    while (result == 0) {
        if (inst->charset == CharsetIso2022Jp && HandleIso2022Escape(inst)) {
            reader_detail::ShiftWidths(inst, 0);
            result = HandleCharacter<CharReader::None>(inst, EndOfData);
            continue;
        }
        result = HandleCharacter<CharReader::None>(inst, ReadCharacter(inst));
    }
    return result;
}

uint16_t ReadUntilStopped(FilterInstance *inst) {
    if (inst->charset == CharsetIso2022Jp) return ReadSwitchingReaders(inst);
    switch (inst->reader) {
    case CharReader::SingleByte: return ReadFixedReader<CharReader::SingleByte>(inst);
    case CharReader::Dbcs: return ReadFixedReader<CharReader::Dbcs>(inst);
    case CharReader::ShiftJis: return ReadFixedReader<CharReader::ShiftJis>(inst);
    case CharReader::BytePair: return ReadFixedReader<CharReader::BytePair>(inst);
    case CharReader::Utf8: return ReadFixedReader<CharReader::Utf8>(inst);
    case CharReader::Utf16BE: return ReadFixedReader<CharReader::Utf16BE>(inst);
    case CharReader::Utf16LE: return ReadFixedReader<CharReader::Utf16LE>(inst);
    case CharReader::None: break;
    }
    return ReadSwitchingReaders(inst);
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
    uint16_t result = ReadUntilStopped(inst);
    inst->position = static_cast<uint32_t>(InputOffset(inst->input));
    return result;
}

}  // extern "C"
