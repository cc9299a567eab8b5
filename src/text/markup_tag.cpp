/*
 * Reads tags and attribute values straight from the document's bytes. TagName finds where a name
 * ends, AttributeCursor starts from that point, and each Next moves one position forward and fills
 * in the next name and its raw value. Those results are views into the caller's tag, so its bytes
 * must outlive them. References stay undecoded until AppendAttributeValue is run on a value.
 * CharacterReferenceValue does the numeric part of that decoding, and its 0 means "no character"
 * to its callers here.
 */
#include "markup_tag.h"

#include "charset_converter.h"

namespace xmlsift_text {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The cast matters: a byte from 0x80 up may be a negative char, which would index outside the
// 256-entry table.
bool EndsName(char c) { return NameEndBytes[static_cast<unsigned char>(c)]; }

// The character a reference names, or 0 when it names none known here.
uint32_t Referenced(std::string_view name) {
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    // A name without "#" gets 0 here too, so unknown names and bad numbers look alike to the
    // caller.
    return CharacterReferenceValue(name, ReferenceRules::Lenient);
}

}  // namespace

uint32_t CharacterReferenceValue(std::string_view ref, ReferenceRules rules) {
    const bool strict = rules == ReferenceRules::Strict;
    if (ref.size() < 2 || ref[0] != '#') return 0;
    // Under Strict, "#X41" is taken as decimal, and its "X" then fails the digit test.
    bool hex = ref[1] == 'x' || (!strict && ref[1] == 'X');
    std::size_t i = hex ? 2 : 1;
    if (i >= ref.size()) return 0;
    uint32_t value = 0;
    for (; i < ref.size(); ++i) {
        char c = ref[i];
        uint32_t digit = c >= '0' && c <= '9'           ? static_cast<uint32_t>(c - '0')
                         : hex && c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                         : hex && c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                                       : 99;
        // 99 stands for a byte that is no digit and fails in either base.
        if (digit >= (hex ? 16u : 10u)) return 0;
        value = value * (hex ? 16 : 10) + digit;
        // Testing after each digit keeps the value small enough that the next multiplication by 16
        // cannot overflow 32 bits, however many digits follow. "#x41" goes 4, then 4 * 16 + 1 =
        // 65.
        if (value > 0x10FFFF) return 0;
    }
    // Surrogates are halves of a UTF-16 pair, not characters.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    if (strict && (value == 0xFFFE || value == 0xFFFF)) return 0;
    return value;
}

std::string_view TagName(std::string_view tag) {
    std::size_t at = 0;
    if (at < tag.size() && tag[at] == '<') ++at;
    if (at < tag.size() && tag[at] == '/') ++at;
    std::size_t end = at;
    while (end < tag.size() && !EndsName(tag[end])) ++end;
    // For "</a:b>" at is 2 and end is 5, which gives "a:b" with its prefix.
    return tag.substr(at, end - at);
}

// Names are short: a plain loop beats a call to memchr.
std::size_t ColonOf(std::string_view qname) {
    for (std::size_t i = 0; i < qname.size(); ++i)
        if (qname[i] == ':') return i;
    return std::string_view::npos;
}

std::string_view PrefixOf(std::string_view qname) {
    std::size_t colon = ColonOf(qname);
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view LocalOf(std::string_view qname) {
    std::size_t colon = ColonOf(qname);
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

AttributeCursor::AttributeCursor(std::string_view tag) : tag_(tag) {
    std::string_view name = TagName(tag);
    // The name is a view into tag, so the pointer difference is the offset just after it: 5 for
    // "<name a='1'>". A tag without a name starts at its end, and Next then returns false at once.
    at_ = name.empty() ? tag.size() : static_cast<std::size_t>(name.data() + name.size() - tag.data());
}

bool AttributeCursor::Next(TagAttribute &attribute) {
    const std::size_t size = tag_.size();
    while (at_ < size) {
        char c = tag_[at_];
        if (IsSpace(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\'') {
            if (c == '"' || c == '\'') {  // a value with no name: stepped over whole
                // Stepping over the whole value keeps the words inside it from being read as
                // attribute names.
                std::size_t close = tag_.find(c, at_ + 1);
                at_ = close == std::string_view::npos ? size : close + 1;
            } else {
                ++at_;
            }
            continue;
        }
        // The byte here ends no name, so the name has at least one byte and the walk moves on.
        std::size_t nameStart = at_;
        while (at_ < size && !EndsName(tag_[at_])) ++at_;
        std::string_view name = tag_.substr(nameStart, at_ - nameStart);
        std::size_t look = at_;
        while (look < size && IsSpace(tag_[look])) ++look;
        // Only look has passed the blanks; at_ still stands after the name, so the next word is
        // read as a name of its own.
        if (look >= size || tag_[look] != '=') continue;  // a name alone
        ++look;
        while (look < size && IsSpace(tag_[look])) ++look;
        if (look >= size) {
            at_ = size;
            return false;
        }
        char quote = tag_[look];
        std::size_t valueStart, valueEnd;
        if (quote == '"' || quote == '\'') {
            valueStart = look + 1;
            // Only the same quote closes the value, so it may hold ">" or the other quote. Without
            // a closing quote it runs to the tag's end.
            std::size_t close = tag_.find(quote, valueStart);
            valueEnd = close == std::string_view::npos ? size : close;
            at_ = close == std::string_view::npos ? size : close + 1;
        } else {  // unquoted, as imperfect documents write it
            // A "/" does not end an unquoted value: href=a/b> gives "a/b".
            valueStart = look;
            valueEnd = look;
            while (valueEnd < size && !IsSpace(tag_[valueEnd]) && tag_[valueEnd] != '>') ++valueEnd;
            at_ = valueEnd;
        }
        attribute.name = name;
        attribute.value = tag_.substr(valueStart, valueEnd - valueStart);
        return true;
    }
    return false;
}

void AppendAttributeValue(std::string_view value, std::string &out, ReferenceText *declared) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '&') {
            std::size_t semicolon = value.find(';', i + 1);
            // The limit allows 11 bytes between "&" and ";", and "#x10FFFF" needs 8. A stray "&"
            // far from any semicolon is thus left as text.
            if (semicolon != std::string_view::npos && semicolon - i <= 12) {
                if (uint32_t cp = Referenced(value.substr(i + 1, semicolon - i - 1))) {
                    AppendUtf8(out, cp);
                    // The loop's own ++i then steps past the semicolon.
                    i = semicolon;
                    continue;
                }
            }
            // Declared names may have up to 64 bytes and are asked for only after the built-in
            // ones fail. Numeric references are not passed on. The semicolon lies after i, so
            // value[i + 1] exists.
            if (declared != nullptr && semicolon != std::string_view::npos && semicolon - i <= 65 &&
                value[i + 1] != '#' && declared->Append(value.substr(i + 1, semicolon - i - 1), out)) {
                i = semicolon;
                continue;
            }
        }
        // Only characters written directly become blanks; a line end written as "&#10;" was
        // appended above and stays one. An "&" that was not decoded is copied here, and the bytes
        // after it follow as ordinary text.
        out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    }
}

}  // namespace xmlsift_text
