// How many documents may be under way at once within the open-file limit.
#pragma once

#include <cstddef>

namespace xmlsift_cli {

// The most descriptors one document holds while it is filtered: its input,
// the source and the spool of an input read as standard input is, its output
// or the file its kept output spills to, a packet file, and the files its JSON
// properties and packet names may spill to.
inline constexpr std::size_t DescriptorsPerDocument = 7;

// Descriptors that may still be opened: the open-file limit less those open
// now and a reserve for the program's own needs.
std::size_t FreeDescriptors();

struct DocumentBudget {
    std::size_t threads;  // documents filtered at once
    std::size_t window;   // documents filtered or waiting to be written out
};

// For jobs workers; spooled: finished documents wait until those before
// them are written out, each holding at most one descriptor (an output past
// the memory it may keep), up to 16 per job.
DocumentBudget BudgetDocuments(std::size_t jobs, bool spooled);

}  // namespace xmlsift_cli
