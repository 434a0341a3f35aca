// Number texts, name rules, the CSV code page, the table view and the
// calibration-file codec, without a window.

#include "ctrlpanel/calibration_file.h"
#include "ctrlpanel/calibration_view.h"
#include "ctrlpanel/panel_files.h"
#include "ctrlpanel/panel_texts.h"
#include "platform/convert.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <gtest/gtest.h>

namespace {

// Pins down the exact texts and bytes the panel shows and stores, with the locale passed in so
// that results do not depend on the machine. Numbers pass through three forms: the table's floats,
// the texts on screen in the user's locale, and the file's numbers with a decimal point. The
// calibration tests follow that path in both directions, from texts to document and back, and one
// sample document serves as the expected export. Faulty documents are made by damaging copies of
// that sample, so an edit to it affects both groups.
const QLocale kRu(QLocale::Russian, QLocale::Russia);
const QLocale kC = QLocale::c();

TEST(PanelTexts, ReadingsCarryFiveDecimalsTheLocaleSeparatorAndTheUnitOfTheirMode)
{
    struct Case {
        double value;
        int mode;
        const QLocale* locale;
        // Modes 0 and 1 give volts, 2 and 3 milliamperes, and so does 7. The value is rounded to
        // five decimals, so 12.345678 ends in 68. The unit does not depend on the locale.
        const char* expected;
    } cases[] = {
        {-0.5, 1, &kRu, "-0,50000 В"},
        {12.345678, 3, &kRu, "12,34568 мА"},
        {-0.5, 1, &kC, "-0.50000 В"},
        {12.345678, 3, &kC, "12.34568 мА"},
        {4, 2, &kRu, "4,00000 мА"},
        {1.5, 0, &kRu, "1,50000 В"},
        // Modes outside the list fall under the numeric rule.
        {1, 7, &kRu, "1,00000 мА"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panel_texts::AiReadingText(c.value, c.mode, *c.locale), QString::fromUtf8(c.expected))
            << c.value << " mode " << c.mode;
}

TEST(PanelTexts, FileNumbersUseTheGeneralFormatWithPointAndPlainExponent)
{
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {1.0, "1"},
        {0.0, "0"},
        {-0.0, "0"},
        {0.99876, "0.99876"},
        {-0.5, "-0.5"},
        {0.05, "0.05"},
        {1e-5, "1E-5"},
        {-2.5e-7, "-2.5E-7"},
        {1e20, "1E20"},
        {12.34568, "12.34568"},
        {123456.789, "123456.789"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panel_texts::FileNumber(c.value), QString::fromLatin1(c.expected)) << c.value;
    // The same general format with the locale's separator, used for shifts on screen; unlike
    // readings it adds no trailing zeros.
    EXPECT_EQ(panel_texts::GeneralNumberText(0.05, kRu), QStringLiteral("0,05"));
    EXPECT_EQ(panel_texts::GeneralNumberText(0, kRu), QStringLiteral("0"));
    EXPECT_EQ(panel_texts::GeneralNumberText(-1.25, kC), QStringLiteral("-1.25"));
}

TEST(PanelTexts, ExtensionIsAppendedUnlessTheNameAlreadyEndsInItInAnyCase)
{
    struct Case {
        const char* name;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"/tmp/calib", ".tromcal", "/tmp/calib.tromcal"},
        {"/tmp/CALIB.TROMCAL", ".tromcal", "/tmp/CALIB.TROMCAL"},
        {"/tmp/a.b", ".tromcal", "/tmp/a.b.tromcal"},
        {"/tmp/dir.tromcal/calib", ".tromcal", "/tmp/dir.tromcal/calib.tromcal"},
        {"/tmp/calib.tromcal.bak", ".tromcal", "/tmp/calib.tromcal.bak.tromcal"},
        {"/tmp/log", ".csv", "/tmp/log.csv"},
        {"/tmp/log.CsV", ".csv", "/tmp/log.CsV"},
        {"/tmp/log.csv.txt", ".csv", "/tmp/log.csv.txt.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panel_texts::WithExtension(QString::fromUtf8(c.name), QString::fromUtf8(c.ext)),
                  QString::fromUtf8(c.expected));
}

TEST(PanelTexts, ProposedNamesCarryTheFactoryNumberAndTheDate)
{
    // The 59 seconds are dropped, not rounded up, so the name says 09-07.
    const QDateTime at(QDate(2024, 3, 5), QTime(9, 7, 59));
    EXPECT_EQ(panel_texts::ProposedFileName(QStringLiteral("rec"), QStringLiteral("1234"), QStringLiteral("csv"), at),
              QStringLiteral("rec_1234_2024-03-05_09-07.csv"));
    // Before the PLC said who it is the panel shows "Н.П.".
    EXPECT_EQ(
        panel_texts::ProposedFileName(QStringLiteral("calib"), QStringLiteral("Н.П."), QStringLiteral("tromcal"), at),
        QStringLiteral("calib_0_2024-03-05_09-07.tromcal"));
}

TEST(Cp1251, EveryAssignedByteOfTheCodePageRoundTripsAsTheSystemCodecSeesIt)
{
    QStringDecoder decoder("windows-1251");
    if (!decoder.isValid())
        GTEST_SKIP() << "no system codec for Windows-1251 to compare with";
    for (int b = 0x20; b <= 0xFF; ++b) {
        // 0x98 is unassigned in Windows-1251 and 0x7F is a control character, so neither is part
        // of the comparison.
        if (b == 0x98 || b == 0x7F)
            continue;
        const char byte = static_cast<char>(b);
        const QString text = decoder.decode(QByteArray(1, byte));
        // One byte must decode to one UTF-16 unit before encoding it back means anything.
        ASSERT_EQ(text.size(), 1) << std::hex << b;
        EXPECT_EQ(panel_files::EncodeCp1251(text), QByteArray(1, byte)) << std::hex << b;
    }
}

TEST(Cp1251, CsvLinesEndInCrLfWithoutByteOrderMarkAndUnmappableTextBecomesQuestionMarks)
{
    const QByteArray bytes =
        panel_files::CsvBytes({QStringLiteral("ООО \"ВЕЛТРА\""), QString(), QStringLiteral("4,00123;ё№;€✓")});
    const QByteArray expected =
        QByteArray("\xCE\xCE\xCE \"\xC2\xC5\xCB\xD2\xD0\xC0\"\r\n\r\n4,00123;\xB8\xB9;\x88?\r\n");
    // Compared as hex so that a failure shows the differing bytes legibly.
    EXPECT_EQ(bytes.toHex(' '), expected.toHex(' '));
}

TEST(CalibrationView, ShownTextIsWhatIsTakenBackNotTheUnroundedValue)
{
    CalibrationTable table;
    // Differs from 1 by less than half of the fifth decimal, so it is shown as "1,00000" and is
    // taken back as exactly 1.
    table.CurrentCoef[0] = 1.0000049f;
    table.VoltageCoef[7] = 0.99876f;
    table.Ao1Shift = -0.05f;
    const CalibrationTexts ru = FormatCalibrationTable(table, kRu);
    EXPECT_EQ(ru.Current[0], QStringLiteral("1,00000"));
    EXPECT_EQ(ru.Voltage[7], QStringLiteral("0,99876"));
    EXPECT_EQ(ru.Ao1Shift, QStringLiteral("-0,05000"));
    EXPECT_EQ(ru.Ao2Shift, QStringLiteral("0,00000"));
    EXPECT_EQ(FormatCalibrationTable(table, kC).Current[0], QStringLiteral("1.00000"));

    CalibrationTable back;
    // A fresh table already holds 1 for its coefficients, so another value is set first to prove
    // that the text really was stored.
    back.CurrentCoef[0] = 7;
    TakeCalibrationTexts(ru, back, kRu);
    EXPECT_EQ(back.CurrentCoef[0], 1.0f);
    EXPECT_EQ(back.VoltageCoef[7], 0.99876f);
    EXPECT_EQ(back.Ao1Shift, -0.05f);
}

TEST(CalibrationView, ABadCellStopsTakingWithTheRowsBeforeItAlreadyStored)
{
    CalibrationTexts t = FormatCalibrationTable(CalibrationTable::Neutral(), kC);
    t.Current[0] = QStringLiteral("2.5");
    t.Voltage[0] = QStringLiteral("3.5");
    // Rows are taken in order, and within a row the current comes before the voltage. Row 0 is
    // therefore stored completely, while the failure here also keeps 4.5 from reaching
    // VoltageCoef[1].
    t.Current[1] = QStringLiteral("abc");
    t.Voltage[1] = QStringLiteral("4.5");
    CalibrationTable table;
    EXPECT_THROW(TakeCalibrationTexts(t, table, kC), platform::EConvertError);
    EXPECT_EQ(table.CurrentCoef[0], 2.5f);
    EXPECT_EQ(table.VoltageCoef[0], 3.5f);
    // Still the default of a new table. Nothing is rolled back on failure, so a caller that needs
    // all or nothing must take the texts into a temporary table.
    EXPECT_EQ(table.VoltageCoef[1], 1.0f);
}

// Screen texts with decimal commas that match kSampleDocument: "0,99876" is Port2 of the currents
// and "1,02000" is Port8 of the voltages, written as 1.02. Change both together.
CalibrationTexts SampleTexts()
{
    CalibrationTexts t;
    for (int r = 0; r < 8; ++r) {
        t.Current[r] = QStringLiteral("1,00000");
        t.Voltage[r] = QStringLiteral("1,00000");
    }
    t.Current[1] = QStringLiteral("0,99876");
    t.Voltage[7] = QStringLiteral("1,02000");
    t.Ao1Shift = QStringLiteral("0");
    t.Ao2Shift = QStringLiteral("-0,05000");
    return t;
}

// Compared character for character, so the indentation, the attribute order and the final line
// break all count. The opening parenthesis is followed directly by the XML declaration because
// nothing may stand in front of it.
const char* const kSampleDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<Trimbench TrimbencVersion="29">
  <TROM100x Firmware="1.3.0.12" FactoryNumber="12345">
    <AI-Current>
      <Port1>1</Port1>
      <Port2>0.99876</Port2>
      <Port3>1</Port3>
      <Port4>1</Port4>
      <Port5>1</Port5>
      <Port6>1</Port6>
      <Port7>1</Port7>
      <Port8>1</Port8>
    </AI-Current>
    <AI-Voltage>
      <Port1>1</Port1>
      <Port2>1</Port2>
      <Port3>1</Port3>
      <Port4>1</Port4>
      <Port5>1</Port5>
      <Port6>1</Port6>
      <Port7>1</Port7>
      <Port8>1.02</Port8>
    </AI-Voltage>
    <AO1-Current>
      <LinearShift>0</LinearShift>
    </AO1-Current>
    <AO2-Current>
      <LinearShift>-0.05</LinearShift>
    </AO2-Current>
  </TROM100x>
</Trimbench>
)";

TEST(CalibrationFile, ExportWritesTheDocumentExactly)
{
    const QByteArray doc =
        calibration_file::Write(QStringLiteral("1.3.0.12"), QStringLiteral("12345"), SampleTexts(), kRu);
    EXPECT_EQ(QString::fromUtf8(doc), QString::fromUtf8(kSampleDocument));
}

TEST(CalibrationFile, ExportEscapesIdentityTextsAndKeepsCyrillicAsUtf8)
{
    const QByteArray doc = calibration_file::Write(QStringLiteral("Н.П."), QStringLiteral("a\"<&"), SampleTexts(), kRu);
    // Quotes, angle brackets and ampersands are escaped inside the attributes, while Cyrillic
    // letters are written as they are; reading the document back below must restore both.
    EXPECT_TRUE(doc.contains(QStringLiteral("Firmware=\"Н.П.\" FactoryNumber=\"a&quot;&lt;&amp;\"").toUtf8()));
    const calibration_file::ReadResult back = calibration_file::Read(doc);
    EXPECT_EQ(back.Values.Firmware, QStringLiteral("Н.П."));
    EXPECT_EQ(back.Values.FactoryNumber, QStringLiteral("a\"<&"));
}

TEST(CalibrationFile, ExportOfATextThatDoesNotConvertProducesNothing)
{
    CalibrationTexts t = SampleTexts();
    // One bad text in the middle of the table is enough: the call throws instead of returning a
    // document with a gap.
    t.Voltage[4] = QStringLiteral("1.0.0");
    EXPECT_THROW(calibration_file::Write(QStringLiteral("1.0.0.0"), QStringLiteral("1"), t, kRu),
                 platform::EConvertError);
}

TEST(CalibrationFile, ImportReadsValuesRegardlessOfWhitespaceAndByteOrderMark)
{
    const QByteArray compact =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><Trimbench TrimbencVersion=\"1\">"
        "<TROM100x FactoryNumber=\"777\" Firmware=\"2.0.0.1\"><AO2-Current><LinearShift> 1E-5 "
        "</LinearShift></AO2-Current><AO1-Current><LinearShift>0.05</LinearShift></AO1-Current>"
        "<AI-Voltage><Port8>2</Port8><Port7>7</Port7><Port6>6</Port6><Port5>5</Port5><Port4>4</Port4>"
        "<Port3>3</Port3><Port2>0.5</Port2><Port1>-1.25</Port1></AI-Voltage><AI-Current><Port1>0.99876"
        "</Port1><Port2>1</Port2><Port3>1</Port3><Port4>1</Port4><Port5>1</Port5><Port6>1</Port6>"
        "<Port7>1</Port7><Port8>1.000004</Port8></AI-Current></TROM100x></Trimbench>";
    const calibration_file::ReadResult r = calibration_file::Read(compact);
    ASSERT_TRUE(r.RootMatches);
    EXPECT_EQ(r.Values.FactoryNumber, QStringLiteral("777"));
    EXPECT_EQ(r.Values.Firmware, QStringLiteral("2.0.0.1"));
    EXPECT_DOUBLE_EQ(r.Values.Current[0], 0.99876);
    EXPECT_DOUBLE_EQ(r.Values.Voltage[0], -1.25);
    EXPECT_DOUBLE_EQ(r.Values.Voltage[7], 2);
    EXPECT_DOUBLE_EQ(r.Values.Ao1Shift, 0.05);
    // The spaces around the number in the document are ignored.
    EXPECT_DOUBLE_EQ(r.Values.Ao2Shift, 1e-5);

    const CalibrationTexts shown = calibration_file::ImportedTexts(r.Values, kRu);
    EXPECT_EQ(shown.Current[0], QStringLiteral("0,99876"));
    // Coefficients are shown with five decimals, so 1.000004 becomes "1,00000", while the shifts
    // below use the general format and can appear as "1E-5".
    EXPECT_EQ(shown.Current[7], QStringLiteral("1,00000"));
    EXPECT_EQ(shown.Voltage[1], QStringLiteral("0,50000"));
    EXPECT_EQ(shown.Ao1Shift, QStringLiteral("0,05"));
    EXPECT_EQ(shown.Ao2Shift, QStringLiteral("1E-5"));
}

TEST(CalibrationFile, ExportedDocumentReadsBackToTheShownValues)
{
    const QByteArray doc =
        calibration_file::Write(QStringLiteral("1.3.0.12"), QStringLiteral("12345"), SampleTexts(), kRu);
    const CalibrationTexts shown = calibration_file::ImportedTexts(calibration_file::Read(doc).Values, kRu);
    const CalibrationTexts sample = SampleTexts();
    EXPECT_EQ(shown.Current, sample.Current);
    EXPECT_EQ(shown.Voltage, sample.Voltage);
    EXPECT_EQ(shown.Ao1Shift, QStringLiteral("0"));
    // The sample had "-0,05000". The value survives the round trip but its trailing zeros do not,
    // so shifts cannot be compared with the sample texts as the coefficients are.
    EXPECT_EQ(shown.Ao2Shift, QStringLiteral("-0,05"));
}

TEST(CalibrationFile, AnotherRootIsReportedAsNotACalibrationFile)
{
    // Element names are case-sensitive, so a lower-case root is a foreign one. Such a document is
    // reported through RootMatches and does not throw, which lets the caller tell it apart from a
    // damaged calibration file.
    for (const char* doc : {"<trimbench TrimbencVersion=\"29\"><TROM100x/></trimbench>", "<Other/>"})
        EXPECT_FALSE(calibration_file::Read(doc).RootMatches) << doc;
}

// Removes the first match only, so Port5 disappears from the currents and stays in the voltages.
QByteArray Without(const char* what)
{
    QByteArray d(kSampleDocument);
    const qsizetype at = d.indexOf(what);
    // If the sample no longer contains the fragment, the check reports it here; otherwise a case
    // could fail for a reason that has nothing to do with its name.
    EXPECT_GE(at, 0) << what;
    return d.remove(at, qstrlen(what));
}

// Replaces every match, so renaming an element changes its opening and closing tags alike. The
// document stays well-formed and the case tests a missing element, not broken XML.
QByteArray Replaced(const char* what, const char* with)
{
    QByteArray d(kSampleDocument);
    EXPECT_TRUE(d.contains(what)) << what;
    return d.replace(what, with);
}

TEST(CalibrationFile, FaultyDocumentsAreRefusedWithAReason)
{
    // A wrong structure gives a file error, while a well-placed value that is not a number gives a
    // conversion error. The flag selects which of the two a case must raise.
    struct Case {
        const char* name;
        QByteArray document;
        bool conversion; // EConvertError rather than a file error
    } cases[] = {
        {"empty", QByteArray(), false},
        {"blank", QByteArray(" \n\t"), false},
        {"truncated", QByteArray(kSampleDocument).left(300), false},
        {"not XML", QByteArray("Port1;Port2\r\n1;1\r\n"), false},
        {"two roots", QByteArray(kSampleDocument) + "<Trimbench/>", false},
        {"no TROM100x", Replaced("TROM100x", "TROM200x"), false},
        {"no FactoryNumber", Replaced(" FactoryNumber=\"12345\"", ""), false},
        {"no Firmware", Replaced(" Firmware=\"1.3.0.12\"", ""), false},
        {"no AI-Voltage", Replaced("AI-Voltage", "AI-Volts"), false},
        {"no Port5", Without("      <Port5>1</Port5>\n"), false},
        {"no LinearShift", Replaced("<LinearShift>-0.05</LinearShift>", ""), false},
        {"comma decimal", Replaced("<Port2>0.99876</Port2>", "<Port2>0,99876</Port2>"), true},
        {"thousands separator", Replaced("<Port2>0.99876</Port2>", "<Port2>1,000.5</Port2>"), true},
        {"empty number", Replaced("<LinearShift>0</LinearShift>", "<LinearShift></LinearShift>"), true},
        {"not a number", Replaced("<Port2>0.99876</Port2>", "<Port2>nan</Port2>"), true},
        {"nested element as value", Replaced("<Port2>0.99876</Port2>", "<Port2><x>1</x></Port2>"), false},
        // Joined, the texts around the child would read as 5.5555e14.
        {"value split by a child", Replaced("<Port2>0.99876</Port2>", "<Port2>5.5555<t/>e14</Port2>"), false},
        {"shift split by a child", Replaced("<LinearShift>0</LinearShift>", "<LinearShift>0<b>.</b>5</LinearShift>"),
         false},
        {"undeclared entity", Replaced("<Port2>0.99876</Port2>", "<Port2>&one;</Port2>"), false},
    };
    for (const Case& c : cases) {
        // The exception types are checked separately because EXPECT_THROW takes the type at
        // compile time.
        if (c.conversion)
            EXPECT_THROW(calibration_file::Read(c.document), platform::EConvertError) << c.name;
        else
            EXPECT_THROW(calibration_file::Read(c.document), ECalibrationFileError) << c.name;
    }
}

TEST(CalibrationFile, DocumentsDeclaringADtdOrEntitiesAreRefusedWithoutExpandingAnything)
{
    // Cut at the root element, so that a document type declaration can be put between the XML
    // declaration and the root, where XML requires it.
    const QByteArray body(QByteArray(kSampleDocument).mid(QByteArray(kSampleDocument).indexOf("<Trimbench")));
    const QByteArray head("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // Runs from a bare declaration, through internal and external entities, to nested ones: there
    // a is 10 characters, b is ten times a and c is ten times b, so a single &c; would stand for
    // 1000 characters.
    const QByteArray cases[] = {
        head + "<!DOCTYPE Trimbench>\n" + body,
        head + "<!DOCTYPE Trimbench [<!ENTITY one \"1\">]>\n" +
            QByteArray(body).replace("<Port1>1</Port1>", "<Port1>&one;</Port1>"),
        head + "<!DOCTYPE Trimbench SYSTEM \"file:///etc/passwd\">\n" + body,
        head + "<!DOCTYPE Trimbench [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]>\n" +
            QByteArray(body).replace("12345", "&ext;"),
        head +
            "<!DOCTYPE Trimbench [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
            "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n" +
            QByteArray(body).replace("12345", "&c;"),
    };
    for (const QByteArray& doc : cases) {
        // The message is checked as well as the type, since an undeclared entity or a broken
        // document would raise the same exception for another reason.
        try {
            calibration_file::Read(doc);
            ADD_FAILURE() << "accepted:\n" << doc.left(160).constData();
        } catch (const ECalibrationFileError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("DTD"))) << e.what();
        }
    }
}

TEST(CalibrationFile, QuestionWarnsOfAFactoryNumberMismatchByExactText)
{
    CalibrationFileValues file;
    file.FactoryNumber = QStringLiteral("12345");
    file.Firmware = QStringLiteral("1.3.0.12");
    EXPECT_EQ(calibration_file::ImportQuestion(file, QStringLiteral("12345")),
              QStringLiteral("Импортировать регулировки для ПЛК:\nЗаводской номер: 12345\nВерсия прошивки: 1.3.0.12\n"
                             "Текущие регулировки будут заменены, продолжить!?"));
    const QString expectedMismatch =
        QStringLiteral("Импортировать регулировки для ПЛК:\nЗаводской номер: 12345\nВерсия прошивки: 1.3.0.12\n\n"
                       "[!] ВНИМАНИЕ: несоответствие заводских номеров!\n\n"
                       "Текущие регулировки будут заменены, продолжить!?");
    // The texts are compared as they stand: a leading zero, a trailing space, the placeholder and
    // an empty text all count as a mismatch, even where the number would be the same.
    for (const char* panel : {"Н.П.", "012345", "12345 ", ""})
        EXPECT_EQ(calibration_file::ImportQuestion(file, QString::fromUtf8(panel)), expectedMismatch) << panel;
}

TEST(CalibrationFile, TheFilesTextsAreCutShortInTheQuestion)
{
    CalibrationFileValues file;
    file.FactoryNumber = QString(300 * 1024, u'7');
    // The line break inside the value would add a line to the question, so it has to come out as a
    // space.
    file.Firmware = QStringLiteral("1.3\n") + QString(5000, u'9');
    const QString question = calibration_file::ImportQuestion(file, QStringLiteral("12345"));
    const QStringList lines = question.split(u'\n');
    // Heading, number, version, an empty line, the warning, another empty line and the closing
    // question. The warning is there because the file's number does not match 12345.
    ASSERT_EQ(lines.size(), 7) << "no line breaks from the file";
    // The limit is 64 characters with the ellipsis included: 63 digits and the mark. In the
    // version below, "1.3 " takes 4 of the 63 places and leaves 59 nines.
    EXPECT_EQ(lines[1], QStringLiteral("Заводской номер: ") + QString(63, u'7') + QChar(0x2026));
    EXPECT_EQ(lines[2], QStringLiteral("Версия прошивки: 1.3 ") + QString(59, u'9') + QChar(0x2026));
    EXPECT_LT(question.size(), 400);
    // Texts of a sensible length stay whole.
    file.FactoryNumber = QString(64, u'1');
    EXPECT_TRUE(calibration_file::ImportQuestion(file, {}).contains(QStringLiteral("Заводской номер: ") +
                                                                    file.FactoryNumber + u'\n'));
}

} // namespace
