// The recorder driven through a scripted panel: every command it sends is
// confirmed the way the target's reply handling confirms it.

#include "ctrlpanel/measurement_recorder.h"
#include "ctrlpanel/panel_files.h"
#include "platform/convert.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks the recorder's command order, tick intervals, log lines, abort paths and saving against
// an in-memory panel. FakePanel supplies the texts the recorder reads and stores what it sends, so
// commands stay pending until the fixture confirms them. RecorderRun joins panel, recorder and
// scripted prompts. Its loop ticks while the panel's timer flag is set and otherwise confirms one
// pending command, so no real time passes. RecorderSave adds a temporary folder for the tests that
// write files. Settings must be changed on the panel before the recording starts, and prompt
// answers must be queued before the call that asks.
struct FakePanel : RecorderHost {
    std::array<QString, 8> readings;
    std::array<QString, 8> ranges;
    QString interval = QStringLiteral("1000");
    QString count = QStringLiteral("2");
    QString settling = QStringLiteral("2000");
    bool identity = true;

    // Stands in for a running timer: the recorder and the confirmations set it, and Run() ticks
    // while it is true.
    bool timer = false;
    int timerInterval = 1000;
    bool recordingCaption = false;
    bool groupsEnabled = true;
    QString recCount;
    // Commands sent but not yet confirmed. ConfirmOne() takes them off one at a time, so a test
    // can stop between a command and its reply.
    int allOffPending = 0;
    std::vector<std::pair<int, int>> setDoPending;
    std::vector<std::string> trace; // commands and interval changes in order

    FakePanel()
    {
        for (int k = 0; k < 8; ++k) {
            // The label carries a unit after the number, as in "1,00123 мА" for channel 1, so the
            // tests can show that the unit does not reach the log. A different leading digit per
            // channel reveals swapped columns.
            readings[k] = QStringLiteral("%1,00123 мА").arg(k + 1);
            ranges[k] = QStringLiteral("4 . . 20 мА");
        }
    }
    // Channels are counted from 1 here while the arrays start at 0; SendSetDo below takes an index
    // that starts at 0.
    QString ReadingText(int channel) const override { return readings[channel - 1]; }
    QString RangeText(int channel) const override { return ranges[channel - 1]; }
    QString IntervalText() const override { return interval; }
    QString CountText() const override { return count; }
    QString SettlingText() const override { return settling; }
    bool IdentityReceived() const override { return identity; }
    QString FactoryNumberText() const override { return QStringLiteral("12345"); }
    QString FirmwareText() const override { return QStringLiteral("1.3.0.12"); }
    // Stores the interval without touching the timer flag, because the two are set independently.
    void SetRecorderInterval(int ms) override { timerInterval = ms; }
    void SetRecorderTimer(bool enabled) override { timer = enabled; }
    void ShowRecording(bool recording) override { recordingCaption = recording; }
    void SetGroupsEnabled(bool enabled) override { groupsEnabled = enabled; }
    void ShowRecordCount(const QString& text) override { recCount = text; }
    void PressAllOff() override
    {
        ++allOffPending;
        trace.push_back("all off");
    }
    void SendSetDo(int index, int state) override
    {
        setDoPending.push_back({index, state});
        // The trace numbers outputs from 1, so index 0 with state 1 is written as "DO1=1".
        trace.push_back("DO" + std::to_string(index + 1) + "=" + std::to_string(state));
    }
};

struct RecorderRun : ::testing::Test {
    FakePanel panel;
    // Holds on to the panel above, which must therefore be declared first so that it is built
    // earlier and destroyed later.
    MeasurementRecorder recorder{panel};
    platform::ScriptedPrompts prompts;
    std::vector<int> readingIntervals; // the interval each reading tick ran after

    void SetUp() override { platform::Prompts::Install(&prompts); }
    // The installed pointer refers to a member of this fixture, so it is withdrawn before the
    // fixture is destroyed.
    void TearDown() override { platform::Prompts::Install(nullptr); }

    // The target's confirmations: the all-off reply starts the channels, a
    // DO reply restarts the timer while channels are recorded.
    bool ConfirmOne()
    {
        // A reference, because the confirmation moves the recorder's own Phase forward.
        RecorderData& s = recorder.State();
        if (panel.allOffPending > 0) {
            --panel.allOffPending;
            // Without both conditions, the all-off sent at the end of a recording or by an abort
            // would start the channels again when its reply arrives.
            if (s.Recording && s.Phase == 0) {
                s.Phase = 1;
                panel.timer = true;
            }
            return true;
        }
        if (!panel.setDoPending.empty()) {
            panel.setDoPending.erase(panel.setDoPending.begin());
            // A reply that arrives when nothing is being recorded is still consumed, but leaves
            // the timer stopped.
            if (s.Recording && s.Phase == 1)
                panel.timer = true;
            return true;
        }
        // Nothing was pending; together with a stopped timer this tells Run() that the recording
        // has settled.
        return false;
    }

    // Ticks while the timer runs and confirms while commands are out, until
    // nothing moves; at most `limit` steps.
    void Run(int limit = 100000)
    {
        for (int i = 0; i < limit; ++i) {
            if (panel.timer) {
                // Sampled before the tick, since the tick may change both the interval and
                // SamplesTaken. Ticks that find SamplesTaken at 0 switch outputs and are left out,
                // which gives 16 entries for 8 channels with 2 readings.
                if (recorder.State().Phase == 1 && recorder.State().SamplesTaken > 0)
                    readingIntervals.push_back(panel.timerInterval);
                recorder.RecorderTick();
            } else if (!ConfirmOne()) {
                return;
            }
        }
        // Reached when the steps run out, so a recorder that keeps its timer running fails the
        // test rather than hanging it.
        FAIL() << "recording did not settle";
    }

    void Record()
    {
        recorder.StartOrAbortRecording();
        Run();
    }
};

TEST_F(RecorderRun, TwoReadingsWithIdentityGiveTwelveLines)
{
    Record();
    const RecorderData& s = recorder.State();
    ASSERT_TRUE(s.BufferValid);
    EXPECT_FALSE(s.Recording);
    const QStringList& b = s.Buffer;
    // Seven header lines, an empty line, two rows, an empty line and the end line: 7 + 1 + 2 + 1 +
    // 1 = 12.
    ASSERT_EQ(b.size(), 12) << b.join(u'\n').toStdString();
    EXPECT_TRUE(b[0].startsWith(QStringLiteral("ООО \"ВЕЛТРА\" ЛОГ контрольной панели "))) << b[0].toStdString();
    EXPECT_EQ(b[1], QStringLiteral("Кол-во показаний на канал: 2"));
    EXPECT_EQ(b[2], QStringLiteral("Заводской номер ПЛК: 12345"));
    EXPECT_EQ(b[3], QStringLiteral("Версия прошивки ПЛК: 1.3.0.12"));
    EXPECT_EQ(b[4], QString());
    EXPECT_EQ(b[5], QStringLiteral("AI1;AI2;AI3;AI4;AI5;AI6;AI7;AI8"));
    EXPECT_EQ(b[6], QStringLiteral("4 . . 20 мА;").repeated(8));
    // Index of the empty line in front of the rows, so reading i, counted from 1, is at
    // FirstDataLine + i.
    EXPECT_EQ(s.FirstDataLine, 7);
    EXPECT_EQ(b[7], QString());
    const QString row = QStringLiteral("1,00123;2,00123;3,00123;4,00123;5,00123;6,00123;7,00123;8,00123;");
    EXPECT_EQ(b[8], row);
    EXPECT_EQ(b[9], row);
    EXPECT_EQ(b[10], QString());
    EXPECT_EQ(b[11], QStringLiteral("КОНЕЦ ЛОГА"));
    // Counts single channel readings rather than rows: 8 channels with 2 readings each.
    EXPECT_EQ(s.TotalSamples, 16);
    EXPECT_EQ(panel.recCount, QStringLiteral("Замеров: 16"));
    EXPECT_FALSE(panel.recordingCaption);
    EXPECT_TRUE(panel.groupsEnabled);
}

TEST_F(RecorderRun, WithoutIdentityTheFactoryNumberAndFirmwareLinesAreMissing)
{
    panel.identity = false;
    Record();
    const QStringList& b = recorder.State().Buffer;
    // Two header lines fewer than with identity, which also moves FirstDataLine from 7 to 5; code
    // that looks up rows must go through that field.
    ASSERT_EQ(b.size(), 10);
    EXPECT_EQ(b[2], QString());
    EXPECT_EQ(b[3], QStringLiteral("AI1;AI2;AI3;AI4;AI5;AI6;AI7;AI8"));
    EXPECT_EQ(recorder.State().FirstDataLine, 5);
    EXPECT_EQ(b[9], QStringLiteral("КОНЕЦ ЛОГА"));
}

TEST_F(RecorderRun, ChannelsRunOutputOnReadingsOffInOrderAndEndWithAllOff)
{
    Record();
    // DO8 has no "off" command of its own because the closing all-off covers it. That makes 1 + 8
    // + 7 + 1 = 17 commands.
    const std::vector<std::string> expected = {"all off", "DO1=1", "DO1=0", "DO2=1", "DO2=0",  "DO3=1",
                                               "DO3=0",   "DO4=1", "DO4=0", "DO5=1", "DO5=0",  "DO6=1",
                                               "DO6=0",   "DO7=1", "DO7=0", "DO8=1", "all off"};
    EXPECT_EQ(panel.trace, expected);
    // The first reading of each channel comes one settling time after its
    // output was confirmed, the next one reading interval later.
    ASSERT_EQ(readingIntervals.size(), 16u);
    // With two readings per channel, even positions are a channel's first reading and wait the
    // settling time of 2000 ms; odd ones wait the reading interval of 1000 ms.
    for (size_t i = 0; i < readingIntervals.size(); ++i)
        EXPECT_EQ(readingIntervals[i], i % 2 == 0 ? 2000 : 1000) << i;
}

TEST_F(RecorderRun, ReadingsAreTheFirstSevenCharactersOfTheLabels)
{
    panel.count = QStringLiteral("1");
    // The texts are cut, not rounded: "12,34567" becomes "12,3456" and "-12,00000" becomes
    // "-12,000". A shorter text is taken whole, an empty one leaves an empty column, and a decimal
    // point is kept as it stands.
    panel.readings = {QStringLiteral("4,00123 мА"),   QStringLiteral("12,34567 мА"),
                      QStringLiteral("-1,23456 В"),   QStringLiteral("0,00000 В"),
                      QStringLiteral("-12,00000 мА"), QStringLiteral("4.00123 мА"),
                      QStringLiteral("1,5"),          QStringLiteral("")};
    Record();
    EXPECT_EQ(recorder.State().Buffer[recorder.State().FirstDataLine + 1],
              QStringLiteral("4,00123;12,3456;-1,2345;0,00000;-12,000;4.00123;1,5;;"));
}

TEST_F(RecorderRun, CountsFollowTheTypedNumberModulo256WithAllEmptyLinesAndReadings)
{
    struct Case {
        const char* typed;
        int perChannel; // readings per channel
        // The typed number wraps at 256, so 300 gives 44 and 256 gives 0. With N = 0 each channel
        // is still read once, which is why the two counts are kept apart.
        int written;    // N in line 2
    } cases[] = {{"0", 1, 0}, {"300", 44, 44}, {"253", 253, 253}, {"255", 255, 255}, {"256", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FakePanel fresh;
        fresh.count = QString::fromLatin1(c.typed);
        fresh.identity = false;
        // Assigned into the existing object, because the recorder keeps working with that panel.
        // Resetting the state as well clears BufferValid, so the next start does not ask about an
        // old log.
        panel = fresh;
        recorder.State() = RecorderData{};
        Record();
        const RecorderData& s = recorder.State();
        ASSERT_TRUE(s.BufferValid);
        EXPECT_EQ(s.Buffer[1], QStringLiteral("Кол-во показаний на канал: %1").arg(c.written));
        EXPECT_EQ(s.TotalSamples, 8 * c.perChannel);
        // Header, N + 2 empty lines, the end line.
        ASSERT_EQ(s.Buffer.size(), s.FirstDataLine + c.written + 3);
        EXPECT_EQ(s.Buffer[s.FirstDataLine], QString());
        for (int i = 1; i <= c.perChannel; ++i)
            EXPECT_EQ(s.Buffer[s.FirstDataLine + i].count(u';'), 8) << "reading " << i;
        // With N = 0 there are two empty lines, and the single reading lands in the second of
        // them. No empty line is then left before the end line, so this check does not apply.
        if (c.perChannel == c.written) {
            EXPECT_EQ(s.Buffer[s.FirstDataLine + c.written + 1], QString());
        }
        EXPECT_EQ(s.Buffer.last(), QStringLiteral("КОНЕЦ ЛОГА"));
    }
}

TEST_F(RecorderRun, StartingOverACompletedLogAsksAndNoKeepsIt)
{
    Record();
    // A copy, so that the comparison after the refusal is made against the earlier contents and
    // not against the live buffer.
    const QStringList old = recorder.State().Buffer;
    prompts.answers = {false};
    recorder.StartOrAbortRecording();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, QStringLiteral("В памяти уже есть лог, стереть и начать запись нового?"));
    EXPECT_FALSE(recorder.State().Recording);
    EXPECT_TRUE(recorder.State().BufferValid);
    EXPECT_EQ(recorder.State().Buffer, old);
    EXPECT_FALSE(panel.timer);

    prompts.answers = {true};
    recorder.StartOrAbortRecording();
    EXPECT_TRUE(recorder.State().Recording);
    // Consent discards the old log at once, before the first tick, so an abort from here on cannot
    // bring it back.
    EXPECT_FALSE(recorder.State().BufferValid);
    EXPECT_TRUE(recorder.State().Buffer.isEmpty());
    EXPECT_TRUE(panel.recordingCaption);
    EXPECT_FALSE(panel.groupsEnabled);
    EXPECT_TRUE(panel.timer);
}

TEST_F(RecorderRun, AbortAsksThenStopsSwitchesAllOffAndLeavesTheBufferInvalid)
{
    recorder.StartOrAbortRecording();
    for (int i = 0; i < 6; ++i) { // header, all-off, DO1 on, confirmation, two readings
        if (panel.timer)
            recorder.RecorderTick();
        else
            ConfirmOne();
    }
    ASSERT_TRUE(recorder.State().Recording);
    // Refusing must leave the recording running; the second press then asks again, which makes the
    // accepted question asked[1].
    prompts.answers = {false};
    recorder.StartOrAbortRecording();
    EXPECT_TRUE(recorder.State().Recording);

    prompts.answers = {true};
    recorder.StartOrAbortRecording();
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(prompts.asked[1].text, QStringLiteral("Идёт запись лога, прервать!?"));
    EXPECT_FALSE(recorder.State().Recording);
    EXPECT_FALSE(recorder.State().BufferValid);
    EXPECT_FALSE(panel.timer);
    EXPECT_FALSE(panel.recordingCaption);
    EXPECT_TRUE(panel.groupsEnabled);
    EXPECT_EQ(panel.trace.back(), "all off");
    // A late confirmation does not start anything again.
    Run();
    EXPECT_FALSE(recorder.State().Recording);
    EXPECT_EQ(panel.trace.back(), "all off");
}

TEST_F(RecorderRun, AnEmptyCountStopsTheStartWithTheRecordingMarkedAsRunning)
{
    panel.count = QString();
    // The count is converted after the recording flag and caption are set but before the groups
    // are locked and the timer starts, so the exception leaves exactly that half-started state.
    EXPECT_THROW(recorder.StartOrAbortRecording(), platform::EConvertError);
    EXPECT_TRUE(recorder.State().Recording);
    EXPECT_TRUE(panel.recordingCaption);
    EXPECT_TRUE(panel.groupsEnabled);
    EXPECT_FALSE(panel.timer);
    prompts.answers = {true};
    // Because Recording stayed true, this press counts as an abort and needs a confirming answer;
    // it is the way out of the half-started state.
    recorder.StartOrAbortRecording();
    EXPECT_FALSE(recorder.State().Recording);
}

TEST_F(RecorderRun, AnEmptySettlingTimeFailsEachOutputOnStepAfterItsCommand)
{
    panel.settling = QString();
    recorder.StartOrAbortRecording();
    recorder.RecorderTick(); // header
    ConfirmOne();            // all off
    // The command goes out before the settling time is converted, so "DO1=1" is in the trace
    // although the step failed.
    EXPECT_THROW(recorder.RecorderTick(), platform::EConvertError);
    EXPECT_EQ(panel.trace.back(), "DO1=1");
    ConfirmOne(); // the confirmation restarts the timer and the step is tried again
    ASSERT_TRUE(panel.timer);
    EXPECT_THROW(recorder.RecorderTick(), platform::EConvertError);
    // One all-off and two "DO1=1": every retry sends the command again, and SamplesTaken stays at
    // 0 because the step does not complete.
    EXPECT_EQ(panel.trace.size(), 3u);
    EXPECT_EQ(recorder.State().SamplesTaken, 0);
}

struct RecorderSave : RecorderRun {
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Gives an empty array both for an empty file and for one that cannot be opened, so a test
    // that needs the file to exist has to check for content.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(RecorderSave, ANameWithoutExtensionGetsCsvAndTheFileIsWindows1251WithCrLf)
{
    Record();
    prompts.files = {Path("log")};
    recorder.SaveRecording();
    ASSERT_FALSE(prompts.asked.empty());
    EXPECT_EQ(prompts.asked[0].kind, platform::ScriptedPrompts::Kind::SaveFile);
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("Сохранить ЛОГ"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^rec_12345_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d\\.csv$"))
                    .match(prompts.asked[0].text)
                    .hasMatch())
        << prompts.asked[0].text.toStdString();
    EXPECT_EQ(prompts.Messages(), QStringList{QStringLiteral("Лог сохранен успешно!")});
    const QByteArray bytes = Read(Path("log.csv"));
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes, panel_files::CsvBytes(recorder.State().Buffer));
    EXPECT_TRUE(bytes.startsWith("\xCE\xCE\xCE \"\xC2\xC5\xCB\xD2\xD0\xC0\" ")) << bytes.left(12).toHex().constData();
    // Equal counts of CR LF and of LF show that no line ends in a bare LF; 12 matches the lines in
    // the buffer, the last one included.
    EXPECT_EQ(bytes.count("\r\n"), 12);
    EXPECT_EQ(bytes.count('\n'), 12);
    EXPECT_TRUE(bytes.endsWith("\xCA\xCE\xCD\xC5\xD6 \xCB\xCE\xC3\xC0\r\n"));
    EXPECT_FALSE(QFile::exists(Path("log")));
}

TEST_F(RecorderSave, TheReplaceQuestionIsAskedForTheNameWithExtension)
{
    Record();
    {
        QFile f(Path("old.csv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // "old" does not exist but "old.csv" does, so the question appears only if the extension is
    // added before the existence check.
    prompts.files = {Path("old")};
    prompts.answers = {false};
    recorder.SaveRecording();
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(prompts.asked[1].text, QStringLiteral("Файл существует, заменить!?"));
    EXPECT_EQ(Read(Path("old.csv")), QByteArray("keep"));
    EXPECT_TRUE(prompts.Messages().isEmpty());

    prompts.files = {Path("old.csv")};
    prompts.answers = {true};
    recorder.SaveRecording();
    EXPECT_EQ(Read(Path("old.csv")), panel_files::CsvBytes(recorder.State().Buffer));
    // A name that is new is written without a question.
    prompts.asked.clear();
    // The extension is recognised in capitals, so the name is used unchanged and does not become
    // "new.CSV.csv".
    prompts.files = {Path("new.CSV")};
    recorder.SaveRecording();
    EXPECT_EQ(prompts.asked.size(), 2u); // the dialog and the success message
    EXPECT_TRUE(QFile::exists(Path("new.CSV")));
}

TEST_F(RecorderSave, SavingAnAbortedRecordingWarnsAndSavesWhatWasCollected)
{
    panel.identity = false;
    recorder.StartOrAbortRecording();
    // The same six steps as in the abort test: the header, the all-off reply, DO1 on, its reply
    // and two readings of channel 1.
    for (int i = 0; i < 6; ++i) {
        if (panel.timer)
            recorder.RecorderTick();
        else
            ConfirmOne();
    }
    prompts.answers = {true};
    recorder.StartOrAbortRecording();
    prompts.asked.clear();
    prompts.files = {Path("partial.csv")};
    recorder.SaveRecording();
    ASSERT_GE(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, QStringLiteral("Буфер не содержит валидных данных!"));
    EXPECT_EQ(prompts.Messages().last(), QStringLiteral("Лог сохранен успешно!"));
    const QByteArray bytes = Read(Path("partial.csv"));
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines[6], QByteArray("1,00123;\r"));
}

TEST_F(RecorderSave, CancellingTheDialogWritesNothing)
{
    Record();
    // No file name is queued, which stands for a cancelled dialog; the dialog itself is the one
    // entry in the list.
    recorder.SaveRecording();
    EXPECT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(RecorderSave, AFolderThatCannotBeWrittenReportsTheErrorAndKeepsTheBuffer)
{
    Record();
    const QStringList buffer = recorder.State().Buffer;
    prompts.files = {Path("missing/folder/log.csv")};
    try {
        recorder.SaveRecording();
        // Reached when nothing is thrown. The try block is used instead of EXPECT_THROW so that
        // the message can be checked for the path.
        ADD_FAILURE() << "no error";
    } catch (const panel_files::EFileWriteError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(Path("missing/folder/log.csv"))) << e.what();
    }
    EXPECT_TRUE(prompts.Messages().isEmpty());
    // The log stays valid after the failure, so it can be saved again to another place.
    EXPECT_TRUE(recorder.State().BufferValid);
    EXPECT_EQ(recorder.State().Buffer, buffer);
}

} // namespace
