// One document read by several threads: consecutive blocks, each read as a
// range by the next free thread, at most two blocks a thread ahead of the
// join, so that the readings held at once (each about its block's size) do
// not grow with the document.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "reading_join.h"

namespace xmlsift_text {
namespace {

constexpr uint64_t SmallestBlock = 1u << 20;
constexpr uint64_t LargestBlock = 4u << 20;
constexpr std::size_t BlocksAheadPerThread = 2;

// Blocks of a few for each thread, within bounds; XMLSIFT_TEXT_BLOCK_BYTES
// sets them, for tests that place cuts everywhere.
uint64_t BlockBytes(uint64_t size, uint32_t threads) {
    if (const char *given = std::getenv("XMLSIFT_TEXT_BLOCK_BYTES"); given != nullptr && *given != '\0') {
        uint64_t bytes = std::strtoull(given, nullptr, 10);
        if (bytes > 0) return bytes;
    }
    return std::clamp<uint64_t>(size / (uint64_t{threads} * 4), SmallestBlock, LargestBlock);
}

class ThreadedReadings final : public Readings {
public:
    ThreadedReadings(const DocumentRead *run, uint32_t threads) : run_(run), threads_(threads) {}
    ~ThreadedReadings() override { Stop(); }

    std::unique_ptr<Reading> Take(std::size_t k) override {
        if (!started_) Start();
        std::unique_lock<std::mutex> lock(mutex_);
        if (k >= count_) return nullptr;
        joined_ = k;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_[k]; });
        return std::move(slots_[k]);
    }

    // At most as many kept as the threads may hold at once: the join also
    // gives back the readings it makes itself (a range read again).
    void Recycle(std::unique_ptr<Reading> reading) override {
        if (reading == nullptr) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.size() < threads_ * BlocksAheadPerThread) spare_.push_back(std::move(reading));
    }

    void Decide(bool reports, bool laidOut, std::shared_ptr<const DocumentEntities> entities) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            decided_ = true;
            reports_ = reports;
            laidOut_ = laidOut;
            entities_ = std::move(entities);
        }
        changed_.notify_all();
    }

    void Stop() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread &worker : workers_) worker.join();
        workers_.clear();
    }

private:
    void Start() {
        started_ = true;
        uint64_t size = run_->doc->source.size;
        block_ = BlockBytes(size, threads_);
        // UTF-16 is cut between code units.
        if (run_->markupEncoding == 2 || run_->markupEncoding == 3) block_ += block_ & 1;
        count_ = static_cast<std::size_t>(std::max<uint64_t>(1, (size + block_ - 1) / block_));
        slots_.resize(count_);
        done_.assign(count_, false);
        std::size_t workers = std::min<std::size_t>(threads_, count_);
        for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
    }

    void Work() {
        for (;;) {
            std::size_t k = 0;
            bool reports = true, laidOut = false;
            std::shared_ptr<const DocumentEntities> entities;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || next_ >= count_ ||
                           ((next_ == 0 || decided_) && next_ < joined_ + threads_ * BlocksAheadPerThread);
                });
                if (stopping_ || next_ >= count_) return;
                k = next_++;
                reports = reports_;
                laidOut = laidOut_;
                entities = entities_;
            }
            uint64_t size = run_->doc->source.size;
            RangePlan plan;
            plan.from = k * block_;
            uint64_t reach = JoinReach(block_);
            plan.headUntil = k == 0 ? 0 : plan.from + reach;
            plan.end = k + 1 == count_ ? size : plan.from + block_;
            plan.tail = reach;
            plan.reports = reports || ReportsNeeded(run_->doc, plan.from);
            plan.laidOut = laidOut;
            plan.entities = std::move(entities);
            std::unique_ptr<Reading> reading;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!spare_.empty()) {
                    reading = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            if (reading == nullptr) {
                reading = std::make_unique<Reading>();
                reading->events.reserve(block_ / 4);  // the calls refer to the text: a fraction of the block
                if (laidOut) reading->text.reserve(block_ + block_ / 8);
            }
            reading->Clear();
            bool read = false;
            try {
                read = ReadRange(*run_, plan, reading.get());
            } catch (...) {
                read = false;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (read) slots_[k] = std::move(reading);
            done_[k] = true;
            changed_.notify_all();
        }
    }

    const DocumentRead *run_;
    uint32_t threads_;
    bool started_ = false;
    uint64_t block_ = 0;
    std::size_t count_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Reading>> slots_;
    std::vector<bool> done_;
    std::vector<std::unique_ptr<Reading>> spare_;  // readings the join is through with, their memory kept
    std::size_t next_ = 0;
    std::size_t joined_ = 0;
    bool stopping_ = false;
    bool decided_ = false;  // the join has said whether the ranges after the first take the report
    bool reports_ = true;
    bool laidOut_ = false;
    std::shared_ptr<const DocumentEntities> entities_;  // copied once: the ranges' threads only copy it again
    std::vector<std::thread> workers_;
};

}  // namespace

std::unique_ptr<Readings> ThreadReadings(const DocumentRead *run, uint32_t threads) {
    return std::make_unique<ThreadedReadings>(run, threads);
}

}  // namespace xmlsift_text
