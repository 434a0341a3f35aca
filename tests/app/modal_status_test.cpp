// Under the control panel and the initialisation dialog the event log is out
// of sight. Every message a mistyped value brings there is Russian, and it
// shows on the modal window's own status line too.
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "ctrlpanel/form_ctrl_panel.h"
#include "initplc/form_init_plc.h"
#include "support.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kReport = QStringLiteral("[!] ОШИБКА! Системная информация: ");

// The report without the operator's quoted text: no Latin word of ours.
void ExpectRussianReport(const QString& line, const QString& input)
{
    ASSERT_TRUE(line.contains(kReport)) << line.toStdString();
    QString ours = line.mid(line.indexOf(kReport) + kReport.size());
    ours.remove(u'\'' + input + u'\'');
    ours.remove(QStringLiteral("MAC-")); // the term, as the dialog's own caption has it
    EXPECT_FALSE(ours.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
        << line.toStdString() << " (input '" << input.toStdString() << "')";
}

struct ModalStatus : ::testing::Test {
    void SetUp() override
    {
        home.MakeFactory(QStringLiteral("bench"));
        windows = CreateAppWindows(home.Path());
        windows.formMain->show();
    }
    LogView& Log() { return *Control<LogView>(*windows.formMain, "reLogView"); }
    QString LastLine() { return Log().LineText(Log().LineCount() - 1); }
    static void Leave(QWidget* edit)
    {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(edit, &out);
    }
    TestHome home;
    ScopedPrompts prompts;
    AppWindows windows;
};

TEST_F(ModalStatus, EveryBadValueOnThePanelIsReportedInRussianAndOnItsStatusLine)
{
    TformCtrlPanel& p = *windows.formCtrlPanel;
    p.show();
    ASSERT_TRUE(p.lbStatus->text().isEmpty());
    const QString badTexts[] = {QStringLiteral("1,0x"), QStringLiteral("abc"), QString(), QStringLiteral("--1"),
                                QStringLiteral("1e99")};
    struct Edit {
        const char* name;
        std::function<void(const QString&)> enter; // puts the text in and acts as the operator does
        bool toPlc = true;                         // single precision: 1e99 does not fit
    } edits[] = {
        {"edAO1Val (Enter)",
         [&](const QString& t) {
             p.edAO1Val->setText(t);
             p.btnAO1Set->click();
         }},
        {"edAO2Val (left)",
         [&](const QString& t) {
             p.edAO2Val->setText(t);
             Leave(p.edAO2Val);
         }},
        {"edChTime (left)",
         [&](const QString& t) {
             p.edChTime->setText(t);
             Leave(p.edChTime);
         }},
        {"edTargerCnt (left)",
         [&](const QString& t) {
             p.edTargerCnt->setText(t);
             Leave(p.edTargerCnt);
         }},
        {"edAO1Shift (left)",
         [&](const QString& t) {
             p.edAO1Shift->setText(t);
             Leave(p.edAO1Shift);
         }},
        {"edAO2Shift (applied)",
         [&](const QString& t) {
             p.edAO2Shift->setText(t);
             p.btnApplyNoRecROM->click();
         }},
        {"vlCurrent row 3 (applied)",
         [&](const QString& t) {
             p.vlCurrent->item(2, 1)->setText(t);
             p.btnApplyNoRecROM->click();
         }},
        {"vlVoltage row 8 (exported)",
         [&](const QString& t) {
             p.vlVoltage->item(7, 1)->setText(t);
             prompts.files = {home.File("calib.tromcal")};
             p.btnExportCalibrs->click();
         },
         false},
    };
    for (const Edit& e : edits) {
        for (const QString& bad : badTexts) {
            if (!e.toPlc && bad == QStringLiteral("1e99"))
                continue; // a file number, written as it is
            SCOPED_TRACE(std::string(e.name) + " '" + bad.toStdString() + "'");
            p.ShowCalibrationTable(); // every other cell valid again
            const int before = Log().LineCount();
            e.enter(bad);
            ASSERT_GT(Log().LineCount(), before);
            const QString line = LastLine();
            ExpectRussianReport(line, bad);
            EXPECT_EQ(Log().LineColor(Log().LineCount() - 1), QColor(255, 0, 0));
            EXPECT_EQ(p.lbStatus->toolTip(), line.trimmed());
            EXPECT_EQ(p.lbStatus->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        }
    }
    p.close();
}

TEST_F(ModalStatus, TheInitialisationDialogShowsWhatTheLogIsTold)
{
    TformInitPLC& d = *windows.formInitPLC;
    d.show();
    EXPECT_TRUE(d.lbStatus->text().isEmpty());
    EXPECT_TRUE(QRect(QPoint(0, 0), d.size()).contains(d.lbStatus->geometry()));
    for (const QString& bad : {QString(), QStringLiteral("99999999999"), QStringLiteral("12a")}) {
        d.findChild<QLineEdit*>(QStringLiteral("edFactoryNumber"))->setText(bad);
        d.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        ExpectRussianReport(LastLine(), bad);
        EXPECT_EQ(d.lbStatus->toolTip(), LastLine().trimmed());
    }
    // A MAC address pasted from a clipboard that holds something else.
    QGuiApplication::clipboard()->setText(QStringLiteral("not a MAC"));
    d.findChild<QAction*>(QStringLiteral("HEX1"))->trigger();
    ExpectRussianReport(LastLine(), QStringLiteral("not a MAC"));
    EXPECT_EQ(d.lbStatus->toolTip(), LastLine().trimmed());
    // Not a line of an error only: whatever the log is told while the dialog is up.
    Log().AppendLogLine(QStringLiteral("Отключен тестируемый/регулируемый ПЛК..."), LogColor::Red, true);
    EXPECT_TRUE(d.lbStatus->toolTip().endsWith(QStringLiteral(" Отключен тестируемый/регулируемый ПЛК...")));
    d.close();
    // Nothing goes there while it is closed, and it opens with an empty line.
    Log().AppendLogLine(QStringLiteral("после"), LogColor::Black, true);
    EXPECT_FALSE(d.lbStatus->toolTip().endsWith(QStringLiteral("после")));
    d.show();
    EXPECT_TRUE(d.lbStatus->text().isEmpty());
    d.close();
}

} // namespace
