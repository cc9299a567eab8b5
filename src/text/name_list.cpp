/*
 * Parses a user's comma-separated names into entries of three forms and tests a document's names
 * against them. Parse replaces the whole list, and Matches then looks for the first entry that
 * fits. Matches does not look at all_, so a caller that allows "all" has to ask All() as well.
 */
#include "name_list.h"

#include "markup_tag.h"

namespace xmlsift_text {

bool NameList::Parse(std::string_view text, bool allowAll, std::string &error) {
    names_.clear();
    all_ = false;
    while (!text.empty()) {
        // Without a comma, substr takes all that is left and text becomes empty, which ends the
        // loop.
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.empty()) {
            error = "an empty name in the list";
            return false;
        }
        // When allowAll is false, "all" is an ordinary local name. When it is true, the items
        // after it are still parsed and can still fail.
        if (allowAll && item == "all") {
            all_ = true;
            continue;
        }
        Name name{Form::Local, {}, {}, 0};
        // Tested before the colon, since a namespace often holds one itself, as in "{http:...}p".
        if (item.front() == '{') {
            std::size_t close = item.find('}');
            if (close == std::string_view::npos || close + 1 == item.size()) {
                error = "'" + std::string(item) + "' is not {namespace}name";
                return false;
            }
            name.form = Form::Expanded;
            // For "{u}p" close is 2: "u" is hashed and "p" is the local name. Only the hash of the
            // namespace is kept.
            name.namespaceHash = NameHashOf(item.substr(1, close - 1));
            name.local = item.substr(close + 1);
        } else if (std::size_t colon = item.find(':'); colon != std::string_view::npos) {
            if (colon == 0 || colon + 1 == item.size()) {
                error = "'" + std::string(item) + "' is not prefix:name";
                return false;
            }
            name.form = Form::Prefixed;
            name.prefix = item.substr(0, colon);
            name.local = item.substr(colon + 1);
        } else {
            name.local = item;
        }
        names_.push_back(std::move(name));
    }
    return true;
}

bool NameList::Matches(std::string_view prefix, std::string_view local, uint64_t namespaceHash) const {
    for (const Name &name : names_) {
        if (name.local != local) continue;
        // A bare name fits under any prefix and in any namespace.
        if (name.form == Form::Local) return true;
        if (name.form == Form::Prefixed && name.prefix == prefix) return true;
        // 0 means the name has no namespace, so it cannot fit an entry that gives one.
        if (name.form == Form::Expanded && namespaceHash != 0 && name.namespaceHash == namespaceHash) return true;
    }
    return false;
}

}  // namespace xmlsift_text
