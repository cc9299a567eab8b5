/*
 * Keeps the device and inode of each regular input file and tells whether a path or descriptor
 * leads to one of them. Comparing identities instead of names also catches hard links and symbolic
 * links to an input.
 */
#include "input_identity.h"

#include <sys/stat.h>

namespace xmlsift_cli {

void InputIdentities::AddPath(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) AddStat(info);
}

void InputIdentities::AddStat(const struct stat &info) {
    if (S_ISREG(info.st_mode)) files_.push_back({info.st_dev, info.st_ino});
}

void InputIdentities::AddDescriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) files_.push_back({info.st_dev, info.st_ino});
}

bool InputIdentities::Holds(dev_t device, ino_t inode) const {
    // Both must match, because inode numbers are unique only within one device.
    for (const FileIdentity &file : files_)
        if (file.device == device && file.inode == inode) return true;
    return false;
}

bool InputIdentities::NamesInput(const std::string &path) const {
    struct stat info {};
    // A path that cannot be examined, such as one not yet created, counts as no input.
    return ::stat(path.c_str(), &info) == 0 && Holds(info.st_dev, info.st_ino);
}

bool InputIdentities::IsInput(int fd) const {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && Holds(info.st_dev, info.st_ino);
}

}  // namespace xmlsift_cli
