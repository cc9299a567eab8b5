// The readable layout: the filter's characters, breaks and markup reports
// made into text as a reader of the document sees it. Inline markup joins
// the text around it as written, blocks end lines, pretty-printing adds
// nothing, blanks inside a line become one, and line ends inside a
// paragraph become blanks except in preformatted text. Paragraphs are
// separated by one line end (no empty lines but those the document's own
// line breaks and preformatted text make).
//
// The filter's characters go straight into the read's buffer as they do for
// the lines layout; the layout looks at the bytes that came since the last
// event (the segment) only at the next markup report, break or hand-over,
// so that a character costs nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markup_tag.h"
#include "name_list.h"
#include "vocabularies.h"

namespace xmlsift_text {

// What the layout needs of the read: its buffer of waiting text bytes, where
// the filter's characters land, and the few things it adds or says itself.
class LayoutOutput {
public:
    // room: the bytes of the buffer that may be read, past the text too
    // (a look at 16 bytes at once), or 0 when only the text may.
    LayoutOutput(char *text, uint32_t *used, uint32_t room = 0) : text_(text), used_(used), room_(room) {}
    virtual ~LayoutOutput() = default;
    char *Text() const { return text_; }
    uint32_t &Used() const { return *used_; }
    uint32_t Room() const { return room_; }
    // A blank, a tab or a line end of the layout's own (a line end may hand
    // the waiting text over: the layout settles first).
    virtual void Put(char c) = 0;
    // Attribute text, whole characters of UTF-8.
    virtual void PutText(std::string_view utf8) = 0;
    // Bytes taken back out of the buffer (text of an element not read).
    virtual void Dropped(std::string_view bytes) = 0;
    virtual void Warn(const std::string &message) = 0;

private:
    char *text_;
    uint32_t *used_;
    uint32_t room_;
};

// What the user chose: attributes to read, elements to skip or keep alone.
struct LayoutChoice {
    NameList attributes;
    NameList skip;
    NameList only;
};

// Elements nested deeper than this are not remembered: each counts as a
// block whose end tag ends it.
inline constexpr uint32_t LayoutDepthCap = 1024;
// Namespace declarations remembered at once.
inline constexpr uint32_t LayoutDeclarationCap = 1024;

class Layout {
public:
    Layout(LayoutOutput &out, const LayoutChoice &choice);

    // A markup report (VW_MARKUP_...): for tags and declarations, the
    // markup's UTF-8 bytes from its "<" (all of them, or its first part).
    void Markup(uint16_t kind, std::string_view utf8) {
        reporting_ = true;
        if (kind == 1 || kind == 3) return Start(utf8, kind == 3);  // VW_MARKUP_START_TAG, VW_MARKUP_EMPTY_TAG
        if (kind == 2) {                                           // VW_MARKUP_END_TAG
            End(utf8);
            expectTagBreak_ = true;
            return;
        }
        OtherMarkup(kind, utf8);
    }
    // A paragraph break: the break of the end tag reported just before, or
    // a line end of the text.
    void Break() {
        if (expectTagBreak_) {  // most breaks: taken here, inline
            expectTagBreak_ = false;
            return;
        }
        TextBreak();
    }
    // A tab of the text.
    void Tab();
    // Before the waiting bytes are handed over, and after.
    void Settle() {
        if (out_.Used() != segmentStart_) SettleSegment();
    }
    void Flushed() { segmentStart_ = 0; }
    // The end of the document: open elements end.
    void Finish();
    // Elements open now (those past the depth cap included).
    uint64_t OpenElements() const { return openCount_ + overflowDepth_; }
    // Whether the filter reports markup at all; false once a line end came
    // after text with no report before it.
    bool Reporting() const { return reporting_; }
    bool GaveUp() const { return gaveUp_; }
    // References in attribute values to what the document declared.
    void SetDeclared(ReferenceText *declared) { declared_ = declared; }
    // Whether the next markup report needs its bytes (tags; declarations
    // before the root).
    bool WantsBytes(uint16_t kind) const {
        return kind == 1 || kind == 2 || kind == 3 || (kind == 7 && !rootSeen_);  // VW_MARKUP_ tags, declarations
    }

private:
    struct Open {
        uint64_t name;          // hash of the qualified name as written
        uint32_t declarations;  // declarations in scope before its own
        Role role;
        bool inlineBefore;      // text of the parent stood right before it
        bool preserveBefore;    // the preserve state it found
        bool drops;             // it counts in dropDepth_
        bool only;              // it counts in onlyDepth_
    };
    struct Declaration {
        uint64_t prefix;     // hash of the prefix, "" for the default namespace
        uint64_t uri;        // hash of the namespace name, 0 for none
        Vocabulary vocabulary;
    };

    void SettleSegment();
    void TextBreak();
    [[gnu::noinline]] void OtherMarkup(uint16_t kind, std::string_view utf8);
    bool Emitting() const { return dropDepth_ == 0 && (!onlyAsked_ || onlyDepth_ > 0); }
    void Start(std::string_view tag, bool empty);
    [[gnu::noinline]] void StartInFull(std::string_view tag, bool empty, const TagNameParts &name, bool before,
                                       bool mayDeclare);
    [[gnu::always_inline]] inline void Place(Role role, bool before);
    // The rare parts of Start, apart so that its common path stays short.
    [[gnu::noinline]] void StartTooDeep(bool empty);
    [[gnu::noinline]] void ReadDeclarations(std::string_view tag, bool &spacePreserve, bool &spaceDefault,
                                            bool &dtdVersion);
    [[gnu::noinline]] void NoteAttributes(std::string_view tag);
    [[gnu::noinline]] void PutAttributes(std::string_view tag);
    void End(std::string_view tag);
    [[gnu::always_inline]] inline void Close(const Open &open);
    void ResolvePending();
    void EnsureLineEnd();
    void DropTrailingBlank();
    void PutSettled(char c);
    void PutRawBlank();
    void PutAttributeText(std::string_view value);
    const Declaration *Resolve(std::string_view prefix) const;
    ElementKind CachedKind(uint64_t nameHash, uint64_t uri, Vocabulary vocabulary, std::string_view local);
    ElementKind LookUpKind(uint64_t nameHash, uint64_t uri, Vocabulary vocabulary, std::string_view local);

    struct KindCacheEntry {
        uint64_t name;
        uint64_t uri;
        Vocabulary vocabulary;
        bool filled;
        ElementKind kind;
    };
    static constexpr unsigned KindCacheBits = 8;
    static constexpr std::size_t KindCacheSize = std::size_t{1} << KindCacheBits;
    KindCacheEntry kindCache_[KindCacheSize]{};

    // What a start tag's qualified name comes to (its namespace, vocabulary
    // and kind) while the declarations in scope stay as they are: most tags
    // find all of it here with one look. An entry holds for the generation
    // of declarations it was made in; the zeroed ones never do.
    struct ResolvedName {
        uint64_t name;
        uint64_t generation;
        uint64_t uri;
        Vocabulary vocabulary;
        ElementKind kind;
    };
    ResolvedName resolved_[KindCacheSize]{};
    uint64_t generation_ = 1;  // advanced whenever declarations_ changes
    [[gnu::noinline]] ResolvedName ResolveName(const TagNameParts &name);
    const ResolvedName &Resolved(const TagNameParts &name) {
        ResolvedName &entry = resolved_[(name.hash * 0x9E3779B97F4A7C15ull) >> (64 - KindCacheBits)];
        if (entry.name != name.hash || entry.generation != generation_) [[unlikely]]
            entry = ResolveName(name);
        return entry;
    }

    LayoutOutput &out_;
    const LayoutChoice &choice_;
    ReferenceText *declared_ = nullptr;
    bool onlyAsked_;
    bool skipAsked_;
    bool attributesAsked_;
    uint32_t segmentStart_ = 0;
    uint32_t rawBlankAt_ = 0;  // Used() right after the blank of a line end of the text
    uint32_t lineEndAt_ = 0;   // Used() right after a preformatted line end
    bool lineEmpty_ = true;      // nothing on the current line yet
    bool blankBefore_ = true;    // the last byte laid out is a blank (or the line is empty)
    bool textBeside_ = false;    // non-blank text laid out since the last tag
    bool pendingAfter_ = false;  // an element ended whose side after decides whether it was a block
    bool expectTagBreak_ = false;
    bool preserve_ = false;
    bool reporting_ = false;
    bool gaveUp_ = false;
    bool rootSeen_ = false;
    bool textSeen_ = false;
    bool attributeSeen_ = false;
    bool warnedDepth_ = false;
    bool warnedDeclarations_ = false;
    uint32_t dropDepth_ = 0;
    uint32_t onlyDepth_ = 0;
    uint64_t overflowDepth_ = 0;
    Vocabulary plain_ = Vocabulary::None;  // the vocabulary of elements in no namespace
    std::string doctype_;
    std::string value_;
    // The open elements, open_[0] the outermost: room for all made at once.
    std::vector<Open> open_ = std::vector<Open>(LayoutDepthCap);
    uint32_t openCount_ = 0;
    std::vector<Declaration> declarations_;
};

}  // namespace xmlsift_text
