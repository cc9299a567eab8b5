// Entities declared in the document through the host library: what their
// references give in text and attributes, in both layouts, windows and
// encodings; what stays as written and what is said about it; and the
// bounds, counted in the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "xmlsift_text.h"

namespace {

// Everything in it is copied out of the library's own memory, so it outlives the collection and
// the document. The status is that of the first step that failed, or of the run when none did.
struct Extracted {
    int32_t status = -1;
    std::string text;
    std::vector<std::string> warnings;
};

// The defaults are the readable layout, not exact, with entities expanded. A test changes one
// field and passes the rest on. The window is in KiB, and null attributes mean that no selection
// call is made.
struct How {
    uint32_t layout = XS_TEXT_LAYOUT_READABLE;
    uint32_t exact = 0;
    uint32_t window = 0;
    uint32_t entities = 1;
    const char *attributes = nullptr;
};

// Opens, sets the selection, sets the entities and runs, each step taken only if the one before
// gave XS_TEXT_OK. A document that did not open is not closed; one that did is closed whatever the
// later steps gave.
Extracted Extract(const std::string &bytes, How how = {}) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.windowKib = how.window;
    options.exact = how.exact;
    options.layout = how.layout;
    Extracted out;
    XsTextDocument *doc = nullptr;
    XsTextResult result;
    out.status = XsTextOpenMemory(&doc, bytes.data(), bytes.size(), &options, &result);
    if (out.status != XS_TEXT_OK) return out;
    if (how.attributes != nullptr) out.status = XsTextSetSelection(doc, how.attributes, nullptr, nullptr, &result);
    if (out.status == XS_TEXT_OK) out.status = XsTextSetEntities(doc, how.entities, &result);
    if (out.status == XS_TEXT_OK) {
        XsTextCollection collection{};
        out.status = XsTextRunCollected(doc, &collection, &result);
        // Text and warnings are copied before XsTextCollectionFree gives back the memory they
        // point into. The text goes by its length, so a NUL in it would not end the copy.
        out.text.assign(collection.text, collection.textLength);
        for (size_t i = 0; i < collection.warningCount; ++i) out.warnings.emplace_back(collection.warnings[i]);
        XsTextCollectionFree(&collection);
    }
    XsTextClose(doc);
    return out;
}

// Counts warnings, not matches: one that holds the part twice still counts once.
size_t WarningsWith(const Extracted &out, const std::string &part) {
    return static_cast<size_t>(std::count_if(out.warnings.begin(), out.warnings.end(), [&](const std::string &w) {
        return w.find(part) != std::string::npos;
    }));
}

// Counts without overlap, going on after the end of each match: "aa" is found once in "aaa". The
// part must not be empty, since the search would then find the same place again and never end.
size_t Occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Filled by position, so the order of the fields matters. The warning comes last with a default,
// and the cases that expect none leave it out.
struct Case {
    const char *name;
    const char *subset;  // between "<!DOCTYPE d [" and "]>"
    const char *body;    // the root element
    const char *text;    // readable layout
    const char *warning = "";  // a part of the one warning expected, "" for none
};

TEST(Entities, DeclarationsAndUses) {
    // Character references in a value are resolved when it is declared, the others when it is
    // used. So "&#38;#65;&#x42; &amp;amp; &lt;" is kept as "&#65;B &amp;amp; &lt;", and its use
    // then gives "AB &amp; <". In a cycle the reference that would close it stays as written: with
    // a as '1&b;' and b as '2&a;', "&a;" gives "12&a;". Using it twice still brings one warning.
    const std::vector<Case> cases = {
        {"plain", "<!ENTITY app \"AisleRiot\">", "<d>&app; Manual</d>", "AisleRiot Manual\n"},
        {"the first declaration binds", "<!ENTITY a 'one'><!ENTITY a 'two'>", "<d>&a;</d>", "one\n"},
        {"quotes and > in values", "<!ENTITY a 'say \"x>y\"'>", "<d>&a;</d>", "say \"x>y\"\n"},
        {"nested, declared in any order", "<!ENTITY a \"[&b;]\"><!ENTITY b \"B&c;\"><!ENTITY c 'C'>", "<d>&a;</d>",
         "[BC]\n"},
        {"references in the value", "<!ENTITY e \"&#38;#65;&#x42; &amp;amp; &lt;\">", "<d>&e;</d>", "AB &amp; <\n"},
        {"markup in the value", "<!ENTITY t \"<b>bold</b> text<!-- c --><?pi ?>\">", "<d>a &t; b</d>",
         "a bold text b\n"},
        {"a CDATA section in the value", "<!ENTITY t \"<![CDATA[<x>&amp;]]>\">", "<d>&t;</d>", "<x>&amp;\n"},
        {"parameter entities declare", "<!ENTITY % d \"<!ENTITY e 'from a parameter entity'>\"> %d;",
         "<d>&e;</d>", "from a parameter entity\n"},
        {"parameter entities in values", "<!ENTITY % p 'part'><!ENTITY e 'a %p; b'>", "<d>&e;</d>", "a part b\n"},
        {"comments and instructions in the subset", "<!-- <!ENTITY a 'no'> --><?pi <!ENTITY a 'no'>?><!ENTITY a 'yes'>",
         "<d>&a;</d>", "yes\n"},
        {"quotes in other declarations", "<!ATTLIST d t CDATA '<!ENTITY a \"no\">'><!ENTITY a 'yes'>", "<d>&a;</d>",
         "yes\n"},
        {"undeclared names stay", "<!ENTITY a 'A'>", "<d>&b; &amp;a; &a;</d>", "&b; &a; A\n"},
        {"itself", "<!ENTITY s 'x&s;y'>", "<d>&s;</d>", "x&s;y\n", "\"s\" refers to itself"},
        {"itself through others", "<!ENTITY a '1&b;'><!ENTITY b '2&a;'>", "<d>&a;|&a;</d>", "12&a;|12&a;\n",
         "\"a\" refers to itself"},
        {"an external entity", "<!ENTITY x SYSTEM 'http://example.com/x.xml'><!ENTITY y PUBLIC 'p' 'y.xml'>",
         "<d>&x; &y;</d>", "&x; &y;\n", "\"x\" (\"http://example.com/x.xml\") is not read"},
        {"after an external parameter entity nothing binds", "<!ENTITY % x SYSTEM 'x.ent'> %x; <!ENTITY a 'A'>",
         "<d>&a;</d>", "&a;\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string doc = std::string("<!DOCTYPE d [") + c.subset + "]>" + c.body;
        Extracted out = Extract(doc);
        EXPECT_EQ(out.status, XS_TEXT_OK);
        EXPECT_EQ(out.text, c.text);
        if (*c.warning == '\0') {
            // The message after << is evaluated only when the check fails, so front() is not
            // reached on an empty list.
            EXPECT_TRUE(out.warnings.empty()) << out.warnings.front();
        } else {
            // Both checks are needed: the first allows no second warning, the next ties the one
            // there is to the expected words.
            EXPECT_EQ(out.warnings.size(), 1u);
            EXPECT_EQ(WarningsWith(out, c.warning), 1u);
        }
        // The same with the filter's characters one call each rather than in
        // runs (the reference's characters are dropped either way).
        setenv("XMLSIFT_TEXT_RUNS", "0", 1);
        EXPECT_EQ(Extract(doc).text, c.text);
        unsetenv("XMLSIFT_TEXT_RUNS");
        // The same in a small window (the DOCTYPE read from the document),
        // in UTF-16, and nothing expanded when asked so or in exact mode.
        std::string padded = std::string("<!DOCTYPE d [<!-- ") + std::string(3000, '-').replace(0, 1, " ") + " -->" +
                             c.subset + "]>" + c.body;
        // The comment of some 3000 characters is longer than the 1 KiB window, so the declarations
        // behind it lie beyond the first window.
        EXPECT_EQ(Extract(padded, {XS_TEXT_LAYOUT_READABLE, 0, 1}).text, c.text);
        std::string wide = "\xFF\xFE";
        // The braces make a string of two characters, the letter and a NUL, which is UTF-16LE for
        // ASCII. A case with other characters would need a real conversion here.
        for (char ch : doc) wide += std::string{ch, '\0'};
        EXPECT_EQ(Extract(wide).text, c.text);
        How off;
        off.entities = 0;
        Extracted kept = Extract(doc, off);
        // This holds for the cases that warn as well: with entities off, a reference to itself or
        // to an external entity is not remarked on.
        EXPECT_TRUE(kept.warnings.empty());
        How exact;
        exact.exact = 1;
        How exactOff = exact;
        exactOff.entities = 0;
        // Equal texts alone would also come out if both runs expanded. The next check rules that
        // out for the parameter entity case, whose value must not appear.
        EXPECT_EQ(Extract(doc, exact).text, Extract(doc, exactOff).text);
        EXPECT_EQ(Occurrences(Extract(doc, exact).text, "from a parameter entity"), 0u);
    }
}

TEST(Entities, AttributesLinesLayoutAndModes) {
    const std::string doc = "<!DOCTYPE d [<!ENTITY a 'A&b;'><!ENTITY b '\tB'><!ENTITY t '<i>x</i>'>]>"
                            "<d title='&a; &amp; &a;'>&t;y &a;</d>";
    How attributes;
    attributes.attributes = "title";
    // The tab in b becomes a space here, in the title and in the text alike, and the inline <i>
    // leaves "x" joined to "y".
    EXPECT_EQ(Extract(doc, attributes).text, "A B & A B\nxy A B\n");
    How lines;
    lines.layout = XS_TEXT_LAYOUT_LINES;
    // The lines layout keeps the tab, and the end of <i> ends the line, so "x" stands alone.
    EXPECT_EQ(Extract(doc, lines).text, "x\ny A\tB\n");
    How off;
    off.entities = 0;
    EXPECT_EQ(Extract(doc, off).text, "&t;y &a;\n");
    How exact;
    exact.exact = 1;
    // Exact mode neither expands the references nor leaves them as written: "&t;y &a;" comes down
    // to "y".
    EXPECT_EQ(Extract(doc, exact).text, "y\n");
}

TEST(Entities, CutShortInsideTheDoctype) {
    // The cuts fall inside a quoted value, between declarations, inside a parameter entity's
    // markup and right after the keyword. No root has begun in them, so no text may come out, and
    // the status is still OK.
    for (const char *doc : {"<!DOCTYPE d [<!ENTITY a 'A'><!ENTITY b 'B", "<!DOCTYPE d [<!ENTITY a 'A'>",
                            "<!DOCTYPE d [<!ENTITY % p '<!ENTITY a \"A'> %p;", "<!DOCTYPE"}) {
        SCOPED_TRACE(doc);
        Extracted out = Extract(doc);
        EXPECT_EQ(out.status, XS_TEXT_OK);
        EXPECT_EQ(out.text, "");
    }
}

// "Billion laughs": ten levels of ten references, and the same with nothing
// at the bottom; the text stays within the bound and one warning says so.
TEST(Entities, BillionLaughsStopsAtTheBound) {
    for (const char *leaf : {"lol", ""}) {
        SCOPED_TRACE(*leaf ? "text at the bottom" : "nothing at the bottom");
        std::string subset = std::string("<!ENTITY l0 '") + leaf + "'>";
        // Each level multiplies by ten, so l10 stands for 10^10 leaves, or 30 GB of "lol". With
        // the empty leaf no text grows at all, and the expansion has to be stopped by something
        // other than the size of the output.
        for (int level = 1; level <= 10; ++level) {
            subset += "<!ENTITY l" + std::to_string(level) + " '";
            for (int i = 0; i < 10; ++i) subset += "&l" + std::to_string(level - 1) + ";";
            subset += "'>";
        }
        Extracted out = Extract("<!DOCTYPE d [" + subset + "]><d>&l10;</d>");
        EXPECT_EQ(out.status, XS_TEXT_OK);
        // 10 MiB, with 4096 bytes of room for what is written besides the expansion.
        EXPECT_LE(out.text.size(), (10u << 20) + 4096);
        if (*leaf) {
            // Without a lower limit, a reader that gave up at the first reference would pass too.
            EXPECT_GT(out.text.size(), 1u << 20);
        }
        EXPECT_EQ(WarningsWith(out, "entity expansion stopped"), 1u);
        EXPECT_EQ(out.warnings.size(), 1u);
    }
}

// Quadratic blow-up: one large entity referenced many times. The references
// past the bound stay as written.
TEST(Entities, QuadraticBlowUpStopsAtTheBound) {
    std::string doc = "<!DOCTYPE d [<!ENTITY big '" + std::string(100000, 'x') + "'>]><d>";
    // In full this would be 2 GB. 10 MiB has room for 104 whole values of 100,000 bytes, so about
    // 19,900 of the 20,000 references must remain. They take 5 bytes each, which the doc.size() in
    // the check below covers.
    for (int i = 0; i < 20000; ++i) doc += "&big;";
    doc += "</d>";
    Extracted out = Extract(doc);
    EXPECT_LE(out.text.size(), (10u << 20) + doc.size());
    EXPECT_GT(Occurrences(out.text, "&big;"), 19000u);
    EXPECT_EQ(WarningsWith(out, "entity expansion stopped"), 1u);
}

TEST(Entities, NestingDeeperThanFortyStays) {
    std::string subset;
    // A chain in which e0 refers to e1 and so on up to e50. The references to e0 through e39 are
    // expanded, 40 in all, and the one to e40 stays, so "bottom" is never reached.
    for (int i = 0; i < 50; ++i) subset += "<!ENTITY e" + std::to_string(i) + " '" + "&e" + std::to_string(i + 1) + ";'>";
    subset += "<!ENTITY e50 'bottom'>";
    Extracted out = Extract("<!DOCTYPE d [" + subset + "]><d>&e0;</d>");
    EXPECT_EQ(out.text, "&e40;\n");
    EXPECT_EQ(WarningsWith(out, "deeper than 40"), 1u);
}

TEST(Entities, TablesStopAtOneMebibyte) {
    std::string subset;
    // The values alone come to 2,000,000 bytes against a bound of 1,048,576. The early e0 is kept
    // and still expands, while e1999 comes too late and is treated as undeclared.
    for (int i = 0; i < 2000; ++i) subset += "<!ENTITY e" + std::to_string(i) + " '" + std::string(1000, 'v') + "'>";
    Extracted out = Extract("<!DOCTYPE d [" + subset + "]><d>&e0;|&e1999;</d>");
    EXPECT_EQ(out.text, std::string(1000, 'v') + "|&e1999;\n");
    EXPECT_EQ(WarningsWith(out, "pass 1 MiB"), 1u);
}

TEST(Entities, AnExternalDtdIsNamedOnceWhenItsNamesAreMissing) {
    // Both b and c are missing, yet the DTD is named once.
    Extracted out = Extract("<!DOCTYPE d SYSTEM 'd.dtd' [<!ENTITY a 'A'>]><d>&a; &b; &c;</d>");
    EXPECT_EQ(out.text, "A &b; &c;\n");
    EXPECT_EQ(out.warnings.size(), 1u);
    EXPECT_EQ(WarningsWith(out, "\"d.dtd\" is not read"), 1u);
    // An external DTD by itself is no reason to warn; a reference that finds no declaration is.
    EXPECT_TRUE(Extract("<!DOCTYPE d SYSTEM 'd.dtd'><d>x</d>").warnings.empty());
}

}  // namespace
