// The test switch that makes one chosen allocation fail, on every target.
#include <atomic>

#include "platform/platform.h"

namespace platform {
namespace {
// Counts down to the allocation that must fail; 0 means none.
std::atomic<uint32_t> allocationsUntilFailure{0};
}  // namespace

bool ThisAllocationFails() {
    uint32_t remaining = allocationsUntilFailure.load(std::memory_order_relaxed);
    while (remaining != 0) {
        if (allocationsUntilFailure.compare_exchange_weak(remaining, remaining - 1,
                                                          std::memory_order_relaxed)) {
            return remaining == 1;
        }
    }
    return false;
}

void PlatformFailAllocation(uint32_t nth) {
    allocationsUntilFailure.store(nth, std::memory_order_relaxed);
}

}  // namespace platform
