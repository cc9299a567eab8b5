// Replays fuzz inputs without libFuzzer, then runs generated inputs: every
// truncation of every seed document at every host read chunk from 0 (no
// limit) to 64 bytes, in both read modes, rotating through the ways a host
// drives the filter.
//
//   filter_fuzz_replay [corpus-dir-or-file ...]
// With no argument, the corpus directory given at build time is used. Files
// named *.xml are seed documents; any other file is a fuzz input as the
// fuzzer sees it (three configuration bytes, then the document).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filter_driver.h"
#include "qorut.h"
#include "xmlsift.h"

#ifndef XMLSIFT_FUZZ_CORPUS
#define XMLSIFT_FUZZ_CORPUS "corpus"
#endif

namespace {
std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of each argument (a directory's regular files, sorted) .
std::vector<std::filesystem::path> Files(const std::vector<std::string> &roots) {
    std::vector<std::filesystem::path> files;
    for (const std::string &root : roots) {
        std::error_code error;
        if (std::filesystem::is_directory(root, error)) {
            std::vector<std::filesystem::path> here;
            for (const auto &entry : std::filesystem::directory_iterator(root))
                if (entry.is_regular_file()) here.push_back(entry.path());
            std::sort(here.begin(), here.end());
            files.insert(files.end(), here.begin(), here.end());
        } else if (std::filesystem::is_regular_file(root, error)) {
            files.emplace_back(root);
        } else {
            std::fprintf(stderr, "no such corpus: %s\n", root.c_str());
        }
    }
    return files;
}
}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> roots(argv + 1, argv + argc);
    if (roots.empty()) roots.emplace_back(XMLSIFT_FUZZ_CORPUS);
    std::vector<std::filesystem::path> files = Files(roots);

    // 1. Every corpus file: a seed document (*.xml) read whole under the plain
    //    configuration, any other file as a fuzz input (three configuration
    //    bytes, then the document).
    for (const auto &file : files) {
        std::string bytes = ReadFile(file);
        const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
        if (file.extension() == ".xml") {
            for (uint32_t mode : {UT_READ_MODE_EXACT, UT_READ_MODE_REPAIR}) {
                fuzz::Config config;
                config.readMode = mode;
                fuzz::ReadDocument(config, data, bytes.size());
            }
        } else {
            fuzz::RunFuzzInput(data, bytes.size());
        }
    }

    // 2. The seed documents (corpus files named *.xml), every truncation at
    //    every read chunk, with the ways of driving rotated by truncation.
    size_t runs = 0;
    for (const auto &file : files) {
        if (file.extension() != ".xml") continue;
        std::string doc = ReadFile(file);
        for (size_t length = 0; length <= doc.size(); ++length) {
            for (uint32_t chunk = 0; chunk <= 64; ++chunk) {
                size_t mode = length + chunk * 7;
                fuzz::Config config;
                config.readChunk = chunk;
                config.windowKib = 1 + static_cast<uint32_t>(mode % 2);
                static const uint32_t flags[] = {0, VW_OPEN_XMP_AS_OBJECT, VW_OPEN_XMP_AS_PROPERTIES};
                config.openFlags = flags[mode % 3];
                config.stopAtEveryBreak = (mode / 3) % 2 != 0;
                config.roundTrips = (mode / 6) % 2 != 0;
                config.without64Bit = (mode / 12) % 2 != 0;
                config.extraEnds = static_cast<uint32_t>(mode / 24) % 2;
                config.textRuns = (mode / 48) % 2 != 0;
                // Both read modes at every truncation, the other ways rotating.
                config.readMode = static_cast<uint32_t>(length + chunk) % 2;
                fuzz::ReadDocument(config, reinterpret_cast<const uint8_t *>(doc.data()), length);
                ++runs;
            }
        }
    }
    std::printf("replayed %zu corpus inputs and %zu generated runs\n", files.size(), runs);
    return 0;
}
