// The files meant for other programs, opened by LibreOffice Calc headless:
// the recorder's CSV as Windows-1251 text with Russian numbers, and the
// calibration file through Calc's own XML parser (FILTERXML).

#include "ctrlpanel/calibration_file.h"
#include "ctrlpanel/panel_files.h"
#include "support/libreoffice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Gives each test a temporary folder for its input files and for what Calc writes.
struct Calc : ::testing::Test {
    QTemporaryDir dir;

    void SetUp() override
    {
        // A machine without LibreOffice skips these tests instead of failing them; a skip in SetUp
        // also keeps the test body from running.
        if (testsupport::Soffice().isEmpty())
            GTEST_SKIP() << "LibreOffice (soffice) is not installed";
        ASSERT_TRUE(dir.isValid());
    }

    // Converts `input` with a fresh profile; returns the converted file's bytes.
    QByteArray Convert(const QString& input, const QString& infilter, const QString& target, const QString& outName)
    {
        // An empty filter name adds no option, which leaves it to LibreOffice to recognise the
        // input's format.
        QStringList extra;
        if (!infilter.isEmpty())
            extra << QStringLiteral("--infilter=") + infilter;
        // Calc formats its output by its own locale; fix it so that the
        // figures compare the same under every locale the tests run in.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        // The result lands in the "out" subfolder under the input's base name with the new
        // extension, so outName has to match: log.csv converted to fods gives out/log.fods.
        const testsupport::LibreOfficeRun run =
            testsupport::ConvertWithLibreOffice({input}, target, dir.filePath(QStringLiteral("out")), extra, env);
        EXPECT_TRUE(run.ok) << run.log.toStdString();
        QFile out(dir.filePath(QStringLiteral("out/") + outName));
        // Fatal assertions cannot be used in a function that returns a value. A file that did not
        // open yields empty bytes, which the callers catch with their own ASSERT.
        EXPECT_TRUE(out.open(QIODevice::ReadOnly)) << run.log.toStdString();
        return out.readAll();
    }

    // The file is closed when f goes out of scope, so its contents are complete on disk before
    // LibreOffice is started on the returned path.
    QString Write(const char* name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
};

TEST_F(Calc, RecorderCsvOpensWithItsRussianTextsAndReadingsAsNumbers)
{
    // A small recording: heading lines, the channel names and ranges, then two rows of eight
    // readings. The comma is the decimal sign, and the readings end in a semicolon as well.
    const QStringList lines{
        QStringLiteral("ООО \"ВЕЛТРА\" ЛОГ контрольной панели 21.12.2026, 10:05:09"),
        QStringLiteral("Кол-во показаний на канал: 2"),
        QString(),
        QStringLiteral("AI1;AI2;AI3;AI4;AI5;AI6;AI7;AI8"),
        QStringLiteral("4 . . 20 мА;").repeated(7) + QStringLiteral("0 . . 5 В;"),
        QString(),
        QStringLiteral("4,00123;12,3456;-1,2345;0,00000;1,00000;2,00000;3,00000;4,99999;"),
        QStringLiteral("4,00124;12,3457;-1,2346;0,00001;1,00001;2,00001;3,00001;4,99998;"),
        QString(),
        QStringLiteral("КОНЕЦ ЛОГА"),
    };
    const QString csv = Write("log.csv", panel_files::CsvBytes(lines));
    // Semicolons, double quotes, Windows-1251 (LibreOffice's number 34), Russian number rules.
    const QString fods = QString::fromUtf8(
        Convert(csv, QStringLiteral("CSV:59,34,34,1,,1049"), QStringLiteral("fods"), QStringLiteral("log.fods")));
    ASSERT_FALSE(fods.isEmpty());
    EXPECT_TRUE(fods.contains(QStringLiteral("Кол-во показаний на канал: 2")));
    EXPECT_TRUE(fods.contains(QStringLiteral("КОНЕЦ ЛОГА")));
    EXPECT_TRUE(fods.contains(QStringLiteral("4 . . 20 мА")));
    EXPECT_TRUE(fods.contains(QStringLiteral("ЛОГ контрольной панели")));
    QStringList numbers;
    // Matches number cells and skips text cells, so a reading that was imported as text would be
    // missing from the list. The file format stores values with a point, whatever the locale.
    static const QRegularExpression value(QStringLiteral("office:value-type=\"float\" office:value=\"([^\"]+)\""));
    for (auto it = value.globalMatch(fods); it.hasNext();)
        numbers << it.next().captured(1);
    EXPECT_EQ(numbers.mid(0, 5), (QStringList{QStringLiteral("4.00123"), QStringLiteral("12.3456"),
                                              QStringLiteral("-1.2345"), QStringLiteral("0"), QStringLiteral("1")}));
    // Two rows of eight readings. More would mean that a heading was taken for a number, fewer
    // that a reading was left as text.
    EXPECT_EQ(numbers.size(), 16);
}

TEST_F(Calc, CalibrationFileIsReadByCalcsXmlParserWithTheExpectedValues)
{
    CalibrationTexts t;
    for (int r = 0; r < 8; ++r) {
        t.Current[r] = QStringLiteral("1,00000");
        t.Voltage[r] = QStringLiteral("1,00000");
    }
    // Index 1 is Port2 in the file; being the one coefficient that is not 1, it shows that ports
    // are not mixed up.
    t.Current[1] = QStringLiteral("0,99876");
    t.Ao1Shift = QStringLiteral("0,05");
    t.Ao2Shift = QStringLiteral("0");
    // The Russian locale tells the writer how to read the texts with decimal commas; in the file
    // the figures have a point, which the queries below rely on.
    const QByteArray doc = calibration_file::Write(QStringLiteral("1.3.0.12"), QStringLiteral("Н.П."), t,
                                                   QLocale(QLocale::Russian, QLocale::Russia));
    // A flat spreadsheet whose first cell holds the document and whose other
    // cells query it; Calc computes them on loading.
    QString cell = QString::fromUtf8(doc).toHtmlEscaped();
    // As character references the line breaks survive inside the one paragraph of the cell; the
    // closing quote at the start of the expected last line comes from that multi-line cell.
    cell.replace(u'\n', QStringLiteral("&#10;"));
    // Doubling the value proves that the text became a number: Port2 gives 0.99876 * 2 = 1.99752.
    // The decimal point is named in the formula, so the locale plays no part.
    const auto formula = [](const char* path) {
        return QStringLiteral(
                   "<table:table-cell "
                   "table:formula=\"of:=NUMBERVALUE(COM.MICROSOFT.FILTERXML([.A1];&quot;%1&quot;);&quot;.&quot;)*2\"/>")
            .arg(QString::fromLatin1(path));
    };
    // For attributes that are compared as text, without the conversion and the doubling.
    const auto text = [](const char* path) {
        return QStringLiteral("<table:table-cell table:formula=\"of:=COM.MICROSOFT.FILTERXML([.A1];&quot;%1&quot;)\"/>")
            .arg(QString::fromLatin1(path));
    };
    // The seven values go into a single arg() call, which replaces the markers in one pass.
    // Chained calls would also search the text already inserted, the calibration document
    // included.
    const QString fods =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
            "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\" "
            "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
            "<office:body><office:spreadsheet><table:table table:name=\"S\"><table:table-row>"
            "<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>%2%3%4%5%6%7"
            "</table:table-row></table:table></office:spreadsheet></office:body></office:document>\n")
            .arg(cell, formula("/Trimbench/TROM100x/AI-Current/Port2"), formula("/Trimbench/TROM100x/AI-Voltage/Port8"),
                 formula("/Trimbench/TROM100x/AO1-Current/LinearShift"),
                 formula("/Trimbench/TROM100x/AO2-Current/LinearShift"), text("/Trimbench/TROM100x/@FactoryNumber"),
                 text("/Trimbench/@TrimbencVersion"));
    const QString input = Write("query.fods", fods.toUtf8());
    // Output in UTF-8 (76), comma-separated, so that the values can be compared.
    const QString csv = QString::fromUtf8(Convert(
        input, QString(), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("query.csv")));
    ASSERT_FALSE(csv.isEmpty());
    // The first cell spreads over several lines of the CSV, so the query results stand on the last
    // one.
    const QString last = csv.trimmed().section(u'\n', -1);
    EXPECT_EQ(last, QStringLiteral("\",1.99752,2,0.1,0,Н.П.,29")) << csv.toStdString();
}

} // namespace
