/*
 * Writes new contents beside the old file and swaps them in with a rename. OpenAtomicOutput leaves
 * a descriptor in AtomicOutput, the caller writes to it, and then either CommitAtomicOutput or
 * AbandonAtomicOutput ends the output. An empty temporary name marks an output written directly,
 * which is merely closed at the end. The slot keeps a temporary file registered until it has been
 * renamed or removed.
 */
#include "atomic_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "temporary_files.h"

namespace xmlsift_cli {
namespace {

std::string Plain(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

mode_t creationMask = 022;

mode_t CreationMode() { return static_cast<mode_t>(0666 & ~creationMask); }

}  // namespace

void PrepareAtomicOutputs() {
    // The mask can be read only by setting it, so it is zero for a moment; a file that another
    // thread created just then would escape it.
    creationMask = ::umask(0);
    ::umask(creationMask);
}

bool OpenAtomicOutput(const std::string &givenPath, AtomicOutput &out, std::string &error) {
    out = AtomicOutput{};
    // Through a symbolic link, the file it names is replaced, not the link.
    std::string path = givenPath;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char *target = ::realpath(path.c_str(), nullptr)) {
            path = target;
            std::free(target);
        }
    }
    out.path = path;
    // Cleared so that a path that does not exist shows st_nlink as 0 below and gets CreationMode,
    // for example 0666 & ~022 = 0644.
    info = {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            error = "is a directory";
            return false;
        }
        out.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (out.fd < 0) error = Plain(errno);
        return out.fd >= 0;
    }
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A rename works only within one file system, hence the same folder: out/a.txt gives the
    // pattern out/.a.txt.xmlsift-XXXXXX.
    std::string pattern = folder + "." + base + ".xmlsift-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    out.fd = MakeRegisteredTemporary(name.data(), &out.slot);
    if (out.fd < 0) {
        error = Plain(errno);
        return false;
    }
    out.temporary = name.data();
    // The file replaces an existing one with that one's permissions, or is
    // new with those of any file the program creates.
    ::fchmod(out.fd, S_ISREG(info.st_mode) && info.st_nlink > 0 ? (info.st_mode & 07777) : CreationMode());
    return true;
}

bool CommitAtomicOutput(AtomicOutput &out, std::string &error) {
    bool ok = true;
    // Closing can report a write error that came late, so it has to succeed before the rename
    // replaces the old file.
    if (out.fd >= 0 && ::close(out.fd) != 0) {
        error = Plain(errno);
        ok = false;
    }
    out.fd = -1;
    if (out.temporary.empty()) return ok;
    if (ok && ::rename(out.temporary.c_str(), out.path.c_str()) != 0) {
        error = Plain(errno);
        ok = false;
    }
    if (!ok) ::unlink(out.temporary.c_str());
    UnregisterTemporary(out.slot);
    out.slot = -1;
    out.temporary.clear();
    return ok;
}

void AbandonAtomicOutput(AtomicOutput &out) {
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    if (!out.temporary.empty()) ::unlink(out.temporary.c_str());
    UnregisterTemporary(out.slot);
    out.slot = -1;
    out.temporary.clear();
}

}  // namespace xmlsift_cli
