#pragma once
// The bench's own history: an SQLite database in the program folder, written
// on a thread of its own so that a slow or broken disk never holds up a tick.
// Every call here only queues; the thread writes each item in its own
// transaction, in order. When the database cannot be written (locked,
// damaged, read-only, disk full) the items stay queued in memory, the log
// callback gets one line saying so, and writing resumes by itself as soon as
// it can (the thread retries every RetryIntervalMs). With a factory server set
// up, every finished record is then sent on to it by a second thread of lower
// rank: the local writes never wait behind the server, the backlog goes in
// batches, and at exit the server gets a bounded time whatever it does; what
// it did not take stays marked unsent and goes at the next start.

#include "records/factory_settings.h"
#include "records/run_log.h"
#include "records/run_record.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace records {

// The history's file in the program folder.
inline constexpr char kHistoryFileName[] = "history.sqlite";

class StationHistory {
public:
    // Called on the history thread; the program hands the line to its event log.
    using LogLine = std::function<void(const QString& line)>;

    static QString DefaultPath(const QString& programFolder); // <folder>/history.sqlite

    StationHistory(QString path, LogLine log, std::optional<FactorySettings> factory = std::nullopt);
    // Waits up to ExitWaitMs for what is queued, then keeps the rest in the spool with one log line.
    ~StationHistory();
    StationHistory(const StationHistory&) = delete;
    StationHistory& operator=(const StationHistory&) = delete;

    // At start-up: what an earlier program could not write before it exited
    // (SpoolPath) is queued again, records left open by a program that is gone
    // become interrupted, and records not yet on the factory server are sent.
    void Recover();

    // Where the items still unwritten at exit are kept, one JSON object a line.
    static QString SpoolPath(const QString& historyPath);
    // The spool while a start replays it; removed once all it held is in the history.
    static QString ReplayPath(const QString& historyPath);

    void SaveRun(const RunRecord& header); // creates or updates the run's row
    void AddCheck(const QString& runId, int seq, const CheckResult& check);
    void AddPoint(const QString& runId, int seq, const VerificationPoint& point);
    // Saves the closed record, with its log when given (in one transaction), and sends every unsent
    // record to the factory server. The factory server gets the record only; the log stays here.
    void EndRun(const RunRecord& header, std::optional<RunLog> log = std::nullopt);
    // Replaces the log of a run already ended (the lines it wrote after its end).
    void SaveLog(const QString& runId, RunLog log);

    // Waits until everything queued is written and every finished record has
    // been offered to the factory server (true) or timeoutMs has passed.
    bool Flush(int timeoutMs);
    // Waits for the local writes only.
    bool FlushLocal(int timeoutMs);
    size_t Pending() const;

    int RetryIntervalMs = 1000;
    int ExitWaitMs = 3000;
    // At exit, how long the server may take for this session's own records.
    int ForwardExitWaitMs = 3000;
    // Records sent in one transaction.
    int ForwardBatch = 200;

private:
    struct Item {
        enum class Kind { Recover, Save, Check, Point, End, ReplayDone, Log } kind;
        RunRecord header; // Save, End; runId in header.id for Check and Point
        int seq = 0;
        std::optional<CheckResult> check;
        std::optional<VerificationPoint> point;
        bool replayed = false;                    // from the spool: its writer is gone
        std::optional<RunLog> log = std::nullopt; // End, Log
    };
    static QByteArray ToSpoolLine(const Item& item);
    static std::optional<Item> FromSpoolLine(const QByteArray& line);

    void Push(Item item);
    void Run();
    bool Write(const Item& item, QString* error);
    bool MoveDamagedAside(const QString& why);
    void RequestForward(const QString& ownRun);
    void ForwardRun();
    bool ForwardPass();
    void Log(const QString& line);

    const QString path_;
    const LogLine log_;
    const std::optional<FactorySettings> factory_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<Item> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;

    // The forwarding thread's side, under the same mutex.
    std::condition_variable forwardWake_;
    uint64_t forwardAsked_ = 0;     // raised for each record finished locally (and at start)
    uint64_t forwardDone_ = 0;      // the last request a finished pass covered
    std::deque<QString> ownUnsent_; // this session's records, sent first
    bool forwardStop_ = false;
    std::thread forwarder_;

    // Only the history thread touches these.
    struct Worker;
    Worker* worker_ = nullptr;
};

} // namespace records
