// A tag's name and attributes, read from its UTF-8 bytes as the document
// writes them ("<name a='1' b=\"2\">", "</name>", "<name/>"). Nothing is
// allocated: the cursor walks the bytes once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace xmlsift_text {

// The bytes that end a name: blanks, "/", ">", "=" and the quotes.
inline constexpr auto NameEndBytes = [] {
    std::array<bool, 256> ends{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '/', '>', '=', '"', '\''}) ends[c] = true;
    return ends;
}();

// The name after "<" or "</", up to a blank, "/", ">" or the end.
std::string_view TagName(std::string_view tag);

// The code point of a character reference's text between "&" and ";"
// ("#65", "#x41"), or 0 for one that names no character. Attribute values
// the layout shows are read leniently ("#X41", U+FFFE and U+FFFF taken);
// the replacement text of declared entities by XML's rules.
enum class ReferenceRules { Lenient, Strict };
uint32_t CharacterReferenceValue(std::string_view ref, ReferenceRules rules);

// The part before ":" of a qualified name ("" when it has none), and the part after.
std::string_view PrefixOf(std::string_view qname);
std::string_view LocalOf(std::string_view qname);

struct TagAttribute {
    std::string_view name;
    std::string_view value;  // as written, references not decoded
};

// The attributes of a start or empty-element tag, in order. Bytes that make
// no attribute (a name without "=", a stray quote) are stepped over.
class AttributeCursor {
public:
    explicit AttributeCursor(std::string_view tag);
    bool Next(TagAttribute &attribute);

private:
    std::string_view tag_;
    std::size_t at_;
};

// The text of references to names the document declared.
class ReferenceText {
public:
    virtual ~ReferenceText() = default;
    // Appends the text of "&name;" to out; false when it stays as written.
    virtual bool Append(std::string_view name, std::string &out) = 0;
};

// A value with its references decoded (the five entities, decimal and
// hexadecimal character references, and with declared, those it knows; any
// other stays as written) and its tabs and line ends made blanks, as XML
// normalises attribute values.
void AppendAttributeValue(std::string_view value, std::string &out, ReferenceText *declared = nullptr);

// A hash of the bytes of a name or a namespace (FNV-1a): names are compared
// by it, so that what is remembered of them stays small.
inline uint64_t NameHashOf(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return hash;
}

// TagName with its NameHashOf, found in the same walk over its bytes: a
// tag's name is walked once, inline. Its ":" is looked for only when the
// name is not known yet (PrefixOf).
struct TagNameParts {
    std::string_view qname;
    uint64_t hash;
};
inline TagNameParts ScanTagName(std::string_view tag) {
    const char *at = tag.data(), *end = tag.data() + tag.size();
    if (at < end && *at == '<') ++at;
    if (at < end && *at == '/') ++at;
    const char *name = at;
    uint64_t hash = NameHashOf({});
    for (; at < end && !NameEndBytes[static_cast<uint8_t>(*at)]; ++at)
        hash = (hash ^ static_cast<uint8_t>(*at)) * 1099511628211ull;
    return {std::string_view(name, static_cast<std::size_t>(at - name)), hash};
}

}  // namespace xmlsift_text
