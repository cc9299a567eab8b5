// Entities declared in a document's internal subset: the declarations read
// from the DOCTYPE's UTF-8 bytes, and the replacement text of a reference
// read as the document's own text, within bounds that no document passes
// however its entities nest ("billion laughs", quadratic blow-up). Nothing
// outside the document is ever read: external entities and DTDs only leave
// their references as written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markup_tag.h"

namespace xmlsift_text {

// Entities nested deeper than this are left as written.
inline constexpr uint32_t EntityDepthCap = 40;
// The names and values the declarations may hold together.
inline constexpr uint64_t EntityTableBytes = 1u << 20;
// The least budget of expansion: the bytes of replacement text read, which
// bound both the text produced and the time taken.
inline constexpr uint64_t EntityBudgetFloor = 10u << 20;

// What a replacement text gives, piece by piece, as the filter would give
// the same text in the document: text in UTF-8, markup by its kind
// (VW_MARKUP_...) with its bytes from "<", line ends and tabs.
class EntitySink {
public:
    virtual ~EntitySink() = default;
    virtual void Text(std::string_view utf8) = 0;
    virtual void Markup(uint16_t kind, std::string_view utf8) = 0;
    virtual void LineEnd() = 0;
    virtual void Tab() = 0;
};

class Entities final : public ReferenceText {
public:
    using Warning = std::function<void(const std::string &)>;
    // budget: bytes of replacement text that may be read in all, at least
    // EntityBudgetFloor (the caller gives ten times the document's size).
    Entities(uint64_t budget, Warning warn);
    // The same declarations, bounds and state, warning elsewhere.
    Entities(const Entities &other, Warning warn);

    // The DOCTYPE's bytes from "<!DOCTYPE" (all of them, or as many as were
    // read: a cut one gives the declarations it holds whole). Only the
    // first DOCTYPE counts.
    void Declare(std::string_view doctype);
    // Whether a reference may concern the DOCTYPE at all.
    bool Declared() const { return declaredAny_ || !externalSubset_.empty() || stopDeclaring_; }
    // The replacement text of "&name;" given to sink; false when it stays
    // as written (a warning says why when the document declared something
    // that concerns it).
    bool Expand(std::string_view name, EntitySink &sink);
    // Attribute values: the text of a reference with tabs and line ends made
    // blanks, appended to out; false when it stays as written.
    bool Append(std::string_view name, std::string &out) override;

private:
    struct Entity {
        std::string value;  // character references decoded, the rest as written
        std::string system; // an external one: its system literal
        bool external = false;
        bool expanding = false;
    };

    // Declarations.
    void ReadSubset(std::string_view text, uint32_t depth);
    std::size_t ReadEntityDeclaration(std::string_view text, std::size_t at, uint32_t depth);
    std::string LiteralValue(std::string_view literal, uint32_t depth);
    void Bind(std::unordered_map<std::string, Entity> &table, std::string name, Entity entity);

    // Expansion.
    Entity *Usable(std::string_view name, uint32_t depth);
    void Content(std::string_view text, EntitySink &sink, uint32_t depth);
    void AttributeText(std::string_view text, std::string &out, uint32_t depth);
    void WarnOnce(bool &warned, const std::string &message);

    std::unordered_map<std::string, Entity> general_;
    std::unordered_map<std::string, Entity> parameter_;
    uint64_t tableBytes_ = 0;
    uint64_t budget_;
    uint64_t spent_ = 0;
    uint32_t depth_ = 0;
    bool doctypeSeen_ = false;
    bool declaredAny_ = false;
    bool stopDeclaring_ = false;  // an external parameter entity not read: later declarations do not bind
    std::string externalSubset_;  // the DOCTYPE's own system literal
    Warning warn_;
    bool warnedExternal_ = false;
    bool warnedBudget_ = false;
    bool warnedDepth_ = false;
    bool warnedTable_ = false;
    std::vector<std::string> warnedSelf_;
};

}  // namespace xmlsift_text
