/*
 * Passes saves through a single slot, pending_, to one writing thread. Hand fills the slot and
 * wakes Loop, which writes with the mutex released and queues a Result for TakeResults. The mutex
 * guards the slot, the flags, the counter and the results.
 */
#include "verification/workbook_writer.h"

#include "platform/atomic_file.h"

#include <exception>

WorkbookWriter::~WorkbookWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// A replaced save gets no Result: if 2 and 3 arrive while 1 is being written, only 1 and 3 report.
uint64_t WorkbookWriter::Hand(const QString& path, QByteArray bytes)
{
    uint64_t save;
    {
        std::lock_guard lock(mutex_);
        save = ++handed_;
        // An older save still waiting is covered by this one: it holds every value.
        pending_ = Job{save, path, std::move(bytes)};
    }
    wake_.notify_all();
    return save;
}

void WorkbookWriter::WaitIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !pending_ && !busy_; });
}

bool WorkbookWriter::Busy()
{
    std::lock_guard lock(mutex_);
    return pending_ || busy_;
}

std::deque<WorkbookWriter::Result> WorkbookWriter::TakeResults()
{
    std::lock_guard lock(mutex_);
    std::deque<Result> out;
    out.swap(results_);
    return out;
}

void WorkbookWriter::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        // Testing the slot before stopping lets the destructor's join wait for the last save.
        if (!pending_)
            return; // stopping with nothing left to write
        Job job = std::move(*pending_);
        pending_.reset();
        // Set under the same lock that empties the slot, so WaitIdle can't see a gap between them.
        busy_ = true;
        lock.unlock();

        Result result{job.save, true, {}};
        try {
            platform::WriteFileAtomically(job.path, job.bytes);
        } catch (const std::exception& e) {
            result.ok = false;
            result.error = QString::fromStdString(e.what());
        }

        lock.lock();
        busy_ = false;
        results_.push_back(std::move(result));
        idle_.notify_all();
        lock.unlock();
        // Called unlocked, so done_ can call TakeResults without deadlocking.
        done_();
        lock.lock();
    }
}
