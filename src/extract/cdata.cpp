// CDATA sections: copied verbatim up to "]]>"; break answers are not consulted.
#include "decode/readers.h"
#include "extract/extract.h"
#include "host/host_routines.h"

namespace {
// The end of the data as a reader reports it: a character of width 0.
void EndOfDataRead(FilterInstance *inst) { reader_detail::ShiftWidths(inst, 0); }

void CloseSection(FilterInstance *inst) {
    UnreadChar(inst);
    static_cast<void>(host::EmitBreak(inst, VW_BREAK_PARAGRAPH));
}
}  // namespace

void CopyCdata(FilterInstance *inst) {
    for (;;) {
        if (inst->charset == CharsetIso2022Jp && HandleIso2022Escape(inst)) {
            EndOfDataRead(inst);
            CloseSection(inst);
            return;
        }
        uint16_t c = ReadCharacter(inst);
        switch (c) {
        case EndOfData:
            CloseSection(inst);
            return;
        case '\t':
            host::EmitSpecialChar(inst, VW_SPECIAL_TAB);
            break;
        case '\n':
            static_cast<void>(host::EmitBreak(inst, VW_BREAK_PARAGRAPH));
            break;
        case '\r':
            if (ReadCharacter(inst) != '\n') UnreadChar(inst);
            static_cast<void>(host::EmitBreak(inst, VW_BREAK_PARAGRAPH));
            break;
        case ']': {
            uint16_t first = ReadCharacter(inst);
            uint16_t second = ReadCharacter(inst);
            if (first == ']' && second == '>') {
                // The ">" stays for the markup scanner, which ends the markup there.
                CloseSection(inst);
                return;
            }
            UnreadChar(inst);
            UnreadChar(inst);
            host::EmitChar(inst, ']');
            break;
        }
        default:
            if (IsForeignCharacter(inst, c)) {
                host::SetCharset(inst, CharsetUnicode);
                host::EmitChar(inst, ReplacementCharacter);
                host::SetCharset(inst, inst->charset);
            } else {
                host::EmitChar(inst, c);
            }
            break;
        }
    }
}
