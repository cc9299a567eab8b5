/*
 * Reads the entities a doctype declares in its internal subset and replaces references to them, in
 * content through an EntitySink or in attribute values as a string. Declare fills two tables, one
 * for general and one for parameter entities, and has to run before Expand or Append can find a
 * declared name. Both of those get their entity from Usable, which refuses what can't be expanded
 * and charges the rest to spent_, a count that parameter entities read in the subset share. A
 * refused reference stays as written, and each kind of refusal but self-reference warns once at
 * most.
 */
#include "entities.h"

#include <algorithm>

#include "charset_converter.h"
#include "markup_tag.h"
#include "xmlsift.h"

namespace xmlsift_text {
namespace {

// Longer names are left as written, as the filter leaves them.
constexpr std::size_t ReferenceNameReach = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes from 0x80 up all pass, so a name in UTF-8 is taken whole without decoding its characters.
bool IsNameByte(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-' ||
           u == '_' || u == ':' || u >= 0x80;
}

// The empty test comes first because name[0] is read after it. "#" is not a name byte, so a
// character reference such as "#38" is not taken for an entity's name.
bool IsName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), IsNameByte) &&
           !(name[0] >= '0' && name[0] <= '9') && name[0] != '.' && name[0] != '-';
}

// at may lie past the end: the length left is then 0 instead of wrapping round, and the test fails
// before compare, which would throw.
bool StartsWith(std::string_view text, std::size_t at, std::string_view with) {
    return text.size() - std::min(at, text.size()) >= with.size() && text.compare(at, with.size(), with) == 0;
}

std::size_t SkipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    return at;
}

// Past the ">" that ends markup begun before at, quotes respected; the end
// of text when none does.
std::size_t PastGreaterThan(std::string_view text, std::size_t at) {
    // The mark that opened the current literal, or 0 outside one. In <a b="x>y"> the first ">" is
    // passed over, and so would be a single quotation mark between the double ones.
    char quote = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at + 1;
        }
    }
    // The same value comes back when the last byte is the closing ">", so a caller that has to
    // know looks at the byte before the end.
    return text.size();
}

// Past what closes a comment, instruction or section; the end of text when
// nothing does.
std::size_t PastClosing(std::string_view text, std::size_t at, std::string_view closing) {
    std::size_t found = text.find(closing, at);
    return found == std::string_view::npos ? text.size() : found + closing.size();
}

// ref is what ReferenceAt returns, without "&" and ";". Callers take 0 to mean that it is no
// character reference.
uint32_t CharacterReference(std::string_view ref) { return CharacterReferenceValue(ref, ReferenceRules::Strict); }

char Predefined(std::string_view name) {
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    return 0;
}

// A reference at text[at] == '&': the text between "&" and ";", or empty.
std::string_view ReferenceAt(std::string_view text, std::size_t at) {
    // Serves "%" references as well. With "&amp;" at 10 the semicolon is at 14, the name is 3
    // bytes long and reading goes on at 10 + 3 + 2 = 15; callers inside a for loop add 1 less, as
    // the loop adds it. The characters between are not checked here, so callers test the result
    // with IsName.
    std::size_t semicolon = text.find(';', at + 1);
    if (semicolon == std::string_view::npos || semicolon - at - 1 > ReferenceNameReach) return {};
    return text.substr(at + 1, semicolon - at - 1);
}

// The kind of markup at text[at] == '<' and where it ends; kind 0: a "<"
// that opens no markup.
struct MarkupAt {
    uint16_t kind;
    std::size_t end;
};

MarkupAt MarkupIn(std::string_view text, std::size_t at) {
    // The longer openers are tested first, since "<!" also begins comments and sections. The
    // search for the close starts after the opener, so the dashes of "<!-->" don't close the
    // comment they open.
    if (StartsWith(text, at, "<!--")) return {VW_MARKUP_COMMENT, PastClosing(text, at + 4, "-->")};
    if (StartsWith(text, at, "<![CDATA[")) return {VW_MARKUP_CDATA, PastClosing(text, at + 9, "]]>")};
    if (StartsWith(text, at, "<?")) return {VW_MARKUP_INSTRUCTION, PastClosing(text, at + 2, "?>")};
    if (StartsWith(text, at, "<!")) return {VW_MARKUP_DECLARATION, PastGreaterThan(text, at + 2)};
    if (StartsWith(text, at, "</")) return {VW_MARKUP_END_TAG, PastGreaterThan(text, at + 2)};
    if (at + 1 < text.size() && IsNameByte(text[at + 1]) && !(text[at + 1] >= '0' && text[at + 1] <= '9')) {
        std::size_t end = PastGreaterThan(text, at + 1);
        // For <br/> the end is 5, with ">" at 4 and "/" at 3. Testing the ">" too keeps a tag cut
        // off after its "/" from counting as empty.
        bool empty = end >= 2 && text[end - 1] == '>' && text[end - 2] == '/';
        return {static_cast<uint16_t>(empty ? VW_MARKUP_EMPTY_TAG : VW_MARKUP_START_TAG), end};
    }
    return {0, at + 1};
}

// Text as the filter gives it: line ends and tabs apart.
void PlainText(std::string_view text, EntitySink &sink) {
    // Start of the run not yet given to the sink; an empty run gives no Text call.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\n' && c != '\r' && c != '\t') continue;
        if (i > from) sink.Text(text.substr(from, i - from));
        // A CR with an LF after it says nothing and leaves the line end to the LF, so "a\r\nb"
        // gives one LineEnd. A CR that is the last byte of the text counts by itself.
        if (c == '\t') sink.Tab();
        else if (c == '\n' || i + 1 >= text.size() || text[i + 1] != '\n') sink.LineEnd();
        from = i + 1;
    }
    if (text.size() > from) sink.Text(text.substr(from));
}

}  // namespace

// A budget below EntityBudgetFloor is raised to it, so small documents can still use entities.
Entities::Entities(uint64_t budget, Warning warn)
    : budget_(std::max(budget, EntityBudgetFloor)), warn_(std::move(warn)) {}

Entities::Entities(const Entities &other, Warning warn) : Entities(other) { warn_ = std::move(warn); }

// The flag is set even when there is no callback, which matters for warnedBudget_: Usable also
// reads it to stop further expansion.
void Entities::WarnOnce(bool &warned, const std::string &message) {
    if (warned) return;
    warned = true;
    if (warn_) warn_(message);
}

// ---- declarations -------------------------------------------------------

void Entities::Declare(std::string_view doctype) {
    // Text that is not a doctype leaves doctypeSeen_ unset, so a later call can still be the one
    // that counts.
    if (doctypeSeen_ || !StartsWith(doctype, 0, "<!DOCTYPE")) return;
    doctypeSeen_ = true;
    // The head: the root's name and the external identifier, up to "[" or ">".
    std::size_t at = 9;
    // Each closed literal overwrites the one before, so after PUBLIC with two literals the system
    // identifier is left.
    std::string literal;
    bool external = false;
    char quote = 0;
    std::size_t literalStart = 0;
    for (; at < doctype.size(); ++at) {
        char c = doctype[at];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
                literal.assign(doctype.substr(literalStart, at - literalStart));
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            literalStart = at + 1;
        } else if (c == '[' || c == '>') {
            break;
        } else if (StartsWith(doctype, at, "SYSTEM") || StartsWith(doctype, at, "PUBLIC")) {
            external = true;
        }
    }
    // The "?" keeps externalSubset_ from being empty when no literal was closed: Usable takes an
    // empty one to mean that there is no external DTD.
    if (external) externalSubset_ = literal.empty() ? std::string("?") : literal;
    if (at < doctype.size() && doctype[at] == '[') ReadSubset(doctype.substr(at + 1), 0);
}

// Calls itself for the value of each parameter entity referred to between declarations. Depth 0 is
// the doctype's own text, where "]" ends the subset; inside an entity's value a "]" is passed over
// like other stray bytes.
void Entities::ReadSubset(std::string_view text, uint32_t depth) {
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ']' && depth == 0) return;
        if (c == '<') {
            // Comments and instructions are passed whole, so a declaration or a quotation mark
            // inside one has no effect. Other declarations, such as ELEMENT or ATTLIST, are
            // skipped to their ">".
            if (StartsWith(text, i, "<!--")) i = PastClosing(text, i + 4, "-->");
            else if (StartsWith(text, i, "<?")) i = PastClosing(text, i + 2, "?>");
            else if (StartsWith(text, i, "<!ENTITY")) i = ReadEntityDeclaration(text, i + 8, depth);
            else i = PastGreaterThan(text, i + 1);
            continue;
        }
        if (c == '%') {
            std::string_view name = ReferenceAt(text, i);
            if (IsName(name)) {
                // Moves past "%", the name and ";" before the lookup, so each way out below goes
                // on after the reference.
                i += name.size() + 2;
                auto found = parameter_.find(std::string(name));
                if (found == parameter_.end() || found->second.external) {
                    // A parameter entity not read may declare anything: what
                    // follows binds nothing, as a reader that does not read it must.
                    stopDeclaring_ = true;
                    continue;
                }
                Entity &pe = found->second;
                if (pe.expanding || depth + 1 > EntityDepthCap || spent_ + pe.value.size() + 1 > budget_) {
                    WarnOnce(warnedDepth_, "the parameter entity \"" + std::string(name) +
                                               "\" refers to itself or nests too deep: it is not read");
                    continue;
                }
                // The added 1 makes an empty entity cost something too, so that repeated
                // references to it also use up the budget.
                spent_ += pe.value.size() + 1;
                pe.expanding = true;
                std::string value = pe.value;  // the table may grow while it is read
                ReadSubset(value, depth + 1);
                // Cleared after the read: a reference inside the entity's own value is refused,
                // while a second one further on is read again.
                parameter_[std::string(name)].expanding = false;
                continue;
            }
        }
        ++i;
    }
}

// at is just past "<!ENTITY". Returns where reading goes on, which is past the declaration whether
// or not it was bound.
std::size_t Entities::ReadEntityDeclaration(std::string_view text, std::size_t at, uint32_t depth) {
    if (at >= text.size() || !IsSpace(text[at])) return PastGreaterThan(text, at);
    at = SkipSpace(text, at);
    bool parameter = false;
    // A "%" followed by white space marks the declaration of a parameter entity.
    if (at + 1 < text.size() && text[at] == '%' && IsSpace(text[at + 1])) {
        parameter = true;
        at = SkipSpace(text, at + 1);
    }
    std::size_t nameStart = at;
    while (at < text.size() && IsNameByte(text[at])) ++at;
    std::string name(text.substr(nameStart, at - nameStart));
    at = SkipSpace(text, at);
    Entity entity;
    bool complete = false;
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        // Only the same kind of mark closes the value. at then moves past it, so a ">" inside the
        // value doesn't end the declaration.
        std::size_t close = text.find(text[at], at + 1);
        if (close != std::string_view::npos) {
            entity.value = LiteralValue(text.substr(at + 1, close - at - 1), depth);
            complete = true;
            at = close + 1;
        }
    } else if (StartsWith(text, at, "SYSTEM") || StartsWith(text, at, "PUBLIC")) {
        entity.external = true;
        // The system literal is the last of the one or two literals.
        for (int literals = StartsWith(text, at, "PUBLIC") ? 2 : 1; literals > 0; --literals) {
            std::size_t open = text.find_first_of("\"'", at);
            std::size_t gt = text.find('>', at);
            // A ">" before the next quotation mark means that the declaration has no more
            // literals; without this test one would be taken from the declaration after it.
            if (open == std::string_view::npos || (gt != std::string_view::npos && gt < open)) break;
            std::size_t close = text.find(text[open], open + 1);
            if (close == std::string_view::npos) break;
            entity.system.assign(text.substr(open + 1, close - open - 1));
            at = close + 1;
        }
        complete = true;
    }
    // What follows the value, such as NDATA and a notation's name, is passed over unread.
    std::size_t end = PastGreaterThan(text, at);
    // A declaration cut short by the end of what was read binds nothing.
    if (complete && end <= text.size() && end > 0 && text[end - 1] == '>' && IsName(name) && !stopDeclaring_)
        Bind(parameter ? parameter_ : general_, std::move(name), std::move(entity));
    return end;
}

// An entity's literal value as its replacement text: character references
// and parameter entities replaced, every other reference as written.
std::string Entities::LiteralValue(std::string_view literal, uint32_t) {
    // An entity is bound after its value is built, so in a first declaration of a parameter entity
    // a, "%a;" finds nothing and stays as written.
    std::string value;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        // A value cut off here is not stored in part: it is already longer than EntityTableBytes,
        // so Bind refuses it.
        if (value.size() > EntityTableBytes) {
            WarnOnce(warnedTable_, "the document's entity declarations pass 1 MiB: the rest are not read, and "
                                   "their references stay as written");
            break;
        }
        char c = literal[i];
        if (c == '&' || c == '%') {
            std::string_view ref = ReferenceAt(literal, i);
            if (c == '&') {
                // Decoded once here and read again on expansion: "&#38;#60;" is stored as "&#60;"
                // and later gives a "<" that is text, not markup.
                if (uint32_t cp = CharacterReference(ref)) {
                    AppendUtf8(value, cp);
                    i += ref.size() + 1;
                    continue;
                }
            } else if (IsName(ref)) {
                auto found = parameter_.find(std::string(ref));
                if (found != parameter_.end() && !found->second.external) {
                    // The stored value had its own references replaced when it was declared, so it
                    // is added without a second pass.
                    value += found->second.value;
                    i += ref.size() + 1;
                    continue;
                }
            }
        }
        value.push_back(c);
    }
    return value;
}

void Entities::Bind(std::unordered_map<std::string, Entity> &table, std::string name, Entity entity) {
    // The five names XML defines keep their meaning.
    if (&table == &general_ && Predefined(name) != 0) return;
    if (table.count(name) != 0) return;  // the first declaration binds
    // Names and system identifiers count as well as values, and tableBytes_ is one total for both
    // tables.
    uint64_t bytes = name.size() + entity.value.size() + entity.system.size();
    if (tableBytes_ + bytes > EntityTableBytes) {
        WarnOnce(warnedTable_, "the document's entity declarations pass 1 MiB: the rest are not read, and their "
                               "references stay as written");
        return;
    }
    tableBytes_ += bytes;
    declaredAny_ = true;
    table.emplace(std::move(name), std::move(entity));
}

// ---- expansion ----------------------------------------------------------

Entities::Entity *Entities::Usable(std::string_view name, uint32_t depth) {
    // Returns the entity with its cost already charged, or nullptr when the reference is to stay
    // as written. The caller sets expanding while it reads the value. The pointer holds through
    // nested expansion, which looks names up but adds none.
    auto found = general_.find(std::string(name));
    if (found == general_.end()) {
        // Without an external DTD an undeclared name is refused silently.
        if (!externalSubset_.empty() && doctypeSeen_)
            WarnOnce(warnedExternal_, "the external DTD \"" + externalSubset_ +
                                          "\" is not read (nothing is fetched): &" + std::string(name) +
                                          "; and references like it stay as written");
        return nullptr;
    }
    Entity &entity = found->second;
    if (entity.external) {
        WarnOnce(warnedExternal_, "the external entity \"" + std::string(name) + "\" (\"" + entity.system +
                                      "\") is not read (nothing is fetched): its references stay as written");
        return nullptr;
    }
    // expanding marks the entities open on the way down to this reference, so a loop through
    // others is caught too: when a holds b and b holds a, the inner a is refused. This warning
    // comes once for each name.
    if (entity.expanding) {
        std::string self(name);
        if (std::find(warnedSelf_.begin(), warnedSelf_.end(), self) == warnedSelf_.end()) {
            warnedSelf_.push_back(self);
            if (warn_) warn_("the entity \"" + self + "\" refers to itself: it stays as written there");
        }
        return nullptr;
    }
    // A reference in the document itself has depth 1, one in that entity's value depth 2.
    if (depth > EntityDepthCap) {
        WarnOnce(warnedDepth_, "entities nest deeper than 40: the deeper references stay as written");
        return nullptr;
    }
    // Each use is charged, not each entity: with a as "&b;&b;" and b as "xx", one reference to a
    // costs 7 + 3 + 3 = 13. After the first refusal nothing more is expanded, even what would
    // still fit.
    if (warnedBudget_ || spent_ + entity.value.size() + 1 > budget_) {
        WarnOnce(warnedBudget_, "entity expansion stopped at " + std::to_string(budget_ >> 20) +
                                    " MiB of replacement text (the larger of 10 MiB and ten times the "
                                    "document): the remaining references stay as written");
        return nullptr;
    }
    spent_ += entity.value.size() + 1;
    return &entity;
}

// False means that the sink was given nothing, so the caller can write the reference as it stood.
bool Entities::Expand(std::string_view name, EntitySink &sink) {
    Entity *entity = Usable(name, 1);
    if (entity == nullptr) return false;
    entity->expanding = true;
    Content(entity->value, sink, 1);
    entity->expanding = false;
    return true;
}

void Entities::Content(std::string_view text, EntitySink &sink, uint32_t depth) {
    // The bytes between from and i are plain text still to be given. flush has to run before any
    // other call to the sink, or the output would be out of order. In "a&lt;b" the "a" is flushed
    // at 1, "<" is given, and both move to 5.
    std::size_t from = 0;
    std::size_t i = 0;
    auto flush = [&] {
        if (i > from) PlainText(text.substr(from, i - from), sink);
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == '&') {
            std::string_view ref = ReferenceAt(text, i);
            std::string replaced;
            if (uint32_t cp = CharacterReference(ref)) {
                AppendUtf8(replaced, cp);
            } else if (char predefined = Predefined(ref)) {
                replaced.push_back(predefined);
            } else if (IsName(ref)) {
                // A refused entity falls through to the step at the end of the loop, so its
                // reference stays in the plain run.
                if (Entity *entity = Usable(ref, depth + 1)) {
                    flush();
                    entity->expanding = true;
                    Content(entity->value, sink, depth + 1);
                    entity->expanding = false;
                    i = from = i + ref.size() + 2;
                    continue;
                }
            }
            if (!replaced.empty()) {
                flush();
                // Goes to Text directly, not through PlainText or the markup test: a line feed
                // written as a reference arrives as text, not as a LineEnd.
                sink.Text(replaced);
                i = from = i + ref.size() + 2;
                continue;
            }
        } else if (c == '<') {
            // Markup is looked for within this value alone: what is not closed in it ends where
            // the value ends. References inside a tag are handed on unexpanded as part of its
            // bytes.
            MarkupAt markup = MarkupIn(text, i);
            if (markup.kind != 0) {
                flush();
                std::string_view bytes = text.substr(i, markup.end - i);
                // A section's text is text; what marks it off says nothing here.
                if (markup.kind == VW_MARKUP_CDATA) {
                    std::string_view inner = bytes.substr(9);
                    // A section that the value cuts off has no "]]>" to remove. References in a
                    // section are not replaced, as its text skips the loop.
                    if (inner.size() >= 3 && inner.substr(inner.size() - 3) == "]]>") inner.remove_suffix(3);
                    PlainText(inner, sink);
                } else {
                    sink.Markup(markup.kind, bytes);
                }
                i = from = markup.end;
                continue;
            }
        }
        ++i;
    }
    flush();
}

// Counterpart of Expand for attribute values, under the same budget and depth rules. On false, out
// is unchanged.
bool Entities::Append(std::string_view name, std::string &out) {
    Entity *entity = Usable(name, 1);
    if (entity == nullptr) return false;
    entity->expanding = true;
    AttributeText(entity->value, out, 1);
    entity->expanding = false;
    return true;
}

// Looks for references but not for markup, so a "<" in the value is copied like other characters.
void Entities::AttributeText(std::string_view text, std::string &out, uint32_t depth) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            std::string_view ref = ReferenceAt(text, i);
            if (uint32_t cp = CharacterReference(ref)) {
                AppendUtf8(out, cp);
                i += ref.size() + 1;
                continue;
            }
            if (char predefined = Predefined(ref)) {
                out.push_back(predefined);
                i += ref.size() + 1;
                continue;
            }
            if (IsName(ref)) {
                if (Entity *entity = Usable(ref, depth + 1)) {
                    entity->expanding = true;
                    AttributeText(entity->value, out, depth + 1);
                    entity->expanding = false;
                    i += ref.size() + 1;
                    continue;
                }
            }
        }
        // White space written literally becomes a space, as XML normalizes attribute values. A tab
        // or line end given as a character reference was appended above and keeps its value.
        out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    }
}

}  // namespace xmlsift_text
