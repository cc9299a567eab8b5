// The output routines of a read for the trace: every call the filter makes,
// one line each with its arguments, and what the host answered.
#include "document.h"
#include "json_string.h"
#include "qorfut.h"

namespace xmlsift_text {
namespace {

// Turns the filter's output calls into trace lines, where the text routines would build text from
// them. RegisterTraceRoutines installs the routines on the filter; the filter then calls them with
// the DocumentRead as user1, which ReadOf casts back. Lines go out through Trace or, when they
// hold JSON strings, through TraceLine. Characters still pass through the converter and are
// counted, and charset switches, report codes, object ids and the end-of-data answer still act on
// the shared DocumentRead, so the read has state to go on as well as lines to show.
DocumentRead *ReadOf(VwHostValue user1) { return reinterpret_cast<DocumentRead *>(user1); }

// Does nothing without a trace callback or once the read is cancelled. The callback gets a pointer
// and a length into the caller's string, which lives only for the call.
void TraceLine(DocumentRead *run, const std::string &line) {
    if (run->cb.trace != nullptr && !Cancelled(run)) run->cb.trace(run->cb.user, line.data(), line.size());
}

XMLSIFT_CATCHES_FORCED_UNWIND void EmitChar(uint16_t ch, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    FailOnException(run, [&] {
        run->scratch.clear();
        run->converter.Convert(ch, run->scratch);
        // The text is counted in code points but not stored, so the position advances while the
        // run's buffer gets nothing from here.
        run->text.CountWithoutText(run->text.CodePoints(run->scratch));
        char head[64];
        std::snprintf(head, sizeof head, "  EmitChar(0x%04x)", ch);
        std::string line = head;
        // The converter can hold a unit back, such as a high surrogate waiting for its partner;
        // that call's line then ends after the code, with no string.
        if (!run->scratch.empty()) {
            line.push_back(' ');
            AppendJsonString(line, run->scratch);
        }
        TraceLine(run, line);
    });
}

// Only the line is written: no tab or blank enters the text, and a code other than the two named
// gets no suffix.
void EmitSpecialChar(uint16_t code, VwHostValue user1, VwHostValue) {
    Trace(ReadOf(user1), "  EmitSpecialChar(%u)%s", code,
          code == VW_SPECIAL_TAB ? " tab" : code == VW_SPECIAL_SLASH ? " empty-element tag" : "");
}

uint16_t EmitBreak(uint16_t kind, uint16_t zero, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    // The answer is settled before the line is written, since the line shows it. The stop check
    // follows EndOfDataAnswer, so a stop set during that call also turns the answer into 1.
    uint16_t answer = kind == VW_BREAK_END_OF_DATA ? EndOfDataAnswer(run) : 0;
    if (Cancelled(run) || run->stopped) answer = 1;  // a failure or a cancel ends the read at once
    Trace(run, "  EmitBreak(%u, %u) = %u%s", kind, zero, answer,
          kind == VW_BREAK_PARAGRAPH ? " paragraph" : kind == VW_BREAK_END_OF_DATA ? " end of data" : "");
    return answer;
}

void StartSection(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1, VwHostValue) {
    Trace(ReadOf(user1), "  StartSection(%u, %u, %u)", a, b, c);
}

XMLSIFT_CATCHES_FORCED_UNWIND void ReportCodeRoutine(uint16_t code, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    // Traced before the code is acted on, so the line stands even if ReportCode fails the read.
    Trace(run, "  ReportCode(%u)%s", code, code == VW_REPORT_COMMENT_CUT_OFF ? " comment cut off" : "");
    FailOnException(run, [&] {
        ReportCode(run, code);
    });
}

void StartProperties(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1, VwHostValue) {
    Trace(ReadOf(user1), "  StartProperties(0x%08x, 0x%08x, %u)", a, b, c);
}

void EndProperties(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue) {
    Trace(ReadOf(user1), "  EndProperties(0x%08x, 0x%08x)", a, b);
}

void StartRead(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue) {
    Trace(ReadOf(user1), "  StartRead(%u, %u)", a, b);
}

XMLSIFT_CATCHES_FORCED_UNWIND void SetCharset(uint32_t charset, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    FailOnException(run, [&] {
        // Switching first means a switch that throws leaves no SetCharset line.
        SwitchCharset(run, charset);
        Trace(run, "  SetCharset(0x%08x) %s", charset, CharsetName(charset).c_str());
    });
}

void GetObjectId(uint32_t *id, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    // Incremented before use, so a count of 0 gives id 1. A null id pointer still uses up a
    // number.
    uint32_t value = ++run->objectIds;
    if (id != nullptr) *id = value;
    Trace(run, "  GetObjectId() id=%u", value);
}

void EmitObject(uint32_t id, uint32_t zero, VwHostValue user1, VwHostValue) {
    Trace(ReadOf(user1), "  EmitObject(%u, %u)", id, zero);
}

void SetSectionOption(uint32_t option, VwHostValue user1, VwHostValue) {
    Trace(ReadOf(user1), "  SetSectionOption(0x%x)", option);
}

void DefineObject(uint16_t kind, uint32_t start, uint32_t length, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    Trace(run, "  DefineObject(%u, %u, %u)", kind, start, length);
    // Decided by the document's xmp setting alone; kind is only traced. The object's own line
    // comes before whatever the handover causes.
    if (run->doc->xmp == XS_TEXT_XMP_OBJECT) HandOverPacket(run, start, length);
}

void EndObjectDefinition(VwHostValue user1, VwHostValue) { Trace(ReadOf(user1), "  EndObjectDefinition()"); }

XMLSIFT_CATCHES_FORCED_UNWIND void PutProperty(const char *name, const char *value, VwHostValue user1, VwHostValue) {
    DocumentRead *run = ReadOf(user1);
    // Building the strings can throw, hence the wrapper. A null name or value is shown as an empty
    // string, and the property callback is not called.
    FailOnException(run, [&] {
        std::string line = "  PutProperty(";
        AppendJsonString(line, name != nullptr ? name : "");
        line += ", ";
        AppendJsonString(line, value != nullptr ? value : "");
        line += ")";
        TraceLine(run, line);
    });
}

}  // namespace

void RegisterTraceRoutines(DocumentRead *run, FilterInstance *inst) {
    struct Entry {
        uint16_t id;
        const char *name;
        VwRoutine routine;
    };
    // The casts hide each routine's real signature from the compiler, so an id must stay paired
    // with a function taking exactly the arguments the filter passes for it. No text-run routine
    // is listed, so characters arrive one by one through EmitChar.
    const Entry entries[] = {
        {VW_EMIT_CHAR, "EmitChar", reinterpret_cast<VwRoutine>(&EmitChar)},
        {VW_EMIT_SPECIAL_CHAR, "EmitSpecialChar", reinterpret_cast<VwRoutine>(&EmitSpecialChar)},
        {VW_EMIT_BREAK, "EmitBreak", reinterpret_cast<VwRoutine>(&EmitBreak)},
        {VW_START_SECTION, "StartSection", reinterpret_cast<VwRoutine>(&StartSection)},
        {VW_REPORT_CODE, "ReportCode", reinterpret_cast<VwRoutine>(&ReportCodeRoutine)},
        {VW_START_PROPERTIES, "StartProperties", reinterpret_cast<VwRoutine>(&StartProperties)},
        {VW_END_PROPERTIES, "EndProperties", reinterpret_cast<VwRoutine>(&EndProperties)},
        {VW_PUT_PROPERTY, "PutProperty", reinterpret_cast<VwRoutine>(&PutProperty)},
        {VW_START_READ, "StartRead", reinterpret_cast<VwRoutine>(&StartRead)},
        {VW_SET_CHARSET, "SetCharset", reinterpret_cast<VwRoutine>(&SetCharset)},
        {VW_GET_OBJECT_ID, "GetObjectId", reinterpret_cast<VwRoutine>(&GetObjectId)},
        {VW_EMIT_OBJECT, "EmitObject", reinterpret_cast<VwRoutine>(&EmitObject)},
        {VW_SET_SECTION_OPTION, "SetSectionOption", reinterpret_cast<VwRoutine>(&SetSectionOption)},
        {VW_DEFINE_OBJECT, "DefineObject", reinterpret_cast<VwRoutine>(&DefineObject)},
        {VW_END_OBJECT_DEFINITION, "EndObjectDefinition", reinterpret_cast<VwRoutine>(&EndObjectDefinition)},
    };
    for (const Entry &entry : entries) {
        // "> " marks a call made to the filter, against the two blanks that open the lines for
        // calls coming from it.
        Trace(run, "> VwSetSoRtn(%u %s)", entry.id, entry.name);
        run->filter->setSoRtn(entry.id, entry.routine, inst);
    }
}

}  // namespace xmlsift_text
