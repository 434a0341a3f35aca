/*
 * Keeps the station's runs in an SQLite file and reads them back, with a probe and a salvage for a
 * damaged file. OpenStationDb comes first: it checks the schema version and, for a writer, brings
 * the tables up to date. UpsertRun makes a run's row, InsertCheck and InsertPoint then add rows
 * and refresh the totals on it, and EndRun stores the final state with the log. A run without an
 * outcome is unfinished, and readers decide from the writer's process id, host and folder lock
 * whether it still runs or was interrupted. Functions report failure by their return value and put
 * the reason in the optional error string.
 */
#include "records/history_db.h"

#include "records/verification_judge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace records {

namespace {

// Must equal the number of entries in SchemaSteps: Upgrade runs the steps up to the end of that
// list and then stamps the file with this number. A new step therefore needs this raised by one as
// well.
constexpr int kSchemaVersion = 2;

// An infinite share (a reading that is not a number) is kept as this, which
// sorts above every real share and survives every SQL engine; a check without
// limits has no share (NULL, which max() passes over).
constexpr double kShareCap = 1e9;

// Turns a check's share into a column value: 0.8 stays 0.8, infinity becomes 1e9, and NaN becomes
// a typed NULL. ListRuns does the reverse for the worst share.
QVariant StoredShare(double s)
{
    // NaN has to be caught first; the isfinite test below is false for it too and would store it
    // as the cap, making a check without limits the worst of its run.
    if (std::isnan(s))
        return QVariant(QMetaType::fromType<double>());
    return std::isfinite(s) ? s : kShareCap;
}

QString Why(const QSqlQuery& q)
{
    return q.lastError().text();
}

bool Exec(QSqlDatabase& db, const QString& sql, QString* error)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        if (error)
            *error = Why(q);
        return false;
    }
    return true;
}

// A failed statement inside a transaction rolls it back and reports why.
struct Transaction {
    QSqlDatabase& db;
    // True only between a successful begin and Commit, so the destructor rolls back nothing that
    // this object did not start.
    bool open = false;
    explicit Transaction(QSqlDatabase& d) : db(d) { open = db.transaction(); }
    // Makes every early return in the functions below a rollback; only a path that reaches Commit
    // keeps its changes.
    ~Transaction()
    {
        if (open)
            db.rollback();
    }
    bool Commit(QString* error)
    {
        // Cleared before the commit is tried: from here the rollback after a failure is done
        // below, and the destructor must not do a second one.
        open = false;
        if (db.commit())
            return true;
        if (error)
            *error = db.lastError().text();
        db.rollback();
        return false;
    }
};

// A process id alone proves nothing (a killed program's id is soon another
// process's): the writer is alive while it holds its folder's lock. This
// process is its own writer (a program holds one folder, and a process's own
// lock is invisible to it).
bool WriterAlive(QSqlDatabase& db, qint64 pid, const QString& host)
{
    // A missing writer reads as id 0 and counts as gone. So does a writer on another host, since
    // the lock probe compares process ids and these mean something only on their own machine.
    if (pid <= 0 || host != QSysInfo::machineHostName())
        return false;
    if (pid == QCoreApplication::applicationPid())
        return true;
    // The lock file is looked for in the folder of the open database, so the answer concerns the
    // program holding that folder, wherever the file was opened from.
    const QString lock = QFileInfo(db.databaseName()).absoluteDir().filePath(QLatin1String(kFolderLockFileName));
    return LockHolder(lock) == pid;
}

// NULL means the run was never ended, so the state of its writer decides. A name that
// OutcomeFromName does not know reads as Interrupted, not as an error.
RunOutcome StoredOutcome(QSqlDatabase& db, const QVariant& outcome, qint64 pid, const QString& host)
{
    if (outcome.isNull())
        return WriterAlive(db, pid, host) ? RunOutcome::Running : RunOutcome::Interrupted;
    return OutcomeFromName(outcome.toString()).value_or(RunOutcome::Interrupted);
}

bool IsDamageCode(const QSqlError& e)
{
    // SQLITE_CORRUPT and SQLITE_NOTADB, with or without their extended codes.
    bool ok = false;
    // SQLite keeps the primary code in the low byte of an extended one: 267 is 256 + 11, and the
    // mask gives 11. An error without a numeric code leaves ok false and is not taken for damage.
    const int code = e.nativeErrorCode().toInt(&ok) & 0xFF;
    return ok && (code == 11 || code == 26);
}

} // namespace

int StationSchemaVersion()
{
    return kSchemaVersion;
}

// Qt registers connections by name, and adding a second one under the same name replaces the
// first. The UUID lets several connections with the same prefix exist side by side.
SqlConnection::SqlConnection(const QString& driver, const QString& prefix)
    : name_(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    db_ = QSqlDatabase::addDatabase(driver, name_);
}

SqlConnection::~SqlConnection()
{
    if (db_.isOpen())
        db_.close();
    // Qt wants no QSqlDatabase copy or query left on a connection when it is removed, so the
    // member is emptied first. Queries made on this connection must be destroyed before this
    // object for the same reason.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}

namespace {

// What each version adds to the one before; an older history is brought up step by step, in one transaction.
const std::vector<std::vector<const char*>>& SchemaSteps()
{
    // Entry v takes a file from version v to v + 1. A file already past an entry never runs it
    // again, so a change to the tables belongs in a new entry at the end, not in an old one.
    static const std::vector<std::vector<const char*>> steps = {
        {
            "CREATE TABLE IF NOT EXISTS runs ("
            " id TEXT PRIMARY KEY, kind TEXT NOT NULL, outcome TEXT, started TEXT NOT NULL,"
            " started_ms INTEGER NOT NULL, ended TEXT, factory_number INTEGER, worst_share REAL,"
            " failed_checks INTEGER NOT NULL DEFAULT 0, check_count INTEGER NOT NULL DEFAULT 0,"
            " header TEXT NOT NULL, writer_pid INTEGER, writer_host TEXT, sent INTEGER NOT NULL DEFAULT 0)",
            "CREATE TABLE IF NOT EXISTS checks (run_id TEXT NOT NULL, seq INTEGER NOT NULL, passed INTEGER NOT NULL,"
            " share REAL, at_ms INTEGER, body TEXT NOT NULL, PRIMARY KEY (run_id, seq)) WITHOUT ROWID",
            "CREATE TABLE IF NOT EXISTS points (run_id TEXT NOT NULL, seq INTEGER NOT NULL, at_ms INTEGER,"
            " body TEXT NOT NULL, PRIMARY KEY (run_id, seq)) WITHOUT ROWID",
            "CREATE INDEX IF NOT EXISTS runs_by_factory ON runs (factory_number, started_ms DESC)",
            "CREATE INDEX IF NOT EXISTS runs_by_time ON runs (started_ms DESC)",
            "CREATE INDEX IF NOT EXISTS runs_unsent ON runs (sent) WHERE sent = 0",
        },
        {
            // Each run's log beside its record (an ordinary table: a log may be megabytes).
            "CREATE TABLE IF NOT EXISTS run_logs (run_id TEXT PRIMARY KEY, format TEXT NOT NULL,"
            " text BLOB NOT NULL, colours BLOB NOT NULL, line_count INTEGER NOT NULL,"
            " dropped_lines INTEGER NOT NULL DEFAULT 0, dropped_bytes INTEGER NOT NULL DEFAULT 0)",
        },
    };
    return steps;
}

// Closes the database after a failed opening, so that the caller is not left with a half-prepared
// one. It returns false so that callers can return its result directly.
bool Fail(QSqlDatabase& db, QString* error, const QString& why)
{
    if (error)
        *error = why;
    db.close();
    return false;
}

// The file opened and its version read; -1 when it is not a database SQLite can open.
int OpenAndReadVersion(QSqlDatabase& db, const QString& path, bool readOnly, QString* error)
{
    // Name and options take effect only at open(), so both are set before it.
    db.setDatabaseName(path);
    // A busy database is waited for a moment only: the writer runs on its own
    // thread and retries, and a reader should answer rather than hang.
    db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000")
                                  : QStringLiteral("QSQLITE_BUSY_TIMEOUT=500"));
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return -1;
    }
    QSqlQuery q(db);
    // Any page read proves the file is a database; a damaged file fails here.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        Fail(db, error, Why(q));
        return -1;
    }
    // A newly created file has user_version 0, which makes Upgrade start from the first step.
    return q.value(0).toInt();
}

// Runs just the steps the file lacks: from 0 both entries, from 1 only the one that adds run_logs.
// The version number is written in the same transaction, so an upgrade cut short leaves the old
// number and is simply done again at the next opening.
bool Upgrade(QSqlDatabase& db, int from, QString* error)
{
    Transaction t(db);
    const auto& steps = SchemaSteps();
    for (size_t v = size_t(from); v < steps.size(); ++v)
        for (const char* s : steps[v])
            if (!Exec(db, QString::fromLatin1(s), error))
                return Fail(db, error, error ? *error : QString());
    if (!Exec(db, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion), error) || !t.Commit(error))
        return Fail(db, error, error ? *error : QString());
    return true;
}

} // namespace

bool OpenStationDb(SqlConnection& c, const QString& path, bool readOnly, QString* error)
{
    QSqlDatabase& db = c.db();
    // A connection is invalid when Qt could not load the driver; checking here gives a clearer
    // reason than a failed open.
    if (!db.isValid()) {
        if (error)
            *error = QStringLiteral("драйвер SQLite Qt (QSQLITE) не установлен");
        return false;
    }
    const int version = OpenAndReadVersion(db, path, readOnly, error);
    if (version < 0)
        return false;
    // A newer file is refused even for reading, because its tables may hold things this code does
    // not know.
    if (version > kSchemaVersion)
        return Fail(db, error, QStringLiteral("история записана более новой версией программы (%1)").arg(version));
    // A reader takes an older history as it is: a run without a log there reads as one.
    if (readOnly)
        return version > 0 || Fail(db, error, QStringLiteral("история пуста"));
    // WAL: readers never block the writer; NORMAL keeps every committed
    // transaction across a killed program (only a power cut may lose the last ones).
    if (!Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), error) ||
        !Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), error))
        return Fail(db, error, error ? *error : QString());
    return version == kSchemaVersion || Upgrade(db, version, error);
}

// Creates the run's row or refreshes it, and may be called repeatedly for the same id. On a
// conflict only the listed columns change: the totals, the sent flag and the first writer's id and
// host stay. INSERT OR REPLACE would not do here, since it deletes the old row and would reset all
// of these.
bool UpsertRun(QSqlDatabase& db, const RunRecord& r, qint64 writerPid, const QString& writerHost, QString* error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO runs (id, kind, outcome, started, started_ms, ended, factory_number, header, writer_pid,"
        " writer_host) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (id) DO UPDATE SET kind = excluded.kind, outcome = excluded.outcome,"
        " started = excluded.started, started_ms = excluded.started_ms, ended = excluded.ended,"
        " factory_number = excluded.factory_number, header = excluded.header"));
    q.addBindValue(r.id);
    q.addBindValue(KindName(r.kind));
    // A running run is stored as NULL, not by name. If the program is killed, nothing in the file
    // then claims that the run is still going; StoredOutcome works it out at each reading.
    q.addBindValue(r.outcome == RunOutcome::Running ? QVariant(QMetaType::fromType<QString>())
                                                    : QVariant(OutcomeName(r.outcome)));
    q.addBindValue(IsoTime(r.started));
    // The same moment as the text before it, as a number, which is what the lists sort by and the
    // indexes hold.
    q.addBindValue(r.started.toMSecsSinceEpoch());
    q.addBindValue(r.ended.isValid() ? QVariant(IsoTime(r.ended)) : QVariant(QMetaType::fromType<QString>()));
    // Widened to 64 bits because a quint32 above 2147483647 does not fit a signed 32-bit integer.
    // A run without a number gets NULL and is not found by a search for one.
    q.addBindValue(r.plc.factoryNumber ? QVariant(qint64(*r.plc.factoryNumber))
                                       : QVariant(QMetaType::fromType<qint64>()));
    // LoadRun appends the rows of the checks and points tables to what this header yields, so
    // neither list belongs in the header; they would come back twice.
    q.addBindValue(QString::fromUtf8(QJsonDocument(ToJson(r, false)).toJson(QJsonDocument::Compact)));
    q.addBindValue(writerPid);
    q.addBindValue(writerHost);
    if (!q.exec()) {
        if (error)
            *error = Why(q);
        return false;
    }
    return true;
}

// Adds one check and refreshes the run's totals in one transaction, so a reader never sees a check
// that the totals leave out. The pair of run id and seq is the key: a repeat with the same seq is
// ignored and the first body stays.
bool InsertCheck(QSqlDatabase& db, const QString& runId, int seq, const CheckResult& c, QString* error)
{
    Transaction t(db);
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO checks (run_id, seq, passed, share, at_ms, body) VALUES (?, ?, ?, ?, ?, ?)"));
    q.addBindValue(runId);
    q.addBindValue(seq);
    q.addBindValue(c.passed ? 1 : 0);
    q.addBindValue(StoredShare(c.LimitShare()));
    q.addBindValue(c.at.isValid() ? QVariant(c.at.toMSecsSinceEpoch()) : QVariant(QMetaType::fromType<qint64>()));
    q.addBindValue(QString::fromUtf8(QJsonDocument(CheckToJson(c)).toJson(QJsonDocument::Compact)));
    if (!q.exec()) {
        if (error)
            *error = Why(q);
        return false;
    }
    // Recomputed rather than added to, so that a retried check never counts twice.
    QSqlQuery u(db);
    // With stored shares of 0.4, NULL and 1e9 the run gets a worst share of 1e9 and a check count
    // of 3. If no check has a share, max() gives NULL and the run has no worst share.
    u.prepare(QStringLiteral("UPDATE runs SET worst_share = (SELECT max(share) FROM checks WHERE run_id = ?),"
                             " failed_checks = (SELECT count(*) FROM checks WHERE run_id = ? AND passed = 0),"
                             " check_count = (SELECT count(*) FROM checks WHERE run_id = ?) WHERE id = ?"));
    // The statement has four placeholders, three in the subqueries and one in the final WHERE, and
    // all take the run id.
    for (int i = 0; i < 4; ++i)
        u.addBindValue(runId);
    if (!u.exec()) {
        if (error)
            *error = Why(u);
        return false;
    }
    return t.Commit(error);
}

// Adds one point of a verification, ignoring a repeat of the same seq. Unlike a check it leaves
// worst_share and check_count alone; only an unfit verdict changes the run's row, in the same
// transaction as the point.
bool InsertPoint(QSqlDatabase& db, const QString& runId, int seq, const VerificationPoint& p, QString* error)
{
    Transaction t(db);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO points (run_id, seq, at_ms, body) VALUES (?, ?, ?, ?)"));
    q.addBindValue(runId);
    q.addBindValue(seq);
    q.addBindValue(p.at.isValid() ? QVariant(p.at.toMSecsSinceEpoch()) : QVariant(QMetaType::fromType<qint64>()));
    q.addBindValue(QString::fromUtf8(QJsonDocument(PointToJson(p)).toJson(QJsonDocument::Compact)));
    if (!q.exec()) {
        if (error)
            *error = Why(q);
        return false;
    }
    // An unfit point counts as a failed item of its run; only when it was new, so a retried point never counts twice.
    if (q.numRowsAffected() == 1 && JudgePoint(p).verdict == Verdict::Unfit) {
        QSqlQuery u(db);
        // Added to rather than recomputed, because the verdict is not a column of points and SQL
        // could not count it without the body.
        u.prepare(QStringLiteral("UPDATE runs SET failed_checks = failed_checks + 1 WHERE id = ?"));
        u.addBindValue(runId);
        if (!u.exec()) {
            if (error)
                *error = Why(u);
            return false;
        }
    }
    return t.Commit(error);
}

// Stores the whole log at once; saving again for the same run replaces the earlier row.
bool SaveRunLog(QSqlDatabase& db, const QString& runId, const RunLog& log, QString* error)
{
    const RunLog::Stored stored = log.Store();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO run_logs (run_id, format, text, colours, line_count,"
                             " dropped_lines, dropped_bytes) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(runId);
    q.addBindValue(QString::fromLatin1(stored.format));
    // A log of no lines is an empty text, not NULL.
    q.addBindValue(stored.text.isNull() ? QByteArray("", 0) : stored.text);
    q.addBindValue(stored.colours);
    q.addBindValue(qint64(log.LineCount()));
    q.addBindValue(stored.droppedLines);
    q.addBindValue(stored.droppedBytes);
    if (!q.exec()) {
        if (error)
            *error = Why(q);
        return false;
    }
    return true;
}

bool EndRun(QSqlDatabase& db, const RunRecord& r, const std::optional<RunLog>& log, qint64 writerPid,
            const QString& writerHost, QString* error)
{
    // The final state and the log are committed together, so a run is not seen as ended while its
    // log is still to come. The chain below stops at the first failure, and the destructor then
    // rolls back. Without a log, a row already in run_logs is left as it is.
    Transaction t(db);
    return UpsertRun(db, r, writerPid, writerHost, error) && (!log || SaveRunLog(db, r.id, *log, error)) &&
           t.Commit(error);
}

// An empty result means either no log or a failure. The error string is set only for a failure and
// is not cleared otherwise, so a caller must pass it in empty to tell the two apart.
std::optional<RunLog> LoadRunLog(QSqlDatabase& db, const QString& runId, QString* error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A history of the version before logs were kept has no table for them: its runs have none.
    if (!q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'run_logs'"))) {
        if (error)
            *error = Why(q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    // Ends the lookup in sqlite_master before the same query object is prepared with another
    // statement.
    q.finish();
    q.prepare(
        QStringLiteral("SELECT format, text, colours, dropped_lines, dropped_bytes FROM run_logs WHERE run_id = ?"));
    q.addBindValue(runId);
    if (!q.exec()) {
        if (error)
            *error = Why(q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    // The braces fill the stored form by position, so the column order of the SELECT must follow
    // the order of its fields.
    auto log = RunLog::FromStored({q.value(0).toString().toLatin1(), q.value(1).toByteArray(), q.value(2).toByteArray(),
                                   q.value(3).toLongLong(), q.value(4).toLongLong()});
    if (!log && error)
        *error = QStringLiteral("журнал прогона %1 повреждён").arg(runId);
    return log;
}

// Gives an ending to runs whose writer is gone, so that they stop being unfinished and UnsentRuns
// can return them. No transaction spans the loop, so runs closed before a failure stay closed.
bool CloseAbandonedRuns(QSqlDatabase& db, QString* error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, writer_pid, writer_host FROM runs WHERE outcome IS NULL"))) {
        if (error)
            *error = Why(q);
        return false;
    }
    // The ids are collected first and the rows changed afterwards, so the table is not updated
    // while the SELECT on it is still being read.
    std::vector<QString> gone;
    while (q.next())
        if (!WriterAlive(db, q.value(1).toLongLong(), q.value(2).toString()))
            gone.push_back(q.value(0).toString());
    q.finish();
    for (const QString& id : gone) {
        auto r = LoadRun(db, id, error);
        if (!r)
            return false;
        // Set explicitly, since LoadRun passes the outcome through ConcludedOutcome before
        // returning the record.
        r->outcome = RunOutcome::Interrupted;
        // The true end is unknown, so the last recorded sign of life stands in for it. A run
        // started at 10:00 with checks at 10:02 and 10:05 ends at 10:05; one with no checks or
        // points ends when it started.
        QDateTime last = r->started;
        for (const auto& c : r->checks)
            last = std::max(last, c.at);
        for (const auto& p : r->points)
            last = std::max(last, p.at);
        r->ended = last;
        // The row exists already, so the id 0 and the empty host are not written: the conflict
        // branch of UpsertRun leaves the writer columns alone.
        if (!UpsertRun(db, *r, 0, QString(), error))
            return false;
    }
    return true;
}

// Finished runs not yet marked sent, oldest first. An empty list can also mean that the query
// failed; only the error string tells.
std::vector<QString> UnsentRuns(QSqlDatabase& db, QString* error, int limit)
{
    std::vector<QString> ids;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id FROM runs WHERE sent = 0 AND outcome IS NOT NULL ORDER BY started_ms LIMIT ?"));
    // SQLite reads a negative LIMIT as no limit, so 0 or less returns all of them.
    q.addBindValue(limit > 0 ? limit : -1);
    if (!q.exec()) {
        if (error)
            *error = Why(q);
        return ids;
    }
    while (q.next())
        ids.push_back(q.value(0).toString());
    return ids;
}

// An id without a row changes nothing and still returns true; false means only that the statement
// failed.
bool MarkSent(QSqlDatabase& db, const QString& id, QString* error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE runs SET sent = 1 WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec()) {
        if (error)
            *error = Why(q);
        return false;
    }
    return true;
}

// All or nothing: one failure returns early and the transaction unmarks those already done.
bool MarkSent(QSqlDatabase& db, const std::vector<QString>& ids, QString* error)
{
    Transaction t(db);
    for (const QString& id : ids)
        if (!MarkSent(db, id, error))
            return false;
    return t.Commit(error);
}

// Returns the process id written in a lock file that is held at this moment, or 0 when the file
// cannot be opened, nobody holds it or its first line is not a number.
qint64 LockHolder(const QString& lockPath)
{
    // QLockFile keeps an flock on its file for as long as it holds it; a
    // killed holder's lock is gone with its process, whatever became of its id.
    // The probe is shared and let go at once.
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    qint64 holder = 0;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        // The holder's id is the file's first line.
        char text[32] = {};
        // One byte less than the buffer is read, so the zeroed last byte always ends the text.
        // Contents of "4312", a line break and further lines give 4312.
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        holder = n > 0 ? QByteArray(text, int(n)).split('\n').value(0).trimmed().toLongLong() : 0;
    }
    ::close(fd);
    // Closing the descriptor also drops whatever lock the probe had taken on it.
    return holder;
}

// True only when SQLite itself reports damage. A missing file, a busy database or one that cannot
// be opened for another reason gives false, so false does not mean the history is readable.
bool HistoryDamaged(const QString& path, QString* why)
{
    if (!QFileInfo(path).isFile())
        return false;
    // The reason in the log's language; SQLite's own words would be English.
    auto damage = [why](const QSqlError& e) {
        if (!IsDamageCode(e))
            return false;
        if (why)
            *why = (e.nativeErrorCode().toInt() & 0xFF) == 26 ? QStringLiteral("файл не является базой SQLite")
                                                              : QStringLiteral("база данных испорчена");
        return true;
    };
    // The probe uses a connection of its own, opened for reading only. It is declared before the
    // query below and so destroyed after it, as removing a connection requires.
    SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("trimbench-history-probe-"));
    QSqlDatabase& db = c.db();
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=500"));
    if (!db.open())
        return damage(db.lastError());
    QSqlQuery q(db);
    // The argument 1 stops the check at the first problem, as one is enough. A sound database
    // answers with a single row "ok"; a damaged one may fail the statement or return a
    // description, and both are handled.
    if (!q.exec(QStringLiteral("PRAGMA quick_check(1)")) || !q.next())
        return damage(q.lastError());
    if (q.value(0).toString() == QLatin1String("ok"))
        return false;
    if (why)
        *why = QStringLiteral("проверка целостности нашла в ней ошибки");
    return true;
}

// Copies what can still be read from a damaged file into db, which must be open for writing with
// its tables made. Returns how many run rows were added; 0 also when the file cannot be attached.
int SalvageHistory(QSqlDatabase& db, const QString& from)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("ATTACH DATABASE ? AS damaged"));
    q.addBindValue(from);
    if (!q.exec())
        return 0;
    int runs = 0;
    // Table by table, and in the run's table row by row, so that one damaged page costs only what it holds.
    QSqlQuery ids(db);
    ids.setForwardOnly(true);
    std::vector<QString> found;
    // If the scan meets a damaged page it just ends, and the ids read up to then are still used.
    if (ids.exec(QStringLiteral("SELECT id FROM damaged.runs")))
        while (ids.next())
            found.push_back(ids.value(0).toString());
    ids.finish();
    {
        // One transaction for all the copying spares a commit per row. The block closes it before
        // the DETACH, which SQLite refuses inside a transaction.
        Transaction t(db);
        QSqlQuery copy(db);
        // SELECT * matches columns by position, so a later schema step that changes the columns of
        // a copied table must take this statement and the one in the loop below into account.
        copy.prepare(QStringLiteral("INSERT OR IGNORE INTO main.runs SELECT * FROM damaged.runs WHERE id = ?"));
        for (const QString& id : found) {
            copy.addBindValue(id);
            // A run already in db is ignored by the INSERT, affects no row and is not counted.
            if (copy.exec() && copy.numRowsAffected() == 1)
                ++runs;
        }
        // A run's checks, points and log as far as they can be read; a damaged page costs the runs it holds.
        for (const char* table : {"checks", "points", "run_logs"}) {
            QSqlQuery c(db);
            c.prepare(QStringLiteral("INSERT OR IGNORE INTO main.%1 SELECT * FROM damaged.%1 WHERE run_id = ?")
                          .arg(QLatin1String(table)));
            for (const QString& id : found) {
                c.addBindValue(id);
                // The result is ignored on purpose: a failure for one run must not stop the
                // others. A damaged file from before logs were kept has no run_logs, so there
                // these statements all fail and only the logs are missing.
                c.exec();
            }
        }
        t.Commit(nullptr);
    }
    QSqlQuery d(db);
    d.exec(QStringLiteral("DETACH DATABASE damaged"));
    return runs;
}

std::vector<RunSummary> ListRuns(QSqlDatabase& db, std::optional<quint32> factoryNumber, QString* error)
{
    std::vector<RunSummary> out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The loop below reads the columns by number, so a column added here belongs at the end or the
    // numbers must be moved with it. The JSON header is not fetched, which keeps a long list
    // cheap.
    const QString cols = QStringLiteral("SELECT id, kind, outcome, started, factory_number, worst_share, failed_checks,"
                                        " check_count, writer_pid, writer_host FROM runs ");
    if (factoryNumber) {
        q.prepare(cols + QStringLiteral("WHERE factory_number = ? ORDER BY started_ms DESC"));
        q.addBindValue(qint64(*factoryNumber));
    } else {
        q.prepare(cols + QStringLiteral("ORDER BY started_ms DESC"));
    }
    if (!q.exec()) {
        if (error)
            *error = Why(q);
        return out;
    }
    while (q.next()) {
        RunSummary s;
        s.id = q.value(0).toString();
        // A kind this program does not know is listed as a test rather than dropped.
        s.kind = KindFromName(q.value(1).toString()).value_or(RunKind::Test);
        s.outcome = StoredOutcome(db, q.value(2), q.value(8).toLongLong(), q.value(9).toString());
        s.started = ParseIsoTime(q.value(3).toString());
        if (!q.value(4).isNull())
            s.factoryNumber = quint32(q.value(4).toLongLong());
        // Undoes the cap from StoredShare: 1.2 comes back as 1.2 and 1e9 as infinity. NULL leaves
        // the field at its default, meaning no check had limits.
        if (!q.value(5).isNull())
            s.worstShare = q.value(5).toDouble() >= kShareCap ? INFINITY : q.value(5).toDouble();
        s.failedChecks = q.value(6).toInt();
        s.checks = q.value(7).toInt();
        out.push_back(s);
    }
    return out;
}

// Hands over the ids newest first, one at a time, so a long history is never held in memory. The
// SELECT stays open while the callback runs. A callback that returns false ends the walk early,
// which counts as success.
bool ForEachRun(QSqlDatabase& db, std::optional<quint32> factoryNumber,
                const std::function<bool(const QString& id)>& each, QString* error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (factoryNumber) {
        q.prepare(QStringLiteral("SELECT id FROM runs WHERE factory_number = ? ORDER BY started_ms DESC"));
        q.addBindValue(qint64(*factoryNumber));
    } else {
        q.prepare(QStringLiteral("SELECT id FROM runs ORDER BY started_ms DESC"));
    }
    if (!q.exec()) {
        if (error)
            *error = Why(q);
        return false;
    }
    while (q.next())
        if (!each(q.value(0).toString()))
            return true;
    // next() returns false both at the end and on a read error; without this test a damaged page
    // would pass for a complete walk.
    if (q.lastError().isValid()) {
        if (error)
            *error = Why(q);
        return false;
    }
    return true;
}

// Puts a record together from its header, the outcome column and the rows of both tables in seq
// order. An unknown id or a header that cannot be read is an error.
std::optional<RunRecord> LoadRun(QSqlDatabase& db, const QString& id, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<RunRecord> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT header, outcome, writer_pid, writer_host FROM runs WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec())
        return fail(Why(q));
    if (!q.next())
        return fail(QStringLiteral("нет записи %1").arg(id));
    QString why;
    auto r = FromJson(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object(), &why);
    if (!r)
        return fail(QStringLiteral("запись %1 повреждена: %2").arg(id, why));
    // The column decides, not the header: it is what tells an unfinished run apart, and its answer
    // depends on whether the writer is alive now.
    r->outcome = StoredOutcome(db, q.value(1), q.value(2).toLongLong(), q.value(3).toString());
    q.finish();
    QSqlQuery c(db);
    c.setForwardOnly(true);
    c.prepare(QStringLiteral("SELECT body FROM checks WHERE run_id = ? ORDER BY seq"));
    c.addBindValue(id);
    if (!c.exec())
        return fail(Why(c));
    // A check whose body cannot be read is left out and the load goes on, so the record may hold
    // fewer checks than the run's check_count.
    while (c.next())
        if (auto check = CheckFromJson(QJsonDocument::fromJson(c.value(0).toString().toUtf8()).object()))
            r->checks.push_back(*check);
    // Points are treated like the checks, with unreadable ones left out. They must be in place
    // before ConcludedOutcome below, which is given the whole record.
    QSqlQuery p(db);
    p.setForwardOnly(true);
    p.prepare(QStringLiteral("SELECT body FROM points WHERE run_id = ? ORDER BY seq"));
    p.addBindValue(id);
    if (!p.exec())
        return fail(Why(p));
    while (p.next())
        if (auto point = PointFromJson(QJsonDocument::fromJson(p.value(0).toString().toUtf8()).object()))
            r->points.push_back(*point);
    // A verification kept by an earlier version as "passed" gets its conclusion.
    r->outcome = ConcludedOutcome(*r, r->outcome);
    return r;
}

} // namespace records
