/*
 * Opens a filter stream while a process-wide option store holds the wanted settings. OpenStream
 * compares them with what was last written: a match opens under a shared lock, anything else
 * writes them and opens under the exclusive lock.
 */
#include "open_settings.h"

#include <mutex>
#include <shared_mutex>

#include "qorut.h"

namespace {
struct Store {
    std::shared_mutex lock;
    bool known = false;  // the values below are in the store
    OpenSettings settings{};
    const void *setter = nullptr;  // the store they were written to
};

Store &TheStore() {
    static Store store;
    return store;
}

bool Same(OpenSettings a, OpenSettings b) { return a.windowKib == b.windowKib && a.readMode == b.readMode; }
}  // namespace

int32_t OpenStream(const FilterEntries &filter, OpenSettings settings, HostInput *io, VwStreamOpenInfo *info,
                   FilterInstance *inst) {
    Store &store = TheStore();
    const void *setter = reinterpret_cast<const void *>(filter.setGlobalOption);
    {
        std::shared_lock<std::shared_mutex> shared(store.lock);
        // The shared lock is held until streamOpen returns, so no other thread can change the
        // options during the open.
        if (store.known && store.setter == setter && Same(store.settings, settings))
            return filter.streamOpen(io, filter.fileId, 0, info, inst);
    }
    std::unique_lock<std::shared_mutex> exclusive(store.lock);
    if (filter.setGlobalOption != nullptr) {
        filter.setGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &settings.windowKib, sizeof settings.windowKib);
        filter.setGlobalOption(UT_OPTION_READ_MODE, &settings.readMode, sizeof settings.readMode);
    }
    // Without a setter nothing was written, so known stays false and such opens run one at a time.
    store.known = filter.setGlobalOption != nullptr;
    store.settings = settings;
    store.setter = setter;
    return filter.streamOpen(io, filter.fileId, 0, info, inst);
}
