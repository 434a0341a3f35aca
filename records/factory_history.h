#pragma once
// The factory's PostgreSQL server, reached through Qt's QPSQL driver. A bench
// sends each finished record once it is safe in its own history; the record's
// id is the key, so sending it again (a lost acknowledgement, a restart) never
// makes a second row. The schema is created or upgraded by the first bench
// that connects (records/sql/factory-N.sql).

#include "records/factory_settings.h"
#include "records/history_db.h"

#include <memory>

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
    void Disconnect();
    // Writes the station's live row (insert or overwrite); a statement the
    // server does not finish within a few seconds is cancelled.
    bool WriteStatus(const BenchStatus& status, QString* error);

    static int SchemaVersion();

private:
    bool EnsureSchema(QString* error);

    FactorySettings settings_;
    std::unique_ptr<SqlConnection> conn_;
};

} // namespace records
