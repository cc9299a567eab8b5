// Runs of text for hosts that ask: a host that registers the run routine
// beside EmitChar gets the same characters, in the same order among the
// other calls, as one that registers EmitChar alone, on every document of
// the suite, in both read modes, in one read and at every host read size from 1 to 64 bytes
// and with the host stopping, saving and restoring at every break.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "extract_support.h"

namespace extract_test {
namespace {

using xmlsift_test::MemoryInput;

std::vector<std::filesystem::path> SuiteDocuments() {
    const std::filesystem::path top = XMLSIFT_SOURCE_DIR;
    std::vector<std::filesystem::path> files;
    for (const char *folder : {"fuzz/corpus", "examples"})
        for (const auto &entry : std::filesystem::directory_iterator(top / folder))
            if (entry.path().extension() == ".xml") files.push_back(entry.path());
    files.push_back(top / "tests/install/host_input.xml");
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Log Calls(const ReadResult &run) {
    Log kept;
    for (const std::string &line : run.trace)
        if (line != "StartRead(1,0)") kept.push_back(line);
    return kept;
}

ReadResult ReadLimited(const std::string &doc, uint32_t mode, bool runs, uint32_t readLimit, bool resume) {
    MemoryInput input(doc);
    if (readLimit != 0) input.SetReadLimit(readLimit);
    ReadOptions options;
    options.readMode = mode;
    options.textRuns = runs;
    options.openFlags = VW_OPEN_XMP_AS_OBJECT;
    options.resumeAtEveryBreak = resume;
    options.saveAndRestore = resume;
    return ReadDocument(input, options);
}

TEST(TextRuns, SameCharactersAsOneCallEachOnEveryDocument) {
    int runs = 0;
    for (const std::filesystem::path &file : SuiteDocuments()) {
        SCOPED_TRACE(file.filename().string());
        const std::string doc = ReadFile(file);
        for (uint32_t mode : {UT_READ_MODE_EXACT, UT_READ_MODE_REPAIR}) {
            SCOPED_TRACE(mode == UT_READ_MODE_EXACT ? "exact mode" : "repair mode");
            const Log expected = Calls(ReadLimited(doc, mode, false, 0, false));
            bool ok = true;
            for (uint32_t size = 0; size <= 64 && ok; ++size) {
                ReadResult run = ReadLimited(doc, mode, true, size, false);
                runs += run.textRuns;
                std::string difference = xmlsift_test::DescribeDifference(expected, Calls(run));
                ok = difference.empty();
                EXPECT_TRUE(ok) << "host reads of " << size << " bytes\n" << difference;
            }
            const Log resumed = Calls(ReadLimited(doc, mode, false, 0, true));
            for (uint32_t size : {0u, 1u, 7u}) {
                std::string difference = xmlsift_test::DescribeDifference(resumed, Calls(ReadLimited(doc, mode, true, size, true)));
                EXPECT_TRUE(difference.empty()) << "resumed at every break, host reads of " << size << " bytes\n"
                                                << difference;
            }
        }
    }
    EXPECT_GT(runs, 1000);
}

// Text of every form of an encoding: each form after ASCII of every length
// from 0 to 17 and inside a long stretch of the encoding's common character
// at every place (so that the 16-byte tests meet it at every offset), twice
// in a row, and before a tab, a "<", an "&" and a line end.
struct Generated {
    const char *name;
    std::string head;
    std::string (*ascii)(std::string_view);
    std::vector<std::string> forms;
    std::string common;  // a character that text of the encoding is mostly made of
};

std::string Bytes(std::string_view ascii) { return std::string(ascii); }
std::string Le(std::string_view ascii) { return Utf16LE(Wide(ascii), false); }
std::string Be(std::string_view ascii) { return Utf16BE(Wide(ascii), false); }

std::vector<std::string> Forms16(std::string (*encode)(std::u16string_view, bool)) {
    std::vector<std::string> forms;
    // Units whose bytes look like markup, a pair, FFFF, unpaired surrogates.
    for (std::u16string_view unit : {u"\u00E9", u"\u3C26", u"\u0A0D", u"\u3E22", u"\uFFFF", u"\U0001F600",
                                     u"\xD800", u"\xDC00", u"\xDC3C\xD83E", u"\xD800\xD800\xDC00"})
        forms.push_back(encode(unit, false));
    return forms;
}

std::vector<Generated> GeneratedEncodings() {
    return {
        {"UTF-8",
         std::string(Utf8Mark),
         &Bytes,
         {"\xC3\xA9", "\xDF\xBF", "\xE6\x97\xA5", "\xE0\xA0\x80", "\xEF\xBF\xBD", "\xEF\xBF\xBF",
          "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "\x80", "\xC3\x3C", "\xE6\x97", "\xE0\x9F\xBF",
          "\xED\xA0\x80", "\xC1\xBF", "\xFF", "\xC3\xA9\xE6\x97\xA5\xC3\xA9"},
         "\xE6\x97\xA5"},
        {"UTF-16 LE", "\xFF\xFE", &Le, Forms16(&Utf16LE), Utf16LE(u"\u65E5", false)},
        {"UTF-16 BE", "\xFE\xFF", &Be, Forms16(&Utf16BE), Utf16BE(u"\u65E5", false)},
        {"shift_jis",
         std::string(ShiftJisDeclaration),
         &Bytes,
         {"\x82\xA0", "\xB1", "\x81\x2F", "\x81\x3C", "\x81\x3E", "\x81\x26", "\x81\x22", "\x81\x27",
          "\x81\x0A", "\xE0\x40", "\x80", "\xFD", "\xFF", "\x82"},
         "\x93\x7B"},
        {"euc-jp",
         "<?xml version=\"1.0\" encoding=\"euc-jp\"?>",
         &Bytes,
         {"\xA4\xA2", "\xA1\x2F", "\xA1\x3C", "\xA1\x3E", "\xA1\x26", "\xA1\x22", "\xA1\x27", "\x8F\xA1\xA1",
          "\x8E\xB1", "\xFF\xFF", "\xFF\x41", "\xA4"},
         "\xA4\xA2"},
        {"big5",
         "<?xml version=\"1.0\" encoding=\"big5\"?>",
         &Bytes,
         {"\xA4\x40", "\xA4\x5C", "\xA1\x3C", "\xA1\x3E", "\xA1\x26", "\xA1\x22", "\xA1\x2F", "\xA4\x7E", "\xA4"},
         "\xA4\x40"},
    };
}

std::string GeneratedDocument(const Generated &encoding) {
    std::string body = encoding.ascii("<doc>");
    for (const std::string &form : encoding.forms) {
        for (size_t pad = 0; pad <= 17; ++pad)
            body += encoding.ascii("<p>" + std::string(pad, 'a')) + form + encoding.ascii("b") + form + form +
                    encoding.ascii("c</p>");
        for (size_t at = 0; at <= 17; ++at) {
            std::string stretch;
            for (size_t i = 0; i < 20; ++i) stretch += i == at ? form + encoding.common : encoding.common;
            body += encoding.ascii("<p>") + stretch + encoding.ascii("</p>") + stretch + stretch;
        }
        for (std::string_view after : {"\t", "<br/>", "&amp;", "\r\n", "\n", "'\"/>"})
            body += form + encoding.ascii(after);
        body += encoding.ascii("<q a='") + form + encoding.ascii("'>x") + form + encoding.ascii("</q>");
    }
    return encoding.head + body + encoding.ascii("</doc>");
}

TEST(TextRuns, SameCharactersOnEveryFormOfEveryEncoding) {
    for (const Generated &encoding : GeneratedEncodings()) {
        SCOPED_TRACE(encoding.name);
        const std::string doc = GeneratedDocument(encoding);
        for (uint32_t mode : {UT_READ_MODE_EXACT, UT_READ_MODE_REPAIR}) {
            SCOPED_TRACE(mode == UT_READ_MODE_EXACT ? "exact mode" : "repair mode");
            const Log expected = Calls(ReadLimited(doc, mode, false, 0, false));
            int decoded = 0;
            for (uint32_t size = 0; size <= 64; ++size) {
                ReadResult run = ReadLimited(doc, mode, true, size, false);
                decoded += run.decodedRuns;
                std::string difference = xmlsift_test::DescribeDifference(expected, Calls(run));
                ASSERT_TRUE(difference.empty()) << "host reads of " << size << " bytes\n" << difference;
            }
            // Runs of the encoding's own forms, not of ASCII alone.
            EXPECT_GT(decoded, 65 * 10);
            const Log resumed = Calls(ReadLimited(doc, mode, false, 0, true));
            for (uint32_t size : {0u, 1u, 3u, 7u, 64u}) {
                std::string difference =
                    xmlsift_test::DescribeDifference(resumed, Calls(ReadLimited(doc, mode, true, size, true)));
                ASSERT_TRUE(difference.empty()) << "resumed at every break, host reads of " << size << " bytes\n"
                                                << difference;
            }
        }
    }
}

// What a run is: only characters of one byte each, never a line end, tab,
// "&" or "<", and the charset the host was told last.
TEST(TextRuns, RunsHoldTextOfOneByteACharacterOnly) {
    const std::string doc = std::string(Latin1Declaration) + "<p>caf\xE9 &amp; more\ttext\r\nline</p>";
    ReadResult run = ReadDocument(doc, [] {
        ReadOptions options;
        options.textRuns = true;
        return options;
    }());
    EXPECT_EQ(run.flow, "caf\u00e9 & more\ttext\nline\n{EOD}");
    EXPECT_EQ(run.textRuns, 4);  // "caf\xE9 ", " more", "text", "line"
    for (const std::string &line : run.trace) EXPECT_NE(line.rfind("BadTextRun", 0), 0u) << line;
}

}  // namespace
}  // namespace extract_test
