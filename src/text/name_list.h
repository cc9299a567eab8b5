// A list of element or attribute names as users give them ("p,b",
// "w:instrText", "{http://www.w3.org/1999/xhtml}script", "all"): local names,
// names with the prefix the document writes, or names with their namespace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xmlsift_text {

class NameList {
public:
    // Parses names separated by commas; false, with the reason in error, for
    // an empty name or a "{" without "}". "all" is taken only when allowAll.
    bool Parse(std::string_view text, bool allowAll, std::string &error);
    bool Empty() const { return !all_ && names_.empty(); }
    bool All() const { return all_; }
    // Whether a name of this prefix, local name and namespace (the hash of its
    // name, 0 for none) is in the list.
    bool Matches(std::string_view prefix, std::string_view local, uint64_t namespaceHash) const;

private:
    enum class Form : uint8_t { Local, Prefixed, Expanded };
    struct Name {
        Form form;
        std::string local;
        std::string prefix;
        uint64_t namespaceHash;
    };
    std::vector<Name> names_;
    bool all_ = false;
};

}  // namespace xmlsift_text
