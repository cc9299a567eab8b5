#include "restart_points.h"

#include <algorithm>
#include <cstring>
#include <iconv.h>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace xmlsift_text {
namespace {

const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

std::string Key(const std::string &name) {
    std::string key;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return key;
}

bool StartsWith(const std::string &text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The UTF-8 iconv gives for bytes (up to the first fault), a leading mark
// left out, and after it the number of bytes it did not take; `ok` false
// when the name is unknown.
std::string Decode(const std::string &name, const uint8_t *bytes, std::size_t length, bool *ok) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    *ok = cd != NoConverter;
    if (!*ok) return {};
    std::string in(reinterpret_cast<const char *>(bytes), length);
    std::string out(4 * length + 16, '\0');
    char *inPtr = in.data(), *outPtr = out.data();
    std::size_t inLeft = in.size(), outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    if (StartsWith(out, "\xEF\xBB\xBF")) out.erase(0, 3);
    return out + '\0' + std::to_string(inLeft);
}

// UTF-16 and UTF-32 without a byte order in the name read a mark once and
// keep what it said: named with the order iconv itself takes for this
// document, they have no state and restart at any unit.
ConversionPlan WithByteOrder(const std::string &name, std::size_t unit, const char *little, const char *big,
                             const uint8_t *head, std::size_t headLength) {
    std::size_t length = std::min<std::size_t>(headLength, 256) / unit * unit;
    bool ok = false;
    std::string bare = Decode(name, head, length, &ok);
    for (const char *ordered : {little, big}) {
        bool known = false;
        if (Decode(ordered, head, length, &known) == bare && known) return {ordered, unit, RestartRule::AnyUnit};
    }
    return {name, unit, RestartRule::StartOnly};
}

// What an encoder into the set writes when reset after one character: the
// sets with shift state write their way back to the initial one (SO/SI sets
// the SI byte alone).
RestartRule AskIconv(const std::string &name) {
    thread_local std::unordered_map<std::string, RestartRule> answers;
    auto found = answers.find(name);
    if (found != answers.end()) return found->second;
    RestartRule rule = RestartRule::AfterPunctuation;
    iconv_t cd = iconv_open(name.c_str(), "UTF-8");
    if (cd != NoConverter) {
        // A CJK ideograph, a Hangul syllable, hiragana, Latin, Cyrillic, Hebrew.
        for (const char *sample : {"\xE4\xB8\x80", "\xEA\xB0\x80", "\xE3\x81\x82", "\xC3\xA9", "\xD0\x96", "\xD7\x90"}) {
            char in[8], out[32];
            std::strcpy(in, sample);
            char *inPtr = in, *outPtr = out;
            std::size_t inLeft = std::strlen(in), outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) continue;
            char *resetAt = outPtr;
            iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
            std::string_view reset(resetAt, static_cast<std::size_t>(outPtr - resetAt));
            if (reset.empty()) continue;
            rule = reset == "\x0F" ? RestartRule::Unshifted : RestartRule::StartOnly;
            if (rule == RestartRule::StartOnly) break;
        }
        iconv_close(cd);
    }
    if (answers.size() < 256) answers.emplace(name, rule);
    return rule;
}

}  // namespace

ConversionPlan PlanConversion(const std::string &name, const uint8_t *head, std::size_t headLength) {
    const std::string key = Key(name);
    const bool ordered = key.size() > 2 && (key.ends_with("LE") || key.ends_with("BE"));
    for (auto [prefix, unit, little, big] :
         {std::tuple{"UTF16", 2, "UTF-16LE", "UTF-16BE"}, std::tuple{"UCS2", 2, "UCS-2LE", "UCS-2BE"},
          std::tuple{"UNICODE", 2, "UNICODELITTLE", "UNICODEBIG"}, std::tuple{"UTF32", 4, "UTF-32LE", "UTF-32BE"},
          std::tuple{"UCS4", 4, "UCS-4LE", "UCS-4BE"}, std::tuple{"WCHART", 4, "UCS-4LE", "UCS-4BE"}}) {
        if (!StartsWith(key, prefix)) continue;
        const auto size = static_cast<std::size_t>(unit);
        if (ordered || key == "UNICODELITTLE" || key == "UNICODEBIG") return {name, size, RestartRule::AnyUnit};
        return WithByteOrder(name, size, little, big, head, headLength);
    }
    if (key.find("UTF7") != std::string::npos) return {name, 1, RestartRule::Utf7Direct};
    if (key.find("2022KR") != std::string::npos) return {name, 1, RestartRule::Unshifted};
    if (key.find("2022") != std::string::npos) return {name, 1, RestartRule::Designations};
    if (StartsWith(key, "HZ")) return {name, 1, RestartRule::StartOnly};
    return {name, 1, AskIconv(name)};
}

void ShiftTracker::Take(uint8_t byte) {
    constexpr uint8_t Esc = 0x1B, ShiftOut = 0x0E, ShiftIn = 0x0F;
    lastRestarts_ = false;
    if (!escape_.empty()) {
        if (byte >= 0x20 && byte <= 0x2F) {
            escape_.push_back(static_cast<char>(byte));
            return;
        }
        std::string_view middle = std::string_view(escape_).substr(1);
        escape_.clear();
        if (byte < 0x30 || byte > 0x7E) return;  // not an escape iconv would take
        if (middle == "(") {
            g0Ascii_ = byte == 'B';
        } else if (middle == "$" || middle == "$(") {
            g0Ascii_ = false;
        } else {
            designated_ = true;  // G1 to G3, a single shift, anything else
        }
        return;
    }
    if ((rule_ == RestartRule::Unshifted || rule_ == RestartRule::Designations) && byte == Esc) {
        escape_.push_back(static_cast<char>(byte));
        return;
    }
    if (byte == ShiftOut) {
        shifted_ = true;
    } else if (byte == ShiftIn) {
        shifted_ = false;
    }
    switch (rule_) {
    case RestartRule::AfterPunctuation:
    case RestartRule::Designations:
        lastRestarts_ = byte < 0x30;
        break;
    case RestartRule::Utf7Direct:
        lastRestarts_ = byte < 0x30 && std::strchr("+/&,", byte) == nullptr;
        break;
    default:
        lastRestarts_ = true;
    }
}

bool ShiftTracker::Initial() const {
    if (!escape_.empty()) return false;
    switch (rule_) {
    case RestartRule::AnyUnit:
        return true;
    case RestartRule::AfterPunctuation:
    case RestartRule::Utf7Direct:
        return lastRestarts_;
    case RestartRule::Unshifted:
        return !shifted_;
    case RestartRule::Designations:
        return lastRestarts_ && g0Ascii_ && !shifted_ && !designated_;
    case RestartRule::StartOnly:
        break;
    }
    return false;
}

}  // namespace xmlsift_text
