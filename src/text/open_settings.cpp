#include "open_settings.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>

#include "qorut.h"

namespace {
struct Store {
    std::shared_mutex lock;
    bool known = false;  // the values below are in the store
    OpenSettings settings{};
    const void *setter = nullptr;  // the store they were written to
};

// A fork copies the lock as the parent's threads hold it, and those threads
// do not exist in the child: the child starts a store of its own, and the old
// one is left as it is (a guard of the forking thread, if it holds one, still
// releases it). No lock is held across the fork, so a fork never waits for an
// open that waits for its input.
void StartAfresh();

// Made as the library loads, not at first use: a fork during a first use on
// another thread would leave the child waiting for it for ever.
std::atomic<Store *> current{new Store};
[[maybe_unused]] const int forkHandlers = ::pthread_atfork(nullptr, nullptr, StartAfresh);

void StartAfresh() { current.store(new Store, std::memory_order_release); }

Store &TheStore() { return *current.load(std::memory_order_acquire); }

bool Same(OpenSettings a, OpenSettings b) { return a.windowKib == b.windowKib && a.readMode == b.readMode; }
}  // namespace

int32_t OpenStream(const FilterEntries &filter, OpenSettings settings, HostInput *io, VwStreamOpenInfo *info,
                   FilterInstance *inst) {
    Store &store = TheStore();
    const void *setter = reinterpret_cast<const void *>(filter.setGlobalOption);
    {
        std::shared_lock<std::shared_mutex> shared(store.lock);
        if (store.known && store.setter == setter && Same(store.settings, settings))
            return filter.streamOpen(io, filter.fileId, 0, info, inst);
    }
    std::unique_lock<std::shared_mutex> exclusive(store.lock);
    if (filter.setGlobalOption != nullptr) {
        filter.setGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &settings.windowKib, sizeof settings.windowKib);
        uint32_t readMode = settings.readMode == ReadMode::Exact ? UT_READ_MODE_EXACT : UT_READ_MODE_REPAIR;
        filter.setGlobalOption(UT_OPTION_READ_MODE, &readMode, sizeof readMode);
    }
    store.known = filter.setGlobalOption != nullptr;
    store.settings = settings;
    store.setter = setter;
    return filter.streamOpen(io, filter.fileId, 0, info, inst);
}
