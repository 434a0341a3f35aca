/*
 * Checks the main window through its widgets, with no PLC connected: what it shows at the start,
 * what the settings file, the access digest and the port list switch on or off, what closing
 * writes back, and how it handles stop questions, the log, errors and address checks. A test
 * either builds a bare TformMain on a folder or opens the whole window set, in which a run
 * controller listens to the window's signals. Files and the port map have to be in place before
 * the window opens. Prompts are scripted: answers are queued beforehand, and asked records each
 * question.
 */
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/startup.h"
#include "platform/client_socket.h"
#include "platform/ini_file.h"
#include "support.h"
#include "widgets/shape_indicator.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QColor kRed(255, 0, 0);
const QColor kLime(0, 255, 0);

// Members are destroyed in reverse order, so the windows go first, while the prompts and the
// settings folder still exist. A test that needs a second start within one body empties windows
// and calls Open() again.
class MainWindowTest : public ::testing::Test {
protected:
    // Creates the three windows as the program does and shows the main one.
    TformMain& Open() { return ShowWindows(windows, home); }
    // Keeps only the yes/no questions, in the order they were asked; asked also records messages
    // and file dialogs.
    QStringList Questions() const
    {
        QStringList out;
        for (const auto& a : prompts.asked)
            if (a.kind == platform::ScriptedPrompts::Kind::Question)
                out << a.text;
        return out;
    }

    TestHome home;
    ScopedPrompts prompts;
    AppWindows windows;
};

TEST_F(MainWindowTest, CaptionsAndStartingState)
{
    TformMain w(home.Path());
    ShapeIndicator* shCalibPLC = Control<ShapeIndicator>(w, "shCalibPLC");
    EXPECT_EQ(w.windowTitle(),
              QStringLiteral("ООО \"ВЕЛТРА\", сервисный инструмент автоматической проверки и регулировки "
                             "\"АТ-ТРОМ\""));
    EXPECT_EQ(w.size(), QSize(662, 654));
    EXPECT_EQ(Control<QLineEdit>(w, "edPLCIP_Target")->text(), QStringLiteral("192.168.20.91"))
        << "before the settings are read";
    EXPECT_EQ(Control<QLineEdit>(w, "edPLCIP_Service")->text(), QStringLiteral("127.0.0.1"));
    const std::pair<QString, QString> captions[] = {
        {Control<QGroupBox>(w, "gbKalPLCPanel")->title(), " IP-адрес регулируемого ПЛК "},
        {Control<QGroupBox>(w, "gbServicePLCPanel")->title(), " IP - адрес сервисного ПЛК "},
        {Control<QGroupBox>(w, "gbCalibratorPanel")->title(), " Порт калибратора "},
        {Control<QGroupBox>(w, "GroupBox4")->title(), " Управление "},
        {Control<QLabel>(w, "lbConnIndicator")->text(), "состояние подключения модулей"},
        {Control<QPushButton>(w, "btnStartTest")->text(), "Тестировать"},
        {Control<QCheckBox>(w, "cbAutoCal")->text(), " А.Р."},
        {Control<QCheckBox>(w, "cbPause")->text(), "Интерактивный режим"},
        {Control<QGroupBox>(w, "GroupBox5")->title(), " Лог "},
        {Control<QLabel>(w, "lbStatus")->text(), "Прогресс:"},
        {Control<QPushButton>(w, "btnSaveLog")->text(), "Сохранить"},
        {Control<QPushButton>(w, "btnClearLog")->text(), "Очистить"},
        {Control<QPushButton>(w, "btnExcelPov")->text(), "Поверить"},
        {Control<QPushButton>(w, "btnExit")->text(), "Выход"},
        {Control<QLabel>(w, "lbMainVersion")->text(), "Версия системного ПО: 29"},
        {shCalibPLC->toolTip(), "Инициализация ПЛК"},
        {Control<QAction>(w, "B1")->text(), "Инициализация и время..."},
        {Control<QAction>(w, "N2")->text(), "Панель управления ПЛК..."},
        {Control<QLabel>(w, "lbTestPLCSended")->text(), "0"},
        {Control<QLabel>(w, "lbTestPLCReaded")->text(), "0"},
        {Control<QLabel>(w, "lbServicePLCSended")->text(), "0"},
        {Control<QLabel>(w, "lbServicePLCReaded")->text(), "0"},
    };
    for (const auto& [actual, expected] : captions)
        EXPECT_EQ(actual, expected);
    EXPECT_TRUE(Control<QAction>(w, "N1")->isSeparator());
    // QMenu lists separators as actions too, so a separator counts towards the three.
    EXPECT_EQ(Control<QMenu>(w, "pmService")->actions().size(), 3);
    EXPECT_FALSE(Control<QLabel>(w, "lbMainVersion")->isEnabled());
    EXPECT_EQ(shCalibPLC->cursor().shape(), Qt::PointingHandCursor);
    for (ShapeIndicator* s :
         {shCalibPLC, Control<ShapeIndicator>(w, "shServicePLC"), Control<ShapeIndicator>(w, "shCalibrator")})
        EXPECT_EQ(s->BrushColor(), kRed);
    EXPECT_EQ(Control<ShapeIndicator>(w, "shConnIndicator")->BrushColor(), QColor(255, 94, 94));
    for (const char* timer : {"tmSender", "PLCTargerTimeout"})
        EXPECT_FALSE(Control<QTimer>(w, timer)->isActive()) << timer;
    EXPECT_FALSE(w.State().TesterRunning() || w.State().VerifierRunning());
    EXPECT_EQ(w.Context().cli.Port(), 6613);
    EXPECT_EQ(w.Context().cliService.Port(), 7714);
    EXPECT_FALSE(w.Context().cli.Active());
    // The log starts with the version line and an empty one. The line counts in later tests build
    // on these two.
    EXPECT_EQ(Control<LogView>(w, "reLogView")->Lines(),
              QStringList({QStringLiteral("АТ-ТРОМ, версия 29"), QString()}));
    // isVisible() is false for every child of a window that was not shown; isHidden() tells that
    // the widget itself was hidden.
    EXPECT_TRUE(Control<QLabel>(w, "lbStatus")->isHidden());
    EXPECT_TRUE(Control<QProgressBar>(w, "pbStatus")->isHidden());
}

TEST_F(MainWindowTest, NoSettingsFileRestrictedModeHidesTheFactoryControls)
{
    // Given out of order on purpose: the list must be sorted by number, as sorting by text would
    // put COM12 before COM3.
    PortMap ports{12, 3};
    TformMain& w = Open();
    QComboBox* cbCommSelect = Control<QComboBox>(w, "cbCommSelect");
    EXPECT_EQ(Control<QLineEdit>(w, "edPLCIP_Target")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Control<QLineEdit>(w, "edPLCIP_Service")->text(), QStringLiteral("127.0.0.1"));
    ASSERT_EQ(cbCommSelect->count(), 2);
    EXPECT_EQ(cbCommSelect->itemText(0), QStringLiteral("COM3"));
    EXPECT_EQ(cbCommSelect->itemText(1), QStringLiteral("COM12"));
    EXPECT_EQ(cbCommSelect->currentIndex(), 0);

    EXPECT_TRUE(w.RestrictedMode());
    EXPECT_EQ(Control<QGroupBox>(w, "gbKalPLCPanel")->title(), QStringLiteral(" IP-адрес ПЛК "));
    // A braced list needs a single element type, hence the casts to QWidget*.
    for (QWidget* hidden : {static_cast<QWidget*>(Control<QGroupBox>(w, "gbServicePLCPanel")),
                            static_cast<QWidget*>(Control<QGroupBox>(w, "gbCalibratorPanel")),
                            static_cast<QWidget*>(Control<QGroupBox>(w, "GroupBox4")),
                            static_cast<QWidget*>(Control<QPushButton>(w, "btnExcelPov"))})
        EXPECT_FALSE(hidden->isVisible());
    EXPECT_FALSE(Control<QPushButton>(w, "btnStartTest")->isVisible());
    EXPECT_FALSE(Control<QCheckBox>(w, "cbAutoCal")->isVisible());
    for (QWidget* kept : {static_cast<QWidget*>(Control<QGroupBox>(w, "gbKalPLCPanel")),
                          static_cast<QWidget*>(Control<ShapeIndicator>(w, "shCalibPLC")),
                          static_cast<QWidget*>(Control<QPushButton>(w, "btnSaveLog")),
                          static_cast<QWidget*>(Control<QPushButton>(w, "btnClearLog")),
                          static_cast<QWidget*>(Control<QPushButton>(w, "btnExit")),
                          static_cast<QWidget*>(Control<LogView>(w, "reLogView"))})
        EXPECT_TRUE(kept->isVisible());

    // The run buttons have lost their actions, not only their visibility.
    int starts = 0;
    // click() also works on a hidden button, so without these counters a button that was merely
    // invisible but still connected would go unnoticed.
    QObject::connect(&w, &TformMain::StartTestRequested, [&] { ++starts; });
    QObject::connect(&w, &TformMain::StartVerificationRequested, [&] { ++starts; });
    Control<QPushButton>(w, "btnStartTest")->click();
    Control<QPushButton>(w, "btnExcelPov")->click();
    EXPECT_EQ(starts, 0);
}

TEST_F(MainWindowTest, FactoryModeKeepsEverything)
{
    // At least one port is needed here, because an empty port list hides the run buttons even in
    // factory mode.
    PortMap ports{3};
    home.MakeFactory(QStringLiteral("Офис"));
    TformMain& w = Open();
    QPushButton* btnExcelPov = Control<QPushButton>(w, "btnExcelPov");
    EXPECT_FALSE(w.RestrictedMode());
    EXPECT_EQ(Control<QGroupBox>(w, "gbKalPLCPanel")->title(), QStringLiteral(" IP-адрес регулируемого ПЛК "));
    // isVisible() also requires every parent to be visible, so a control inside a hidden group
    // would fail here too.
    for (QWidget* shown :
         {static_cast<QWidget*>(Control<QGroupBox>(w, "gbServicePLCPanel")),
          static_cast<QWidget*>(Control<QGroupBox>(w, "gbCalibratorPanel")),
          static_cast<QWidget*>(Control<QGroupBox>(w, "GroupBox4")),
          static_cast<QWidget*>(Control<QPushButton>(w, "btnStartTest")), static_cast<QWidget*>(btnExcelPov),
          static_cast<QWidget*>(Control<QCheckBox>(w, "cbAutoCal")),
          static_cast<QWidget*>(Control<QCheckBox>(w, "cbPause")),
          static_cast<QWidget*>(Control<ShapeIndicator>(w, "shConnIndicator"))})
        EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(btnExcelPov->isEnabled()) << "the built-in workbook writer answers the probe";
    int tests = 0, verifications = 0;
    // The buttons' requests reach the test here, not the run controller (which would start a run).
    w.disconnect(windows.runs.get());
    QObject::connect(&w, &TformMain::StartTestRequested, [&] { ++tests; });
    QObject::connect(&w, &TformMain::StartVerificationRequested, [&] { ++verifications; });
    Control<QPushButton>(w, "btnStartTest")->click();
    btnExcelPov->click();
    EXPECT_EQ(tests, 1);
    EXPECT_EQ(verifications, 1);
}

TEST_F(MainWindowTest, GateEdgeCases)
{
    // An empty settings or digest field means that the file is not written at all. factory is the
    // expected mode: the digest file has to match the digest of the Office value in the settings.
    struct Case {
        const char* name;
        QByteArray settings;
        QByteArray digest;
        bool factory;
    };
    const QByteArray emptyDigest = platform::AccessDigest::OfficeDigest(QString()).toLatin1();
    const QByteArray officeDigest = platform::AccessDigest::OfficeDigest(QStringLiteral("Офис")).toLatin1();
    // The comparison is exact: the right digest in upper case is refused, and so is the digest of
    // one office when the settings name another. The encoding of the settings file does not
    // matter, as the same name stored in Windows-1251 still matches.
    const Case cases[] = {
        {"no settings, digest of the empty text", {}, emptyDigest, true},
        {"no digest file", "[VELTRA]\nOffice=Офис\n", {}, false},
        {"digest in upper case", "[VELTRA]\nOffice=Офис\n", officeDigest.toUpper(), false},
        {"other office", "[VELTRA]\nOffice=Офис 2\n", officeDigest, false},
        {"office in Windows-1251", "[VELTRA]\r\nOffice=\xCE\xF4\xE8\xF1\r\n", officeDigest, true},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so that no file of an earlier case decides the mode.
        TestHome h;
        if (!c.settings.isEmpty())
            h.Write("settings.ini", c.settings);
        // The digest is written with a line end here and without one in the next test; both forms
        // are accepted.
        if (!c.digest.isEmpty())
            h.Write("access.digest", c.digest + "\n");
        TformMain w(h.Path());
        w.show();
        EXPECT_EQ(w.RestrictedMode(), !c.factory) << c.name;
        EXPECT_EQ(Control<QGroupBox>(w, "GroupBox4")->isVisible(), c.factory) << c.name;
    }
}

TEST_F(MainWindowTest, Windows1251SettingsStayInFactoryModeAfterTheyAreRewritten)
{
    PortMap ports{3, 4};
    // Comm=1 is a position in the port list, so with ports 3 and 4 the second entry is selected.
    home.Write("settings.ini", "[CONNECTIONS]\r\nTarget=10.1.1.5\r\nComm=1\r\n[VELTRA]\r\nOffice=\xCE\xF4\xE8\xF1\r\n");
    home.Write("access.digest", platform::AccessDigest::OfficeDigest(QStringLiteral("Офис")).toLatin1());
    {
        TformMain& w = Open();
        EXPECT_FALSE(w.RestrictedMode());
        EXPECT_EQ(Control<QLineEdit>(w, "edPLCIP_Target")->text(), QStringLiteral("10.1.1.5"));
        EXPECT_EQ(Control<QComboBox>(w, "cbCommSelect")->currentIndex(), 1);
        Control<QLineEdit>(w, "edPLCIP_Target")->setText(QStringLiteral("10.1.1.6"));
        w.close();
        // Destroys the first window set before the file is read and a second window opens on the
        // same folder. w refers to a deleted window from here on, and the block keeps it from
        // being used later.
        windows = {};
    }
    const QByteArray bytes = home.Read("settings.ini");
    // Closing has rewritten the file in UTF-8. The office name has to survive the change of
    // encoding, otherwise its digest would no longer match and the next start would be restricted.
    EXPECT_TRUE(bytes.contains(QStringLiteral("Office=Офис").toUtf8())) << bytes.toStdString();
    TformMain again(home.Path());
    again.show();
    EXPECT_FALSE(again.RestrictedMode());
    EXPECT_EQ(Control<QLineEdit>(again, "edPLCIP_Target")->text(), QStringLiteral("10.1.1.6"));
}

TEST_F(MainWindowTest, CommSelectsThePort)
{
    PortMap ports{1, 2, 5};
    // The value is an index and not a port number: with ports 1, 2 and 5, Comm=2 selects COM5.
    // Comm=3 is one past the end and falls back to 0, as do 100, a missing key and text that is no
    // number, while -1 leaves nothing selected.
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {"Comm=2\n", 2}, {"Comm=3\n", 0}, {"Comm=100\n", 0}, {"Comm=-1\n", -1}, {"Comm=abc\n", 0},
    };
    for (auto [line, index] : cases) {
        TestHome h;
        h.Write("settings.ini", QByteArray("[CONNECTIONS]\n") + line);
        TformMain w(h.Path());
        w.show();
        EXPECT_EQ(Control<QComboBox>(w, "cbCommSelect")->currentIndex(), index) << line;
        EXPECT_TRUE(Control<QPushButton>(w, "btnStartTest")->isVisibleTo(&w) || w.RestrictedMode());
    }
}

TEST_F(MainWindowTest, EmptyPortListHidesTheRunButtons)
{
    // The mode is still the factory one; only the buttons that start a run disappear, while the
    // calibrator's panel stays with an empty list.
    PortMap ports{};
    home.MakeFactory(QStringLiteral("x"));
    TformMain& w = Open();
    EXPECT_FALSE(w.RestrictedMode());
    EXPECT_EQ(Control<QComboBox>(w, "cbCommSelect")->count(), 0);
    EXPECT_FALSE(Control<QPushButton>(w, "btnStartTest")->isVisible());
    EXPECT_FALSE(Control<QPushButton>(w, "btnExcelPov")->isVisible());
    EXPECT_TRUE(Control<QGroupBox>(w, "gbCalibratorPanel")->isVisible());
}

TEST_F(MainWindowTest, SettingsAreWrittenOnCloseAndOfficeNever)
{
    PortMap ports{3, 7};
    // The office name is one that a rewrite must carry over unchanged, next to a section whose
    // keys do change.
    home.Write("settings.ini", "[VELTRA]\nOffice=не трогать\n[CONNECTIONS]\nTarget=1.1.1.1\n");
    TformMain& w = Open();
    EXPECT_EQ(Control<QLineEdit>(w, "edPLCIP_Target")->text(), QStringLiteral("1.1.1.1"));
    Control<QLineEdit>(w, "edPLCIP_Target")->setText(QStringLiteral("10.0.0.5"));
    Control<QLineEdit>(w, "edPLCIP_Service")->setText(QStringLiteral("not an address, never saved"));
    // The second entry is COM7, but the file gets its index, 1.
    Control<QComboBox>(w, "cbCommSelect")->setCurrentIndex(1);
    int closed = 0;
    QObject::connect(&w, &TformMain::Closing, [&] { ++closed; });
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(closed, 1);
    platform::IniFile ini(home.File("settings.ini"));
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Target", ""), QStringLiteral("10.0.0.5"));
    // The address that failed its check is not saved; the last valid one stays.
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Service", ""), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ini.ReadInteger("CONNECTIONS", "Comm", 0), 1);
    EXPECT_EQ(ini.ReadString("VELTRA", "Office", ""), QStringLiteral("не трогать"));
    // Counts the key in the raw bytes, as reading through IniFile would not show a second copy.
    EXPECT_EQ(home.Read("settings.ini").count("Office"), 1);
}

TEST_F(MainWindowTest, AnAddressLeftWrongIsNotSavedAndTheLastValidOneIs)
{
    PortMap ports{3};
    home.Write("settings.ini", "[CONNECTIONS]\nTarget=1.1.1.1\nService=2.2.2.2\n");
    TformMain& w = Open();
    QLineEdit* edPLCIP_Target = Control<QLineEdit>(w, "edPLCIP_Target");
    w.activateWindow();
    // Focus events reach the edits only in the active window, and the check under test depends on
    // them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Checked and accepted on leaving, then spoilt and the window closed.
    edPLCIP_Target->setFocus(Qt::TabFocusReason);
    edPLCIP_Target->setText(QStringLiteral("10.0.0.9"));
    Control<QLineEdit>(w, "edPLCIP_Service")->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(prompts.Messages().isEmpty());
    edPLCIP_Target->setText(QStringLiteral("10.0.0"));
    Control<QLineEdit>(w, "edPLCIP_Service")->setText(QStringLiteral("2.2.2.256"));
    w.close();
    platform::IniFile ini(home.File("settings.ini"));
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Target", ""), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(ini.ReadString("CONNECTIONS", "Service", ""), QStringLiteral("2.2.2.2"));
}

TEST_F(MainWindowTest, AStartWithoutPortsKeepsTheSavedPortForTheNextStart)
{
    home.MakeFactory(QStringLiteral("x"), "Comm=1\n");
    {
        // With no ports nothing can be selected, so the combo box has no index worth saving and
        // closing must leave the stored one alone. The block ends this port map before the next
        // one is set up.
        PortMap none{};
        TformMain w(home.Path());
        w.show();
        ASSERT_EQ(Control<QComboBox>(w, "cbCommSelect")->count(), 0);
        w.close();
    }
    // The default of -7 tells a key that was lost from one that was kept.
    EXPECT_EQ(platform::IniFile(home.File("settings.ini")).ReadInteger("CONNECTIONS", "Comm", -7), 1);
    PortMap ports{4, 9};
    TformMain w(home.Path());
    w.show();
    // The saved index 1 now applies to the new list: of COM4 and COM9 it selects the second.
    EXPECT_EQ(Control<QComboBox>(w, "cbCommSelect")->currentText(), QStringLiteral("COM9"));
    w.close();
    EXPECT_EQ(platform::IniFile(home.File("settings.ini")).ReadInteger("CONNECTIONS", "Comm", -7), 1);
}

TEST_F(MainWindowTest, RestrictedModeSaysWhyOnTheVersionLabel)
{
    {
        TformMain& w = Open();
        ASSERT_TRUE(w.RestrictedMode());
        EXPECT_TRUE(Control<QLabel>(w, "lbMainVersion")->toolTip().contains(QStringLiteral("нет файла")))
            << Control<QLabel>(w, "lbMainVersion")->toolTip().toStdString();
        EXPECT_TRUE(Control<QLabel>(w, "lbMainVersion")->toolTip().contains(QStringLiteral("access.digest")));
    }
    home.MakeFactory(QStringLiteral("x"));
    // The mode is settled when a window opens, so the digest file written just before takes effect
    // only with a new set of windows.
    windows = {};
    TformMain& w = Open();
    EXPECT_FALSE(w.RestrictedMode());
    EXPECT_TRUE(Control<QLabel>(w, "lbMainVersion")->toolTip().isEmpty());
}

TEST_F(MainWindowTest, TheAddressEditWithTheFocusAtStartIsInItsFocusColour)
{
    TformMain& w = Open();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QCoreApplication::processEvents();
    QLineEdit* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // Which of the two edits gets the focus first is left open; only its colour matters here.
    ASSERT_TRUE(focused == Control<QLineEdit>(w, "edPLCIP_Target") ||
                focused == Control<QLineEdit>(w, "edPLCIP_Service"));
    EXPECT_EQ(focused->palette().color(QPalette::Base), QColor(0, 255, 255));
}

TEST_F(MainWindowTest, SetControlsEnabledLocksTheEightControls)
{
    PortMap ports{3};
    home.MakeFactory(QStringLiteral("x"));
    TformMain& w = Open();
    QPushButton* btnExit = Control<QPushButton>(w, "btnExit");
    // The controls that are locked for the time of a run. The exit button stays out of the list
    // because it serves as the stop button meanwhile.
    const std::vector<QWidget*> eight = {
        Control<QPushButton>(w, "btnSaveLog"),   Control<QPushButton>(w, "btnClearLog"),
        Control<QPushButton>(w, "btnStartTest"), Control<QGroupBox>(w, "gbCalibratorPanel"),
        Control<QGroupBox>(w, "gbKalPLCPanel"),  Control<QGroupBox>(w, "gbServicePLCPanel"),
        Control<QPushButton>(w, "btnExcelPov"),  Control<QCheckBox>(w, "cbAutoCal")};
    // Puts the exit button into the state of a run. Locking must not touch this caption, while
    // unlocking sets it back to the normal one.
    btnExit->setText(QStringLiteral("[!] СТОП"));
    w.SetControlsEnabled(false);
    for (QWidget* c : eight)
        EXPECT_FALSE(c->isEnabled()) << c->metaObject()->className();
    EXPECT_TRUE(btnExit->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(w, "cbPause")->isEnabled()) << "read during the run, never locked";
    EXPECT_EQ(btnExit->text(), QStringLiteral("[!] СТОП")) << "locking leaves the caption";
    w.SetControlsEnabled(true);
    for (QWidget* c : eight)
        EXPECT_TRUE(c->isEnabled()) << c->metaObject()->className();
    EXPECT_EQ(btnExit->text(), QStringLiteral("Выход"));
}

TEST_F(MainWindowTest, NoSpreadsheetKeepsVerificationDisabled)
{
    PortMap ports{3};
    home.MakeFactory(QStringLiteral("x"));
    // The probe is shared by all windows, so it is put back right after this window has opened.
    // The window keeps the answer it got: SpreadsheetAvailable() is still false although the probe
    // now says true.
    TformMain::SpreadsheetProbe() = [] { return false; };
    TformMain& w = Open();
    TformMain::SpreadsheetProbe() = [] { return true; };
    EXPECT_FALSE(w.SpreadsheetAvailable());
    EXPECT_FALSE(Control<QPushButton>(w, "btnExcelPov")->isEnabled());
    // Unlocking enables all the controls after a run, but it must not enable verification when no
    // spreadsheet is available.
    w.SetControlsEnabled(false);
    w.SetControlsEnabled(true);
    EXPECT_FALSE(Control<QPushButton>(w, "btnExcelPov")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(w, "btnStartTest")->isEnabled());
}

TEST_F(MainWindowTest, EndSessionEndsAnyRun)
{
    TformMain& w = Open();
    int calibratorClosed = 0;
    // The window reports the end of a session by this signal; exactly one is expected.
    QObject::connect(&w, &TformMain::SessionEnded, [&] { ++calibratorClosed; });
    w.SetControlsEnabled(false);
    SessionState& s = w.State();
    // Both run timers and some step values are set, so that every reset has something to clear.
    // The test step and the elapsed time must go back to 0, while the verification step keeps its
    // 4.
    s.tmTester->start();
    s.tmPoveritel->start();
    s.TestStep = 17;
    s.VerificationStep = 4;
    s.StepElapsed = 1200;
    for (ShapeIndicator* sh :
         {Control<ShapeIndicator>(w, "shConnIndicator"), Control<ShapeIndicator>(w, "shServicePLC"),
          Control<ShapeIndicator>(w, "shCalibPLC"), Control<ShapeIndicator>(w, "shCalibrator")})
        sh->SetBrushColor(kLime);
    // As a sequence ends its run: through the run controller, which stops the run's timers first.
    windows.runs->EndSession();
    EXPECT_FALSE(s.tmTester->isActive());
    EXPECT_FALSE(s.tmPoveritel->isActive());
    EXPECT_TRUE(Control<QPushButton>(w, "btnSaveLog")->isEnabled());
    EXPECT_EQ(s.TestStep, 0);
    EXPECT_EQ(s.VerificationStep, 4) << "left to the verification";
    EXPECT_EQ(s.StepElapsed, 0u);
    for (ShapeIndicator* sh :
         {Control<ShapeIndicator>(w, "shConnIndicator"), Control<ShapeIndicator>(w, "shServicePLC"),
          Control<ShapeIndicator>(w, "shCalibPLC"), Control<ShapeIndicator>(w, "shCalibrator")})
        EXPECT_EQ(sh->BrushColor(), kRed);
    EXPECT_EQ(calibratorClosed, 1);
    EXPECT_FALSE(w.Context().cli.Active());
    EXPECT_FALSE(w.Context().cliService.Active());
}

TEST_F(MainWindowTest, ExitButton)
{
    // One row for each combination of run and answer. line is the log line expected after a Yes
    // and null when nothing may be logged; the two numbers are the values expected in the state
    // afterwards.
    struct Case {
        const char* name;
        bool SessionState::*held; // a run whose step waits
        bool answer;
        const char* question;
        const char* line;
        int stopRequest;
        int verificationStep;
    };
    // The two runs are stopped differently: a test gets 39 in StopRequest and keeps its
    // verification step at 0, a verification is moved to step 999 and leaves StopRequest at 0. A
    // No changes neither.
    const Case cases[] = {
        {"test, No", &SessionState::TesterHeld, false, "Остановить процесс тестирования!?", nullptr, 0, 0},
        {"test, Yes", &SessionState::TesterHeld, true, "Остановить процесс тестирования!?",
         "[!] Тест остановлен оператором.", 39, 0},
        {"verification, No", &SessionState::VerifierHeld, false, "Остановить процесс поверки!?", nullptr, 0, 0},
        {"verification, Yes", &SessionState::VerifierHeld, true, "Остановить процесс поверки!?",
         "[!] Поверка остановлена оператором.", 0, 999},
    };
    for (const Case& c : cases) {
        TestHome h;
        ScopedPrompts answers;
        // Each case has its own prompts and windows, and the windows are declared later so that
        // they are destroyed before the prompts and the folder.
        answers.answers = {c.answer};
        AppWindows run = CreateAppWindows(h.Path());
        TformMain& w = *run.formMain;
        w.show();
        // Sets the flag the row points to. It makes the run count as running although no timer is
        // active, so no step can interfere with the test.
        w.State().*c.held = true;
        const int before = Control<LogView>(w, "reLogView")->LineCount();
        Control<QPushButton>(w, "btnExit")->click();
        ASSERT_EQ(answers.asked.size(), 1u) << c.name;
        EXPECT_EQ(answers.asked[0].text, QString::fromUtf8(c.question)) << c.name;
        EXPECT_TRUE(w.isVisible()) << c.name;
        EXPECT_TRUE(w.State().TesterRunning() || w.State().VerifierRunning())
            << c.name << ": the run goes on until its sequence stops";
        EXPECT_EQ(w.State().StopRequest, c.stopRequest) << c.name;
        EXPECT_EQ(w.State().VerificationStep, c.verificationStep) << c.name;
        if (c.line) {
            // Exactly one line is added, so the line at index before is the new one.
            ASSERT_EQ(Control<LogView>(w, "reLogView")->LineCount(), before + 1) << c.name;
            EXPECT_TRUE(Control<LogView>(w, "reLogView")->LineText(before).endsWith(QString::fromUtf8(c.line)))
                << c.name;
            EXPECT_TRUE(Control<LogView>(w, "reLogView")
                            ->LineText(before)
                            .contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d ")));
            EXPECT_EQ(Control<LogView>(w, "reLogView")->LineColor(before), QColor(128, 0, 128)) << c.name;
        } else {
            EXPECT_EQ(Control<LogView>(w, "reLogView")->LineCount(), before) << c.name;
        }
    }
    // Idle: the window closes without a question and writes its settings.
    TformMain& w = Open();
    Control<QPushButton>(w, "btnExit")->click();
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(QFile::exists(home.File("settings.ini")));
}

// The run ends by itself while the stop question is open: a late Yes stops
// nothing and leaves nothing for the next run to trip over.
TEST_F(MainWindowTest, LateYesToTheStopQuestionDoesNothing)
{
    // Answers Yes, but first runs whileAsked, which puts an event in the middle of the open
    // question. The base class is still called because it records the question in asked; its
    // answer is dropped. whileAsked has to be set before the question comes, as calling an empty
    // std::function throws.
    class EndingPrompts : public platform::ScriptedPrompts {
    public:
        std::function<void()> whileAsked;
        bool WarningYesNo(const QString& text) override
        {
            ScriptedPrompts::WarningYesNo(text);
            whileAsked();
            return true;
        }
    };
    for (bool SessionState::*held : {&SessionState::TesterHeld, &SessionState::VerifierHeld}) {
        TestHome h;
        EndingPrompts answers;
        platform::Prompts::Install(&answers);
        AppWindows run = CreateAppWindows(h.Path());
        TformMain& w = *run.formMain;
        w.show();
        w.State().*held = true;
        // Neither 0 nor the 999 of a stop request, so any write to the step by the late answer
        // would show.
        w.State().VerificationStep = 300;
        // As a sequence ends its run.
        answers.whileAsked = [&] { run.runs->EndSession(); };
        const int before = Control<LogView>(w, "reLogView")->LineCount();
        Control<QPushButton>(w, "btnExit")->click();
        // Uninstalled before the object goes out of scope, so that no later prompt goes through a
        // pointer to a destroyed local.
        platform::Prompts::Install(nullptr);
        EXPECT_EQ(answers.asked.size(), 1u);
        EXPECT_EQ(Control<LogView>(w, "reLogView")->LineCount(), before) << "no stop line for a run that has ended";
        EXPECT_EQ(w.State().StopRequest, 0);
        EXPECT_EQ(w.State().VerificationStep, 300);
        EXPECT_TRUE(w.isVisible());
    }
}

TEST_F(MainWindowTest, ClearingAsksFirst)
{
    TformMain& w = Open();
    LogView* reLogView = Control<LogView>(w, "reLogView");
    reLogView->AppendLogLine(QStringLiteral("строка"), LogColor::Red, true);
    // Answers are used up in order: the first click is refused and the second accepted.
    prompts.answers = {false, true};
    Control<QPushButton>(w, "btnClearLog")->click();
    // The two starting lines and the appended one, so the refused question has cleared nothing.
    EXPECT_EQ(reLogView->LineCount(), 3);
    Control<QPushButton>(w, "btnClearLog")->click();
    EXPECT_EQ(Questions(), QStringList({QStringLiteral("Очистить Лог?"), QStringLiteral("Очистить Лог?")}));
    // Clearing brings back the starting content, version line and empty line, and not an empty
    // log.
    EXPECT_EQ(reLogView->Lines(), QStringList({QStringLiteral("АТ-ТРОМ, версия 29"), QString()}));
}

TEST_F(MainWindowTest, SavingTheLog)
{
    TformMain& w = Open();
    Control<LogView>(w, "reLogView")->AppendLogLine(QStringLiteral("Тест"), LogColor::Green, false);
    const QString file = home.File("saved.txt");
    prompts.files = {QString(), file}; // cancelled first, then a file
    Control<QPushButton>(w, "btnSaveLog")->click();
    EXPECT_FALSE(QFile::exists(file));
    // The number becomes part of the proposed name: log_0_ before it is set, log_1234_ after.
    w.State().LastFactoryNumber = 1234;
    Control<QPushButton>(w, "btnSaveLog")->click();
    ASSERT_EQ(prompts.asked.size(), 2u);
    const QRegularExpression name0(QStringLiteral("^log_0_(\\d{4})-(\\d{2})-(\\d{2})_(\\d{2})-(\\d{2})\\.txt$"));
    const auto m = name0.match(prompts.asked[0].text);
    ASSERT_TRUE(m.hasMatch()) << prompts.asked[0].text.toStdString();
    // The prefix log_0_ is 6 characters long and the stamp after it 16, as in 2024-01-31_09-05.
    const QDateTime proposed = QDateTime::fromString(prompts.asked[0].text.mid(6, 16), "yyyy-MM-dd_HH-mm");
    ASSERT_TRUE(proposed.isValid());
    // The name carries no seconds, so the parsed time can lie almost a minute back; two minutes
    // leave room for a slow run.
    EXPECT_LE(std::abs(proposed.secsTo(QDateTime::currentDateTime())), 120);
    EXPECT_TRUE(prompts.asked[1].text.startsWith(QStringLiteral("log_1234_")));
    // Written on a worker; the window goes on meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Control<LogView>(w, "reLogView")->SaveUnderWay(); }, 10000));
    // The text is UTF-8 with a line feed after each line, including the last. A line logged
    // without the time starts with a space.
    EXPECT_EQ(home.Read("saved.txt"), QStringLiteral("АТ-ТРОМ, версия 29\n\n Тест\n").toUtf8());
}

TEST_F(MainWindowTest, FailedSaveReachesTheErrorReportAndKeepsTheLog)
{
    TformMain& w = Open();
    LogView* reLogView = Control<LogView>(w, "reLogView");
    reLogView->AppendLogLine(QStringLiteral("до сохранения"), LogColor::Black, false);
    // The folder does not exist, so the write fails on the worker after the click has returned,
    // which is why the result has to be waited for.
    prompts.files = {home.File("no/such/folder/log.txt")};
    Control<QPushButton>(w, "btnSaveLog")->click();
    // Two starting lines, the appended one and the error report make 4.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reLogView->LineCount() == 4; }, 10000));
    ASSERT_EQ(reLogView->LineCount(), 4);
    EXPECT_EQ(reLogView->LineText(2), QStringLiteral(" до сохранения"));
    const QString report = reLogView->LineText(3);
    EXPECT_TRUE(report.contains(QRegularExpression(QStringLiteral(
        "^\\d\\d:\\d\\d:\\d\\d \\[!\\] ОШИБКА! Системная информация: Не удалось записать файл .*log\\.txt"))))
        << report.toStdString();
    EXPECT_EQ(reLogView->LineColor(3), kRed);
}

TEST_F(MainWindowTest, AnythingThrownFromAnEventIsReportedAndTheProgramGoesOn)
{
    TformMain& w = Open();
    LogView* reLogView = Control<LogView>(w, "reLogView");
    int after = 0;
    // Qt itself does not support exceptions that leave an event handler. Here the exception has to
    // be caught on its way out, and its text has to end up in the log.
    QTimer::singleShot(0, &w, [] { throw std::runtime_error("Invalid floating point operation"); });
    // Due after the throwing timer, so it fires only if the event loop has survived the exception.
    QTimer::singleShot(5, &w, [&] { ++after; });
    // Up to 500 waits of 10 ms, about five seconds, left as soon as the second timer has fired.
    for (int i = 0; i < 500 && after == 0; ++i)
        QTest::qWait(10);
    EXPECT_EQ(after, 1);
    const QString last = reLogView->LineText(reLogView->LineCount() - 1);
    EXPECT_TRUE(last.endsWith(QStringLiteral(" [!] ОШИБКА! Системная информация: Invalid floating point operation")))
        << last.toStdString();
    EXPECT_EQ(reLogView->LineColor(reLogView->LineCount() - 1), kRed);
}

TEST_F(MainWindowTest, AddressEditsColourAndCheckOnLeaving)
{
    TformMain& w = Open();
    QLineEdit* edPLCIP_Service = Control<QLineEdit>(w, "edPLCIP_Service");
    QLineEdit* edPLCIP_Target = Control<QLineEdit>(w, "edPLCIP_Target");
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Taken from the default palette, so the check for the normal colour does not depend on the
    // desktop's theme.
    const QColor normal = QPalette().color(QPalette::Base);

    // Starts from the other edit, since the target may already have the focus and setFocus would
    // then cause no change and no event.
    edPLCIP_Service->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    edPLCIP_Target->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(edPLCIP_Target->palette().color(QPalette::Base), QColor(0, 255, 255));

    edPLCIP_Target->setText(QStringLiteral("192.168.1"));
    edPLCIP_Service->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.Messages(), QStringList({QStringLiteral("Неверный формат IP-адреса: \"192.168.1\"!")}));
    EXPECT_EQ(edPLCIP_Target->palette().color(QPalette::Base), kRed);
    // The wrong address is reported once and coloured red, and the focus returns to it, so the
    // text can be corrected directly.
    EXPECT_TRUE(edPLCIP_Target->hasFocus()) << "the focus comes back to the wrong address";

    // Leading zeros are accepted, and 255 is still within range. The message count stays at 1, the
    // one from the wrong address before.
    edPLCIP_Target->setText(QStringLiteral("010.001.000.255"));
    edPLCIP_Service->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.Messages().size(), 1);
    EXPECT_EQ(edPLCIP_Target->palette().color(QPalette::Base), normal);
    EXPECT_EQ(edPLCIP_Service->palette().color(QPalette::Base), QColor(0, 255, 255));
}

TEST_F(MainWindowTest, SizeAndProgressArea)
{
    TformMain& w = Open();
    LogView* reLogView = Control<LogView>(w, "reLogView");
    QProgressBar* pbStatus = Control<QProgressBar>(w, "pbStatus");
    // Below the minimum in both directions, so the window must stay at 662 by 654 or more.
    w.resize(300, 200);
    EXPECT_GE(w.width(), 662);
    EXPECT_GE(w.height(), 654);
    w.resize(900, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(900, 800));
    // right() is the last column inside the button, x + width - 1. Column 891 of 0 to 899 leaves a
    // margin of 8 pixels.
    EXPECT_EQ(Control<QPushButton>(w, "btnExit")->geometry().right(), 900 - 9) << "the bottom row follows the window";

    // Kept for the end of the test: showing and hiding the progress area must bring the log back
    // to exactly this height.
    const int hiddenHeight = reLogView->height();
    EXPECT_EQ(hiddenHeight, pbStatus->y() - 8);
    w.SetProgressVisible(true);
    EXPECT_TRUE(pbStatus->isVisible());
    EXPECT_TRUE(Control<QLabel>(w, "lbStatus")->isVisible());
    // With the area shown the log ends above the label; with it hidden it reaches down over that
    // space, to just above the place of the bar.
    EXPECT_EQ(reLogView->height(), Control<QLabel>(w, "lbStatus")->y() - 30);
    EXPECT_LT(reLogView->geometry().bottom(), pbStatus->y()) << "the bar is not under the log";
    pbStatus->setRange(0, 31);
    pbStatus->setValue(0);
    // Each call moves the bar by one, so two calls from 0 give 2.
    w.StepProgress();
    w.StepProgress();
    EXPECT_EQ(pbStatus->value(), 2);
    w.SetProgressVisible(false);
    EXPECT_EQ(reLogView->height(), hiddenHeight);
}

} // namespace
