#include "records/station_history.h"

#include "records/factory_history.h"
#include "records/history_db.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>
#include <chrono>
#include <memory>

namespace records {

struct StationHistory::Worker {
    std::unique_ptr<SqlConnection> conn;
    std::unique_ptr<FactoryHistory> factory;
    bool failing = false;
    bool factoryFailing = false;
    qint64 pid = QCoreApplication::applicationPid();
    QString host = QSysInfo::machineHostName();
};

QString StationHistory::DefaultPath(const QString& programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("history.sqlite"));
}

StationHistory::StationHistory(QString path, LogLine log, std::optional<FactorySettings> factory)
    : path_(std::move(path)), log_(std::move(log)), factory_(std::move(factory))
{
    worker_ = new Worker;
    if (factory_)
        worker_->factory = std::make_unique<FactoryHistory>(*factory_);
    thread_ = std::thread([this] { Run(); });
}

StationHistory::~StationHistory()
{
    size_t lost = 0;
    {
        std::unique_lock lock(mutex_);
        drained_.wait_for(lock, std::chrono::milliseconds(ExitWaitMs), [this] { return queue_.empty() && !busy_; });
        stop_ = true;
        lost = queue_.size();
    }
    wake_.notify_all();
    thread_.join();
    if (lost > 0)
        Log(QStringLiteral("[!] История станции: при выходе не записано событий: %1 (%2).").arg(lost).arg(path_));
    delete worker_;
}

void StationHistory::Log(const QString& line)
{
    if (log_)
        log_(line);
}

void StationHistory::Push(Item item)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(item));
    }
    wake_.notify_one();
}

void StationHistory::Recover()
{
    Push(Item{Item::Kind::Recover, {}, 0, {}, {}});
}

void StationHistory::SaveRun(const RunRecord& header)
{
    RunRecord h = header;
    h.checks.clear();
    h.points.clear();
    Push(Item{Item::Kind::Save, std::move(h), 0, {}, {}});
}

void StationHistory::AddCheck(const QString& runId, int seq, const CheckResult& check)
{
    Item item{Item::Kind::Check, {}, seq, check, {}};
    item.header.id = runId;
    Push(std::move(item));
}

void StationHistory::AddPoint(const QString& runId, int seq, const VerificationPoint& point)
{
    Item item{Item::Kind::Point, {}, seq, {}, point};
    item.header.id = runId;
    Push(std::move(item));
}

void StationHistory::EndRun(const RunRecord& header)
{
    RunRecord h = header;
    h.checks.clear();
    h.points.clear();
    Push(Item{Item::Kind::End, std::move(h), 0, {}, {}});
}

bool StationHistory::Flush(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return drained_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty() && !busy_; });
}

size_t StationHistory::Pending() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void StationHistory::Run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                break;
            item = queue_.front();
            busy_ = true;
        }
        QString error;
        const bool ok = Write(item, &error);
        bool recovered = false;
        bool failedNow = false;
        if (ok) {
            recovered = worker_->failing;
            worker_->failing = false;
        } else {
            failedNow = !worker_->failing;
            worker_->failing = true;
            // Opened afresh on the next try: the file may have been replaced or repaired.
            worker_->conn.reset();
        }
        if (failedNow)
            Log(QStringLiteral("[!] История станции: не удалось записать в %1: %2. Запись хранится в памяти и будет "
                               "дописана, как только база станет доступна.")
                    .arg(path_, error));
        if (recovered)
            Log(QStringLiteral("История станции: отложенные записи дописаны в %1.").arg(path_));
        if (ok && item.kind == Item::Kind::End)
            Forward();
        {
            std::unique_lock lock(mutex_);
            if (ok)
                queue_.pop_front();
            busy_ = false;
            if (queue_.empty())
                drained_.notify_all();
            if (!ok)
                wake_.wait_for(lock, std::chrono::milliseconds(RetryIntervalMs), [this] { return stop_; });
        }
    }
    worker_->conn.reset();
    worker_->factory.reset();
}

bool StationHistory::Write(const Item& item, QString* error)
{
    if (!worker_->conn) {
        worker_->conn =
            std::make_unique<SqlConnection>(QStringLiteral("QSQLITE"), QStringLiteral("trimbench-history-"));
        if (!OpenStationDb(*worker_->conn, path_, false, error)) {
            worker_->conn.reset();
            return false;
        }
    }
    QSqlDatabase& db = worker_->conn->db();
    switch (item.kind) {
    case Item::Kind::Recover:
        if (!CloseAbandonedRuns(db, error))
            return false;
        Forward();
        return true;
    case Item::Kind::Save: return UpsertRun(db, item.header, worker_->pid, worker_->host, error);
    case Item::Kind::End: return UpsertRun(db, item.header, worker_->pid, worker_->host, error);
    case Item::Kind::Check: return InsertCheck(db, item.header.id, item.seq, *item.check, error);
    case Item::Kind::Point: return InsertPoint(db, item.header.id, item.seq, *item.point, error);
    }
    return false;
}

void StationHistory::Forward()
{
    if (!worker_->factory || !worker_->conn)
        return;
    QSqlDatabase& db = worker_->conn->db();
    QString error;
    const auto ids = UnsentRuns(db, &error);
    bool ok = error.isEmpty();
    for (const QString& id : ids) {
        auto record = LoadRun(db, id, &error);
        if (!record || !worker_->factory->Send(*record, &error) || !MarkSent(db, id, &error)) {
            ok = false;
            break;
        }
    }
    if (!ok && !worker_->factoryFailing)
        Log(QStringLiteral("[!] История завода: запись не отправлена на сервер %1: %2. Она хранится на станции и "
                           "будет отправлена позже.")
                .arg(factory_->host, error));
    if (ok && worker_->factoryFailing)
        Log(QStringLiteral("История завода: отложенные записи отправлены на сервер %1.").arg(factory_->host));
    worker_->factoryFailing = !ok;
}

} // namespace records
