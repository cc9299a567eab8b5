// Repair mode across a window refill: every multi-byte form and every
// look-ahead of repair mode, slid over the edge of a 1 KiB window byte by
// byte, gives the calls of the same document read from one window, also
// when the host delivers one byte per read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_support.h"

namespace extract_test {
namespace {

using xmlsift_test::MemoryInput;

constexpr uint32_t WindowBytes = 1024;

struct Encoding {
    const char *name;
    std::string head;    // declaration or byte-order mark
    std::string filler;  // one character of filler text
    std::vector<std::string> forms;
};

std::string Wide16LE(std::string_view ascii) { return Utf16LE(Wide(ascii), false); }
std::string Wide16BE(std::string_view ascii) { return Utf16BE(Wide(ascii), false); }

// The look-aheads every encoding has, as ASCII.
const std::vector<std::string> &AsciiForms() {
    static const std::vector<std::string> forms = {
        "&#x1F600;", "&nbsp;", "&foo;", "& x", "&#65;", "&#X41;", "a<b c='[x]' d = \"it's\">",
        "< x", "<<a>", "<!DOCTYPE a [<!-- it's ] --><?p ' ?>]>", "\r\nx", "\rx", "<![CDATA[]]]>",
        "<!-- - -->", "<?xpacket end='w'?>",
    };
    return forms;
}

std::vector<Encoding> Encodings() {
    const std::string smile = "\xF0\x9F\x98\x80";
    std::vector<std::string> utf8 = {"\xC3\xA9", "\xE6\x97\xA5", smile, "\xF4\x90\x80\x80", "\xE0\x80\x80",
                                     "\xED\xA0\x80", "\xE6\x97<a>", "\xC3" "A", "\xF0\x9F\x98<", "\r" + smile,
                                     "<![CDATA[]" + smile + "]]>", "&" + smile + ";", "<" + smile + ">",
                                     std::string("a\0b", 3)};
    std::vector<std::string> sjis = {"\x82\xA0", "\x82<a>", "\x81;", "&\x82\xA0;"};
    std::vector<std::string> eucJp = {"\x8F\xA1\xA1", "\x8F\xA1x", "\xA4\xA2", "\xA4<a>"};
    std::vector<std::string> gb = {"\x81\x30\x81\x30", "\x81\x30x", "\x81\x30\x81<", "\xB0\xA1"};
    std::vector<std::string> jis = {"<a t=\"\x1b$B0]\x1b(B\">", "<\x1b$B0!\x1b(B>", "\x1b$B0!\x1b(B"};
    std::vector<std::string> utf16le, utf16be;
    for (const std::string &form : AsciiForms()) {
        utf8.push_back(form);
        sjis.push_back(form);
        eucJp.push_back(form);
        gb.push_back(form);
        jis.push_back(form);
        utf16le.push_back(Wide16LE(form));
        utf16be.push_back(Wide16BE(form));
    }
    utf16le.push_back(Utf16LE(u"\xD83D\xDE00", false));
    utf16be.push_back(Utf16BE(u"\xD83D\xDE00", false));
    return {
        {"UTF-8", "", "y", utf8},
        {"shift_jis", std::string(ShiftJisDeclaration), "y", sjis},
        {"euc-jp", "<?xml version=\"1.0\" encoding=\"euc-jp\"?>", "y", eucJp},
        {"gb2312", "<?xml version=\"1.0\" encoding=\"gb2312\"?>", "y", gb},
        {"iso-2022-jp", std::string(Iso2022JpDeclaration), "y", jis},
        {"UTF-16 LE", "\xFF\xFE", Wide16LE("y"), utf16le},
        {"UTF-16 BE without a mark", Wide16BE("<?xml version=\"1.0\"?>"), Wide16BE("y"), utf16be},
    };
}

// Everything the filter told the host, apart from the start of each read.
Log Calls(const ReadResult &run) {
    Log kept;
    for (const std::string &line : run.trace)
        if (line != "StartRead(1,0)") kept.push_back(line);
    return kept;
}

ReadResult Read(const std::string &bytes, uint32_t windowKib, uint32_t readLimit) {
    MemoryInput input(bytes);
    input.SetReadLimit(readLimit);
    ReadOptions options = Repair();
    options.windowKib = windowKib;
    options.openFlags = VW_OPEN_XMP_AS_OBJECT;
    return ReadDocument(input, options);
}

TEST(RepairWindow, EveryFormAcrossARefillGivesTheOneWindowCalls) {
    for (const Encoding &encoding : Encodings()) {
        SCOPED_TRACE(encoding.name);
        for (const std::string &form : encoding.forms) {
            SCOPED_TRACE("form of " + std::to_string(form.size()) + " bytes: " + form);
            // The form starts from 12 bytes before the window's end to the byte after it.
            for (size_t before = 0; before <= 13; before += encoding.filler.size()) {
                SCOPED_TRACE(std::to_string(before) + " bytes of it before the refill");
                std::string doc = encoding.head;
                while (doc.size() + before < WindowBytes) doc += encoding.filler;
                doc += form + encoding.filler + form;
                const Log whole = Calls(Read(doc, 64, 0));
                ASSERT_EQ(Calls(Read(doc, 1, 0)), whole);
                ASSERT_EQ(Calls(Read(doc, 1, 1)), whole);
            }
        }
    }
}

}  // namespace
}  // namespace extract_test
