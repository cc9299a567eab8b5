// Replays conversion fuzz inputs without libFuzzer: every file of the corpus
// that is not *.xml as the fuzzer sees it, and every *.xml (a UTF-8 seed)
// written through iconv in each encoding the set converts to, whole in each
// packet mode and cut at every length (a sequence the document ends in).
//
//   conversion_fuzz_replay [corpus-dir ...]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <string>
#include <vector>

#include "conversion_driver.h"

namespace {

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The seed in the encoding, or false when the encoding has no character for
// one of the seed's.
bool Encode(const std::string &utf8, const char *to, std::string *out) {
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = utf8;
    out->assign(4 * utf8.size() + 64, '\0');
    char *inPtr = in.data(), *outPtr = out->data();
    std::size_t inLeft = in.size(), outLeft = out->size();
    bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out->resize(out->size() - outLeft);
    return ok;
}

void Run(std::size_t encoding, std::size_t mode, const std::string &document) {
    std::string input(1, static_cast<char>(encoding + mode * fuzz::ConversionEncodingCount));
    input += document;
    fuzz::RunConversionInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i)
        for (const auto &entry : std::filesystem::directory_iterator(argv[i]))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::size_t runs = 0;
    for (const auto &file : files) {
        std::string bytes = ReadFile(file);
        if (file.extension() != ".xml") {
            fuzz::RunConversionInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            ++runs;
            continue;
        }
        for (std::size_t e = 0; e < fuzz::ConversionEncodingCount; ++e) {
            std::string document;
            if (!Encode(bytes, fuzz::ConversionEncodings[e], &document)) continue;
            for (std::size_t mode = 0; mode < 3; ++mode, ++runs) Run(e, mode, document);
            for (std::size_t cut = 0; cut < document.size(); ++cut, ++runs) Run(e, cut % 3, document.substr(0, cut));
        }
    }
    std::printf("%zu conversion inputs replayed, no fault\n", runs);
    return runs > 0 ? 0 : 1;
}
