// The factory server as an administrator sets it up and keeps it: an owner
// role for the schema, bench roles that may only add and read records, a
// read-only role for reports; a server that requires TLS; and the schema
// upgraded in place on a server holding version 1's tables and rows.

#include "fixtures.h"
#include "pg_suite.h"
#include "records/factory_history.h"
#include "records/run_recorder.h"
#include "records/station_history.h"
#include "support/log_lines.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>

using namespace records;

namespace {

using LogSink = testsupport::Lines;

// One session as one user; Exec gives "" on success, the server's reason otherwise.
class Session {
public:
    // The name joins the user with a running number because Qt keeps connections in a registry by
    // name, and adding a name already there replaces the earlier connection. The result of open()
    // is not kept here, so the caller checks Open() and prints Why().
    Session(const QString& host, int port, const QString& database, const QString& user,
            const QString& options = QString())
        : name_(QStringLiteral("roles-") + user + QString::number(++count_))
    {
        db_ = QSqlDatabase::addDatabase("QPSQL", name_);
        db_.setHostName(host);
        db_.setPort(port);
        db_.setDatabaseName(database);
        db_.setUserName(user);
        db_.setConnectOptions(options);
        db_.open();
    }
    ~Session()
    {
        // The order matters: the member handle must be emptied before removeDatabase(), or Qt
        // finds the connection still in use. For the same reason a query made on db() has to be
        // gone before its Session is.
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    bool Open() const { return db_.isOpen(); }
    QString Why() const { return db_.lastError().text(); }
    QString Exec(const QString& sql)
    {
        QSqlQuery q(db_);
        // The added space keeps a failure different from success even if the driver gives no text,
        // since an empty string means that the statement went through.
        return q.exec(sql) ? QString() : q.lastError().text() + QStringLiteral(" ");
    }
    // Binds the argument only when one is given. A failed query, or one without a row, comes back
    // as text, so a comparison with an expected string prints the reason; toInt() turns that text
    // into 0.
    QVariant Scalar(const QString& sql, const QVariant& arg = QVariant())
    {
        QSqlQuery q(db_);
        q.prepare(sql);
        if (arg.isValid())
            q.addBindValue(arg);
        if (q.exec() && q.next())
            return q.value(0);
        return QStringLiteral("failed: ") + q.lastError().text();
    }
    QSqlDatabase& db() { return db_; }

private:
    // Shared by all sessions and raised before it is used: if the first session is the
    // administrator's, a second one for dashboard is named roles-dashboard2.
    static inline int count_ = 0;
    QString name_;
    QSqlDatabase db_;
};

// PGPASSFILE as it was, again when the test ends (a second server of a test points it at its own).
class PassFileKept {
public:
    PassFileKept() : saved_(qgetenv("PGPASSFILE")) {}
    ~PassFileKept() { qputenv("PGPASSFILE", saved_); }

private:
    QByteArray saved_;
};

// Runs a program to its end and gives its standard output and errors together in *output, so a
// failed step can print the tool's own reason.
bool RunTool(const QString& program, const QStringList& args, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // False when the program could not start, ran longer than a minute, crashed or returned a code
    // other than 0. The exit code is asked for last because it means something only after a normal
    // exit.
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

// Plays one whole run through a recorder tied to the history and returns a copy of its record, as
// the recorder itself ends here. Sending goes on behind it, so the caller must Flush the history
// before looking at the server.
RunRecord OneRun(StationHistory* history, quint32 number, const QString& host = QStringLiteral("bench-07"))
{
    RunRecorder rec(history, "29", host);
    rec.RunStarted(RunKind::Test, RunOptions{true, false, 0.05}, "COM3");
    rec.IdentityRead(fixtures::Plc(number));
    for (const auto& c : fixtures::TestChecks())
        rec.CheckCompleted(c);
    rec.RunEnded(RunOutcome::Failed);
    return rec.Record();
}

// The two tests on the suite's server each create a database of their own, factory and upgrade, so
// neither meets the other's tables. The TLS test starts a separate server, since it has to change
// the configuration.
class FactoryRolesTest : public PgServerSuite<FactoryRolesTest> {
protected:
    // The session is built directly in the caller's variable. A copy would share the connection
    // name, and the destructor of one would remove the connection of the other.
    static Session Admin(const QString& database = QStringLiteral("postgres"))
    {
        return Session(server_->SocketDir(), PgServer::kPort, database, QLatin1String(PgServer::kUser));
    }

    // A login with its password where libpq finds it.
    static void AddLogin(const QString& user, const QString& password)
    {
        // Adds one line of host, port, database, user and password, with * for the database, and
        // leaves the earlier logins in place. The host is the socket directory, just as the
        // connections name it. The format would need a colon or backslash inside a field escaped;
        // the passwords used here have neither. A failed ASSERT leaves only this function, not the
        // test that called it.
        QFile pass(server_->Path("pgpass"));
        ASSERT_TRUE(pass.open(QIODevice::Append));
        pass.write(QStringLiteral("%1:%2:*:%3:%4\n")
                       .arg(server_->SocketDir())
                       .arg(PgServer::kPort)
                       .arg(user, password)
                       .toUtf8());
    }

    // An empty station is allowed: the server's row then carries the machine's host name, which
    // the first test checks with the owner's run.
    static FactorySettings Settings(const QString& database, const QString& user, const QString& station = QString())
    {
        FactorySettings s{server_->SocketDir(), PgServer::kPort, database, user};
        s.station = station;
        return s;
    }
};

} // namespace

TEST_F(FactoryRolesTest, AnOwnerABenchAndAReaderEachMayDoTheirPartOnly)
{
    // The set-up of the README, from nothing.
    {
        Session admin = Admin();
        ASSERT_TRUE(admin.Open()) << admin.Why().toStdString();
        // Each statement relies on those before it: IN ROLE needs the group role to exist, and the
        // database needs its owner. The two group roles cannot log in; bench07 and dashboard get
        // their rights by being members. The test grants no table rights itself.
        for (const char* sql : {"CREATE ROLE trimbench_bench NOLOGIN", "CREATE ROLE trimbench_reader NOLOGIN",
                                "CREATE ROLE trimbench_owner LOGIN PASSWORD 'owner-secret'",
                                "CREATE ROLE bench07 LOGIN PASSWORD 'bench07-secret' IN ROLE trimbench_bench",
                                "CREATE ROLE dashboard LOGIN PASSWORD 'dashboard-secret' IN ROLE trimbench_reader",
                                "CREATE DATABASE factory OWNER trimbench_owner"})
            ASSERT_EQ(admin.Exec(QString::fromLatin1(sql)), "") << sql;
    }
    // The settings carry no password, so libpq must find these lines by the time a history or a
    // session first connects.
    AddLogin("trimbench_owner", "owner-secret");
    AddLogin("bench07", "bench07-secret");
    AddLogin("dashboard", "dashboard-secret");

    // The owner's bench makes the schema; a bench with a role of its own then writes.
    QTemporaryDir dir;
    LogSink log;
    RunRecord byOwner, byBench;
    {
        StationHistory history(dir.filePath("owner.sqlite"), log.Sink(), Settings("factory", "trimbench_owner"));
        byOwner = OneRun(&history, 7001);
        // Waiting here means the owner's tables are complete before the bench connects. The bench
        // role could not make them itself.
        ASSERT_TRUE(history.Flush(60000));
    }
    {
        // A separate local file, so this history has only the bench's own run to send.
        StationHistory history(dir.filePath("bench.sqlite"), log.Sink(),
                               Settings("factory", "bench07", "Линия 2, стенд 7"));
        byBench = OneRun(&history, 7002);
        ASSERT_TRUE(history.Flush(60000));
    }
    // Flush also returns true when the server refused a record, so the empty log and the counts
    // below are what show that both runs went through.
    EXPECT_TRUE(log.Get().isEmpty()) << log.Get().join("\n").toStdString();

    Session dashboard(server_->SocketDir(), PgServer::kPort, "factory", "dashboard");
    ASSERT_TRUE(dashboard.Open()) << dashboard.Why().toStdString();
    EXPECT_EQ(dashboard.Scalar("SELECT count(*) FROM runs").toInt(), 2);
    EXPECT_EQ(dashboard.Scalar("SELECT count(*) FROM checks").toInt(), 2 * int(fixtures::TestChecks().size()));
    // A station given in the settings is stored as it stands, with its comma and Cyrillic letters.
    // The owner gave none, so the machine's name is expected there and not bench-07, which OneRun
    // passes as the host.
    EXPECT_EQ(dashboard.Scalar("SELECT station FROM runs WHERE id = CAST(? AS uuid)", byBench.id).toString(),
              "Линия 2, стенд 7");
    EXPECT_EQ(dashboard.Scalar("SELECT station FROM runs WHERE id = CAST(? AS uuid)", byOwner.id).toString(),
              QSysInfo::machineHostName());
    EXPECT_TRUE(dashboard.Exec("DELETE FROM runs").contains("permission denied"));
    EXPECT_TRUE(dashboard.Exec("INSERT INTO trimbench_schema VALUES (99)").contains("permission denied"));

    Session bench(server_->SocketDir(), PgServer::kPort, "factory", "bench07");
    ASSERT_TRUE(bench.Open()) << bench.Why().toStdString();
    for (const char* sql :
         {"DELETE FROM runs", "UPDATE checks SET passed = true", "DROP TABLE checks", "DELETE FROM trimbench_schema",
          "INSERT INTO trimbench_schema VALUES (99)", "ALTER TABLE runs ADD COLUMN x integer"}) {
        const QString why = bench.Exec(QString::fromLatin1(sql));
        // PostgreSQL words the two refusals differently: a missing right on rows gives "permission
        // denied", while DROP and ALTER by someone else give "must be owner". The comparison needs
        // the server's messages in English.
        EXPECT_TRUE(why.contains("permission denied") || why.contains("must be owner"))
            << sql << ": " << why.toStdString();
    }
    // Asked again through the reader's session: after all the refused statements both runs must
    // still be there.
    EXPECT_EQ(dashboard.Scalar("SELECT count(*) FROM runs").toInt(), 2);
}

// Builds a version 1 database by hand, lets one Send upgrade it, then asks the same questions of
// the old run and the new one. Both come from the same fixture checks, so the same answers are
// expected for each.
TEST_F(FactoryRolesTest, VersionOneTablesAndRowsAreUpgradedInPlace)
{
    {
        Session admin = Admin();
        ASSERT_EQ(admin.Exec("CREATE DATABASE upgrade"), "");
    }
    // The server as the version-1 program left it: its tables, and a run with its checks.
    RunRecorder old(nullptr, "28", "bench-03");
    // With no history behind it the recorder still fills its record but stores and sends nothing;
    // the test writes the row itself in the old layout.
    old.RunStarted(RunKind::Test, {}, "COM3");
    old.IdentityRead(fixtures::Plc(3001));
    for (const auto& c : fixtures::TestChecks())
        old.CheckCompleted(c);
    old.RunEnded(RunOutcome::Failed);
    const RunRecord& r = old.Record();
    {
        Session s = Admin("upgrade");
        QFile v1(QStringLiteral(FACTORY_SQL_DIR "/factory-1.sql"));
        ASSERT_TRUE(v1.open(QIODevice::ReadOnly));
        QString body;
        // Comment lines are dropped before the split, so a semicolon inside one cannot cut a
        // statement in two. Only whole comment lines are recognised and quotes are not, so the SQL
        // file must keep semicolons out of its strings, trailing comments and function bodies.
        for (const QString& line : QString::fromUtf8(v1.readAll()).split('\n'))
            if (!line.trimmed().startsWith("--"))
                body += line + '\n';
        for (const QString& statement : body.split(';')) {
            if (!statement.trimmed().isEmpty()) {
                ASSERT_EQ(s.Exec(statement), "") << statement.toStdString();
            }
        }
        ASSERT_EQ(s.Exec("INSERT INTO trimbench_schema (version) VALUES (1)"), "");
        QSqlQuery q(s.db());
        // The old layout has no station, only the host. The whole record goes in as JSON because
        // the upgrade has to take the checks' times and channels from it.
        q.prepare("INSERT INTO runs (id, kind, outcome, started, ended, factory_number, host, program_version,"
                  " failed_checks, worst_share, record) VALUES (CAST(? AS uuid), 'test', 'failed',"
                  " CAST(? AS timestamptz), CAST(? AS timestamptz), 3001, 'bench-03', '28', 1, 2.7, CAST(? AS jsonb))");
        q.addBindValue(r.id);
        q.addBindValue(IsoTime(r.started));
        q.addBindValue(IsoTime(r.ended));
        q.addBindValue(QString::fromUtf8(QJsonDocument(ToJson(r)).toJson(QJsonDocument::Compact)));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        QSqlQuery c(s.db());
        // No time or channel is written here, and the figures are plain fillers that no later
        // check reads.
        c.prepare("INSERT INTO checks (run_id, seq, name, nominal, reading, deviation, low, high, unit, passed)"
                  " VALUES (CAST(? AS uuid), ?, ?, 1, 1, 0, 0, 2, ?, ?)");
        // The statement is prepared once; after each exec() Qt starts binding at the first
        // placeholder again, so all five values must be added every time. seq counts from 1, so
        // seq 10 below is r.checks[9].
        for (size_t i = 0; i < r.checks.size(); ++i) {
            c.addBindValue(r.id);
            c.addBindValue(int(i + 1));
            c.addBindValue(r.checks[i].name);
            c.addBindValue(r.checks[i].unit);
            c.addBindValue(r.checks[i].passed);
            ASSERT_TRUE(c.exec()) << c.lastError().text().toStdString();
        }
    }

    // This program's first connection upgrades it and sends its own run.
    RunRecorder now(nullptr, "29", "bench-04");
    now.RunStarted(RunKind::Test, {}, "COM3");
    now.IdentityRead(fixtures::Plc(3002));
    for (const auto& c : fixtures::TestChecks())
        now.CheckCompleted(c);
    now.RunEnded(RunOutcome::Passed);
    // Uses the login that made the old tables, because altering a table takes its owner or a
    // superuser; a bench role would be refused.
    FactoryHistory f(Settings("upgrade", QLatin1String(PgServer::kUser), "bench four"));
    QString why;
    ASSERT_TRUE(f.Send(now.Record(), &why)) << why.toStdString();

    Session s = Admin("upgrade");
    EXPECT_EQ(s.Scalar("SELECT max(version) FROM trimbench_schema").toInt(), FactoryHistory::SchemaVersion());
    // Still one row: the upgrade must replace the version 1 row, not add another beside it.
    EXPECT_EQ(s.Scalar("SELECT count(*) FROM trimbench_schema").toInt(), 1);
    EXPECT_EQ(s.Scalar("SELECT station FROM runs WHERE id = CAST(? AS uuid)", r.id).toString(), "bench-03");
    EXPECT_EQ(s.Scalar("SELECT station FROM runs WHERE id = CAST(? AS uuid)", now.Record().id).toString(),
              "bench four");
    for (const QString& id : {r.id, now.Record().id}) {
        // Each check's own time and channel, for the old rows taken from their records.
        EXPECT_EQ(s.Scalar("SELECT count(*) FROM checks WHERE run_id = CAST(? AS uuid) AND at IS NOT NULL", id).toInt(),
                  int(r.checks.size()));
        EXPECT_EQ(s.Scalar("SELECT channel FROM checks WHERE run_id = CAST(? AS uuid) AND seq = 10", id).toString(),
                  "AI3");
        // A check without a channel must give NULL, not an empty text.
        EXPECT_TRUE(s.Scalar("SELECT channel FROM checks WHERE run_id = CAST(? AS uuid) AND seq = 1", id).isNull());
    }
    // The epoch comes in seconds with a fraction, so 1.234 becomes 1234, the unit of
    // toMSecsSinceEpoch(). This shows that the old check kept its own time to the millisecond.
    EXPECT_EQ(s.Scalar("SELECT CAST(extract(epoch FROM at) * 1000 AS bigint) FROM checks"
                       " WHERE run_id = CAST(? AS uuid) AND seq = 10",
                       r.id)
                  .toLongLong(),
              r.checks[9].at.toMSecsSinceEpoch());
    // "Every AI3 current of the last week" has its index; an outcome no record has is refused.
    EXPECT_FALSE(s.Scalar("SELECT to_regclass('checks_by_channel_time') IS NOT NULL").isNull());
    // to_regclass gives NULL for an unknown name instead of an error, so a missing index reads as
    // false.
    EXPECT_TRUE(s.Scalar("SELECT to_regclass('checks_by_channel_time') IS NOT NULL").toBool());
    // One such check from the upgraded run and one from the new run. The fixture's check times
    // must lie within the last seven days for this to hold.
    EXPECT_EQ(s.Scalar("SELECT count(*) FROM checks WHERE channel = 'AI3' AND name LIKE '%current'"
                       " AND at > now() - interval '7 days'")
                  .toInt(),
              2);
    const QString refused =
        s.Exec("INSERT INTO runs (id, kind, outcome, started, host, program_version, failed_checks, record, station)"
               " VALUES (gen_random_uuid(), 'test', 'bogus', now(), 'x', '29', 0, '{}', 'x')");
    // Looking for the constraint's name makes sure the row was refused for its outcome and not for
    // some other column.
    EXPECT_TRUE(refused.contains("runs_outcome_known")) << refused.toStdString();
}

TEST_F(FactoryRolesTest, AServerThatRequiresTlsIsReachedWithTheCaOfTheSection)
{
    // Declared before the second server and so destroyed after it; the suite's own password file
    // is then in force again for later tests.
    PassFileKept keep;
    const QString address = QStringLiteral("127.0.0.228");
    PgServer tls;
    QString why;
    // Init comes first because the key, certificate and configuration go into its data directory;
    // Start comes last because the server reads them when it starts.
    ASSERT_TRUE(tls.Init(&why)) << why.toStdString();
    // A CA of the test's own, and the server's certificate for its address.
    QTemporaryDir pki;
    // The space in the directory name makes the CA's path one that must be quoted in a connection
    // string.
    const QString caDir = pki.filePath("factory ca");
    ASSERT_TRUE(QDir().mkpath(caDir));
    QString out;
    const QString ca = caDir + "/ca.pem", caKey = pki.filePath("ca.key");
    const QString key = tls.Path("data/server.key"), csr = pki.filePath("server.csr"),
                  crt = tls.Path("data/server.crt");
    const QString ext = pki.filePath("san.ext");
    {
        QFile f(ext);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // verify-full compares the address connected to with the certificate as well as checking
        // the signature, so the address has to be in it.
        f.write(("subjectAltName=IP:" + address).toLatin1());
    }
    ASSERT_TRUE(RunTool("openssl",
                        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca, "-days", "2",
                         "-subj", "/CN=Trimbench test factory CA"},
                        &out))
        << out.toStdString();
    // -nodes leaves the key without a passphrase, as nobody is there to type one when the server
    // starts.
    ASSERT_TRUE(
        RunTool("openssl",
                {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + address}, &out))
        << out.toStdString();
    // The alternative name is handed over in a file at signing, since openssl does not by default
    // copy extensions from the request.
    ASSERT_TRUE(RunTool("openssl",
                        {"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", crt,
                         "-days", "2", "-extfile", ext},
                        &out))
        << out.toStdString();
    // Another CA, which never signed the server's certificate.
    const QString otherCa = pki.filePath("other.pem");
    ASSERT_TRUE(RunTool("openssl",
                        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", pki.filePath("other.key"), "-out",
                         otherCa, "-days", "2", "-subj", "/CN=Someone else"},
                        &out))
        << out.toStdString();
    // PostgreSQL refuses to start with a private key that its group or others can read.
    QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // PostgreSQL will not run as root, so under root the server needs another account, and files
    // that openssl wrote as root must be handed to it.
    if (::geteuid() == 0) {
        const passwd* pg = ::getpwnam("postgres");
        ASSERT_NE(pg, nullptr);
        for (const QString& f : {key, crt})
            ASSERT_EQ(::chown(f.toLocal8Bit().constData(), pg->pw_uid, pg->pw_gid), 0);
    }
    {
        // Appending is enough, as the last setting of a name wins in postgresql.conf. The block's
        // end closes the files, so their text is on disk before Start.
        QFile conf(tls.Path("data/postgresql.conf"));
        ASSERT_TRUE(conf.open(QIODevice::Append));
        conf.write(QStringLiteral("listen_addresses = '%1'\nssl = on\nssl_cert_file = 'server.crt'\n"
                                  "ssl_key_file = 'server.key'\n")
                       .arg(address)
                       .toUtf8());
        // TCP only with TLS; anything else is refused.
        QFile hba(tls.Path("data/pg_hba.conf"));
        // The first matching line of pg_hba.conf decides, so the lines already there are cut off;
        // one of them could let in a connection without TLS.
        ASSERT_TRUE(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
        hba.write("local all all scram-sha-256\nhostnossl all all 0.0.0.0/0 reject\n"
                  "hostssl all all 127.0.0.0/8 scram-sha-256\n");
        QFile pass(tls.Path("pgpass"));
        ASSERT_TRUE(pass.open(QIODevice::Append));
        pass.write(QStringLiteral("%1:%2:*:%3:%4\n")
                       .arg(address)
                       .arg(PgServer::kPort)
                       .arg(QLatin1String(PgServer::kUser), QLatin1String(PgServer::kPassword))
                       .toUtf8());
    }
    ASSERT_TRUE(tls.Start(&why)) << why.toStdString();

    // The case that succeeds comes first, so the tables exist when the later cases count rows.
    // reason is null only where the record is sent, and is not read there.
    struct Case {
        const char* what;
        QString mode, root;
        bool sent;
        const char* reason;
    } cases[] = {
        {"verified against the CA of the section", "verify-full", ca, true, nullptr},
        {"without TLS", "disable", QString(), false, "no encryption"},
        {"another CA", "verify-full", otherCa, false, "certificate verify failed"},
    };
    for (const Case& c : cases) {
        // A new local file and log for each case, so a record refused in one is not sent by the
        // next and each log holds that case's lines alone.
        QTemporaryDir dir;
        LogSink log;
        FactorySettings s{address, PgServer::kPort, QStringLiteral("postgres"), QLatin1String(PgServer::kUser)};
        s.sslMode = c.mode;
        s.sslRootCert = c.root;
        RunRecord r;
        {
            StationHistory history(dir.filePath("history.sqlite"), log.Sink(), s);
            r = OneRun(&history, 8001);
            ASSERT_TRUE(history.Flush(60000)) << c.what;
        }
        // Looks with the right CA in every case, whatever the history used, so a count of 0 means
        // the record never arrived. The quotes keep the path with its space in one piece.
        Session check(address, PgServer::kPort, "postgres", QLatin1String(PgServer::kUser),
                      QStringLiteral("sslmode=verify-full;sslrootcert='%1'").arg(ca));
        ASSERT_TRUE(check.Open()) << check.Why().toStdString();
        EXPECT_TRUE(check.Scalar("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()").toBool());
        const int rows = check.Scalar("SELECT count(*) FROM runs WHERE id = CAST(? AS uuid)", r.id).toInt();
        EXPECT_EQ(rows, c.sent ? 1 : 0) << c.what;
        if (c.sent) {
            EXPECT_TRUE(log.Get().isEmpty()) << c.what << ": " << log.Get().join("\n").toStdString();
        } else {
            // A refused run is reported once, and the line must carry the reason, so that whoever
            // reads the log can tell missing encryption from a wrong CA.
            ASSERT_EQ(log.Get().size(), 1) << c.what;
            EXPECT_TRUE(log.Get()[0].contains(QLatin1String(c.reason))) << c.what << ": " << log.Get()[0].toStdString();
        }
    }
}
