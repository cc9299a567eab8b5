// What an element of a known vocabulary is to a reader: a block, inline
// markup, preformatted text, text nobody reads, or an empty element with a
// meaning of its own. Vocabularies are found by namespace, or for those
// without one (DocBook 4, JATS, DITA, RSS) by the root element or DOCTYPE.
#pragma once

#include <cstdint>
#include <string_view>

namespace xmlsift_text {

enum class Vocabulary : uint8_t { None, Xhtml, DocBook, Mallard, Odf, Word, Drawing, Tei, Jats, Dita, Atom, Rss };

enum class Role : uint8_t {
    Unknown,    // not listed: the document's own mixed content decides
    Block,      // ends a line before and after
    Inline,     // joins the text around it as written
    Cell,       // a table cell: a tab between it and the cell before
    Drop,       // no text of it or inside it is read (scripts, styles, field codes)
    LineBreak,  // an empty element that ends the line
    Blank,      // an empty element that stands for a blank
    Tab,        // an empty element that stands for a tab
};

struct ElementKind {
    Role role = Role::Unknown;
    bool preformatted = false;  // keeps every line end and blank of its text
};

// The vocabulary of a namespace name; None for one not known.
Vocabulary VocabularyOfNamespace(std::string_view uri);
// The vocabulary of a document without a namespace on its root, from the
// root's local name and the DOCTYPE's words (empty when there is none).
Vocabulary VocabularyOfRoot(std::string_view root, std::string_view doctype, bool hasDtdVersion);
// The element's kind in its vocabulary (Unknown when it is not listed).
ElementKind KindOf(Vocabulary vocabulary, std::string_view local);

}  // namespace xmlsift_text
