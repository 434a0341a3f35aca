// What a record must keep and what its files must carry: the special floats
// of an adjustment table (an erased ROM reads FF FF FF FF), through JSON and
// the schema; and texts that XML cannot carry, in the JUnit file.

#include "fixtures.h"
#include "python_tool.h"
#include "records/history_commands.h"
#include "records/run_recorder.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <bit>
#include <cstring>
#include <gtest/gtest.h>

using namespace records;

namespace {

// Here 0 is the one accepted exit code, so a script failure and a schema violation both fail the
// test. The printed paths and messages end up in the test output.
const char kValidate[] = R"py(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
doc = json.load(open(sys.argv[2]))
errors = list(jsonschema.Draft202012Validator(schema).iter_errors(doc))
for e in errors:
    print(list(e.path), e.message)
sys.exit(5 if errors else 0)
)py";

// Copies the bits without a numeric conversion: 0x3F800000 becomes 1.0, where a cast of the number
// would give 1065353216.
float FromBits(quint32 bits)
{
    return std::bit_cast<float>(bits);
}

// Lets floats be compared as bits. A float comparison would not do, since NaN never equals itself
// and -0 equals +0.
quint32 Bits(float f)
{
    return std::bit_cast<quint32>(f);
}

} // namespace

TEST(RecordValues, EverySpecialFloatOfATableReadsBackBitForBit)
{
    const quint32 special[] = {
        0xFFFFFFFFu, // erased ROM: a negative NaN with a full payload
        0x7FC00000u, // the usual quiet NaN
        0x7F800001u, // a signalling NaN
        0xFFC00000u, // a negative quiet NaN
        0x7F800000u, // +infinity
        0xFF800000u, // -infinity
        0x80000000u, // -0
        0x00000001u, // the smallest subnormal
        0x7F7FFFFFu, // the largest finite float
        0x3F800000u, // 1
    };
    AdjustmentTable t;
    // Ten patterns do not fit into eight elements, so currentCoef takes patterns 0 to 7 and
    // voltageCoef takes 9 down to 2. Together they cover the list, and because i and 9 - i are
    // never equal, a swap of the two arrays would show.
    for (int i = 0; i < 8; ++i) {
        t.currentCoef[i] = FromBits(special[i]);
        t.voltageCoef[i] = FromBits(special[9 - i]);
    }
    t.ao1Shift = FromBits(special[8]);
    t.ao2Shift = FromBits(0xFFFFFFFFu);
    RunRecorder rec(nullptr, "29", "bench-07");
    rec.RunStarted(RunKind::Test, RunOptions{true, false, 0.05}, "COM3");
    rec.IdentityRead(fixtures::Plc(77));
    rec.TableRead(t);
    // The same table is given as read and as written, so the loop below can hold both copies to
    // the same expectations.
    rec.TableWritten(t);
    rec.RunEnded(RunOutcome::Refused);

    // Through the text of the JSON, as the history, the export and the server keep it.
    const QByteArray text = QJsonDocument(ToJson(rec.Record())).toJson();
    QJsonParseError perr;
    // Going through the text matters: JSON numbers have no NaN or infinity, and an object that
    // stayed in memory would not show what is lost in writing.
    const QJsonDocument doc = QJsonDocument::fromJson(text, &perr);
    ASSERT_EQ(perr.error, QJsonParseError::NoError);
    const auto back = FromJson(doc.object());
    ASSERT_TRUE(back);
    for (const auto* table : {&back->tableBefore, &back->tableAfter}) {
        ASSERT_TRUE(table->has_value());
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(Bits((*table)->currentCoef[i]), special[i]) << "current_coef " << i;
            EXPECT_EQ(Bits((*table)->voltageCoef[i]), special[9 - i]) << "voltage_coef " << i;
        }
        EXPECT_EQ(Bits((*table)->ao1Shift), special[8]);
        EXPECT_EQ(Bits((*table)->ao2Shift), 0xFFFFFFFFu);
    }

    QTemporaryDir dir;
    QFile f(dir.filePath("record.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    const PythonResult v = RunPython(QString::fromLatin1(kValidate), {QStringLiteral(RECORDS_SCHEMA), f.fileName()});
    EXPECT_EQ(v.exitCode, 0) << v.output.toStdString();
}

TEST(RecordValues, EachJUnitCaseTakesItsTimeFromItsChecksTimeStamps)
{
    RunRecorder rec(nullptr, "29", "bench-07");
    rec.RunStarted(RunKind::Test, {}, "COM3");
    const QDateTime start = rec.Record().started;
    auto checks = fixtures::TestChecks();
    for (size_t i = 0; i < 3; ++i) {
        // The stamps lie 1500, 3000 and 4750 ms after the start. The time of a case is the gap to
        // the stamp before it, and the first is counted from the start of the run: 1.500, 1.500
        // and 1.750 s. Being set by hand, they do not depend on how fast the test runs.
        checks[i].at = start.addMSecs(qint64(1500 * (i + 1)) + (i == 2 ? 250 : 0));
        rec.CheckCompleted(checks[i]);
    }
    rec.RunEnded(RunOutcome::Failed);
    QXmlStreamReader xml(JUnitXml(rec.Record()));
    QStringList times;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("testcase"))
            times << xml.attributes().value("time").toString();
    // atEnd() also turns true on a parse error, so the loop alone would accept broken XML.
    ASSERT_FALSE(xml.hasError());
    EXPECT_EQ(times, QStringList({"1.500", "1.500", "1.750"}));
}

TEST(RecordValues, TextsXmlCannotCarryAreReplacedAndSaidInTheJUnitFile)
{
    RunRecorder rec(nullptr, "29", QStringLiteral("bench\x01") + QChar(0xDC00));
    rec.RunStarted(RunKind::Test, {}, "COM3");
    rec.IdentityRead(fixtures::Plc(78));
    auto checks = fixtures::TestChecks();
    checks[1].name = QStringLiteral("AI1 ") + QChar(0xD800) + QStringLiteral(" voltage");
    checks[2].name = QStringLiteral("AI1\x1b[31m inverse");
    checks[2].unit = QString(QChar(0xFFFE));
    for (const auto& c : checks)
        rec.CheckCompleted(c);
    rec.RunEnded(RunOutcome::Failed);

    QTemporaryDir dir;
    const QString path = dir.filePath("run.xml");
    QString why;
    ASSERT_TRUE(WriteJUnitXml(rec.Record(), path, &why)) << why.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QStringList names;
    QString note;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("testcase"))
            names << xml.attributes().value("name").toString();
        if (xml.name() == QLatin1String("property") && xml.attributes().value("name") == QLatin1String("note"))
            note = xml.attributes().value("value").toString();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Bad text must not cost a case, and the indexing below relies on this count.
    ASSERT_EQ(names.size(), int(checks.size()));
    // One U+FFFD stands for one offending character and the text around it stays. In the next name
    // just the escape character goes, and "[31m" remains.
    EXPECT_EQ(names[1], QStringLiteral("AI1 \uFFFD voltage"));
    EXPECT_EQ(names[2], QStringLiteral("AI1\uFFFD[31m inverse"));
    EXPECT_EQ(names.last(), checks.back().name);
    EXPECT_TRUE(note.contains("U+FFFD")) << note.toStdString();
}
