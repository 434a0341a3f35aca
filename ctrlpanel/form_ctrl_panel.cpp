/*
 * Builds the PLC service window and ties its controls to the link. Operator actions become
 * commands in context_.queues, while replies come back through the ControlPanelSink methods, which
 * refresh lamps, readings and tables from the status passed in or from context_.state. Polling
 * runs as a loop: showEvent starts tmOpros, each effective tick queues its reads and stops the
 * timer, and ShowIoStatus starts it again. The adjustment table exists twice, as texts in the
 * grids and as numbers in context_.state.CalibrationTable, and the texts overwrite the numbers
 * just before they are sent. The measurement recorder works through this same window, reading its
 * labels and edits as text and switching outputs through the RecorderHost methods.
 */
#include "ctrlpanel/form_ctrl_panel.h"

#include "ctrlpanel/calibration_file.h"
#include "ctrlpanel/panel_files.h"
#include "ctrlpanel/panel_texts.h"
#include "platform/app_events.h"
#include "platform/client_socket.h"
#include "platform/convert.h"
#include "platform/formats.h"
#include "platform/prompts.h"
#include "platform/time_scale.h"
#include "plclink/link_context.h"
#include "plclink/send_queues.h"
#include "plclink/session_state.h"
#include "plclink/target_commands.h"
#include "widgets/screen_fit.h"
#include "widgets/shape_indicator.h"
#include "widgets/status_line.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTimer>
#include <stdexcept>

// Lime marks a set input or output bit or a zero diagnostic, red the opposite; red also marks a
// running CODESYS. Aqua is the background of an edit that has the focus or was left with a text
// that did not convert.
const QColor TformCtrlPanel::kLime{0, 255, 0};
const QColor TformCtrlPanel::kRed{255, 0, 0};
const QColor TformCtrlPanel::kAqua{0, 255, 255};

namespace {

// Stands in for the identity until it has been received. The export passes the label texts on, so
// this string can also end up among the inputs of the proposed file name and the calibration
// document.
const QString kNotPresent = QStringLiteral("Н.П.");
const QColor kBlue{0, 0, 255};
const QColor kGreen{0, 128, 0};
const QColor kBlack{0, 0, 0};
const QString kTromcalFilter = QStringLiteral("Файлы калибровок TROM-100|*.tromcal");

void SetTextColor(QWidget* w, const QColor& c)
{
    // Changing one role in a copy of the widget's palette keeps its other colours; WindowText is
    // the role a QLabel draws its text with.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w, int h = 17)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    return l;
}

QPushButton* Button(QWidget* parent, const QString& text, int x, int y, int w, int h = 25)
{
    auto* b = new QPushButton(text, parent);
    b->setGeometry(x, y, w, h);
    // Enter belongs to the edits, never to a default button.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// The recorder's buttons keep their places; a caption that would be clipped
// gets a smaller font instead.
void FitCaption(QPushButton* b)
{
    // Starts from the parent's font, not the button's own, which an earlier call may have shrunk.
    // A button that goes back to a shorter caption so gets its full size again.
    QFont font = b->parentWidget() ? b->parentWidget()->font() : b->font();
    QStyleOptionButton opt;
    opt.initFrom(b);
    const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, b);
    const int room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width() - margin;
    // The ampersand only marks the shortcut letter and is not drawn, so it must not count towards
    // the width.
    const QString text = QString(b->text()).remove(u'&');
    // The dialog's font is given in pixels; a point size is stepped the same way.
    while (QFontMetrics(font).horizontalAdvance(text) > room) {
        // pixelSize() is -1 for a font given in points, hence the second branch. From the dialog's
        // 11 pixels the loop takes at most four steps, 10, 9, 8 and 7, and then gives up, even if
        // the caption is still too wide.
        if (font.pixelSize() > 7)
            font.setPixelSize(font.pixelSize() - 1);
        else if (font.pixelSize() < 0 && font.pointSizeF() > 6)
            font.setPointSizeF(font.pointSizeF() - 0.5);
        else
            break;
    }
    b->setFont(font);
}

QLineEdit* Edit(QWidget* parent, const QString& text, int x, int y, int w, int h = 21)
{
    auto* e = new QLineEdit(text, parent);
    e->setGeometry(x, y, w, h);
    return e;
}

// Gives each of the 16 cells an item, which SetGridValue relies on. The name column is read-only,
// and row r holds input AI(r + 1), so row 0 is AI1.
QTableWidget* KeyValueGrid(QWidget* parent, int x, int y, int w, int h)
{
    auto* g = new QTableWidget(8, 2, parent);
    g->setGeometry(x, y, w, h);
    g->setHorizontalHeaderLabels({QStringLiteral("Вход"), QStringLiteral("Значение")});
    g->verticalHeader()->setVisible(false);
    g->verticalHeader()->setDefaultSectionSize(18);
    g->horizontalHeader()->setStretchLastSection(true);
    g->setColumnWidth(0, 50);
    for (int r = 0; r < 8; ++r) {
        auto* key = new QTableWidgetItem(QStringLiteral("AI%1").arg(r + 1));
        key->setFlags(key->flags() & ~Qt::ItemIsEditable);
        g->setItem(r, 0, key);
        g->setItem(r, 1, new QTableWidgetItem(QStringLiteral("0")));
    }
    return g;
}

QString GridValue(const QTableWidget* g, int row)
{
    // A cell without an item reads as an empty text instead of a null dereference.
    const QTableWidgetItem* item = g->item(row, 1);
    return item ? item->text() : QString();
}

void SetGridValue(QTableWidget* g, int row, const QString& text)
{
    // Needs an existing item in the value column; KeyValueGrid puts one in all eight rows.
    g->item(row, 1)->setText(text);
}

} // namespace

// The context is kept by reference and must outlive the panel. The recorder receives the panel as
// its host before any control exists, so it may call the host methods only once BuildControls has
// run.
TformCtrlPanel::TformCtrlPanel(LinkContext& context, QWidget* parent)
    : QDialog(parent), context_(context), recorder_(*this)
{
    BuildControls();
}

void TformCtrlPanel::BuildControls()
{
    SetUpWindow();
    BuildDiscreteInputs();
    BuildDiscreteOutputs();
    BuildAnalogueInputs();
    BuildAnalogueOutputs();
    BuildRecorder();
    BuildAdjustmentTable();
    BuildLogAndFileButtons();
    BuildTimers();
    // The filter needs the edits to exist, so this comes after the build steps. These six get the
    // focus colour and the trial conversion in eventFilter; the grid cells do not.
    for (QLineEdit* e : {edAO1Val, edAO2Val, edAO1Shift, edAO2Shift, edTargerCnt, edChTime})
        e->installEventFilter(this);
    // At a large scale the panel outgrows the screen; its exit button must stay in reach.
    screen_fit::ScrollWhenTooLarge(this);
}

void TformCtrlPanel::SetUpWindow()
{
    setWindowTitle(QStringLiteral("Панель управления ПЛК (сервисный режим)"));
    // Fixed dialog frame: no resizing, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The children sit at fixed coordinates: the right-hand groups end at 586 + 223 = 809 and the
    // status label at 686 + 28 = 714. A group moved or enlarged past these needs a larger window
    // here.
    setFixedSize(817, 718);
    setSizeGripEnabled(false);
    // The layout is drawn for the small dialog font of the bench PCs.
    QFont small = font();
    // Must be set before BuildRecorder, because FitCaption measures captions with the font the
    // group box inherits from the dialog.
    small.setPixelSize(11);
    setFont(small);
}

// Two columns of eight lamps.
void TformCtrlPanel::BuildDiscreteInputs()
{
    gbDI = new QGroupBox(QStringLiteral(" Дискретные входа "), this);
    gbDI->setGeometry(8, 4, 164, 250);
    for (int i = 0; i < 16; ++i) {
        // For i = 9 this gives column 1, row 1: the lamp goes to x = 10 + 80 = 90, y = 24 + 27 =
        // 51 and is labelled DI - 10.
        const int col = i / 8, row = i % 8;
        shDI[i] = new ShapeIndicator(ShapeIndicator::Kind::RoundRect, kRed, gbDI);
        shDI[i]->setGeometry(10 + col * 80, 24 + row * 27, 18, 18);
        lbDI[i] = Label(gbDI, QStringLiteral("DI - %1").arg(i + 1), 32 + col * 80, 25 + row * 27, 48);
    }
}

// A check box drawn on each lamp, and all on or off at once.
void TformCtrlPanel::BuildDiscreteOutputs()
{
    gbDO = new QGroupBox(QStringLiteral(" Дискретные выхода"), this);
    gbDO->setGeometry(178, 4, 124, 250);
    for (int i = 0; i < 8; ++i) {
        shDO[i] = new ShapeIndicator(ShapeIndicator::Kind::RoundRect, kRed, gbDO);
        shDO[i]->setGeometry(10, 22 + i * 24, 104, 21);
        // The box holds what the operator asked for, the lamp behind it what the PLC reports.
        // ShowIoStatus colours the lamp and leaves the box alone, so the two can differ. As a
        // child of the lamp, the box is placed relative to it.
        chDO[i] = new QCheckBox(QStringLiteral("DO - %1").arg(i + 1), shDO[i]);
        chDO[i]->setObjectName(QStringLiteral("chDO%1").arg(i + 1));
        chDO[i]->setGeometry(6, 1, 90, 19);
        // toggled also fires when code changes the box, unlike clicked. showEvent depends on that
        // to switch outputs off, and the all-on and all-off handlers need BulkUpdate to keep it
        // quiet. Setting a box to the state it already has emits nothing.
        connect(chDO[i], &QCheckBox::toggled, this,
                [this, i](bool on) { platform::AppEvents::Guard([&] { chDOClick(i + 1, on); }); });
    }
    btnDOAllOn = Button(gbDO, QStringLiteral("ВКЛ"), 10, 216, 50);
    btnDOAllOn->setToolTip(QStringLiteral("Включить все"));
    btnDOAllOff = Button(gbDO, QStringLiteral("ВЫКЛ"), 64, 216, 50);
    btnDOAllOff->setToolTip(QStringLiteral("Отключить все"));
    connect(btnDOAllOn, &QPushButton::clicked, this, platform::Guarded(this, &TformCtrlPanel::btnDOAllOnClick));
    connect(btnDOAllOff, &QPushButton::clicked, this, platform::Guarded(this, &TformCtrlPanel::btnDOAllOffClick));
}

// A row an input: its lamp, name, reading and range.
void TformCtrlPanel::BuildAnalogueInputs()
{
    gbAI = new QGroupBox(QStringLiteral(" Монитор аналоговых входов "), this);
    gbAI->setGeometry(308, 4, 272, 250);
    for (int i = 0; i < 8; ++i) {
        const int y = 22 + i * 28;
        shAIDia[i] = new ShapeIndicator(ShapeIndicator::Kind::RoundRect, Qt::white, gbAI);
        shAIDia[i]->setGeometry(10, y + 3, 14, 14);
        lbAIName[i] = Label(gbAI, QStringLiteral("AI-%1:").arg(i + 1), 30, y + 2, 36);
        lbAI[i] = Label(gbAI, QStringLiteral("0,00000 мА"), 62, y + 2, 90);
        lbAI[i]->setObjectName(QStringLiteral("lbAI%1").arg(i + 1));
        lbAI[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        SetTextColor(lbAI[i], kBlue);
        cbAIMode[i] = new QComboBox(gbAI);
        cbAIMode[i]->setObjectName(QStringLiteral("cbAI%1Mode").arg(i + 1));
        cbAIMode[i]->setGeometry(160, y, 104, 22);
        // The position in this list is the mode number itself: cbAIModeChange sends the current
        // index, and ShowIoStatus selects the entry by the reported mode. Reordering the captions
        // would change what is sent.
        for (const QString& caption : panel_texts::kAiRangeCaptions)
            cbAIMode[i]->addItem(caption);
        cbAIMode[i]->setCurrentIndex(1);
        cbAIMode[i]->setToolTip(QStringLiteral("Режим данного входа"));
        // Only the operator's choice sends; a status reply setting the box does not.
        connect(cbAIMode[i], &QComboBox::activated, this,
                [this, i](int) { platform::AppEvents::Guard([&] { cbAIModeChange(i + 1); }); });
    }
}

// Each output's edit with its set button and, beside them, its two presets.
void TformCtrlPanel::BuildAnalogueOutputs()
{
    gbAO = new QGroupBox(QStringLiteral(" Аналоговые выхода "), this);
    gbAO->setGeometry(586, 4, 223, 130);
    // The fields are references to the member pointers, so the assignments in the loop below fill
    // edAO1Val, btnAO1Set and the rest. The connections must come after that loop, since they read
    // the pointers.
    const struct {
        QLineEdit*& edit;
        QPushButton*& set;
        QPushButton*& preset4;
        QPushButton*& preset20;
    } outputs[] = {{edAO1Val, btnAO1Set, Button1, Button2}, {edAO2Val, btnAO2Set, Button3, Button4}};
    for (int i = 0; i < 2; ++i) {
        const int y = 20 + i * 56;
        Label(gbAO, QStringLiteral("AO-%1 (мА):").arg(i + 1), 10, y, 80);
        outputs[i].edit = Edit(gbAO, QStringLiteral("0"), 10, y + 18, 110);
        outputs[i].set = Button(gbAO, QStringLiteral("|-->"), 126, y + 16, 42);
        outputs[i].preset4 = Button(gbAO, QStringLiteral("4мА"), 174, y + 4, 42, 20);
        outputs[i].preset20 = Button(gbAO, QStringLiteral("20мА"), 174, y + 26, 42, 20);
    }
    connect(btnAO1Set, &QPushButton::clicked, this, platform::Guarded(this, &TformCtrlPanel::btnAO1SetClick));
    connect(btnAO2Set, &QPushButton::clicked, this, platform::Guarded(this, &TformCtrlPanel::btnAO2SetClick));
    // A preset fills the edit and sends it as the set button would.
    for (const auto& out : outputs) {
        // The slot runs long after this method has returned and its outputs array is gone, so the
        // lambda takes plain copies of the pointers.
        QLineEdit* edit = out.edit;
        QPushButton* set = out.set;
        for (const auto& [preset, text] : {std::pair{out.preset4, "4"}, std::pair{out.preset20, "20"}}) {
            const char* value = text; // a structured binding is not captured by every compiler we build with
            connect(preset, &QPushButton::clicked, this, [edit, set, value] {
                edit->setText(QString::fromLatin1(value));
                set->click();
            });
        }
    }
}

void TformCtrlPanel::BuildRecorder()
{
    gbLogging = new QGroupBox(QStringLiteral(" Логирование "), this);
    gbLogging->setGeometry(586, 138, 223, 116);
    btnLogStart = Button(gbLogging, QStringLiteral("Начать запись"), 6, 18, 98);
    btnLogStop = Button(gbLogging, QStringLiteral("Сохранить запись"), 106, 18, 112);
    FitCaption(btnLogStart);
    FitCaption(btnLogStop);
    Label(gbLogging, QStringLiteral("Интервал (мсек):"), 8, 48, 100);
    cbRecInterval = new QComboBox(gbLogging);
    cbRecInterval->setGeometry(114, 46, 102, 22);
    cbRecInterval->addItems(
        {QStringLiteral("2000"), QStringLiteral("1000"), QStringLiteral("500"), QStringLiteral("200")});
    // Selects 1000, the same period BuildTimers gives tmRecorder.
    cbRecInterval->setCurrentIndex(1);
    // One validator serves both edits. It keeps signs, points and letters out but lets through an
    // empty text and any number of digits, so emptiness and range are left to whoever converts the
    // text.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    Label(gbLogging, QStringLiteral("Кол-во:"), 8, 72, 42);
    edTargerCnt = Edit(gbLogging, QStringLiteral("10"), 50, 70, 36);
    edTargerCnt->setValidator(digits);
    Label(gbLogging, QStringLiteral("Время уст-ки:"), 92, 72, 80);
    edChTime = Edit(gbLogging, QStringLiteral("2000"), 172, 70, 44);
    edChTime->setValidator(digits);
    lbRecCount = Label(gbLogging, QStringLiteral("Замеров записано: 0"), 8, 96, 208);
    connect(btnLogStart, &QPushButton::clicked, this,
            [this] { platform::AppEvents::Guard([&] { recorder_.StartOrAbortRecording(); }); });
    connect(btnLogStop, &QPushButton::clicked, this,
            [this] { platform::AppEvents::Guard([&] { recorder_.SaveRecording(); }); });
}

// The two grids and the shifts, the buttons that read, reset and apply them,
// and the PLC's identity beside them.
void TformCtrlPanel::BuildAdjustmentTable()
{
    gbCalibrationTable = new QGroupBox(QStringLiteral(" Регулировочная таблица "), this);
    gbCalibrationTable->setGeometry(8, 258, 801, 246);
    QGroupBox* g = gbCalibrationTable;
    Label22 = Label(g, QStringLiteral("Коэфициенты по току:"), 10, 18, 180);
    vlCurrent = KeyValueGrid(g, 10, 36, 180, 170);
    Label24 = Label(g, QStringLiteral("Коэфициенты по напряжению:"), 200, 18, 180);
    vlVoltage = KeyValueGrid(g, 200, 36, 180, 170);
    lbAO1Shift = Label(g, QStringLiteral("AO1 линейное смещение (мА):"), 392, 18, 180);
    edAO1Shift = Edit(g, QStringLiteral("0"), 392, 36, 150);
    lbAO2Shift = Label(g, QStringLiteral("AO2 линейное смещение (мА):"), 392, 62, 180);
    edAO2Shift = Edit(g, QStringLiteral("0"), 392, 80, 150);
    // Caption, handler and member pointer stand together in one row, and the row's position
    // decides the place: y = 110 + 30 * i, so the buttons sit at 110, 140, 170 and 200. The
    // references let the loop store each new button in its member.
    const struct {
        QPushButton*& button;
        const char* caption;
        void (TformCtrlPanel::*click)();
    } buttons[] = {
        {btnCalRequ, "Запросить регулировки", &TformCtrlPanel::btnCalRequClick},
        {btnROMReset, "Сбросить регулировки", &TformCtrlPanel::btnROMResetClick},
        {btnApplyNoRecROM, "Применить без записи в ПЗУ", &TformCtrlPanel::btnApplyNoRecROMClick},
        {btnRecToROM, "Применить и записать в ПЗУ", &TformCtrlPanel::btnRecToROMClick},
    };
    for (int i = 0; i < 4; ++i)
        buttons[i].button = Button(g, QString::fromUtf8(buttons[i].caption), 392, 110 + i * 30, 190);
    for (const auto& b : buttons)
        connect(b.button, &QPushButton::clicked, this, platform::Guarded(this, b.click));
    // The values are only the first display: showEvent replaces the first three and ShowPlcTime
    // the clock. The row order must stay that of the values array in ApplyRestrictedMode, which
    // pairs captions and labels by index.
    const struct {
        const char* caption;
        const char* value;
        QLabel*& label;
    } identity[] = {
        {"Версия прошивки:", "0.0.0.0", lbFirmVersion},
        {"Заводской номер:", "0", lbFactoryNumber},
        {"CODESYS APP:", "отсутствует", lbCodeSYS},
        {"Время ПЛК:", "00:00:00", lbTimePLC},
    };
    for (int i = 0; i < 4; ++i) {
        const int y = 36 + i * 24;
        identityCaptions_[i] = Label(g, QString::fromUtf8(identity[i].caption), 606, y, 108);
        identity[i].label = Label(g, QString::fromUtf8(identity[i].value), 716, y, 80);
    }
    SetTextColor(lbCodeSYS, kGreen);
}

// The panel's log, the calibration file buttons, the status line and the exit.
void TformCtrlPanel::BuildLogAndFileButtons()
{
    gbLog = new QGroupBox(QStringLiteral(" Лог "), this);
    gbLog->setGeometry(8, 508, 801, 170);
    mmLogCtrl = new QPlainTextEdit(gbLog);
    mmLogCtrl->setGeometry(8, 18, 785, 144);
    mmLogCtrl->setReadOnly(true);
    mmLogCtrl->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    mono.setPointSize(9);
    mmLogCtrl->setFont(mono);

    btnExportCalibrs = Button(this, QStringLiteral("Экспорт регулировок"), 8, 686, 160);
    btnImportCalibrs = Button(this, QStringLiteral("Импорт регулировок"), 176, 686, 160);
    btnExit = Button(this, QStringLiteral("Выход (Esc)"), 689, 686, 120);
    lbStatus = new QLabel(this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    lbStatus->setGeometry(344, 686, 337, 28);
    connect(btnExportCalibrs, &QPushButton::clicked, this,
            platform::Guarded(this, &TformCtrlPanel::ExportCalibrationFile));
    connect(btnImportCalibrs, &QPushButton::clicked, this,
            platform::Guarded(this, &TformCtrlPanel::ImportCalibrationFile));
    // close() on a visible dialog goes through reject() to done(), so the button and the Esc
    // shortcut both stop the polling and close the link.
    connect(btnExit, &QPushButton::clicked, this, &QWidget::close);
    // Esc anywhere closes the window, whatever control has the focus.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, &QWidget::close);
}

// The status poll and the recorder's tick.
void TformCtrlPanel::BuildTimers()
{
    // Neither timer is started here. showEvent starts the poll, and the recorder's timer waits for
    // EnableRecorderTimer or SetRecorderTimer.
    tmOpros = new QTimer(this);
    tmOpros->setObjectName(QStringLiteral("tmOpros"));
    // The default coarse timers may fire up to 5 % early or late.
    tmOpros->setTimerType(Qt::PreciseTimer);
    tmOpros->setInterval(platform::TimeScale::Real(200));
    connect(tmOpros, &QTimer::timeout, this, platform::Guarded(this, &TformCtrlPanel::tmOprosTimer));
    tmRecorder = new QTimer(this);
    tmRecorder->setObjectName(QStringLiteral("tmRecorder"));
    tmRecorder->setTimerType(Qt::PreciseTimer);
    tmRecorder->setInterval(platform::TimeScale::Real(1000));
    connect(tmRecorder, &QTimer::timeout, this, platform::Guarded(this, &TformCtrlPanel::tmRecorderTimer));
}

void TformCtrlPanel::ApplyRestrictedMode()
{
    // Nothing here sets the flag back, so the mode lasts for the life of the panel. The table and
    // file handlers test it themselves, which also covers a direct call that does not come from a
    // button.
    restricted_ = true;
    for (QWidget* w : std::initializer_list<QWidget*>{Label22, Label24, vlCurrent, vlVoltage, lbAO1Shift, lbAO2Shift,
                                                      edAO1Shift, edAO2Shift})
        w->hide();
    for (QPushButton* b :
         {btnCalRequ, btnROMReset, btnApplyNoRecROM, btnRecToROM, btnExportCalibrs, btnImportCalibrs}) {
        b->hide();
        // Removes the click connections made with the panel as their context, so even a
        // programmatic click on a hidden button does nothing.
        b->disconnect(this);
    }
    gbCalibrationTable->setTitle(QStringLiteral("Информация"));
    // The identity moves to where the tables were.
    const std::array<QLabel*, 4> values{lbFirmVersion, lbFactoryNumber, lbCodeSYS, lbTimePLC};
    for (int i = 0; i < 4; ++i) {
        // Only x changes, so each caption stays level with its value: captions go from 606 to 10,
        // values from 716 to 120. The group box itself stays visible because it still holds these
        // labels.
        identityCaptions_[i]->move(10, identityCaptions_[i]->y());
        values[i]->move(120, values[i]->y());
    }
}

// --- opening, polling, closing ---

void TformCtrlPanel::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimised window is
    // restored. The panel was open all along then, so its log, poll count and output boxes must
    // not be reset.
    if (event->spontaneous())
        return;
    screen_fit::KeepOnScreen(this, true);
    // The time scale is settled by the time the operator opens the panel.
    tmOpros->setInterval(platform::TimeScale::Real(200));
    tmOpros->start();
    mmLogCtrl->clear();
    ShowStatus(QString(), QColor());
    AppendPanelLog(QStringLiteral("Панель управления инициализирована."));
    // Starting again from zero makes tmOprosTimer request the adjustment table anew for this
    // showing.
    PollTicks = 0;
    // The identity labels are filled at this moment only. An identity that arrives while the panel
    // is open shows up at the next opening.
    const TargetIdentityData& id = context_.state.TargetIdentity;
    if (id.Received) {
        lbFactoryNumber->setText(QString::number(id.FactoryNumber));
        lbFirmVersion->setText(FormatVersionBytes(id.FirmwareVersion));
        if (id.CodesysRunning) {
            lbCodeSYS->setText(QStringLiteral("РАБОТАЕТ!"));
            SetTextColor(lbCodeSYS, kRed);
        } else {
            lbCodeSYS->setText(QStringLiteral("отсутствует"));
            SetTextColor(lbCodeSYS, kGreen);
        }
    } else {
        lbFactoryNumber->setText(kNotPresent);
        lbFirmVersion->setText(kNotPresent);
        lbCodeSYS->setText(kNotPresent);
        SetTextColor(lbCodeSYS, kBlack);
    }
    // A box still ticked from the last showing switches its output off through
    // the ordinary click handling.
    for (QCheckBox* box : chDO)
        box->setChecked(false);
}

void TformCtrlPanel::tmOprosTimer()
{
    // The timer keeps running here, so the test is repeated at the next interval, and ticks
    // without a checked link do not count towards PollTicks.
    if (!context_.state.TargetLinkChecked)
        return;
    EnqueueReadIo(context_.queues);
    EnqueueReadClock(context_.queues);
    // Only the status reply restarts polling: one request in flight at a time.
    tmOpros->stop();
    // From 0 the effective ticks give 1, then 2, then 3, which turns into 4 at once and queues the
    // table request. At 4 this block is skipped, so the table is read once, on the third poll,
    // until PollTicks is reset to 0.
    if (PollTicks <= 2) {
        ++PollTicks;
        if (PollTicks == 3) {
            PollTicks = 4;
            EnqueueReadCalibration(context_.queues);
        }
    }
}

void TformCtrlPanel::done(int result)
{
    // Accepting, rejecting and closing the dialog all pass through done(), so this one override
    // covers every way out. The base call comes last because it hides the window and reports the
    // result.
    tmOpros->stop();
    // The panel holds the target link only while it is open.
    context_.cli.Close();
    PollTicks = 0;
    QDialog::done(result);
}

// --- live I/O ---

void TformCtrlPanel::ShowIoStatus(const IoStatus& status)
{
    // The shift binds tighter than the &, so this tests bit i, and bit 0 is DI - 1. With DiBits =
    // 5 the lamps DI - 1 and DI - 3 turn lime and the others red.
    for (int i = 0; i < 16; ++i)
        shDI[i]->SetBrushColor(status.DiBits >> i & 1 ? kLime : kRed);
    for (int i = 0; i < 8; ++i)
        shDO[i]->SetBrushColor(status.DoBits >> i & 1 ? kLime : kRed);
    for (int k = 0; k < 8; ++k) {
        // The reading is formatted with the reported mode, not with the range chosen in the box. A
        // mode that has no caption leaves the box on its previous entry.
        const AiStatus& ai = status.Ai[k];
        lbAI[k]->setText(panel_texts::AiReadingText(ai.Value, ai.Mode));
        shAIDia[k]->SetBrushColor(ai.Diagnostic != 0 ? kRed : kLime);
        // The operator may be choosing a range right now; the box is left alone then.
        if (!cbAIMode[k]->hasFocus() && ai.Mode < cbAIMode[k]->count())
            cbAIMode[k]->setCurrentIndex(ai.Mode);
    }
    // A reply must not overwrite a value the operator is still typing, so an edit with the focus
    // is skipped and catches up with the first reply after it loses it.
    if (!edAO1Val->hasFocus())
        edAO1Val->setText(platform::FormatFloat(status.Ao1));
    if (!edAO2Val->hasFocus())
        edAO2Val->setText(platform::FormatFloat(status.Ao2));
    // Completes the poll cycle begun in tmOprosTimer. The full interval starts only now, so the
    // time between two requests is the interval plus the time the reply took.
    tmOpros->start();
}

void TformCtrlPanel::ShowPlcTime(const QTime& time)
{
    lbTimePLC->setText(platform::TimeText(time));
}

QString TformCtrlPanel::AiModeText(int index) const
{
    // All eight range boxes hold the same captions, so the first one answers for every input. An
    // index outside the list throws instead of returning an empty text.
    if (index < 0 || index >= cbAIMode[0]->count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return cbAIMode[0]->itemText(index);
}

void TformCtrlPanel::AppendPanelLog(const QString& text)
{
    mmLogCtrl->moveCursor(QTextCursor::End);
    mmLogCtrl->appendPlainText(platform::TimeText(QTime::currentTime()) + QStringLiteral(": ") + text);
    // appendPlainText follows the end only if the view was already there; this brings the newest
    // line into sight even after the operator has scrolled back.
    mmLogCtrl->verticalScrollBar()->setValue(mmLogCtrl->verticalScrollBar()->maximum());
}

void TformCtrlPanel::chDOClick(int channel, bool checked)
{
    if (BulkUpdate)
        return;
    // Channels count from 1 as on the labels, the queue's index from 0: DO - 1 is sent as index 0.
    EnqueueSetDo(context_.queues, channel - 1, checked);
}

void TformCtrlPanel::btnDOAllOnClick()
{
    // setChecked calls chDOClick before it returns, so the flag must be up before the first box
    // changes. One command for all outputs then replaces up to eight single ones.
    BulkUpdate = true;
    for (QCheckBox* box : chDO)
        box->setChecked(true);
    EnqueueSetAllDo(context_.queues, true);
    BulkUpdate = false;
}

void TformCtrlPanel::btnDOAllOffClick()
{
    BulkUpdate = true;
    for (QCheckBox* box : chDO)
        box->setChecked(false);
    // Queued even when all boxes were already clear, since outputs can be on without a tick, for
    // example after SendSetDo. The recorder reaches this same method through PressAllOff.
    EnqueueSetAllDo(context_.queues, false);
    BulkUpdate = false;
}

void TformCtrlPanel::cbAIModeChange(int channel)
{
    // Sends the entry's position in the box as the mode number; channel 1 becomes index 0.
    EnqueueSetAiMode(context_.queues, channel - 1, cbAIMode[channel - 1]->currentIndex());
}

void TformCtrlPanel::SetAo(int index, QLineEdit* edit)
{
    // Not range-limited here: the target decides what it accepts.
    EnqueueSetAo(context_.queues, index, platform::StrToFloat32(edit->text()));
}

void TformCtrlPanel::btnAO1SetClick()
{
    SetAo(0, edAO1Val);
}

void TformCtrlPanel::btnAO2SetClick()
{
    SetAo(1, edAO2Val);
}

bool TformCtrlPanel::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn: {
        QPalette p = edit->palette();
        p.setColor(QPalette::Base, kAqua);
        edit->setPalette(p);
        break;
    }
    case QEvent::FocusOut:
        // A trial conversion: an edit left with a bad number stays aqua and the
        // error goes to the application-wide handler. The edit still gets its
        // focus-out, or its caret would go on blinking in a control left behind.
        platform::AppEvents::Guard([this, edit] {
            // The trial must use the kind of number the edit holds, whole for the count and the
            // settling time, decimal for the others. The result is thrown away; only the exception
            // matters.
            if (edit == edTargerCnt || edit == edChTime)
                platform::StrToInt(edit->text());
            else
                platform::StrToFloat32(edit->text());
            // Runs only if the conversion did not throw. A default palette removes the aqua
            // override, and the edit inherits its colours again.
            edit->setPalette(QPalette());
        });
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter in an output edit acts as its set button. Returning true consumes the key, so
        // neither the edit nor the dialog sees it; with an empty text nothing is sent and the key
        // takes its normal way.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (edit == edAO1Val || edit == edAO2Val) &&
            !edit->text().isEmpty()) {
            (edit == edAO1Val ? btnAO1Set : btnAO2Set)->click();
            return true;
        }
        break;
    }
    default: break;
    }
    // The filter only adds to the normal handling: apart from the consumed Enter, the edit still
    // receives every event.
    return QDialog::eventFilter(watched, event);
}

// --- adjustment tables ---

CalibrationTexts TformCtrlPanel::TableTexts() const
{
    CalibrationTexts t;
    for (int r = 0; r < 8; ++r) {
        t.Current[r] = GridValue(vlCurrent, r);
        t.Voltage[r] = GridValue(vlVoltage, r);
    }
    t.Ao1Shift = edAO1Shift->text();
    t.Ao2Shift = edAO2Shift->text();
    return t;
}

// Changes the view only. context_.state.CalibrationTable keeps its numbers until
// TakeCalibrationTable reads these texts back.
void TformCtrlPanel::SetTableTexts(const CalibrationTexts& texts)
{
    for (int r = 0; r < 8; ++r) {
        SetGridValue(vlCurrent, r, texts.Current[r]);
        SetGridValue(vlVoltage, r, texts.Voltage[r]);
    }
    edAO1Shift->setText(texts.Ao1Shift);
    edAO2Shift->setText(texts.Ao2Shift);
}

void TformCtrlPanel::ShowCalibrationTable()
{
    // Formatting here and converting in TakeCalibrationTable both use the default system locale.
    // They have to agree, or a decimal separator written by one would not be understood by the
    // other.
    SetTableTexts(FormatCalibrationTable(context_.state.CalibrationTable));
}

void TformCtrlPanel::TakeCalibrationTable()
{
    // Replaces the received numbers by the rounded ones on display: a value of 1.0000004 appears
    // with five decimals as 1.00000 and is stored back as 1.
    TakeCalibrationTexts(TableTexts(), context_.state.CalibrationTable);
}

void TformCtrlPanel::btnCalRequClick()
{
    if (restricted_)
        return;
    EnqueueReadCalibration(context_.queues);
}

void TformCtrlPanel::btnROMResetClick()
{
    // The order of the tests matters: in restricted mode the method returns before the question is
    // asked.
    if (restricted_ || !platform::Prompts::Current().WarningYesNo(QStringLiteral("Сбросить регулировки?")))
        return;
    // Only the view and the table in memory; the target keeps its tables until applied.
    context_.state.CalibrationTable = CalibrationTable::Neutral();
    // Rebuilds the texts from the neutral table. Without it the old texts would stay on display,
    // and the next apply would bring them back.
    ShowCalibrationTable();
}

void TformCtrlPanel::ApplyTable(bool store)
{
    if (restricted_)
        return;
    // What the operator sees is what goes out, not the unrounded values received.
    TakeCalibrationTable();
    // Reached only when all 18 texts have converted, since an exception from TakeCalibrationTable
    // leaves the method before anything is queued. store is true only for the button that also
    // writes to ROM.
    EnqueueWriteCalibration(context_.queues, store, context_.state.CalibrationTable);
}

void TformCtrlPanel::btnApplyNoRecROMClick()
{
    ApplyTable(false);
}

void TformCtrlPanel::btnRecToROMClick()
{
    ApplyTable(true);
}

// --- calibration files ---

void TformCtrlPanel::ExportCalibrationFile()
{
    if (restricted_)
        return;
    auto& prompts = platform::Prompts::Current();
    QString name =
        prompts.SaveFileName(kTromcalFilter, QStringLiteral("tromcal"),
                             panel_texts::ProposedFileName(QStringLiteral("calib"), lbFactoryNumber->text(),
                                                           QStringLiteral("tromcal"), QDateTime::currentDateTime()),
                             QStringLiteral("Сохранение калибровок"));
    // An empty name means no file was chosen, and the export ends without a message.
    if (name.isEmpty())
        return;
    name = panel_texts::WithExtension(name, QStringLiteral(".tromcal"));
    // Asked after the extension has been settled, because this is the name that will actually be
    // written and it can differ from the one picked in the dialog.
    if (QFileInfo::exists(name) && !prompts.WarningYesNo(QStringLiteral("Файл уже существует, заменить!?")))
        return;
    // Writes the texts as they stand in the grids and edits, so changes not yet applied to the
    // target are exported too.
    const QByteArray document = calibration_file::Write(lbFirmVersion->text(), lbFactoryNumber->text(), TableTexts());
    panel_files::SaveBytes(name, document);
    prompts.Message(QStringLiteral("Экспортировано!"));
}

void TformCtrlPanel::ImportCalibrationFile()
{
    if (restricted_)
        return;
    auto& prompts = platform::Prompts::Current();
    const QString name =
        prompts.OpenFileName(kTromcalFilter, QStringLiteral("tromcal"), QStringLiteral("Открытие калибровок"));
    if (name.isEmpty() || !QFileInfo::exists(name))
        return;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw ECalibrationFileError(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(name, file.errorString()));
    // Read no more than a calibration file can hold, whatever the path names.
    const QByteArray document = file.read(calibration_file::kMaxFileSize + 1);
    // The read asks for one byte more than allowed. A file of exactly kMaxFileSize bytes passes,
    // while a longer one yields kMaxFileSize + 1 and is refused without being read to its end.
    if (document.size() > calibration_file::kMaxFileSize)
        throw ECalibrationFileError(QStringLiteral("Файл \"%1\" слишком велик для файла регулировок").arg(name));
    const calibration_file::ReadResult read = calibration_file::Read(document);
    if (!read.RootMatches) {
        prompts.Message(QStringLiteral("Данный файл не явлется файлом регулировок ПО \"АТ ТРОМ\""));
        return;
    }
    // The operator confirms before anything on the panel changes; a refusal leaves the present
    // texts untouched.
    if (!prompts.WarningYesNo(calibration_file::ImportQuestion(read.Values, lbFactoryNumber->text())))
        return;
    // Fills the grids and shift edits only. The imported values reach the table in memory and the
    // target when one of the apply buttons is pressed.
    SetTableTexts(calibration_file::ImportedTexts(read.Values));
    prompts.Message(QStringLiteral("Импортировано!"));
}

// --- recorder ---

void TformCtrlPanel::tmRecorderTimer()
{
    // While this flag is up, SetRecorderTimer notes the last wish instead of stopping the timer. A
    // tick that asks for off and then on leaves recorderWanted_ true, and the timer runs on
    // undisturbed.
    inRecorderTick_ = true;
    recorderWanted_ = false;
    recorder_.RecorderTick();
    inRecorderTick_ = false;
    // Each tick has to ask for the next one. If RecorderTick ends without a last call of
    // SetRecorderTimer(true), the timer stops here.
    if (!recorderWanted_)
        tmRecorder->stop();
}

void TformCtrlPanel::EnableRecorderTimer()
{
    tmRecorder->start();
}

QString TformCtrlPanel::ReadingText(int channel) const
{
    // Returns the text exactly as the panel shows it, unit included. channel runs from 1 to 8 and
    // is not checked.
    return lbAI[channel - 1]->text();
}

QString TformCtrlPanel::RangeText(int channel) const
{
    return cbAIMode[channel - 1]->currentText();
}

QString TformCtrlPanel::IntervalText() const
{
    return cbRecInterval->currentText();
}

QString TformCtrlPanel::CountText() const
{
    // Raw text, possibly empty; converting it is left to the recorder.
    return edTargerCnt->text();
}

QString TformCtrlPanel::SettlingText() const
{
    return edChTime->text();
}

bool TformCtrlPanel::IdentityReceived() const
{
    // Reads the live session state, whereas the factory number and firmware texts come from labels
    // filled at opening. For an identity that arrived since then, this is already true while the
    // labels still show the placeholder.
    return context_.state.TargetIdentity.Received;
}

QString TformCtrlPanel::FactoryNumberText() const
{
    return lbFactoryNumber->text();
}

QString TformCtrlPanel::FirmwareText() const
{
    return lbFirmVersion->text();
}

void TformCtrlPanel::SetRecorderInterval(int ms)
{
    // Setting the interval of a running timer restarts it; the same value must not.
    const int real = platform::TimeScale::Real(ms);
    // Both sides are scaled times, because the timer holds the value that Real returned and not
    // the nominal milliseconds.
    if (tmRecorder->interval() != real)
        tmRecorder->setInterval(real);
}

void TformCtrlPanel::SetRecorderTimer(bool enabled)
{
    if (inRecorderTick_) {
        // Decided when the tick ends; a timer still running goes on at its own pace.
        recorderWanted_ = enabled;
        // Covers a tick during which the timer has been stopped; a timer that is active must not
        // be started again, as that would restart its period.
        if (enabled && !tmRecorder->isActive())
            tmRecorder->start();
        return;
    }
    // Outside a tick the request takes effect at once, and starting a running timer begins a full
    // new interval.
    if (enabled)
        tmRecorder->start();
    else
        tmRecorder->stop();
}

void TformCtrlPanel::ShowRecording(bool recording)
{
    btnLogStart->setText(recording ? QStringLiteral("Остановить запись") : QStringLiteral("Начать запись"));
    // The two captions differ in length, so the font is fitted anew after each change of text.
    FitCaption(btnLogStart);
}

void TformCtrlPanel::SetGroupsEnabled(bool enabled)
{
    // The recorder's own group stays enabled, so a running recording can still be stopped, and so
    // do the analogue outputs. Disabling the output group blocks only the operator: PressAllOff
    // and SendSetDo do not go through its controls.
    gbDO->setEnabled(enabled);
    gbAI->setEnabled(enabled);
    gbCalibrationTable->setEnabled(enabled);
}

void TformCtrlPanel::ShowRecordCount(const QString& text)
{
    lbRecCount->setText(text);
}

void TformCtrlPanel::SendSetDo(int index, int state)
{
    // index counts from 0 here, unlike the channel in chDOClick, and any non-zero state means on.
    // The check box is not touched; only the lamp follows, with the next status reply.
    EnqueueSetDo(context_.queues, index, state != 0);
}

void TformCtrlPanel::ShowStatus(const QString& line, const QColor& colour)
{
    status_line::Show(lbStatus, line, colour);
}
