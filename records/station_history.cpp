/*
 * Queues run data in memory and writes it to the station database from one worker thread. Public
 * calls build an item and hand it to Push; Run takes the front item and Write stores it, and an
 * item that fails stays at the front, so order is kept. mutex_ guards queue_, busy_ and stop_,
 * while the connections in Worker belong to the thread. After an End or Recover item, Forward
 * passes unsent runs to the factory server. Items left at exit go to a text spool that Recover
 * reads, so calling Recover first puts those older items ahead of new ones.
 */
#include "records/station_history.h"

#include "records/factory_history.h"
#include "records/history_db.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <chrono>
#include <memory>

namespace records {

// State of the history thread. The constructor fills it before the thread starts and the
// destructor frees it after the join, so it needs no lock. failing and factoryFailing remember the
// last result, which lets Run and Forward log a change of state and not every retry.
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
    return QDir(programFolder).filePath(QLatin1String(kHistoryFileName));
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
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep. From here Run takes no further item, and what is left in the queue after the
        // join goes to the spool.
        stop_ = true;
        lost = queue_.size();
    }
    wake_.notify_all();
    thread_.join();
    if (lost > 0) {
        QFile spool(SpoolPath(path_));
        QByteArray lines;
        for (const Item& item : queue_)
            if (item.kind != Item::Kind::Recover) // the next start recovers anyway
                lines += ToSpoolLine(item) + '\n';
        if (spool.open(QIODevice::Append) && spool.write(lines) == lines.size() && spool.flush())
            Log(QStringLiteral("[!] История станции: при выходе не записано событий: %1; они сохранены в %2 и будут "
                               "дописаны при следующем запуске.")
                    .arg(lost)
                    .arg(spool.fileName()));
        else
            Log(QStringLiteral("[!] История станции: при выходе не записано событий: %1, сохранить их в %2 не "
                               "удалось: %3.")
                    .arg(lost)
                    .arg(spool.fileName(), spool.errorString()));
    }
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

QString StationHistory::SpoolPath(const QString& historyPath)
{
    return historyPath + QStringLiteral(".pending.jsonl");
}

namespace {
// Indexed by the numeric value of Item::Kind, so the order must follow the enum; FromSpoolLine
// compares against the same words.
const char* const kSpoolKinds[] = {"recover", "save", "check", "point", "end"};
}

QByteArray StationHistory::ToSpoolLine(const Item& item)
{
    QJsonObject o{{"kind", QLatin1String(kSpoolKinds[int(item.kind)])}, {"run", item.header.id}, {"seq", item.seq}};
    if (item.check)
        o["body"] = CheckToJson(*item.check);
    else if (item.point)
        o["body"] = PointToJson(*item.point);
    else if (item.kind == Item::Kind::Save || item.kind == Item::Kind::End)
        o["body"] = ToJson(item.header, false);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<StationHistory::Item> StationHistory::FromSpoolLine(const QByteArray& line)
{
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const QString kind = o.value("kind").toString();
    // The trailing true marks the item as replayed, which makes Write store process id 0 for its
    // run. The kind is a placeholder until a branch below sets it; an unknown word, "recover"
    // included, gives nullopt and Recover counts the line as unreadable.
    Item item{Item::Kind::Recover, {}, o.value("seq").toInt(), {}, {}, true};
    const QJsonObject body = o.value("body").toObject();
    if (kind == QLatin1String("save") || kind == QLatin1String("end")) {
        auto header = FromJson(body);
        if (!header)
            return std::nullopt;
        item.kind = kind == QLatin1String("save") ? Item::Kind::Save : Item::Kind::End;
        item.header = *header;
    } else if (kind == QLatin1String("check")) {
        item.kind = Item::Kind::Check;
        item.check = CheckFromJson(body);
        if (!item.check)
            return std::nullopt;
    } else if (kind == QLatin1String("point")) {
        item.kind = Item::Kind::Point;
        item.point = PointFromJson(body);
        if (!item.point)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    item.header.id = o.value("run").toString();
    return item;
}

void StationHistory::Recover()
{
    QFile spool(SpoolPath(path_));
    if (spool.open(QIODevice::ReadOnly)) {
        int bad = 0;
        // Each spooled line ends in a newline, so the split yields an empty last piece, which is
        // skipped and not counted as bad.
        for (const QByteArray& line : spool.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            if (auto item = FromSpoolLine(line))
                Push(std::move(*item));
            else
                ++bad;
        }
        spool.close();
        // Queued now; what still cannot be written at exit is spooled again.
        spool.remove();
        if (bad > 0)
            Log(QStringLiteral("[!] История станции: в %1 нечитаемых строк: %2.").arg(spool.fileName()).arg(bad));
    }
    // Queued behind the replayed items, so a run whose end was spooled is ended before
    // CloseAbandonedRuns looks at the database. Being a Recover item, it also triggers Forward
    // once it has succeeded.
    Push(Item{Item::Kind::Recover, {}, 0, {}, {}});
}

void StationHistory::SaveRun(const RunRecord& header)
{
    // Works on a copy without checks and points, because those travel as items of their own
    // through AddCheck and AddPoint.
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

// Needs an empty queue and busy_ clear, so true also means that the forwarding after an End or
// Recover item is over, though not that the server took the runs. While the database fails, the
// front item stays queued and the call can run to its timeout.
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
            // Copied, not moved: the original must stay in the queue until Write has succeeded,
            // for the retry and for the spool. Pushes append at the back, so the front is still
            // this item when it is popped later.
            item = queue_.front();
            busy_ = true;
        }
        QString error;
        const bool ok = Write(item, &error);
        bool recovered = false;
        bool failedNow = false;
        if (ok) {
            // Ten failures in a row give one log line, and the first success after them gives the
            // other.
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
        // The item leaves the queue as soon as it is on disk, so that a slow
        // server never makes it count as unwritten at exit; the thread stays
        // busy until the forwarding is done, which Flush waits for.
        const bool forward = ok && (item.kind == Item::Kind::End || item.kind == Item::Kind::Recover);
        {
            std::unique_lock lock(mutex_);
            if (ok)
                queue_.pop_front();
            if (!forward) {
                busy_ = false;
                if (queue_.empty())
                    drained_.notify_all();
            }
            // Pauses between retries but ends at once on stop_. New items do not cut the pause
            // short, because the condition looks at stop_ alone.
            if (!ok)
                wake_.wait_for(lock, std::chrono::milliseconds(RetryIntervalMs), [this] { return stop_; });
        }
        if (forward) {
            Forward();
            std::unique_lock lock(mutex_);
            busy_ = false;
            if (queue_.empty())
                drained_.notify_all();
        }
    }
    // Closed here and not in the destructor, because a Qt SQL connection may be used only from the
    // thread that created it.
    worker_->conn.reset();
    worker_->factory.reset();
}

bool StationHistory::Write(const Item& item, QString* error)
{
    // Opened on first use and again after Run has dropped it following a failure, so an opening
    // error takes the same retry path as a failed write.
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
    case Item::Kind::Recover: return CloseAbandonedRuns(db, error);
    case Item::Kind::Save:
    case Item::Kind::End:
        // A replayed run belongs to a program that is gone: no live writer, so it reads as interrupted until ended.
        return UpsertRun(db, item.header, item.replayed ? 0 : worker_->pid, worker_->host, error);
    case Item::Kind::Check: return InsertCheck(db, item.header.id, item.seq, *item.check, error);
    case Item::Kind::Point: return InsertPoint(db, item.header.id, item.seq, *item.point, error);
    }
    return false;
}

// Sends the unsent runs one at a time and stops at the first that fails. The rest wait for the
// next End or Recover item, as no timer retries them.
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
        // The order matters: MarkSent follows a successful Send, so a run whose Send failed is not
        // marked. If the marking itself fails, the run may be sent again later.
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
