#include "encoding_choice.h"
#include "utf8_sequence.h"

#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <unordered_map>


namespace xmlsift_text {
namespace {

enum class Declaration { None, Named, NotClosed, EndsInside };

// The declaration as the filter reads it, read here too because the host
// decides to convert before the filter opens (a converted document is the
// filter's input), and reports the name of UTF-32 documents, which the filter
// does not read: "xml" at bytes 2 to 4, then bytes up to a ">" within
// DeclarationBytes; in them the first "encoding", the first quotation mark of
// either kind after it, and the value up to the next one.
Declaration ReadDeclaration(std::string_view bytes, bool whole, std::string *value) {
    constexpr std::size_t LastCloseAt = DeclarationBytes - 1;
    if (bytes.size() < 5 || bytes.substr(2, 3) != "xml") return Declaration::None;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = 5; i < bytes.size() && i <= LastCloseAt; ++i) {
        if (bytes[i] == '>') {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos)
        return whole && bytes.size() <= LastCloseAt ? Declaration::EndsInside : Declaration::NotClosed;
    std::string_view stored = bytes.substr(2, close - 2);
    std::size_t at = stored.find("encoding");
    if (at == std::string_view::npos) return Declaration::None;
    std::size_t open = stored.find_first_of("\"'", at);
    if (open == std::string_view::npos) return Declaration::None;
    std::size_t end = stored.find_first_of("\"'", open + 1);
    if (end == std::string_view::npos) return Declaration::None;
    value->assign(stored.substr(open + 1, end - open - 1));
    return Declaration::Named;
}

// Code units of 2 or 4 bytes as bytes, for reading a declaration written in
// UTF-16 or UTF-32: an ASCII unit becomes its byte, any other 0xFF.
std::string Narrow(std::string_view bytes, std::size_t unit, bool bigEndian) {
    std::string narrow;
    narrow.reserve(bytes.size() / unit);
    for (std::size_t i = 0; i + unit <= bytes.size(); i += unit) {
        uint32_t value = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            auto byte = static_cast<unsigned char>(bytes[bigEndian ? i + k : i + unit - 1 - k]);
            value = value << 8 | byte;
        }
        narrow.push_back(value < 0x80 ? static_cast<char>(value) : '\xFF');
    }
    return narrow;
}

std::string Lower(std::string_view name) {
    std::string lower(name);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool IsUtf8Name(std::string_view name) {
    std::string lower = Lower(name);
    return lower == "utf-8" || lower == "utf8";
}

// Whether an encoding writes ASCII as ASCII, as one whose name a declaration
// read byte by byte can carry must.
bool TestAsciiCompatible(const std::string &name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    static constexpr char Sample[] = "<?xml version=\"1.0\" encoding=\"x\"?>\n<a b='c'>&#38;</a>";
    char in[sizeof Sample];
    std::memcpy(in, Sample, sizeof Sample);
    char out[4 * sizeof Sample];
    char *inPtr = in, *outPtr = out;
    std::size_t inLeft = sizeof Sample - 1, outLeft = sizeof out;
    std::size_t status = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return status != static_cast<std::size_t>(-1) && inLeft == 0 &&
           std::string_view(out, sizeof out - outLeft) == std::string_view(Sample, sizeof Sample - 1);
}

// What iconv answers about a name, remembered by the thread for the
// documents that follow (opening a converter costs more than a small
// document): which 0 (known) or 1 (writes ASCII as ASCII).
template <class Test>
bool Remembered(const std::string &name, int which, Test test) {
    thread_local std::unordered_map<std::string, bool> answers[2];
    auto found = answers[which].find(name);
    if (found != answers[which].end()) return found->second;
    bool answer = test();
    if (answers[which].size() < 256) answers[which].emplace(name, answer);
    return answer;
}

bool AsciiCompatible(const std::string &name) {
    return Remembered(name, 1, [&] { return TestAsciiCompatible(name); });
}

bool TestIconvKnows(const std::string &name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

// Bytes that are not UTF-8 and not one well-formed multi-byte sequence among
// them: legacy text written without a declaration. A sequence cut off where
// head ends (and the document does not) counts as neither.
bool LooksLegacy(std::string_view head, bool whole) {
    bool illFormed = false;
    std::size_t i = 0;
    while (i < head.size()) {
        if (static_cast<unsigned char>(head[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 1;
        if (Utf8Sequence(head, i, bad) != 0) return false;  // one well-formed sequence: UTF-8
        if (!whole && Utf8CutShort(head, i, bad)) break;    // cut off by the head
        illFormed = true;
        i += bad;
    }
    return illFormed;
}

}  // namespace

bool IconvKnows(const std::string &name) {
    // An empty name would be the locale's own; "//" adds iconv's options.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    return Remembered(name, 0, [&] { return TestIconvKnows(name); });
}


EncodingChoice ChooseEncoding(std::string_view head, bool whole, const std::string &forced,
                              const std::function<bool()> &filterKnowsName) {
    EncodingChoice choice;
    auto byte = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100u; };
    // UTF-32, which the filter does not read, by its mark or by a "<" as the
    // first code unit; FF FE 00 00 is taken for UTF-32, not UTF-16 and a 0.
    bool utf32Be = byte(0) == 0 && byte(1) == 0 && ((byte(2) == 0xFE && byte(3) == 0xFF) || (byte(2) == 0 && byte(3) == 0x3C));
    bool utf32Le = ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0x3C && byte(1) == 0)) && byte(2) == 0 && byte(3) == 0;
    if ((utf32Be || utf32Le) && forced.empty()) {
        std::string narrow = Narrow(head, 4, utf32Be);
        std::string_view view = narrow;
        if (!view.empty() && view[0] == '\xFF') view.remove_prefix(1);  // the mark
        std::string value;
        if (ReadDeclaration(view, whole, &value) == Declaration::Named) {
            choice.hasDeclared = true;
            choice.declared = value;
        }
        choice.convert = true;
        choice.from = utf32Be ? "UTF-32BE" : "UTF-32LE";
        choice.used = utf32Be ? "utf-32be" : "utf-32le";
        return choice;
    }
    bool utf8Mark = byte(0) == 0xEF && ((byte(1) == 0xBB && byte(2) == 0xBF) || (byte(1) == 0xBF && byte(2) == 0xBE));
    bool beMark = byte(0) == 0xFE && byte(1) == 0xFF;
    bool leMark = byte(0) == 0xFF && byte(1) == 0xFE;
    bool mark = utf8Mark || beMark || leMark;
    if (!mark) {
        choice.utf16WithoutMark = (byte(0) == 0x3C && byte(1) == 0 && byte(2) == 0x3F && byte(3) == 0) ||
                                  (byte(0) == 0 && byte(1) == 0x3C && byte(2) == 0 && byte(3) == 0x3F);
    }
    std::string narrow;
    std::string_view declaration = head;
    if (utf8Mark) {
        declaration = head.substr(3);
    } else if (beMark || leMark) {
        narrow = Narrow(head.substr(2), 2, beMark);
        declaration = narrow;
    } else if (choice.utf16WithoutMark) {
        narrow = Narrow(head, 2, byte(0) == 0);
        declaration = narrow;
    }
    std::string value;
    Declaration found = ReadDeclaration(declaration, whole, &value);
    if (found == Declaration::Named) {
        choice.hasDeclared = true;
        choice.declared = value;
    }
    choice.endsInDeclaration = found == Declaration::EndsInside && !mark && !choice.utf16WithoutMark;

    if (!forced.empty()) {
        choice.convert = true;
        choice.from = forced;
        choice.used = Lower(forced);
        return choice;
    }
    if (mark || choice.utf16WithoutMark) return choice;  // the filter decides
    if (found != Declaration::Named) {
        if (found == Declaration::None && LooksLegacy(head, whole)) {
            choice.convert = true;
            choice.from = "WINDOWS-1252";
            choice.used = "windows-1252";
            choice.warnings.push_back("no encoding declared and the text is not UTF-8: read as windows-1252 "
                                      "(the encoding option reads it otherwise)");
        }
        return choice;
    }
    if (IsUtf8Name(value) || filterKnowsName()) return choice;
    bool known = IconvKnows(value);
    if (known && AsciiCompatible(value)) {
        choice.convert = true;
        choice.from = value;
        choice.used = Lower(value);
        return choice;
    }
    choice.warnings.push_back(known ? "the declared encoding \"" + value +
                                          "\" does not write its declaration in single bytes, as this "
                                          "document does: read as UTF-8"
                                    : "the declared encoding \"" + value + "\" is not known: read as UTF-8");
    return choice;
}

}  // namespace xmlsift_text
