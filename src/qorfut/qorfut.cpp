// qorfut: an XMP packet handed over by the filter becomes document
// properties. The packet arrives as a range object (a HostInput over the
// packet's bytes in the document's own encoding, or in UTF-8 from a host that
// decodes them); it is read whole, brought to UTF-8 when it is UTF-16, parsed
// with exempi and walked node by node.
// Every leaf property goes to the host's PutProperty routine (id 51, slot 64):
// one call per simple property, per array item and per struct field, with
// qualifiers such as xml:lang left out, and the items of a language
// alternative as the packet has them.
//
// The library must never bring down its host: a hostile range (failing or
// over-reporting reads, endless data), a malformed packet or a failing
// allocation ends the call, having reported what it could and, through the
// host's ReportCode routine (slot 25), why the rest is missing.
#include "qorfut.h"

#include <exempi/xmp.h>
#include <iconv.h>
#include <expat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cxxabi.h>
#include <iostream>
#include <mutex>
#include <new>
#include <streambuf>
#include <string>
#include <string_view>

namespace {

// A packet larger than this is cut off here: XMP packets run to kilobytes,
// and a range that never ends must not exhaust the host's memory.
constexpr size_t MaxPacketBytes = size_t{4} << 20;
// The toolkit parses recursively and holds the whole tree: packets nest a few
// levels deep, and a deeper one would exhaust the stack.
constexpr int MaxPacketDepth = 256;
constexpr uint32_t ReadChunkBytes = 64u << 10;
// The toolkit's parser takes time quadratic in the nodes of a packet (80000
// attributes keep it busy for most of a minute); real packets have a few
// hundred elements and attributes.
constexpr int MaxPacketNodes = 10000;

// The toolkit writes its complaints about a packet to std::cerr. While this
// library calls it, the thread's messages are dropped; every other write to
// std::cerr goes on to standard error as before.
thread_local bool dropToolkitMessages = false;

class ToolkitMessages : public std::streambuf {
public:
    explicit ToolkitMessages(std::streambuf *original) : original_(original) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char *text, std::streamsize count) override {
        if (dropToolkitMessages || original_ == nullptr) return count;
        return original_->sputn(text, count);
    }
    int sync() override { return dropToolkitMessages || original_ == nullptr ? 0 : original_->pubsync(); }

private:
    std::streambuf *original_;
};

struct DroppedMessages {
    DroppedMessages() { dropToolkitMessages = true; }
    ~DroppedMessages() { dropToolkitMessages = false; }
    DroppedMessages(const DroppedMessages &) = delete;
    DroppedMessages &operator=(const DroppedMessages &) = delete;
};

bool ToolkitReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // Never destroyed: std::cerr is flushed at exit after this library's
        // own statics are gone (the library is linked never to be unloaded).
        static ToolkitMessages *messages = new ToolkitMessages(std::cerr.rdbuf());
        std::cerr.rdbuf(messages);
        DroppedMessages dropped;
        ready = xmp_init();
    });
    return ready;
}

// Reads the range until a read reports no bytes or fails, at most MaxPacketBytes;
// *cut tells whether the cap was reached. A read that reports more bytes than
// were asked for is taken at the size asked.
std::string ReadRange(HostInput *range, bool *cut) {
    std::string bytes;
    *cut = false;
    if (range == nullptr || range->IoRead == nullptr) return bytes;
    while (bytes.size() < MaxPacketBytes) {
        const size_t room = MaxPacketBytes - bytes.size();
        const uint32_t ask = room < ReadChunkBytes ? static_cast<uint32_t>(room) : ReadChunkBytes;
        const size_t at = bytes.size();
        bytes.resize(at + ask);
        uint32_t count = 0;
        const int32_t status =
            range->IoRead(range, reinterpret_cast<uint8_t *>(bytes.data() + at), ask, &count);
        if (status != 0) count = 0;
        if (count > ask) count = ask;
        bytes.resize(at + count);
        if (status != 0 || count == 0) return bytes;
    }
    // Not read further: a range that fills the cap is taken to go on beyond it.
    *cut = true;
    return bytes;
}

enum class Utf16 { No, LittleEndian, BigEndian };

// The filter passes a UTF-16 document's packet in UTF-16, starting at the
// header's "<" (after any byte-order mark). Recognised by a byte-order mark,
// else by where the zero bytes of the leading ASCII markup stand.
Utf16 DetectUtf16(std::string_view bytes) {
    if (bytes.size() < 2) return Utf16::No;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return Utf16::LittleEndian;
    if (b0 == 0xFE && b1 == 0xFF) return Utf16::BigEndian;
    size_t zeroEven = 0, zeroOdd = 0;
    const size_t probe = bytes.size() < 64 ? bytes.size() & ~size_t{1} : 64;
    for (size_t i = 0; i < probe; ++i) {
        if (bytes[i] != 0) continue;
        if (i % 2 == 0) ++zeroEven;
        else ++zeroOdd;
    }
    const size_t pairs = probe / 2;
    if (zeroOdd * 4 >= pairs * 3 && zeroEven == 0) return Utf16::LittleEndian;
    if (zeroEven * 4 >= pairs * 3 && zeroOdd == 0) return Utf16::BigEndian;
    return Utf16::No;
}

// UTF-16 to UTF-8 through iconv. The filter's range ends one byte into the
// trailer's ">": that code unit is completed; any other odd byte is dropped.
// A sequence iconv rejects (a lone surrogate) becomes U+FFFD.
bool Utf16ToUtf8(std::string bytes, Utf16 order, std::string *out) {
    if (bytes.size() % 2 != 0) {
        const char last = bytes.back();
        if (order == Utf16::LittleEndian && last == '>') bytes.push_back('\0');
        else if (order == Utf16::BigEndian && last == '\0') bytes.push_back('>');
        else bytes.pop_back();
    }
    iconv_t cd = iconv_open("UTF-8", order == Utf16::LittleEndian ? "UTF-16LE" : "UTF-16BE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->clear();
    char *in = bytes.data();
    size_t inLeft = bytes.size();
    char chunk[4096];
    bool ok = true;
    while (inLeft > 0) {
        char *dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t done = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out->append(chunk, sizeof chunk - dstLeft);
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (errno == EILSEQ && inLeft >= 2) {
            out->append("\xEF\xBF\xBD");
            in += 2;
            inLeft -= 2;
            continue;
        }
        // EINVAL: an incomplete sequence (a high surrogate) at the end; or an
        // error iconv has no business giving: keep what was converted.
        ok = errno == EINVAL;
        break;
    }
    iconv_close(cd);
    return ok;
}

bool IsUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t more = 0;
        uint32_t min = 0, cp = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            more = 1, min = 0x80, cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, min = 0x800, cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, min = 0x10000, cp = lead & 0x07u;
        } else {
            return false;
        }
        if (bytes.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const auto trail = static_cast<unsigned char>(bytes[i + k]);
            if ((trail & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (trail & 0x3Fu);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// The toolkit writes a line to standard error for every packet it cannot
// parse. A host's error output is not ours to fill, so a packet that is not
// even well-formed XML is turned away here, before the toolkit sees it.
// (Well-formed packets with RDF faults still reach it.) Bytes that are not
// UTF-8, as in a packet of a single-byte document, are checked as Latin-1:
// the toolkit reads such bytes as single-byte characters too.
struct Screen {
    XML_Parser parser;
    int depth;
    int nodes;  // elements and attributes so far
    uint16_t verdict;  // 0, or the report code of the first fault found
};

void Stop(Screen *screen, uint16_t verdict) {
    if (screen->verdict == 0) screen->verdict = verdict;
    XML_StopParser(screen->parser, XML_FALSE);
}

void XMLCALL EnterElement(void *data, const XML_Char *, const XML_Char **attributes) {
    auto *screen = static_cast<Screen *>(data);
    if (++screen->depth > MaxPacketDepth) return Stop(screen, VW_REPORT_XMP_MALFORMED);
    ++screen->nodes;
    for (const XML_Char **a = attributes; *a != nullptr; a += 2) ++screen->nodes;
    if (screen->nodes > MaxPacketNodes) Stop(screen, VW_REPORT_XMP_TOO_MANY_NODES);
}

void XMLCALL LeaveElement(void *data, const XML_Char *) { --static_cast<Screen *>(data)->depth; }

void XMLCALL StartDoctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    Stop(static_cast<Screen *>(data), VW_REPORT_XMP_DOCTYPE);
}

// 0 when the toolkit may see the packet, else the report code of why not: not
// well-formed, nested deeper than MaxPacketDepth, more than MaxPacketNodes
// elements and attributes, or a document type declaration (which the toolkit
// refuses anyway, after reading it).
uint16_t ScreenPacket(const std::string &packet) {
    XML_Parser parser = XML_ParserCreateNS(IsUtf8(packet) ? "UTF-8" : "ISO-8859-1", ' ');
    if (parser == nullptr) return VW_REPORT_XMP_FAILED;
    Screen screen{parser, 0, 0, 0};
    XML_SetUserData(parser, &screen);
    XML_SetElementHandler(parser, EnterElement, LeaveElement);
    XML_SetStartDoctypeDeclHandler(parser, StartDoctype);
    const bool ok = XML_Parse(parser, packet.data(), static_cast<int>(packet.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (screen.verdict != 0) return screen.verdict;
    return ok ? 0 : VW_REPORT_XMP_MALFORMED;
}

// The property name from an iterator path: the whole path, so that a field
// of a struct or of an array item can be told from its neighbour's, without
// the index of its last step, so that the items of one array share a name.
// "dc:title[1]" gives dc:title, "xmpMM:DerivedFrom/stRef:instanceID" stays
// as it is, "xmpMM:History[2]/stEvt:action" too.
std::string_view PropertyName(std::string_view path) {
    while (!path.empty() && path.back() == ']') {
        const size_t open = path.rfind('[');
        if (open == std::string_view::npos) break;
        path.remove_suffix(path.size() - open);
    }
    return path;
}

// Owners of exempi's handles, freed on every way out.
struct XmpString {
    XmpStringPtr ptr = xmp_string_new();
    ~XmpString() {
        if (ptr != nullptr) xmp_string_free(ptr);
    }
    XmpString() = default;
    XmpString(const XmpString &) = delete;
    XmpString &operator=(const XmpString &) = delete;
};

struct Xmp {
    XmpPtr ptr = xmp_new_empty();
    ~Xmp() {
        if (ptr != nullptr) xmp_free(ptr);
    }
    Xmp() = default;
    Xmp(const Xmp &) = delete;
    Xmp &operator=(const Xmp &) = delete;
};

struct XmpIterator {
    XmpIteratorPtr ptr;
    explicit XmpIterator(XmpPtr xmp)
        : ptr(xmp_iterator_new(xmp, nullptr, nullptr,
                               static_cast<XmpIterOptions>(XMP_ITER_PROPERTIES | XMP_ITER_OMITQUALIFIERS))) {}
    ~XmpIterator() {
        if (ptr != nullptr) xmp_iterator_free(ptr);
    }
    XmpIterator(const XmpIterator &) = delete;
    XmpIterator &operator=(const XmpIterator &) = delete;
};

bool GetProperty(XmpPtr xmp, const char *schema, const std::string &path, XmpString *value) {
    return xmp_get_property(xmp, schema, path.c_str(), value->ptr, nullptr);
}

// The packet with every xml:lang value "x-default" (in any case) renamed,
// whatever quotes and blanks stand around it.
std::string WithoutDefaultLanguage(std::string packet) {
    static constexpr std::string_view Default = "x-default";
    static constexpr std::string_view StandIn = "x-unnamed";
    static_assert(Default.size() == StandIn.size());
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (size_t i = 1; i + Default.size() < packet.size(); ++i) {
        const char quote = packet[i - 1];
        if ((quote != '"' && quote != '\'') || packet[i + Default.size()] != quote) continue;
        size_t k = 0;
        while (k < Default.size() && lower(packet[i + k]) == Default[k]) ++k;
        if (k < Default.size()) continue;
        size_t at = i - 1;
        while (at > 0 && blank(packet[at - 1])) --at;
        if (at == 0 || packet[at - 1] != '=') continue;
        --at;
        while (at > 0 && blank(packet[at - 1])) --at;
        if (at < 4 || packet.compare(at - 4, 4, "lang") != 0) continue;
        packet.replace(i, StandIn.size(), StandIn);
    }
    return packet;
}

// The toolkit, while it parses, gives the one translation of a language
// alternative of two items (x-default and one language) the default's value.
// A second parse, of the packet with its x-default languages renamed, keeps
// that translation's own value: its item's path and that value, or an empty
// path when the alternative is no such pair or the toolkit left it alone.
struct Translation {
    std::string path;
    std::string value;
};

class LoneTranslations {
public:
    explicit LoneTranslations(const std::string &packet) : packet_(packet) {}

    Translation Of(XmpPtr xmp, const char *schema, const std::string &array) {
        XmpString values[2], languages[2];
        for (int i = 0; i < 2; ++i) {
            const std::string item = array + "[" + std::to_string(i + 1) + "]";
            if (values[i].ptr == nullptr || languages[i].ptr == nullptr || !GetProperty(xmp, schema, item, &values[i]) ||
                !GetProperty(xmp, schema, item + "/?xml:lang", &languages[i]))
                return {};
        }
        XmpString third;
        if (third.ptr == nullptr || GetProperty(xmp, schema, array + "[3]", &third)) return {};
        if (std::strcmp(xmp_string_cstr(values[0].ptr), xmp_string_cstr(values[1].ptr)) != 0) return {};
        const bool firstIsDefault = std::strcmp(xmp_string_cstr(languages[0].ptr), "x-default") == 0;
        const bool secondIsDefault = std::strcmp(xmp_string_cstr(languages[1].ptr), "x-default") == 0;
        if (firstIsDefault == secondIsDefault) return {};
        const int other = firstIsDefault ? 1 : 0;
        const std::string language = xmp_string_cstr(languages[other].ptr);
        XmpPtr renamed = Renamed();
        if (renamed == nullptr) return {};
        Translation found;
        int matches = 0;
        for (int i = 1; i <= 2; ++i) {
            const std::string item = array + "[" + std::to_string(i) + "]";
            XmpString value, itemLanguage;
            if (value.ptr == nullptr || itemLanguage.ptr == nullptr ||
                !GetProperty(renamed, schema, item + "/?xml:lang", &itemLanguage) ||
                language != xmp_string_cstr(itemLanguage.ptr) || !GetProperty(renamed, schema, item, &value))
                continue;
            found.value = xmp_string_cstr(value.ptr);
            ++matches;
        }
        if (matches != 1) return {};
        found.path = array + "[" + std::to_string(other + 1) + "]";
        return found;
    }

private:
    XmpPtr Renamed() {
        if (!parsed_) {
            parsed_ = true;
            const std::string packet = WithoutDefaultLanguage(packet_);
            if (renamed_.ptr != nullptr && !xmp_parse(renamed_.ptr, packet.data(), packet.size())) {
                xmp_free(renamed_.ptr);
                renamed_.ptr = nullptr;
            }
        }
        return renamed_.ptr;
    }

    const std::string &packet_;
    bool parsed_ = false;
    Xmp renamed_;
};

// Reports the packet's properties; returns 0, or the code of why it reported none.
uint16_t ReportProperties(const std::string &packet, VwPutPropertyProc put, VwHostValue user1,
                          VwHostValue user2) {
    if (const uint16_t verdict = ScreenPacket(packet); verdict != 0) return verdict;
    DroppedMessages dropped;
    Xmp xmp;
    if (xmp.ptr == nullptr) return VW_REPORT_XMP_FAILED;
    if (!xmp_parse(xmp.ptr, packet.data(), packet.size())) return VW_REPORT_XMP_REJECTED;
    XmpIterator iter(xmp.ptr);
    XmpString schema, path, value;
    if (iter.ptr == nullptr || schema.ptr == nullptr || path.ptr == nullptr || value.ptr == nullptr)
        return VW_REPORT_XMP_FAILED;
    LoneTranslations translations(packet);
    Translation translation;
    std::string name;
    uint32_t options = 0;
    while (xmp_iterator_next(iter.ptr, schema.ptr, path.ptr, value.ptr, &options)) {
        const char *rawPath = xmp_string_cstr(path.ptr);
        if (rawPath == nullptr || *rawPath == '\0') continue;
        // An alternative's items come right after it.
        if (XMP_IS_ARRAY_ALTTEXT(options)) translation = translations.Of(xmp.ptr, xmp_string_cstr(schema.ptr), rawPath);
        // Schema nodes (no path), structs and arrays carry no value of their
        // own; their fields and items come as nodes of their own.
        if (!XMP_IS_PROP_SIMPLE(options) || XMP_IS_PROP_QUALIFIER(options)) continue;
        const std::string_view pathView(rawPath);
        // A qualifier step ("/?xml:lang") should not come with qualifiers
        // omitted; guard anyway.
        if (pathView.find("/?") != std::string_view::npos) continue;
        name.assign(PropertyName(pathView));
        if (name.empty()) continue;
        const char *text = xmp_string_cstr(value.ptr);
        if (!translation.path.empty() && pathView == translation.path) text = translation.value.c_str();
        put(name.c_str(), text != nullptr ? text : "", user1, user2);
    }
    return 0;
}

uint16_t ReadAndReport(HostInput *range, VwPutPropertyProc put, VwHostValue user1, VwHostValue user2) {
    if (!ToolkitReady()) return VW_REPORT_XMP_FAILED;
    bool cut = false;
    std::string packet = ReadRange(range, &cut);
    if (cut) return VW_REPORT_XMP_TOO_LARGE;
    if (packet.empty()) return 0;
    const Utf16 order = DetectUtf16(packet);
    if (order != Utf16::No) {
        std::string utf8;
        if (!Utf16ToUtf8(std::move(packet), order, &utf8) && utf8.empty()) return VW_REPORT_XMP_MALFORMED;
        packet = std::move(utf8);
    }
    return ReportProperties(packet, put, user1, user2);
}

}  // namespace

// A forced unwind has no exception object: catching it binds a reference to
// none, which the sanitizer's null check would take for a fault.
extern "C" __attribute__((no_sanitize("null"))) void XMPSPutDocPropsImp(HostInput *range, VwRoutine *routines,
                                                                        VwHostValue user1, VwHostValue user2) {
    if (routines == nullptr) return;
    VwRoutine slot = routines[VW_PUT_PROPERTY_SLOT];
    // No routine: nothing to report to, so the packet is not even read.
    if (slot == nullptr) return;
    auto put = reinterpret_cast<VwPutPropertyProc>(slot);
    uint16_t code = 0;
    try {
        code = ReadAndReport(range, put, user1, user2);
    } catch (abi::__forced_unwind &) {
        throw;  // the host's thread ends inside its routine: it unwinds through here
    } catch (...) {
        // Out of memory or a failure inside the toolkit: report no more, and
        // say so, so that the host does not take what came for the whole.
        code = VW_REPORT_XMP_FAILED;
    }
    VwRoutine report = routines[VW_REPORT_CODE_SLOT];
    if (code != 0 && report != nullptr) reinterpret_cast<VwReportCodeProc>(report)(code, user1, user2);
}
