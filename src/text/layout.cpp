#include "layout.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "markup_tag.h"
#include "xmlsift.h"

namespace xmlsift_text {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const uint64_t XmlPrefixHash = NameHashOf("xml");

}  // namespace

static_assert(VW_MARKUP_START_TAG == 1 && VW_MARKUP_END_TAG == 2 && VW_MARKUP_EMPTY_TAG == 3 &&
              VW_MARKUP_DECLARATION == 7, "the kinds Markup and WantsBytes name");

Layout::Layout(LayoutOutput &out, const LayoutChoice &choice)
    : out_(out),
      choice_(choice),
      onlyAsked_(!choice.only.Empty()),
      skipAsked_(!choice.skip.Empty()),
      attributesAsked_(!choice.attributes.Empty()) {}

void Layout::OtherMarkup(uint16_t kind, std::string_view utf8) {
    switch (kind) {
    case VW_MARKUP_CDATA: {
        // The section's closing break came just before its report and was
        // taken for a line end of the text: taken back (a line end already
        // handed to a lineEnd callback stays).
        uint32_t &used = out_.Used();
        char *text = out_.Text();
        if (rawBlankAt_ != 0 && used == rawBlankAt_ && used > segmentStart_ && text[used - 1] == ' ') {
            --used;
            out_.Dropped(std::string_view(" ", 1));
        } else if (lineEndAt_ != 0 && used == lineEndAt_ && used == segmentStart_ && text[used - 1] == '\n') {
            --used;
            segmentStart_ = used;
            out_.Dropped(std::string_view("\n", 1));
            lineEmpty_ = used == 0 || text[used - 1] == '\n';
            blankBefore_ = lineEmpty_ || text[used - 1] == ' ' || text[used - 1] == '\t';
        }
        rawBlankAt_ = lineEndAt_ = 0;
        break;
    }
    case VW_MARKUP_DECLARATION:
        if (!rootSeen_ && doctype_.size() < 1024) doctype_.append(utf8.substr(0, 1024 - doctype_.size()));
        break;
    default: break;  // comments and instructions leave the text as it flows
    }
}

// The bytes since the last event: dropped when no text is read here, kept
// whole in preformatted text, else with leading blanks of a line and runs of
// blanks made none or one.
void Layout::SettleSegment() {
    uint32_t &used = out_.Used();
    if (used <= segmentStart_) {
        segmentStart_ = used;
        return;
    }
    char *text = out_.Text();
    if (!Emitting()) {
        out_.Dropped(std::string_view(text + segmentStart_, used - segmentStart_));
        used = segmentStart_;
        return;
    }
    bool any = false;
    if (preserve_) {
        for (uint32_t i = segmentStart_; i < used && !any; ++i) any = !IsBlank(text[i]);
        lineEmpty_ = false;
        blankBefore_ = IsBlank(text[used - 1]);
    } else {
        // Most segments need no byte moved: find the first blank that goes,
        // sixteen bytes at a time while none is a control and no two blanks meet.
        uint32_t read = segmentStart_;
        bool blank = blankBefore_;
#if defined(__SSE2__)
        {
            // The last bytes too, when the buffer has room for a whole look
            // past them: the bytes beyond the text are masked off.
            const __m128i blanks = _mm_set1_epi8(' '), lastControl = _mm_set1_epi8(0x1F);
            auto look = [&](unsigned valid, unsigned &spaces) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + read));
                spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) & valid;
                unsigned controls = static_cast<unsigned>(_mm_movemask_epi8(
                                        _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl))) &
                                    valid;
                return controls == 0 && (spaces & (spaces << 1)) == 0 && !(blank && (spaces & 1) != 0);
            };
            // Thirty-two bytes at a time first: a block that passes holds no
            // two blanks side by side, so it holds text, and only whether it
            // ends in a blank is carried on.
            for (; read + 32 <= used; read += 32) {
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + read));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + read + 16));
                uint32_t pair = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, blanks))) |
                                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, blanks))) << 16;
                __m128i controls = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(a, lastControl), lastControl),
                                                _mm_cmpeq_epi8(_mm_max_epu8(b, lastControl), lastControl));
                if (_mm_movemask_epi8(controls) != 0 || (pair & ((pair << 1) | (blank ? 1u : 0u))) != 0) break;
                any = true;
                blank = (pair >> 31) != 0;
            }
            unsigned spaces = 0;
            bool plain = true;
            for (; read + 16 <= used; read += 16) {
                if (!(plain = look(0xFFFFu, spaces))) break;
                any = any || spaces != 0xFFFFu;
                blank = (spaces >> 15) != 0;
            }
            if (plain && read < used && read + 16 <= out_.Room()) {
                const uint32_t n = used - read;
                const unsigned valid = (1u << n) - 1;
                if (look(valid, spaces)) {
                    any = any || spaces != valid;
                    blank = ((spaces >> (n - 1)) & 1) != 0;
                    read = used;
                }
            }
        }
#endif
        for (; read < used; ++read) {
            char c = text[read];
            if (static_cast<unsigned char>(c) > ' ') {
                blank = false;
                any = true;
            } else if (IsBlank(c)) {
                if (blank || c != ' ') break;
                blank = true;
            } else {
                blank = false;
                any = true;
            }
        }
        uint32_t write = read;
        for (; read < used; ++read) {
            char c = text[read];
            if (IsBlank(c)) {
                if (blank) continue;
                c = ' ';
                blank = true;
            } else {
                blank = false;
                any = true;
            }
            text[write++] = c;
        }
        used = write;
        blankBefore_ = blank;
        if (any) lineEmpty_ = false;
    }
    if (any) {
        textBeside_ = true;
        textSeen_ = true;
    }
    segmentStart_ = used;
}

void Layout::DropTrailingBlank() {
    uint32_t &used = out_.Used();
    if (blankBefore_ && !lineEmpty_ && used > 0 && used == segmentStart_ && out_.Text()[used - 1] == ' ') {
        --used;
        segmentStart_ = used;
        out_.Dropped(std::string_view(" ", 1));
    }
}

void Layout::PutSettled(char c) {
    out_.Put(c);
    segmentStart_ = out_.Used();
    if (c == '\n') {
        lineEmpty_ = true;
        blankBefore_ = true;
    } else {
        lineEmpty_ = false;
        blankBefore_ = c == ' ' || c == '\t';
    }
}

// A blank that the next settling joins with the blanks around it.
void Layout::PutRawBlank() { out_.Put(' '); }

void Layout::EnsureLineEnd() {
    if (!Emitting() || lineEmpty_) return;
    DropTrailingBlank();
    PutSettled('\n');
}

void Layout::ResolvePending() {
    if (!pendingAfter_) return;
    pendingAfter_ = false;
    if (!textBeside_) EnsureLineEnd();
}

// A break that is no end tag's: a line end of the text.
void Layout::TextBreak() {
    if (!reporting_) {
        // No markup reported before a line end that follows text: this
        // filter does not report it, and the lines layout is all it allows.
        Settle();
        if (textSeen_) {
            gaveUp_ = true;
            return;
        }
    }
    if (preserve_ && Emitting()) {
        Settle();
        PutSettled('\n');
        lineEndAt_ = out_.Used();
        return;
    }
    PutRawBlank();
    rawBlankAt_ = out_.Used();
}

void Layout::Tab() {
    if (preserve_) out_.Put('\t');  // kept as written: settled with its segment
    else PutRawBlank();
}

const Layout::Declaration *Layout::Resolve(std::string_view prefix) const {
    uint64_t hash = NameHashOf(prefix);
    for (std::size_t i = declarations_.size(); i-- > 0;)
        if (declarations_[i].prefix == hash) return &declarations_[i];
    return nullptr;
}

void Layout::PutAttributeText(std::string_view value) {
    value_.clear();
    AppendAttributeValue(value, value_, declared_);
    bool beside = textBeside_;
    PutRawBlank();
    out_.PutText(value_);
    PutRawBlank();
    Settle();
    textBeside_ = beside;  // attribute text is not the parent's text beside an element
}

// The kind of an element by its name as written and its namespace: most
// documents use a few dozen names, each looked up in its table once.
inline ElementKind Layout::CachedKind(uint64_t nameHash, uint64_t uri, Vocabulary vocabulary,
                                     std::string_view local) {
    uint64_t mixed = (nameHash ^ uri) * 0x9E3779B97F4A7C15ull;
    const KindCacheEntry &entry = kindCache_[mixed >> (64 - KindCacheBits)];
    if (entry.filled && entry.name == nameHash && entry.uri == uri && entry.vocabulary == vocabulary) [[likely]]
        return entry.kind;
    return LookUpKind(nameHash, uri, vocabulary, local);
}

[[gnu::noinline]] ElementKind Layout::LookUpKind(uint64_t nameHash, uint64_t uri, Vocabulary vocabulary,
                                                 std::string_view local) {
    uint64_t mixed = (nameHash ^ uri) * 0x9E3779B97F4A7C15ull;
    KindCacheEntry &entry = kindCache_[mixed >> (64 - KindCacheBits)];
    entry = {nameHash, uri, vocabulary, true, KindOf(vocabulary, local)};
    return entry.kind;
}

// A qualified name's namespace by the declarations in scope (a name in
// none: the vocabulary the root chose), and its kind there.
Layout::ResolvedName Layout::ResolveName(const TagNameParts &name) {
    const std::string_view qname = name.qname;
    const std::string_view prefix = PrefixOf(qname);
    const std::string_view local = prefix.empty() ? qname : qname.substr(prefix.size() + 1);
    uint64_t uri = 0;
    Vocabulary vocabulary = Vocabulary::None;
    if (prefix == "xml") {
        uri = XmlPrefixHash;
    } else if (const Declaration *declaration = Resolve(prefix)) {
        uri = declaration->uri;
        vocabulary = declaration->vocabulary;
    }
    if (uri == 0) vocabulary = plain_;
    return {name.hash, generation_, uri, vocabulary, CachedKind(name.hash, uri, vocabulary, local)};
}

// An element deeper than the layout remembers: a block whose end tag ends it.
void Layout::StartTooDeep(bool empty) {
    if (!warnedDepth_) {
        warnedDepth_ = true;
        out_.Warn("elements nested deeper than " + std::to_string(LayoutDepthCap) +
                  " are each laid out as a block");
    }
    EnsureLineEnd();
    if (!empty) ++overflowDepth_;
}

// A start tag's namespace declarations, its xml:space and whether it has a
// dtd-version, read from its attributes.
void Layout::ReadDeclarations(std::string_view tag, bool &spacePreserve, bool &spaceDefault, bool &dtdVersion) {
    AttributeCursor cursor(tag);
    TagAttribute attribute;
    while (cursor.Next(attribute)) {
        std::string_view name = attribute.name;
        if (name == "dtd-version") dtdVersion = true;
        if (name.substr(0, 5) != "xmlns" && name != "xml:space") continue;
        if (name == "xml:space") {
            spacePreserve = attribute.value == "preserve";
            spaceDefault = attribute.value == "default";
            continue;
        }
        if (name.size() > 5 && name[5] != ':') continue;
        if (declarations_.size() >= LayoutDeclarationCap) {
            if (!warnedDeclarations_) {
                warnedDeclarations_ = true;
                out_.Warn("more than " + std::to_string(LayoutDeclarationCap) +
                          " namespace declarations at once: the later ones are not followed");
            }
            continue;
        }
        value_.clear();
        AppendAttributeValue(attribute.value, value_);
        std::string_view declared = name.size() > 5 ? name.substr(6) : std::string_view();
        declarations_.push_back({NameHashOf(declared), value_.empty() ? 0 : NameHashOf(value_),
                                 VocabularyOfNamespace(value_)});
        ++generation_;
    }
}

// Whether an attribute with a value comes before any text.
void Layout::NoteAttributes(std::string_view tag) {
    AttributeCursor cursor(tag);
    TagAttribute attribute;
    while (!attributeSeen_ && cursor.Next(attribute))
        attributeSeen_ = attribute.name.substr(0, 5) != "xmlns" && !attribute.value.empty();
}

// The text of the attributes the user asked for.
void Layout::PutAttributes(std::string_view tag) {
    AttributeCursor cursor(tag);
    TagAttribute attribute;
    while (cursor.Next(attribute)) {
        std::string_view name = attribute.name;
        if (name.substr(0, 5) == "xmlns" && (name.size() == 5 || name[5] == ':')) continue;
        std::string_view attributePrefix = PrefixOf(name);
        uint64_t attributeUri = 0;
        if (attributePrefix == "xml") attributeUri = XmlPrefixHash;
        else if (!attributePrefix.empty())
            if (const Declaration *declaration = Resolve(attributePrefix)) attributeUri = declaration->uri;
        if (choice_.attributes.All() || choice_.attributes.Matches(attributePrefix, LocalOf(name), attributeUri))
            PutAttributeText(attribute.value);
    }
}

void Layout::Start(std::string_view tag, bool empty) {
    Settle();
    ResolvePending();
    const bool before = textBeside_;
    textBeside_ = false;
    if (openCount_ >= LayoutDepthCap) [[unlikely]]
        return StartTooDeep(empty);
    const TagNameParts name = ScanTagName(tag);
    // Namespace declarations and xml:space, only when the tag can hold them.
    const std::string_view rest = tag.substr(std::min(tag.size(), name.qname.size() + 1));
    const bool mayDeclare = rest.size() >= 3 && rest.find("xml") != std::string_view::npos;
    // Most tags: past the root and the first text, nothing of theirs the
    // user asked for, no declaration. What the full path would do with them.
    if (!mayDeclare && rootSeen_ && !onlyAsked_ && !skipAsked_ && !attributesAsked_ && (textSeen_ || attributeSeen_))
        [[likely]] {
        const ResolvedName &entry = Resolved(name);
        const Open open{name.hash, static_cast<uint32_t>(declarations_.size()), entry.kind.role, before, preserve_,
                        entry.kind.role == Role::Drop, false};
        Place(open.role, before);
        if (open.drops) ++dropDepth_;
        preserve_ = entry.kind.preformatted || preserve_;
        if (empty) Close(open);
        else open_[openCount_++] = open;
        return;
    }
    StartInFull(tag, empty, name, before, mayDeclare);
}

void Layout::StartInFull(std::string_view tag, bool empty, const TagNameParts &name, bool before, bool mayDeclare) {
    const std::string_view qname = name.qname;
    const std::string_view prefix = PrefixOf(qname);
    const std::string_view local = prefix.empty() ? qname : qname.substr(prefix.size() + 1);

    const uint32_t declarationsBefore = static_cast<uint32_t>(declarations_.size());
    bool spacePreserve = false, spaceDefault = false, dtdVersion = false;
    const std::string_view rest = tag.substr(std::min(tag.size(), qname.size() + 1));
    if (mayDeclare || (!rootSeen_ && rest.size() >= 3 && rest.find("dtd-version") != std::string_view::npos))
        ReadDeclarations(tag, spacePreserve, spaceDefault, dtdVersion);
    if (!rootSeen_) {
        // The root: the vocabulary of elements in no namespace is fixed here.
        rootSeen_ = true;
        if (ResolveName(name).uri == 0) plain_ = VocabularyOfRoot(local, doctype_, dtdVersion);
        doctype_.clear();
        doctype_.shrink_to_fit();
    }
    const ResolvedName &entry = Resolved(name);
    const uint64_t uri = entry.uri;
    const ElementKind kind = entry.kind;

    Open open{name.hash, declarationsBefore, kind.role, before, preserve_, false, false};
    // A skipped element keeps its place as a block or inline; its text goes.
    open.drops = kind.role == Role::Drop || (skipAsked_ && choice_.skip.Matches(prefix, local, uri));
    if (onlyAsked_ && choice_.only.Matches(prefix, local, uri)) open.only = true;
    if (open.only) ++onlyDepth_;
    Place(open.role, before);
    if (!textSeen_ && !attributeSeen_ && !attributesAsked_) NoteAttributes(tag);
    if (attributesAsked_ && Emitting() && !open.drops) PutAttributes(tag);
    if (open.drops) ++dropDepth_;
    preserve_ = kind.preformatted || spacePreserve || (preserve_ && !spaceDefault);
    if (empty) Close(open);
    else open_[openCount_++] = open;
}

// What an element's start puts into the text by its role.
inline void Layout::Place(Role role, bool before) {
    switch (role) {
    case Role::Block: EnsureLineEnd(); break;
    case Role::Unknown:
        if (!before) EnsureLineEnd();
        break;
    case Role::Cell:
        if (Emitting() && !lineEmpty_) {
            DropTrailingBlank();
            PutSettled('\t');
        }
        break;
    case Role::LineBreak:
        if (Emitting()) {
            DropTrailingBlank();
            PutSettled('\n');
        }
        break;
    case Role::Blank:
        if (Emitting()) PutRawBlank();
        break;
    case Role::Tab:
        if (Emitting()) {
            DropTrailingBlank();
            PutSettled('\t');
        }
        break;
    case Role::Inline:
    case Role::Drop: break;
    }
}

inline void Layout::Close(const Open &open) {
    if (open.drops) --dropDepth_;
    switch (open.role) {
    case Role::Block: EnsureLineEnd(); break;
    case Role::Unknown:
        if (!open.inlineBefore) pendingAfter_ = true;
        break;
    default: break;
    }
    if (open.only) {
        EnsureLineEnd();
        --onlyDepth_;
    }
    preserve_ = open.preserveBefore;
    if (declarations_.size() > open.declarations) [[unlikely]] {
        declarations_.resize(open.declarations);
        ++generation_;
    }
    textBeside_ = false;
}

void Layout::End(std::string_view tag) {
    Settle();
    ResolvePending();
    if (overflowDepth_ > 0) {
        --overflowDepth_;
        EnsureLineEnd();
        textBeside_ = false;
        return;
    }
    const uint64_t name = ScanTagName(tag).hash;
    std::size_t match = openCount_;
    while (match > 0 && open_[match - 1].name != name) --match;
    if (match == 0) {
        // An end tag that ends nothing open: a block end, nothing lost.
        EnsureLineEnd();
        textBeside_ = false;
        return;
    }
    // Elements left open inside the one that ends (misnested) end with it.
    while (openCount_ >= match) {
        Open open = open_[--openCount_];
        if (openCount_ + 1 > match) ResolvePending();
        Close(open);
    }
}

void Layout::Finish() {
    if (gaveUp_) return;
    Settle();
    ResolvePending();
    while (openCount_ > 0) {
        Open open = open_[--openCount_];
        Close(open);
        ResolvePending();
    }
    dropDepth_ = 0;
    if (!onlyAsked_) EnsureLineEnd();
    if (!textSeen_ && attributeSeen_ && choice_.attributes.Empty())
        out_.Warn("the document has no text outside its attributes (--attributes=NAME,... or all puts their "
                  "values into the text)");
}

}  // namespace xmlsift_text
