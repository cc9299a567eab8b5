#include "range_host.h"

#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmlsift_text {
namespace {

thread_local std::array<VwRoutine, VW_EMIT_TEXT_RUN + 1> *registering = nullptr;

void NoteRoutine(uint16_t id, VwRoutine routine, FilterInstance *) {
    if (id < registering->size()) (*registering)[id] = routine;
}

// The host's text runs, one after another in the reading's text. A failure
// to keep one stops the host: its text is then not whole.
int KeepText(void *user, const char *utf8, size_t length) {
    try {
        static_cast<std::string *>(user)->append(utf8, length);
        return 0;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

}  // namespace

RangeHost::RangeHost(const DocumentRead &prepared, Reading *reading)
    : run_(std::make_unique<DocumentRead>()), entries_(*prepared.filter), reading_(reading) {
    DocumentRead *run = run_.get();
    run->doc = prepared.doc;
    run->settings = prepared.settings;
    run->cb.user = &reading->text;
    run->cb.text = &KeepText;
    entries_.setSoRtn = &NoteRoutine;
    run->filter = &entries_;
    registering = &routines_;
    RegisterTextRoutines(run, nullptr);
    registering = nullptr;
    // Without a run routine the join would make characters of each run: not followed.
    if (routines_[VW_EMIT_TEXT_RUN] == nullptr) routines_ = {};
}

RangeHost::~RangeHost() = default;

void RangeHost::Char(uint16_t ch) {
    if (auto emit = reinterpret_cast<VwEmitCharProc>(routines_[VW_EMIT_CHAR])) emit(ch, reinterpret_cast<VwHostValue>(run_.get()), 0);
}

void RangeHost::Special(uint16_t code) {
    if (auto emit = reinterpret_cast<VwEmitSpecialCharProc>(routines_[VW_EMIT_SPECIAL_CHAR]))
        emit(code, reinterpret_cast<VwHostValue>(run_.get()), 0);
}

void RangeHost::Break(uint16_t kind) {
    if (kind != VW_BREAK_PARAGRAPH) return Other();  // the data's end: answered by the read's own state
    if (auto emit = reinterpret_cast<VwEmitBreakProc>(routines_[VW_EMIT_BREAK]))
        static_cast<void>(emit(kind, 0, reinterpret_cast<VwHostValue>(run_.get()), 0));
}

void RangeHost::Charset(uint32_t charset) {
    if (auto emit = reinterpret_cast<VwSetCharsetProc>(routines_[VW_SET_CHARSET]))
        emit(charset, reinterpret_cast<VwHostValue>(run_.get()), 0);
}

namespace {

// The continuation bytes (10xxxxxx) among n bytes of UTF-8: below -64 as
// signed bytes, sixteen at a time, each lane counting down at most 255 times.
int64_t Continuations(const uint8_t *at, std::size_t n) {
    int64_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    while (n - i >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int k = 0; k < 255 && n - i >= 16; ++k, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
#endif
    for (; i < n; ++i) count += (at[i] & 0xC0) == 0x80;
    return count;
}

}  // namespace

// UTF-8 that is its own text while nothing is pending (what the run routine
// copies into the read's buffer) goes straight into the reading's text: the
// waiting text before it, then its bytes, said as the buffer would say them.
void RangeHost::Run(const VwTextRun *textRun) {
    DocumentRead *run = run_.get();
    if (textRun != nullptr && textRun->bytes != nullptr && textRun->length != 0 && textRun->form == VW_RUN_UTF8 &&
        run->unicodeRoom != 0 && routines_[VW_EMIT_TEXT_RUN] != nullptr) {
        FlushText(run);
        try {
            reading_->text.append(reinterpret_cast<const char *>(textRun->bytes), textRun->length);
        } catch (const std::bad_alloc &) {
            run->stopped = true;
            return;
        }
        run->textBytes += textRun->length;
        run->extraCharacters -= Continuations(textRun->bytes, textRun->length);
        run->lastSaid = static_cast<char>(textRun->bytes[textRun->length - 1]);
        return;
    }
    if (auto emit = reinterpret_cast<VwEmitTextRunProc>(routines_[VW_EMIT_TEXT_RUN]))
        emit(textRun, reinterpret_cast<VwHostValue>(run_.get()), 0);
}

void RangeHost::Mark() {
    DocumentRead *run = run_.get();
    FlushText(run);
    // The state a paragraph break leaves, nothing having failed or stopped.
    const bool canonical = run->textUsed == 0 && run->lastSaid == '\n' && run->afterBlank == TextPosition(run) &&
                           run->converter.AsciiDirect() && run->dropChars == 0;
    const bool whole = whole_ && canonical && routines_[VW_EMIT_CHAR] != nullptr && run->status == XS_TEXT_OK &&
                       !run->stopped && run->warnings.empty();
    if (!whole) Reset();
    reading_->marks.push_back({reading_->text.size(), Characters(run), run->converter.Charset(), whole});
    whole_ = true;
}

// The state of a checkpoint, from whatever the calls before it left.
void RangeHost::Reset() {
    DocumentRead *run = run_.get();
    run->status = XS_TEXT_OK;
    run->error = 0;
    run->problem.clear();
    run->stopped = false;
    run->warnings.clear();
    run->dropChars = 0;
    run->scratch.clear();
    run->converter.EndRun(run->scratch);
    run->scratch.clear();
    SyncAscii(run);
    run->textBytes += run->textUsed;
    run->textUsed = 0;
    run->lastSaid = '\n';
    run->afterBlank = TextPosition(run);
}

bool AtMark(DocumentRead *run, const HostMark &mark) {
    return !Cancelled(run) && !run->stopped && run->status == XS_TEXT_OK && run->layout == nullptr &&
           run->cb.lineEnd == nullptr && run->dropChars == 0 && run->converter.AsciiDirect() &&
           run->converter.Charset() == mark.charset && run->afterBlank == TextPosition(run) &&
           (run->textUsed > 0 ? run->text[run->textUsed - 1] : run->lastSaid) == '\n';
}

namespace {

// A run made of bytes outside the read's buffer, handed over as FlushText
// hands the buffer's.
void HandOver(DocumentRead *run, const char *utf8, std::size_t length) {
    run->textBytes += length;
    run->lastSaid = utf8[length - 1];
    if (run->cb.text != nullptr && !Cancelled(run) && !run->stopped) Stop(run, run->cb.text(run->cb.user, utf8, length));
}

// The most of these bytes a run can take (length at most room), ending at a character's end.
std::size_t WholeCharacters(const char *utf8, std::size_t length, std::size_t room) {
    if (length <= room) return length;
    std::size_t take = room;
    while (take > 0 && (static_cast<uint8_t>(utf8[take]) & 0xC0) == 0x80) --take;
    return take;
}

}  // namespace

void PutLaidOut(DocumentRead *run, std::string_view text, uint64_t characters, uint64_t *stoppedAt) {
    *stoppedAt = UINT64_MAX;
    const char *at = text.data();
    std::size_t left = text.size();
    run->extraCharacters += static_cast<int64_t>(characters) - static_cast<int64_t>(left);
    while (left > 0) {
        const auto placed = static_cast<uint64_t>(at - text.data());
        if (run->textUsed == 0 && left > TextRunBytes) {
            // A whole run within the text: handed over from where it lies.
            std::size_t take = WholeCharacters(at, left, TextRunBytes);
            if (take == 0) take = TextRunBytes;  // no character's end: bytes no run routine gives
            HandOver(run, at, take);
            at += take;
            left -= take;
            if (Cancelled(run) || run->stopped) {
                *stoppedAt = placed + take;
                return;
            }
            continue;
        }
        std::size_t take = WholeCharacters(at, left, TextRunBytes - run->textUsed);
        std::memcpy(run->text + run->textUsed, at, take);
        run->textUsed += static_cast<uint32_t>(take);
        at += take;
        left -= take;
        if (left == 0) break;
        FlushText(run);
        if (Cancelled(run) || run->stopped) {
            *stoppedAt = placed + take;
            return;
        }
    }
    run->afterBlank = TextPosition(run);
}

}  // namespace xmlsift_text
