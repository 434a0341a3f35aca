// Verifications with the station's profile against the simulated rig: the
// protocol LibreOffice reads back has no placeholder left in its header, the
// numbers follow on across a killed run, the record knows which reference
// instruments verified the PLC, and a start the profile forbids is refused.

#include "e2e_case.h"
#include "support/csv_text.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace e2e {
namespace {

constexpr double kVerifyScale = 0.1; // as the other verification cases (see verification_test.cpp)
// Five minutes for one verification run, handed to each rig.Run below.
constexpr int kVerifyLimitMs = 300000;

// A profile whose multimeter has 20 days left; expired: the calibrator's calibration ended yesterday.
QByteArray Profile(bool expired = false)
{
    // The dates are counted from the current day, so the profile does not go stale. Offsets are -1
    // or 200 days for the calibrator, 20 for the multimeter, and 300 for the last two instruments,
    // which share one placeholder.
    const QDate today = QDate::currentDate();
    // The tests below depend on these values: VerifierCode ends the protocol number, as in
    // 1/п/ИИИ, the instrument types and serials appear in log lines and cells, and the temperature
    // limit 15..25 is what the 26 °С case breaks.
    return QStringLiteral("[PROFILE]\nRegistrationNumber=12345-26\nProcedureTitle=МП 001-2026 «Контроллеры ТРОМ-100. "
                          "Методика поверки»\nSoftwareName=TROM firmware\nVerifierName=Иванов И. И.\nVerifierCode=ИИИ\n"
                          "[CALIBRATOR]\nType=Ларген-7\nSerial=C-0042\nValidUntil=%1\n"
                          "[MULTIMETER]\nType=В7-78/1\nSerial=M-17\nValidUntil=%2\n"
                          "[THERMOHYGROMETER]\nType=ИВА-6Н\nSerial=T-5\nValidUntil=%3\n"
                          "[INSULATION_TESTER]\nType=Е6-24\nSerial=I-9\nValidUntil=%3\n"
                          "[LIMITS]\nTemperature=15..25\nHumidity=30..80\nPressure=84..106.7\nVoltage=215.6..224.4\n")
        .arg(today.addDays(expired ? -1 : 200).toString(Qt::ISODate), today.addDays(20).toString(Qt::ISODate),
             today.addDays(300).toString(Qt::ISODate))
        .toUtf8();
}

// Puts the profile in the rig's home folder, so it has to be called before the run that is to use
// it. The ASSERT leaves only this helper on failure, not the calling test.
void WriteProfile(const Rig& rig, const QByteArray& text)
{
    QFile f(QDir(rig.Home()).filePath(QStringLiteral("verification-profile.ini")));
    // Truncate lets one test replace its profile between runs without a tail of the longer text
    // staying behind.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A file that is missing or does not parse gives an empty object, so the caller's comparisons fail
// on empty values.
QJsonObject ReadJson(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

QStringList VerifyArgs(const QString& record, const QString& conditions = QStringLiteral("t=21.5,rh=45,p=100.2,u=220"))
{
    QStringList a{QStringLiteral("--run"), QStringLiteral("verify"), QStringLiteral("--record"), record};
    // Empty conditions leave the option out altogether, which is how the "no conditions" case
    // starts the program.
    if (!conditions.isEmpty())
        a << QStringLiteral("--conditions") << conditions;
    return a;
}

// The workbook as LibreOffice reads it; empty with a reason on failure.
csvtext::Rows Converted(const QString& workbook, QString* why)
{
    // A LibreOffice profile of its own keeps the conversion apart from an instance already open
    // under the user's profile. Both folders are deleted on return, so the CSV has to be read
    // before that.
    QTemporaryDir profile, out;
    QProcess lo;
    lo.setProgram(QStandardPaths::findExecutable(QStringLiteral("soffice")));
    lo.setArguments({QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                     QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                     QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("--outdir"),
                     out.path(), workbook});
    // With both channels merged, the reason handed back on failure includes what soffice wrote to
    // its standard error.
    lo.setProcessChannelMode(QProcess::MergedChannels);
    lo.start();
    // waitForFinished also returns false when soffice could not be started, so a failed start and
    // a conversion longer than three minutes both end here.
    if (!lo.waitForFinished(180000) || lo.exitCode() != 0) {
        *why = QString::fromUtf8(lo.readAll());
        return {};
    }
    // LibreOffice names its output after the input. completeBaseName drops only the last suffix,
    // so a name such as a.b.xlsx is looked up as a.b.csv.
    QFile csv(QDir(out.path()).filePath(QFileInfo(workbook).completeBaseName() + QStringLiteral(".csv")));
    if (!csv.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no CSV");
        return {};
    }
    return csvtext::Parse(QString::fromUtf8(csv.readAll()));
}

// Reads the file through the hash and gives lower-case hex, which is compared as exact text with
// the sums in the record.
QString Sha256(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? QString::fromLatin1(h.result().toHex()) : QString();
}

// All three runs share one Rig and so one home folder, which is what lets the numbering carry over
// from run to run. Only the first run goes to its end and has its workbook and PDF examined; the
// other two are stopped once they have shown their number.
TEST(ProtocolE2eTest, ProfileFillsTheHeaderAndNumbersFollowOnAcrossAKilledRun)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--factory-number", "6201");
    WriteProfile(rig, Profile());
    const QDir home(rig.Home());

    const QString first = home.filePath(QStringLiteral("first.json"));
    // These options come back in the workbook: the owner in row 13, column 3, the tax number in
    // column 6 of the same row, and the manufacturing date in row 11.
    const RunResult r =
        rig.Run(VerifyArgs(first) + QStringList{QStringLiteral("--owner"), QStringLiteral("ООО Ромашка"),
                                                QStringLiteral("--tax-number"), QStringLiteral("7701234567"),
                                                QStringLiteral("--manufactured"), QStringLiteral("2026-11-30")},
                kVerifyLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 0) << Dump(r);
    EXPECT_GE(r.FindContaining(QStringLiteral("Протокол поверки № 1/п/ИИИ")), 0) << Dump(r);
    EXPECT_GE(r.FindContaining(QStringLiteral("(мультиметр В7-78/1, зав. № M-17) истекает")), 0) << Dump(r);
    // The 20 is the multimeter's offset in Profile(); the other references have 200 and 300 days
    // left.
    EXPECT_GE(r.FindContaining(QStringLiteral("осталось дней: 20")), 0) << Dump(r);

    const QJsonObject rec = ReadJson(first);
    const QJsonObject protocol = rec[QStringLiteral("protocol")].toObject();
    EXPECT_EQ(protocol[QStringLiteral("number")].toString(), QStringLiteral("1/п/ИИИ"));
    // 21.5 has an exact binary form, so comparing the doubles for equality is sound here.
    EXPECT_EQ(protocol[QStringLiteral("conditions")].toObject()[QStringLiteral("t")].toDouble(), 21.5);
    const QJsonArray instruments =
        protocol[QStringLiteral("profile")].toObject()[QStringLiteral("instruments")].toArray();
    // One entry for each of the profile's four instrument sections. It is an ASSERT because the
    // next line indexes the array, where the calibrator is expected first.
    ASSERT_EQ(instruments.size(), 4);
    EXPECT_EQ(instruments[0].toObject()[QStringLiteral("serial")].toString(), QStringLiteral("C-0042"));
    const QString workbook = rec[QStringLiteral("workbook_path")].toString();
    // The sum is taken again from the file on disk, so a workbook changed after the program had
    // hashed it would show up here.
    EXPECT_EQ(rec[QStringLiteral("workbook_sha256")].toString(), Sha256(workbook));
    // The PDF copy beside it: it opens, and its text names the PLC, the protocol and the conclusion.
    const QString pdf = rec[QStringLiteral("pdf_path")].toString();
    ASSERT_FALSE(pdf.isEmpty()) << Dump(r);
    EXPECT_EQ(QFileInfo(pdf).dir(), QFileInfo(workbook).dir());
    EXPECT_EQ(rec[QStringLiteral("pdf_sha256")].toString(), Sha256(pdf));
    // pdfinfo and pdftotext both come with poppler's tools, so finding one stands for both.
    // Without them the PDF is still checked for its folder and its sum.
    if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        ASSERT_TRUE(info.waitForFinished(60000));
        EXPECT_EQ(info.exitCode(), 0) << info.readAllStandardError().toStdString();
        QProcess text;
        // -layout keeps a label and its value on one line, and the final dash sends the text to
        // standard output.
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        ASSERT_TRUE(text.waitForFinished(60000));
        const QString all = QString::fromUtf8(text.readAllStandardOutput());
        EXPECT_TRUE(all.contains(QStringLiteral("6201"))) << all.left(2000).toStdString();
        EXPECT_TRUE(all.contains(QStringLiteral("1/п/ИИИ"))) << all.left(2000).toStdString();
        // The gap between the label and the verdict depends on the page layout, hence the pattern
        // with any run of white space. The message shows the end of the text, unlike the two
        // checks above.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("Заключение:\\s+Годен")).match(all).hasMatch())
            << all.right(2000).toStdString();
    }

    // Rows 6 to 35 and 711 as LibreOffice reads them: no placeholder left.
    QString why;
    const csvtext::Rows csv = Converted(workbook, &why);
    ASSERT_FALSE(csv.empty()) << why.toStdString();
    QStringList header;
    // Rows and columns count from 1, so this takes 30 rows of 10 cells; with row 711 added below,
    // 310 cells are looked through.
    for (int row = 6; row <= 35; ++row)
        for (int col = 1; col <= 10; ++col)
            header << csvtext::Cell(csv, row, col);
    for (int col = 1; col <= 10; ++col)
        header << csvtext::Cell(csv, 711, col);
    // Either angle bracket alone is enough to fail, so a placeholder filled in only partly is
    // caught too.
    for (const QString& text : header)
        EXPECT_FALSE(text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('>'))) << text.toStdString();
    // Turns a cell into UTF-8 text, so it compares directly with the literals below and is
    // readable in a failure message.
    const auto cell = [&](int row, int col) { return csvtext::Cell(csv, row, col).toStdString(); };
    EXPECT_EQ(cell(6, 1), "Протокол  № 1/п/ИИИ");
    EXPECT_EQ(cell(10, 3), "6201");
    // Given as 2026-11-30 on the command line, shown in the protocol's day-first form.
    EXPECT_EQ(cell(11, 3), "30.11.2026");
    EXPECT_EQ(cell(12, 3), "12345-26");
    EXPECT_EQ(cell(13, 3), "ООО Ромашка");
    EXPECT_EQ(cell(13, 6), "7701234567");
    // rfind with position 0 tests for a prefix. The date that follows depends on the day of the
    // run and is left out of the comparison.
    EXPECT_EQ(cell(16, 1).rfind("калибратор Ларген-7, зав. № C-0042, поверен до ", 0), 0u) << cell(16, 1);
    EXPECT_EQ(cell(22, 6), "21,5");
    EXPECT_EQ(cell(25, 8), "от 215,6 до 224,4");
    EXPECT_EQ(cell(28, 1), "МП 001-2026 «Контроллеры ТРОМ-100. Методика поверки»");
    // The firmware version comes from the plug-in simulator's answers, so the expected text is
    // built from the run's own record: the workbook and the record must agree.
    EXPECT_EQ(cell(35, 1),
              "    номер версии ПО: " +
                  rec[QStringLiteral("plc")].toObject()[QStringLiteral("firmware")].toString().toStdString());
    EXPECT_EQ(cell(711, 2), "____________ Иванов И. И.");

    // The second run is killed once its number is taken; the third gets the next one.
    const RunResult killed = rig.Run(
        VerifyArgs(home.filePath(QStringLiteral("second.json"))), kVerifyLimitMs, [](const QString& line, qint64) {
            return line.contains(QStringLiteral("Протокол поверки № ")) ? LineAction::StopProgram
                                                                        : LineAction::Continue;
        });
    // This run is cut off by the test, so stoppedByTest is checked in place of EndedCleanly.
    // Number 2 stays used although its verification never finished.
    ASSERT_TRUE(killed.stoppedByTest) << Dump(killed);
    EXPECT_GE(killed.FindContaining(QStringLiteral("Протокол поверки № 2/п/ИИИ")), 0) << Dump(killed);
    const QString third = home.filePath(QStringLiteral("third.json"));
    // Terminate, unlike the kill above, still has to give a clean end with a record written,
    // because the number is read back from third.json. Stopping at AO1 saves the rest of the run.
    const RunResult next = rig.Run(VerifyArgs(third), kVerifyLimitMs, [](const QString& line, qint64) {
        return line.contains(QStringLiteral("Поверка AO1:")) ? LineAction::Terminate : LineAction::Continue;
    });
    ASSERT_TRUE(EndedCleanly(next));
    EXPECT_GE(next.FindContaining(QStringLiteral("Протокол поверки № 3/п/ИИИ")), 0) << Dump(next);
    EXPECT_EQ(ReadJson(third)[QStringLiteral("protocol")].toObject()[QStringLiteral("number")].toString(),
              QStringLiteral("3/п/ИИИ"));
}

// The cases run one after another in the same home folder, and the checks after the loop cover
// what all of them left there.
TEST(ProtocolE2eTest, AStartTheProfileForbidsIsRefusedWithItsLine)
{
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--factory-number", "6202");
    const QString record = QDir(rig.Home()).filePath(QStringLiteral("run.json"));
    struct Case {
        const char* what;
        bool expired;
        const char* conditions;
        // Only a part of the expected line: it is searched for by containment, both in the log and
        // in r.errors.
        const char* line;
    } cases[] = {
        {"an expired reference", true, "t=21.5,rh=45,p=100.2,u=220",
         "[!] Поверка не начата: срок поверки средства поверки (калибратор Ларген-7, зав. № C-0042) истёк"},
        {"too warm", false, "t=26,rh=45,p=100.2,u=220",
         "[!] Поверка не начата: температура 26 °С вне допускаемых пределов от 15 до 25 °С."},
        {"no conditions", false, "", "[!] Поверка не начата: не введены условия поверки"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten for each case, since only the first needs the expired calibrator; the other
        // two must be refused for their conditions alone.
        WriteProfile(rig, Profile(c.expired));
        const RunResult r = rig.Run(VerifyArgs(record, QString::fromUtf8(c.conditions)), kVerifyLimitMs);
        ASSERT_TRUE(EndedCleanly(r));
        EXPECT_EQ(r.exitCode, 2) << Dump(r);
        EXPECT_GE(r.FindContaining(QString::fromUtf8(c.line)), 0) << Dump(r);
        // The refusal must come before the verification announces its start.
        EXPECT_EQ(r.FindContaining(kVerifyStart), -1) << Dump(r);
        EXPECT_TRUE(r.errors.contains(QString::fromUtf8(c.line))) << Dump(r);
        const QJsonObject rec = ReadJson(record);
        EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("refused"));
        // The key must be present with a JSON null: a key left out would read as undefined, for
        // which isNull is false.
        EXPECT_TRUE(rec[QStringLiteral("conclusion")].isNull());
    }
    // No workbook was made and no number taken.
    EXPECT_FALSE(QDir(rig.Home()).exists(QStringLiteral("Поверки")) &&
                 !QDir(QDir(rig.Home()).filePath(QStringLiteral("Поверки"))).isEmpty());
    // The file itself must be absent, so a refused start may not even create the counter.
    EXPECT_FALSE(QFile::exists(QDir(rig.Home()).filePath(QStringLiteral("protocol-number"))));
}

} // namespace
} // namespace e2e
