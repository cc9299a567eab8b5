// An output file that appears under its name only when it is complete: it is
// written under a temporary name in the same folder and renamed at the end,
// or removed when the writing failed, so that no partial output is ever
// taken for a whole one. A path that names something other than a regular
// file (a terminal, /dev/null, a pipe) is written directly.
#pragma once

#include <string>

namespace xmlsift_cli {

struct AtomicOutput {
    std::string path;      // the final name (a symbolic link followed)
    std::string temporary; // empty when written directly
    int fd = -1;
    int slot = -1;         // in the list of temporaries to remove on a way out
};

// Reads the file-creation mask; called once before any thread starts.
void PrepareAtomicOutputs();

// Opens the output; on failure, false with error in plain words. A symbolic
// link is followed: the file it names gets the output.
bool OpenAtomicOutput(const std::string &path, AtomicOutput &out, std::string &error);

// Closes the output and gives it its name; on failure the temporary file is
// removed and error says why.
bool CommitAtomicOutput(AtomicOutput &out, std::string &error);

// Closes the output and removes what was written of it.
void AbandonAtomicOutput(AtomicOutput &out);

}  // namespace xmlsift_cli
