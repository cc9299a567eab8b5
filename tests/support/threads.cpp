/*
 * Runs a callable once per index, each on its own thread, and returns when the last has ended;
 * KitLock wraps the platform's exclusive lock. The Windows branch calls the system directly, the
 * other uses the standard library.
 */
#include "support/threads.h"

#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <mutex>
#include <thread>
#endif

namespace xmlsift_test {

#if defined(_WIN32)

namespace {
struct Job {
    const std::function<void(int)> *work;
    int index;
};

DWORD WINAPI RunJob(LPVOID parameter) {
    const Job *job = static_cast<const Job *>(parameter);
    (*job->work)(job->index);
    return 0;
}
}  // namespace

void RunConcurrently(int count, const std::function<void(int)> &work) {
    std::vector<Job> jobs;
    // All jobs are in place before the first thread starts, because threads keep pointers to the
    // elements and a later push_back could move them.
    for (int k = 0; k < count; ++k) jobs.push_back(Job{&work, k});
    std::vector<HANDLE> threads;
    for (Job &job : jobs) {
        HANDLE thread = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
        if (thread == nullptr) RunJob(&job);  // no thread to be had: run it here
        else threads.push_back(thread);
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

struct KitLock::State {
    SRWLOCK lock = SRWLOCK_INIT;
};
void KitLock::Lock() { AcquireSRWLockExclusive(&state_->lock); }
void KitLock::Unlock() { ReleaseSRWLockExclusive(&state_->lock); }

#else

void RunConcurrently(int count, const std::function<void(int)> &work) {
    std::vector<std::thread> threads;
    for (int k = 0; k < count; ++k) threads.emplace_back([&work, k] { work(k); });
    for (std::thread &thread : threads) thread.join();
}

struct KitLock::State {
    std::mutex lock;
};
void KitLock::Lock() { state_->lock.lock(); }
void KitLock::Unlock() { state_->lock.unlock(); }

#endif

// Both are defined here, where State is complete: the unique_ptr needs the whole type to delete
// it.
KitLock::KitLock() : state_(std::make_unique<State>()) {}
KitLock::~KitLock() = default;

}  // namespace xmlsift_test
