// The record itself: its JSON against the schema file, the share of the limit,
// the factory section of settings.ini, and the JUnit file as a real JUnit
// reader sees it.

#include "fixtures.h"
#include "python_tool.h"
#include "records/factory_settings.h"
#include "records/history_commands.h"
#include "records/run_recorder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace records;

namespace {

// The script takes the schema path and the record path as arguments. check_schema raises before
// the record is opened, so a broken schema ends in a traceback and exit code 1 and cannot pass for
// a rejected record.
const char kValidate[] = R"py(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
doc = json.load(open(sys.argv[2]))
errors = list(jsonschema.Draft202012Validator(schema).iter_errors(doc))
for e in errors:
    print(list(e.path), e.message)
sys.exit(5 if errors else 0)  # 5: invalid; a Python failure exits 1
)py";

// Writes the object to record.json in the folder and lets the Python validator judge that file.
// Exit code 0 means valid, 5 means the schema was violated. Repeated calls reuse the file name, so
// the folder holds the latest object and no others.
PythonResult Validate(const QJsonObject& o, const QString& folder)
{
    const QString path = folder + QStringLiteral("/record.json");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QJsonDocument(o).toJson());
    // Closing flushes QFile's buffer; before that the Python process could read a file that is cut
    // short.
    f.close();
    return RunPython(QString::fromLatin1(kValidate), {QStringLiteral(RECORDS_SCHEMA), path});
}

// A complete adjusting test run as the recorder builds it, with no history behind it.
RunRecord AdjustingRun()
{
    RunRecorder rec(nullptr, QStringLiteral("29"), QStringLiteral("bench-07"));
    rec.RunStarted(RunKind::Test, RunOptions{true, false, 0.05}, QStringLiteral("COM3"));
    rec.IdentityRead(fixtures::Plc(1234));
    AdjustmentTable before;
    before.voltageCoef[2] = 1.0123f;
    rec.TableRead(before);
    for (const auto& c : fixtures::TestChecks())
        rec.CheckCompleted(c);
    AdjustmentTable after;
    after.voltageCoef[0] = 1.00160f;
    after.ao1Shift = 0.05f;
    rec.TableWritten(after);
    rec.RunEnded(RunOutcome::Failed);
    rec.LogSaved(QStringLiteral("/home/bench/log_1234_21.12.2026.txt"));
    return rec.Record();
}

} // namespace

TEST(RunRecordJson, RealRecordsMatchTheSchemaAndReadBackUnchanged)
{
    QTemporaryDir dir;
    RunRecord test = AdjustingRun();
    test.checks[5].reading = std::nan(""); // a reading that was not a number
    test.checks[5].passed = false;

    RunRecorder ver(nullptr, QStringLiteral("29"));
    ver.RunStarted(RunKind::Verification, RunOptions{}, QStringLiteral("COM1"));
    ver.PointCompleted(fixtures::Point(1, 4));
    ver.PointCompleted(fixtures::Point(1, 8));
    ver.WorkbookSaved(QStringLiteral("/srv/trimbench/Поверки/1234.xlsx"));
    ver.RunEnded(RunOutcome::Stopped);

    RunRecorder refused(nullptr, QStringLiteral("29"));
    refused.RunStarted(RunKind::Test, RunOptions{}, QString());
    refused.RunEnded(RunOutcome::Refused); // no identity, no checks: the nulls must still be valid

    // The test with a NaN reading, the verification and the refused run take the same path: to
    // JSON, through the schema, back to a record and to JSON again. The comparison is made on the
    // JSON because NaN never equals itself, so comparing the readings directly would fail.
    for (const RunRecord& r : {test, ver.Record(), refused.Record()}) {
        const QJsonObject o = ToJson(r);
        const auto v = Validate(o, dir.path());
        EXPECT_EQ(v.exitCode, 0) << v.output.toStdString();
        QString why;
        const auto back = FromJson(o, &why);
        ASSERT_TRUE(back) << why.toStdString();
        EXPECT_EQ(ToJson(*back), o);
    }
    EXPECT_TRUE(std::isnan(FromJson(ToJson(test))->checks[5].reading));
    EXPECT_EQ(FromJson(ToJson(test))->tableAfter->ao1Shift, 0.05f);
}

TEST(RunRecordJson, TheSchemaRejectsWhatIsNotARecord)
{
    QTemporaryDir dir;
    const QJsonObject good = ToJson(AdjustingRun());
    // The unspoiled record has to be valid first; otherwise a rejection below would prove nothing
    // about the field that a case changes.
    ASSERT_EQ(Validate(good, dir.path()).exitCode, 0);
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> spoil;
    } cases[] = {
        {"unknown outcome", [](QJsonObject& o) { o["outcome"] = "maybe"; }},
        {"time without offset", [](QJsonObject& o) { o["started"] = "2026-12-21T10:00:00"; }},
        {"factory number above 32 bits",
         [](QJsonObject& o) {
             // toObject() returns a copy, so the changed object must be put back into its parent.
             // The number is 2^32, one above 4294967295, the largest that 32 bits hold.
             QJsonObject plc = o["plc"].toObject();
             plc["factory_number"] = 4294967296.0;
             o["plc"] = plc;
         }},
        {"check without verdict",
         [](QJsonObject& o) {
             QJsonArray checks = o["checks"].toArray();
             QJsonObject c = checks[0].toObject();
             c.remove("passed");
             checks[0] = c;
             o["checks"] = checks;
         }},
        {"other schema", [](QJsonObject& o) { o["schema"] = "trimbench.run/2"; }},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps the changes from adding up. The expected code is exactly 5,
        // so a script that crashes with 1 does not count as a rejection.
        QJsonObject o = good;
        c.spoil(o);
        EXPECT_EQ(Validate(o, dir.path()).exitCode, 5) << c.what;
    }
    QJsonObject other = good;
    // The run is a test, while trimbench.run/2 is the name that verification records carry.
    // FromJson has to refuse the mismatch by itself, without the schema file.
    other["schema"] = "trimbench.run/2";
    EXPECT_FALSE(FromJson(other));
}

TEST(RunRecord, LimitShareMeasuresTowardsTheLimitOnTheReadingsSide)
{
    // The share is the distance from the nominal divided by the distance from the nominal to the
    // limit on that side. 19.5 against 20 with a low limit of 16 gives 0.5 / 4 = 0.125; 7 against
    // 4 with a high limit of 6 gives 3 / 2 = 1.5, and a share above 1 lies outside the limits.
    struct Case {
        double nominal, reading, low, high, share;
    } cases[] = {
        {2.5, 2.5, 1.5, 3.5, 0.0},     {2.5, 3.5, 1.5, 3.5, 1.0}, {2.5, 2.0, 1.5, 3.5, 0.5},
        {-2.5, -2.6, -3.5, -1.5, 0.1}, {20, 19.5, 16, 24, 0.125}, {4, 7, 2, 6, 1.5},
    };
    for (const auto& c : cases) {
        CheckResult k = fixtures::Check("x", c.nominal, c.reading, c.low, c.high, "V");
        EXPECT_NEAR(k.LimitShare(), c.share, 1e-9) << c.reading;
    }
    // A NaN reading against real limits counts as infinitely far out, so it outranks a finite
    // share instead of dropping out of the comparison as NaN would.
    CheckResult nan = fixtures::Check("x", 12, std::nan(""), 7, 17, "mA");
    EXPECT_TRUE(std::isinf(nan.LimitShare()));
    const double n = std::nan("");
    // This check has no nominal, reading or limits, so there is nothing to measure: its share is
    // NaN, not infinity, and WorstShare() leaves it out.
    CheckResult loop = fixtures::Check("DO->DI", n, n, n, n, "");
    loop.passed = true;
    EXPECT_TRUE(std::isnan(loop.LimitShare()));
    RunRecord onlyLoop;
    onlyLoop.checks = {loop};
    EXPECT_FALSE(onlyLoop.WorstShare()); // a pass/fail check never shows as the worst deviation
    EXPECT_EQ(AdjustingRun().FailedChecks(), 1);
    // The reading lies above a nominal of -2.5 V, so it is measured towards the upper limit of
    // -1.5 V: (0.2 + 2.5) / (-1.5 + 2.5) = 2.7.
    EXPECT_NEAR(*AdjustingRun().WorstShare(), 2.7, 1e-9); // AI2 inverse at +0.2 V
}

TEST(FactorySettings, SectionIsReadOrRefusedWithItsReason)
{
    using Ini = QMap<QString, QString>;
    // Off without a message is the quiet state of a section nobody filled in; off with a message
    // is a section that was begun but cannot be used.
    struct Case {
        const char* what;
        Ini ini;
        bool on;
        const char* errorPart; // nullptr: no message
    } cases[] = {
        {"absent", {}, false, nullptr},
        {"complete", {{"Host", "db.local"}, {"Port", "6543"}, {"Database", "trim"}, {"User", "b7"}}, true, nullptr},
        {"default port", {{"Host", "/run/pg"}, {"Database", "trim"}, {"User", "b7"}}, true, nullptr},
        {"no host", {{"Database", "trim"}, {"User", "b7"}}, false, "Host"},
        {"empty user", {{"Host", "db"}, {"Database", "trim"}, {"User", " "}}, false, "User"},
        {"port text", {{"Host", "db"}, {"Port", "5432x"}, {"Database", "t"}, {"User", "u"}}, false, "Port"},
        {"port range", {{"Host", "db"}, {"Port", "70000"}, {"Database", "t"}, {"User", "u"}}, false, "Port"},
        {"password", {{"Host", "db"}, {"Database", "t"}, {"User", "u"}, {"Password", "x"}}, false, "пароль"},
        {"extra parameter", {{"Host", "db sslmode=disable"}, {"Database", "t"}, {"User", "u"}}, false, "знак"},
        {"quote", {{"Host", "db"}, {"Database", "t'x"}, {"User", "u"}}, false, "знак"},
        {"station only", {{"Station", "bench-07"}}, false, "Host"},
        {"TLS",
         {{"Host", "db"},
          {"Database", "t"},
          {"User", "u"},
          {"SslMode", "verify-full"},
          {"SslRootCert", "/etc/trimbench/factory ca.pem"}},
         true,
         nullptr},
        {"unknown sslmode", {{"Host", "db"}, {"Database", "t"}, {"User", "u"}, {"SslMode", "on"}}, false, "SslMode"},
        {"root cert with a separator",
         {{"Host", "db"}, {"Database", "t"}, {"User", "u"}, {"SslRootCert", "/x;sslmode=disable"}},
         false,
         "SslRootCert"},
    };
    // Some values look usable but must be refused: "5432x" may not be read as 5432, 70000 is above
    // the highest port, 65535, and a single space counts as no user. Station alone is enough to
    // make Host required. A space in Host could begin another connection parameter, yet the space
    // in the root certificate path is accepted.
    for (const auto& c : cases) {
        // nullopt stands for an absent key, which is not the same as a key with an empty value.
        const auto r = ReadFactorySettings([&](const QString& key) -> std::optional<QString> {
            if (!c.ini.contains(key))
                return std::nullopt;
            return c.ini.value(key);
        });
        EXPECT_EQ(r.settings.has_value(), c.on) << c.what;
        if (c.errorPart)
            EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.errorPart))) << c.what << ": " << r.error.toStdString();
        else
            EXPECT_TRUE(r.error.isEmpty()) << c.what << ": " << r.error.toStdString();
    }
    // Answers a key with its own name in lower case, so a mix-up of keys would show in the values.
    // Port, Password and SslMode are withheld because "port" is not a number, a password is
    // refused and "sslmode" is not a mode.
    const auto full = ReadFactorySettings([](const QString& key) -> std::optional<QString> {
        if (key == "Port" || key == "Password" || key == "SslMode")
            return std::nullopt;
        return key.toLower();
    });
    ASSERT_TRUE(full.settings);
    EXPECT_EQ(full.settings->port, 5432);
    EXPECT_EQ(full.settings->station, "station");
    const auto plain = ReadFactorySettings([](const QString& key) -> std::optional<QString> {
        if (key == "Host" || key == "Database" || key == "User")
            return key.toLower();
        return std::nullopt;
    });
    ASSERT_TRUE(plain.settings);
    EXPECT_EQ(plain.settings->station, QSysInfo::machineHostName()); // the station is the host unless named
    EXPECT_TRUE(FactorySettingsMessage("x").startsWith("[!] "));
}

TEST(JUnitFile, ARealJUnitReaderCountsWhatTheRunHad)
{
    // Prints the totals the suite declares next to the cases the reader counted itself, so
    // attributes that disagree with the cases show up in one line.
    static const char kRead[] = R"py(
import sys
from junitparser import JUnitXml, Failure, Error
xml = JUnitXml.fromfile(sys.argv[1])
for suite in xml:
    fails = [c for c in suite if any(isinstance(r, Failure) for r in c.result)]
    errors = [c for c in suite if any(isinstance(r, Error) for r in c.result)]
    print(suite.name, suite.tests, suite.failures, suite.errors, len(list(suite)), len(fails), len(errors))
    for c in fails:
        print("FAIL", c.name, "|", c.result[0].message)
    for c in suite:
        if c.name == "DO->DI loop":
            print("LOOP", c.system_out)
)py";
    QTemporaryDir dir;
    const RunRecord failed = AdjustingRun();
    ASSERT_TRUE(WriteJUnitXml(failed, dir.filePath("failed.xml"), nullptr));
    auto r = RunPython(QString::fromLatin1(kRead), {dir.filePath("failed.xml")});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const int n = int(failed.checks.size());
    // arg() replaces both %1 markers with n, so the line demands n declared and n counted cases,
    // with one failure and no error both times.
    EXPECT_TRUE(r.output.startsWith(QStringLiteral("test 1234 %1 1 0 %1 1 0\n").arg(n))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("FAIL AI2 voltage (inverse) | reading 0.2 V, limits -3.5..-1.5 V"))
        << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("LOOP pass/fail check without a reading")) << r.output.toStdString();

    // A stopped run is never green: one error case on top of its checks.
    RunRecorder stopped(nullptr, "29");
    stopped.RunStarted(RunKind::Test, {}, "COM3");
    stopped.IdentityRead(fixtures::Plc(77));
    stopped.CheckCompleted(fixtures::TestChecks()[0]);
    stopped.RunEnded(RunOutcome::Stopped);
    ASSERT_TRUE(WriteJUnitXml(stopped.Record(), dir.filePath("stopped.xml"), nullptr));
    r = RunPython(QString::fromLatin1(kRead), {dir.filePath("stopped.xml")});
    // One passed check plus the error case make 2 tests, 0 failures and 1 error, first as declared
    // and then as counted.
    EXPECT_TRUE(r.output.startsWith("test 77 2 0 1 2 0 1\n")) << r.output.toStdString();
}
