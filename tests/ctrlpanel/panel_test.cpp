// The control panel window, offscreen, with its target queue drained into a
// recording socket.

#include "panel_support.h"

#include "ctrlpanel/calibration_file.h"
#include "ctrlpanel/panel_files.h"
#include "platform/convert.h"
#include "platform/formats.h"
#include "widgets/shape_indicator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Lime is a lamp that is on or a healthy input, red one that is off or faulty, aqua the background
// of an edit that has the focus.
const QColor kLime(0, 255, 0), kRed(255, 0, 0), kAqua(0, 255, 255);

QString Sep()
{
    return QLocale::system().decimalPoint();
}
// A number text as the system writes it: "12.5" becomes "12,5" under ru_RU.
QString Local(const char* text)
{
    return QString::fromLatin1(text).replace(u'.', Sep());
}

// Reads a float at a byte offset in the payload, without a bounds check: make sure of the
// payload's size first.
float PayloadF32(const SentPacket& p, size_t at)
{
    return GetF32(p.payload.data() + at);
}

// Reduces packets to their codes, for tests where the order of commands matters and the payload
// does not.
std::vector<uint8_t> Codes(const std::vector<SentPacket>& sent)
{
    std::vector<uint8_t> codes;
    for (const SentPacket& p : sent)
        codes.push_back(p.code);
    return codes;
}

QColor TextColor(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

// An empty log gives one empty string, not an empty list, so a size of 1 alone does not prove that
// a line was written.
QStringList LogLines(const TformCtrlPanel& panel)
{
    return panel.mmLogCtrl->toPlainText().split(u'\n');
}

// Base of the panel tests. p refers to the panel that h creates in its constructor, so h has to
// stay declared before it.
struct Panel : ::testing::Test {
    PanelHarness h;
    TformCtrlPanel& p = *h.panel;

    // Keyboard focus needs an active window, so tests that use Focus or send keys start here. What
    // opening the panel queued is drained, leaving the test with its own packets.
    void ShowActive()
    {
        h.Show();
        QApplication::setActiveWindow(&p);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
        h.Drain();
    }
    // The assertion ends this helper, not the calling test; the failure is still recorded.
    void Focus(QWidget* w)
    {
        w->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(w->hasFocus());
    }
};

TEST_F(Panel, WindowAndControlsStartWithTheirCaptionsTextsAndColours)
{
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Панель управления ПЛК (сервисный режим)"));
    // A fixed size as drawn; on a screen narrower than that (the offscreen
    // platform's 800 x 800) the drawing scrolls inside a window that fits.
    const QWidget* content = p.findChild<QWidget*>(QStringLiteral("screenFitContent"));
    const QSize area = p.screen()->availableGeometry().size();
    // The scrolling content widget is expected exactly when the screen is too small: on 800 x 800
    // the width 800 < 817 calls for it. The drawn size of 817 x 718 then belongs to that widget,
    // otherwise to the panel itself.
    EXPECT_EQ(content != nullptr, area.width() < 817 || area.height() < 718 + 32);
    EXPECT_EQ(content ? content->size() : p.size(), QSize(817, 718));
    // Equal minimum and maximum sizes are what keeps the operator from resizing the window.
    EXPECT_EQ(p.minimumSize(), p.maximumSize());
    EXPECT_LE(p.width(), area.width());
    const std::pair<QGroupBox*, const char*> groups[] = {
        {p.gbDI, " Дискретные входа "},
        {p.gbDO, " Дискретные выхода"},
        {p.gbAI, " Монитор аналоговых входов "},
        {p.gbAO, " Аналоговые выхода "},
        {p.gbLogging, " Логирование "},
        {p.gbCalibrationTable, " Регулировочная таблица "},
        {p.gbLog, " Лог "},
    };
    for (const auto& [group, title] : groups)
        EXPECT_EQ(group->title(), QString::fromUtf8(title));
    // Before the first status all sixteen input lamps are red, which is also how an input that is
    // off looks.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(p.shDI[i]->BrushColor(), kRed);
        EXPECT_EQ(p.lbDI[i]->text(), QStringLiteral("DI - %1").arg(i + 1));
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.shDO[i]->BrushColor(), kRed);
        EXPECT_EQ(p.chDO[i]->text(), QStringLiteral("DO - %1").arg(i + 1));
        EXPECT_FALSE(p.chDO[i]->isChecked());
        // White is the diagnosis lamp's state before any status; afterwards it is lime or red.
        EXPECT_EQ(p.shAIDia[i]->BrushColor(), QColor(Qt::white));
        EXPECT_EQ(p.lbAIName[i]->text(), QStringLiteral("AI-%1:").arg(i + 1));
        EXPECT_EQ(p.lbAI[i]->text(), QStringLiteral("0,00000 мА"));
        EXPECT_EQ(TextColor(p.lbAI[i]), QColor(0, 0, 255));
        EXPECT_TRUE(p.lbAI[i]->alignment() & Qt::AlignRight);
        ASSERT_EQ(p.cbAIMode[i]->count(), 4);
        EXPECT_EQ(p.cbAIMode[i]->currentText(), QStringLiteral("0 . . 5 В"));
        EXPECT_EQ(p.cbAIMode[i]->toolTip(), QStringLiteral("Режим данного входа"));
    }
    EXPECT_EQ(p.cbAIMode[0]->itemText(0), QStringLiteral("-5 . . 5 В"));
    EXPECT_EQ(p.cbAIMode[0]->itemText(2), QStringLiteral("0 . . 20 мА"));
    EXPECT_EQ(p.cbAIMode[0]->itemText(3), QStringLiteral("4 . . 20 мА"));
    const std::pair<QPushButton*, const char*> buttons[] = {
        {p.btnDOAllOn, "ВКЛ"},
        {p.btnDOAllOff, "ВЫКЛ"},
        {p.btnAO1Set, "|-->"},
        {p.btnAO2Set, "|-->"},
        {p.Button1, "4мА"},
        {p.Button2, "20мА"},
        {p.Button3, "4мА"},
        {p.Button4, "20мА"},
        {p.btnLogStart, "Начать запись"},
        {p.btnLogStop, "Сохранить запись"},
        {p.btnCalRequ, "Запросить регулировки"},
        {p.btnROMReset, "Сбросить регулировки"},
        {p.btnApplyNoRecROM, "Применить без записи в ПЗУ"},
        {p.btnRecToROM, "Применить и записать в ПЗУ"},
        {p.btnExportCalibrs, "Экспорт регулировок"},
        {p.btnImportCalibrs, "Импорт регулировок"},
        {p.btnExit, "Выход (Esc)"},
    };
    for (const auto& [button, caption] : buttons) {
        EXPECT_EQ(button->text(), QString::fromUtf8(caption));
        EXPECT_FALSE(button->autoDefault()) << caption; // Enter must not press a button
    }
    EXPECT_EQ(p.btnDOAllOn->toolTip(), QStringLiteral("Включить все"));
    EXPECT_EQ(p.btnDOAllOff->toolTip(), QStringLiteral("Отключить все"));
    EXPECT_EQ(p.cbRecInterval->currentText(), QStringLiteral("1000"));
    EXPECT_EQ(p.cbRecInterval->count(), 4);
    EXPECT_EQ(p.edTargerCnt->text(), QStringLiteral("10"));
    EXPECT_EQ(p.edChTime->text(), QStringLiteral("2000"));
    EXPECT_EQ(p.lbRecCount->text(), QStringLiteral("Замеров записано: 0"));
    // Both tables have a fixed name column and an editable value column, which starts at a bare
    // "0" until a table is shown.
    for (QTableWidget* grid : {p.vlCurrent, p.vlVoltage}) {
        EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), QStringLiteral("Вход"));
        EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), QStringLiteral("Значение"));
        for (int r = 0; r < 8; ++r) {
            EXPECT_EQ(grid->item(r, 0)->text(), QStringLiteral("AI%1").arg(r + 1));
            EXPECT_FALSE(grid->item(r, 0)->flags() & Qt::ItemIsEditable);
            EXPECT_EQ(grid->item(r, 1)->text(), QStringLiteral("0"));
            EXPECT_TRUE(grid->item(r, 1)->flags() & Qt::ItemIsEditable);
        }
    }
    EXPECT_EQ(p.Label22->text(), QStringLiteral("Коэфициенты по току:"));
    EXPECT_EQ(p.Label24->text(), QStringLiteral("Коэфициенты по напряжению:"));
    EXPECT_EQ(p.lbAO1Shift->text(), QStringLiteral("AO1 линейное смещение (мА):"));
    EXPECT_EQ(p.lbAO2Shift->text(), QStringLiteral("AO2 линейное смещение (мА):"));
    EXPECT_EQ(p.edAO1Shift->text(), QStringLiteral("0"));
    EXPECT_EQ(p.lbFirmVersion->text(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(p.lbFactoryNumber->text(), QStringLiteral("0"));
    EXPECT_EQ(p.lbCodeSYS->text(), QStringLiteral("отсутствует"));
    EXPECT_EQ(TextColor(p.lbCodeSYS), QColor(0, 128, 0));
    EXPECT_EQ(p.lbTimePLC->text(), QStringLiteral("00:00:00"));
    EXPECT_TRUE(p.mmLogCtrl->isReadOnly());
    EXPECT_EQ(p.mmLogCtrl->font().family(), QStringLiteral("Courier New"));
    // Neither timer runs on a panel that was created but not opened. The intervals are compared
    // through TimeScale, so the checks hold whatever factor is set.
    EXPECT_FALSE(p.tmOpros->isActive());
    EXPECT_EQ(p.tmOpros->interval(), platform::TimeScale::Real(200));
    EXPECT_FALSE(p.tmRecorder->isActive());
    EXPECT_EQ(p.tmRecorder->interval(), platform::TimeScale::Real(1000));
}

// Where the drawing puts each group and the controls at its corners, and
// the order Tab takes the operator through the controls.
TEST_F(Panel, ControlsStandWhereTheyAreDrawnAndTabVisitsThemGroupByGroup)
{
    // The groups' parent is the scrolling content on a small screen and the panel on a large one;
    // taking it from gbDI makes the table below right for both.
    QWidget* top = p.gbDI->parentWidget();
    // Positions are relative to the parent, so the parent is part of each row: chDO[7] lies inside
    // the lamp shDO[7], and its {6, 1} counts from the lamp's corner.
    const struct {
        QWidget* widget;
        QWidget* parent;
        QRect at;
    } rows[] = {
        {p.gbDI, top, {8, 4, 164, 250}},
        {p.shDI[0], p.gbDI, {10, 24, 18, 18}},
        {p.shDI[15], p.gbDI, {90, 213, 18, 18}},
        {p.lbDI[15], p.gbDI, {112, 214, 48, 17}},
        {p.gbDO, top, {178, 4, 124, 250}},
        {p.shDO[7], p.gbDO, {10, 190, 104, 21}},
        {p.chDO[7], p.shDO[7], {6, 1, 90, 19}},
        {p.btnDOAllOn, p.gbDO, {10, 216, 50, 25}},
        {p.btnDOAllOff, p.gbDO, {64, 216, 50, 25}},
        {p.gbAI, top, {308, 4, 272, 250}},
        {p.shAIDia[7], p.gbAI, {10, 221, 14, 14}},
        {p.lbAIName[7], p.gbAI, {30, 220, 36, 17}},
        {p.lbAI[7], p.gbAI, {62, 220, 90, 17}},
        {p.cbAIMode[7], p.gbAI, {160, 218, 104, 22}},
        {p.gbAO, top, {586, 4, 223, 130}},
        {p.edAO1Val, p.gbAO, {10, 38, 110, 21}},
        {p.btnAO1Set, p.gbAO, {126, 36, 42, 25}},
        {p.Button2, p.gbAO, {174, 46, 42, 20}},
        {p.edAO2Val, p.gbAO, {10, 94, 110, 21}},
        {p.Button3, p.gbAO, {174, 80, 42, 20}},
        {p.gbLogging, top, {586, 138, 223, 116}},
        {p.btnLogStop, p.gbLogging, {106, 18, 112, 25}},
        {p.cbRecInterval, p.gbLogging, {114, 46, 102, 22}},
        {p.edTargerCnt, p.gbLogging, {50, 70, 36, 21}},
        {p.edChTime, p.gbLogging, {172, 70, 44, 21}},
        {p.lbRecCount, p.gbLogging, {8, 96, 208, 17}},
        {p.gbCalibrationTable, top, {8, 258, 801, 246}},
        {p.vlVoltage, p.gbCalibrationTable, {200, 36, 180, 170}},
        {p.edAO2Shift, p.gbCalibrationTable, {392, 80, 150, 21}},
        {p.btnRecToROM, p.gbCalibrationTable, {392, 200, 190, 25}},
        {p.lbTimePLC, p.gbCalibrationTable, {716, 108, 80, 17}},
        {p.gbLog, top, {8, 508, 801, 170}},
        {p.mmLogCtrl, p.gbLog, {8, 18, 785, 144}},
        {p.btnImportCalibrs, top, {176, 686, 160, 25}},
        {p.lbStatus, top, {344, 686, 337, 28}},
        {p.btnExit, top, {689, 686, 120, 25}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.widget->parentWidget(), row.parent) << row.widget->objectName().toStdString();
        EXPECT_EQ(row.widget->geometry(), row.at) << row.widget->objectName().toStdString();
    }

    // The expected Tab order: output boxes, their two buttons, input ranges, then the analogue
    // outputs, recording, tables, log and files.
    std::vector<QWidget*> order;
    for (int i = 0; i < 8; ++i)
        order.push_back(p.chDO[i]);
    order.insert(order.end(), {p.btnDOAllOn, p.btnDOAllOff});
    for (int i = 0; i < 8; ++i)
        order.push_back(p.cbAIMode[i]);
    order.insert(order.end(),
                 {p.edAO1Val,      p.btnAO1Set,   p.Button1,          p.Button2,          p.edAO2Val,
                  p.btnAO2Set,     p.Button3,     p.Button4,          p.btnLogStart,      p.btnLogStop,
                  p.cbRecInterval, p.edTargerCnt, p.edChTime,         p.vlCurrent,        p.vlVoltage,
                  p.edAO1Shift,    p.edAO2Shift,  p.btnCalRequ,       p.btnROMReset,      p.btnApplyNoRecROM,
                  p.btnRecToROM,   p.mmLogCtrl,   p.btnExportCalibrs, p.btnImportCalibrs, p.btnExit});
    std::vector<QWidget*> visited;
    QWidget* w = &p;
    // The focus chain is a ring, so the walk ends on coming back to the panel. Widgets that are
    // not in the expected list, such as labels and the inner parts of controls, are passed over; a
    // control that is missing or out of place makes the lists differ.
    while ((w = w->nextInFocusChain()) != &p)
        if (std::find(order.begin(), order.end(), w) != order.end())
            visited.push_back(w);
    EXPECT_EQ(visited, order);
}

TEST_F(Panel, OpeningShowsTheIdentityTheGreetingBrought)
{
    // Each case is what the session knows when the panel opens. 305419896 is 0x12345678 in
    // decimal.
    struct Case {
        bool received, codesys;
        const char *factory, *firmware, *codesysText;
        QColor codesysColour;
    } cases[] = {
        {true, false, "305419896", "1.3.0.12", "отсутствует", QColor(0, 128, 0)},
        {true, true, "305419896", "1.3.0.12", "РАБОТАЕТ!", QColor(255, 0, 0)},
        {false, false, "Н.П.", "Н.П.", "Н.П.", QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        // The numbers are set in every case, also when Received is false: the panel must then show
        // "Н.П." and not values left from an earlier greeting. Closing at the end of the round
        // makes the next Show a fresh opening.
        h.state.TargetIdentity.Received = c.received;
        h.state.TargetIdentity.CodesysRunning = c.codesys;
        h.state.TargetIdentity.FactoryNumber = 0x12345678;
        h.state.TargetIdentity.FirmwareVersion = {1, 3, 0, 12};
        h.Show();
        EXPECT_EQ(p.lbFactoryNumber->text(), QString::fromUtf8(c.factory));
        EXPECT_EQ(p.lbFirmVersion->text(), QString::fromUtf8(c.firmware));
        EXPECT_EQ(p.lbCodeSYS->text(), QString::fromUtf8(c.codesysText));
        EXPECT_EQ(TextColor(p.lbCodeSYS), c.codesysColour);
        p.close();
    }
}

TEST_F(Panel, OpeningClearsTheLogStartsPollingAndSwitchesOffATickedBox)
{
    // The first opening leaves traces behind: a log line, a ticked box and a tick count of 4. The
    // second opening has to clear each of them.
    h.Show();
    p.AppendPanelLog(QStringLiteral("старое"));
    p.chDO[1]->setChecked(true);
    p.PollTicks = 4;
    p.close();
    // Removes the packets of the first opening, so that what is counted below comes from the
    // second one.
    h.Drain();

    h.Show();
    // The old text is gone and the log holds just the opening line with its time.
    const QStringList log = LogLines(p);
    ASSERT_EQ(log.size(), 1) << log.join(u'|').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{1,2}:\\d\\d:\\d\\d: Панель управления инициализирована\\.$"))
                    .match(log[0])
                    .hasMatch())
        << log[0].toStdString();
    EXPECT_TRUE(p.tmOpros->isActive());
    EXPECT_EQ(p.PollTicks, 0);
    const auto sent = h.Drain();
    // Of the eight boxes one was ticked, so one command goes out: output index 1, state 0.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, PlcCode::SetDo);
    EXPECT_EQ(sent[0].payload, Bytes({1, 0}));
    for (QCheckBox* box : p.chDO)
        EXPECT_FALSE(box->isChecked());
}

TEST_F(Panel, PollingWaitsForTheLinkCheckAndKeepsOneStatusRequestInFlight)
{
    h.Show();
    h.Drain();
    // The link has not been checked yet: the tick sends nothing and is not counted, but the timer
    // keeps running to try again.
    p.tmOprosTimer();
    EXPECT_TRUE(h.Drain().empty());
    EXPECT_TRUE(p.tmOpros->isActive());
    EXPECT_EQ(p.PollTicks, 0);

    // Once the link is checked, a tick asks for the inputs and outputs and for the clock, then
    // stops the timer. The status reply starts it again, so a slow target does not pile up
    // requests.
    h.state.TargetLinkChecked = true;
    p.tmOprosTimer();
    EXPECT_EQ(Codes(h.Drain()), (std::vector<uint8_t>{PlcCode::ReadIo, PlcCode::ReadClock}));
    EXPECT_FALSE(p.tmOpros->isActive());
    p.ShowIoStatus(IoStatus{});
    EXPECT_TRUE(p.tmOpros->isActive());
}

TEST_F(Panel, TheTablesAreRequestedOnTheThirdTickOnlyAndAgainAfterAConfirmedApply)
{
    h.state.TargetLinkChecked = true;
    h.Show();
    h.Drain();
    std::vector<std::vector<uint8_t>> perTick;
    // One full polling round: the timer's tick, the packets it caused, and the status reply that
    // allows the next tick.
    const auto tick = [&] {
        p.tmOprosTimer();
        perTick.push_back(Codes(h.Drain()));
        p.ShowIoStatus(IoStatus{});
    };
    for (int i = 0; i < 5; ++i)
        tick();
    const std::vector<uint8_t> poll{PlcCode::ReadIo, PlcCode::ReadClock};
    const std::vector<uint8_t> pollAndTables{PlcCode::ReadIo, PlcCode::ReadClock, PlcCode::ReadCalibration};
    // The tables are asked for once, on the third tick, and not again on the fourth and fifth.
    EXPECT_EQ(perTick, (std::vector<std::vector<uint8_t>>{poll, poll, pollAndTables, poll, poll}));
    // After five ticks the count reads 4, so it does not simply run on with every tick.
    EXPECT_EQ(p.PollTicks, 4);

    // Starting the count again brings the request back on the third tick from here, so the panel
    // reads the tables afresh after an apply.
    p.ResetPollTicks(); // what a WriteCalibration confirmation does
    perTick.clear();
    for (int i = 0; i < 4; ++i)
        tick();
    EXPECT_EQ(perTick, (std::vector<std::vector<uint8_t>>{poll, poll, pollAndTables, poll}));
}

// A status with distinct values: inputs by default read their own index in mA in range 2 without a
// fault. AI3 differs by a negative voltage in range 1, and AI5 by a fault code of 3 and range 3.
// Ao2 lies just under 20, so that rounding to five digits is seen.
IoStatus SampleStatus()
{
    IoStatus s;
    s.DiBits = 0x8005; // DI1, DI3, DI16
    s.DoBits = 0x82;   // DO2, DO8
    for (int k = 0; k < 8; ++k)
        s.Ai[k] = {static_cast<float>(k), 0, 2};
    s.Ai[2] = {-0.5f, 0, 1};
    s.Ai[4] = {12.345678f, 3, 3};
    s.Ao1 = 4.0f;
    s.Ao2 = 19.999996f;
    return s;
}

TEST_F(Panel, StatusPaintsLampsReadingsRangesAndOutputsWithoutSendingAnything)
{
    ShowActive();
    p.chDO[0]->setChecked(true); // the operator's tick stays; only the lamp follows the PLC
    h.Drain();
    p.ShowIoStatus(SampleStatus());
    // In 0x8005 the bits 0, 2 and 15 are set, so the lamps with these indexes are lime and the
    // others red.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p.shDI[i]->BrushColor(), (i == 0 || i == 2 || i == 15) ? kLime : kRed) << "DI" << i + 1;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p.shDO[i]->BrushColor(), (i == 1 || i == 7) ? kLime : kRed) << "DO" << i + 1;
    // The lamps of DO2 and DO8 went on, yet the boxes did not move: a box holds what the operator
    // asked for, its lamp what the PLC reports.
    EXPECT_TRUE(p.chDO[0]->isChecked());
    EXPECT_FALSE(p.chDO[1]->isChecked());
    // The unit follows the reported range, volts for range 1 and milliamperes for 2 and 3.
    // 12.345678 is rounded to 12.34568.
    EXPECT_EQ(p.lbAI[2]->text(), Local("-0.50000") + QStringLiteral(" В"));
    EXPECT_EQ(p.lbAI[4]->text(), Local("12.34568") + QStringLiteral(" мА"));
    EXPECT_EQ(p.lbAI[1]->text(), Local("1.00000") + QStringLiteral(" мА"));
    EXPECT_EQ(p.shAIDia[4]->BrushColor(), kRed);
    EXPECT_EQ(p.shAIDia[2]->BrushColor(), kLime);
    EXPECT_EQ(p.cbAIMode[2]->currentIndex(), 1);
    EXPECT_EQ(p.cbAIMode[4]->currentIndex(), 3);
    EXPECT_EQ(p.cbAIMode[0]->currentIndex(), 2);
    EXPECT_EQ(p.edAO1Val->text(), Local("4.00000"));
    // 19.999996 rounds up to 20.00000 at five digits.
    EXPECT_EQ(p.edAO2Val->text(), Local("20.00000"));
    // Filling the boxes and edits from a status must not count as the operator's choice; otherwise
    // each reply would send modes back to the PLC.
    EXPECT_TRUE(h.Drain().empty());
}

TEST_F(Panel, AFocusedRangeBoxOrOutputEditIsNotOverwrittenByAStatus)
{
    ShowActive();
    // Box 3 keeps index 1, its initial "0 . . 5 В", although the status reports 2. Without this a
    // poll could change the range while the operator is choosing it.
    Focus(p.cbAIMode[3]);
    p.ShowIoStatus(SampleStatus());
    EXPECT_EQ(p.cbAIMode[3]->currentIndex(), 1);
    EXPECT_EQ(p.cbAIMode[2]->currentIndex(), 1);
    EXPECT_EQ(p.cbAIMode[5]->currentIndex(), 2);

    p.edAO1Val->setText(QStringLiteral("7"));
    Focus(p.edAO1Val);
    p.ShowIoStatus(SampleStatus());
    EXPECT_EQ(p.edAO1Val->text(), QStringLiteral("7"));
    EXPECT_EQ(p.edAO2Val->text(), Local("20.00000"));
    // The focus has moved to the edit, so the same box now takes the reported range.
    EXPECT_EQ(p.cbAIMode[3]->currentIndex(), 2);
}

TEST_F(Panel, TheClockLabelShowsThePlcTimeOfDay)
{
    p.ShowPlcTime(QTime(14, 5, 9));
    EXPECT_EQ(p.lbTimePLC->text(), platform::TimeText(QTime(14, 5, 9)));
    EXPECT_TRUE(p.lbTimePLC->text().contains(QStringLiteral("05")));
}

TEST_F(Panel, ABoxClickSendsItsOutputAndAllOnOrOffSendsOneCommand)
{
    ShowActive();
    // The payload is the output's index from 0 and its new state, so the third box sends {2, 1}
    // and then {2, 0}.
    p.chDO[2]->click();
    auto sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, PlcCode::SetDo);
    EXPECT_EQ(sent[0].payload, Bytes({2, 1}));
    p.chDO[2]->click();
    sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, Bytes({2, 0}));

    // Ticking eight boxes in code must not send eight SetDo commands: a single SetAllDo goes out
    // while the boxes follow.
    p.btnDOAllOn->click();
    sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, PlcCode::SetAllDo);
    EXPECT_EQ(sent[0].payload, Bytes({1}));
    for (QCheckBox* box : p.chDO)
        EXPECT_TRUE(box->isChecked());
    // The flag has to be down again afterwards, or later clicks on single boxes could be taken for
    // part of a bulk change.
    EXPECT_FALSE(p.BulkUpdate);

    p.btnDOAllOff->click();
    sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, PlcCode::SetAllDo);
    EXPECT_EQ(sent[0].payload, Bytes({0}));
    for (QCheckBox* box : p.chDO)
        EXPECT_FALSE(box->isChecked());
}

TEST_F(Panel, TheOperatorsRangeChoiceSendsTheModeOfThatInput)
{
    ShowActive();
    Focus(p.cbAIMode[4]);
    // The key moves the focused box from index 1 to 2, which sends input index 4 with mode 2.
    QTest::keyClick(p.cbAIMode[4], Qt::Key_Down);
    auto sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, PlcCode::SetAiMode);
    EXPECT_EQ(sent[0].payload, Bytes({4, 2}));
    // A change made by code on a box without the focus sends nothing, which keeps status replies
    // from echoing back.
    p.cbAIMode[7]->setCurrentIndex(3); // as a status reply sets it
    EXPECT_TRUE(h.Drain().empty());
}

TEST_F(Panel, OutputSetButtonsPresetsAndEnterSendTheEditsValue)
{
    ShowActive();
    p.edAO1Val->setText(Local("12.5"));
    p.btnAO1Set->click();
    p.edAO2Val->setText(Local("-3.25"));
    p.btnAO2Set->click();
    // Button2 is the 20 mA preset of the first output and Button3 the 4 mA preset of the second;
    // both write the edit and send at once.
    p.Button2->click();
    p.Button3->click();
    auto sent = h.Drain();
    ASSERT_EQ(sent.size(), 4u);
    // Output index and value in the order of the clicks. A payload is one index byte and a
    // four-byte float, five bytes together.
    const std::pair<int, float> expected[] = {{0, 12.5f}, {1, -3.25f}, {0, 20.0f}, {1, 4.0f}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].code, PlcCode::SetAo);
        ASSERT_EQ(sent[i].payload.size(), 5u);
        EXPECT_EQ(sent[i].payload[0], expected[i].first);
        EXPECT_EQ(PayloadF32(sent[i], 1), expected[i].second);
    }
    // A preset puts its plain number in the edit, without the five decimals that a status would
    // write.
    EXPECT_EQ(p.edAO1Val->text(), QStringLiteral("20"));
    EXPECT_EQ(p.edAO2Val->text(), QStringLiteral("4"));

    // Enter in a filled edit presses its set button and is swallowed.
    Focus(p.edAO2Val);
    p.edAO2Val->setText(Local("7.5"));
    QTest::keyClick(p.edAO2Val, Qt::Key_Return);
    sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload[0], 1);
    EXPECT_EQ(PayloadF32(sent[0], 1), 7.5f);
    // Enter in an empty edit sends nothing, and nothing reaches the error handler.
    p.edAO1Val->clear();
    Focus(p.edAO1Val);
    // Both Enter keys are tried, the one on the number pad and the main one. An empty edit is
    // passed over before any conversion, and the panel stays open.
    QTest::keyClick(p.edAO1Val, Qt::Key_Enter);
    QTest::keyClick(p.edAO1Val, Qt::Key_Return);
    EXPECT_TRUE(h.Drain().empty());
    EXPECT_TRUE(h.reported.isEmpty()) << h.reported.join(u'|').toStdString();
    EXPECT_TRUE(p.isVisible());
}

TEST_F(Panel, AnOutputValueThatDoesNotConvertReachesTheErrorHandlerAndSendsNothing)
{
    ShowActive();
    for (const char* text : {"", "abc", "1.2.3", "4,5,6"}) {
        p.edAO1Val->setText(QString::fromLatin1(text));
        // Called directly, the handler throws to its caller. The empty text is an error here,
        // unlike with Enter, which ignores an empty edit.
        EXPECT_THROW(p.btnAO1SetClick(), platform::EConvertError) << text;
    }
    EXPECT_TRUE(h.Drain().empty());
    // Through the event loop, as the operator meets it.
    p.edAO1Val->setText(QStringLiteral("x"));
    Focus(p.edAO1Val);
    QTest::keyClick(p.edAO1Val, Qt::Key_Return);
    // Through the event loop the same error arrives once at the application-wide handler, with the
    // offending text in quotes.
    ASSERT_EQ(h.reported.size(), 1);
    EXPECT_TRUE(h.reported[0].contains(QStringLiteral("'x'"))) << h.reported[0].toStdString();
    EXPECT_TRUE(h.Drain().empty());
}

TEST_F(Panel, AnEditWithTheFocusIsAquaAndStaysSoWhenLeftWithABadNumber)
{
    ShowActive();
    // The normal background is taken from an edit that does not have the focus yet, so no fixed
    // colour is assumed.
    const QColor normal = p.edAO1Shift->palette().color(QPalette::Base);
    // One edit each from the outputs, the adjustments and the recording. Leaving with a good
    // number brings the normal colour back and reports nothing.
    for (QLineEdit* e : {p.edAO1Val, p.edAO1Shift, p.edTargerCnt}) {
        Focus(e);
        EXPECT_EQ(e->palette().color(QPalette::Base), kAqua);
        e->setText(QStringLiteral("1"));
        Focus(p.edChTime);
        EXPECT_EQ(e->palette().color(QPalette::Base), normal);
    }
    EXPECT_TRUE(h.reported.isEmpty());

    // "0.0.1" is not a number, so the edit keeps its aqua mark after the focus has gone and the
    // operator can see which field is wrong.
    p.edAO2Shift->setText(QStringLiteral("0.0.1"));
    Focus(p.edAO2Shift);
    // The edit itself sees the focus go (and so stops its caret) also when its number is bad.
    QSignalSpy finished(p.edAO2Shift, &QLineEdit::editingFinished);
    Focus(p.edAO1Val);
    // Exactly one signal shows that the edit received its own focus-out event although the panel's
    // handling of it failed.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(p.edAO2Shift->hasFocus());
    EXPECT_EQ(p.edAO2Shift->palette().color(QPalette::Base), kAqua);
    ASSERT_EQ(h.reported.size(), 1);
    p.edTargerCnt->clear();
    Focus(p.edTargerCnt);
    Focus(p.edAO1Val);
    EXPECT_EQ(h.reported.size(), 2); // an empty count is reported at once
    EXPECT_EQ(p.edTargerCnt->palette().color(QPalette::Base), kAqua);
}

// Conversion errors thrown by the panel's handlers are reported from inside
// the handler: none crosses Qt's frames on its way to the application-wide
// handler (objects on those frames would leak and their clean-up be skipped).
TEST_F(Panel, ThrownConversionErrorsNeverLeaveOurHandlersIntoQt)
{
    ShowActive();
    p.ShowCalibrationTable();
    // The counter belongs to the application and may already have risen in other tests, so the
    // difference is what counts.
    const int escapedBefore = platform::Application::EscapedExceptions();
    constexpr int kRounds = 300;
    // A round causes three errors: the click, Return, and leaving the shift edit. That makes 3 *
    // 300 = 900 reports, in this order within each round.
    for (int i = 0; i < kRounds; ++i) {
        Focus(p.edChTime); // holds a good number: leaving it reports nothing
        p.edAO1Val->setText(QStringLiteral("x"));
        QTest::mouseClick(p.btnAO1Set, Qt::LeftButton); // slot
        Focus(p.edAO1Val);
        QTest::keyClick(p.edAO1Val, Qt::Key_Return); // event filter, then the slot
        // A good number again before the focus leaves this edit; otherwise leaving it would add a
        // fourth report.
        p.edAO1Val->setText(QStringLiteral("1"));
        p.edAO2Shift->setText(QStringLiteral("0.0.1"));
        Focus(p.edAO2Shift);
        Focus(p.edChTime); // event filter on leaving the bad number
    }
    EXPECT_EQ(platform::Application::EscapedExceptions(), escapedBefore);
    ASSERT_EQ(h.reported.size(), 3 * kRounds);
    EXPECT_TRUE(h.reported[0].contains(QStringLiteral("'x'"))) << h.reported[0].toStdString();
    // The third report of the first round is the one from leaving the shift edit.
    EXPECT_TRUE(h.reported[2].contains(QStringLiteral("'0.0.1'"))) << h.reported[2].toStdString();
    EXPECT_EQ(p.edAO2Shift->palette().color(QPalette::Base), kAqua); // left with a bad number: stays aqua
    EXPECT_TRUE(h.Drain().empty());
}

TEST_F(Panel, PanelLogLinesCarryTheTimeAndScrollIntoView)
{
    h.Show();
    // Sixty lines are more than the log box can show, which gives the scroll check below something
    // to test.
    for (int i = 0; i < 60; ++i)
        p.AppendPanelLog(QStringLiteral("DO%1 установлено в 1.").arg(i));
    const QStringList log = LogLines(p);
    // Sixty appended lines and the one that opening the panel writes.
    ASSERT_EQ(log.size(), 61);
    EXPECT_TRUE(log[60].endsWith(QStringLiteral(": DO59 установлено в 1.")));
    // The time is the part before the first colon followed by a space; the colons inside the time
    // have no space after them.
    EXPECT_EQ(log[60].section(QStringLiteral(": "), 0, 0).size(), platform::TimeText(QTime(10, 0, 0)).size());
    QScrollBar* bar = p.mmLogCtrl->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // The view stands at its very end, so the newest line is visible without the operator
    // scrolling.
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(Panel, RangeTextsByIndexAndAnIndexOutsideTheList)
{
    EXPECT_EQ(p.AiModeText(0), QStringLiteral("-5 . . 5 В"));
    EXPECT_EQ(p.AiModeText(3), QStringLiteral("4 . . 20 мА"));
    // An index of 4 is one past the last range, and -1 is what a box without a selection returns;
    // both throw instead of giving an empty text.
    EXPECT_THROW(p.AiModeText(4), std::out_of_range);
    EXPECT_THROW(p.AiModeText(-1), std::out_of_range);
}

// A real peer on loopback, so that closing is seen from the other end.
struct PanelOnLink : Panel {
    QTcpServer server;
    // Belongs to the server, which deletes it; do not delete it here.
    QTcpSocket* peer = nullptr;

    void SetUp() override
    {
        // Our own loopback address, and a port of the system's choice so that the
        // runs of every locale can go in parallel.
        ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.50")), 0)) << server.errorString().toStdString();
        h.cli.SetHost(QStringLiteral("127.0.0.50"));
        h.cli.SetPort(server.serverPort());
        // The spy exists before the connection starts. The signal may come while the server is
        // still waiting, hence the test of count() before waiting for another one.
        QSignalSpy connected(&h.cli, &platform::ClientSocket::Connected);
        h.cli.SetActive(true);
        ASSERT_TRUE(server.waitForNewConnection(5000));
        peer = server.nextPendingConnection();
        ASSERT_TRUE(connected.count() > 0 || connected.wait(5000));
    }

    void ExpectDisconnected()
    {
        // The peer may have seen the end already, and waiting for a signal that has been emitted
        // would run into the limit.
        if (peer->state() != QAbstractSocket::UnconnectedState) {
            QSignalSpy gone(peer, &QTcpSocket::disconnected);
            EXPECT_TRUE(gone.wait(5000));
        }
        // Closing has to end the link, stop the polling, set the tick count back and hide the
        // window, whichever way it was asked for.
        EXPECT_FALSE(h.cli.Active());
        EXPECT_FALSE(p.tmOpros->isActive());
        EXPECT_EQ(p.PollTicks, 0);
        EXPECT_FALSE(p.isVisible());
    }
};

TEST_F(PanelOnLink, EscClosesThePanelAndDisconnectsTheTarget)
{
    ShowActive();
    // A count other than zero makes the reset visible in ExpectDisconnected.
    p.PollTicks = 4;
    // Esc is pressed while an edit has the focus, so the edit must not keep the key to itself.
    Focus(p.edAO1Val);
    QTest::keyClick(p.edAO1Val, Qt::Key_Escape);
    ExpectDisconnected();
}

TEST_F(PanelOnLink, TheExitButtonClosesThePanelAndDisconnectsTheTarget)
{
    ShowActive();
    p.PollTicks = 2;
    // Same end as with Esc, but through the button's click.
    p.btnExit->click();
    ExpectDisconnected();
}

TEST_F(PanelOnLink, TheCloseBoxDisconnectsTheTargetEvenWithNothingOutstanding)
{
    // No tick has been made and no reply is awaited, so closing must cut the link on its own
    // account and not as part of ending a request.
    h.Show();
    p.close();
    ExpectDisconnected();
}

// --- adjustment tables ---

TEST_F(Panel, AReadTableShowsRoundedAndApplyingSendsWhatIsShown)
{
    h.Show();
    h.Drain();
    // Chosen to change when rounded to five decimals: 1.0000049 is shown as 1.00000, 0.998764 as
    // 0.99876.
    h.state.CalibrationTable.CurrentCoef[0] = 1.0000049f;
    h.state.CalibrationTable.VoltageCoef[3] = 0.998764f;
    h.state.CalibrationTable.Ao2Shift = -0.0512f;
    p.ShowCalibrationTable();
    EXPECT_EQ(p.vlCurrent->item(0, 1)->text(), Local("1.00000"));
    EXPECT_EQ(p.vlVoltage->item(3, 1)->text(), Local("0.99876"));
    EXPECT_EQ(p.edAO1Shift->text(), Local("0.00000"));
    EXPECT_EQ(p.edAO2Shift->text(), Local("-0.05120"));

    p.btnApplyNoRecROM->click();
    const auto sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, PlcCode::WriteCalibration);
    // One flag byte and 18 floats of four bytes: 1 + 72 = 73. Flag 0 applies the values without
    // writing them to ROM.
    ASSERT_EQ(sent[0].payload.size(), 73u);
    EXPECT_EQ(sent[0].payload[0], 0);
    EXPECT_EQ(PayloadF32(sent[0], 1), 1.0f);
    // The floats are eight current coefficients, eight voltage coefficients and two shifts.
    // Voltage index 3 is therefore float 8 + 3 = 11, and the AO2 shift is float 17.
    EXPECT_EQ(PayloadF32(sent[0], 1 + 4 * 11), 0.99876f);
    EXPECT_EQ(PayloadF32(sent[0], 1 + 4 * 17), -0.0512f);
    // The table in memory now holds the rounded value that was sent, not the 1.0000049 it had
    // before.
    EXPECT_EQ(h.state.CalibrationTable.CurrentCoef[0], 1.0f);
}

TEST_F(Panel, ResetAsksAndThenShowsNeutralValuesWithoutSending)
{
    h.Show();
    h.Drain();
    // Values that are not neutral, so that both a refused and an accepted reset can be told from
    // the start.
    for (float& c : h.state.CalibrationTable.CurrentCoef)
        c = 1.5f;
    h.state.CalibrationTable.Ao1Shift = 0.25f;
    p.ShowCalibrationTable();

    // Answering no leaves the shown table and the one in memory as they were.
    h.prompts.answers = {false};
    p.btnROMReset->click();
    ASSERT_EQ(h.prompts.asked.size(), 1u);
    EXPECT_EQ(h.prompts.asked[0].text, QStringLiteral("Сбросить регулировки?"));
    EXPECT_EQ(p.vlCurrent->item(0, 1)->text(), Local("1.50000"));
    EXPECT_EQ(h.state.CalibrationTable.Ao1Shift, 0.25f);

    // Answering yes shows ones and zeros on the panel. They reach the target when the operator
    // applies them and not before, which the empty queue at the end confirms.
    h.prompts.answers = {true};
    p.btnROMReset->click();
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(p.vlCurrent->item(r, 1)->text(), Local("1.00000"));
        EXPECT_EQ(p.vlVoltage->item(r, 1)->text(), Local("1.00000"));
    }
    EXPECT_EQ(p.edAO1Shift->text(), Local("0.00000"));
    EXPECT_EQ(p.edAO2Shift->text(), Local("0.00000"));
    // The target keeps its tables, also when the panel closes now.
    p.close();
    EXPECT_TRUE(h.Drain().empty());
}

TEST_F(Panel, ResetThenApplyToRomSendsFlagOneSixteenOnesAndTwoZeros)
{
    h.Show();
    h.Drain();
    h.prompts.answers = {true};
    p.btnROMReset->click();
    p.btnRecToROM->click();
    const auto sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    // The expected payload is built byte by byte: flag 1 for writing to ROM, then 16 ones for the
    // coefficients and 2 zeros for the shifts, 73 bytes in all.
    std::vector<uint8_t> expected{1};
    uint8_t one[4], zero[4];
    PutF32(one, 1.0f);
    PutF32(zero, 0.0f);
    for (int i = 0; i < 16; ++i)
        expected.insert(expected.end(), one, one + 4);
    for (int i = 0; i < 2; ++i)
        expected.insert(expected.end(), zero, zero + 4);
    EXPECT_EQ(sent[0].payload, expected);
    EXPECT_EQ(sent[0].code, PlcCode::WriteCalibration);
}

TEST_F(Panel, ACellThatDoesNotConvertStopsTheApplyBeforeAnythingIsSent)
{
    h.Show();
    h.Drain();
    p.ShowCalibrationTable();
    // One bad cell among the 18 values is enough: the conversion fails before a packet is queued,
    // so the target cannot receive half a table.
    p.vlVoltage->item(5, 1)->setText(QStringLiteral("1;0"));
    EXPECT_THROW(p.btnRecToROMClick(), platform::EConvertError);
    // The cell is made good again so that the next failure can come from the empty shift edit
    // alone.
    p.vlVoltage->item(5, 1)->setText(Local("1.0"));
    p.edAO2Shift->setText(QString());
    EXPECT_THROW(p.btnApplyNoRecROMClick(), platform::EConvertError);
    EXPECT_TRUE(h.Drain().empty());
}

// A float32 cannot hold these; sent, they would be infinities the panel cannot
// apply or export again.
const char* const kBeyondFloat[] = {"1E39", "-3.5E38", "1E300"};

TEST_F(Panel, ValuesBeyondSinglePrecisionAreConversionErrorsAndNothingIsSent)
{
    ShowActive();
    p.ShowCalibrationTable();
    h.Drain();
    // Each text is tried in an output edit, a table cell and a shift edit. The field is put back
    // to a good value after the table tries, so that one bad value is present at a time.
    for (const char* text : kBeyondFloat) {
        p.edAO1Val->setText(QString::fromLatin1(text));
        EXPECT_THROW(p.btnAO1SetClick(), platform::EConvertError) << text;
        p.vlCurrent->item(3, 1)->setText(QString::fromLatin1(text));
        EXPECT_THROW(p.btnApplyNoRecROMClick(), platform::EConvertError) << text;
        EXPECT_THROW(p.btnRecToROMClick(), platform::EConvertError) << text;
        p.vlCurrent->item(3, 1)->setText(Local("1.0"));
        p.edAO2Shift->setText(QString::fromLatin1(text));
        EXPECT_THROW(p.btnRecToROMClick(), platform::EConvertError) << text;
        p.edAO2Shift->setText(QStringLiteral("0"));
        EXPECT_TRUE(h.Drain().empty()) << text;
        // A refused apply must not leave an infinity in the table in memory either, as that table
        // is what the panel shows next.
        EXPECT_TRUE(std::isfinite(h.state.CalibrationTable.CurrentCoef[3])) << text;
        EXPECT_TRUE(std::isfinite(h.state.CalibrationTable.Ao2Shift)) << text;
    }
    // The largest float still goes out as it is.
    p.edAO1Val->setText(Local("3.4E38"));
    p.btnAO1SetClick();
    const auto sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(PayloadF32(sent[0], 1), 3.4E38f);
}

TEST_F(Panel, TheRequestButtonAsksForTheTables)
{
    // Works on a panel that was not shown and without waiting for the third polling tick.
    p.btnCalRequ->click();
    EXPECT_EQ(Codes(h.Drain()), std::vector<uint8_t>{PlcCode::ReadCalibration});
}

// --- recorder wiring ---

TEST_F(Panel, StartingARecordingLocksTheGroupsAndItsFirstTickSwitchesAllOutputsOff)
{
    ShowActive();
    // All boxes are ticked first, so that the first tick of the recording has something to untick.
    p.btnDOAllOn->click();
    h.Drain();
    // Index 2 is the 500 ms interval, as the timer's interval below shows.
    p.cbRecInterval->setCurrentIndex(2);
    p.btnLogStart->click();
    EXPECT_EQ(p.btnLogStart->text(), QStringLiteral("Остановить запись"));
    // Groups that would disturb the recording are locked. The analogue outputs, the recording
    // group itself and the export button stay usable.
    EXPECT_FALSE(p.gbDO->isEnabled());
    EXPECT_FALSE(p.gbAI->isEnabled());
    EXPECT_FALSE(p.gbCalibrationTable->isEnabled());
    EXPECT_TRUE(p.gbAO->isEnabled());
    EXPECT_TRUE(p.gbLogging->isEnabled());
    EXPECT_TRUE(p.btnExportCalibrs->isEnabled());
    EXPECT_TRUE(p.tmRecorder->isActive());
    EXPECT_EQ(p.tmRecorder->interval(), platform::TimeScale::Real(500));
    EXPECT_TRUE(p.Recorder().Recording);
    EXPECT_EQ(p.Recorder().TargetCount, 10u);

    // The first tick sends one command that switches the outputs off and then stops the timer: the
    // recording goes on when the target has confirmed.
    p.tmRecorderTimer();
    EXPECT_FALSE(p.tmRecorder->isActive());
    const auto sent = h.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, PlcCode::SetAllDo);
    EXPECT_EQ(sent[0].payload, Bytes({0}));
    for (QCheckBox* box : p.chDO)
        EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(p.RecorderValues().Buffer.size(), 7 + 12 + 1 - 2); // no identity: 5 header lines

    // The confirmation's hook: the channels start one interval later.
    p.Recorder().Phase = 1;
    p.EnableRecorderTimer();
    EXPECT_TRUE(p.tmRecorder->isActive());
    p.tmRecorderTimer();
    const auto on = h.Drain();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].code, PlcCode::SetDo);
    // The first channel is switched on, output index 0. From here the timer runs at the channel
    // time of 2000 ms from edChTime and not at the recording interval.
    EXPECT_EQ(on[0].payload, Bytes({0, 1}));
    EXPECT_EQ(p.tmRecorder->interval(), platform::TimeScale::Real(2000));
    // The recorder drives the output itself; the box belongs to the operator and stays unticked.
    EXPECT_FALSE(p.chDO[0]->isChecked());
}

TEST_F(Panel, ARecordingGoesOnAcrossClosingAndIsAbortedAfterReopening)
{
    h.Show();
    // The recording is tied to its own timer, not to the window, so it survives closing, unlike
    // the polling.
    p.btnLogStart->click();
    p.close();
    EXPECT_TRUE(p.tmRecorder->isActive());
    h.Show();
    EXPECT_EQ(p.btnLogStart->text(), QStringLiteral("Остановить запись"));
    // On a running recording the same button aborts it, and the scripted yes lets the abort go
    // through. The caption, the timer and the locked groups must all return to their idle state.
    h.prompts.answers = {true};
    p.btnLogStart->click();
    EXPECT_EQ(p.btnLogStart->text(), QStringLiteral("Начать запись"));
    EXPECT_FALSE(p.tmRecorder->isActive());
    EXPECT_TRUE(p.gbDO->isEnabled());
    EXPECT_FALSE(p.Recorder().Recording);
}

// --- restricted mode ---

TEST_F(Panel, RestrictedModeHidesTheTablesAndFilesAndTheirButtonsDoNothing)
{
    // Applied before the panel is shown, so the hidden parts are not visible at any time.
    p.ApplyRestrictedMode();
    h.Show();
    h.Drain();
    EXPECT_EQ(p.gbCalibrationTable->title(), QStringLiteral("Информация"));
    for (QWidget* w : std::initializer_list<QWidget*>{p.Label22, p.Label24, p.vlCurrent, p.vlVoltage, p.edAO1Shift,
                                                      p.edAO2Shift, p.btnCalRequ, p.btnROMReset, p.btnApplyNoRecROM,
                                                      p.btnRecToROM, p.btnExportCalibrs, p.btnImportCalibrs})
        EXPECT_FALSE(w->isVisible());
    // The group keeps its identity labels and the clock, which is why it is retitled and not
    // hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{p.lbFirmVersion, p.lbFactoryNumber, p.lbCodeSYS, p.lbTimePLC,
                                                      p.gbDO, p.gbAI, p.gbAO, p.gbLogging, p.mmLogCtrl})
        EXPECT_TRUE(w->isVisible());
    // Answers and a file name are ready, so a prompt that does come up would be carried through;
    // the empty list of prompts then proves that none was asked.
    h.prompts.answers = {true, true, true};
    h.prompts.files = {QStringLiteral("/tmp/never")};
    // click() works on a hidden button as well, so hiding alone would not stop the action. The
    // methods called after the loop test the same rule without the buttons.
    for (QPushButton* b :
         {p.btnCalRequ, p.btnROMReset, p.btnApplyNoRecROM, p.btnRecToROM, p.btnExportCalibrs, p.btnImportCalibrs})
        b->click();
    p.ExportCalibrationFile();
    p.ImportCalibrationFile();
    p.btnRecToROMClick();
    EXPECT_TRUE(h.prompts.asked.empty());
    EXPECT_TRUE(h.Drain().empty());

    // The live part and the automatic table request stay.
    h.state.TargetLinkChecked = true;
    // Three polling rounds bring the automatic request for the tables, which stands last among the
    // packets.
    for (int i = 0; i < 3; ++i) {
        p.tmOprosTimer();
        p.ShowIoStatus(IoStatus{});
    }
    EXPECT_EQ(Codes(h.Drain()).back(), PlcCode::ReadCalibration);
    p.btnDOAllOn->click();
    EXPECT_EQ(Codes(h.Drain()), std::vector<uint8_t>{PlcCode::SetAllDo});
}

// --- calibration files on the panel ---

struct PanelFiles : Panel {
    // A folder for each test, removed with its files when the test ends.
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // A missing file reads as empty, so a test that expects content has to check for that.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void Write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void SetUp() override
    {
        // Set before the panel is shown, because the identity is taken over on opening.
        h.state.TargetIdentity.Received = true;
        h.state.TargetIdentity.FactoryNumber = 12345;
        h.state.TargetIdentity.FirmwareVersion = {1, 3, 0, 12};
        h.Show();
        p.ShowCalibrationTable(); // neutral: 1,00000 and 0,00000
        // A bare "0" in place of "0,00000" lets the tests see that a shift keeps its short form
        // after an import.
        p.edAO1Shift->setText(QStringLiteral("0"));
    }
    CalibrationTexts Shown() const { return p.TableTexts(); }
};

TEST_F(PanelFiles, ExportOfNeutralValuesWritesOnesAndZerosAndNameGetsTheExtension)
{
    // The name has no extension, so the export has to add ".tromcal" itself.
    h.prompts.files = {Path("calib")};
    p.btnExportCalibrs->click();
    EXPECT_EQ(h.prompts.Messages(), QStringList{QStringLiteral("Экспортировано!")});
    // The proposed name carries the factory number and the date, like the saved log's.
    ASSERT_FALSE(h.prompts.asked.empty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^calib_12345_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d\\.tromcal$"))
                    .match(h.prompts.asked[0].text)
                    .hasMatch())
        << h.prompts.asked[0].text.toStdString();
    const QString doc = QString::fromUtf8(Read(Path("calib.tromcal")));
    ASSERT_FALSE(doc.isEmpty());
    EXPECT_TRUE(doc.contains(QStringLiteral("<TROM100x Firmware=\"1.3.0.12\" FactoryNumber=\"12345\">")));
    // Eight current and eight voltage ports; the shown 1,00000 is written as a plain 1.
    EXPECT_EQ(doc.count(QStringLiteral(">1</Port")), 16);
    EXPECT_EQ(doc.count(QStringLiteral("<LinearShift>0</LinearShift>")), 2);
    // The name without the extension must not have been used as well.
    EXPECT_FALSE(QFile::exists(Path("calib")));
}

TEST_F(PanelFiles, AnUppercaseExtensionIsKeptAndAnExistingFileIsReplacedOnlyOnYes)
{
    Write(Path("CALIB.TROMCAL"), "old");
    h.prompts.files = {Path("CALIB.TROMCAL")};
    // Answering no keeps the old contents. Two prompts were asked: the file dialog and the
    // question about replacing.
    h.prompts.answers = {false};
    p.ExportCalibrationFile();
    ASSERT_EQ(h.prompts.asked.size(), 2u);
    EXPECT_EQ(h.prompts.asked[0].title, QStringLiteral("Сохранение калибровок"));
    EXPECT_EQ(h.prompts.asked[1].text, QStringLiteral("Файл уже существует, заменить!?"));
    EXPECT_EQ(Read(Path("CALIB.TROMCAL")), QByteArray("old"));

    h.prompts.files = {Path("CALIB.TROMCAL")};
    h.prompts.answers = {true};
    p.ExportCalibrationFile();
    EXPECT_TRUE(Read(Path("CALIB.TROMCAL")).startsWith("<?xml"));
    // The extension is recognised in capitals, so no second one is appended.
    EXPECT_FALSE(QFile::exists(Path("CALIB.TROMCAL.tromcal")));

    // The question names the file with the extension added.
    Write(Path("calib.tromcal"), "old");
    h.prompts.asked.clear();
    h.prompts.files = {Path("calib")};
    p.ExportCalibrationFile();
    ASSERT_EQ(h.prompts.asked.size(), 2u);
    EXPECT_EQ(h.prompts.asked[1].kind, platform::ScriptedPrompts::Kind::Question);
    // No answer is left in the script, which counts as a no here.
    EXPECT_EQ(Read(Path("calib.tromcal")), QByteArray("old"));
}

TEST_F(PanelFiles, ExportedValuesComeBackOnImport)
{
    // One coefficient and one shift differ from neutral, so the round trip shows that each returns
    // to its own place.
    p.vlCurrent->item(1, 1)->setText(Local("0.99876"));
    p.edAO2Shift->setText(Local("0.05"));
    h.prompts.files = {Path("calib.tromcal")};
    p.ExportCalibrationFile();
    // The file has a decimal point whatever sign the panel uses, so files can be exchanged between
    // systems.
    EXPECT_TRUE(Read(Path("calib.tromcal")).contains("<Port2>0.99876</Port2>"));
    EXPECT_TRUE(Read(Path("calib.tromcal")).contains("<LinearShift>0.05</LinearShift>"));

    p.ShowCalibrationTable(); // back to the neutral view
    h.prompts.asked.clear();
    h.prompts.files = {Path("calib.tromcal")};
    h.prompts.answers = {true};
    p.ImportCalibrationFile();
    EXPECT_EQ(p.vlCurrent->item(1, 1)->text(), Local("0.99876"));
    // The file holds a plain 1 here: coefficients are shown again with five decimals, while the
    // shifts below keep the short form of the file.
    EXPECT_EQ(p.vlCurrent->item(0, 1)->text(), Local("1.00000"));
    EXPECT_EQ(p.edAO2Shift->text(), Local("0.05"));
    EXPECT_EQ(p.edAO1Shift->text(), QStringLiteral("0"));
    // The file dialog, the question with the file's identity, and the closing message. The
    // identity matches, so the question carries no warning.
    ASSERT_EQ(h.prompts.asked.size(), 3u);
    EXPECT_EQ(h.prompts.asked[0].kind, platform::ScriptedPrompts::Kind::OpenFile);
    EXPECT_EQ(h.prompts.asked[0].title, QStringLiteral("Открытие калибровок"));
    EXPECT_FALSE(h.prompts.asked[1].text.contains(QStringLiteral("несоответствие")));
    EXPECT_EQ(h.prompts.asked[2].text, QStringLiteral("Импортировано!"));
    // Nothing goes to the target and the table in memory is untouched.
    EXPECT_EQ(h.state.CalibrationTable.CurrentCoef[1], 1.0f);
    h.Drain();
}

TEST_F(PanelFiles, ImportWithoutAnIdentityWarnsOfTheMismatchAndNoChangesNothing)
{
    h.prompts.files = {Path("calib.tromcal")};
    // The file gets 1.25 while the panel goes back to 1, so an import that ignored the no would
    // show.
    p.vlVoltage->item(6, 1)->setText(Local("1.25"));
    p.ExportCalibrationFile();
    p.vlVoltage->item(6, 1)->setText(Local("1.00000"));
    // The identity is read on opening, so the panel is closed and shown again to lose it.
    p.close();
    h.state.TargetIdentity = {};
    h.Show();
    ASSERT_EQ(p.lbFactoryNumber->text(), QStringLiteral("Н.П."));

    h.prompts.asked.clear();
    h.prompts.files = {Path("calib.tromcal")};
    // The question names the file's own number and version above the warning; answering no leaves
    // the table as it was and brings no closing message.
    h.prompts.answers = {false};
    const CalibrationTexts before = Shown();
    p.ImportCalibrationFile();
    ASSERT_EQ(h.prompts.asked.size(), 2u);
    EXPECT_TRUE(h.prompts.asked[1].text.contains(QStringLiteral(
        "Заводской номер: 12345\nВерсия прошивки: 1.3.0.12\n\n[!] ВНИМАНИЕ: несоответствие заводских номеров!\n\n")))
        << h.prompts.asked[1].text.toStdString();
    EXPECT_EQ(Shown().Voltage, before.Voltage);
    EXPECT_TRUE(h.prompts.Messages().isEmpty());
}

TEST_F(PanelFiles, AnImportedValueBeyondSinglePrecisionIsRefusedOnApplyingAndNothingIsSent)
{
    h.prompts.files = {Path("calib.tromcal")};
    p.ExportCalibrationFile();
    const QByteArray neutral = Read(Path("calib.tromcal"));
    ASSERT_TRUE(neutral.contains("<Port1>1</Port1>"));
    h.Drain();
    for (const char* text : kBeyondFloat) {
        QByteArray doc = neutral;
        // Replaces the first port in both the current and the voltage section. The rest of the
        // document stays valid, so the import itself succeeds and the check on applying has to
        // catch the value.
        doc.replace("<Port1>1</Port1>", QByteArray("<Port1>") + text + "</Port1>");
        Write(Path("big.tromcal"), doc);
        h.prompts.files = {Path("big.tromcal")};
        h.prompts.answers = {true};
        p.ImportCalibrationFile();
        EXPECT_THROW(p.btnApplyNoRecROMClick(), platform::EConvertError) << text;
        EXPECT_THROW(p.btnRecToROMClick(), platform::EConvertError) << text;
        EXPECT_TRUE(h.Drain().empty()) << text;
        EXPECT_TRUE(std::isfinite(h.state.CalibrationTable.CurrentCoef[0])) << text;
    }
}

TEST_F(PanelFiles, ImportsThatAreRefusedChangeNothingAndAskNothing)
{
    h.prompts.files = {Path("ok.tromcal")};
    // The file holds 2 where the panel then shows 1, so any import that slips through changes the
    // comparison at the end.
    p.vlCurrent->item(0, 1)->setText(Local("2.00000"));
    p.ExportCalibrationFile();
    const QByteArray valid = Read(Path("ok.tromcal"));
    p.vlCurrent->item(0, 1)->setText(Local("1.00000"));
    const CalibrationTexts before = Shown();

    // Differs from a valid file by one capital letter in the root element's name, as names in XML
    // are case-sensitive.
    Write(Path("root.tromcal"), QByteArray(valid).replace("Trimbench", "TrimBench"));
    // A document type that declares an external entity; it is refused even though the entity is
    // not used.
    Write(Path("dtd.tromcal"),
          QByteArray(valid).replace("<Trimbench", "<!DOCTYPE Trimbench [<!ENTITY x SYSTEM \"" +
                                                      Path("ok.tromcal").toUtf8() + "\">]>\n<Trimbench"));
    Write(Path("bad.tromcal"), QByteArray(valid).replace("<Port3>1</Port3>", "<Port3>1x</Port3>"));
    // Cut in half, so the elements are not closed.
    Write(Path("broken.tromcal"), valid.left(valid.size() / 2));
    Write(Path("empty.tromcal"), QByteArray());
    // The added blanks keep the document well formed and take it over the size limit, so its size
    // is the sole reason for refusing it.
    QByteArray huge = valid;
    huge.replace("</Trimbench>", QByteArray(calibration_file::kMaxFileSize, ' ') + "</Trimbench>");
    Write(Path("huge.tromcal"), huge);

    h.prompts.asked.clear();
    // A wrong root is answered with a message to the operator and no exception: the file dialog
    // and that message are the two prompts.
    h.prompts.files = {Path("root.tromcal")};
    p.ImportCalibrationFile();
    EXPECT_EQ(h.prompts.Messages(),
              QStringList{QStringLiteral("Данный файл не явлется файлом регулировок ПО \"АТ ТРОМ\"")});
    EXPECT_EQ(h.prompts.asked.size(), 2u);

    for (const char* name : {"dtd.tromcal", "bad.tromcal", "broken.tromcal", "empty.tromcal", "huge.tromcal"}) {
        h.prompts.asked.clear();
        h.prompts.files = {Path(name)};
        // A yes is ready in case the question about importing comes up; a single prompt shows that
        // the file was refused before it.
        h.prompts.answers = {true};
        EXPECT_ANY_THROW(p.ImportCalibrationFile()) << name;
        EXPECT_EQ(h.prompts.asked.size(), 1u) << name; // only the file dialog
    }
    // A file that does not exist or a cancelled dialog: nothing at all.
    h.prompts.asked.clear();
    h.prompts.files = {Path("missing.tromcal")};
    // The first call uses up the one scripted name, the second finds none and counts as a
    // cancelled dialog. Two prompts in all mean that neither went past the dialog.
    p.ImportCalibrationFile();
    p.ImportCalibrationFile();
    EXPECT_EQ(h.prompts.asked.size(), 2u);
    EXPECT_TRUE(h.prompts.Messages().isEmpty());

    const CalibrationTexts after = Shown();
    // After all the refusals the texts in both tables and both shifts are the same as at the
    // start.
    EXPECT_EQ(after.Current, before.Current);
    EXPECT_EQ(after.Voltage, before.Voltage);
    EXPECT_EQ(after.Ao1Shift, before.Ao1Shift);
    EXPECT_EQ(after.Ao2Shift, before.Ao2Shift);
}

TEST_F(PanelFiles, ExportOfACellThatDoesNotConvertWritesNoFile)
{
    p.vlCurrent->item(4, 1)->setText(QStringLiteral("--1"));
    h.prompts.files = {Path("calib")};
    // The conversion fails before the file is created, so no empty or partial file is left behind
    // and no success message appears.
    EXPECT_THROW(p.ExportCalibrationFile(), platform::EConvertError);
    EXPECT_FALSE(QFile::exists(Path("calib.tromcal")));
    EXPECT_TRUE(h.prompts.Messages().isEmpty());
}

} // namespace
