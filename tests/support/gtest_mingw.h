// GoogleTest on the default mingw runtime, which has no std::mutex and no
// std::condition_variable. GoogleTest itself locks with the Windows API; only
// its Notification, which serves GoogleTest's own tests and none of ours, is
// written over them. This header stands in for it (included before every
// GoogleTest header by the cross build).
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;
    void Notify() { notified_.store(true); }
    void WaitForNotification() {
        while (!notified_.load()) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
