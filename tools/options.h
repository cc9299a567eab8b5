// The program's command line: its options, checked, and the help text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document_read.h"
#include "input_walk.h"

namespace xmlsift_cli {

struct Config {
    DocumentSettings document;
    std::string output;  // empty: standard output
    bool outputFolder = false;
    bool stats = false;
    bool progress = true;
    unsigned jobs = 1;
    uint32_t windowKib = 0;  // 0: 64 KiB, or with --trace the filter's default
    uint64_t spoolLimitMib = 0;  // 0: the library's bound, 1 GiB
    std::string filterPath;
    WalkRules walk;        // -r, --follow, --include, --exclude
    bool strict = false;   // --strict: a warning makes the exit status 1
    std::vector<std::string> files;
};

// The options; a usage error ends the program with status 2, --help and
// --version with 0.
Config ParseArguments(int argc, char **argv);

[[noreturn]] void UsageError(const std::string &message);

}  // namespace xmlsift_cli
