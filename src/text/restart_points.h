// Where a conversion through iconv may start again. iconv cannot copy its
// state, so a restart point is a place where the converter is known to be
// in its initial state: resetting it there and converting on gives the same
// text as the conversion that passed it. Which places qualify depends on the
// encoding:
// - UTF-16, UTF-32 and their kin (their byte order made explicit, see
//   PlanConversion): every code-unit boundary iconv stops at.
// - Single- and multi-byte encodings without shift state: just after a byte
//   below 0x30 (controls, space, punctuation). No multi-byte set uses such a
//   byte inside a sequence, and the converters that hold a letter back for a
//   combining mark (CP1255, CP1258, TCVN, Big5-HKSCS, the JIS X 0213 sets)
//   give it out before such a byte, so nothing is pending there.
// - UTF-7: the same bytes, less those of base64 and the shift ("+", "/", and
//   "&", "," of the IMAP form): such a byte leaves base64, whatever came
//   before.
// - Sets shifted by SO/SI (ISO-2022-KR, the stateful EBCDIC sets): any
//   boundary in the unshifted state, tracked from the SO and SI bytes iconv
//   took (no character of these sets contains either byte).
// - ISO-2022-JP and its kin: a byte below 0x30 while ASCII is designated
//   into G0, nothing is shifted and no other set was ever designated (the
//   other designations persist, and replaying them is not known to be
//   sound).
// - Any other encoding with shift state (HZ, ISO-2022-CN once designated,
//   whatever iconv says resets with bytes): the start only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xmlsift_text {

enum class RestartRule { AnyUnit, AfterPunctuation, Utf7Direct, Unshifted, Designations, StartOnly };

struct ConversionPlan {
    std::string from;       // the iconv name converted from
    std::size_t unit = 1;   // bytes per code unit: an invalid unit is skipped whole
    RestartRule rule = RestartRule::AfterPunctuation;
};

// name: the encoding asked for; head: the document's first bytes (at least 4
// when it has them), for the byte-order mark of UTF-16 or UTF-32 unmarked.
ConversionPlan PlanConversion(const std::string &name, const uint8_t *head, std::size_t headLength);

// Follows the bytes iconv has taken whole and tells whether the converter is
// in its initial state after them.
class ShiftTracker {
public:
    explicit ShiftTracker(RestartRule rule) : rule_(rule) {}
    void Take(uint8_t byte);
    bool Initial() const;
    // A byte iconv refused: an escape it was part of does not count.
    void Refused() { escape_.clear(); }

private:
    RestartRule rule_;
    bool shifted_ = false;
    bool lastRestarts_ = true;  // the last byte taken may end at a restart point
    bool g0Ascii_ = true;
    bool designated_ = false;   // a set other than G0 was designated: never initial again
    std::string escape_;        // an escape sequence being read
};

}  // namespace xmlsift_text
