// The utility library's global options: a small store shared by every
// instance in the process, guarded by one lock. It is written over the C
// library alone (a table of records from malloc), so that a host of the
// filter maps no C++ runtime for it.
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "qorut.h"

namespace {
// The store's one lock, held by an OptionGuard for its scope; it starts
// unlocked without running code.
#if defined(_WIN32)
SRWLOCK optionLock = SRWLOCK_INIT;
struct OptionGuard {
    OptionGuard() { AcquireSRWLockExclusive(&optionLock); }
    ~OptionGuard() { ReleaseSRWLockExclusive(&optionLock); }
    OptionGuard(const OptionGuard &) = delete;
    OptionGuard &operator=(const OptionGuard &) = delete;
};
#else
pthread_mutex_t optionLock = PTHREAD_MUTEX_INITIALIZER;
struct OptionGuard {
    OptionGuard() { pthread_mutex_lock(&optionLock); }
    ~OptionGuard() { pthread_mutex_unlock(&optionLock); }
    OptionGuard(const OptionGuard &) = delete;
    OptionGuard &operator=(const OptionGuard &) = delete;
};
// A fork copies the lock as it stands. It is held only for a few loads and
// stores, never around a call out, so it is taken around the fork: the child
// gets the table whole and the lock free.
void LockForFork() { pthread_mutex_lock(&optionLock); }
void UnlockAfterFork() { pthread_mutex_unlock(&optionLock); }
[[maybe_unused]] const int forkHandlers = pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);
#endif

// One option's value: its own copy of the bytes a host stored.
struct Option {
    uint32_t option;
    uint32_t length;
    uint8_t *bytes;
};

// The options set so far, in the order they were first set; the table grows
// by doubling and lives as long as the process.
Option *options = nullptr;
size_t optionCount = 0;
size_t optionRoom = 0;

Option *Find(uint32_t option) {
    for (size_t i = 0; i < optionCount; ++i)
        if (options[i].option == option) return &options[i];
    return nullptr;
}

// A record for the option, made when it is new; null when memory ran out.
Option *FindOrAdd(uint32_t option) {
    if (Option *found = Find(option)) return found;
    if (optionCount == optionRoom) {
        size_t room = optionRoom == 0 ? 16 : optionRoom * 2;
        auto *grown = static_cast<Option *>(std::realloc(options, room * sizeof(Option)));
        if (grown == nullptr) return nullptr;
        options = grown;
        optionRoom = room;
    }
    options[optionCount] = {option, 0, nullptr};
    return &options[optionCount++];
}
}  // namespace

extern "C" {

int32_t UTGetGlobalOption(uint32_t option, void *value, uint32_t *length) {
    if (length == nullptr) return 1;
    OptionGuard guard;
    const Option *found = Find(option);
    if (found == nullptr) return 1;
    uint32_t copied = found->length < *length ? found->length : *length;
    if (copied != 0 && value != nullptr) std::memcpy(value, found->bytes, copied);
    *length = found->length;
    return 0;
}

int32_t UTSetGlobalOption(uint32_t option, const void *value, uint32_t length) {
    if (value == nullptr && length != 0) return 1;
    // The copy is made outside the lock; a request for 0 bytes still gives a block.
    auto *bytes = static_cast<uint8_t *>(std::malloc(length == 0 ? 1 : length));
    if (bytes == nullptr) return 1;
    if (length != 0) std::memcpy(bytes, value, length);
    uint8_t *replaced = bytes;
    bool stored = false;
    {
        OptionGuard guard;
        if (Option *record = FindOrAdd(option)) {
            replaced = record->bytes;
            record->bytes = bytes;
            record->length = length;
            stored = true;
        }
    }
    std::free(replaced);
    return stored ? 0 : 1;
}

void UTwsstrcpy(uint16_t *dest, const char *src) {
    do {
        *dest++ = static_cast<uint8_t>(*src);
    } while (*src++ != '\0');
}

}  // extern "C"
