/*
 * Runs a recording as a state machine driven by the host's timer, where each tick switches the
 * timer off and does one step. While Phase is 0 a tick writes the header and a block of blank
 * lines. Later ticks go through the channels and append readings to those lines, so one line ends
 * up with the same-numbered reading of all eight inputs. Channel, SamplesTaken and OffPending
 * choose the step, and saving writes out the same Buffer.
 */
#include "ctrlpanel/measurement_recorder.h"

#include "ctrlpanel/panel_files.h"
#include "ctrlpanel/panel_texts.h"
#include "platform/convert.h"
#include "platform/formats.h"
#include "platform/prompts.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
const QString kEnd = QStringLiteral("КОНЕЦ ЛОГА");
} // namespace

QString MeasurementRecorder::Title()
{
    const QDateTime now = QDateTime::currentDateTime();
    return QStringLiteral("ООО \"ВЕЛТРА\" ЛОГ контрольной панели ") + platform::ShortDate(now.date()) +
           QStringLiteral(", ") + platform::TimeText(now.time());
}

void MeasurementRecorder::StartOrAbortRecording()
{
    if (state_.Recording)
        Abort();
    else
        Start();
}

void MeasurementRecorder::Start()
{
    if (state_.BufferValid && !platform::Prompts::Current().WarningYesNo(
                                  QStringLiteral("В памяти уже есть лог, стереть и начать запись нового?")))
        return;
    host_.ShowRecording(true);
    state_.Buffer.clear();
    state_.SamplesTaken = 0;
    // Phase 0 sends the first tick to WriteHeader. The ticks only read it, so it has to be
    // advanced from outside before the channels can run.
    state_.Phase = 0;
    state_.Channel = 1;
    state_.TotalSamples = 0;
    state_.Recording = true;
    state_.BufferValid = false;
    // An empty count stops here with the recording marked as running; the
    // operator aborts it with the same button.
    host_.SetRecorderInterval(platform::StrToInt(host_.IntervalText()));
    // Only the low 8 bits of the count remain, so 300 becomes 44, and the header prints this
    // reduced value.
    state_.TargetCount = static_cast<uint32_t>(platform::StrToInt(host_.CountText())) % 256;
    host_.SetGroupsEnabled(false);
    host_.SetRecorderTimer(true);
}

// BufferValid stays false from Start on, so the next Start clears the partial lines without
// asking. PressAllOff drops the output the interrupted channel may have left on.
void MeasurementRecorder::Abort()
{
    if (!platform::Prompts::Current().WarningYesNo(QStringLiteral("Идёт запись лога, прервать!?")))
        return;
    host_.ShowRecording(false);
    host_.SetRecorderTimer(false);
    state_.Recording = false;
    host_.SetGroupsEnabled(true);
    host_.PressAllOff();
}

void MeasurementRecorder::WriteHeader()
{
    QStringList& b = state_.Buffer;
    b << Title() << QStringLiteral("Кол-во показаний на канал: ") + QString::number(state_.TargetCount);
    if (host_.IdentityReceived()) {
        b << QStringLiteral("Заводской номер ПЛК: ") + host_.FactoryNumberText()
          << QStringLiteral("Версия прошивки ПЛК: ") + host_.FirmwareText();
    }
    b << QString() << QStringLiteral("AI1;AI2;AI3;AI4;AI5;AI6;AI7;AI8");
    QString ranges;
    for (int k = 1; k <= 8; ++k)
        ranges += host_.RangeText(k) + u';';
    b << ranges;
    // Index of the first blank line. Readings 1..N go to FirstDataLine + 1 up to + N, so the first
    // and last of the N + 2 blank lines stay empty; with N = 3, five lines are added and the
    // middle three filled.
    state_.FirstDataLine = static_cast<int>(b.size());
    const int empty = static_cast<int>(state_.TargetCount) + 2;
    for (int i = 0; i < empty; ++i)
        b << QString();
    b << kEnd;
}

void MeasurementRecorder::RecorderTick()
{
    // A branch that needs another tick turns the timer on again itself; the others leave it off
    // until it is started elsewhere.
    host_.SetRecorderTimer(false);
    if (!state_.Recording)
        return;
    RecorderData& s = state_;
    if (s.Phase == 0) {
        WriteHeader();
        s.SamplesTaken = 0;
        s.Channel = 1;
        // The all-off confirmation starts the channels.
        host_.PressAllOff();
        return;
    }
    if (s.SamplesTaken > 0) {
        host_.SetRecorderInterval(platform::StrToInt(host_.IntervalText()));
        const int line = s.FirstDataLine + s.SamplesTaken;
        // Seven characters cut off the unit: "1.23456 В" gives "1.23456", and "12.34567 мА" gives
        // "12.3456".
        if (line < s.Buffer.size())
            s.Buffer[line] += host_.ReadingText(s.Channel).left(7) + u';';
        ++s.TotalSamples;
        host_.ShowRecordCount(QStringLiteral("Замеров: ") + QString::number(s.TotalSamples));
        ++s.SamplesTaken;
        if (s.SamplesTaken > static_cast<int>(s.TargetCount)) {
            s.OffPending = true;
            s.SamplesTaken = 0;
            ++s.Channel;
            host_.SetRecorderTimer(true);
            // With Recording false, the tick started above stops at once and never reaches the off
            // branch, so PressAllOff has to switch the last output off.
            if (s.Channel == 9) {
                s.Recording = false;
                s.BufferValid = true;
                host_.ShowRecording(false);
                host_.PressAllOff();
                host_.SetGroupsEnabled(true);
            }
        } else {
            host_.SetRecorderTimer(true);
        }
        return;
    }
    // Channel already names the next input, so the output to drop is Channel - 2: for Channel 2
    // that is index 0, DO 1. The lower bound also keeps an OffPending left over from a finished
    // recording from sending index -1.
    if (s.Channel >= 2 && s.OffPending) {
        s.OffPending = false;
        host_.SendSetDo(s.Channel - 2, 0);
        return;
    }
    host_.SendSetDo(s.Channel - 1, 1);
    host_.SetRecorderInterval(platform::StrToInt(host_.SettlingText()));
    s.SamplesTaken = 1;
}

void MeasurementRecorder::SaveRecording()
{
    auto& prompts = platform::Prompts::Current();
    if (!state_.BufferValid)
        prompts.Message(QStringLiteral("Буфер не содержит валидных данных!"));
    QString name =
        prompts.SaveFileName(QStringLiteral("Файлы (*.csv) Excel формат|*.csv"), QStringLiteral("csv"),
                             panel_texts::ProposedFileName(QStringLiteral("rec"), host_.FactoryNumberText(),
                                                           QStringLiteral("csv"), QDateTime::currentDateTime()),
                             QStringLiteral("Сохранить ЛОГ"));
    if (name.isEmpty())
        return;
    // The name is completed first so that the check for an existing file looks at the path that is
    // written.
    name = panel_texts::WithExtension(name, QStringLiteral(".csv"));
    if (QFileInfo::exists(name) && !prompts.WarningYesNo(QStringLiteral("Файл существует, заменить!?")))
        return;
    panel_files::SaveBytes(name, panel_files::CsvBytes(state_.Buffer));
    prompts.Message(QStringLiteral("Лог сохранен успешно!"));
}
