/*
 * Takes two passes over the inputs: the first finds the leading parts that the roots have in
 * common, the second drops that many parts from each path and joins the rest with slashes. Paths
 * are compared as text, part by part, without asking the file system. Standard input has no say in
 * the common folder.
 */
#include "output_names.h"

#include <algorithm>

namespace xmlsift_cli {
namespace {

struct Parts {
    bool absolute = false;
    std::vector<std::string> names;
};

Parts Split(const std::string &path) {
    Parts parts;
    parts.absolute = !path.empty() && path[0] == '/';
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(at, slash - at);
        at = slash + 1;
        if (name.empty() || name == ".") continue;
        // A ".." with nothing before it to cancel stays in a relative path: "a/../../b" gives
        // "..", "b".
        if (name == ".." && !parts.names.empty() && parts.names.back() != "..") parts.names.pop_back();
        else if (!(name == ".." && parts.absolute)) parts.names.push_back(name);  // "/.." is "/"
    }
    return parts;
}

// How many leading parts a and b share, when both are absolute or both not.
std::size_t Shared(const Parts &a, const Parts &b) {
    if (a.absolute != b.absolute) return 0;
    // Given both ends, the comparison stops at the shorter list.
    auto end = std::mismatch(a.names.begin(), a.names.end(), b.names.begin(), b.names.end());
    return static_cast<std::size_t>(end.first - a.names.begin());
}

}  // namespace

std::vector<std::string> MirroredNames(const std::vector<InputFile> &inputs) {
    // The folder all roots share.
    bool any = false;
    Parts common;
    for (const InputFile &input : inputs) {
        if (input.path == "-") continue;
        Parts root = Split(input.root);
        // The first root is taken whole and later ones can only shorten it: "help/C", then
        // "help/D", leaves "help".
        if (!any) common = root;
        else common.names.resize(std::min(common.names.size(), Shared(common, root)));
        if (any && common.absolute != root.absolute) common.names.clear();
        any = true;
    }
    std::vector<std::string> names;
    names.reserve(inputs.size());
    for (const InputFile &input : inputs) {
        if (input.path == "-") {
            // Standard input gets an entry too, so that names[i] belongs to inputs[i].
            names.emplace_back("stdin");
            continue;
        }
        Parts path = Split(input.path);
        std::size_t skip = path.absolute == common.absolute ? std::min(common.names.size(), path.names.size()) : 0;
        // A file is never its whole name's folder: keep at least its own name.
        if (skip == path.names.size() && skip > 0) --skip;
        std::string name;
        for (std::size_t i = skip; i < path.names.size(); ++i) {
            if (!name.empty()) name += '/';
            name += path.names[i] == ".." ? "__" : path.names[i];
        }
        // Paths such as "." or "/" have no parts left to name them.
        names.push_back(name.empty() ? "document" : name);
    }
    return names;
}

}  // namespace xmlsift_cli
