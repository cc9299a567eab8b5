#include "ordered_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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

bool CopyAll(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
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

int RunInOrder(const Config &config, std::vector<Task> &tasks, SharedOutput &shared, bool showProgress,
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
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t next = 0;      // the next document a worker takes (under mutex)
        std::size_t reported = 0;  // documents written out so far (under mutex)
        // The documents in flight, and with spooling those waiting to be
        // copied out, each hold descriptors: as many at once as the open-file
        // limit allows.
        const DocumentBudget budget = BudgetDocuments(config.jobs, spool);
        const std::size_t window = spool ? budget.window : tasks.size();
        OutputSink stdoutSink(shared.fd);

        auto runTask = [&](Task &task, OutputSink &sink) {
            try {
                if (task.setupError.empty())
                    task.result = FilterDocument(config.document, task.job, sink, &bytesDone);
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
        // The document's own output is opened here, not before: a spooled one
        // stays open until report() has copied it out, a file in the output
        // folder is given its name as soon as it is complete.
        auto processOne = [&](Task &task) {
            if (task.spooled) {
                task.outFd = AnonymousTemporaryFile();
                if (task.outFd < 0 && task.setupError.empty())
                    task.setupError = std::string("cannot make a temporary file in ") + TemporaryFolder() + ": " +
                                      std::strerror(errno);
            } else if (!task.outPath.empty()) {
                std::string why;
                if (OpenAtomicOutput(task.outPath, task.out, why)) task.outFd = task.out.fd;
                else if (task.setupError.empty()) task.setupError = "cannot write " + task.outPath + ": " + why;
            } else {
                task.outFd = shared.fd;
            }
            try {
                if (task.spooled && task.outFd < 0) {
                    // No spool: nothing to write into; report() says so in order.
                    task.result = DocumentResult{false, task.setupError, 0, 0, 0, {}};
                    task.outputFailed = true;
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
            filesDone.fetch_add(1);
        };
        auto worker = [&]() {
            for (;;) {
                std::size_t index;
                {
                    // With spooling, a worker keeps at most `window` documents
                    // ahead of the one being written out, each holding a file.
                    std::unique_lock<std::mutex> lock(mutex);
                    finished.wait(lock, [&] { return next >= tasks.size() || next < reported + window; });
                    if (next >= tasks.size()) return;
                    index = next++;
                }
                processOne(tasks[index]);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    tasks[index].done = true;
                }
                finished.notify_all();
            }
        };
        auto report = [&](Task &task) {
            if (task.spooled) {
                if (task.outputFailed) {
                    // Nothing of a spool that could not be written whole is
                    // copied out: a JSON line says what happened instead.
                    if (config.document.mode == OutputMode::Json) {
                        WriteJsonFailure(stdoutSink, task.job.name, task.result.error);
                        stdoutSink.Flush();
                    }
                } else if (task.outFd >= 0) {
                    ::lseek(task.outFd, 0, SEEK_SET);
                    if (!CopyAll(task.outFd, shared.fd)) {
                        shared.failed = true;
                        if (task.result.ok) {
                            task.result.ok = false;
                            task.result.error = std::string("cannot write the output: ") + std::strerror(errno);
                        }
                    }
                }
            }
            if (task.outFd >= 0 && task.outFd != shared.fd) ::close(task.outFd);
            task.outFd = -1;
            if (task.outputFailed) shared.failed = true;
            const std::string shown = Shown(task.job.name);
            if (config.document.mode != OutputMode::Json)
                for (const std::string &warning : task.result.warnings)
                    std::fprintf(stderr, "xmlsift: %s: warning: %s\n", shown.c_str(), EscapeForLine(warning).c_str());
            if (!task.result.ok) {
                std::fprintf(stderr, "xmlsift: %s: %s\n", shown.c_str(), EscapeForLine(task.result.error).c_str());
                status = 1;
            }
            if (config.strict && !task.result.warnings.empty()) status = 1;
            // A document that failed once read in part (a compressed one cut
            // short) leaves -o FILE incomplete: not kept as if it were whole.
            // A JSON line says its own failure; a file none of whose documents
            // could be read is no output at all.
            if (!task.result.ok && shared.owned && config.document.mode != OutputMode::Json &&
                task.result.bytes > 0)
                shared.failed = true;
            if (task.result.ok) ++succeeded;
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

        // The workers that could be made; with none, the documents are
        // filtered here, one at a time.
        std::vector<std::thread> threads;
        if (config.jobs > 1)
            threads = StartWorkers(std::min<std::size_t>({config.jobs, tasks.size(), budget.threads, window}), worker);
        if (threads.empty()) {
            for (Task &task : tasks) {
                processOne(task);
                report(task);
            }
        } else {
            for (Task &task : tasks) {
                std::unique_lock<std::mutex> lock(mutex);
                finished.wait(lock, [&] { return task.done; });
                lock.unlock();
                report(task);
                lock.lock();
                ++reported;
                lock.unlock();
                finished.notify_all();
            }
            for (std::thread &thread : threads) thread.join();
        }
        if (shared.owned && succeeded == 0 && !tasks.empty() && config.document.mode != OutputMode::Json)
            shared.failed = true;
        stdoutSink.Flush();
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
