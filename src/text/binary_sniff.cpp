#include "binary_sniff.h"

#include <algorithm>
#include <cctype>

namespace xmlsift_text {
namespace {

// How far a NUL is looked for: a binary format shows one in its header,
// before any "<" as a rule. After the first markup a NUL is damage in a
// document (a file with holes), not a sign that it is no document at all.
constexpr std::size_t NulWindowBytes = 4096;

struct Signature {
    std::string_view bytes;
    const char *what;
};

// Formats often handed to an XML tool by mistake. A ZIP archive is most
// often an office document or an e-book, whose XML is inside it.
constexpr Signature Signatures[] = {
    {std::string_view("\x7f" "ELF", 4), "an ELF executable"},
    {std::string_view("\x89PNG\r\n\x1a\n", 8), "PNG image data"},
    {std::string_view("\xff\xd8\xff", 3), "JPEG image data"},
    {std::string_view("GIF87a", 6), "GIF image data"},
    {std::string_view("GIF89a", 6), "GIF image data"},
    {std::string_view("%PDF-", 5), "a PDF document"},
    {std::string_view("PK\x03\x04", 4),
     "a ZIP archive; an office document or an e-book keeps its XML inside: unzip -l FILE lists it, "
     "unzip -p FILE word/document.xml prints one part"},
    {std::string_view("PK\x05\x06", 4), "an empty ZIP archive"},
};

// An encoding of two- or four-byte units, where a NUL is an ordinary byte.
bool WideUnits(std::string_view head, const EncodingChoice &choice) {
    for (const std::string *name : {&choice.used, &choice.from}) {
        std::string lower(*name);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("16") != std::string::npos || lower.find("32") != std::string::npos ||
            lower.find("ucs") != std::string::npos)
            return true;
    }
    if (choice.utf16WithoutMark) return true;
    // A byte-order mark, or "<" in UTF-16 or UTF-32 of either order.
    static constexpr std::string_view Starts[] = {
        std::string_view("\xff\xfe", 2), std::string_view("\xfe\xff", 2), std::string_view("\0\0\xfe\xff", 4),
        std::string_view("<\0", 2),      std::string_view("\0<", 2),      std::string_view("\0\0\0<", 4),
    };
    return std::any_of(std::begin(Starts), std::end(Starts),
                       [&](std::string_view start) { return head.substr(0, start.size()) == start; });
}

}  // namespace

std::string NotXmlWarning(std::string_view head, const EncodingChoice &choice) {
    for (const Signature &signature : Signatures)
        if (head.substr(0, signature.bytes.size()) == signature.bytes)
            return std::string("not XML (it looks like ") + signature.what + ")";
    std::string_view before = head.substr(0, NulWindowBytes);
    before = before.substr(0, before.find('<'));
    std::size_t nul = before.find('\0');
    if (nul != std::string_view::npos && !WideUnits(head, choice))
        return "not XML (it has a NUL byte at offset " + std::to_string(nul) + ": binary data, not text)";
    return "";
}

}  // namespace xmlsift_text
