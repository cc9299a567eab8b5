// The host's own work on a range reading, done by the reading's thread: the
// text the read's routines make of the filter's calls, so that the join
// hands it over instead of making the calls itself.
//
// Why a range's text is the serial text: in the lines layout, a checkpoint
// follows a paragraph break, whose line end leaves the host in one state
// whatever came before (the converter holding nothing back, no blank owed),
// but for the converter's character set, which the mark keeps, and the
// count of open elements, which the mark says what the stretch does to. The
// declared entities are the read's own when the join decided: a stretch in
// which a reference expands is the join's, and an earlier warning's
// absence shows in a warning of the range's, which makes its stretch the
// join's too. From two such states the same calls give the same bytes and
// characters. Text runs end where the text alone says (each holds
// every whole character that fits), so where the run boundaries fall is the
// join's to find. Calls whose effect reaches past the text (warnings,
// properties, packets, codes, failures, the data's end, markup) are not
// followed: a stretch with any of them is made by the join as before.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "range_reading.h"

namespace xmlsift_text {

class RangeHost {
public:
    // entities: the read's declared ones when the join decided, or null;
    // reports: whether the reading takes the markup report (else the host takes none either).
    RangeHost(const DocumentRead &prepared, const DocumentEntities *entities, bool reports, Reading *reading);
    ~RangeHost();
    RangeHost(const RangeHost &) = delete;
    RangeHost &operator=(const RangeHost &) = delete;

    // The filter's calls the host's text follows from.
    void Char(uint16_t ch);
    void Special(uint16_t code);
    void Break(uint16_t kind);
    void Charset(uint32_t charset);
    void Run(const VwTextRun *textRun);
    // A markup report: the lines layout's count of open elements and the
    // declared entities' references (one that expands is the join's).
    void Markup(const VwMarkupReport *report);
    // Any other call: the stretch up to the next checkpoint is the join's.
    void Other() { whole_ = false; }
    // No more text: the reading has gone on far past its range without a
    // checkpoint (inside markup that does not end), where its text would
    // only take memory; the rest is the join's.
    void Off() {
        whole_ = false;
        off_ = true;
    }
    [[nodiscard]] bool On() const { return !off_; }
    // At a checkpoint: the reading's mark.
    void Mark();

private:
    void Reset();

    std::unique_ptr<DocumentRead> run_;
    FilterEntries entries_;
    std::array<VwRoutine, VW_EMIT_TEXT_RUN + 1> routines_{};
    Reading *reading_;
    bool whole_ = false;  // the calls since the last mark were all followed, from a checkpoint's state
    bool off_ = false;
    uint64_t lowest_ = OpenBase;  // the count of open elements at its lowest since the last mark
};

// Whether a read is in the state every mark stands for, with this character
// set's converter, so that a reading's text from the mark on is its own.
// markup: whether the read takes the markup report.
[[nodiscard]] bool AtMark(DocumentRead *run, const HostMark &mark, bool markup);

// A range's text handed over as the read's routines would have, from a
// mark (at text position `from`, characters `characters` there) on. On a
// stop asked in the middle, how far into the text the run that asked it
// took the read (see JoinedRead::Lay).
void PutLaidOut(DocumentRead *run, std::string_view text, uint64_t characters, uint64_t *stoppedAt);

}  // namespace xmlsift_text
