#pragma once
// The factory's PostgreSQL server, reached through Qt's QPSQL driver. A bench
// sends each finished record once it is safe in its own history; the record's
// id is the key, so sending it again (a lost acknowledgement, a restart) never
// makes a second row. The schema is created or upgraded by the first bench
// that connects as its owner (records/sql/factory-N.sql, which also grants the
// bench and reader roles their part); a bench's own role only adds records.

#include "records/factory_settings.h"
#include "records/history_db.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace records {

struct BenchStatus;

class FactoryHistory {
public:
    explicit FactoryHistory(FactorySettings settings);
    ~FactoryHistory();

    // Connects when not connected and brings the schema up to date.
    bool Connect(QString* error);
    // Inserts the record unless its id is already there. True when the record
    // is on the server afterwards (inserted now or before).
    bool Send(const RunRecord& record, QString* error);
    // The same for many records in one transaction: all of them are on the server afterwards, or none was added.
    bool SendBatch(const std::vector<RunRecord>& records, QString* error);
    void Disconnect();
    // The open connection after Connect (null before), for a reader of the factory history such as a report.
    QSqlDatabase* Database() { return conn_ ? &conn_->db() : nullptr; }
    // From any thread: a call waiting on the server returns at once with an
    // error, and every later call fails. For the program's exit, whatever the
    // server does (a process that stopped answering holds no time-out of its own).
    void Abort();

    // Every statement and every lock wait on the server is bounded by these.
    static constexpr int kStatementTimeoutMs = 5000;
    static constexpr int kLockTimeoutMs = 3000;
    static constexpr int kConnectTimeoutS = 3;
    // Writes the station's live row (insert or overwrite); a statement the
    // server does not finish within a few seconds is cancelled.
    bool WriteStatus(const BenchStatus& status, QString* error);

    static int SchemaVersion();

private:
    bool EnsureSchema(QString* error);

    FactorySettings settings_;
    std::unique_ptr<SqlConnection> conn_;
    std::mutex socketMutex_; // guards socket_ against Abort on another thread
    int socket_ = -1;
    std::atomic<bool> aborted_{false};
};

} // namespace records
