// Replays the range-reading check without libFuzzer: every seed of the
// first folder, whole and cut at a few lengths, behind each choice of
// layout, read mode, packet mode and block size; the inputs of the other
// folders (the fuzzer's findings, their choice byte first) as they are.
//
//   parallel_fuzz_replay seed-dir [input-dir ...]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "parallel_driver.h"

int main(int argc, char **argv) {
    std::size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto &entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string seed(std::istreambuf_iterator<char>(in), {});
            if (i > 1) {
                fuzz::RunParallelInput(reinterpret_cast<const uint8_t *>(seed.data()), seed.size());
                ++runs;
                continue;
            }
            for (std::size_t cut : {seed.size(), seed.size() / 2, seed.size() / 3 + 1}) {
                for (unsigned choice = 0; choice < 256; choice += 3) {
                    std::string input(1, static_cast<char>(choice));
                    input.append(seed, 0, cut);
                    fuzz::RunParallelInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
                    ++runs;
                }
            }
        }
    }
    std::printf("%zu inputs read in ranges as serially\n", runs);
    return 0;
}
