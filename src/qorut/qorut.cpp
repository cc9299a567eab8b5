// The utility library's global options: a small store shared by every
// instance in the process, guarded by one lock.
#include <cstring>
#include <map>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <mutex>
#endif

#include "qorut.h"

namespace {
// The store's one lock, held by an OptionGuard for its scope. The default
// mingw runtime has no std::mutex: on Windows it is a slim reader/writer lock
// of the system, taken exclusively. Both start unlocked without running code.
#if defined(_WIN32)
SRWLOCK optionLock = SRWLOCK_INIT;
struct OptionGuard {
    OptionGuard() { AcquireSRWLockExclusive(&optionLock); }
    ~OptionGuard() { ReleaseSRWLockExclusive(&optionLock); }
    OptionGuard(const OptionGuard &) = delete;
    OptionGuard &operator=(const OptionGuard &) = delete;
};
#else
std::mutex optionLock;
struct OptionGuard {
    std::lock_guard<std::mutex> held{optionLock};
};
#endif

std::map<uint32_t, std::vector<uint8_t>> &Options() {
    static std::map<uint32_t, std::vector<uint8_t>> options;
    return options;
}
}  // namespace

extern "C" {

int32_t UTGetGlobalOption(uint32_t option, void *value, uint32_t *length) {
    if (length == nullptr) return 1;
    OptionGuard guard;
    auto found = Options().find(option);
    if (found == Options().end()) return 1;
    const std::vector<uint8_t> &stored = found->second;
    uint32_t copied = static_cast<uint32_t>(stored.size()) < *length ? static_cast<uint32_t>(stored.size()) : *length;
    if (copied != 0 && value != nullptr) std::memcpy(value, stored.data(), copied);
    *length = static_cast<uint32_t>(stored.size());
    return 0;
}

int32_t UTSetGlobalOption(uint32_t option, const void *value, uint32_t length) {
    if (value == nullptr && length != 0) return 1;
    const auto *bytes = static_cast<const uint8_t *>(value);
    std::vector<uint8_t> stored(bytes, bytes + length);
    OptionGuard guard;
    Options()[option] = std::move(stored);
    return 0;
}

void UTwsstrcpy(uint16_t *dest, const char *src) {
    do {
        *dest++ = static_cast<uint8_t>(*src);
    } while (*src++ != '\0');
}

}  // extern "C"
