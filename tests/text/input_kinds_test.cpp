// The host library on inputs that are not plain XML files: compressed
// documents, from memory, a reader and a pipe alike, and documents that are
// plainly not text.
#include <gtest/gtest.h>

#include <algorithm>
#include <bzlib.h>
#include <cstring>
#include <lzma.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>
#include <zstd.h>

#include "xmlsift_text.h"

namespace {

// Compresses in one call, with an output buffer large enough that deflate never has to stop for
// room.
std::string Gzip(const std::string &data) {
    z_stream z{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer in place of its
    // own.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END says that all input was taken and the trailer written. Z_OK here would mean
    // that the buffer ran full.
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Bzip2(const std::string &data) {
    // One percent and 600 bytes above the input is the room bzip2 asks for in the worst case, when
    // the data does not compress.
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    // Goes in as the size of the buffer and comes back as the number of bytes written.
    unsigned length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char *>(data.data()),
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

std::string Xz(const std::string &data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    // This is a position in the output, which liblzma moves on from where it stands, so it must
    // start at 0.
    size_t length = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(data.data()),
                                      data.size(), reinterpret_cast<uint8_t *>(out.data()), &length, out.size()),
              LZMA_OK);
    out.resize(length);
    return out;
}

// With the checksum, as the zstd tool writes it: without one, damage to the
// literals goes unseen by any decoder.
std::string Zstd(const std::string &data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    // ZSTD_compress2 heeds parameters set on the context. The simpler ZSTD_compressCCtx would
    // ignore the checksum flag.
    size_t length = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(length));
    out.resize(length);
    return out;
}

// The name is more than a label: it is compared with what XsTextCompression returns and is built
// into the expected error messages, so it must be spelled as the library spells it.
struct Format {
    const char *name;
    std::string (*compress)(const std::string &);
};
const Format Formats[] = {{"gzip", &Gzip}, {"bzip2", &Bzip2}, {"xz", &Xz}, {"zstd", &Zstd}};

// 600 KB of text, then a packet: the filter reads to the end and seeks back
// to the packet's start for its properties.
std::string LatePacketDocument() {
    std::string doc = "<?xml version=\"1.0\"?>\n<doc>";
    for (int i = 0; i < 12000; ++i) doc += "<p>line " + std::to_string(i) + " of the body &amp; more</p>\n";
    // The one property in the packet, dc:format with the value "far", shows in the tests whether
    // the seek back found the packet.
    doc += "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>far</dc:format></rdf:Description>"
           "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?></doc>\n";
    return doc;
}

// "(none)" stands for the null that XsTextCompression gives for a plain document, so that the
// tests can compare strings in either case.
struct Collected {
    int32_t status = -1;
    std::string compression = "(none)";
    std::string text;
    std::vector<std::string> properties;
    std::vector<std::string> warnings;
    std::string message;
};

// Takes over the document: after a successful open it runs and closes it. After a failed open it
// leaves the pointer alone and passes on the status and message of the open, so a caller sees
// errors from either stage in the same fields.
Collected Collect(XsTextDocument *doc, int32_t opened, const XsTextResult &openResult) {
    Collected seen;
    if (opened != XS_TEXT_OK) {
        seen.status = opened;
        seen.message = openResult.message;
        return seen;
    }
    if (const char *name = XsTextCompression(doc)) seen.compression = name;
    XsTextCollection collection{};
    XsTextResult result;
    seen.status = XsTextRunCollected(doc, &collection, &result);
    seen.message = result.message;
    // The run may have failed, and the text may then be null, which must not be handed to assign.
    seen.text.assign(collection.text != nullptr ? collection.text : "", collection.textLength);
    for (size_t i = 0; i < collection.propertyCount; ++i)
        seen.properties.push_back(std::string(collection.properties[i].name) + "=" + collection.properties[i].value);
    for (size_t i = 0; i < collection.warningCount; ++i) seen.warnings.push_back(collection.warnings[i]);
    // Freed whether the run succeeded or not, and only after the text, properties and warnings
    // have been copied.
    XsTextCollectionFree(&collection);
    XsTextClose(doc);
    return seen;
}

// Shared by the three sources below, so that a difference between their results comes from the
// source and not from the options.
XsTextOptions Properties() {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.xmp = XS_TEXT_XMP_PROPERTIES;
    return options;
}

Collected FromMemory(const std::string &bytes) {
    XsTextOptions options = Properties();
    XsTextDocument *doc = nullptr;
    XsTextResult result;
    int32_t status = XsTextOpenMemory(&doc, bytes.data(), bytes.size(), &options, &result);
    return Collect(doc, status, result);
}

// A position in a string, moving forward only. The callback has no way to seek, so when the filter
// goes back to a late packet, the library must supply the earlier bytes itself.
struct Chunks {
    const std::string *bytes;
    size_t at = 0;
};
long long ReadChunk(void *user, void *data, size_t size) {
    auto *chunks = static_cast<Chunks *>(user);
    // The smallest of what is asked for, 1000 and what is left. At the end nothing is left, and
    // the 0 returned tells the library so. The type is spelled out because the literal 1000 is an
    // int.
    size_t n = std::min<size_t>({size, 1000, chunks->bytes->size() - chunks->at});  // small reads
    std::memcpy(data, chunks->bytes->data() + chunks->at, n);
    chunks->at += n;
    return static_cast<long long>(n);
}

Collected FromReader(const std::string &bytes) {
    XsTextOptions options = Properties();
    // The library reads through this pointer during the run as well, so it must live until Collect
    // has returned.
    Chunks chunks{&bytes};
    XsTextDocument *doc = nullptr;
    XsTextResult result;
    int32_t status = XsTextOpenReader(&doc, &ReadChunk, &chunks, &options, &result);
    return Collect(doc, status, result);
}

// Through a pipe, as standard input is read; the writer runs beside.
Collected FromPipe(const std::string &bytes) {
    // The first descriptor is the reading end, the second the writing end.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // A pipe holds only a limited amount. Writing a large document on this thread before opening
    // the reading end would block with nobody there to drain it.
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size();) {
            // A write to a pipe may take less than it is given, so the loop goes on from where the
            // last one stopped.
            ssize_t n = ::write(fds[1], bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    XsTextOptions options = Properties();
    XsTextDocument *doc = nullptr;
    XsTextResult result;
    int32_t status = XsTextOpenFd(&doc, fds[0], &options, &result);
    Collected seen = Collect(doc, status, result);
    ::close(fds[0]);  // the writer stops if the library read no further
    // Joining before the close above could wait for good on a write to a full pipe. It must still
    // come before the return, since the thread uses bytes and fds by reference.
    writer.join();
    return seen;
}

TEST(Compressed, EachFormatFromEachSourceReadsAsThePlainDocument) {
    const std::string plain = LatePacketDocument();
    Collected expected = FromMemory(plain);
    // These two stop the test on failure: if the plain document itself went wrong, the comparisons
    // below would measure against a wrong result.
    ASSERT_EQ(expected.status, XS_TEXT_OK);
    ASSERT_EQ(expected.properties, std::vector<std::string>{"dc:format=far"});
    EXPECT_EQ(expected.compression, "(none)");
    for (const Format &format : Formats) {
        const std::string packed = format.compress(plain);
        // Four formats from three sources make twelve runs, each compared with the plain document
        // read from memory.
        for (auto from : {&FromMemory, &FromReader, &FromPipe}) {
            Collected seen = from(packed);
            SCOPED_TRACE(format.name);
            EXPECT_EQ(seen.status, XS_TEXT_OK) << seen.message;
            EXPECT_EQ(seen.compression, format.name);
            EXPECT_EQ(seen.text, expected.text);
            EXPECT_EQ(seen.properties, expected.properties);
            EXPECT_EQ(seen.warnings, expected.warnings);
        }
        // Concatenated streams are one document, as the formats' own tools read them.
        Collected twice = FromMemory(format.compress("<a>one</a>") + format.compress("<b>two</b>"));
        EXPECT_EQ(twice.status, XS_TEXT_OK) << format.name << ": " << twice.message;
        // Two roots in a row are compared with the same two roots uncompressed, so the test does
        // not depend on how the library lays them out.
        EXPECT_EQ(twice.text, FromMemory("<a>one</a><b>two</b>").text) << format.name;
    }
}

TEST(Compressed, CutShortOrCorruptIsAReadErrorSaidPlainly) {
    const std::string plain = LatePacketDocument();
    for (const Format &format : Formats) {
        const std::string packed = format.compress(plain);
        // With one byte missing, nearly all of the text can be decoded and only the end of the
        // stream tells of the loss. Twelve bytes are just past the 10-byte gzip header and exactly
        // the xz stream header: enough to know the format, with no content to speak of.
        for (size_t keep : {packed.size() / 2, packed.size() - 1, size_t{12}}) {
            Collected seen = FromMemory(packed.substr(0, keep));
            EXPECT_EQ(seen.status, XS_TEXT_ERROR_READ) << format.name << " cut at " << keep;
            EXPECT_EQ(seen.message, std::string("the ") + format.name + " data is cut short")
                << format.name << " cut at " << keep;
        }
        std::string corrupt = packed;
        // Inverts 16 bytes a third of the way in, so the magic bytes at the start still name the
        // format. The ~ works on an int, hence the cast back to char.
        for (size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 16; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
        Collected seen = FromReader(corrupt);
        EXPECT_EQ(seen.status, XS_TEXT_ERROR_READ) << format.name;
        // Looking backwards from position 0 makes this a test of how the message starts. What
        // follows the parenthesis differs by format and is left open.
        EXPECT_EQ(seen.message.rfind(std::string("the ") + format.name + " data is corrupt (", 0), 0u)
            << format.name << ": " << seen.message;
    }
}

TEST(Compressed, ExpansionStopsAtTheSpoolLimit) {
    // 64 MiB of zeros shrink to well under 1 MiB, so it is the expanded size, not the input, that
    // passes the 8 MiB limit.
    const std::string zeros(64 << 20, '\0');
    const std::string bomb = Gzip(zeros);
    XsTextSetSpoolLimit(8 << 20);
    Collected seen = FromMemory(bomb);
    // The limit belongs to no document and would stay in force for later tests, so it is set back
    // before the checks.
    XsTextSetSpoolLimit(0);
    EXPECT_EQ(seen.status, XS_TEXT_ERROR_READ);
    EXPECT_NE(seen.message.find("longer than the spool for such input allows (8 MiB"), std::string::npos)
        << seen.message;
}

TEST(Compressed, OnlyMagicBytesMakeADocumentCompressed) {
    // "BZh" without a block size is text; a document is plain whatever its bytes resemble later.
    for (const std::string &doc : {std::string("BZhello<a>x</a>"), std::string("<a>\x1f\x8b</a>")}) {
        // The first has an "e" where bzip2 puts a digit from 1 to 9. The second holds the gzip
        // magic at offset 3 rather than at the start.
        Collected seen = FromMemory(doc);
        EXPECT_EQ(seen.status, XS_TEXT_OK);
        EXPECT_EQ(seen.compression, "(none)");
    }
}

TEST(NotXml, BinarySignaturesAndNulsAreWarnedOfAndTheirTextStillComes) {
    struct Case {
        std::string bytes;
        std::string warning;  // "" for none
    };
    // The length is given because the literal starts with a NUL, at which a string made from the
    // bare pointer would end, empty.
    const std::string tail = std::string("\0\x01\x02 some <b>bytes</b>", 20);
    // "some words" is ten bytes long, so the NUL that opens the tail stands at offset 10, as its
    // warning says.
    const std::vector<Case> cases = {
        {std::string("\x7f" "ELF\x02\x01\x01", 7) + tail, "not XML (it looks like an ELF executable)"},
        {std::string("\x89PNG\r\n\x1a\n", 8) + tail, "not XML (it looks like PNG image data)"},
        {std::string("\xff\xd8\xff\xe0", 4) + tail, "not XML (it looks like JPEG image data)"},
        {"GIF87a" + tail, "not XML (it looks like GIF image data)"},
        {"GIF89a" + tail, "not XML (it looks like GIF image data)"},
        {"%PDF-1.7\n" + tail, "not XML (it looks like a PDF document)"},
        {std::string("PK\x03\x04", 4) + tail,
         "not XML (it looks like a ZIP archive; an office document or an e-book keeps its XML inside: "
         "unzip -l FILE lists it, unzip -p FILE word/document.xml prints one part)"},
        {"some words" + tail, "not XML (it has a NUL byte at offset 10: binary data, not text)"},
        // Where NULs belong to the encoding, or come after the markup began: no word of it.
        {std::string("\xff\xfe<\0a\0>\0x\0<\0/\0a\0>\0", 18), ""},
        {std::string("<\0a\0>\0x\0<\0/\0a\0>\0", 16), ""},
        {std::string("<a>x\0y</a>", 10), ""},
        {"<a>plain</a>", ""},
    };
    for (const Case &c : cases) {
        Collected seen = FromMemory(c.bytes);
        EXPECT_EQ(seen.status, XS_TEXT_OK);
        // Compares the whole warning, while the next test looks at its start alone. A case without
        // a warning may thus bring others, but none that begins with "not XML".
        bool said = std::find(seen.warnings.begin(), seen.warnings.end(), c.warning) != seen.warnings.end();
        bool any = std::any_of(seen.warnings.begin(), seen.warnings.end(),
                               [](const std::string &w) { return w.rfind("not XML", 0) == 0; });
        if (c.warning.empty()) {
            EXPECT_FALSE(any) << testing::PrintToString(c.bytes);
        } else {
            EXPECT_TRUE(said) << c.warning;
            EXPECT_NE(seen.text.find("bytes"), std::string::npos) << "its text still comes";
        }
    }
    // A compressed image is sniffed after it is decompressed.
    Collected packed = FromMemory(Gzip(cases[1].bytes));
    // Case 1 is the PNG one. Any case put in its place must have a warning, or the search below
    // would look for an empty string.
    EXPECT_EQ(packed.compression, "gzip");
    EXPECT_NE(std::find(packed.warnings.begin(), packed.warnings.end(), cases[1].warning), packed.warnings.end());
}

}  // namespace

namespace {

// A comment cut off by the end of the data is said once, with the element
// left open, whichever way the filter learns of it.
TEST(CutShort, ACommentEndedByTheDocumentIsWarnedOf) {
    struct Case {
        const char *doc;
        bool warned;
    };
    // The first two stop one character and two characters short of the closing "-->", where the
    // filter may already have taken the dashes as the start of the end.
    for (const Case &c : {Case{"<a>t<!-- x --", true}, Case{"<a>t<!-- x -", true}, Case{"<a>t<!-- x --></a>", false},
                          Case{"<a>t</a>", false}}) {
        for (uint32_t exact : {0u, 1u}) {
            XsTextOptions options;
            XsTextOptionsInit(&options);
            options.exact = exact;
            XsTextCollection collection{};
            XsTextResult result;
            ASSERT_EQ(XsTextCollectMemory(c.doc, std::strlen(c.doc), &options, &collection, &result), XS_TEXT_OK);
            // Makes a std::string of each pointer, so the list stays valid after the free on the
            // next line.
            std::vector<std::string> warnings(collection.warnings, collection.warnings + collection.warningCount);
            XsTextCollectionFree(&collection);
            // Compares whole lists: a second warning fails the first two documents, and any
            // warning at all fails the complete ones, in both read modes.
            EXPECT_EQ(warnings, c.warned ? std::vector<std::string>{"the document ends inside a comment, with 1 element open"}
                                         : std::vector<std::string>{})
                << c.doc << " exact " << exact;
        }
    }
}

}  // namespace
