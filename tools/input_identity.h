// The files the program reads, by device and inode: an output that would land
// on one of them is refused before it destroys the input.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace xmlsift_cli {

struct FileIdentity {
    dev_t device;
    ino_t inode;
};

class InputIdentities {
public:
    void AddPath(const std::string &path);
    // An input whose stat the caller made (info: as stat gave it for the path).
    void AddStat(const struct stat &info);
    void AddDescriptor(int fd);
    // Whether path names an existing file that is one of the inputs.
    [[nodiscard]] bool NamesInput(const std::string &path) const;
    [[nodiscard]] bool IsInput(int fd) const;

private:
    [[nodiscard]] bool Holds(dev_t device, ino_t inode) const;
    std::vector<FileIdentity> files_;
};

}  // namespace xmlsift_cli
