// Documents cut short, said plainly: one warning saying where the data
// ended, in both read modes, with every character of the text still there.
// The lines layout, which keeps no element stack and stops the markup
// reports once the root has begun, tells only an open comment or value
// after that.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmlsift_text.h"

namespace {

struct Extracted {
    std::string text;
    std::vector<std::string> warnings;
};

Extracted Extract(const std::string &bytes, uint32_t exact, uint32_t layout, uint32_t window = 0) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.exact = exact;
    options.layout = layout;
    options.windowKib = window;
    XsTextCollection collection{};
    XsTextResult result;
    Extracted out;
    EXPECT_EQ(XsTextCollectMemory(bytes.data(), bytes.size(), &options, &collection, &result), XS_TEXT_OK);
    out.text.assign(collection.text, collection.textLength);
    for (size_t i = 0; i < collection.warningCount; ++i) out.warnings.emplace_back(collection.warnings[i]);
    XsTextCollectionFree(&collection);
    return out;
}

TEST(CutShort, OneWarningSaysWhereTheDataEnded) {
    struct Case {
        const char *document;
        const char *readable;  // the warning, "" for none
        const char *lines;
    };
    const std::vector<Case> cases = {
        {"<doc><p>some text", "the document ends with 2 elements open", ""},
        {"<doc><p>text</p><a b='x", "the document ends inside a tag, with 1 element open",
         "the document ends inside a tag"},
        {"<doc>text</doc><!-- note", "the document ends inside a comment", "the document ends inside a comment"},
        {"<doc>x<![CDATA[y z", "the document ends inside a CDATA section, with 1 element open", ""},
        {"<!DOCTYPE d [<!ENTITY a 'b'>", "the document ends inside its DOCTYPE", "the document ends inside its DOCTYPE"},
        {"<r>t</r><a b='x", "the document ends inside a tag", "the document ends inside a tag"},
        {"<doc>x</doc><?pi y", "the document ends inside a processing instruction", ""},
        {"<a><b/><c></c>", "the document ends with 1 element open", ""},
        {"<doc>x</doc>\n", "", ""},
        {"plain text, no markup", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        for (uint32_t layout : {XS_TEXT_LAYOUT_READABLE, XS_TEXT_LAYOUT_LINES}) {
            Extracted out = Extract(c.document, 0, layout);
            // Only what this test is about: how the document ends.
            std::erase_if(out.warnings, [](const std::string &w) { return w.rfind("the document ends", 0) != 0; });
            const char *warning = layout == XS_TEXT_LAYOUT_READABLE ? c.readable : c.lines;
            if (*warning == '\0') {
                EXPECT_TRUE(out.warnings.empty()) << out.warnings.front();
            } else {
                EXPECT_EQ(out.warnings, std::vector<std::string>{warning});
            }
        }
    }
}

// Exact mode says the same where it reads the same, and a small window
// changes nothing.
TEST(CutShort, ExactModeAndSmallWindows) {
    const std::string doc = "<doc><p>" + std::string(3000, 'x') + "</p><!-- " + std::string(3000, '-');
    for (uint32_t exact : {0u, 1u}) {
        Extracted out = Extract(doc, exact, XS_TEXT_LAYOUT_READABLE, 1);
        EXPECT_EQ(out.warnings, std::vector<std::string>{"the document ends inside a comment, with 1 element open"});
        EXPECT_EQ(out.text, std::string(3000, 'x') + "\n");
    }
}

// The warning adds; the text is the text the document gives without it.
TEST(CutShort, NothingOfTheTextIsLost) {
    const std::string whole = "<doc><p>one <b>two</b> three</p><p>four five</p></doc>";
    for (uint32_t layout : {XS_TEXT_LAYOUT_READABLE, XS_TEXT_LAYOUT_LINES}) {
        for (size_t cut = 1; cut < whole.size(); ++cut) {
            std::string part = whole.substr(0, cut);
            Extracted out = Extract(part, 0, layout);
            std::string letters;
            for (char ch : out.text)
                if (ch >= 'a' && ch <= 'z') letters += ch;
            std::string expected;
            bool inTag = false;
            for (char ch : part) {
                if (ch == '<') inTag = true;
                else if (ch == '>') inTag = false;
                else if (!inTag && ch >= 'a' && ch <= 'z') expected += ch;
            }
            EXPECT_EQ(letters, expected) << part;
            EXPECT_LE(out.warnings.size(), 1u) << part;
        }
    }
}

}  // namespace
