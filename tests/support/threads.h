// Threads and a lock for tests, on every target: the default mingw runtime
// has neither std::thread nor std::mutex, so on Windows both are the system's.
//
//   RunConcurrently(8, [&](int k) { ... });   // k = 0..7, all running at once; returns when all end
//   KitLock lock;  { KitLock::Guard guard(lock); ... }
#pragma once

#include <functional>
#include <memory>

namespace xmlsift_test {

// Runs work(0) .. work(count - 1), each on a thread of its own, and waits for all.
void RunConcurrently(int count, const std::function<void(int)> &work);

class KitLock {
public:
    KitLock();
    ~KitLock();
    KitLock(const KitLock &) = delete;
    KitLock &operator=(const KitLock &) = delete;
    void Lock();
    void Unlock();

    class Guard {
    public:
        explicit Guard(KitLock &lock) : lock_(lock) { lock_.Lock(); }
        ~Guard() { lock_.Unlock(); }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

    private:
        KitLock &lock_;
    };

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace xmlsift_test
