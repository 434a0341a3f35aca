/*
 * Tests VerificationWorkbook on real files: values go in through its public calls, and the saved
 * xlsx is unzipped, parsed and compared with the carried template. A start leaves a readable file
 * behind at once, but later values go through a background writer, so a test passes WaitForSaves,
 * CloseWorkbook or the object's destruction before it looks for them. The fixture gives each test
 * its own temporary program folder and collects the failure reports sent through AppEvents. Disk
 * failures are staged by putting a plain file where the protocol folder belongs.
 */
#include "verification/workbook.h"

#include "platform/app_events.h"
#include "xlsx_read.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <set>

namespace {

// An xlsx is a zip archive, and this is the path of the sheet inside it.
const QString kSheetPart = QStringLiteral("xl/worksheets/sheet1.xml");
// A day above 12 cannot pass for a month, so swapped date parts would show in the checks.
const QDate kDay(2026, 12, 20);
// Fixed here and not taken from the machine, because the file name and the date cells follow the
// locale's short date, which is 20.12.2026 for this one.
const QLocale kRussian(QLocale::Russian, QLocale::Russia);

// First rows of the AI blocks and their row gaps as the run counts them:
// 160 rows per range, then 3, 5 and 3 rows to the next range.
constexpr int kBlockBase[4] = {42, 205, 370, 533};

// The temporary folder plays the program folder. Folder() is the subfolder that the workbook has
// to make by itself, so the fixture only names it.
class WorkbookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The handler captures this, so it must not outlive the fixture; TearDown takes it back.
        platform::AppEvents::SetHandler([this](const QString& m) { reports << m; });
    }
    void TearDown() override { platform::AppEvents::SetHandler(nullptr); }

    QString Folder() const { return home.filePath(QStringLiteral("Поверки")); }
    // Hidden entries are included because a temporary file's name may begin with a dot, and the
    // sorting lets a test compare the whole list. A folder that does not exist gives an empty
    // list.
    QStringList FolderEntries() const
    {
        QStringList names =
            QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    // Reads the file anew at each call. When the sheet is missing the expectation fails but the
    // parsing goes on with empty text, since operator[] adds an empty entry.
    std::unique_ptr<SheetCells> SavedSheet(const QString& path) const
    {
        auto entries = ReadZipEntries(path);
        EXPECT_TRUE(entries.count(kSheetPart.toStdString())) << path.toStdString();
        return ParseSheet(entries[kSheetPart.toStdString()]);
    }
    // Parses the template in the same way as a saved file, so both sides of a comparison come
    // through one reader.
    static std::unique_ptr<SheetCells> TemplateSheet()
    {
        auto entries = ReadZipEntries(VerificationWorkbook::ReportBase());
        return ParseSheet(entries[kSheetPart.toStdString()]);
    }

    // Removed with everything in it when the test ends.
    QTemporaryDir home;
    // Failure messages in the order they came. Tests that expect no failed save check that it is
    // empty.
    QStringList reports;
};

// Numbers in the file always use '.', whatever the test's locale.
double Num(const std::string& text)
{
    // from_chars leaves v as it is when it finds no number, and NaN equals nothing, so an empty
    // cell fails any EXPECT_EQ.
    double v = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Close to the nominal current but different for each output and point: output 2 with index 6
// gives 20 + 0.002 + 0.0006 = 20.0026.
double AoMean(int output, int point)
{
    return 4.0 * (point - 1) + output * 0.001 + point * 0.0001;
}

// A reading whose value tells where it was meant to go.
double Tagged(int range, int channel, int point, int reading)
{
    // Range 3, channel 8, point 5, reading 4 gives 3854.125. Each argument has its own decimal
    // place, so no two readings share a value, and 0.125 is exact in binary.
    return range * 1000 + channel * 100 + point * 10 + reading + 0.125;
}

TEST_F(WorkbookTest, CarriedTemplateIsAWorkbookThatCanStart)
{
    QByteArray bytes = VerificationWorkbook::ReportBase();
    // Zip archives with content begin with the letters PK.
    ASSERT_TRUE(bytes.startsWith("PK"));
    EXPECT_TRUE(VerificationWorkbook::CanStart());
    auto entries = ReadZipEntries(bytes);
    auto sheet = ParseSheet(entries[kSheetPart.toStdString()]);
    // Spot checks of the layout the written cells rely on.
    EXPECT_TRUE(sheet->Cell("C10"));
    EXPECT_TRUE(sheet->Cell("G710"));
    // The formulas name the cells that the program fills, so a template with shifted rows would
    // fail here. This one stays blank until F42 holds a reading.
    EXPECT_STREQ(sheet->Cell("G42").child_value("f"), "IF(F42=\"\",\"\",F42-D42)");
    // The verdict stays blank until all four readings of the point are in, and then compares two
    // values rounded to four places.
    EXPECT_STREQ(sheet->Cell("J689").child_value("f"), "IF(COUNTA(F689:F692)<4,\"\",IF(ISERROR(H689),\"Негоден\","
                                                       "IF(ROUND(H689,4)<=ROUND(I689,4),\"Годен\",\"Негоден\")))");
    EXPECT_NE(std::string(sheet->Cell("B709").child_value("f")).find("SUMPRODUCT((J698:J707=\"Годен\")*1)=162"),
              std::string::npos)
        << sheet->Cell("B709").child_value("f");
    EXPECT_NE(std::string(entries["xl/workbook.xml"]).find("$A$1:$I$712"), std::string::npos);
}

TEST_F(WorkbookTest, StartMakesNamedCopyWithFactoryNumberAndDate)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    EXPECT_TRUE(wb.IsOpen());
    EXPECT_EQ(wb.WorkbookPath(), home.filePath(QStringLiteral("Поверки/TROM-100 №1234 20.12.2026.xlsx")));
    ASSERT_TRUE(QFile::exists(wb.WorkbookPath()));

    // The file is read straight after the start, without waiting for the writer: it must already
    // be complete under its final name.
    auto saved = SavedSheet(wb.WorkbookPath());
    auto tmpl = TemplateSheet();
    // An inlineStr cell carries its text itself, so the number needs no entry in the workbook's
    // shared strings.
    EXPECT_STREQ(saved->Cell("C10").attribute("t").value(), "inlineStr");
    EXPECT_EQ(saved->InlineText("C10"), "1234");
    EXPECT_EQ(saved->InlineText("G710"), "20.12.2026");
    // Filling a cell must not drop its formatting, so the style is compared with the template's.
    EXPECT_EQ(saved->Style("C10"), tmpl->Style("C10"));
    EXPECT_EQ(saved->Style("G710"), tmpl->Style("G710"));
    EXPECT_EQ(saved->InlineText("G711"), "20.12.2026") << "the printed date line";
    EXPECT_EQ(saved->Style("G711"), tmpl->Style("G711"));
    // In a footer &L, &C and &R open the left, centre and right parts, while &P and &N print the
    // page number and the page count.
    EXPECT_STREQ(saved->doc.child("worksheet").child("headerFooter").child_value("oddFooter"),
                 "&LTROM-100 №1234&CДата поверки: 20.12.2026&Rстр. &P из &N");

    // The document says what it is, who made it and when.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    pugi::xml_document core;
    ASSERT_TRUE(core.load_string(ReadZipEntries(wb.WorkbookPath())["docProps/core.xml"].c_str()));
    pugi::xml_node props = core.document_element();
    EXPECT_STREQ(props.child_value("dc:title"), "Протокол поверки TROM-100 №1234");
    EXPECT_STREQ(props.child_value("dc:creator"), "Trimbench");
    EXPECT_STREQ(props.child_value("cp:lastModifiedBy"), "Trimbench");
    for (const char* t : {"dcterms:created", "dcterms:modified"}) {
        // The time must lie between one minute before the check and now, so a local time marked as
        // UTC would fail in any zone with an offset.
        const QDateTime at = QDateTime::fromString(QString::fromUtf8(props.child_value(t)), Qt::ISODate);
        EXPECT_TRUE(at.isValid() && at >= before && at <= QDateTime::currentDateTimeUtc())
            << t << ": " << props.child_value(t);
        EXPECT_STREQ(props.child(t).attribute("xsi:type").value(), "dcterms:W3CDTF") << t;
    }
    // Nothing else in the folder once the writer has synced it: no temporary file is left behind.
    EXPECT_TRUE(wb.WaitForSaves());
    // The whole list is compared, so a leftover under any name shows.
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("TROM-100 №1234 20.12.2026.xlsx")});
}

// The AI rows are counted in two ways: the writes move one counter along as a run does, while the
// expectations compute each row from range, channel, point and reading. A slip in either one
// breaks the comparison.
TEST_F(WorkbookTest, EveryValueLandsInItsCellAndNothingElseChanges)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(77, kDay, kRussian), VerificationWorkbook::StartResult::Started);

    // The run's order: AO1 and AO2 with the advanced point index 2..6, then the
    // AI ranges with the row counter moving on by one per reading and the gaps.
    std::map<std::string, double> expected;
    for (int n = 1; n <= 2; ++n)
        for (int p = 2; p <= 6; ++p) {
            double mean = AoMean(n, p);
            EXPECT_TRUE(wb.WriteAoResult(n, p, mean));
            // Index 2 belongs to the first cell of an output, so n = 2 with p = 6 gives 697 + 5 +
            // 5 = 707.
            expected[Ref('E', 697 + 5 * (n - 1) + (p - 1))] = mean;
        }
    int row = 42;
    const int gaps[4] = {3, 5, 3, 0};
    for (int r = 0; r < 4; ++r) {
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i)
                for (int j = 1; j <= 4; ++j) {
                    EXPECT_TRUE(wb.WriteAiReading(row++, Tagged(r, c, i, j)));
                    // For r = 3, c = 8, i = 5, j = 4 the row is 533 + 140 + 16 + 3 = 692.
                    expected[Ref('F', kBlockBase[r] + 20 * (c - 1) + 4 * (i - 1) + (j - 1))] = Tagged(r, c, i, j);
                }
        // After the first range the counter stands at 202, and the gap of 3 takes it to 205, the
        // base of the next block.
        row += gaps[r];
    }
    // The map is keyed by cell, so two values aimed at one cell would leave fewer than 10 + 640
    // entries.
    ASSERT_EQ(expected.size(), 650u);
    EXPECT_TRUE(wb.CloseWorkbook());
    EXPECT_FALSE(wb.IsOpen());

    auto saved = SavedSheet(wb.WorkbookPath());
    auto tmpl = TemplateSheet();
    for (const auto& [ref, value] : expected) {
        pugi::xml_node c = saved->Cell(ref);
        ASSERT_TRUE(c) << ref;
        // A cell without the t attribute is numeric, which the formulas need to calculate with it.
        EXPECT_FALSE(c.attribute("t")) << ref << " must be a number";
        // Exact equality is meant: the text in the file must give back the very same double.
        EXPECT_EQ(Num(saved->Value(ref)), value) << ref;
        EXPECT_EQ(saved->Style(ref), tmpl->Style(ref)) << ref;
    }
    EXPECT_EQ(Num(saved->Value("E707")), AoMean(2, 6)) << "AO2 at 20 mA";
    EXPECT_EQ(Num(saved->Value("F692")), Tagged(3, 8, 5, 4)) << "AI8, -5..5 V, last reading";

    // Every other cell is the template's, formulas without cached results.
    std::set<std::string> written{"C10", "G710", "G711"};
    // The cells already in the set hold the factory number and the dates, which the start itself
    // fills in.
    for (const auto& e : expected)
        written.insert(e.first);
    // Walks the template and not the saved sheet, so a cell lost in saving is noticed. The
    // comparison of sizes after the loop catches cells that were added.
    for (const auto& [ref, c] : tmpl->byRef) {
        if (written.count(ref))
            continue;
        pugi::xml_node s = saved->Cell(ref);
        ASSERT_TRUE(s) << ref;
        EXPECT_EQ(saved->Style(ref), tmpl->Style(ref)) << ref;
        if (c.child("f")) {
            EXPECT_STREQ(s.child_value("f"), c.child_value("f")) << ref;
            // A cached result would not match the new readings. The formulas are therefore stored
            // without one, and fullCalcOnLoad, checked at the end, has them computed when the file
            // is opened.
            EXPECT_FALSE(s.child("v")) << ref << " keeps a cached result";
        } else {
            EXPECT_EQ(saved->Value(ref), tmpl->Value(ref)) << ref;
            EXPECT_STREQ(s.attribute("t").value(), c.attribute("t").value()) << ref;
        }
    }
    EXPECT_EQ(saved->byRef.size(), tmpl->byRef.size());

    auto entries = ReadZipEntries(wb.WorkbookPath());
    pugi::xml_document workbook;
    ASSERT_TRUE(workbook.load_string(entries["xl/workbook.xml"].c_str()));
    EXPECT_TRUE(workbook.child("workbook").child("calcPr").attribute("fullCalcOnLoad").as_bool());
}

TEST_F(WorkbookTest, FileOnDiskHoldsEveryCompletedPoint)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(5, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    const QString path = wb.WorkbookPath();

    // Nothing is closed here: what is checked is only what a killed program
    // leaves once the writer has synced the points handed to it.
    ASSERT_TRUE(wb.WriteAoResult(1, 2, 4.004));
    ASSERT_TRUE(wb.WaitForSaves());
    EXPECT_EQ(SavedSheet(path)->Value("E698"), "4.004");

    // Gathers every reading so far, so each pass also shows that a later save kept the earlier
    // points.
    std::vector<std::pair<int, double>> done;
    for (int point = 0; point < 3; ++point) {
        for (int j = 0; j < 4; ++j) {
            // The first three points of AI1: point 2 with j = 3 lands in row 42 + 8 + 3 = 53.
            int row = 42 + point * 4 + j;
            double v = 4.0 * (point + 1) + j * 0.001;
            ASSERT_TRUE(wb.WriteAiReading(row, v));
            done.emplace_back(row, v);
        }
        ASSERT_TRUE(wb.WaitForSaves());
        auto disk = SavedSheet(path);
        for (const auto& [row, v] : done)
            EXPECT_EQ(Num(disk->Value(Ref('F', row))), v) << "row " << row << " after point " << point + 1;
        EXPECT_EQ(disk->Value("E698"), "4.004");
    }
    EXPECT_EQ(FolderEntries().size(), 1) << FolderEntries().join(", ").toStdString();
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(WorkbookTest, MissingWorkbookFolderIsCreated)
{
    ASSERT_FALSE(QDir(Folder()).exists());
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    EXPECT_TRUE(QFile::exists(wb.WorkbookPath()));
}

// The start makes the protocol folder but not the program folder above it, so a wrong path ends in
// a failure and not in a stray directory tree.
TEST_F(WorkbookTest, MissingProgramFolderFailsWithoutMakingIt)
{
    const QString gone = home.filePath(QStringLiteral("gone"));
    VerificationWorkbook wb(gone);
    auto result = wb.StartWorkbook(1234, kDay, kRussian);
    EXPECT_EQ(result, VerificationWorkbook::StartResult::FileNotCreated);
    EXPECT_EQ(VerificationWorkbook::FailureText(result), QStringLiteral("Не удалось создать файл Excel."));
    EXPECT_FALSE(QDir(gone).exists());
    EXPECT_FALSE(wb.IsOpen());
    EXPECT_FALSE(wb.LastError().isEmpty());
}

// The name is made of the number and the date alone, so a second run on that day lands on the same
// file and has to begin from the bare template.
TEST_F(WorkbookTest, SecondVerificationOnTheSameDayReplacesTheFirst)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    const QString first = wb.WorkbookPath();
    // Rows 42 to 45 are one whole point. Together with the AO value they give the second start
    // something to wipe.
    for (int row = 42; row < 46; ++row)
        wb.WriteAiReading(row, 4.001);
    wb.WriteAoResult(2, 6, 19.99);
    ASSERT_TRUE(wb.CloseWorkbook());
    ASSERT_EQ(SavedSheet(first)->Value("F42"), "4.001");
    // What a run killed in the middle of a save leaves, and a file of the operator's.
    const QString name = QFileInfo(first).fileName();
    for (const QString& other :
         {QStringLiteral(".") + name + QStringLiteral(".4242-7.tmp"), QStringLiteral("notes.txt")}) {
        QFile f(QDir(Folder()).filePath(other));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // The same object is started again after its close, and none of its earlier cells may carry
    // over.
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    EXPECT_EQ(wb.WorkbookPath(), first);
    auto saved = SavedSheet(first);
    EXPECT_EQ(saved->Value("F42"), "") << "a fresh template copy";
    EXPECT_EQ(saved->Value("E707"), "");
    EXPECT_EQ(saved->InlineText("C10"), "1234");
    EXPECT_TRUE(wb.WaitForSaves());
    // The stray temporary file is gone and the operator's file stays. The outer parentheses keep
    // the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(FolderEntries(), (QStringList{name, QStringLiteral("notes.txt")}));
}

// A second instance saving a protocol of the same name holds its temporary
// file locked while it writes (flock(1) stands in for it here); the start's
// clean-up takes only what a killed program left.
TEST_F(WorkbookTest, StartRemovesLeftoverTemporariesButNotOneAnotherProgramIsWriting)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    ASSERT_TRUE(wb.CloseWorkbook());
    const QString name = QFileInfo(wb.WorkbookPath()).fileName();
    const QDir folder(Folder());

    struct Case {
        QString live, stale;
    };
    // Two shapes of temporary name are tried, each with one file that is locked and one that is
    // not.
    const Case cases[] = {
        {name + QStringLiteral(".Ab12Cd"), name + QStringLiteral(".zZ9yY8")},
        {QStringLiteral(".") + name + QStringLiteral(".777-1.tmp"),
         QStringLiteral(".") + name + QStringLiteral(".778-1.tmp")},
    };
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const Case& c : cases) {
        auto writer = std::make_unique<QProcess>();
        writer->setProgram(QStringLiteral("flock"));
        // -o: only flock(1) holds the lock, so killing it lets go; the shell
        // ends when its input closes.
        writer->setArguments({QStringLiteral("-x"), QStringLiteral("-o"), folder.filePath(c.live), QStringLiteral("sh"),
                              QStringLiteral("-c"), QStringLiteral("echo locked; read line")});
        writer->start();
        ASSERT_TRUE(writer->waitForStarted(5000)) << writer->errorString().toStdString();
        ASSERT_TRUE(writer->waitForReadyRead(10000)) << "flock(1) took no lock";
        // The shell prints this only after flock has taken the lock, so from here on the file is
        // held.
        ASSERT_EQ(writer->readAllStandardOutput(), QByteArray("locked\n"));
        writers.push_back(std::move(writer));
        QFile stale(folder.filePath(c.stale));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }

    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    EXPECT_TRUE(wb.WaitForSaves());
    // Within a case the two names have the same shape, so the lock alone decides which file stays.
    for (const Case& c : cases) {
        EXPECT_TRUE(folder.exists(c.live)) << c.live.toStdString() << " is being written";
        EXPECT_FALSE(folder.exists(c.stale)) << c.stale.toStdString() << " is left over";
    }
    for (auto& writer : writers) {
        // Killing flock releases the lock, and closing the input lets its shell end as well.
        writer->kill();
        writer->closeWriteChannel();
        EXPECT_TRUE(writer->waitForFinished(5000));
    }
    // Once its writer is gone, a temporary file is a leftover like any other.
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    EXPECT_TRUE(wb.WaitForSaves());
    EXPECT_EQ(FolderEntries(), QStringList{name}) << FolderEntries().join(", ").toStdString();
}

// LibreOffice keeps ".~lock.<name>#" beside a document it has open (here as it
// writes it); replacing the protocol under it would be undone by its next save.
TEST_F(WorkbookTest, ProtocolOpenInASpreadsheetProgramIsLeftAlone)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    wb.WriteAoResult(1, 2, 4.004);
    ASSERT_TRUE(wb.CloseWorkbook());
    const QString path = wb.WorkbookPath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Kept to show that the refused start did not rewrite the protocol, not even with the same
    // cells.
    const QByteArray before = file.readAll();
    file.close();

    const QString lock = VerificationWorkbook::LockFileOf(path);
    // The lock's name wraps the whole file name, extension included, and the lock lies in the same
    // folder.
    EXPECT_EQ(lock, QDir(Folder()).filePath(QStringLiteral(".~lock.TROM-100 №1234 20.12.2026.xlsx#")));
    QFile lockFile(lock);
    ASSERT_TRUE(lockFile.open(QIODevice::WriteOnly));
    lockFile.write(",metrolog,bench-pc,20.12.2026 10:15,file:///home/metrolog/.config/libreoffice/4;");
    lockFile.close();

    const auto result = wb.StartWorkbook(1234, kDay, kRussian);
    EXPECT_EQ(result, VerificationWorkbook::StartResult::FileNotCreated);
    EXPECT_EQ(VerificationWorkbook::FailureText(result), QStringLiteral("Не удалось создать файл Excel."));
    EXPECT_FALSE(wb.IsOpen());
    // The error names the lock file, which tells the reader what stands in the way.
    EXPECT_TRUE(wb.LastError().contains(lock)) << wb.LastError().toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before) << "the open protocol is untouched";
    file.close();

    // Another PLC's protocol is not locked by it.
    EXPECT_EQ(wb.StartWorkbook(1235, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    // Once the spreadsheet program lets it go, the protocol can be made again.
    ASSERT_TRUE(QFile::remove(lock));
    EXPECT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
}

// A slash separates folders in a path, so this date would turn the file name into nested folders.
// The start has to fail before anything is made under such a name.
TEST_F(WorkbookTest, DateThatCannotStandInAFileNameFailsWithoutSubFolder)
{
    VerificationWorkbook wb(home.path());
    // en_US writes the short date as 12/20/26.
    auto result = wb.StartWorkbook(1234, kDay, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(result, VerificationWorkbook::StartResult::FileNotCreated);
    EXPECT_EQ(VerificationWorkbook::FailureText(result), QStringLiteral("Не удалось создать файл Excel."));
    EXPECT_FALSE(wb.IsOpen());
    // A failed start leaves no path behind, and with no workbook open a write throws, so a reading
    // cannot vanish unnoticed.
    EXPECT_TRUE(wb.WorkbookPath().isEmpty());
    EXPECT_TRUE(FolderEntries().isEmpty()) << FolderEntries().join(", ").toStdString();
    EXPECT_THROW(wb.WriteAiReading(42, 1.0), std::logic_error);
}

TEST_F(WorkbookTest, UnwritableWorkbookFolderFails)
{
    // A plain file where the folder should be: fails for any user, root included.
    QFile blocker(Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    VerificationWorkbook wb(home.path());
    EXPECT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::FileNotCreated);
    // The message must say which protocol could not be made.
    EXPECT_TRUE(wb.LastError().contains(QStringLiteral("TROM-100 №1234"))) << wb.LastError().toStdString();
}

// The template is tried before the disk is touched, which is why not even the folder exists
// afterwards. This cause has a result and a text of its own.
TEST_F(WorkbookTest, UnusableTemplateIsTheSpreadsheetFailureAndMakesNothing)
{
    VerificationWorkbook wb(home.path(), QByteArray("not a workbook"));
    auto result = wb.StartWorkbook(1234, kDay, kRussian);
    EXPECT_EQ(result, VerificationWorkbook::StartResult::SpreadsheetUnavailable);
    EXPECT_EQ(VerificationWorkbook::FailureText(result), QStringLiteral("Не удалось связаться с сервером Excel."));
    EXPECT_FALSE(QDir(Folder()).exists());
    EXPECT_FALSE(wb.IsOpen());
}

TEST_F(WorkbookTest, FailedSaveIsReportedOnceAndNothingIsLostWhenTheDiskComesBack)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    ASSERT_TRUE(wb.WaitForSaves()) << "the start's own save is written first";
    // The start's save is finished by now. Left pending, it could make the folder again or fail by
    // itself and blur what the test shows.
    ASSERT_TRUE(QDir(Folder()).removeRecursively());
    // A plain file where the folder should be: fails for any user, root included.
    QFile blocker(Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The result is left unchecked because the writer works in the background and may not have
    // failed yet when this call returns.
    wb.WriteAoResult(1, 2, 4.001);
    EXPECT_FALSE(wb.WaitForSaves());
    // WaitForSaves has collected the failure by now, so the write reports it at once. The value is
    // kept all the same and turns up in E699 at the end.
    EXPECT_FALSE(wb.WriteAoResult(1, 3, 8.002)) << "the saves are known to fail";
    EXPECT_FALSE(wb.WaitForSaves());
    ASSERT_EQ(reports.size(), 1) << "one report per failing stretch, not one per point";
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Не удалось сохранить файл поверки: ")));
    EXPECT_TRUE(reports[0].contains(wb.WorkbookPath())) << reports[0].toStdString();

    ASSERT_TRUE(blocker.remove()); // the next save makes the folder again
    // One good save is enough: it carries all the cells filled so far, so the two points whose
    // saves failed come along with it.
    wb.WriteAoResult(1, 4, 12.003);
    EXPECT_TRUE(wb.WaitForSaves());
    auto saved = SavedSheet(wb.WorkbookPath());
    EXPECT_EQ(saved->Value("E698"), "4.001");
    EXPECT_EQ(saved->Value("E699"), "8.002");
    EXPECT_EQ(saved->Value("E700"), "12.003");
    EXPECT_EQ(saved->InlineText("C10"), "1234");
}

// The folder deleted during the run is made again by the next save.
TEST_F(WorkbookTest, FolderDeletedDuringTheRunIsMadeAgainByTheNextSave)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    EXPECT_TRUE(wb.WriteAoResult(1, 2, 4.001));
    ASSERT_TRUE(wb.WaitForSaves());
    ASSERT_TRUE(QDir(Folder()).removeRecursively());
    // The write can answer true, because the last save that finished was good and no failure is
    // known.
    EXPECT_TRUE(wb.WriteAoResult(1, 3, 8.002));
    EXPECT_TRUE(reports.isEmpty()) << reports.join("|").toStdString();
    // The close waits for the pending save, and its result tells whether the workbook reached its
    // place.
    EXPECT_TRUE(wb.CloseWorkbook());
    auto saved = SavedSheet(wb.WorkbookPath());
    EXPECT_EQ(saved->Value("E698"), "4.001");
    EXPECT_EQ(saved->Value("E699"), "8.002");
}

// When the last save cannot reach the workbook's place, the readings go to a
// copy next to the folder (or in the temporary folder), which it names.
TEST_F(WorkbookTest, FailedFinalSaveKeepsTheReadingsInACopyElsewhere)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    EXPECT_TRUE(wb.WriteAoResult(1, 2, 4.001));
    ASSERT_TRUE(wb.WaitForSaves());
    ASSERT_TRUE(QDir(Folder()).removeRecursively());
    QFile blocker(Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A single reading does not complete a point, yet the close must still bring it into the copy.
    wb.WriteAiReading(42, 12.5);
    // False means that the workbook's own place was not reached; FallbackPath then tells where the
    // readings went.
    EXPECT_FALSE(wb.CloseWorkbook());
    EXPECT_FALSE(wb.IsOpen());
    const QString copy = wb.FallbackPath();
    ASSERT_FALSE(copy.isEmpty());
    // The program folder can still be written to, so the copy lies there, beside the blocked name.
    EXPECT_EQ(QFileInfo(copy).absolutePath(), QDir(home.path()).absolutePath());
    EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(QStringLiteral("TROM-100 №1234"))) << copy.toStdString();
    auto saved = SavedSheet(copy);
    EXPECT_EQ(saved->Value("E698"), "4.001");
    EXPECT_EQ(saved->Value("F42"), "12.5");
    EXPECT_FALSE(QFileInfo::exists(wb.WorkbookPath()));
}

// The window's thread hands the saves over; the writer's results come back to
// it through the event loop, and a failure is reported there.
TEST_F(WorkbookTest, WriterFailureIsReportedOnTheWindowsThread)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    ASSERT_TRUE(wb.WaitForSaves());
    ASSERT_TRUE(QDir(Folder()).removeRecursively());
    // A plain file where the folder should be: a missing folder is made again.
    QFile blocker(Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QThread* reportedOn = nullptr;
    // Takes the place of the fixture's handler for this test, in order to record the thread as
    // well as the message.
    platform::AppEvents::SetHandler([&](const QString& m) {
        reports << m;
        reportedOn = QThread::currentThread();
    });
    wb.WriteAoResult(1, 2, 4.001);
    QElapsedTimer waited;
    waited.start();
    // WaitForSaves is avoided here because the report has to come through the event loop alone.
    // The time limit ends the loop if none comes, and the size check then fails.
    while (reports.isEmpty() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reportedOn, QCoreApplication::instance()->thread());
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Не удалось сохранить файл поверки: ")));
    // The closing save fails as well, and the window's thread knows it.
    EXPECT_FALSE(wb.CloseWorkbook());
    EXPECT_EQ(reports.size(), 1) << "still the same failing stretch";
}

// Saves handed over faster than the disk takes them: the file ends up with
// every value, and a workbook let go with saves still waiting writes them first.
TEST_F(WorkbookTest, SavesHandedOverInABurstAllReachTheFile)
{
    // Declared outside the block because the file is read after the workbook object is gone.
    QString path;
    {
        // The block ends without a close or a wait, so the destructor has to finish the saves that
        // are still queued.
        VerificationWorkbook wb(home.path());
        ASSERT_EQ(wb.StartWorkbook(77, kDay, kRussian), VerificationWorkbook::StartResult::Started);
        path = wb.WorkbookPath();
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i)
                for (int j = 1; j <= 4; ++j)
                    wb.WriteAiReading(VerificationWorkbook::AiRow(0, c, i, j), Tagged(0, c, i, j));
        wb.WriteAoResult(2, 6, 19.998);
    }
    auto saved = SavedSheet(path);
    for (int c = 1; c <= 8; ++c)
        for (int i = 1; i <= 5; ++i)
            for (int j = 1; j <= 4; ++j) {
                const int row = VerificationWorkbook::AiRow(0, c, i, j);
                EXPECT_EQ(Num(saved->Value(Ref('F', row))), Tagged(0, c, i, j)) << "row " << row;
            }
    EXPECT_EQ(saved->Value("E707"), "19.998");
    EXPECT_EQ(saved->InlineText("C10"), "77");
    EXPECT_EQ(FolderEntries().size(), 1) << FolderEntries().join(", ").toStdString();
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(WorkbookTest, WritesOutsideTheCellMapAreRefused)
{
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    // Rows 41 and 693 lie just outside the whole area. The others are the first and last rows of
    // the three gaps between the blocks: 202 to 204, 365 to 369 and 530 to 532.
    for (int row : {41, 202, 204, 365, 369, 530, 532, 693})
        EXPECT_THROW(wb.WriteAiReading(row, 1.0), std::out_of_range) << row;
    EXPECT_THROW(wb.WriteAoResult(3, 2, 1.0), std::out_of_range);
    // By the row formula, index 7 of output 1 would be row 703, which is the first cell of output
    // 2. An unchecked index would overwrite a good value there.
    EXPECT_THROW(wb.WriteAoResult(1, 7, 1.0), std::out_of_range);
    // Indexes begin at 2, so 1 would point to row 697, above the first result.
    EXPECT_THROW(wb.WriteAoResult(1, 1, 1.0), std::out_of_range);
}

// One factory number and locale with the file name they must give.
struct NameCase {
    uint32_t number;
    QLocale locale;
    QString expected; // empty: no file name can be made
};

// The name depends only on number, day and locale, so no folder or fixture is needed here.
TEST(WorkbookFileNameTest, NumberAndShortDateOfTheLocale)
{
    // Dots and dashes can stand in a file name, so the Russian and Dutch dates work, while the
    // slashes of the US and French dates give an empty result. 4294967295 is the largest unsigned
    // 32-bit number and must not turn negative.
    const NameCase cases[] = {
        {1234, kRussian, QStringLiteral("TROM-100 №1234 20.12.2026.xlsx")},
        {4294967295u, kRussian, QStringLiteral("TROM-100 №4294967295 20.12.2026.xlsx")},
        {0, QLocale(QLocale::Dutch, QLocale::Netherlands), QStringLiteral("TROM-100 №0 20-12-2026.xlsx")},
        {1234, QLocale(QLocale::English, QLocale::UnitedStates), QString()},
        {1234, QLocale(QLocale::French, QLocale::France), QString()},
    };
    // EXPECT lets the remaining cases run after one has failed, and the locale's name in the
    // message tells them apart.
    for (const NameCase& c : cases)
        EXPECT_EQ(VerificationWorkbook::WorkbookFileName(c.number, kDay, c.locale), c.expected)
            << c.locale.name().toStdString();
}

} // namespace
