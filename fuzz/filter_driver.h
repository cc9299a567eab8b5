// Drives a whole document through the filter's public entry points with an
// in-memory host input, checking what a host relies on. Shared by the
// libFuzzer entry and the corpus replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

struct Config {
    uint32_t windowKib = 2;      // option 112
    uint32_t readChunk = 0;      // the host delivers at most this many bytes per read; 0: all asked
    uint32_t openFlags = 0;      // 0, 0x80, 0x100
    bool stopAtEveryBreak = false;
    bool roundTrips = false;     // VwGetData/VwSetData and VwStreamTell/VwStreamSeek between reads
    bool without64Bit = false;
    bool queryRefuses64 = false;
    uint32_t extraEnds = 0;      // end-of-data breaks answered 0 before the one answered nonzero
    uint32_t readMode = 0;       // option 113: 0 exact, 1 repair
    bool textRuns = false;       // register the run routine beside EmitChar
};

// Configuration from the first bytes of a fuzz input; the rest is the document.
Config ConfigFromBytes(const uint8_t *data, size_t size, size_t *used);

// Runs the document under the configuration, and once more under a plain
// configuration in the same read mode, and checks that both give the same output;
// then the plain configuration with text runs, whose characters must be the same. Aborts on a
// violated check, printing what failed.
void ReadDocument(const Config &config, const uint8_t *doc, size_t size);

// The fuzz entry: configuration from the first bytes, then ReadDocument.
void RunFuzzInput(const uint8_t *data, size_t size);

}  // namespace fuzz
