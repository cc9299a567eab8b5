/*
 * Shares the descriptors still free among documents: first to threads, then to finished documents
 * waiting their turn.
 */
#include "descriptor_budget.h"

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <sys/resource.h>

namespace xmlsift_cli {
namespace {

constexpr std::size_t Reserve = 16;

std::size_t OpenDescriptors() {
    DIR *dir = ::opendir("/proc/self/fd");
    // If the listing cannot be opened, 16 are assumed open.
    if (dir == nullptr) return 16;
    std::size_t count = 0;
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count > 0 ? count - 1 : 0;  // less the one of the listing itself
}

}  // namespace

std::size_t FreeDescriptors() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    std::size_t total = static_cast<std::size_t>(limit.rlim_cur);
    std::size_t used = OpenDescriptors() + Reserve;
    // Unsigned: a plain subtraction would wrap to a huge number when the limit is already
    // exceeded.
    return total > used ? total - used : 0;
}

DocumentBudget BudgetDocuments(std::size_t jobs, bool spooled) {
    std::size_t free = FreeDescriptors();
    DocumentBudget budget{};
    // With 8 jobs and 40 free, 40 / 7 gives 5 threads; 5 descriptors are left, so a spooled window
    // is 10. Even with none free, one thread runs.
    budget.threads = std::max<std::size_t>(1, std::min(jobs, free / DescriptorsPerDocument));
    std::size_t left = free > budget.threads * DescriptorsPerDocument ? free - budget.threads * DescriptorsPerDocument : 0;
    budget.window = spooled ? budget.threads + std::min(left, std::size_t{16} * jobs) : SIZE_MAX;
    return budget;
}

}  // namespace xmlsift_cli
