// Unattended verifications against the simulated rig, and every output they
// leave for people and for factory systems: the exit status, the record, the
// JUnit file, the station and factory histories and the report must say what
// the protocol concludes, as LibreOffice computes it from the written workbook.

#include "../records/pg_server.h"
#include "../report/chromium.h"
#include "../report/page.h"
#include "e2e_case.h"
#include "support/csv_text.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

namespace e2e {
namespace {

constexpr double kVerifyScale = 0.1; // as the other verification cases (see verification_test.cpp)
constexpr int kVerifyLimitMs = 300000;

// Index r means the same range in kRanges, kFirstRows and kPoints, so the three tables must keep
// one order. The strings are compared with the record's "range" field character by character,
// spaces included.
const char* const kRanges[4] = {"4..20 mA", "0..20 mA", "0..5 V", "-5..5 V"};
// Row of the protocol sheet where AI1's first point of the range stands. Each channel takes 20
// rows from there (five points, four rows apart), and ExpectTheProtocolAgrees computes every AI
// row from these numbers, so a change in the sheet's layout has to be carried over here.
const int kFirstRows[4] = {42, 205, 370, 533};
// The set points in sheet order; the position i of a value gives its row offset. They are compared
// with == against the record, which works because values such as 1.25 and 3.75 have exact binary
// forms. A point such as 0.1 would need more care.
const double kPoints[4][5] = {{4, 8, 12, 16, 20}, {0, 5, 10, 15, 20}, {0, 1.25, 2.5, 3.75, 5}, {-5, -2.5, 0, 2.5, 5}};

// A file that cannot be opened or parsed gives an empty object. Its fields then read as empty
// strings and empty arrays, so the callers' expectations fail with a message instead of the test
// crashing.
QJsonObject ReadJson(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// Decodes as UTF-8, which the Russian words looked up in the pages depend on. An unreadable file
// gives an empty string.
QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// trimbench without a run against the rig's folder: its standard output and exit status.
QString Trimbench(const Rig& rig, const QStringList& args, int* status)
{
    QProcess p;
    // The rig's folder is appended here, so callers pass just the arguments of the mode they want
    // and read the history that the rig's own run left.
    p.start(Rig::TrimbenchPath(), args + QStringList{QStringLiteral("--home"), rig.Home()});
    p.waitForFinished(60000);
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Standard error follows standard output in one string, not interleaved by time. Callers that
    // print the result in a failure message thus show the program's complaints too.
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// The JUnit file as counts and the names of the failed cases.
struct JUnit {
    // The counts stay at -1 when the file cannot be read or has no testsuite element, so a missing
    // file cannot pass for one with zero failures.
    int tests = -1, failures = -1, errors = -1;
    // Being a set, it folds repeated names together; compare the failures count as well when the
    // number of failed cases matters.
    QSet<QString> failed;
    QStringList messages;
};

// Takes the counts from the testsuite attributes and the failed names from the nested elements, so
// the callers can check that the two agree.
JUnit ReadJUnit(const QString& path)
{
    JUnit j;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return j;
    QXmlStreamReader xml(&f);
    QString name;
    // atEnd() also becomes true on a parse error, so a broken file ends the loop and leaves what
    // was read up to that point.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("testsuite")) {
            j.tests = xml.attributes().value(QLatin1String("tests")).toInt();
            j.failures = xml.attributes().value(QLatin1String("failures")).toInt();
            j.errors = xml.attributes().value(QLatin1String("errors")).toInt();
        } else if (xml.name() == QLatin1String("testcase")) {
            // Remembered because a failure element carries no case name of its own: it belongs to
            // the testcase opened last.
            name = xml.attributes().value(QLatin1String("name")).toString();
        } else if (xml.name() == QLatin1String("failure")) {
            j.failed.insert(name);
            j.messages << xml.attributes().value(QLatin1String("message")).toString();
        }
    }
    return j;
}

// The program folder's one workbook as LibreOffice computes it; empty with a reason on failure.
csvtext::Rows ConvertedWorkbook(const Rig& rig, QString* why)
{
    const QDir folder(QDir(rig.Home()).filePath(QStringLiteral("Поверки")));
    const QStringList books = folder.entryList({QStringLiteral("*.xlsx")}, QDir::Files);
    // Exactly one workbook is required, since with several there would be no telling which belongs
    // to the record being checked. A rig whose folder is read here should therefore make one
    // verification.
    if (books.size() != 1) {
        *why = QStringLiteral("workbooks: ") + books.join(QLatin1Char(' '));
        return {};
    }
    // The private profile keeps this soffice apart from an instance already running under the
    // user's own profile. Both folders vanish on return, so the CSV has to be parsed before that.
    QTemporaryDir profile, out;
    QProcess lo;
    lo.setProgram(QStandardPaths::findExecutable(QStringLiteral("soffice")));
    lo.setArguments({QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                     QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                     QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("--outdir"),
                     out.path(), folder.filePath(books.first())});
    // Merged, so that the reason given on failure holds whatever soffice printed on either stream.
    lo.setProcessChannelMode(QProcess::MergedChannels);
    lo.start();
    if (!lo.waitForFinished(180000) || lo.exitCode() != 0) {
        *why = QStringLiteral("soffice: ") + QString::fromUtf8(lo.readAll());
        return {};
    }
    // LibreOffice names its output after the input with the extension replaced. completeBaseName()
    // cuts only the last suffix: "a.b.xlsx" becomes "a.b", where baseName() would give "a" and
    // miss the file.
    QFile csv(QDir(out.path()).filePath(QFileInfo(books.first()).completeBaseName() + QStringLiteral(".csv")));
    if (!csv.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no CSV");
        return {};
    }
    return csvtext::Parse(QString::fromUtf8(csv.readAll()));
}

// Translates the record's word into the one the sheet's formulas show. A null or unknown value
// becomes an empty string, so a point without a verdict is expected to have an empty cell.
QString VerdictWord(const QJsonValue& v)
{
    return v.toString() == QLatin1String("fit")     ? QStringLiteral("Годен")
           : v.toString() == QLatin1String("unfit") ? QStringLiteral("Негоден")
                                                    : QString();
}

// Every verdict of the record against the protocol LibreOffice computed: each AI
// point, each AO output (unfit when a point of it is) and the conclusion.
void ExpectTheProtocolAgrees(const Rig& rig, const QJsonObject& rec)
{
    // The ASSERTs below leave this helper only, not the test that called it. The tests call it
    // last, so nothing after it runs on a failed conversion.
    QString why;
    const csvtext::Rows csv = ConvertedWorkbook(rig, &why);
    ASSERT_FALSE(csv.empty()) << why.toStdString();
    // Indexed by the output's own number, AO1 at 1 and AO2 at 2; element 0 just pads.
    QString ao[3];
    for (const auto& v : rec[QStringLiteral("points")].toArray()) {
        const QJsonObject p = v.toObject();
        const QString channel = p[QStringLiteral("channel")].toString();
        const QString verdict = VerdictWord(p[QStringLiteral("verdict")]);
        if (channel.startsWith(QLatin1String("AO"))) {
            QString& out = ao[channel.mid(2).toInt()];
            // The first point sets the output's verdict, and after that only a verdict other than
            // fit replaces it. Points judged fit, unfit, fit thus leave the output unfit, whatever
            // their order.
            if (out.isEmpty() || verdict != QStringLiteral("Годен"))
                out = verdict;
            continue;
        }
        int r = 0;
        while (r < 4 && QLatin1String(kRanges[r]) != p[QStringLiteral("range")].toString())
            ++r;
        // An unknown range would leave r at 4 and index past the tables below, so it has to stop
        // here.
        ASSERT_LT(r, 4) << p[QStringLiteral("range")].toString().toStdString();
        int i = 0;
        while (i < 5 && kPoints[r][i] != p[QStringLiteral("set_point")].toDouble())
            ++i;
        // Likewise a set point that is not in the table must not be turned into a row.
        ASSERT_LT(i, 5);
        // For example AI6 at 12 mA in 4..20 mA: r = 0, i = 2, so the row is 42 + 20 * 5 + 4 * 2 =
        // 150.
        const int row = kFirstRows[r] + 20 * (channel.mid(2).toInt() - 1) + 4 * i;
        EXPECT_EQ(csvtext::Cell(csv, row, 10).toStdString(), verdict.toStdString())
            << p[QStringLiteral("name")].toString().toStdString();
    }
    // The sheet gives each output one verdict cell, so the verdicts gathered over its points are
    // compared once the loop has seen them all.
    EXPECT_EQ(csvtext::Cell(csv, 698, 10).toStdString(), ao[1].toStdString()) << "AO1";
    EXPECT_EQ(csvtext::Cell(csv, 703, 10).toStdString(), ao[2].toStdString()) << "AO2";
    EXPECT_EQ(csvtext::Cell(csv, 709, 2).toStdString(), VerdictWord(rec[QStringLiteral("conclusion")]).toStdString())
        << "the conclusion";
}

// The output paths of one verification. Args() asks for all three in the same run, so that the
// files describe the same measurements and can be compared with each other.
struct Files {
    QString record, junit, report;
    QStringList Args() const
    {
        return {QStringLiteral("--run"),    QStringLiteral("verify"),
                QStringLiteral("--record"), record,
                QStringLiteral("--junit"),  junit,
                QStringLiteral("--report"), report};
    }
};

Files FilesIn(const Rig& rig)
{
    const QDir home(rig.Home());
    // Positional: the order must follow the fields of Files (record, junit, report), as all three
    // are strings and the compiler would not notice a swap.
    return {home.filePath(QStringLiteral("run.json")), home.filePath(QStringLiteral("run.xml")),
            home.filePath(QStringLiteral("run.html"))};
}

// The header's outcome and the conclusion line of a report page.
struct Shown {
    QString outcome, outcomeClass, conclusion;
};

// Finds the outcome's text by id, then its style class from the first span with the same text. The
// class stays empty when no span matches, which fails the callers' comparison.
Shown ReportShows(const QString& path)
{
    const QString html = ReadText(path);
    const report_test::Page page = report_test::ParsePage(html);
    Shown s;
    s.outcome = page.byId.value(QStringLiteral("outcome")).text;
    s.conclusion = page.byId.value(QStringLiteral("conclusion")).text;
    for (const report_test::Element& e : page.all)
        if (e.name == QLatin1String("span") && e.text == s.outcome) {
            s.outcomeClass = e.attrs.value(QStringLiteral("class"));
            break;
        }
    return s;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test's body,
// ahead of the slow run.
#define E2E_NEED_SOFFICE()                                                                                             \
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())                                           \
    GTEST_SKIP() << "LibreOffice (soffice) is not installed"

TEST(VerificationVerdictE2eTest, FitPlcIsFitInEveryOutput)
{
    E2E_NEED_SOFFICE();
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--factory-number", "6101");
    const Files f = FilesIn(rig);
    const RunResult r = rig.Run(f.Args(), kVerifyLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 0) << Dump(r);

    const QJsonObject rec = ReadJson(f.record);
    EXPECT_EQ(rec[QStringLiteral("schema")].toString(), QStringLiteral("trimbench.run/2"));
    EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("fit"));
    EXPECT_EQ(rec[QStringLiteral("conclusion")].toString(), QStringLiteral("fit"));
    const QJsonArray points = rec[QStringLiteral("points")].toArray();
    // Checked apart from the loop, because an empty array would pass the loop without a single
    // comparison.
    EXPECT_EQ(points.size(), 170);
    for (const auto& v : points)
        EXPECT_EQ(v.toObject()[QStringLiteral("verdict")].toString(), QStringLiteral("fit"))
            << v.toObject()[QStringLiteral("name")].toString().toStdString();

    const JUnit j = ReadJUnit(f.junit);
    EXPECT_EQ(j.tests, 170);
    EXPECT_EQ(j.failures, 0);
    EXPECT_EQ(j.errors, 0);
    EXPECT_TRUE(j.failed.isEmpty());

    const Shown shown = ReportShows(f.report);
    EXPECT_EQ(shown.outcome, QStringLiteral("Годен"));
    EXPECT_EQ(shown.outcomeClass, QStringLiteral("outcome-good"));
    // The label is part of the match, so that the conclusion itself has to be the fit word and not
    // some other mention of it in the line.
    EXPECT_TRUE(shown.conclusion.contains(QStringLiteral("Заключение: Годен"))) << shown.conclusion.toStdString();
    ExpectTheProtocolAgrees(rig, rec);
}

// AI6 reads 2 % high: every non-zero point of AI6 is beyond its permitted error.
TEST(VerificationVerdictE2eTest, OneChannelOutIsUnfitInEveryOutput)
{
    E2E_NEED_SOFFICE();
    if (!PgServer::Installed())
        GTEST_SKIP() << "postgresql-15 is not installed";
    // Declared before the rig, hence destroyed after it: the database server outlives the rig and
    // the runs made through it.
    PgServer server;
    QString error;
    ASSERT_TRUE(server.Init(&error) && server.Start(&error)) << error.toStdString();
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--factory-number", "6102", "--ai-gain-error", "6=0.02");
    // Has to come before rig.Run, so that the verification starts with the factory server in its
    // settings.
    ASSERT_TRUE(rig.AppendSettings(server.FactorySection()));
    const Files f = FilesIn(rig);
    const RunResult r = rig.Run(f.Args(), kVerifyLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 1) << Dump(r);

    // Exactly AI6's non-zero points are unfit.
    const QJsonObject rec = ReadJson(f.record);
    EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("unfit"));
    EXPECT_EQ(rec[QStringLiteral("conclusion")].toString(), QStringLiteral("unfit"));
    // One set is built from what the simulated error must cause, the other from the verdicts
    // given. Comparing whole sets catches a missed point and a wrongly failed one alike.
    QSet<QString> unfit, expected;
    for (const auto& v : rec[QStringLiteral("points")].toArray()) {
        const QJsonObject p = v.toObject();
        const QString name = p[QStringLiteral("name")].toString();
        if (p[QStringLiteral("channel")].toString() == QLatin1String("AI6") &&
            p[QStringLiteral("set_point")].toDouble() != 0)
            expected.insert(name);
        if (p[QStringLiteral("verdict")].toString() == QLatin1String("unfit"))
            unfit.insert(name);
        EXPECT_FALSE(p[QStringLiteral("verdict")].isNull()) << name.toStdString();
    }
    // AI6 has 4 ranges of 5 points, 20 in all. Zero is a set point in three of them, and a gain
    // error leaves it in place (0 * 1.02 = 0), so 20 - 3 = 17 remain. This also proves that the
    // expected set is not empty.
    EXPECT_EQ(expected.size(), 17);
    EXPECT_EQ(unfit, expected);

    const JUnit j = ReadJUnit(f.junit);
    EXPECT_EQ(j.tests, 170);
    EXPECT_EQ(j.failures, 17);
    EXPECT_EQ(j.errors, 0);
    // Holds only while the JUnit case names equal the "name" fields of the record's points.
    EXPECT_EQ(j.failed, expected);
    for (const QString& m : j.messages)
        EXPECT_TRUE(m.startsWith(QStringLiteral("set point ")) && m.contains(QStringLiteral(", readings ")) &&
                    m.contains(QStringLiteral(", deviation ")) && m.contains(QStringLiteral(", permitted error ")))
            << m.toStdString();

    const Shown shown = ReportShows(f.report);
    EXPECT_EQ(shown.outcome, QStringLiteral("Негоден"));
    EXPECT_EQ(shown.outcomeClass, QStringLiteral("outcome-bad"));
    EXPECT_TRUE(shown.conclusion.contains(QStringLiteral("Заключение: Негоден"))) << shown.conclusion.toStdString();
    // Printed, the report carries each point's numbers: AI6's 12 mA point in 4..20 mA reads 12.24 mA.
    if (!report_test::Chromium::Path().isEmpty() && !QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        // Optional part: without Chromium or pdftotext this block is passed over rather than the
        // test skipped, so the history checks below still run.
        report_test::Chromium chromium;
        const QString pdf = f.report + QStringLiteral(".pdf");
        const report_test::BrowserRun print = chromium.PrintPdf(f.report, pdf);
        ASSERT_TRUE(print.ok) << print.error.toStdString();
        QProcess text;
        // -layout keeps the cells of a table row on one text line. The pattern below relies on it,
        // since its ".*" does not cross a line break.
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        ASSERT_TRUE(text.waitForFinished(60000));
        const QString all = QString::fromUtf8(text.readAllStandardOutput());
        EXPECT_TRUE(all.contains(QStringLiteral("результаты по точкам"))) << all.left(3000).toStdString();
        // 12 mA read 2 % high is 12.24, a deviation of 0.24 against the permitted 0.0160. The last
        // three digits are left open, so that small differences in the readings do not break the
        // match.
        const QRegularExpression row(
            QStringLiteral("3\\s+12\\.00\\s+12\\.2\\d{3}.*0\\.2\\d{3}\\s+0\\.0160\\s+Негоден"));
        EXPECT_TRUE(row.match(all).hasMatch()) << all.left(6000).toStdString();
    }

    // The station history: its table and the PLC's history page.
    int status = -1;
    const QString table = Trimbench(rig, {QStringLiteral("--history"), QStringLiteral("6102")}, &status);
    EXPECT_EQ(status, 0);
    // The number in brackets is the same 17 failed points as in the record and the JUnit file.
    EXPECT_TRUE(table.contains(QStringLiteral("Негоден (17)"))) << table.toStdString();
    EXPECT_FALSE(table.contains(QStringLiteral("пройден"))) << table.toStdString();
    const QString history = QDir(rig.Home()).filePath(QStringLiteral("history.html"));
    // The returned text is not needed here: the result is the page written to `history`, and the
    // status tells whether the command succeeded.
    Trimbench(rig, {QStringLiteral("--history-report"), history, QStringLiteral("6102")}, &status);
    EXPECT_EQ(status, 0);
    const report_test::Page h = report_test::ParsePage(ReadText(history));
    const report_test::Element row = h.byId.value(QStringLiteral("run-0"));
    // Ties the row to this very run by its id before its words are judged.
    EXPECT_EQ(row.attrs.value(QStringLiteral("data-id")), rec[QStringLiteral("id")].toString());
    EXPECT_TRUE(row.text.contains(QStringLiteral("Негоден"))) << row.text.toStdString();
    EXPECT_FALSE(row.text.contains(QStringLiteral("пройден"))) << row.text.toStdString();
    // Looks over the whole page for the unfit word in a span with the bad-outcome class; the row's
    // text alone says nothing of how it is styled.
    bool red = false;
    for (const report_test::Element& e : h.all)
        red = red || (e.name == QLatin1String("span") && e.text == QStringLiteral("Негоден") &&
                      e.attrs.value(QStringLiteral("class")) == QLatin1String("outcome-bad"));
    EXPECT_TRUE(red);

    // The factory history: the run's outcome and its points, as a query sees them.
    {
        // A named connection leaves the default one alone. The handle and the queries live in this
        // block because removeDatabase, called after it, requires that nothing still uses the
        // connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("verdict-e2e"));
        // A directory as the host makes the PostgreSQL client connect through the Unix socket in
        // it instead of over TCP.
        db.setHostName(server.SocketDir());
        db.setPort(PgServer::kPort);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QLatin1String(PgServer::kUser));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT outcome, failed_checks FROM runs WHERE id = CAST(? AS uuid)"));
        // The id is bound as text, which is why the query casts it to uuid.
        q.addBindValue(rec[QStringLiteral("id")].toString());
        ASSERT_TRUE(q.exec() && q.next()) << q.lastError().text().toStdString();
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("unfit"));
        EXPECT_EQ(q.value(1).toInt(), 17);
        q.prepare(QStringLiteral("SELECT channel, range, set_point FROM verification_points"
                                 " WHERE run_id = CAST(? AS uuid) AND verdict = 'unfit'"));
        q.addBindValue(rec[QStringLiteral("id")].toString());
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        QSet<QString> onServer;
        while (q.next()) {
            const QString range = q.value(1).toString();
            // The query returns no unit, so it is taken from the end of the range: "0..20 mA"
            // gives mA, anything else V.
            const QString unit = range.endsWith(QLatin1String("mA")) ? QStringLiteral("mA") : QStringLiteral("V");
            // Rebuilds the point's name as the record spells it, for example "AI6 4..20 mA 12 mA"
            // or "AI6 -5..5 V -2.5 V". Passing the set point as a double drops trailing zeros, so
            // 12.0 from the server still gives "12".
            onServer.insert(
                QStringLiteral("%1 %2 %3 %4").arg(q.value(0).toString(), range).arg(q.value(2).toDouble()).arg(unit));
        }
        EXPECT_EQ(onServer, expected);
        // Counts without regard to the verdict: the server must hold the fit points too, not just
        // the 17 unfit ones.
        q.prepare(QStringLiteral("SELECT count(*) FROM verification_points WHERE run_id = CAST(? AS uuid)"));
        q.addBindValue(rec[QStringLiteral("id")].toString());
        ASSERT_TRUE(q.exec() && q.next());
        EXPECT_EQ(q.value(0).toInt(), 170);
    }
    // Stands outside the block on purpose, after `db` and `q` are gone.
    QSqlDatabase::removeDatabase(QStringLiteral("verdict-e2e"));
    ExpectTheProtocolAgrees(rig, rec);
}

// Stopped in the 0..20 mA range: no conclusion anywhere, and exit 2.
TEST(VerificationVerdictE2eTest, StoppedVerificationHasNoConclusion)
{
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--factory-number", "6103", "--ai-gain-error", "6=0.02");
    const Files f = FilesIn(rig);
    // Shared with the callback by reference. It limits the stop request to one, and afterwards
    // tells whether it was made at all.
    bool sent = false;
    const RunResult r = rig.Run(f.Args(), kVerifyLimitMs, [&sent](const QString& line, qint64) {
        // The program's own progress line serves as the trigger instead of a delay, so the stop
        // falls in the same range however fast the machine is.
        if (sent || !line.contains(QStringLiteral("диапазон 0..20 мА")))
            return LineAction::Continue;
        sent = true;
        return LineAction::Terminate;
    });
    // If the line never came, the run was not interrupted, and the expectations below would be
    // judging a complete verification.
    ASSERT_TRUE(sent) << Dump(r);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);

    const QJsonObject rec = ReadJson(f.record);
    EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("stopped"));
    // isNull() is false for a missing key, so the record has to carry "conclusion" with an
    // explicit null.
    EXPECT_TRUE(rec[QStringLiteral("conclusion")].isNull());
    // The points taken keep their verdicts: AI6's in the 4..20 mA range are unfit.
    int unfit = 0;
    for (const auto& v : rec[QStringLiteral("points")].toArray())
        unfit += v.toObject()[QStringLiteral("verdict")].toString() == QLatin1String("unfit") ? 1 : 0;
    // All five set points of 4..20 mA are non-zero, so the 2 % error puts each of them out: 5,
    // against 17 for a full run.
    EXPECT_EQ(unfit, 5);
    const JUnit j = ReadJUnit(f.junit);
    // The interruption counts as an error and the unfit points as failures, so a reader of the
    // file can tell a run cut short from a PLC out of limits.
    EXPECT_EQ(j.errors, 1); // the run's end
    EXPECT_EQ(j.failures, 5);
    const Shown shown = ReportShows(f.report);
    EXPECT_EQ(shown.outcome, QStringLiteral("остановлен"));
    EXPECT_EQ(shown.outcomeClass, QStringLiteral("outcome-bad"));
    // The page must say outright that there is no conclusion, although unfit points were already
    // found.
    EXPECT_TRUE(shown.conclusion.contains(QStringLiteral("нет, поверка не завершена")))
        << shown.conclusion.toStdString();
    EXPECT_FALSE(shown.conclusion.contains(QStringLiteral("Годен"))) << shown.conclusion.toStdString();
}

} // namespace
} // namespace e2e
