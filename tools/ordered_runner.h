// The documents of a run, filtered by up to -j workers at once and written
// out in the order they were given: each document's output goes to the
// shared output, to a file of its own in the output folder, or (with -j) is
// kept (in memory while small, else in a temporary file) until its turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "document_read.h"
#include "kept_output.h"
#include "options.h"

namespace xmlsift_cli {

struct Task {
    DocumentJob job;
    std::string outPath;   // -o FOLDER: the document's own output file
    AtomicOutput out;      // ... while it is written
    int outFd = -1;        // where the document's output goes, while it is open
    bool spooled = false;  // the output is kept, and written out in order
    KeptOutput kept;
    // Filtered by a worker: the memory of its kept output is freed on that
    // worker's thread, once written out (a free from another thread takes
    // the lock of the worker's heap, against the worker itself).
    bool keptByWorker = false;
    bool outputFailed = false;  // not all of the document's output could be written
    std::string setupError;
    DocumentResult result;
    std::atomic<bool> done{false};  // filtered: its result and output are the writer's now
};

// Where the documents' output goes when it is one stream (standard output or
// -o FILE), and whether all of it got there.
struct SharedOutput {
    int fd = STDOUT_FILENO;
    AtomicOutput file;  // -o FILE
    bool owned = false;
    bool failed = false;
};

// Filters every task and reports each in order (warnings, errors and
// --stats on standard error); the exit status, 0 or 1.
int FilterInOrder(const Config &config, std::vector<Task> &tasks, SharedOutput &shared, bool showProgress,
               uint64_t totalBytes);

}  // namespace xmlsift_cli
