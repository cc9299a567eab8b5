/*
 * Draws the progress bar from a thread of its own, which reads two atomic counters that the rest
 * of the program advances. Loop redraws until the destructor sets stop_; the destructor then joins
 * the thread and erases the line. Each drawing is announced through SetProgressShown, so that the
 * signal handlers know there is a line to clear. The counters are held by reference and must
 * outlive the object.
 */
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "temporary_files.h"

namespace xmlsift_cli {

std::string HumanBytes(double bytes) {
    const char *units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // TB is the last unit, so larger amounts just grow: 999 gives "999 B", 1000 gives "1.0 KB",
    // 5e15 gives "5000.0 TB".
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

Progress::Progress(bool enabled, std::size_t files, uint64_t totalBytes, std::atomic<uint64_t> &bytes,
                   std::atomic<std::size_t> &filesDone)
    : enabled_(enabled), files_(files), total_(totalBytes), bytes_(bytes), filesDone_(filesDone) {
    const char *term = std::getenv("TERM");
    plain_ = term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0;
    if (!enabled_) return;
    try {
        // Started in the body, not the initializer list: mutex_, wake_ and stop_ are declared
        // after thread_ and must exist before Loop uses them.
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error &) {
        enabled_ = false;  // no thread to spare: no bar
    }
}

Progress::~Progress() {
    if (!enabled_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Read without the lock, which is sound because the thread that sets it has been joined.
    if (shown_) Erase();
    SetProgressShown(false, plain_);
}

void Progress::Loop() {
    auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
        if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) continue;
        uint64_t done = bytes_.load(std::memory_order_relaxed);
        double fraction = total_ > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total_)) : 0;
        // Rounded down: half done gives 15 of 30 cells. An unknown total leaves the bar empty.
        int filled = static_cast<int>(fraction * 30);
        std::string bar(static_cast<std::size_t>(filled), '=');
        bar.resize(30, ' ');
        std::string amount = HumanBytes(static_cast<double>(done));
        if (total_ > 0) amount += " of " + HumanBytes(static_cast<double>(total_));
        else amount += " read";
        char line[160];
        int n = std::snprintf(line, sizeof line, "[%s] %zu/%zu files, %s", bar.c_str(), filesDone_.load(), files_,
                              amount.c_str());
        // Marked before it is drawn, so that a signal arriving while or right
        // after the line is written still clears it.
        shown_ = true;
        SetProgressShown(true, plain_);
        // A terminal that cannot erase to the end of the line gets blanks instead.
        std::fprintf(stderr, plain_ ? "\r%-78s" : "\r%s\033[K", n > 0 ? line : "");
        std::fflush(stderr);
    }
}

void Progress::Erase() const {
    if (plain_) std::fprintf(stderr, "\r%78s\r", "");
    else std::fputs("\r\033[K", stderr);
}
}  // namespace xmlsift_cli
