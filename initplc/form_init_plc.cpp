#include "initplc/form_init_plc.h"

#include "initplc/identity_fields.h"
#include "initplc/mac_text.h"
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
#include "widgets/status_line.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QValidator>
#include <algorithm>

// Digits only, at most `limit` of them, for what the operator types, pastes or
// drops. Texts the program writes (a PLC's factory number of more digits, a
// pasted MAC part above 255) are shown whole and sent as they are.
class DigitsValidator : public QValidator {
public:
    DigitsValidator(int limit, QObject* parent) : QValidator(parent), limit_(limit), typed_(limit) {}
    // A number the PLC reported may be longer than what the operator types in;
    // editing it must not be refused for its length.
    void AllowLength(int length) { limit_ = std::max(typed_, length); }
    // Never answers Intermediate: a text is either acceptable or refused at once. An empty text
    // passes, so a field can be cleared while typing; EditExit fills it in later.
    State validate(QString& input, int&) const override
    {
        // Only the length is limited, not the value: a three-digit MAC field takes 999 as readily
        // as 255.
        if (input.size() > limit_)
            return Invalid;
        for (const QChar c : input)
            if (c < u'0' || c > u'9')
                return Invalid;
        return Acceptable;
    }

private:
    int limit_;
    // Keeps the limit given at construction, so AllowLength can go back down: with 4 here, a
    // ten-digit number raises limit_ to 10 and a later two-digit one returns it to 4.
    int typed_;
};

namespace {

const QColor kFocusColor{0, 255, 255};    // aqua
const QColor kClockColor{0, 0, 255};      // blue
const QColor kFirmwareColor{255, 0, 255}; // fuchsia
constexpr int kClockPeriodMs = 1000;
// The status line under the buttons.
constexpr int kStatusHeight = 22;

// Changes the background in a copy of the field's own palette, so its other colours stay as they
// are.
void SetBaseColor(QLineEdit* edit, const QColor& color)
{
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, color);
    edit->setPalette(pal);
}

// Push buttons inside a QDialog are auto-default unless told otherwise, so every button of this
// dialog is made through this helper.
QPushButton* MakeButton(const QString& text, QWidget* parent, const QRect& geometry)
{
    auto* b = new QPushButton(text, parent);
    // Enter in a field must never initialise the PLC.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(geometry);
    return b;
}

} // namespace

TformInitPLC::TformInitPLC(LinkContext& context, QWidget* parent)
    : QDialog(parent), context_(context), clock_([] { return QDateTime::currentDateTime(); })
{
    BuildControls();
}

void TformInitPLC::BuildControls()
{
    setObjectName(QStringLiteral("formInitPLC"));
    setWindowTitle(QStringLiteral("Базовая инициализация ПЛК"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    // The design's 297 x 360 and a status line below the buttons.
    setFixedSize(297, 360 + kStatusHeight);
    BuildClockGroup();
    BuildIdentityGroup();
    BuildFirmwareGroup();
    Button1 = MakeButton(QStringLiteral("[!] Инициализировать"), this, QRect(8, 322, 154, 30));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = MakeButton(QStringLiteral("Закрыть (Esc)"), this, QRect(166, 322, 123, 30));
    Button2->setObjectName(QStringLiteral("Button2"));
    lbStatus = new QLabel(this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    lbStatus->setGeometry(8, 356, 281, kStatusHeight - 2);
    tmPLCDateReciver = new QTimer(this);
    tmPLCDateReciver->setObjectName(QStringLiteral("tmPLCDateReciver"));
    tmPLCDateReciver->setInterval(platform::TimeScale::Real(kClockPeriodMs));
    BuildMacMenu();
    ConnectControls();
    screen_fit::ScrollWhenTooLarge(this);
}

// The PLC's clock and the button that sets it to the PC's time.
void TformInitPLC::BuildClockGroup()
{
    GroupBox2 = new QGroupBox(QStringLiteral(" Дата и время "), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(8, 6, 281, 96);
    lbDateTimeView = new QLabel(QStringLiteral("00.00.0000 00:00:00"), GroupBox2);
    lbDateTimeView->setObjectName(QStringLiteral("lbDateTimeView"));
    lbDateTimeView->setAlignment(Qt::AlignCenter);
    lbDateTimeView->setGeometry(8, 22, 265, 30);
    QFont f = lbDateTimeView->font();
    f.setPointSize(16);
    lbDateTimeView->setFont(f);
    QPalette pal = lbDateTimeView->palette();
    pal.setColor(QPalette::WindowText, kClockColor);
    lbDateTimeView->setPalette(pal);
    btnTimeSync = MakeButton(QStringLiteral("Синхронизировать время с ПК"), GroupBox2, QRect(8, 58, 265, 28));
    btnTimeSync->setObjectName(QStringLiteral("btnTimeSync"));
}

// The MAC address in six fields, the factory number and the reset of the tables.
void TformInitPLC::BuildIdentityGroup()
{
    GroupBox1 = new QGroupBox(QStringLiteral(" Базовые параметры "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 108, 281, 150);
    auto* lbMac = new QLabel(QStringLiteral("MAC адрес:"), GroupBox1);
    lbMac->setGeometry(8, 20, 265, 16);
    for (int i = 0; i < 6; ++i) {
        auto* ed = new QLineEdit(QStringLiteral("000"), GroupBox1);
        ed->setObjectName(QStringLiteral("edMAC%1").arg(i + 1));
        ed->setGeometry(8 + i * 45, 38, 40, 22);
        ed->setValidator(new DigitsValidator(3, ed));
        ed->installEventFilter(this);
        edMAC[i] = ed;
    }
    auto* lbCaret = new QLabel(QStringLiteral("^"), GroupBox1);
    lbCaret->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbCaret->setGeometry(8, 61, 40, 12);
    auto* lbFactory = new QLabel(QStringLiteral("Заводской номер:"), GroupBox1);
    lbFactory->setGeometry(8, 76, 265, 16);
    edFactoryNumber = new QLineEdit(QStringLiteral("0000"), GroupBox1);
    edFactoryNumber->setObjectName(QStringLiteral("edFactoryNumber"));
    edFactoryNumber->setAlignment(Qt::AlignCenter);
    edFactoryNumber->setGeometry(8, 94, 265, 22);
    factoryValidator_ = new DigitsValidator(4, edFactoryNumber);
    edFactoryNumber->setValidator(factoryValidator_);
    edFactoryNumber->installEventFilter(this);
    cbCalibrationReset = new QCheckBox(QStringLiteral("Сброс регулировочных таблиц"), GroupBox1);
    cbCalibrationReset->setObjectName(QStringLiteral("cbCalibrationReset"));
    cbCalibrationReset->setGeometry(8, 122, 265, 20);
}

void TformInitPLC::BuildFirmwareGroup()
{
    GroupBox3 = new QGroupBox(QStringLiteral(" Версия прошивки ПЛК "), this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setGeometry(8, 264, 281, 50);
    lbPLCFirmwareInfo = new QLabel(QStringLiteral("- - - -"), GroupBox3);
    lbPLCFirmwareInfo->setObjectName(QStringLiteral("lbPLCFirmwareInfo"));
    lbPLCFirmwareInfo->setAlignment(Qt::AlignCenter);
    lbPLCFirmwareInfo->setGeometry(8, 22, 265, 20);
    QFont f = lbPLCFirmwareInfo->font();
    f.setBold(true);
    lbPLCFirmwareInfo->setFont(f);
    QPalette pal = lbPLCFirmwareInfo->palette();
    pal.setColor(QPalette::WindowText, kFirmwareColor);
    lbPLCFirmwareInfo->setPalette(pal);
}

// The first MAC field's menu: paste the address as hex, or clear it.
void TformInitPLC::BuildMacMenu()
{
    pmHexInput = new QMenu(this);
    pmHexInput->setObjectName(QStringLiteral("pmHexInput"));
    HEX1 = pmHexInput->addAction(QStringLiteral("Вставить HEX..."));
    HEX1->setObjectName(QStringLiteral("HEX1"));
    pmHexInput->addSeparator();
    N2 = pmHexInput->addAction(QStringLiteral("Очистить"));
    N2->setObjectName(QStringLiteral("N2"));
    edMAC[0]->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TformInitPLC::ConnectControls()
{
    // Esc anywhere in the dialog, even where a child would take the key.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);

    connect(esc, &QShortcut::activated, this, &QWidget::close);
    connect(Button2, &QPushButton::clicked, this, &QWidget::close);
    connect(Button1, &QPushButton::clicked, this, platform::Guarded(this, &TformInitPLC::Button1Click));
    connect(btnTimeSync, &QPushButton::clicked, this, platform::Guarded(this, &TformInitPLC::btnTimeSyncClick));
    connect(tmPLCDateReciver, &QTimer::timeout, this, platform::Guarded(this, &TformInitPLC::tmPLCDateReciverTimer));
    connect(edMAC[0], &QWidget::customContextMenuRequested, this,
            platform::Guarded(this, &TformInitPLC::pmHexInputPopup));
    connect(HEX1, &QAction::triggered, this, platform::Guarded(this, &TformInitPLC::HEX1Click));
    connect(N2, &QAction::triggered, this, platform::Guarded(this, &TformInitPLC::N2Click));
}

// Works one way: nothing in this class turns the mode off again. Reading the identity, showing the
// clock and synchronising the time remain available.
void TformInitPLC::ApplyRestrictedMode()
{
    restricted_ = true;
    // Read-only stops the operator, not the program, so ShowIdentity can still fill the fields.
    edFactoryNumber->setReadOnly(true);
    for (QLineEdit* ed : edMAC)
        ed->setReadOnly(true);
    cbCalibrationReset->hide();
    Button1->hide();
    // Hiding alone would still let a click() from code reach Button1Click.
    disconnect(Button1, &QPushButton::clicked, this, nullptr);
}

bool TformInitPLC::IsMacText(const QString& text)
{
    return mac_text::IsMacText(text);
}

void TformInitPLC::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return; // restored from minimised, not opened
    ShowStatus(QString(), QColor());
    screen_fit::KeepOnScreen(this, true);
    tmPLCDateReciver->setInterval(platform::TimeScale::Real(kClockPeriodMs));
    const SessionState& state = context_.state;
    if (state.TargetLinkChecked)
        tmPLCDateReciver->start();
    cbCalibrationReset->setChecked(false);
    EnqueueReadIdentity(context_.queues);
    cbCalibrationReset->setEnabled(!state.TargetIdentity.IsCpu2);
    lbPLCFirmwareInfo->setText(FormatFirmwareVersion(state.TargetIdentity));
}

void TformInitPLC::done(int result)
{
    // Stopped before the base class hides the dialog. hideEvent then stops it once more, which has
    // no effect on a stopped timer.
    tmPLCDateReciver->stop();
    QDialog::done(result);
}

void TformInitPLC::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (event->spontaneous())
        return; // minimised, not closed
    // Also covers a plain hide(), which does not pass through done().
    tmPLCDateReciver->stop();
    // The target is disconnected whenever the dialog closes.
    context_.cli.Close();
}

// A slow PLC therefore slows the displayed clock instead of filling the queue with read requests.
void TformInitPLC::tmPLCDateReciverTimer()
{
    if (!context_.state.TargetLinkChecked)
        return; // keep ticking until the link is confirmed again
    EnqueueReadClock(context_.queues);
    // One request at a time: the reply turns the timer back on.
    tmPLCDateReciver->stop();
}

// Starting the timer here means the next request goes out a full period after this reply, not
// after the previous request.
void TformInitPLC::ShowPlcDateTime(const QDate& date, const QTime& time)
{
    lbDateTimeView->setText(platform::ShortDate(date) + QStringLiteral(", ") + platform::TimeText(time));
    // A late reply after closing must not start the clock of a closed dialog.
    if (isVisible())
        tmPLCDateReciver->start();
}

void TformInitPLC::ShowIdentity(uint32_t factoryNumber, const std::array<uint8_t, 6>& mac)
{
    // Factory numbers are unsigned; a long one may still be edited digit by digit.
    const QString text = QString::number(factoryNumber);
    // Widened before the text is set, so the validator accepts the number from the start. For
    // example, 4294967295 needs ten digits, while 57 leaves the limit at four.
    factoryValidator_->AllowLength(text.size());
    edFactoryNumber->setText(text);
    // The fields are decimal, so a MAC byte 0x1A appears as 26. Whatever they held before is
    // replaced.
    for (int i = 0; i < 6; ++i)
        edMAC[i]->setText(QString::number(mac[i]));
}

// Resumes the clock reading that Button1Click paused. If the dialog was closed in the meantime,
// the timer stays off.
void TformInitPLC::OnIdentityWritten()
{
    if (isVisible())
        tmPLCDateReciver->start();
    else
        tmPLCDateReciver->stop();
}

void TformInitPLC::btnTimeSyncClick()
{
    if (!context_.state.TargetLinkChecked)
        return;
    // Read once, so that date and time belong to the same instant; two readings around midnight
    // could pair the old date with the new time.
    const QDateTime now = clock_();
    EnqueueSetClock(context_.queues, now.date(), now.time());
}

// Confirms a table reset, converts all fields, and only then touches the timer and the queues.
// Answering No leaves the fields as they are and the clock reading on.
void TformInitPLC::Button1Click()
{
    // A box the operator cannot change (ТРОМ2 CPU) never asks for a reset.
    const bool reset = cbCalibrationReset->isChecked() && cbCalibrationReset->isEnabled();
    if (reset && !platform::Prompts::Current().WarningYesNo(
                     QStringLiteral("Включен сброс регулировочных таблиц! - ПРОДОЛЖИТЬ!?")))
        return;
    // Throws for a field that does not convert: then nothing is sent and the
    // clock keeps refreshing; the application-wide handler reports it.
    std::array<QString, 6> mac;
    for (int i = 0; i < 6; ++i)
        mac[i] = edMAC[i]->text();
    const IdentityValues values = IdentityFromFields(edFactoryNumber->text(), mac, reset);
    // Clock requests pause from here until OnIdentityWritten reports the write.
    tmPLCDateReciver->stop();
    EnqueueWriteIdentity(context_.queues, values.FactoryNumber, values.Mac, values.ResetTables);
    // Asked for after the write, so ShowIdentity refills the fields from the PLC's answer. That
    // matters for values that were cut: a typed 300 is sent as 44, its low 8 bits.
    EnqueueReadIdentity(context_.queues);
}

// Checks the clipboard each time the menu opens, so the paste entry is enabled only for a text
// that HEX1Click would accept at that moment.
void TformInitPLC::pmHexInputPopup(const QPoint& pos)
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    // Read-only fields are not written by the menu either.
    HEX1->setEnabled(!restricted_ && IsMacText(text));
    N2->setEnabled(!restricted_);
    // The position arrives relative to the first MAC field and is converted to screen coordinates.
    // popup() returns at once, so the clipboard can still change before an entry is chosen.
    pmHexInput->popup(edMAC[0]->mapToGlobal(pos));
}

void TformInitPLC::HEX1Click()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    const auto mac = mac_text::ParseMacText(text);
    if (!mac) // the clipboard changed after the menu opened
        throw platform::EConvertError(
            QStringLiteral("'%1' не является правильным MAC-адресом").arg(text.left(64).simplified()));
    for (int i = 0; i < 6; ++i)
        edMAC[i]->setText(QString::number((*mac)[i]));
}

// Writes zeros rather than empty texts, so each field still converts. The factory number is left
// alone.
void TformInitPLC::N2Click()
{
    for (QLineEdit* ed : edMAC)
        ed->setText(QStringLiteral("0"));
}

void TformInitPLC::EditEnter(QLineEdit* edit)
{
    SetBaseColor(edit, kFocusColor);
}

void TformInitPLC::EditExit(QLineEdit* edit)
{
    // An emptied field becomes 0, so it holds a number when Button1Click reads it.
    if (edit->text().isEmpty())
        edit->setText(QStringLiteral("0"));
    // Takes the colour from the application's palette for this kind of widget, because the field's
    // own palette still holds the focus colour.
    SetBaseColor(edit, QApplication::palette(edit).color(QPalette::Base));
}

// Watches the six MAC fields and the factory number to colour the one being edited and tidy it
// when it is left.
bool TformInitPLC::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // A popup menu or another window taking over is not leaving the field.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Matters only for FocusOut: when focus comes back from the menu, EditEnter just sets the
        // same colour again.
        const bool passing = reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason;
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit && (edit == edFactoryNumber || std::find(edMAC.begin(), edMAC.end(), edit) != edMAC.end())) {
            platform::AppEvents::Guard([&] {
                if (event->type() == QEvent::FocusIn)
                    EditEnter(edit);
                else if (!passing)
                    EditExit(edit);
            });
        }
    }
    // The event is passed on and not consumed, since the field must still handle its own focus,
    // cursor and selection.
    return QDialog::eventFilter(watched, event);
}

void TformInitPLC::ShowStatus(const QString& line, const QColor& colour)
{
    status_line::Show(lbStatus, line, colour);
}
