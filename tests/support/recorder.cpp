/*
 * Records what a filter sends to its host, and runs whole documents for the tests. A Recorder
 * registers its own address as user1; the routines look that address up among the live recorders,
 * turn the call into a trace line and, for some calls, add to the plain text, the markup list or
 * the counters. The answer to a break decides whether the read goes on, so the recorder also
 * steers the run. ReadDocument ties it together: it sets the options, registers, opens, reads
 * until the run ends and copies the results out before the recorder and the instance go.
 */
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "qorfut.h"
#include "qorut.h"
#include "support/run_decoder.h"
#include "support/threads.h"
#include "support/window_hook.h"

namespace xmlsift_test {

namespace {

// A static inside a function is built on first use, so a recorder made during static
// initialisation finds its lock ready.
KitLock &RegistryLock() {
    static KitLock lock;
    return lock;
}
// Addresses of the live recorders, to be touched only under RegistryLock. A user1 value is
// compared with them before it is used as a pointer, so a wrong value is noticed without being
// followed.
std::set<const Recorder *> &Registry() {
    static std::set<const Recorder *> live;
    return live;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string Dec(uint64_t value) { return std::to_string(value); }


bool StartsWithAny(const std::string &line, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&line](std::string_view p) { return std::string_view(line).substr(0, p.size()) == p; });
}

// Finds the recorder from user1; a wrong user value still gets recorded, in
// the one live recorder, so the mismatch shows in the test.
Recorder *Target(VwHostValue user1) {
    // Find takes the lock and lets it go again, so the guard below is not a second lock inside the
    // first. With no recorder or several alive there is no telling which was meant; the test fails
    // and the routines must cope with null.
    if (Recorder *found = Recorder::Find(user1)) return found;
    KitLock::Guard guard(RegistryLock());
    if (Registry().size() == 1) return const_cast<Recorder *>(*Registry().begin());
    ADD_FAILURE() << "an output routine was called with user1 " << user1 << ", which names no recorder";
    return nullptr;
}

void EmitCharRoutine(uint16_t ch, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1)) {
        rec->Record("EmitChar(" + Dec(ch) + ")", user1, user2);
        // Three views of the same character: the decimal number in the trace, the raw unit in
        // chars, and UTF-8 in the flow.
        rec->chars.push_back(static_cast<char16_t>(ch));
        std::string text;
        AppendUtf8(text, ch);
        rec->AddFlow(text);
    }
}

void EmitSpecialCharRoutine(uint16_t code, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1)) {
        rec->Record("EmitSpecialChar(" + Dec(code) + ")", user1, user2);
        // Codes without a plain text form go into the flow in braces, so code 7 would read {S 7}
        // and stay apart from document text.
        rec->AddFlow(code == VW_SPECIAL_TAB ? "\t" : code == VW_SPECIAL_SLASH ? "{/}" : "{S " + Dec(code) + "}");
    }
}

// An answer of 1 stops the read and 0 lets it go on, so a break without a recorder stops it. The
// argument zero is written only when it is not zero; an unexpected value then shows as a changed
// line. Record has to come before AnswerBreak, because it resets the count of end-of-data breaks
// in a row that AnswerBreak adds to.
uint16_t EmitBreakRoutine(uint16_t kind, uint16_t zero, VwHostValue user1, VwHostValue user2) {
    Recorder *rec = Target(user1);
    if (rec == nullptr) return 1;
    rec->Record("EmitBreak(" + Dec(kind) + (zero != 0 ? "," + Dec(zero) : "") + ")", user1, user2);
    rec->AddFlow(kind == VW_BREAK_PARAGRAPH ? "\n" : kind == VW_BREAK_END_OF_DATA ? "{EOD}" : "{B " + Dec(kind) + "}");
    return rec->AnswerBreak(kind);
}

void StartSectionRoutine(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1))
        rec->Record("StartSection(" + Dec(a) + "," + Dec(b) + "," + Dec(c) + ")", user1, user2);
}

void ReportCodeRoutine(uint16_t code, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1)) rec->Record("ReportCode(" + Dec(code) + ")", user1, user2);
}

void StartPropertiesRoutine(uint32_t a, uint32_t b, uint32_t c, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1))
        rec->Record("StartProperties(" + Hex(a) + "," + Hex(b) + "," + Dec(c) + ")", user1, user2);
}

void EndPropertiesRoutine(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1)) rec->Record("EndProperties(" + Hex(a) + "," + Hex(b) + ")", user1, user2);
}

void StartReadRoutine(uint32_t a, uint32_t b, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1)) rec->Record("StartRead(" + Dec(a) + "," + Dec(b) + ")", user1, user2);
}

void SetCharsetRoutine(uint32_t charset, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1)) {
        rec->Record("SetCharset(" + Hex(charset) + ")", user1, user2);
        // Kept for EmitTextRunRoutine, which checks the character set of a run against it.
        rec->charsetInForce = charset;
    }
}

void GetObjectIdRoutine(uint32_t *id, VwHostValue user1, VwHostValue user2) {
    Recorder *rec = Target(user1);
    if (rec == nullptr) return;
    // The number is used up even when there is no address to store it at, so the ids in the trace
    // run on without a gap or a repeat.
    uint32_t given = rec->nextObjectId++;
    if (id == nullptr) {
        ADD_FAILURE() << "GetObjectId with a null address";
    } else {
        *id = given;
    }
    rec->Record("GetObjectId()=" + Dec(given), user1, user2);
}

void EmitObjectRoutine(uint32_t id, uint32_t zero, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1))
        rec->Record("EmitObject(" + Dec(id) + (zero != 0 ? "," + Dec(zero) : "") + ")", user1, user2);
}

void SetSectionOptionRoutine(uint32_t option, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1)) rec->Record("SetSectionOption(" + Hex(option) + ")", user1, user2);
}

void DefineObjectRoutine(uint16_t kind, uint32_t start, uint32_t length, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1))
        rec->Record("DefineObject(" + Dec(kind) + "," + Dec(start) + "," + Dec(length) + ")", user1, user2);
}

void EndObjectDefinitionRoutine(VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1)) rec->Record("EndObjectDefinition()", user1, user2);
}

void PutPropertyRoutine(const char *name, const char *value, VwHostValue user1, VwHostValue user2) {
    // A std::string cannot be built from a null pointer, so null names and values are written out
    // as a word.
    if (Recorder *rec = Target(user1))
        rec->Record(std::string("PutProperty(") + (name ? name : "(null)") + "," + (value ? value : "(null)") + ")",
                    user1, user2);
}

const char *MarkupKindName(uint16_t kind) {
    switch (kind) {
    case VW_MARKUP_START_TAG: return "start";
    case VW_MARKUP_END_TAG: return "end";
    case VW_MARKUP_EMPTY_TAG: return "empty";
    case VW_MARKUP_COMMENT: return "comment";
    case VW_MARKUP_CDATA: return "cdata";
    case VW_MARKUP_INSTRUCTION: return "pi";
    case VW_MARKUP_DECLARATION: return "decl";
    case VW_MARKUP_REFERENCE: return "ref";
    default: return "?";
    }
}

void ReportMarkupRoutine(const VwMarkupReport *report, VwHostValue user1, VwHostValue user2) {
    if (Recorder *rec = Target(user1)) {
        std::string line = std::string("ReportMarkup(") + MarkupKindName(report->kind) + "," + Dec(report->start) +
                           "," + Dec(report->end);
        if (report->flags & VW_MARKUP_CUT_SHORT) line += ",cut";
        // Flags other than the known one appear as a number, so a new flag changes the line
        // instead of passing unnoticed.
        if (report->flags & ~VW_MARKUP_CUT_SHORT) line += ",flags=" + Hex(report->flags);
        rec->Record(line + ")", user1, user2);
        // The report's bytes are copied, as the entry is looked at after the routine has returned.
        // Whether there were bytes at all is kept apart, because a null pointer and an empty text
        // would otherwise look alike.
        MarkupSeen seen{report->kind, report->flags, report->start, report->end, report->bytes != nullptr,
                        report->length, {}};
        if (report->bytes != nullptr) seen.bytes.assign(reinterpret_cast<const char *>(report->bytes), report->length);
        rec->markups.push_back(std::move(seen));
    }
}

// A run as the characters it stands for, decoded by its form: one EmitChar
// each in the trace, so that a run of runs and a run of characters compare
// line by line.
void EmitTextRunRoutine(const VwTextRun *run, VwHostValue user1, VwHostValue user2) {
    Recorder *rec = Target(user1);
    if (rec == nullptr) return;
    ++rec->textRuns;
    std::vector<uint16_t> characters;
    // A run that does not decode, or whose character set is not the one last set, adds a line of
    // its own. The characters that were decoded still follow, so a comparison with a trace of
    // single characters parts at the bad run.
    if (!xmlsift_test::DecodeTextRun(*run, characters) || run->charset != rec->charsetInForce)
        rec->Record("BadTextRun(" + Dec(run->form) + "," + Dec(run->length) + "," + Dec(run->characters) + "," +
                        Hex(run->charset) + ")",
                    user1, user2);
    if (run->form != VW_RUN_ONE_BYTE_EACH) ++rec->decodedRuns;
    // Going through the routine itself gives the same trace, chars and flow as a host without text
    // runs gets.
    for (uint16_t c : characters) EmitCharRoutine(c, user1, user2);
}

// The routines differ in their parameters but share one table type. The cast drops the signature,
// so an id must be paired with the routine whose parameters the filter passes for it.
template <typename Proc>
VwRoutine AsRoutine(Proc proc) {
    return reinterpret_cast<VwRoutine>(proc);
}

}  // namespace

// Encodes one UTF-16 unit by itself: 0xE9 gives C3 A9 and 0x20AC gives E2 82 AC. Half of a
// surrogate pair has no UTF-8 form and is written as text, such as {D83D}, so a pair shows as two
// such marks.
void AppendUtf8(std::string &out, uint16_t unit) {
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        char text[16];
        std::snprintf(text, sizeof text, "{%04X}", unit);
        out += text;
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

Recorder::Recorder() {
    KitLock::Guard guard(RegistryLock());
    Registry().insert(this);
}

Recorder::~Recorder() {
    KitLock::Guard guard(RegistryLock());
    Registry().erase(this);
}

// The value is cast only to be compared; nothing is read through it. The lock is released on
// return, so the caller has to make sure that the recorder found lives on while it is used.
Recorder *Recorder::Find(VwHostValue user1) {
    KitLock::Guard guard(RegistryLock());
    auto found = Registry().find(reinterpret_cast<const Recorder *>(user1));
    return found == Registry().end() ? nullptr : const_cast<Recorder *>(*found);
}

// The ids that Register sets. Markup reports and text runs are left out because they are asked for
// separately, by RegisterMarkupReport and RegisterTextRuns.
const std::vector<uint16_t> &Recorder::AllIds() {
    static const std::vector<uint16_t> ids{VW_EMIT_CHAR,      VW_EMIT_SPECIAL_CHAR,  VW_EMIT_BREAK,
                                           VW_START_SECTION,  VW_REPORT_CODE,        VW_START_PROPERTIES,
                                           VW_END_PROPERTIES, VW_START_READ,         VW_SET_CHARSET,
                                           VW_GET_OBJECT_ID,  VW_EMIT_OBJECT,        VW_SET_SECTION_OPTION,
                                           VW_DEFINE_OBJECT,  VW_END_OBJECT_DEFINITION, VW_PUT_PROPERTY};
    return ids;
}

// Gives null for an id outside AllIds, and RegisterIds would pass that null on.
VwRoutine Recorder::RoutineFor(uint16_t id) {
    switch (id) {
    case VW_EMIT_CHAR: return AsRoutine(&EmitCharRoutine);
    case VW_EMIT_SPECIAL_CHAR: return AsRoutine(&EmitSpecialCharRoutine);
    case VW_EMIT_BREAK: return AsRoutine(&EmitBreakRoutine);
    case VW_START_SECTION: return AsRoutine(&StartSectionRoutine);
    case VW_REPORT_CODE: return AsRoutine(&ReportCodeRoutine);
    case VW_START_PROPERTIES: return AsRoutine(&StartPropertiesRoutine);
    case VW_END_PROPERTIES: return AsRoutine(&EndPropertiesRoutine);
    case VW_START_READ: return AsRoutine(&StartReadRoutine);
    case VW_SET_CHARSET: return AsRoutine(&SetCharsetRoutine);
    case VW_GET_OBJECT_ID: return AsRoutine(&GetObjectIdRoutine);
    case VW_EMIT_OBJECT: return AsRoutine(&EmitObjectRoutine);
    case VW_SET_SECTION_OPTION: return AsRoutine(&SetSectionOptionRoutine);
    case VW_DEFINE_OBJECT: return AsRoutine(&DefineObjectRoutine);
    case VW_END_OBJECT_DEFINITION: return AsRoutine(&EndObjectDefinitionRoutine);
    case VW_PUT_PROPERTY: return AsRoutine(&PutPropertyRoutine);
    default: return nullptr;
    }
}

void Recorder::Register(FilterInstance *inst) {
    FilterInstance *out = nullptr;
    VwLocalUp(inst, &out, inst);
    VwSetUser(reinterpret_cast<VwHostValue>(this), RecorderCookie, inst);
    for (uint16_t id : AllIds()) VwSetSoRtn(id, RoutineFor(id), inst);
}

void Recorder::RegisterMarkupReport(FilterInstance *inst) {
    VwSetSoRtn(VW_REPORT_MARKUP, AsRoutine(&ReportMarkupRoutine), inst);
}

void Recorder::RegisterTextRuns(FilterInstance *inst) {
    VwSetSoRtn(VW_EMIT_TEXT_RUN, AsRoutine(&EmitTextRunRoutine), inst);
}

// For hosts that offer only some of the routines. User values are set here too, since Record fails
// the test when a call arrives without them.
void Recorder::RegisterIds(FilterInstance *inst, std::initializer_list<uint16_t> ids, bool localUp) {
    if (localUp) {
        FilterInstance *out = nullptr;
        VwLocalUp(inst, &out, inst);
    }
    VwSetUser(reinterpret_cast<VwHostValue>(this), RecorderCookie, inst);
    for (uint16_t id : ids) VwSetSoRtn(id, RoutineFor(id), inst);
}

void Recorder::Record(std::string line, VwHostValue user1, VwHostValue user2) {
    // A call with a wrong user1 can get here through the fallback in Target. The BadUser line is
    // put in front of the call's own line, so both the mismatch and the call stay in the trace.
    if (user1 != reinterpret_cast<VwHostValue>(this) || user2 != RecorderCookie) {
        ADD_FAILURE() << line << " came with user1 " << user1 << " and user2 " << user2
                      << ", not the registered values";
        trace.push_back("BadUser(" + Dec(user1) + "," + Dec(user2) + ")");
    }
    // Anything but an end-of-data break ends the row, so only breaks with no other output between
    // them count towards the limit in AnswerBreak.
    if (line.rfind("EmitBreak(2", 0) != 0) endOfDataInARow_ = 0;
    trace.push_back(std::move(line));
}

// The first rule that applies gives the answer: the guard against an endless read, then the
// prepared answers, then onBreak, then the default. By default the read goes on until the
// end-of-data break numbered stopAtEndOfData: with 2, the first gets 0 and the second 1. The guard
// stands first so that prepared answers or a callback cannot keep a read going for good.
uint16_t Recorder::AnswerBreak(uint16_t kind) {
    ++breaks;
    if (kind == VW_BREAK_END_OF_DATA) {
        ++endOfDataBreaks;
        if (++endOfDataInARow_ > 10000) {
            ADD_FAILURE() << "the read does not stop: 10000 end-of-data breaks in a row";
            return 1;
        }
    }
    // One answer is used up per break of whatever kind, so paragraph breaks take from the queue as
    // well.
    if (!breakAnswers.empty()) {
        uint16_t answer = breakAnswers.front();
        breakAnswers.pop_front();
        return answer;
    }
    // The count passed on already includes this break, so the first call gets 1.
    if (onBreak) return onBreak(kind, breaks);
    if (kind == VW_BREAK_END_OF_DATA) return endOfDataBreaks >= stopAtEndOfData ? 1 : 0;
    return 0;
}

// Units up to 0xFF become one byte each, not UTF-8, so the result can be compared with Latin-1
// bytes. Others are spelled out, as in {U+20AC}.
std::string Recorder::Latin1() const {
    std::string text;
    for (char16_t unit : chars) {
        if (unit <= 0xFF) {
            text += static_cast<char>(unit);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "{U+%04X}", static_cast<unsigned>(unit));
            text += hex;
        }
    }
    return text;
}

// Keeps the order of the lines. An empty list of prefixes drops nothing here, while in TraceOnly
// it keeps nothing.
Log Recorder::TraceWithout(std::initializer_list<std::string_view> prefixes) const {
    Log kept;
    for (const std::string &line : trace)
        if (!StartsWithAny(line, prefixes)) kept.push_back(line);
    return kept;
}

Log Recorder::TraceOnly(std::initializer_list<std::string_view> prefixes) const {
    Log kept;
    for (const std::string &line : trace)
        if (StartsWithAny(line, prefixes)) kept.push_back(line);
    return kept;
}

size_t Recorder::Count(std::string_view prefix) const {
    return static_cast<size_t>(std::count_if(trace.begin(), trace.end(), [prefix](const std::string &line) {
        return std::string_view(line).substr(0, prefix.size()) == prefix;
    }));
}

// Empties what was collected but leaves the break counts, the next object id, the character set
// and the run counts alone. A further read is therefore still answered by the totals since the
// recorder was made.
void Recorder::Clear() {
    trace.clear();
    chars.clear();
    markups.clear();
    flow_.clear();
}

// ---- comparing traces ----------------------------------------------------------

std::string DescribeDifference(const Log &expected, const Log &actual) {
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // Equal up to here and equally long means no difference, which callers see as an empty string.
    // A trace that is only the beginning of the other goes on, and its lacking lines show as
    // (end).
    if (at == expected.size() && at == actual.size()) return "";
    auto line = [](const Log &log, size_t i) { return i < log.size() ? log[i] : std::string("(end)"); };
    std::string text = "traces part at line " + Dec(at) + " of " + Dec(expected.size()) + " expected, " +
                       Dec(actual.size()) + " actual\n";
    for (size_t i = at < 3 ? 0 : at - 3; i < at; ++i) text += "    " + expected[i] + "\n";
    for (size_t i = at; i < at + 3 && (i < expected.size() || i < actual.size()); ++i)
        text += "  - " + line(expected, i) + "\n  + " + line(actual, i) + "\n";
    return text;
}

// ---- the window option ------------------------------------------------------

ScopedWindowKib::ScopedWindowKib(uint32_t kib) {
    // The option belongs to no instance, so the old value is read first and put back by the
    // destructor. If it cannot be read, saved_ stays as it was initialised and that is what gets
    // put back. Scopes that overlap must end in reverse order, or the wrong value is left behind.
    uint8_t value[16] = {};
    uint32_t length = sizeof value;
    if (UTGetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, value, &length) == 0) std::memcpy(&saved_, value, sizeof saved_);
    EXPECT_EQ(UTSetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &kib, sizeof kib), 0);
}

ScopedWindowKib::~ScopedWindowKib() {
    EXPECT_EQ(UTSetGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &saved_, sizeof saved_), 0);
}

ScopedReadMode::ScopedReadMode(uint32_t mode) {
    uint8_t value[16] = {};
    uint32_t length = sizeof value;
    if (UTGetGlobalOption(UT_OPTION_READ_MODE, value, &length) == 0) std::memcpy(&saved_, value, sizeof saved_);
    EXPECT_EQ(UTSetGlobalOption(UT_OPTION_READ_MODE, &mode, sizeof mode), 0);
}

ScopedReadMode::~ScopedReadMode() {
    EXPECT_EQ(UTSetGlobalOption(UT_OPTION_READ_MODE, &saved_, sizeof saved_), 0);
}

// ---- an owned instance ------------------------------------------------------

OwnedInstance::OwnedInstance() : inst(VwAllocProc()) {
    EXPECT_NE(inst, nullptr) << "VwAllocProc gave no instance";
}

OwnedInstance::~OwnedInstance() {
    // Without an instance there is nothing to close or free. Otherwise the stream is closed before
    // the instance it belongs to is freed; the status is dropped, since the stream may not have
    // been opened at all.
    if (inst == nullptr) return;
    (void)VwStreamClose(0, inst);
    VwFreeProc(inst);
}

// ---- a whole document ---------------------------------------------------------

ReadResult ReadDocument(std::string_view bytes, const ReadOptions &options) {
    MemoryInput input(bytes);
    return ReadDocument(input, options);
}

ReadResult ReadDocument(MemoryInput &input, const ReadOptions &options) {
    // Declared ahead of the instance, the two option scopes are in force when it is allocated and
    // end only after it has been closed and freed.
    std::optional<ScopedWindowKib> window;
    if (options.windowKib) window.emplace(*options.windowKib);
    std::optional<ScopedReadMode> mode;
    if (options.readMode) mode.emplace(*options.readMode);

    ReadResult result;
    OwnedInstance inst;
    // The constructor of OwnedInstance has already failed the test, so an empty result is enough.
    if (inst.get() == nullptr) return result;
    Recorder rec;
    rec.Register(inst);
    rec.stopAtEndOfData = options.endOfDataBreaks;
    if (options.reportMarkup) rec.RegisterMarkupReport(inst);
    if (options.textRuns) rec.RegisterTextRuns(inst);
    // Answering 1 to each break makes the read return there, and the loop below calls it again.
    // This replaces the default rule, so stopAtEndOfData has no effect and the loop counts the
    // end-of-data breaks itself.
    if (options.resumeAtEveryBreak) rec.onBreak = [](uint16_t, int) -> uint16_t { return 1; };

    VwStreamOpenInfo info{options.openFlags, 0};
    result.openStatus = VwStreamOpen(input.host(), options.fileId, 0, &info, inst);
    result.outputCharset = info.outputCharset;
    // An unclosed declaration is reported by the open but the document is still read; other
    // failures leave only the open status and character set, with whatever was recorded so far.
    if (result.openStatus == 0 || result.openStatus == VW_STATUS_DECLARATION_NOT_CLOSED) {
        CutWindow(inst, options.windowBytes);
        result.sectionStatus = VwStreamSection(0, inst);
        for (int reads = 0;; ++reads) {
            // Guards the resuming loop, which would not end if the end-of-data breaks it waits for
            // did not come.
            if (reads >= options.maxReads) {
                ADD_FAILURE() << "the document did not end within " << options.maxReads << " reads";
                break;
            }
            // Takes the state out and puts it back between two reads, so a run with this option
            // can be compared with one without it. The first read is left out, as nothing has been
            // read before it. The position is saved before the record is taken and restored after
            // the record is back.
            if (reads > 0 && options.saveAndRestore) {
                EXPECT_EQ(VwStreamTell(0, inst), 0);
                VwSaveRecord saved{};
                VwGetData(&saved, inst);
                VwSetData(&saved, inst);
                EXPECT_EQ(VwStreamSeek(0, inst), 0);
            }
            result.readResults.push_back(VwStreamRead(0, inst));
            // Without resuming, one read is the whole run. With it, two paragraph breaks and one
            // end-of-data break make three reads when one end-of-data break is asked for.
            if (!options.resumeAtEveryBreak || rec.endOfDataBreaks >= options.endOfDataBreaks) break;
        }
        VwGetData(&result.finalRecord, inst);
    }
    // Everything is copied while the recorder lives. The stream is closed later, when inst goes
    // out of scope, so input calls made by that close are not in inputLog.
    result.trace = rec.trace;
    result.chars = rec.chars;
    result.markups = rec.markups;
    result.textRuns = rec.textRuns;
    result.decodedRuns = rec.decodedRuns;
    result.flow = rec.Flow();
    result.inputLog = input.log();
    return result;
}

}  // namespace xmlsift_test
