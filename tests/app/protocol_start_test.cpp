// A verification with the station's profile started from the window: the
// operator is asked for the conditions first, and a start they forbid goes no
// further than its line.

#include "app/conditions_dialog.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/startup.h"
#include "support.h"

#include <QApplication>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QByteArray Profile()
{
    const QString later = QDate::currentDate().addDays(200).toString(Qt::ISODate);
    QString text = QStringLiteral("[PROFILE]\nRegistrationNumber=1\nProcedureTitle=МП\nSoftwareName=ПО\n"
                                  "VerifierName=Иванов\nVerifierCode=ИИИ\n");
    for (const char* s : {"CALIBRATOR", "MULTIMETER", "THERMOHYGROMETER", "INSULATION_TESTER"})
        text += QStringLiteral("[%1]\nType=X\nSerial=S\nValidUntil=%2\n").arg(QLatin1String(s), later);
    text += QStringLiteral("[LIMITS]\nTemperature=15..25\nHumidity=30..80\nPressure=84..106.7\nVoltage=215.6..224.4\n");
    return text.toUtf8();
}

bool LogHas(LogView& log, const QString& part)
{
    for (int i = 0; i < log.LineCount(); ++i)
        if (log.LineText(i).contains(part))
            return true;
    return false;
}

// Answers the conditions dialog once it is up: typed values and Start, or Cancel.
void AnswerDialog(const QString& temperature, bool start)
{
    QTimer::singleShot(50, [temperature, start] {
        auto* d = dynamic_cast<ConditionsDialog*>(QApplication::activeModalWidget());
        if (!d) {
            AnswerDialog(temperature, start); // not shown yet: look again
            return;
        }
        if (!start) {
            d->reject();
            return;
        }
        const QString values[] = {temperature, QStringLiteral("45"), QStringLiteral("100"), QStringLiteral("220")};
        for (int c = 0; c < kConditionCount; ++c)
            d->conditions[size_t(c)]->setText(values[c]);
        d->StartButton()->click();
    });
}

} // namespace

TEST(ProtocolStart, TheWindowAsksForTheConditionsAndAForbiddenStartGoesNoFurther)
{
    PortMap ports{51};
    TestHome home;
    home.MakeFactory(QStringLiteral("bench"), "Target=127.0.0.2\nService=127.0.0.2\nComm=0\n");
    home.Write("verification-profile.ini", Profile());
    ScopedPrompts prompts;
    AppWindows windows = CreateAppWindows(home.Path());
    TformMain& w = *windows.formMain;
    QPushButton* btnExcelPov = Control<QPushButton>(w, "btnExcelPov");
    LogView* reLogView = Control<LogView>(w, "reLogView");
    w.show();
    ASSERT_TRUE(btnExcelPov->isVisible() && btnExcelPov->isEnabled());

    // Too warm: refused with its line, recorded as refused, nothing connected.
    AnswerDialog(QStringLiteral("30"), true);
    btnExcelPov->click();
    EXPECT_TRUE(LogHas(*reLogView, QStringLiteral("[!] Поверка не начата: температура 30 °С вне допускаемых "
                                                  "пределов от 15 до 25 °С.")));
    EXPECT_EQ(windows.runs->LastRecord().outcome, records::RunOutcome::Refused);
    EXPECT_EQ(windows.runs->LastRecord().kind, records::RunKind::Verification);
    EXPECT_TRUE(btnExcelPov->isEnabled());
    EXPECT_FALSE(LogHas(*reLogView, QStringLiteral("Ожидание подключения всех устройств")));

    // Cancelled: one line, and no run at all.
    const QString lastId = windows.runs->LastRecord().id;
    AnswerDialog(QString(), false);
    btnExcelPov->click();
    EXPECT_TRUE(LogHas(*reLogView, QStringLiteral("Поверка не начата: условия поверки не введены.")));
    EXPECT_EQ(windows.runs->LastRecord().id, lastId);
}
