// XMP packets through the host library: properties read in the document's
// own encoding, and packets of a file that shrinks after the filter read them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iconv.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "xmlsift_text.h"

namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

struct Seen {
    Properties properties;
    std::vector<std::string> warnings;
    std::string packet;
    std::vector<XsTextPacket> pieces;
    std::string text;
    std::string path;      // a file cut to cutAt bytes at the first text run
    long long cutAt = -1;
};

int OnText(void *user, const char *utf8, size_t length) {
    auto *seen = static_cast<Seen *>(user);
    if (seen->cutAt >= 0 && seen->text.empty()) {
        EXPECT_EQ(::truncate(seen->path.c_str(), seen->cutAt), 0);
    }
    seen->text.append(utf8, length);
    return 0;
}
int OnProperty(void *user, const char *name, const char *value) {
    static_cast<Seen *>(user)->properties.emplace_back(name, value);
    return 0;
}
int OnPacket(void *user, const XsTextPacket *packet) {
    auto *seen = static_cast<Seen *>(user);
    seen->packet.append(reinterpret_cast<const char *>(packet->bytes), packet->count);
    seen->pieces.push_back(*packet);
    return 0;
}
int OnWarning(void *user, const char *message) {
    static_cast<Seen *>(user)->warnings.emplace_back(message);
    return 0;
}

XsTextCallbacks CallbacksFor(Seen *seen) {
    XsTextCallbacks callbacks{};
    callbacks.user = seen;
    callbacks.text = &OnText;
    callbacks.property = &OnProperty;
    callbacks.packet = &OnPacket;
    callbacks.warning = &OnWarning;
    return callbacks;
}

XsTextOptions Options(uint32_t xmp, uint32_t exact = 0, uint32_t window = 0) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.xmp = xmp;
    options.exact = exact;
    options.windowKib = window;
    return options;
}

// UTF-8 text in another encoding, whole (every character has one there).
std::string Encoded(const std::string &utf8, const char *encoding) {
    iconv_t cd = iconv_open(encoding, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(utf8.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *dst = out.data();
    size_t dstLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &dst, &dstLeft), static_cast<size_t>(-1)) << encoding;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

constexpr char PacketId[] = "W5M0MpCehiHzreSzNTczkc9d";

std::string Packet(const std::string &begin, const std::string &title, const std::string &creator) {
    return "<?xpacket begin=\"" + begin + "\" id=\"" + PacketId +
           "\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title +
           "</rdf:li></rdf:Alt></dc:title><dc:creator><rdf:Seq><rdf:li>" + creator +
           "</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// The properties of a document; faultless: no warning at all, else only
// about bytes that are no character in the encoding.
Properties PropertiesOf(const std::string &bytes, uint32_t exact, bool faultless = true) {
    Seen seen;
    XsTextCallbacks callbacks = CallbacksFor(&seen);
    XsTextOptions options = Options(XS_TEXT_XMP_PROPERTIES, exact);
    XsTextResult result;
    EXPECT_EQ(XsTextExtractMemory(bytes.data(), bytes.size(), &options, &callbacks, &result), XS_TEXT_OK)
        << result.message;
    for (const std::string &warning : seen.warnings)
        if (faultless || warning.find("replaced by U+FFFD") == std::string::npos) ADD_FAILURE() << warning;
    return seen.properties;
}

// Each document is its UTF-8 twin converted, declaring its encoding; the
// property values are characters every one of these encodings has.
TEST(TextPackets, PropertiesOfEveryEncodingAreThoseOfItsUtf8Twin) {
    struct Case {
        const char *encoding;  // iconv's name, written in the declaration
        const char *title;
        const char *creator;
        const char *mark = "";  // a byte-order mark iconv does not write
    };
    const std::string cyrillic = "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8";  // Новости
    const std::string ivan = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";                              // Иван
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";                       // 日本語
    const std::string accented = "Caf\xC3\xA9 cr\xC3\xA8me";
    const Case cases[] = {
        {"windows-1251", cyrillic.c_str(), ivan.c_str()},  // converted
        {"koi8-r", cyrillic.c_str(), ivan.c_str()},
        {"gb18030", cyrillic.c_str(), japanese.c_str()},
        {"utf-32", cyrillic.c_str(), japanese.c_str()},
        {"utf-16", cyrillic.c_str(), japanese.c_str()},    // read by the filter itself
        {"utf-16le", cyrillic.c_str(), japanese.c_str(), "\xFF\xFE"},
        {"shift_jis", cyrillic.c_str(), japanese.c_str()},
        {"euc-jp", cyrillic.c_str(), japanese.c_str()},
        {"iso-2022-jp", cyrillic.c_str(), japanese.c_str()},
        {"euc-kr", cyrillic.c_str(), japanese.c_str()},
        {"big5", japanese.c_str(), japanese.c_str()},
        {"iso-8859-5", cyrillic.c_str(), ivan.c_str()},
        {"iso-8859-1", accented.c_str(), accented.c_str()},
    };
    for (const Case &c : cases) {
        for (uint32_t exact : {0u, 1u}) {
            // The begin value is the mark U+FEFF where the encoding has it.
            const bool unicode = std::string(c.encoding).rfind("utf", 0) == 0;
            const auto document = [&](const std::string &declared) {
                return "<?xml version=\"1.0\" encoding=\"" + declared + "\"?>\n<doc><p>" + c.title + "</p>" +
                       Packet(unicode ? "\xEF\xBB\xBF" : "", c.title, c.creator) + "</doc>\n";
            };
            const std::string twin = document("utf-8");
            const Properties expected = PropertiesOf(twin, exact);
            ASSERT_EQ(expected, (Properties{{"dc:title", c.title}, {"dc:creator", c.creator}}));
            EXPECT_EQ(PropertiesOf(c.mark + Encoded(document(c.encoding), c.encoding), exact), expected) << c.encoding << " exact " << exact;
        }
    }
}

// Writers of a single-byte or multibyte document often put the UTF-8 mark's
// bytes in the header's begin value, or nothing at all.
TEST(TextPackets, ABeginValueTheEncodingCannotHoldChangesNothing) {
    const std::string title = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
    for (const char *encoding : {"shift_jis", "gb18030", "windows-1251"}) {
        const std::string name = encoding;
        const std::string value = name == "windows-1251" ? "\xD0\x98\xD0\xB2" : title;
        const std::string head = "<?xml version=\"1.0\" encoding=\"" + name + "\"?><doc>";
        const Properties expected = {{"dc:title", value}, {"dc:creator", value}};
        for (const std::string &begin : {std::string("\xEF\xBB\xBF"), std::string()}) {
            const std::string packet = Encoded(Packet("@", value, value), encoding);
            const size_t at = packet.find('@');
            const std::string bytes = Encoded(head, encoding) + packet.substr(0, at) + begin +
                                      packet.substr(at + 1) + "</doc>";
            EXPECT_EQ(PropertiesOf(bytes, 0, false), expected) << encoding << " begin of " << begin.size() << " bytes";
        }
    }
}

// ---- a file that shrinks after the filter read the packet ----------------

struct ShrunkFile {
    std::string path;
    std::string bytes;
    size_t packetAt = 0;
    ShrunkFile() {
        char name[] = "/tmp/xmlsift-shrunk-XXXXXX";
        const int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        path = name;
        // More text than one run before the packet: a text run is handed over,
        // and the file cut, before the filter reaches the trailer.
        bytes = "<doc><p>" + std::string(70 * 1024, 'a') + "</p>";
        packetAt = bytes.size();
        bytes += Packet("\xEF\xBB\xBF", "Title", "Ann") + "</doc>";
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ~ShrunkFile() { ::unlink(path.c_str()); }
};

TEST(TextPackets, APacketCutByAShrinkingFileIsWhatTheFileHoldsAndNotWhole) {
    for (long long before : {-5LL, 0LL, 10LL}) {
        ShrunkFile file;
        Seen seen;
        seen.path = file.path;
        seen.cutAt = static_cast<long long>(file.packetAt) + before;
        XsTextCallbacks callbacks = CallbacksFor(&seen);
        // The whole file in the filter's first read.
        XsTextOptions options = Options(XS_TEXT_XMP_OBJECT, 0, 1024);
        XsTextResult result;
        EXPECT_EQ(XsTextExtractPath(file.path.c_str(), &options, &callbacks, &result), XS_TEXT_OK) << result.message;
        ASSERT_FALSE(seen.pieces.empty()) << before;
        const XsTextPacket &last = seen.pieces.back();
        const uint64_t held = before > 0 ? static_cast<uint64_t>(before) : 0;
        EXPECT_EQ(last.offset, file.packetAt);
        EXPECT_EQ(last.length, held) << before;
        EXPECT_EQ(last.end, 2u) << before;
        EXPECT_EQ(seen.packet, file.bytes.substr(file.packetAt, held));
        ASSERT_EQ(seen.warnings.size(), 1u) << before;
        EXPECT_NE(seen.warnings[0].find("could not be read whole"), std::string::npos) << seen.warnings[0];
    }
}

TEST(TextPackets, APropertiesRangeOfAShrinkingFileSaysItIsCut) {
    ShrunkFile file;
    Seen seen;
    seen.path = file.path;
    seen.cutAt = static_cast<long long>(file.packetAt) + 40;
    XsTextCallbacks callbacks = CallbacksFor(&seen);
    XsTextOptions options = Options(XS_TEXT_XMP_PROPERTIES, 0, 1024);
    XsTextResult result;
    EXPECT_EQ(XsTextExtractPath(file.path.c_str(), &options, &callbacks, &result), XS_TEXT_OK) << result.message;
    EXPECT_TRUE(seen.properties.empty());
    ASSERT_FALSE(seen.warnings.empty());
    EXPECT_NE(seen.warnings[0].find("could not be read whole"), std::string::npos) << seen.warnings[0];
}

}  // namespace
