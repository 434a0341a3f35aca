#pragma once
// Writes the workbook's saves on a thread of its own, so that a slow disk
// (a sync can take hundreds of milliseconds on a busy one) never holds up the
// window. Saves are written in the order they were handed over; each one is
// the whole package, so when several wait, only the newest is written.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class WorkbookWriter {
public:
    struct Result {
        uint64_t save = 0; // the number Hand returned
        bool ok = false;
        QString error; // why it failed
    };

    // done: called on the writer's thread after each save that was written or failed.
    template <typename F> explicit WorkbookWriter(F done) : done_(std::move(done))
    {
        thread_ = std::thread([this] { Loop(); });
    }
    // Writes what is still waiting, then stops.
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Hands one save over; returns its number (counting from 1).
    uint64_t Hand(const QString& path, QByteArray bytes);
    // Blocks until every save handed over has been written or has failed.
    // Safe from any thread.
    void WaitIdle();
    // Whether a save is waiting or being written.
    bool Busy();
    // The results not yet taken, oldest first.
    std::deque<Result> TakeResults();

private:
    void Loop();

    std::function<void()> done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    struct Job {
        uint64_t save;
        QString path;
        QByteArray bytes;
    };
    std::optional<Job> pending_;
    bool busy_ = false;
    bool stopping_ = false;
    uint64_t handed_ = 0;
    std::deque<Result> results_;
    std::thread thread_;
};
