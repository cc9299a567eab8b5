/*
 * Turns the command line's file arguments into a flat list of inputs, replacing each folder with
 * the files found below it when the rules ask for recursion. ExpandInputs makes one Walk for all
 * arguments; its Folder reads a directory, appends the files to the shared list and then calls
 * itself for the subfolders. TakenByWalk decides by name alone which files count. Failures become
 * list entries with an error text, so they keep their place among the inputs; a folder reached a
 * second time is warned of on stderr and skipped.
 */
#include "input_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "line_escape.h"

namespace xmlsift_cli {
namespace {

// The names XML documents usually have, compared without regard to case.
constexpr const char *XmlSuffixes[] = {
    ".xml",  ".xhtml", ".xht", ".svg", ".docbook", ".dbk", ".page", ".xsl",  ".xslt",  ".rss",
    ".atom", ".ui",    ".glade", ".xsd", ".kml",   ".gpx", ".opf",  ".ncx",  ".rdf",   ".plist",
    ".xlf",  ".xliff", ".resx",  ".csproj", ".wsdl", ".xul", ".mml", ".fo", ".xspf",
};

bool HasXmlSuffix(const std::string &name) {
    for (const char *suffix : XmlSuffixes) {
        std::size_t n = std::strlen(suffix);
        // The name must be longer than the suffix: "a.xml" (5 > 4) is taken, a file called just
        // ".xml" is not.
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0) return true;
    }
    return false;
}

// Case counts here, unlike with the suffixes. An empty list matches nothing, so without --exclude
// no file is left out.
bool Matches(const std::vector<std::string> &patterns, const std::string &name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string &pattern) { return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0; });
}

std::string Join(const std::string &folder, const std::string &name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string PlainWords(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

int64_t ModifiedNs(const struct stat &info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

class Walk {
public:
    Walk(const WalkRules &rules, std::vector<InputFile> &out) : rules_(rules), out_(out) {}

    void Folder(const std::string &root, const std::string &path, const struct stat &info) {
        // Device and inode name a folder whatever path leads to it; recording it before reading
        // ends loops of links.
        if (!walked_.insert({info.st_dev, info.st_ino}).second) {
            std::fprintf(stderr, "xmlsift: %s: warning: a folder already walked (reached again through a link): not walked again\n",
                         EscapeForLine(path).c_str());
            return;
        }
        DIR *dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            Error(root, path, "cannot read the folder: " + PlainWords(errno));
            return;
        }
        // The whole folder first, then in order: few descriptors however deep the tree.
        std::vector<std::pair<std::string, unsigned char>> entries;
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared first and saved before other calls change it.
        errno = 0;
        while (struct dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            entries.emplace_back(entry->d_name, entry->d_type);
        }
        const int readError = errno;
        const int fd = ::dirfd(dir);
        std::sort(entries.begin(), entries.end());
        std::vector<std::pair<std::string, struct stat>> folders;
        for (const auto &[name, type] : entries) {
            const bool link = type == DT_LNK;
            // Some file systems give no type (DT_UNKNOWN): these entries are looked at too.
            // Without --follow the look stops at the link itself, so a link to a folder is not
            // seen as a folder here.
            if (type == DT_DIR || (type == DT_LNK && rules_.follow) || type == DT_UNKNOWN) {
                struct stat sub {};
                if (::fstatat(fd, name.c_str(), &sub, rules_.follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(sub.st_mode)) {
                    folders.emplace_back(name, sub);
                    continue;
                }
                if (type == DT_DIR) continue;  // gone meanwhile: nothing was to be taken from it
            }
            // Real folders went aside above, so patterns do not prune the tree: with --exclude
            // old, a folder named old is still walked.
            if (!TakenByWalk(name, rules_)) continue;
            struct stat file {};
            std::string full = Join(path, name);
            if (::fstatat(fd, name.c_str(), &file, 0) != 0) {
                // A link that leads nowhere is left, as a folder's other odd entries are;
                // a file that went away meanwhile is said.
                if (!link) Error(root, full, errno == ENOENT ? "disappeared during the walk" : PlainWords(errno));
                continue;
            }
            if (S_ISDIR(file.st_mode)) continue;  // a link to a folder, not followed
            if (!S_ISREG(file.st_mode)) continue;
            InputFile input;
            input.path = std::move(full);
            input.root = root;
            input.walked = true;
            input.size = static_cast<uint64_t>(file.st_size);
            input.modifiedNs = ModifiedNs(file);
            input.device = file.st_dev;
            input.inode = file.st_ino;
            out_.push_back(std::move(input));
        }
        ::closedir(dir);
        // Said after the files that could be read, which stay in the list.
        if (readError != 0) Error(root, path, "cannot read the whole folder: " + PlainWords(readError));
        // The directory is closed by now, and a folder's own files come first: z.xml before
        // a/b.xml.
        for (const auto &[name, sub] : folders) Folder(root, Join(path, name), sub);
    }

private:
    void Error(const std::string &root, const std::string &path, const std::string &error) {
        InputFile input;
        input.path = path;
        input.root = root;
        input.error = error;
        out_.push_back(std::move(input));
    }

    const WalkRules &rules_;
    std::vector<InputFile> &out_;
    // Shared by all arguments: a folder given twice is walked once.
    std::set<std::pair<dev_t, ino_t>> walked_;
};

// The folder a named file is in, as written: "a/b/x.xml" gives "a/b", "x.xml" ".".
std::string OwnFolder(const std::string &path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // "/x.xml" has its slash at 0, where substr would give an empty name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool TakenByWalk(const std::string &name, const WalkRules &rules) {
    // Includes replace the suffixes rather than add to them: with --include '*.txt', a.xml is left
    // out. An exclude wins over both.
    const bool included = rules.includes.empty() ? HasXmlSuffix(name) : Matches(rules.includes, name);
    return included && !Matches(rules.excludes, name);
}

std::vector<InputFile> ExpandInputs(const std::vector<std::string> &arguments, const WalkRules &rules) {
    std::vector<InputFile> inputs;
    inputs.reserve(arguments.size());
    Walk walk(rules, inputs);
    for (const std::string &argument : arguments) {
        struct stat info {};
        // A folder named is walked even through a link: the user named it.
        if (rules.recursive && argument != "-" && ::stat(argument.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            walk.Folder(argument, argument, info);
            continue;
        }
        InputFile input;
        input.path = argument;
        input.root = argument == "-" ? "" : OwnFolder(argument);
        inputs.push_back(std::move(input));
    }
    return inputs;
}

}  // namespace xmlsift_cli
