// The element lists of the vocabularies a reader meets most, each after its
// own published schema: which elements are blocks, inline markup,
// preformatted, unread, or empty elements that stand for a line end, a blank
// or a tab. An element not listed falls to the mixed-content rule.
#include "vocabularies.h"

#include <array>
#include <string>
#include <unordered_map>

namespace xmlsift_text {
namespace {

// One vocabulary's lists: names separated by blanks, per kind.
struct VocabularyLists {
    // Add cuts each of these strings at its blanks, so a list left as "" puts nothing into the
    // table. Names are local names without a prefix and keep their case, because KindOf compares
    // them byte for byte.
    const char *block;
    const char *inlines;
    const char *preformatted;  // blocks whose text keeps its line ends and blanks
    const char *verbatim;      // kept as written, block or inline as the document places them
    const char *cell;
    const char *drop;
    const char *lineBreak;
    const char *blank;
    const char *tab;
};

// The compiler joins the adjacent literals of a list into one string, so each literal that is
// followed by another must end in a blank. Without the blank after "dt", that name and "fieldset"
// on the next line would fuse into "dtfieldset" and both would fall to Unknown.
constexpr VocabularyLists XhtmlLists{
    "html head body title address article aside blockquote center caption dd details dialog dir div dl dt "
    "fieldset figcaption figure footer form frameset h1 h2 h3 h4 h5 h6 header hgroup hr legend li main menu nav "
    "noframes noscript ol optgroup option p section summary table tbody tfoot thead tr ul colgroup select "
    "search",
    "a abbr acronym b bdi bdo big cite code data del dfn em font i img ins kbd label mark q rp rt ruby s samp "
    "small span strike strong sub sup time tt u var input button output meter progress wbr",
    "pre listing xmp plaintext textarea",
    "",
    "td th",
    "script style template",
    "br",
    "",
    "",
};

// DocBook 4 and 5 share their element names.
constexpr VocabularyLists DocBookLists{
    "abstract appendix article articleinfo attribution author authorgroup bibliography bibliodiv biblioentry "
    "bibliomixed blockquote book bookinfo bridgehead callout calloutlist caption caution chapter chapterinfo "
    "cmdsynopsis colophon copyright dedication epigraph equation example figure formalpara funcsynopsis "
    "glossary glossdef glossdiv glossentry glosslist important index indexdiv info informalequation "
    "informalexample informalfigure informaltable itemizedlist legalnotice listitem mediaobject msgset note "
    "orderedlist para part partinfo partintro preface prefaceinfo procedure qandadiv qandaentry qandaset "
    "question answer refentry refentryinfo refmeta refnamediv refpurpose refsect1 refsect2 refsect3 refsection "
    "refsynopsisdiv reference revhistory revision row sect1 sect1info sect2 sect2info sect3 sect3info sect4 sect5 "
    "section sectioninfo segmentedlist seglistitem set setinfo sidebar simpara simplesect step substeps "
    "subtitle table task tbody tfoot tgroup thead tip title titleabbrev toc variablelist varlistentry term "
    "warning imageobject textobject caption highlights",
    "abbrev accel acronym address application citation citetitle classname code command computeroutput "
    "constant email emphasis envar errorcode errorname filename firstname firstterm footnote footnoteref "
    "foreignphrase function guibutton guiicon guilabel guimenu guimenuitem guisubmenu inlinemediaobject "
    "keycap keycombo keysym link literal markup menuchoice methodname mousebutton olink option orgname "
    "othername parameter personname phrase productname prompt property quote replaceable sgmltag shortcut "
    "subscript superscript surname symbol systemitem tag trademark type ulink uri userinput varname "
    "wordasword xref anchor year holder date jobtitle",
    "programlisting screen literallayout synopsis funcsynopsisinfo",
    "",
    "entry",
    "indexterm",
    "sbr",
    "",
    "",
};

// Here code stands in the verbatim list: KindOf returns Unknown for it, so its place in the
// document decides between block and inline, but with preformatted set, so its blanks and line
// ends are kept. In XhtmlLists the same name is plain inline markup.
constexpr VocabularyLists MallardLists{
    "page section title subtitle desc p note list item steps terms tree table thead tbody tfoot tr figure quote "
    "example cite comment synopsis links",
    "app cmd em file gui guiseq hi input key keyseq link output span sys var",
    "screen listing",
    "code",
    "td",
    "info",
    "",
    "",
    "",
};

// The text, office, table and drawing namespaces of OpenDocument.
constexpr VocabularyLists OdfLists{
    "document-content document body text spreadsheet presentation drawing p h list list-item list-header "
    "section index-body index-title table-of-content illustration-index table-index object-index "
    "user-index alphabetical-index bibliography table table-row table-header-rows table-rows frame "
    "text-box page note-body",
    "span a bookmark bookmark-start bookmark-end bookmark-ref reference-ref sequence sequence-ref page-number "
    "date time author-name title subject note-citation ruby ruby-base ruby-text chapter",
    "",
    "",
    "table-cell covered-table-cell",
    "annotation automatic-styles font-face-decls styles master-styles scripts sequence-decls "
    "tracked-changes forms",
    "line-break",
    "s",
    "tab",
};

// The property elements (pPr, rPr, tcPr and so on) sit inside the paragraphs, runs and cells they
// describe, so they have to be dropped by name. Case counts: txbxContent is found, txbxcontent is
// not.
constexpr VocabularyLists WordLists{
    "document body p tbl tr hdr ftr footnote endnote txbxContent comment",
    "r t hyperlink fldSimple smartTag ins",
    "",
    "",
    "tc",
    "instrText delText pPr rPr sectPr tblPr tblGrid trPr tcPr",
    "br cr",
    "",
    "tab ptab",
};

// DrawingML text and the PresentationML shapes that hold it.
constexpr VocabularyLists DrawingLists{
    "txBody p sp tbl tr sld cSld spTree graphicFrame",
    "r t fld",
    "",
    "",
    "tc",
    "pPr rPr endParaRPr bodyPr lstStyle",
    "br",
    "",
    "",
};

// The same name can have another kind elsewhere, so lists can't be copied between vocabularies:
// label and quote are inline here, while JatsLists has label and MallardLists has quote as a
// block.
constexpr VocabularyLists TeiLists{
    "TEI teiHeader fileDesc titleStmt publicationStmt sourceDesc text front body back group div div1 div2 div3 "
    "div4 div5 div6 div7 head p ab lg l list item table row sp speaker stage figure figDesc castList castItem "
    "titlePage docTitle titlePart byline dateline opener closer salute signed epigraph argument trailer "
    "listBibl biblStruct floatingText",
    "hi emph foreign term gloss name persName placeName orgName date num ref ptr abbr expan choice sic corr orig "
    "reg add gap unclear seg w c pc mentioned soCalled distinct rs q quote label",
    "",
    "",
    "cell",
    "",
    "lb",
    "",
    "",
};

// Here code is a preformatted block, unlike the inline code of XhtmlLists and the verbatim code of
// MallardLists.
constexpr VocabularyLists JatsLists{
    "article front body back sub-article article-meta journal-meta title-group article-title subtitle "
    "contrib-group aff abstract trans-abstract sec title p list list-item def-list def-item term def disp-quote "
    "fig caption table-wrap table thead tbody tfoot tr ref-list ref fn-group fn boxed-text statement "
    "disp-formula ack app-group app kwd-group label attrib",
    "italic bold sup sub underline monospace sc xref ext-link uri email named-content styled-content "
    "inline-formula surname given-names name etal contrib kwd",
    "preformat code",
    "",
    "td th",
    "",
    "break",
    "",
    "",
};

// Here info is a block whose text is read, while MallardLists drops an element of that name
// together with its content.
constexpr VocabularyLists DitaLists{
    "topic concept task reference glossentry title shortdesc abstract body conbody taskbody refbody section "
    "example p note ul ol sl li sli dl dlentry dt dd fig table tgroup thead tbody row simpletable sthead strow "
    "steps step steps-unordered cmd info stepresult prereq context result postreq map topicref lq "
    "glossterm glossdef",
    "b i u ph codeph term keyword xref apiname cmdname filepath menucascade uicontrol wintitle option parmname "
    "varname q tm sup sub tt userinput systemoutput",
    "pre codeblock screen lines msgblock",
    "",
    "entry stentry",
    "prolog related-links",
    "",
    "",
    "",
};

// All names are blocks, so each field of a feed or entry gets a line of its own. Elements inside
// content that carry another namespace are not covered by this list.
constexpr VocabularyLists AtomLists{
    "feed entry title subtitle summary content author contributor name email uri id updated published rights "
    "generator source category link icon logo",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
};

// As with AtomLists, all names are blocks. RSS has no entry in VocabularyOfNamespace, so this
// table is reached through the root name rss in VocabularyOfRoot.
constexpr VocabularyLists RssLists{
    "rss channel item title link description pubDate guid author category comments enclosure source image url "
    "width height language copyright managingEditor webMaster lastBuildDate generator docs ttl textInput name",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
};

// The is_transparent mark here, together with std::equal_to<>, lets KindOf call find with a
// string_view. Without it the call would not compile, since a string_view does not turn into the
// std::string key by itself.
struct NameHash {
    using is_transparent = void;
    // A stored std::string key converts to string_view on its way in, so stored and looked-up
    // names go through the same hash. A lookup depends on the two being equal.
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using Table = std::unordered_map<std::string, ElementKind, NameHash, std::equal_to<>>;

// Cuts names at each blank and gives every piece the same kind. For "td th" the first round finds
// the blank at 2, adds "td" and leaves "th"; the second finds no blank, adds "th" and stops.
void Add(Table &table, const char *names, ElementKind kind) {
    std::string_view rest(names);
    while (!rest.empty()) {
        std::size_t blank = rest.find(' ');
        // When no blank is left, blank is npos and substr takes the whole rest, which is how the
        // last name of a list gets in.
        std::string_view name = rest.substr(0, blank);
        // emplace leaves an existing entry alone, and the order of calls in Build rests on that.
        // It also makes a repeated name harmless, such as caption, which stands twice in the block
        // list of DocBookLists. Two blanks in a row give an empty name, which is skipped.
        if (!name.empty()) table.emplace(std::string(name), kind);
        // This must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed
        // and the loop would never end.
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
}

// The order of the calls is the order of precedence between kinds. A name put into both drop and
// block would be dropped, and one in both block and inlines would be a block.
Table Build(const VocabularyLists &lists) {
    Table table;
    // Earlier lists win: an element listed twice keeps its first kind.
    Add(table, lists.preformatted, {Role::Block, true});
    // Unknown is also the role of an unlisted name, so only the preformatted flag tells a verbatim
    // element from one that is not in the table at all.
    Add(table, lists.verbatim, {Role::Unknown, true});
    Add(table, lists.drop, {Role::Drop, false});
    Add(table, lists.lineBreak, {Role::LineBreak, false});
    Add(table, lists.blank, {Role::Blank, false});
    Add(table, lists.tab, {Role::Tab, false});
    Add(table, lists.cell, {Role::Cell, false});
    Add(table, lists.block, {Role::Block, false});
    Add(table, lists.inlines, {Role::Inline, false});
    return table;
}

// Builds all the tables at the first call and keeps them for the rest of the run; the language
// makes sure that only one thread does the building. The reference returned therefore stays valid
// for callers.
const Table &TableOf(Vocabulary vocabulary) {
    // The order must follow the Vocabulary enumerators, as the value is the index: Odf is 4 and
    // finds Build(OdfLists) at tables[4]. None takes slot 0 with an empty table. A new vocabulary
    // needs its place here and a larger array size; with the size raised but no initializer added,
    // its table would silently be empty.
    static const std::array<Table, 12> tables = {
        Table{},           Build(XhtmlLists), Build(DocBookLists), Build(MallardLists),
        Build(OdfLists),   Build(WordLists),  Build(DrawingLists), Build(TeiLists),
        Build(JatsLists),  Build(DitaLists),  Build(AtomLists),    Build(RssLists),
    };
    // The index is not checked, so vocabulary must be one of the declared enumerators.
    return tables[static_cast<std::size_t>(vocabulary)];
}

// The search respects case and finds word inside longer words too. An empty text contains none of
// the words asked for here, so a document without a DOCTYPE passes on to the root name checks.
bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

// Compares the whole name byte for byte, as namespace names are compared in XML. The Mallard name
// without its final slash would give None.
Vocabulary VocabularyOfNamespace(std::string_view uri) {
    struct Known {
        std::string_view uri;
        Vocabulary vocabulary;
    };
    // Several names may lead to one vocabulary. The four OpenDocument namespaces share one table,
    // so a paragraph from the text namespace and a cell from the table namespace are both found in
    // OdfLists.
    static constexpr Known known[] = {
        {"http://www.w3.org/1999/xhtml", Vocabulary::Xhtml},
        {"http://docbook.org/ns/docbook", Vocabulary::DocBook},
        {"http://projectmallard.org/1.0/", Vocabulary::Mallard},
        {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", Vocabulary::Odf},
        {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", Vocabulary::Odf},
        {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", Vocabulary::Odf},
        {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", Vocabulary::Odf},
        {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Vocabulary::Word},
        {"http://purl.oclc.org/ooxml/wordprocessingml/main", Vocabulary::Word},
        {"http://schemas.openxmlformats.org/drawingml/2006/main", Vocabulary::Drawing},
        {"http://purl.oclc.org/ooxml/drawingml/main", Vocabulary::Drawing},
        {"http://schemas.openxmlformats.org/presentationml/2006/main", Vocabulary::Drawing},
        {"http://purl.oclc.org/ooxml/presentationml/main", Vocabulary::Drawing},
        {"http://www.tei-c.org/ns/1.0", Vocabulary::Tei},
        {"http://www.w3.org/2005/Atom", Vocabulary::Atom},
    };
    for (const Known &k : known)
        if (k.uri == uri) return k.vocabulary;
    return Vocabulary::None;
}

// The DOCTYPE is asked before the root name, since root names are shared between vocabularies.
// With root "article", a DOCTYPE holding "DocBook" gives DocBook even if hasDtdVersion is true;
// without a DOCTYPE, hasDtdVersion gives Jats, and its absence gives DocBook.
Vocabulary VocabularyOfRoot(std::string_view root, std::string_view doctype, bool hasDtdVersion) {
    if (Contains(doctype, "DocBook")) return Vocabulary::DocBook;
    if (Contains(doctype, "JATS") || Contains(doctype, "Journal Archiving") || Contains(doctype, "NLM"))
        return Vocabulary::Jats;
    if (Contains(doctype, "DITA")) return Vocabulary::Dita;
    if (Contains(doctype, "XHTML")) return Vocabulary::Xhtml;
    // Catches the plain html DOCTYPE, which does not contain the word XHTML, and documents with no
    // DOCTYPE.
    if (root == "html") return Vocabulary::Xhtml;
    if (root == "rss") return Vocabulary::Rss;
    // Has to stand before the DocBook names below, which also hold "article" and would otherwise
    // claim every such root.
    if (root == "article" && hasDtdVersion) return Vocabulary::Jats;
    // DocBookLists also has task and reference as elements. As a root without a telling DOCTYPE
    // they count as DITA; with a DocBook DOCTYPE they never get this far.
    static constexpr std::string_view dita[] = {"topic", "concept", "task", "reference", "map", "bookmap", "glossentry"};
    for (std::string_view name : dita)
        if (root == name) return Vocabulary::Dita;
    static constexpr std::string_view docbook[] = {"book", "article", "chapter", "sect1", "section", "refentry",
                                                   "part", "set", "appendix", "preface"};
    for (std::string_view name : docbook)
        if (root == name) return Vocabulary::DocBook;
    return Vocabulary::None;
}

// A name that is not listed comes back as a default ElementKind: Unknown and not preformatted. The
// match respects case, so "BR" in Xhtml is Unknown while "br" is a LineBreak.
ElementKind KindOf(Vocabulary vocabulary, std::string_view local) {
    // A br is a line end to every reader, whatever vocabulary holds it.
    if (vocabulary == Vocabulary::None) return local == "br" ? ElementKind{Role::LineBreak} : ElementKind{};
    const Table &table = TableOf(vocabulary);
    auto found = table.find(local);
    return found != table.end() ? found->second : ElementKind{};
}

}  // namespace xmlsift_text
