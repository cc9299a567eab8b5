// The readable layout through the host library: what a reader of each known
// vocabulary sees, the mixed-content rule of other documents, attributes,
// skip and only, and the same text whatever the window, the encoding and
// the pieces the document comes in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xmlsift_text.h"

namespace {

// Extract fills this in stages: status holds the result of the last library call made, while text
// and warnings stay empty when opening the document or setting the selection fails.
struct Extracted {
    int32_t status = -1;
    std::string text;
    std::vector<std::string> warnings;
};

// A null member asks for nothing, so {} is a plain extraction. Brace lists fill the members in the
// order attributes, skip, only; the pointers are borrowed and must outlive the call to Extract.
struct Selection {
    const char *attributes = nullptr;
    const char *skip = nullptr;
    const char *only = nullptr;
};

// Opens the bytes, sets the selection, runs the document into a collection and closes it. A caller
// who checks status alone cannot tell which of the three steps failed.
Extracted Extract(const std::string &bytes, Selection selection = {}, uint32_t window = 0, uint32_t exact = 0,
                  const char *encoding = nullptr) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    // The overrides come after XsTextOptionsInit, which would otherwise overwrite them. The values
    // are passed on even when they are this function's own defaults of 0 and null.
    options.windowKib = window;
    options.exact = exact;
    options.encoding = encoding;
    Extracted out;
    XsTextDocument *doc = nullptr;
    XsTextResult result;
    out.status = XsTextOpenMemory(&doc, bytes.data(), bytes.size(), &options, &result);
    if (out.status != XS_TEXT_OK) return out;
    // The selection belongs to the open document and has to be set before the run. If it is
    // refused, the run is left out but the document is still closed below.
    out.status = XsTextSetSelection(doc, selection.attributes, selection.skip, selection.only, &result);
    if (out.status == XS_TEXT_OK) {
        XsTextCollection collection{};
        out.status = XsTextRunCollected(doc, &collection, &result);
        // Text and warnings are copied into strings of their own here, because the collection that
        // holds them is freed before returning. The text goes by its length, not by a terminator.
        out.text.assign(collection.text, collection.textLength);
        for (size_t i = 0; i < collection.warningCount; ++i) out.warnings.emplace_back(collection.warnings[i]);
        XsTextCollectionFree(&collection);
    }
    XsTextClose(doc);
    return out;
}

// Holds bare pointers, so a document put together at run time needs an owner that outlives the
// tests. The name is more than a label: AReaderSeesThis looks for words in it.
struct Case {
    const char *name;
    const char *document;
    const char *text;  // what a reader sees, one line per line
};

// These openings leave their elements open: html here, three elements in Odf, two in Word. A case
// that starts with one has to write the matching end tags itself.
constexpr const char *Xhtml = "<html xmlns=\"http://www.w3.org/1999/xhtml\">";
constexpr const char *Odf = "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>";
constexpr const char *Word = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

// One small document per vocabulary or rule. Literals go into the table as they are; documents
// built by concatenation pass through k, which stores them and yields a pointer.
std::vector<Case> Vocabularies() {
    auto xhtml = [](const char *body) { return std::string(Xhtml) + "<body>" + body + "</body></html>"; };
    // Static, since the returned cases are used long after this function has ended and their
    // document pointers lead into these strings.
    static std::vector<std::string> keep;  // the documents the cases point into
    auto k = [](std::string s) { keep.push_back(std::move(s)); return keep.back().c_str(); };
    // Without the reserve, a growing vector would move its strings, and pointers k gave out
    // earlier could dangle, above all those to short strings stored in place. More than 64 strings
    // through k need a larger number.
    keep.reserve(64);
    // The root name alone does not settle the vocabulary: article stands here for DocBook 4 with
    // its doctype, DocBook 5 with its namespace and JATS with dtd-version. In the table case the
    // cells of a row are parted by a tab and the rows by a line end, giving "a\tb\nc\n".
    return {
        {"xhtml inline markup joins words", k(xhtml("<p>This is <b>bold</b> text and <i>ital</i>ic.</p>")),
         "This is bold text and italic.\n"},
        {"xhtml a slash in a start tag makes no blank", k(xhtml("<p>see<a href=\"dir/page.html\">here</a></p>")),
         "seehere\n"},
        {"xhtml pretty-printing adds nothing",
         k(std::string(Xhtml) + "\n  <body>\n    <p>One\n      two</p>\n\n    <p>  Three  </p>\n  </body>\n</html>\n"),
         "One two\nThree\n"},
        {"xhtml br, script, style, title", k(std::string(Xhtml) + "<head><title>T</title><style>p{}</style></head><body>"
                                                "<p>a<br/>b<script>x()</script></p></body></html>"),
         "T\na\nb\n"},
        {"xhtml pre keeps line ends and blanks", k(xhtml("<pre>  a  b\n c</pre><p>d</p>")), "  a  b\n c\nd\n"},
        {"xhtml table cells", k(xhtml("<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>")),
         "a\tb\nc\n"},
        {"xhtml without a namespace by its root", "<html><body><p>a<b>b</b></p><p>c</p></body></html>", "ab\nc\n"},
        {"docbook 4 by its doctype",
         "<!DOCTYPE article PUBLIC \"-//OASIS//DTD DocBook XML V4.5//EN\" \"x\">\n<article><title>T</title><para>"
         "Der <emphasis>dokumentu</emphasis>aren\n  text<indexterm><primary>i</primary></indexterm>.</para>"
         "<programlisting>a\n  b</programlisting></article>",
         "T\nDer dokumentuaren text.\na\n  b\n"},
        {"docbook 5 by its namespace",
         "<article xmlns=\"http://docbook.org/ns/docbook\"><section><title>S</title><para>x <link>y</link>"
         "</para><screen>$ ls\n</screen></section></article>",
         "S\nx y\n$ ls\n"},
        {"mallard", "<page xmlns=\"http://projectmallard.org/1.0/\"><info><desc>d</desc></info><title>T</title>\n  "
                    "<p>Press <key>Ctrl</key>+<key>C</key>.</p>\n  <code>a  b</code></page>",
         "T\nPress Ctrl+C.\na  b\n"},
        {"odf text", k(std::string(Odf) + "<text:h>Head</text:h><text:p>a<text:s/>b<text:tab/>c<text:line-break/>d"
                                          "<text:span>e</text:span></text:p><office:annotation><text:p>note</text:p>"
                                          "</office:annotation></office:text></office:body></office:document-content>"),
         "Head\na b\tc\nde\n"},
        {"wordprocessingml runs inside a word",
         k(std::string(Word) + "<w:p><w:r><w:t>la</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>zy</w:t></w:r><w:r>"
                               "<w:tab/><w:t>x</w:t><w:instrText>PAGE</w:instrText></w:r></w:p><w:p><w:r><w:t>y"
                               "</w:t><w:br/><w:t>z</w:t></w:r></w:p></w:body></w:document>"),
         "lazy\tx\ny\nz\n"},
        {"drawingml text in a slide",
         "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree><p:sp><p:txBody>"
         "<a:p><a:r><a:t>Ti</a:t></a:r><a:r><a:t>tle</a:t></a:r></a:p><a:p><a:r><a:t>Two</a:t></a:r></a:p>"
         "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>",
         "Title\nTwo\n"},
        {"tei", "<TEI xmlns=\"http://www.tei-c.org/ns/1.0\"><text><body><head>H</head><p>a <hi>b</hi>c</p>"
                "<lg><l>one</l><l>two<lb/>three</l></lg></body></text></TEI>",
         "H\na bc\none\ntwo\nthree\n"},
        {"jats by dtd-version", "<article dtd-version=\"1.2\"><body><sec><title>T</title><p>a <italic>b</italic>"
                                "<xref>1</xref></p></sec></body></article>",
         "T\na b1\n"},
        {"dita", "<concept id=\"c\"><title>T</title><conbody><p>Use <cmdname>ls</cmdname>.</p><codeblock>a\n b"
                 "</codeblock></conbody></concept>",
         "T\nUse ls.\na\n b\n"},
        {"atom", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title><entry><title>E</title><summary>S"
                 "</summary></entry></feed>",
         "F\nE\nS\n"},
        {"rss", "<rss><channel><title>C</title><item><title>I</title><description>D</description></item>"
                "</channel></rss>",
         "C\nI\nD\n"},
        {"xml:space preserve keeps blanks", "<doc><p xml:space=\"preserve\">a   b\nc</p><p>d   e</p></doc>",
         "a   b\nc\nd e\n"},
    };
}

std::vector<Case> Mixed() {
    // In the misnested case </b> also closes the open i, so the later </i> ends nothing and counts
    // as a block end: "abcd", then "e" on its own line. In the last case b is a block inside q,
    // where no text stands beside it, but inline inside the XHTML div, hence "e\nf\n", then
    // "xy\n", then blocks again after the div.
    return {
        {"text beside an element makes it inline", "<doc><p>This is <b>bold</b> text</p></doc>",
         "This is bold text\n"},
        {"text after it alone", "<doc><p><b>Bold</b> start</p></doc>", "Bold start\n"},
        {"only tags beside: blocks", "<doc><name>John</name><city>Paris</city></doc>", "John\nParis\n"},
        {"whitespace beside: blocks", "<doc>\n  <a>x</a>\n  <b>y</b>\n</doc>", "x\ny\n"},
        {"an empty element inside a word", "<doc><p>ab<z/>cd</p></doc>", "abcd\n"},
        {"a br ends the line in any document", "<note>Serve at once.<br/>Enjoy!</note>", "Serve at once.\nEnjoy!\n"},
        {"comments and instructions join", "<doc>ab<!-- c -->cd<?pi x?>ef</doc>", "abcdef\n"},
        {"cdata is text", "<doc>a<![CDATA[<b>]]>c</doc>", "a<b>c\n"},
        {"cdata in preformatted text", "<doc><pre xml:space=\"preserve\"><![CDATA[a <\n b]]>c\nd</pre><p>x\ny</p>"
                                       "</doc>",
         "a <\n bc\nd\nx y\n"},
        {"an end tag that ends nothing is a block end", "<doc><p>a</x>b</p></doc>", "a\nb\n"},
        {"misnested tags lose no text", "<doc><p>a<b>b<i>c</b>d</i>e</p></doc>", "abcd\ne\n"},
        {"a document cut short ends its elements", "<doc><p>a <b>b", "a b\n"},
        {"references decoded", "<doc><p>a &amp; b&#233;</p></doc>", "a & b\xC3\xA9\n"},
        {"a name is of the vocabulary in scope where it stands",
         "<doc><q><b>e</b><b>f</b></q><div xmlns=\"http://www.w3.org/1999/xhtml\"><b>x</b><b>y</b></div>"
         "<q><b>g</b><b>h</b></q></doc>",
         "e\nf\nxy\ng\nh\n"},
    };
}

class LayoutCases : public ::testing::TestWithParam<Case> {};

// Runs each case twice, with exact 0 and exact 1, and expects the same text from both.
TEST_P(LayoutCases, AReaderSeesThis) {
    const Case &c = GetParam();
    for (uint32_t exact : {0u, 1u}) {
        // The truncated document is run in repair mode alone. It is picked out by its name, so
        // renaming that case without "cut short" would send it through exact mode too.
        if (exact == 1 && std::strstr(c.name, "cut short") != nullptr) continue;
        Extracted got = Extract(c.document, {}, 0, exact);
        EXPECT_EQ(got.status, XS_TEXT_OK) << c.name;
        EXPECT_EQ(got.text, c.text) << c.name << (exact ? " (exact)" : " (repair)");
    }
}

// ValuesIn copies the Case structs but not the characters they point to, which is why Vocabularies
// keeps its built documents in static storage.
INSTANTIATE_TEST_SUITE_P(Vocabularies, LayoutCases, ::testing::ValuesIn(Vocabularies()));
INSTANTIATE_TEST_SUITE_P(MixedContent, LayoutCases, ::testing::ValuesIn(Mixed()));

TEST(Layout, AttributesSkipAndOnly) {
    const std::string doc = std::string(Xhtml) +
                            "<body><p>see <img alt=\"a &amp; b\" title=\"t\"/> here</p><div class=\"nav\">menu</div>"
                            "<p xml:lang=\"en\">last <span>x</span></p></body></html>";
    // The expected texts show where attribute values land: alt stands between "see" and "here"
    // with a blank on either side, and xml:lang comes before the content of its p. When span is
    // skipped, the blank after "last" goes too, as it now ends the line. The last row combines all
    // three lists: within div, the class value "nav" precedes "menu".
    struct Row {
        Selection selection;
        const char *text;
    } rows[] = {
        {{}, "see here\nmenu\nlast x\n"},
        {{"alt", nullptr, nullptr}, "see a & b here\nmenu\nlast x\n"},
        {{"alt,title", nullptr, nullptr}, "see a & b t here\nmenu\nlast x\n"},
        {{"{http://www.w3.org/1999/xhtml}alt", nullptr, nullptr}, "see here\nmenu\nlast x\n"},  // attributes have no namespace
        {{"xml:lang", nullptr, nullptr}, "see here\nmenu\nen last x\n"},
        {{nullptr, "div,span", nullptr}, "see here\nlast\n"},
        {{nullptr, "{http://www.w3.org/1999/xhtml}div", nullptr}, "see here\nlast x\n"},
        {{nullptr, "h:div", nullptr}, "see here\nmenu\nlast x\n"},  // no such prefix in the document
        {{nullptr, nullptr, "div,span"}, "menu\nx\n"},
        {{"class", "span", "div"}, "nav menu\n"},
    };
    for (const Row &row : rows) {
        Extracted got = Extract(doc, row.selection);
        EXPECT_EQ(got.status, XS_TEXT_OK);
        EXPECT_EQ(got.text, row.text) << (row.selection.attributes ? row.selection.attributes : "-") << " / "
                                      << (row.selection.skip ? row.selection.skip : "-") << " / "
                                      << (row.selection.only ? row.selection.only : "-");
    }
    // A malformed list is refused as a whole, be it an unclosed namespace brace or an empty name
    // between two commas, and no part of it is applied.
    EXPECT_EQ(Extract(doc, {"{unclosed", nullptr, nullptr}).status, XS_TEXT_ERROR_ARGUMENT);
    EXPECT_EQ(Extract(doc, {nullptr, "a,,b", nullptr}).status, XS_TEXT_ERROR_ARGUMENT);
    EXPECT_EQ(Extract(doc, {nullptr, "all", nullptr}).text, "see here\nmenu\nlast x\n");  // "all" is a name here
}

TEST(Layout, TextOnlyInAttributesIsNamed) {
    const std::string codes = "<codes><code name=\"France\" alpha=\"FR\"/><code name=\"Peru\" alpha=\"PE\"/></codes>";
    Extracted plain = Extract(codes);
    EXPECT_EQ(plain.text, "");
    // ASSERT rather than EXPECT, because the next line indexes the first warning.
    ASSERT_EQ(plain.warnings.size(), 1u);
    EXPECT_NE(plain.warnings[0].find("--attributes"), std::string::npos);
    Extracted asked = Extract(codes, {"name", nullptr, nullptr});
    EXPECT_EQ(asked.text, "France\nPeru\n");
    EXPECT_TRUE(asked.warnings.empty());
    // In the attributes list "all" takes the values of both name and alpha, joined by a blank. In
    // a skip list the same word is an ordinary element name, as AttributesSkipAndOnly checks.
    EXPECT_EQ(Extract(codes, {"all", nullptr, nullptr}).text, "France FR\nPeru PE\n");
    // An attribute that was not asked for raises no warning as long as the document has text of
    // its own.
    EXPECT_TRUE(Extract("<a x=\"1\">text</a>").warnings.empty());
}

// Tags longer than the window (their bytes read back from the document),
// refills at every place, encodings the filter reads and the host converts.
TEST(Layout, TheSameTextWhateverTheWindowAndEncoding) {
    // With a window of 1 KiB, a start tag holding this value spans nearly three windows. The test
    // asks for title, so the whole value must also reach the output.
    std::string longValue(3000, 'v');
    std::string doc = std::string(Xhtml) + "<body>";
    // The class length changes from paragraph to paragraph, 259 for i = 7 and 1480 for i = 40,
    // then 17 for i = 41, so window edges fall at different places in the markup.
    for (int i = 0; i < 60; ++i)
        doc += "<p title=\"" + longValue + "\">Word <b class=\"" + std::string(i * 37 % 1500, 'c') + "\">bo</b>ld " +
               std::to_string(i) + "<br/>x</p>\n";
    doc += "</body></html>";
    // The reference run. Sixty paragraphs of less than 4600 bytes come to under 280 KB, so the
    // document fits into the 1024 KiB window at once.
    const Extracted whole = Extract(doc, {"title", nullptr, nullptr}, 1024);
    ASSERT_EQ(whole.status, XS_TEXT_OK);
    // Checks the reference itself against a known paragraph; otherwise the comparison below would
    // also pass if both runs were wrong in the same way.
    EXPECT_NE(whole.text.find(longValue + " Word bold 7\nx\n"), std::string::npos);
    for (uint32_t exact : {0u, 1u})
        EXPECT_EQ(Extract(doc, {"title", nullptr, nullptr}, 1, exact).text, whole.text) << exact;

    // UTF-16 (the filter decodes the markup's bytes' encoding too) and an
    // encoding the host converts.
    std::string utf16 = "\xFF\xFE";
    // The unsigned type keeps \xE9 at 233 where plain char is signed. The loop also visits the
    // literal's terminating zero, which must not become part of the document.
    for (unsigned char c : "<doc a=\"\xE9\"><p>Caf<b>\xE9</b></p><p>b</p></doc>") {
        if (c == 0) break;
        uint32_t cp = c;  // Latin-1 to UTF-16LE
        utf16 += static_cast<char>(cp & 0xFF);
        utf16 += static_cast<char>(cp >> 8);
    }
    EXPECT_EQ(Extract(utf16, {"a", nullptr, nullptr}).text, "\xC3\xA9\nCaf\xC3\xA9\nb\n");
    const std::string latin = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><doc a=\"\xE4\"><p>\xE4<b>a</b></p></doc>";
    // Byte E4 is U+0434 in windows-1251, so D0 B4 in UTF-8. The expected literal is split before
    // "a" because a hex escape would otherwise take that letter as another digit.
    EXPECT_EQ(Extract(latin, {"a", nullptr, nullptr}).text, "\xD0\xB4\n\xD0\xB4" "a\n");
}

// A hostile document stays linear: deep nesting beyond the cap counts as
// blocks with one warning, a tag with very many attributes is one tag.
TEST(Layout, DeepNestingAndManyAttributes) {
    std::string deep;
    const int depth = 200000;
    // Start and end tags balance, so depth is the one unusual thing about this document. All
    // 200000 elements close after "text", yet a single line end is expected.
    for (int i = 0; i < depth; ++i) deep += "<e>";
    deep += "text";
    for (int i = 0; i < depth; ++i) deep += "</e>";
    Extracted got = Extract(deep);
    EXPECT_EQ(got.text, "text\n");
    EXPECT_EQ(got.warnings.size(), 1u);

    std::string wide = "<doc><p";
    // The names a0 to a99999 all differ, as an element may not repeat an attribute.
    for (int i = 0; i < 100000; ++i) wide += " a" + std::to_string(i) + "=\"v\"";
    wide += ">in <b>a</b> line</p></doc>";
    EXPECT_EQ(Extract(wide).text, "in a line\n");
    // Names match whole: a1 yields one "v", though a10, a100 and many others begin the same way.
    EXPECT_EQ(Extract(wide, {"a1", nullptr, nullptr}).text, "v in a line\n");
}

// With a lineEnd callback the line ends leave the text, each where "\n" stood.
TEST(Layout, LineEndsThroughTheirCallback) {
    const std::string doc = std::string(Xhtml) + "<body>\n <p>a <b>b</b>\n c </p>\n <pre>x\ny</pre><p>z</p></body></html>";
    std::string seen;
    XsTextCallbacks callbacks{};
    callbacks.user = &seen;
    // The lambdas capture nothing, so that they convert to plain function pointers; the string
    // reaches them through user. Text may come in several pieces, hence the append.
    callbacks.text = [](void *user, const char *utf8, size_t length) {
        static_cast<std::string *>(user)->append(utf8, length);
        return 0;
    };
    callbacks.lineEnd = [](void *user) {
        *static_cast<std::string *>(user) += "<LF>";
        return 0;
    };
    XsTextResult result;
    ASSERT_EQ(XsTextExtractMemory(doc.data(), doc.size(), nullptr, &callbacks, &result), XS_TEXT_OK);
    EXPECT_EQ(seen, "a b c<LF>x<LF>y<LF>z<LF>");
    EXPECT_EQ(Extract(doc).text, "a b c\nx\ny\nz\n");
    // Line ends handed to the callback still count as characters: 6 for "a b c" with its end and 2
    // each for x, y and z make 12. Bytes and characters agree because the text is ASCII.
    EXPECT_EQ(result.characters, Extract(doc).text.size());
}

// Drops blanks, tabs and line ends byte by byte. UTF-8 sequences stay whole, since their bytes all
// lie above the ASCII range.
std::string NonBlank(const std::string &text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// Whatever the tags, balanced or not, cut short or not, the readable layout
// keeps every character the lines layout gives (of a document in no known
// vocabulary, nothing asked), in order: only blanks and line ends differ.
TEST(Layout, NoTextIsLostWhateverTheTags) {
    // Some pieces have no partner, such as </zz>, </e> and the start tag of x, so unbalanced
    // documents are sure to turn up. The others bring in CDATA, references, comments and blanks.
    const char *pieces[] = {"<a>", "</a>", "<b x='1'>", "</b>", "<p xml:space='preserve'>", "</p>", "text ", "\n",
                            "  ", "<![CDATA[c\nd]]>", "<!-- c -->", "<br/>", "</zz>", "&amp;", "<x a='&#233;' b=\"q/r\">",
                            "\t", "\xC3\xA9", "<?pi?>", "word", "<e/>", "</e>"};
    // A fixed seed gives the same 400 documents on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps by definition. The result is taken from bits 16 to 30, 0 to 32767,
    // because the low bits of such a generator repeat after short periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    XsTextOptions lines;
    XsTextOptionsInit(&lines);
    lines.layout = XS_TEXT_LAYOUT_LINES;
    for (int n = 0; n < 400; ++n) {
        std::string doc;
        // Strings together 1 to 60 pieces; the count is drawn once, before the first piece.
        // Documents of many long pieces can exceed 1024 bytes and so the 1 KiB window used below.
        for (uint32_t k = next() % 60 + 1; k > 0; --k) doc += pieces[next() % (sizeof pieces / sizeof *pieces)];
        XsTextCollection collection{};
        XsTextResult result;
        ASSERT_EQ(XsTextCollectMemory(doc.data(), doc.size(), &lines, &collection, &result), XS_TEXT_OK);
        std::string expected = NonBlank(std::string(collection.text, collection.textLength));
        XsTextCollectionFree(&collection);
        for (uint32_t window : {0u, 1u}) EXPECT_EQ(NonBlank(Extract(doc, {}, window).text), expected) << doc;
    }
}

TEST(Layout, LinesLayoutIsUnchanged) {
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.layout = XS_TEXT_LAYOUT_LINES;
    XsTextCollection collection{};
    XsTextResult result;
    const std::string doc = "<p>This is <b>bold</b> text <a href=\"x/y\">l</a></p>";
    ASSERT_EQ(XsTextCollectMemory(doc.data(), doc.size(), &options, &collection, &result), XS_TEXT_OK);
    // Here the end of an element ends the line, whatever stands beside it: </b> breaks after
    // "bold", </a> after "l", and </p> adds the empty line. The readable layout would give one
    // line.
    EXPECT_EQ(std::string(collection.text, collection.textLength), "This is bold\n text l\n\n");
    XsTextCollectionFree(&collection);
    // 2 stands for a value that names no layout, which has to be refused as an argument error. The
    // collection, already freed once, is used again for this call and freed after it as well.
    options.layout = 2;
    EXPECT_EQ(XsTextCollectMemory(doc.data(), doc.size(), &options, &collection, &result), XS_TEXT_ERROR_ARGUMENT);
    XsTextCollectionFree(&collection);
}

}  // namespace
