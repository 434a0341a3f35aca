/*
 * Queues each change to a run's record in memory and lets one thread write the queue to SQLite in
 * order, while a second thread sends finished records to the factory server. Callers go through
 * Push; Run copies the front item, has Write store it and pops it only on success, so a failure
 * holds the queue without losing its order. A written End or Recover wakes ForwardRun. One mutex
 * guards the queue and the forwarding counters. The destructor stops the history thread first,
 * then the forwarder, and spools what is left for Recover to queue again.
 */
#include "records/station_history.h"

#include "records/factory_history.h"
#include "records/history_db.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <algorithm>
#include <chrono>
#include <memory>
#include <unistd.h>

namespace records {

struct StationHistory::Worker {
    // Null until the first write and again after a failed one, so that each retry opens the file
    // afresh.
    std::unique_ptr<SqlConnection> conn;
    std::shared_ptr<FactoryHistory> factory; // used on the forwarding thread; Abort from the destructor
    // This flag and the next remember that a failure has been logged: one line when the trouble
    // starts, one when it is over, none for the retries between.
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
    // The threads start in the body, when every member they use exists, and the worker is filled
    // in before either can read it. Without factory settings there is no forwarding thread.
    worker_ = new Worker;
    if (factory_) {
        worker_->factory = std::make_shared<FactoryHistory>(*factory_);
        forwarder_ = std::thread([this] { ForwardRun(); });
    }
    thread_ = std::thread([this] { Run(); });
}

StationHistory::~StationHistory()
{
    size_t lost = 0;
    {
        std::unique_lock lock(mutex_);
        // Ends early once the queue is empty and no write is under way; while the database cannot
        // be written, the whole ExitWaitMs passes.
        drained_.wait_for(lock, std::chrono::milliseconds(ExitWaitMs), [this] { return queue_.empty() && !busy_; });
        stop_ = true;
        for (const Item& item : queue_)
            lost += item.kind != Item::Kind::Recover && item.kind != Item::Kind::ReplayDone ? 1 : 0;
    }
    wake_.notify_all();
    thread_.join();
    // The history thread, the only one to raise forwardAsked_, is joined by now, so the wait below
    // has a fixed target. A failed pass counts as done too, so a server that refuses at once does
    // not use up the whole wait.
    if (forwarder_.joinable()) {
        // This session's records get a bounded time; the backlog waits for the next start.
        {
            std::unique_lock lock(mutex_);
            drained_.wait_for(lock, std::chrono::milliseconds(ForwardExitWaitMs),
                              [this] { return ownUnsent_.empty() || forwardDone_ >= forwardAsked_; });
            forwardStop_ = true;
        }
        forwardWake_.notify_all();
        // The forwarder may be in the middle of a send here. forwardStop_ is set first, so that
        // its loop ends afterwards instead of taking another batch.
        worker_->factory->Abort();
        forwarder_.join();
    }
    if (lost > 0) {
        QFile spool(SpoolPath(path_));
        QByteArray lines;
        // Both threads are joined, so the queue is read without the lock.
        for (const Item& item : queue_)
            if (item.kind != Item::Kind::Recover && item.kind != Item::Kind::ReplayDone) // the next start recovers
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
    // Called from the thread that has something to say: the history thread, the forwarder, or the
    // caller of Recover or the destructor. mutex_ is not held at any of these calls, so the
    // callback may take its time without blocking the queue.
    if (log_)
        log_(line);
}

void StationHistory::Push(Item item)
{
    {
        std::lock_guard lock(mutex_);
        // The queue has no upper bound: while the database cannot be written, the items pile up in
        // memory.
        queue_.push_back(std::move(item));
    }
    wake_.notify_one();
}

QString StationHistory::SpoolPath(const QString& historyPath)
{
    return historyPath + QStringLiteral(".pending.jsonl");
}

QString StationHistory::ReplayPath(const QString& historyPath)
{
    return historyPath + QStringLiteral(".replaying.jsonl");
}

namespace {
// Indexed by Item::Kind, so the order must match the enum: End is 4 and gives "end". These names
// are also what FromSpoolLine compares with, so changing one makes older spools unreadable.
const char* const kSpoolKinds[] = {"recover", "save", "check", "point", "end", "replay-done", "log"};

QJsonObject LogToJson(const RunLog& log)
{
    const RunLog::Stored s = log.Store();
    // Base64, because JSON text cannot carry arbitrary bytes.
    return {{"format", QString::fromLatin1(s.format)},
            {"text", QString::fromLatin1(s.text.toBase64())},
            {"colours", QString::fromLatin1(s.colours.toBase64())},
            {"dropped_lines", double(s.droppedLines)},
            {"dropped_bytes", double(s.droppedBytes)}};
}

std::optional<RunLog> LogFromJson(const QJsonObject& o)
{
    return RunLog::FromStored(
        {o.value("format").toString().toLatin1(), QByteArray::fromBase64(o.value("text").toString().toLatin1()),
         QByteArray::fromBase64(o.value("colours").toString().toLatin1()), qint64(o.value("dropped_lines").toDouble()),
         qint64(o.value("dropped_bytes").toDouble())});
}
} // namespace

QByteArray StationHistory::ToSpoolLine(const Item& item)
{
    // The replayed flag is not written: FromSpoolLine sets it on everything it reads.
    QJsonObject o{{"kind", QLatin1String(kSpoolKinds[int(item.kind)])}, {"run", item.header.id}, {"seq", item.seq}};
    if (item.check)
        o["body"] = CheckToJson(*item.check);
    else if (item.point)
        o["body"] = PointToJson(*item.point);
    else if (item.kind == Item::Kind::Save || item.kind == Item::Kind::End)
        o["body"] = ToJson(item.header, false);
    if (item.log)
        o["log"] = LogToJson(*item.log);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Gives nullopt for a line that is not JSON, has an unknown kind or lacks a readable body. The
// markers "recover" and "replay-done" are refused as well, since Recover queues its own.
std::optional<StationHistory::Item> StationHistory::FromSpoolLine(const QByteArray& line)
{
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const QString kind = o.value("kind").toString();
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
    } else if (kind != QLatin1String("log")) {
        return std::nullopt;
    }
    if (kind == QLatin1String("log"))
        item.kind = Item::Kind::Log;
    // A log is optional for an end but is all that a "log" line holds, so such a line without one
    // is refused. A log that is present but unreadable rejects the whole line, even an end.
    if (o.contains("log")) {
        item.log = LogFromJson(o.value("log").toObject());
        if (!item.log)
            return std::nullopt;
    } else if (item.kind == Item::Kind::Log) {
        return std::nullopt;
    }
    // For a check, a point or a log this is the only place the run's id comes from.
    item.header.id = o.value("run").toString();
    return item;
}

void StationHistory::Recover()
{
    // The spool is renamed, never deleted, before it is replayed, and the
    // renamed file goes only once the writer has committed all it held: a
    // program killed meanwhile replays it again at its next start (every item
    // is written idempotently). A spool left by an exit during such a replay
    // is added to the one being replayed.
    QFile spool(SpoolPath(path_));
    const QString replayPath = ReplayPath(path_);
    if (spool.exists()) {
        if (!QFile::exists(replayPath)) {
            if (!spool.rename(replayPath))
                Log(QStringLiteral("[!] История станции: не удалось переименовать %1 в %2: %3.")
                        .arg(spool.fileName(), replayPath, spool.errorString()));
        } else {
            QFile replay(replayPath);
            QByteArray bytes;
            if (spool.open(QIODevice::ReadOnly))
                bytes = spool.readAll();
            spool.close();
            if (replay.open(QIODevice::Append) && replay.write(bytes) == bytes.size() && replay.flush() &&
                ::fsync(replay.handle()) == 0) {
                replay.close();
                spool.remove();
            }
        }
    }
    QFile replay(replayPath);
    if (replay.open(QIODevice::ReadOnly)) {
        int bad = 0;
        for (const QByteArray& line : replay.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            if (auto item = FromSpoolLine(line))
                Push(std::move(*item));
            else
                ++bad;
        }
        replay.close();
        if (bad > 0)
            Log(QStringLiteral("[!] История станции: в %1 нечитаемых строк: %2.").arg(replay.fileName()).arg(bad));
        // Queued behind all the replayed items, so the writer reaches it, and removes the file,
        // only after they are stored.
        Push(Item{Item::Kind::ReplayDone, {}, 0, {}, {}});
    }
    // Last, so that a run whose end was in the spool gets that end before the runs still open are
    // closed as interrupted.
    Push(Item{Item::Kind::Recover, {}, 0, {}, {}});
}

void StationHistory::SaveRun(const RunRecord& header)
{
    RunRecord h = header;
    // Checks and points are queued as items of their own, through AddCheck and AddPoint, so the
    // header travels without them.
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

void StationHistory::EndRun(const RunRecord& header, std::optional<RunLog> log)
{
    RunRecord h = header;
    h.checks.clear();
    h.points.clear();
    Push(Item{Item::Kind::End, std::move(h), 0, {}, {}, false, std::move(log)});
}

void StationHistory::SaveLog(const QString& runId, RunLog log)
{
    Item item{Item::Kind::Log, {}, 0, {}, {}, false, std::move(log)};
    item.header.id = runId;
    Push(std::move(item));
}

bool StationHistory::Flush(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return drained_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        // A pass that failed also moves forwardDone_ on, so true means that the records were
        // offered, not that the server took them.
        return queue_.empty() && !busy_ && (!factory_ || forwardDone_ >= forwardAsked_);
    });
}

bool StationHistory::FlushLocal(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return drained_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty() && !busy_; });
}

size_t StationHistory::Pending() const
{
    std::lock_guard lock(mutex_);
    // Includes the item being written, which leaves the queue only once it is stored.
    return queue_.size();
}

void StationHistory::RequestForward(const QString& ownRun)
{
    if (!factory_)
        return;
    {
        std::lock_guard lock(mutex_);
        // Raised even without an id, which is how the backlog gets its pass after a start or a
        // replayed end.
        ++forwardAsked_;
        if (!ownRun.isEmpty())
            ownUnsent_.push_back(ownRun);
    }
    forwardWake_.notify_one();
}

void StationHistory::Run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Leaves at once even with items queued; the destructor spools them after the join.
            if (stop_)
                break;
            // A copy, not a move: the original stays at the front for a retry, or for the spool if
            // the program exits first.
            item = queue_.front();
            busy_ = true;
        }
        QString error;
        bool ok = Write(item, &error);
        if (!ok && !worker_->failing) {
            // A damaged file never heals by waiting: it is moved aside and the history starts afresh.
            QString why;
            // Closed before the file is examined and perhaps renamed. This is tried only on the
            // first failure of a series; later ones go straight to the retry wait.
            worker_->conn.reset();
            if (HistoryDamaged(path_, &why) && MoveDamagedAside(why))
                ok = Write(item, &error);
        }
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
        // Done before the item is popped, so that Flush cannot find the queue empty while the
        // request is still uncounted. It must stay outside the lock below, because RequestForward
        // takes the same mutex. A replayed run gives no id and goes with the backlog.
        if (ok && item.kind == Item::Kind::End)
            RequestForward(item.replayed ? QString() : item.header.id);
        else if (ok && item.kind == Item::Kind::Recover)
            RequestForward(QString());
        {
            std::unique_lock lock(mutex_);
            if (ok)
                queue_.pop_front();
            busy_ = false;
            if (queue_.empty())
                drained_.notify_all();
            // Only stop_ cuts the pause short; newly queued items do not, as they must wait behind
            // the failed one anyway.
            if (!ok)
                wake_.wait_for(lock, std::chrono::milliseconds(RetryIntervalMs), [this] { return stop_; });
        }
    }
    worker_->conn.reset();
}

bool StationHistory::MoveDamagedAside(const QString& why)
{
    const QString aside =
        path_ + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Its journal goes with it, so that SQLite reads the moved file as it was.
    if (!QFile::rename(path_, aside))
        return false;
    for (const char* suffix : {"-wal", "-shm"})
        if (QFile::exists(path_ + QLatin1String(suffix)))
            QFile::rename(path_ + QLatin1String(suffix), aside + QLatin1String(suffix));
    QString error;
    int kept = 0;
    worker_->conn = std::make_unique<SqlConnection>(QStringLiteral("QSQLITE"), QStringLiteral("trimbench-history-"));
    // When the new file cannot be opened, nothing is carried over but the result is still true:
    // the caller's next Write opens it again and reports the error.
    if (OpenStationDb(*worker_->conn, path_, false, &error))
        kept = SalvageHistory(worker_->conn->db(), aside);
    else
        worker_->conn.reset();
    Log(QStringLiteral("[!] История станции повреждена (%1): файл перенесён в %2, начата новая история %3, "
                       "прочитанных из старой записей о прогонах перенесено: %4.")
            .arg(why.trimmed(), aside, path_)
            .arg(kept));
    return true;
}

bool StationHistory::Write(const Item& item, QString* error)
{
    // Needs no database. If the file cannot be removed, the next start just replays it again.
    if (item.kind == Item::Kind::ReplayDone) {
        // Everything replayed before this is committed.
        QFile::remove(ReplayPath(path_));
        return true;
    }
    // Opened on first use and kept between items. It is created, used and closed on the history
    // thread, as Qt ties an SQL connection to its thread.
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
        // A replayed run belongs to a program that is gone: no live writer, so it reads as interrupted until ended.
        return UpsertRun(db, item.header, item.replayed ? 0 : worker_->pid, worker_->host, error);
    case Item::Kind::End:
        // Qualified, because the plain name would find the member function EndRun, which queues.
        return records::EndRun(db, item.header, item.log, item.replayed ? 0 : worker_->pid, worker_->host, error);
    // The log is there for each item of this kind: SaveLog sets it and FromSpoolLine refuses a
    // line without it. The same holds for the check and the point below.
    case Item::Kind::Log: return SaveRunLog(db, item.header.id, *item.log, error);
    case Item::Kind::Check: return InsertCheck(db, item.header.id, item.seq, *item.check, error);
    case Item::Kind::Point: return InsertPoint(db, item.header.id, item.seq, *item.point, error);
    case Item::Kind::ReplayDone: break;
    }
    return false;
}

void StationHistory::ForwardRun()
{
    for (;;) {
        uint64_t upTo = 0;
        {
            std::unique_lock lock(mutex_);
            forwardWake_.wait(lock, [this] { return forwardStop_ || forwardAsked_ > forwardDone_; });
            if (forwardStop_)
                break;
            // Noted before the pass, so that a request arriving during it is not taken as covered:
            // with 3 asked, the pass covers 3; a fourth comes in meanwhile, forwardDone_ becomes 3
            // and the loop runs again.
            upTo = forwardAsked_;
        }
        ForwardPass();
        std::lock_guard lock(mutex_);
        // Moved on even after a failed pass. The server is not retried on a timer; what it did not
        // take waits for the next finished run or the next start.
        forwardDone_ = std::max(forwardDone_, upTo);
        drained_.notify_all();
    }
    worker_->factory->Disconnect();
}

bool StationHistory::ForwardPass()
{
    // A connection of its own, since this runs on the forwarding thread and must not share the
    // writer's.
    SqlConnection local(QStringLiteral("QSQLITE"), QStringLiteral("trimbench-forward-"));
    QString error;
    bool ok = OpenStationDb(local, path_, false, &error);
    QSqlDatabase& db = local.db();
    auto stopping = [this] {
        std::lock_guard lock(mutex_);
        return forwardStop_;
    };
    while (ok && !stopping()) {
        // This session's own records first, then the backlog, oldest first.
        std::vector<QString> ids;
        {
            std::lock_guard lock(mutex_);
            for (const QString& id : ownUnsent_)
                if (int(ids.size()) < ForwardBatch)
                    ids.push_back(id);
        }
        // Zero when the batch comes from the backlog; then nothing is removed from ownUnsent_
        // below.
        const size_t own = ids.size();
        if (ids.empty()) {
            ids = UnsentRuns(db, &error, std::max(1, ForwardBatch));
            if (!error.isEmpty()) {
                ok = false;
                break;
            }
            // No own records and no backlog: the pass is complete and ok stays true.
            if (ids.empty())
                break;
        }
        std::vector<RunRecord> batch;
        for (const QString& id : ids) {
            auto record = LoadRun(db, id, &error);
            if (!record) {
                ok = false;
                break;
            }
            batch.push_back(std::move(*record));
        }
        // Marked only after the server took the batch. If the send or the marking fails, the
        // records stay unsent here and are offered again in a later pass.
        if (!ok || !worker_->factory->SendBatch(batch, &error) || !MarkSent(db, ids, &error)) {
            ok = false;
            break;
        }
        std::lock_guard lock(mutex_);
        // Only this thread removes ids and new ones join at the back, so the first ones are still
        // those just sent.
        for (size_t i = 0; i < own && !ownUnsent_.empty(); ++i)
            ownUnsent_.pop_front();
        drained_.notify_all();
    }
    if (stopping()) {
        // Cut short by the exit, not by the server: what is left goes at the next start.
        QString why;
        // Counted in the station's database, so the number covers the backlog as well as this
        // session's runs.
        const size_t left = ok || db.isOpen() ? UnsentRuns(db, &why).size() : 0;
        if (left > 0)
            Log(QStringLiteral("История завода: на сервер %1 ещё не отправлено записей: %2; они будут отправлены "
                               "при следующем запуске.")
                    .arg(factory_->host)
                    .arg(left));
        return ok;
    }
    // Only a change of state is logged: with the server down for five runs, the first failed pass
    // gives a line, the next four none, and the first good pass gives the closing one.
    if (!ok && !worker_->factoryFailing)
        Log(QStringLiteral("[!] История завода: запись не отправлена на сервер %1: %2. Она хранится на станции и "
                           "будет отправлена позже.")
                .arg(factory_->host, error));
    if (ok && worker_->factoryFailing)
        Log(QStringLiteral("История завода: отложенные записи отправлены на сервер %1.").arg(factory_->host));
    worker_->factoryFailing = !ok;
    return ok;
}

} // namespace records
