#include "ordered_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "descriptor_budget.h"
#include "line_escape.h"
#include "output_sink.h"
#include "progress.h"
#include "temporary_files.h"
#include "worker_threads.h"

namespace xmlsift_cli {
namespace {

// Copies from the current offset to the end of input. On false, errno comes from the failing call
// and report() puts it in its message; bytes already written stay written.
bool CopyAll(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // write may take less than asked: if 4096 of 65536 bytes go out, the next turn offers the
        // remaining 61440.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
    }
}

std::string Shown(const std::string &name) { return name == "-" ? "(standard input)" : EscapeForLine(name); }

}  // namespace

int FilterInOrder(const Config &config, std::vector<Task> &tasks, SharedOutput &shared, bool showProgress,
               uint64_t totalBytes) {
    const bool spool = config.jobs > 1 && !config.outputFolder;
    int status = 0;
    std::size_t succeeded = 0;  // documents filtered whole
    struct {
        std::size_t files = 0;
        uint64_t bytes = 0, characters = 0;
    } totals;  // --stats over the files filtered
    const auto started = std::chrono::steady_clock::now();
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<std::size_t> filesDone{0};
    {
        Progress progress(showProgress, tasks.size(), totalBytes, bytesDone, filesDone);
        // Documents are taken with one atomic step, not under a lock: with
        // many small files a shared lock is taken twice a document by every
        // worker, and its waits cost more than the documents. The mutex only
        // guards the two sleeps: the writer's for the document it writes out
        // next, and the workers' for room in the window. Each sleeper
        // announces itself before it looks at what it waits for, and each
        // waker changes that before it looks for sleepers (both sequentially
        // consistent), so a wake is never lost.
        std::mutex mutex;
        std::condition_variable writerWake, workerWake;
        std::atomic<std::size_t> next{0};      // the next document to take
        std::atomic<std::size_t> reported{0};  // documents written out so far
        std::atomic<std::size_t> writerWants{SIZE_MAX};  // the document the writer sleeps for
        std::atomic<std::size_t> workersWaiting{0};      // workers asleep for room in the window
        const DocumentBudget budget = BudgetDocuments(config.jobs, spool);
        const std::size_t window = spool ? budget.window : tasks.size();
        OutputSink stdoutSink(shared.fd);

        auto runTask = [&](Task &task, OutputSink &sink) {
            try {
                if (task.setupError.empty())
                    // With no progress shown, no count shared by every worker.
                    task.result = FilterDocument(config.document, task.job, sink, showProgress ? &bytesDone : nullptr);
                else task.result = DocumentResult{false, task.setupError, 0, 0, 0, {}};
                // Even a document that could not be begun has its JSON line.
                if (!task.setupError.empty() && config.document.mode == OutputMode::Json)
                    WriteJsonFailure(sink, task.job.name, task.setupError);
            } catch (...) {
                task.result = DocumentResult{false, "out of memory", 0, 0, 0, {}};
            }
            sink.Flush();
            if (sink.Failed()) {
                task.outputFailed = true;
                if (task.result.ok || task.result.error == "out of memory") {
                    task.result.ok = false;
                    task.result.error = std::string("cannot write the output: ") + std::strerror(sink.ErrorNumber());
                }
            }
        };
        // The document's own output is opened here, not before: a kept one
        // stays until report() has written it out, a file in the output
        // folder is given its name as soon as it is complete.
        auto processOne = [&](Task &task) {
            if (task.spooled) {
                // Kept (kept_output.h): no descriptor of its own unless it spills.
            } else if (!task.outPath.empty()) {
                std::string why;
                if (OpenAtomicOutput(task.outPath, task.out, why)) task.outFd = task.out.fd;
                else if (task.setupError.empty()) task.setupError = "cannot write " + task.outPath + ": " + why;
            } else {
                task.outFd = shared.fd;
            }
            try {
                if (task.spooled) {
                    thread_local std::unique_ptr<OutputSink> keeper;
                    if (keeper == nullptr) keeper = std::make_unique<OutputSink>(&task.kept);
                    else keeper->Restart(&task.kept);
                    runTask(task, *keeper);
                } else if (task.outFd >= 0 && task.outFd != shared.fd) {
                    auto sink = std::make_unique<OutputSink>(task.outFd);
                    runTask(task, *sink);
                } else {
                    runTask(task, stdoutSink);
                }
            } catch (...) {
                task.result = DocumentResult{false, "out of memory", 0, 0, 0, {}};
                task.outputFailed = true;
            }
            if (!task.outPath.empty() && task.out.fd >= 0) {
                // A JSON line reports its own failure; other output of a
                // failed document is not left as if it were whole.
                bool keep = !task.outputFailed && (task.result.ok || config.document.mode == OutputMode::Json);
                std::string why;
                if (!keep) {
                    AbandonAtomicOutput(task.out);
                } else if (!CommitAtomicOutput(task.out, why) && task.result.ok) {
                    task.result.ok = false;
                    task.result.error = "cannot write " + task.outPath + ": " + why;
                }
                task.outFd = -1;
            }
            if (showProgress) filesDone.fetch_add(1, std::memory_order_relaxed);
        };
        // With spooling, at most `window` documents are taken ahead of the
        // one being written out, each of which may hold a file. Takes the
        // next document if it is fewer than `ahead` past those written out;
        // SIZE_MAX when there is none to take or no room.
        constexpr std::size_t none = SIZE_MAX;
        auto take = [&](std::size_t ahead) {
            std::size_t index = next.load(std::memory_order_relaxed);
            do {
                if (index >= tasks.size() || index >= reported.load() + ahead) return none;
            } while (!next.compare_exchange_weak(index, index + 1));
            if (index + 1 == tasks.size() && workersWaiting.load() > 0) {
                std::lock_guard<std::mutex> lock(mutex);
                workerWake.notify_all();  // the others wait for nothing now
            }
            return index;
        };
        auto finish = [&](std::size_t index) {
            tasks[index].done.store(true);
            if (writerWants.load() == index) {
                std::lock_guard<std::mutex> lock(mutex);
                writerWake.notify_one();
            }
        };
        auto worker = [&]() {
            std::deque<std::size_t> keptHere;  // this worker's kept outputs not yet freed, in order
            auto freeWritten = [&] {
                while (!keptHere.empty() && keptHere.front() < reported.load()) {
                    Release(tasks[keptHere.front()].kept);
                    keptHere.pop_front();
                }
            };
            for (;;) {
                freeWritten();
                std::size_t index = take(window);
                if (index == none) {
                    std::unique_lock<std::mutex> lock(mutex);
                    workersWaiting.fetch_add(1);
                    workerWake.wait(lock, [&] {
                        std::size_t taken = next.load();
                        return taken >= tasks.size() || taken < reported.load() + window;
                    });
                    workersWaiting.fetch_sub(1);
                    if (next.load() >= tasks.size()) return;
                    continue;
                }
                tasks[index].keptByWorker = tasks[index].spooled;
                processOne(tasks[index]);
                if (tasks[index].keptByWorker) keptHere.push_back(index);
                finish(index);
            }
        };
        // What standard error says of a document, once its output is out.
        auto announce = [&](Task &task) {
            if (task.outputFailed) shared.failed = true;
            if (task.result.ok) ++succeeded;
            if (config.strict && !task.result.warnings.empty()) status = 1;
            const bool warns = config.document.mode != OutputMode::Json && !task.result.warnings.empty();
            if (!warns && task.result.ok && !config.stats) return;
            const std::string shown = Shown(task.job.name);
            if (warns)
                for (const std::string &warning : task.result.warnings)
                    std::fprintf(stderr, "xmlsift: %s: warning: %s\n", shown.c_str(), EscapeForLine(warning).c_str());
            if (!task.result.ok) {
                std::fprintf(stderr, "xmlsift: %s: %s\n", shown.c_str(), EscapeForLine(task.result.error).c_str());
                status = 1;
            }
            // A document that failed once read in part (a compressed one cut
            // short) leaves -o FILE incomplete: not kept as if it were whole.
            // A JSON line says its own failure; a file none of whose documents
            // could be read is no output at all.
            if (!task.result.ok && shared.owned && config.document.mode != OutputMode::Json &&
                task.result.bytes > 0)
                shared.failed = true;
            if (config.stats && task.setupError.empty()) {
                ++totals.files;
                totals.bytes += task.result.bytes;
                totals.characters += task.result.characters;
                double seconds = task.result.seconds;
                std::fprintf(stderr, "xmlsift: %s: %llu bytes, %llu characters, %.3f s, %s/s\n", shown.c_str(),
                             static_cast<unsigned long long>(task.result.bytes),
                             static_cast<unsigned long long>(task.result.characters), seconds,
                             HumanBytes(seconds > 0 ? static_cast<double>(task.result.bytes) / seconds : 0).c_str());
            }
        };
        auto failWrite = [&](Task &task, int error) {
            shared.failed = true;
            if (task.result.ok) {
                task.result.ok = false;
                task.result.error = std::string("cannot write the output: ") + std::strerror(error);
            }
        };
        // Kept outputs written out gather in the standard output's buffer and
        // go out a buffer at a time; the documents whose bytes wait there are
        // announced once they are out (or lost: each then says so).
        std::vector<Task *> waiting;
        auto settle = [&] {
            stdoutSink.Flush();
            for (Task *task : waiting) {
                if (stdoutSink.Failed()) failWrite(*task, stdoutSink.ErrorNumber());
                announce(*task);
            }
            waiting.clear();
        };
        auto report = [&](Task &task) {
            bool buffered = false;  // its bytes wait in the buffer
            bool now = true;        // announced at once rather than with the buffer
            if (task.spooled) {
                if (task.outputFailed) {
                    // Nothing of a kept output that could not be written whole
                    // is copied out: a JSON line says what happened instead.
                    if (config.document.mode == OutputMode::Json) {
                        settle();
                        WriteJsonFailure(stdoutSink, task.job.name, task.result.error);
                        stdoutSink.Flush();
                    }
                } else if (task.kept.fd >= 0) {
                    settle();
                    ::lseek(task.kept.fd, 0, SEEK_SET);
                    if (!CopyAll(task.kept.fd, shared.fd)) failWrite(task, errno);
                } else {
                    const std::string &bytes = task.kept.bytes;
                    if (bytes.size() > stdoutSink.Room()) settle();
                    stdoutSink.Write(bytes);
                    // A large piece went out at once (Write sends it past the buffer).
                    now = bytes.size() >= OutputSink::DirectBytes || !task.result.ok || config.stats ||
                          (!task.result.warnings.empty() && config.document.mode != OutputMode::Json);
                    waiting.push_back(&task);
                    buffered = true;
                }
                // A worker frees its own, but for a descriptor: the file ends here.
                if (!task.keptByWorker || task.kept.fd >= 0) Release(task.kept);
            }
            if (task.outFd >= 0 && task.outFd != shared.fd) ::close(task.outFd);
            task.outFd = -1;
            if (!buffered) {
                settle();  // those before it first
                announce(task);
            } else if (now) {
                settle();
            }
        };

        // The workers that could be made, one fewer than the documents to
        // filter at once: the writer filters documents too while the next to
        // write out is not ready. With none, the documents are filtered here,
        // one at a time.
        std::vector<std::thread> threads;
        if (config.jobs > 1)
            threads = StartWorkers(std::min<std::size_t>({config.jobs, tasks.size(), budget.threads, window}) - 1,
                                   worker);
        if (threads.empty()) {
            for (Task &task : tasks) {
                processOne(task);
                report(task);
            }
        } else {
            const std::size_t half = std::max<std::size_t>(1, window / 2);
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                // Not so far that the workers run out of room while the writer filters.
                while (!tasks[i].done.load()) {
                    std::size_t index = take(half);
                    if (index == none) break;
                    processOne(tasks[index]);
                    tasks[index].done.store(true);
                }
                if (!tasks[i].done.load()) {
                    std::unique_lock<std::mutex> lock(mutex);
                    writerWants.store(i);
                    writerWake.wait(lock, [&] { return tasks[i].done.load(); });
                    writerWants.store(SIZE_MAX);
                }
                report(tasks[i]);
                const std::size_t out = reported.fetch_add(1) + 1;
                // Workers asleep for room are woken once half the window is
                // free, not one by one as each document is written out.
                if (workersWaiting.load() > 0 && out + window - next.load() >= half) {
                    std::lock_guard<std::mutex> lock(mutex);
                    workerWake.notify_all();
                }
            }
            for (std::thread &thread : threads) thread.join();
        }
        settle();
        if (shared.owned && succeeded == 0 && !tasks.empty() && config.document.mode != OutputMode::Json)
            shared.failed = true;
        if (stdoutSink.Failed()) {
            shared.failed = true;
            status = 1;
        }
        if (config.stats && tasks.size() > 1) {
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "xmlsift: total: %zu files, %llu bytes, %llu characters, %.3f s, %s/s\n",
                         totals.files, static_cast<unsigned long long>(totals.bytes),
                         static_cast<unsigned long long>(totals.characters), seconds,
                         HumanBytes(seconds > 0 ? static_cast<double>(totals.bytes) / seconds : 0).c_str());
        }
    }
    return status;
}

}  // namespace xmlsift_cli
