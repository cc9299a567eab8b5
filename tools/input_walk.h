// The inputs of a run: the files named, and with -r the files found in the
// folders named, in a stable order.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace xmlsift_cli {

struct WalkRules {
    bool recursive = false;             // -r: a folder is walked, else it is an error
    bool follow = false;                // --follow: links to folders are walked too
    std::vector<std::string> includes;  // --include: file-name patterns taken instead of the suffixes
    std::vector<std::string> excludes;  // --exclude: file-name patterns left out
};

struct InputFile {
    std::string path;   // as given, or the folder given joined with the path found; "-" standard input
    std::string root;   // what the path is mirrored from under -o FOLDER: the folder given, or the file's own
    std::string error;  // a folder that could not be read, a file gone: said in the file's place
    // Found by the walk: the file as it was then, so that a change while it
    // is read is an error for it.
    bool walked = false;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The documents to filter. A folder given without -r stays one input (its
// read fails, as any folder's does). Loops and links the walk does not follow
// are said on standard error.
std::vector<InputFile> ExpandInputs(const std::vector<std::string> &arguments, const WalkRules &rules);

// Whether a file of this name is taken from a walked folder.
bool TakenByWalk(const std::string &name, const WalkRules &rules);

}  // namespace xmlsift_cli
