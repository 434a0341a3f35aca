// The station profile of the verification protocol: the file as an engineer
// writes it, the conditions an operator types, the checks that refuse a start,
// the protocol numbers and the header cells the workbook gets.

#include "verification/print_copy.h"
#include "verification/protocol_profile.h"
#include "verification/workbook.h"
#include "xlsx_read.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

// The thermohygrometer in the profile below expires on this very day and the multimeter 20 days
// later, on 9 January 2027. The day counts expected in the start checks follow from these dates,
// so moving one means recounting the others.
const QDate kToday(2026, 12, 20);

// The notations are mixed on purpose of coverage: one date is written 20.12.2026 and the rest year
// first, one limit has a decimal comma (106,7) and others a point (215.6), and the procedure title
// holds commas and a semicolon-free list after them. The refusal cases replace exact pieces of
// this text, so an edit here must be repeated there.
const char kProfile[] = R"ini([PROFILE]
RegistrationNumber=12345-26
ProcedureTitle=МП 001-2026 «Контроллеры программируемые ТРОМ-100. Методика поверки», с изм. 1
SoftwareName=TROM firmware
VerifierName=Иванов И. И.
VerifierCode=ИИИ
[CALIBRATOR]
Type=Ларген-7
Serial=C-0042
ValidUntil=2027-06-30
[MULTIMETER]
Type=В7-78/1
Serial=M-17
ValidUntil=2027-01-09
[THERMOHYGROMETER]
Type=ИВА-6Н
Serial=T-5
ValidUntil=20.12.2026
[INSULATION_TESTER]
Type=Е6-24
Serial=I-9
ValidUntil=2027-03-01
[LIMITS]
Temperature=15..25
Humidity=30..80
Pressure=84..106,7
Voltage=215.6..224.4
)ini";

// Returns void because ASSERT_TRUE leaves its function with a bare return. A failed open therefore
// ends only this helper, not the test that called it. Truncation drops former content, and the
// file is closed when f goes out of scope, so a caller can read it back at once.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Leaves the profile file behind in dir. When loading fails, the test is marked failed but goes on
// with a default profile, since a function that returns a value cannot use ASSERT.
ProtocolProfile Loaded(const QTemporaryDir& dir)
{
    Write(dir.filePath(kProfileFileName), kProfile);
    QString why;
    const auto p = ProtocolProfile::Load(dir.path(), &why);
    EXPECT_TRUE(p) << why.toStdString();
    return p.value_or(ProtocolProfile{});
}

// Takes UTF-8 text that is expected to parse. On failure it records the reason and hands back
// default conditions; input meant to be refused goes to Parse directly.
MeasuredConditions Conditions(const char* text)
{
    QString why;
    const auto c = MeasuredConditions::Parse(QString::fromUtf8(text), &why);
    EXPECT_TRUE(c) << why.toStdString();
    return c.value_or(MeasuredConditions{});
}

} // namespace

TEST(ProtocolProfileTest, TheFileIsReadOrRefusedWithItsReason)
{
    QTemporaryDir dir;
    QString why;
    // An empty result has two meanings that only the reason tells apart: with no file the reason
    // stays empty, while a file that is refused fills it.
    EXPECT_FALSE(ProtocolProfile::Load(dir.path(), &why));
    EXPECT_TRUE(why.isEmpty()) << "no profile is no error";

    const ProtocolProfile p = Loaded(dir);
    EXPECT_EQ(p.verifierCode, QStringLiteral("ИИИ"));
    EXPECT_TRUE(p.procedureTitle.endsWith(QStringLiteral("с изм. 1"))) << "commas belong to the value";
    EXPECT_EQ(p.instruments[0].kind, QStringLiteral("калибратор"));
    EXPECT_EQ(p.instruments[0].serial, QStringLiteral("C-0042"));
    // This date is written day first in the file and must give the same QDate as the year-first
    // form would; the pressure limit after it checks the decimal comma.
    EXPECT_EQ(p.instruments[2].validUntil, QDate(2026, 12, 20));
    EXPECT_DOUBLE_EQ(p.limits[kPressure].high, 106.7);

    // Each case spoils one place in the good profile. The text in from must match the profile byte
    // for byte: if it did not, the replacement would change nothing, the profile would load and
    // the case would fail.
    struct Case {
        const char* what;
        QByteArray from, to;
        const char* reason;
    } cases[] = {
        {"no verifier code", "VerifierCode=ИИИ\n", "", "VerifierCode"},
        {"no serial number", "Serial=M-17\n", "", "[MULTIMETER]"},
        {"a date that is not one", "ValidUntil=2027-03-01", "ValidUntil=весной", "[INSULATION_TESTER]"},
        {"limits upside down", "Temperature=15..25", "Temperature=25..15", "Temperature"},
        {"limits not numbers", "Humidity=30..80", "Humidity=тридцать", "Humidity"},
    };
    for (const Case& c : cases) {
        QByteArray text(kProfile);
        text.replace(c.from, c.to);
        Write(dir.filePath(kProfileFileName), text);
        // Clears the previous case's reason, so that the check below can be met only by what this
        // load reports.
        why.clear();
        EXPECT_FALSE(ProtocolProfile::Load(dir.path(), &why)) << c.what;
        EXPECT_TRUE(why.startsWith(QStringLiteral("[!] Профиль поверки")) && why.contains(QString::fromUtf8(c.reason)))
            << c.what << ": " << why.toStdString();
    }
}

TEST(ProtocolProfileTest, ConditionsAreReadAsTyped)
{
    const MeasuredConditions m = Conditions("t=21.5,rh=45,p=100.2,u=220");
    EXPECT_DOUBLE_EQ(m.values[kTemperature], 21.5);
    EXPECT_DOUBLE_EQ(m.values[kSupplyVoltage], 220);
    // Decimal commas with semicolons between the pairs.
    EXPECT_DOUBLE_EQ(Conditions("t=21,5; rh=45; p=100,2; u=220").values[kPressure], 100.2);
    // In order: the voltage is missing, an unknown fifth pair is added, a value is not a number,
    // and a pair has no equals sign.
    for (const char* bad : {"t=21.5,rh=45,p=100.2", "t=21.5,rh=45,p=100.2,u=220,x=1", "t=warm,rh=45,p=100.2,u=220",
                            "t21.5,rh=45,p=100.2,u=220"}) {
        QString why;
        EXPECT_FALSE(MeasuredConditions::Parse(QString::fromLatin1(bad), &why)) << bad;
        EXPECT_TRUE(why.startsWith(QStringLiteral("условия поверки"))) << why.toStdString();
    }
}

TEST(ProtocolProfileTest, StartIsRefusedOutsideTheLimitsAndWithAnExpiredInstrument)
{
    QTemporaryDir dir;
    const ProtocolProfile p = Loaded(dir);
    // Refusals and notes are compared separately, because an instrument close to its expiry date
    // gives a note without stopping the start. A day after kToday the thermohygrometer moves from
    // the notes to the refusals and the multimeter has 19 days left. On 9 December the multimeter
    // has 31 days left and gives no note, while the thermohygrometer, with 11, does.
    struct Case {
        const char* what;
        const char* conditions; // nullptr: none typed
        QDate today;
        std::vector<const char*> refusals; // a part of each line, in order
        std::vector<const char*> notes;
    } cases[] = {
        // The thermohygrometer holds until today inclusive; the multimeter has 20 days left.
        {"inside", "t=21.5,rh=45,p=100.2,u=220", kToday, {}, {"осталось дней: 20", "осталось дней: 0"}},
        {"on the limits", "t=15,rh=80,p=106.7,u=215.6", kToday, {}, {"дней: 20", "дней: 0"}},
        {"too warm",
         "t=25.5,rh=45,p=100.2,u=220",
         kToday,
         {"температура 25,5 °С вне допускаемых пределов от 15 до 25"},
         {"дней: 20", "дней: 0"}},
        {"two out",
         "t=21,rh=29.9,p=100,u=230",
         kToday,
         {"влажность 29,9 %", "напряжение питания 230 В"},
         {"дней: 20", "дней: 0"}},
        {"no conditions", nullptr, kToday, {"не введены условия поверки"}, {"дней: 20", "дней: 0"}},
        {"the day after",
         "t=21.5,rh=45,p=100.2,u=220",
         kToday.addDays(1),
         {"термогигрометр ИВА-6Н, зав. № T-5) истёк 20.12.2026"},
         {"дней: 19"}},
        {"31 days before", "t=21.5,rh=45,p=100.2,u=220", QDate(2026, 12, 9), {}, {"дней: 11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a null conditions string the inputs keep their default state, which is how the case
        // without typed conditions reaches CheckStart.
        ProtocolInputs in;
        if (c.conditions)
            in.conditions = Conditions(c.conditions);
        const StartCheck check = CheckStart(p, in, c.today);
        // The sizes must agree before the loop indexes both lists; this also catches a surplus
        // refusal that the loop would pass over.
        ASSERT_EQ(check.refusals.size(), qsizetype(c.refusals.size())) << check.refusals.join('\n').toStdString();
        for (size_t i = 0; i < c.refusals.size(); ++i) {
            EXPECT_TRUE(check.refusals[qsizetype(i)].startsWith(QStringLiteral("[!] Поверка не начата: ")));
            EXPECT_TRUE(check.refusals[qsizetype(i)].contains(QString::fromUtf8(c.refusals[i])))
                << check.refusals[qsizetype(i)].toStdString();
        }
        ASSERT_EQ(check.notes.size(), qsizetype(c.notes.size())) << check.notes.join('\n').toStdString();
        for (size_t i = 0; i < c.notes.size(); ++i)
            EXPECT_TRUE(check.notes[qsizetype(i)].contains(QString::fromUtf8(c.notes[i])))
                << check.notes[qsizetype(i)].toStdString();
    }
}

TEST(ProtocolProfileTest, NumbersFollowOnAndAreNeverTakenTwice)
{
    QTemporaryDir dir;
    QString why;
    // The first number taken in an empty folder is 1. The result 0 further down means that no
    // number was given, with the reason in why.
    EXPECT_EQ(TakeProtocolNumber(dir.path(), &why), 1);
    EXPECT_EQ(TakeProtocolNumber(dir.path(), &why), 2);
    EXPECT_EQ(TakeProtocolNumber(dir.path(), &why), 3);
    // A counter that cannot be read is not started again from 1.
    Write(dir.filePath("protocol-number"), "три\n");
    EXPECT_EQ(TakeProtocolNumber(dir.path(), &why), 0);
    EXPECT_TRUE(why.contains(QStringLiteral("protocol-number"))) << why.toStdString();
    QFile f(dir.filePath("protocol-number"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The failed call must leave the unreadable counter as it found it, so that its content is
    // still there for someone to correct.
    EXPECT_EQ(f.readAll(), QByteArray("три\n"));
}

TEST(ProtocolProfileTest, TheWorkbookChangesOnlyInTheFilledCells)
{
    QTemporaryDir dir;
    const ProtocolProfile p = Loaded(dir);
    ProtocolInputs in;
    in.conditions = Conditions("t=21.5,rh=45,p=100.2,u=220");
    in.owner = QStringLiteral("ООО «Ромашка»");
    in.ownerTaxNumber = QStringLiteral("7701234567");
    in.manufactured = QDate(2026, 11, 30);
    const std::vector<ProtocolCell> cells = ProtocolCells(p, in, QStringLiteral("17"), QStringLiteral("1.4.0.7"));

    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // Builds one workbook in its own folder and returns the XML of its sheet. Number, day and
    // readings are the same in each call, so differences can come only from the protocol cells. A
    // null pointer skips SetProtocolCells, whereas an empty list is still handed over; the test
    // compares both ways.
    const auto sheetOf = [&](const QString& home, const std::vector<ProtocolCell>* given) {
        QDir().mkpath(home);
        VerificationWorkbook wb(home);
        if (given)
            wb.SetProtocolCells(*given);
        EXPECT_EQ(wb.StartWorkbook(1234, kToday, russian), VerificationWorkbook::StartResult::Started);
        wb.WriteAoResult(1, 2, 4.001);
        wb.WriteAiReading(VerificationWorkbook::AiRow(0, 1, 1, 1), 4.002);
        EXPECT_TRUE(wb.CloseWorkbook());
        return ReadZipEntries(wb.WorkbookPath())["xl/worksheets/sheet1.xml"];
    };
    const std::vector<ProtocolCell> none;
    const std::string plain = sheetOf(dir.filePath("plain"), nullptr);
    // Two empty strings would compare equal, so the sheet must be shown to have content before the
    // comparisons mean anything.
    ASSERT_FALSE(plain.empty());
    // Without a profile the run hands over no cells: the sheet is the same, byte for byte.
    EXPECT_EQ(sheetOf(dir.filePath("none"), &none), plain);

    const std::string filled = sheetOf(dir.filePath("filled"), &cells);
    const auto a = ParseSheet(plain), b = ParseSheet(filled);
    std::set<std::string> refs;
    for (const ProtocolCell& c : cells) {
        // Columns count from 1, so column 3 in row 11 gives C11. The arithmetic yields a single
        // letter and holds for columns A to Z.
        const std::string ref = Ref(char('A' + c.column - 1), c.row);
        refs.insert(ref);
        EXPECT_EQ(b->InlineText(ref), c.text.toStdString()) << ref;
        // Filling a cell replaces its text but must keep the template's style.
        EXPECT_EQ(b->Style(ref), a->Style(ref)) << ref;
    }
    // The loop above sees only the cells that ProtocolCells returned; this fixed list catches one
    // that it left out.
    for (const char* ref : {"A6", "C11", "C12", "C13", "F13", "A16", "A19", "F22", "H25", "A28", "A34", "A35", "B711"})
        EXPECT_TRUE(refs.count(ref)) << ref;
    // The number 17 is joined with the verifier's code from the profile. Values appear in Russian
    // form whatever the input notation: 21.5 was typed and 21,5 is shown, and 2027-06-30 becomes
    // 30.06.2027.
    EXPECT_EQ(b->InlineText("A6"), "Протокол  № 17/п/ИИИ");
    EXPECT_EQ(b->InlineText("C11"), "30.11.2026");
    EXPECT_EQ(b->InlineText("A16"), "калибратор Ларген-7, зав. № C-0042, поверен до 30.06.2027");
    EXPECT_EQ(b->InlineText("F22"), "21,5");
    EXPECT_EQ(b->InlineText("H24"), "от 84 до 106,7");
    EXPECT_EQ(b->InlineText("A35"), "    номер версии ПО: 1.4.0.7");
    // Every other cell is as it was.
    ASSERT_EQ(a->byRef.size(), b->byRef.size());
    // Equal cell counts together with this walk over the plain sheet show that no cell was added,
    // lost or altered outside refs. Cells are compared as raw XML, so attributes and formulas
    // count as well as values.
    for (const auto& [ref, node] : a->byRef) {
        if (refs.count(ref))
            continue;
        std::ostringstream x, y;
        node.print(x, "", pugi::format_raw);
        b->Cell(ref).print(y, "", pugi::format_raw);
        EXPECT_EQ(x.str(), y.str()) << ref;
    }
}

// The PDF copy is made off the window's thread, as the run makes it.
TEST(ProtocolProfileTest, APdfCopyIsMadeBesideTheWorkbookOnAWorkerThread)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QTemporaryDir dir;
    VerificationWorkbook wb(dir.path());
    ASSERT_EQ(wb.StartWorkbook(4242, kToday, QLocale(QLocale::Russian, QLocale::Russia)),
              VerificationWorkbook::StartResult::Started);
    ASSERT_TRUE(wb.CloseWorkbook());
    // Puts a file that is not a PDF where the copy is due, to show that an existing copy gets
    // replaced.
    const QString stale = QFileInfo(wb.WorkbookPath()).dir().filePath(QStringLiteral("TROM-100 №4242 20.12.2026.pdf"));
    Write(stale, "an earlier copy");
    QString why, pdf;
    // The lambda writes to why and pdf by reference, so they may be read here only after wait has
    // returned true.
    QThread* worker = QThread::create([&] { why = MakePdfCopy(wb.WorkbookPath(), &pdf); });
    worker->start();
    ASSERT_TRUE(worker->wait(200000));
    // QThread::create leaves ownership with the caller, and a QThread may be deleted only once its
    // thread has finished.
    delete worker;
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(pdf, stale);
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The PDF signature proves that the earlier text was overwritten, which the matching path
    // alone would not.
    EXPECT_TRUE(f.readAll().startsWith("%PDF-"));
    // A workbook that is not there: no copy, the reason, and no stale one left.
    why = MakePdfCopy(dir.filePath(QStringLiteral("Поверки/нет такого.xlsx")), &pdf);
    EXPECT_FALSE(why.isEmpty());
    // pdf still held the path of the first copy before this call, so an empty value shows that a
    // failure resets it.
    EXPECT_TRUE(pdf.isEmpty());
}
