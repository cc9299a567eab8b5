// The progress bar on standard error: files and bytes done, redrawn a few
// times a second once the work has lasted a second, erased at the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace xmlsift_cli {

// 1234567 -> "1.2 MB".
std::string HumanBytes(double bytes);

class Progress {
public:
    // totalBytes 0: not known (an input read as standard input is).
    Progress(bool enabled, std::size_t files, uint64_t totalBytes, std::atomic<uint64_t> &bytes,
             std::atomic<std::size_t> &filesDone);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

private:
    void Loop();
    void Erase() const;

    bool enabled_;
    std::size_t files_;
    uint64_t total_;
    std::atomic<uint64_t> &bytes_;
    std::atomic<std::size_t> &filesDone_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool shown_ = false;
    bool plain_ = false;
};

}  // namespace xmlsift_cli
