// Text handed over in runs gives what one EmitChar call per character gives:
// every document of the suite, read with runs and with XMLSIFT_TEXT_RUNS=0,
// in both layouts and both read modes at several window sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "xmlsift_text.h"

namespace {

struct Document {
    std::string name;
    std::string bytes;
};

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void AddFolder(std::vector<Document> &documents, const std::filesystem::path &folder) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::string extension = entry.path().extension().string();
        if (extension != ".xml" && extension != ".xhtml" && extension != "") continue;
        documents.push_back({entry.path().string(), ReadFile(entry.path())});
    }
}

std::string Utf16(const std::u16string &units, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : units) {
        char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Text of every kind the readers hand over, long enough to cross runs of
// the host's output (64 KiB) and windows at many places: ASCII, multi-byte
// UTF-8, pairs and lone halves of UTF-16, native characters met first and
// then again, bytes a set has no character for, references beside runs.
std::vector<Document> Generated() {
    std::vector<Document> documents;
    auto repeat = [](const std::string &piece, size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += piece;
        return out;
    };
    const std::string utf8Text =
        "plain words \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80&amp;&#xD83D;x&#233;y "
        "<b>bold</b>\t<br/><![CDATA[a<b]]><!-- c --> ";
    for (size_t bytes : {size_t{10}, size_t{70000}, size_t{200000}}) {
        documents.push_back({"utf-8 " + std::to_string(bytes), "<a>" + repeat(utf8Text, bytes) + "</a>"});
        documents.push_back({"ascii " + std::to_string(bytes), "<a><p>" + repeat("word ", bytes) + "</p></a>"});
        documents.push_back({"bad utf-8 " + std::to_string(bytes),
                             "<a>" + repeat("ok \xC3 \xE2\x82 \xF5\x80 \xED\xA0\x80 \xC0\xAF text\n", bytes) + "</a>"});
        std::u16string units = u"<a>" ;
        while (units.size() * 2 < bytes)
            units += u"text \u00E9\u20AC \U0001F600 \xD83D lone \xDE00 <b>x</b>\xD83D<c/>&#x41; ";
        units += u"</a>";
        documents.push_back({"utf-16le " + std::to_string(bytes), Utf16(units, false)});
        documents.push_back({"utf-16be " + std::to_string(bytes), Utf16(units, true)});
        std::string high;
        for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
        for (const char *set : {"windows-1252", "iso-8859-5", "koi8-r", "iso-8859-8"}) {
            documents.push_back({std::string(set) + " " + std::to_string(bytes),
                                 std::string("<?xml version=\"1.0\" encoding=\"") + set + "\"?><a>" +
                                     repeat("text " + high + " &#233; more\t", bytes) + "</a>"});
        }
        documents.push_back({"shift_jis " + std::to_string(bytes),
                             "<?xml version=\"1.0\" encoding=\"shift_jis\"?><a>" +
                                 repeat("ab\x93\xFA\x96\x7B\xB1 x\x82\xA0<b>y</b>&#x3042;", bytes) + "</a>"});
        documents.push_back({"euc-jp " + std::to_string(bytes),
                             "<?xml version=\"1.0\" encoding=\"euc-jp\"?><a>" +
                                 repeat("ab\xC6\xFC\xCB\xDC x\x8E\xB1 y ", bytes) + "</a>"});
    }
    return documents;
}

struct Seen {
    std::string text;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, std::string>> properties;
    XsTextResult result{};
    int32_t status = 0;
};

int OnText(void *user, const char *utf8, size_t length) {
    static_cast<Seen *>(user)->text.append(utf8, length);
    return 0;
}
int OnLineEnd(void *user) {
    static_cast<Seen *>(user)->text += "<LF>";
    return 0;
}
int OnWarning(void *user, const char *message) {
    static_cast<Seen *>(user)->warnings.emplace_back(message);
    return 0;
}
int OnProperty(void *user, const char *name, const char *value) {
    static_cast<Seen *>(user)->properties.emplace_back(name, value);
    return 0;
}

Seen Extract(const std::string &bytes, uint32_t layout, uint32_t exact, uint32_t windowKib, bool runs) {
    if (runs) unsetenv("XMLSIFT_TEXT_RUNS");
    else setenv("XMLSIFT_TEXT_RUNS", "0", 1);
    Seen seen;
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.layout = layout;
    options.exact = exact;
    options.windowKib = windowKib;
    options.xmp = XS_TEXT_XMP_PROPERTIES;
    XsTextCallbacks callbacks{};
    callbacks.user = &seen;
    callbacks.text = &OnText;
    callbacks.lineEnd = layout == XS_TEXT_LAYOUT_LINES ? &OnLineEnd : nullptr;
    callbacks.warning = &OnWarning;
    callbacks.property = &OnProperty;
    seen.status = XsTextExtractMemory(bytes.data(), bytes.size(), &options, &callbacks, &seen.result);
    unsetenv("XMLSIFT_TEXT_RUNS");
    return seen;
}

TEST(TextRuns, EveryDocumentGivesTheSameTextWithRunsAndWithout) {
    std::vector<Document> documents = Generated();
    AddFolder(documents, XMLSIFT_EXAMPLES);
    AddFolder(documents, XMLSIFT_FUZZ_CORPORA);
    ASSERT_GT(documents.size(), 60u);
    size_t characters = 0;
    for (const Document &doc : documents) {
        for (uint32_t layout : {XS_TEXT_LAYOUT_LINES, XS_TEXT_LAYOUT_READABLE}) {
            for (uint32_t exact : {0u, 1u}) {
                for (uint32_t window : {1u, 2u, 64u}) {
                    std::string what = doc.name + (layout == XS_TEXT_LAYOUT_LINES ? " lines" : " readable") +
                                       (exact ? " exact" : " repair") + " window " + std::to_string(window);
                    Seen on = Extract(doc.bytes, layout, exact, window, true);
                    Seen off = Extract(doc.bytes, layout, exact, window, false);
                    ASSERT_EQ(on.status, off.status) << what << ": " << on.result.message;
                    ASSERT_TRUE(on.text == off.text) << what;
                    EXPECT_EQ(on.result.characters, off.result.characters) << what;
                    EXPECT_EQ(on.result.bytes, off.result.bytes) << what;
                    EXPECT_EQ(on.warnings, off.warnings) << what;
                    EXPECT_EQ(on.properties, off.properties) << what;
                    EXPECT_STREQ(on.result.used, off.result.used) << what;
                    characters += on.result.characters;
                }
            }
        }
    }
    EXPECT_GT(characters, 1000000u);  // the generated documents were read, not found empty
}

}  // namespace
