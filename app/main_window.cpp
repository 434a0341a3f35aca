#include "app/main_window.h"

#include "app/ip_address.h"
#include "app/program_recorder.h"
#include "ctrlpanel/form_ctrl_panel.h"
#include "initplc/form_init_plc.h"
#include "platform/access_digest.h"
#include "platform/app_events.h"
#include "platform/client_socket.h"
#include "platform/ini_file.h"
#include "platform/prompts.h"
#include "platform/serial_ports.h"
#include "platform/time_scale.h"
#include "plclink/service_link.h"
#include "plclink/target_link.h"
#include "tester/tester_sequence.h"
#include "verification/verification_sequence.h"
#include "verification/workbook.h"
#include "widgets/screen_fit.h"
#include "widgets/shape_indicator.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

const QString kCaption =
    QStringLiteral("ООО \"ВЕЛТРА\", сервисный инструмент автоматической проверки и регулировки \"АТ-ТРОМ\"");
// Section of settings.ini that FormShow reads and FormClose writes: both addresses and the index
// of the calibrator port.
const QString kSection = QStringLiteral("CONNECTIONS");
const QColor kAqua{0, 255, 255};
const QColor kConnIdle{255, 94, 94};

// Design-time places of the controls that move with the window's size.
constexpr QRect kGroupBox4{8, 108, 646, 64};
constexpr QRect kGroupBox5{8, 176, 646, 428};
constexpr QRect kLogView{8, 20, 630, 390};
constexpr QRect kStatusLabel{10, 400, 70, 18};
constexpr QRect kProgressBar{84, 398, 554, 20};
constexpr QRect kLastVerdict{10, kLogView.bottom() + 1, 628, kGroupBox5.height() - kLogView.bottom() - 4};
constexpr int kBottomRowY = 614;
// The lowest client height on a low screen: the log keeps a dozen lines.
constexpr int kLowestClientHeight = 420;
// Room left for a title bar that the window manager has not drawn yet.
constexpr int kTitleBarRoom = 32;

// Object names are the members' names, for the tests that find the controls.
template <class T> T* Named(T* object, const char* name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

// The parent owns the label and deletes it, so a caller that never changes the text can drop the
// returned pointer.
QLabel* Label(const QString& text, const QRect& r, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(r);
    return l;
}

} // namespace

// Hands out a reference to a function-local static, so a caller can replace the check before it
// builds the window. The constructor calls it once; a replacement made later does not change a
// window that already exists.
std::function<bool()>& TformMain::SpreadsheetProbe()
{
    static std::function<bool()> probe = [] { return VerificationWorkbook::CanStart(); };
    return probe;
}

TformMain::TformMain(const QString& programFolder, QWidget* parent)
    : QWidget(parent), programFolder_(QDir(programFolder).absolutePath())
{
    cli_ = std::make_unique<platform::ClientSocket>();
    cliService_ = std::make_unique<platform::ClientSocket>();
    Cli = cli_.get();
    CliService = cliService_.get();
    Cli->SetPort(kTargetPort);
    CliService->SetPort(kServicePort);
    queues_.Attach(LinkId::Target, Cli);
    queues_.Attach(LinkId::Service, CliService);

    CreateControls();
    connect(reLogView, &LogView::LineAdded, this, &TformMain::LogLineAdded);
    // The file dialogs start in the program folder, where the logs and workbooks go.
    platform::DialogPrompts::SetStartFolder(programFolder_);

    targetLink_ = std::make_unique<TargetLink>(state_, queues_, *reLogView, *Cli);
    serviceLink_ = std::make_unique<ServiceLink>(state_, queues_, *reLogView, *CliService);
    linkEvents_ = std::make_unique<LinkEvents>(state_, *reLogView, *Cli);
    connect(linkEvents_.get(), &LinkEvents::TargetIndicator, shCalibPLC, &ShapeIndicator::SetBrushColor);
    connect(linkEvents_.get(), &LinkEvents::ServiceIndicator, shServicePLC, &ShapeIndicator::SetBrushColor);
    connect(linkEvents_.get(), &LinkEvents::SenderEnabled, this, &TformMain::SetSenderEnabled);
    context_ = std::make_unique<LinkContext>(
        LinkContext{state_, queues_, *reLogView, *Cli, *CliService, *targetLink_, *serviceLink_});

    ConnectEvents();
    platform::AppEvents::SetHandler([this](const QString& message) { AppEventsException(message); });

    // FormCreate.
    state_.LastFactoryNumber = 0;
    reLogView->WriteBanner();
    lbMainVersion->setText(QStringLiteral("Версия системного ПО: %1").arg(kVersion));
    state_.ServiceIdentity = {};
    Settings = std::make_unique<platform::IniFile>(QDir(programFolder_).filePath(QStringLiteral("settings.ini")));
    spreadsheetAvailable_ = SpreadsheetProbe() && SpreadsheetProbe()();
    if (!spreadsheetAvailable_)
        btnExcelPov->setEnabled(false);
}

TformMain::~TformMain()
{
    // The controls go before QObject drops the connection; focus moves while they do.
    disconnect(focusConnection_);
    platform::AppEvents::SetHandler(nullptr);
    // The dialogs use the shared state, so they go before it does.
    targetLink_->SetInitDialog(nullptr);
    targetLink_->SetControlPanel(nullptr);
    linkEvents_->SetDialogs(nullptr, nullptr);
    delete formCtrlPanel_;
    delete formInitPLC_;
    // No socket events into a window that is going away.
    Cli->disconnect(this);
    CliService->disconnect(this);
}

void TformMain::CreateControls()
{
    setWindowTitle(kCaption);
    resize(kClientWidth, kClientHeight);
    // The controls sit at fixed places inside this client size (678 x 693 with
    // the frame), so the window never gets smaller.
    setMinimumSize(kClientWidth, kClientHeight);
    CreateLinkPanels();
    CreateRunControls();
    CreateLogAndButtons();
    CreateTimers();
    Relayout();
}

void TformMain::CreateLinkPanels()
{
    gbKalPLCPanel = Named(new QGroupBox(QStringLiteral(" IP-адрес регулируемого ПЛК "), this), "gbKalPLCPanel");
    gbKalPLCPanel->setGeometry(8, 4, 210, 100);
    edPLCIP_Target = Named(new QLineEdit(QStringLiteral("192.168.20.91"), gbKalPLCPanel), "edPLCIP_Target");
    edPLCIP_Target->setGeometry(10, 24, 126, 24);
    shCalibPLC = Named(new ShapeIndicator(ShapeIndicator::Kind::Circle, ShapeColor::Red, gbKalPLCPanel), "shCalibPLC");
    shCalibPLC->setGeometry(154, 20, 44, 44);
    shCalibPLC->setCursor(Qt::PointingHandCursor);
    shCalibPLC->setToolTip(QStringLiteral("Инициализация ПЛК"));
    Label(QStringLiteral("Отправлено:"), {10, 56, 84, 18}, gbKalPLCPanel);
    lbTestPLCSended = Named(Label(QStringLiteral("0"), {96, 56, 104, 18}, gbKalPLCPanel), "lbTestPLCSended");
    Label(QStringLiteral("Принято:"), {10, 76, 84, 18}, gbKalPLCPanel);
    lbTestPLCReaded = Named(Label(QStringLiteral("0"), {96, 76, 104, 18}, gbKalPLCPanel), "lbTestPLCReaded");

    gbServicePLCPanel = Named(new QGroupBox(QStringLiteral(" IP - адрес сервисного ПЛК "), this), "gbServicePLCPanel");
    gbServicePLCPanel->setGeometry(226, 4, 210, 100);
    edPLCIP_Service = Named(new QLineEdit(QStringLiteral("127.0.0.1"), gbServicePLCPanel), "edPLCIP_Service");
    edPLCIP_Service->setGeometry(10, 24, 126, 24);
    shServicePLC =
        Named(new ShapeIndicator(ShapeIndicator::Kind::Circle, ShapeColor::Red, gbServicePLCPanel), "shServicePLC");
    shServicePLC->setGeometry(154, 20, 44, 44);
    Label(QStringLiteral("Отправлено:"), {10, 56, 84, 18}, gbServicePLCPanel);
    lbServicePLCSended = Named(Label(QStringLiteral("0"), {96, 56, 104, 18}, gbServicePLCPanel), "lbServicePLCSended");
    Label(QStringLiteral("Принято:"), {10, 76, 84, 18}, gbServicePLCPanel);
    lbServicePLCReaded = Named(Label(QStringLiteral("0"), {96, 76, 104, 18}, gbServicePLCPanel), "lbServicePLCReaded");

    gbCalibratorPanel = Named(new QGroupBox(QStringLiteral(" Порт калибратора "), this), "gbCalibratorPanel");
    gbCalibratorPanel->setGeometry(444, 4, 210, 100);
    cbCommSelect = Named(new QComboBox(gbCalibratorPanel), "cbCommSelect");
    cbCommSelect->setGeometry(10, 24, 126, 24);
    shCalibrator =
        Named(new ShapeIndicator(ShapeIndicator::Kind::Circle, ShapeColor::Red, gbCalibratorPanel), "shCalibrator");
    shCalibrator->setGeometry(154, 20, 44, 44);
}

void TformMain::CreateRunControls()
{
    GroupBox4 = Named(new QGroupBox(QStringLiteral(" Управление "), this), "GroupBox4");
    shConnIndicator =
        Named(new ShapeIndicator(ShapeIndicator::Kind::RoundRect, kConnIdle, GroupBox4), "shConnIndicator");
    shConnIndicator->setGeometry(10, 20, 250, 34);
    lbConnIndicator = Named(new QLabel(QStringLiteral("состояние подключения модулей"), GroupBox4), "lbConnIndicator");
    lbConnIndicator->setGeometry(shConnIndicator->geometry());
    lbConnIndicator->setAlignment(Qt::AlignCenter);
    lbConnIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont bold = lbConnIndicator->font();
    bold.setBold(true);
    lbConnIndicator->setFont(bold);
    QPalette white = lbConnIndicator->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    lbConnIndicator->setPalette(white);
    btnStartTest = Named(new QPushButton(QStringLiteral("Тестировать"), GroupBox4), "btnStartTest");
    btnStartTest->setGeometry(270, 20, 104, 34);
    cbAutoCal = Named(new QCheckBox(QStringLiteral(" А.Р."), GroupBox4), "cbAutoCal");
    cbAutoCal->setGeometry(384, 26, 64, 22);
    cbPause = Named(new QCheckBox(QStringLiteral("Интерактивный режим"), GroupBox4), "cbPause");
    cbPause->setGeometry(452, 26, 188, 22);
}

void TformMain::CreateLogAndButtons()
{
    GroupBox5 = Named(new QGroupBox(QStringLiteral(" Лог "), this), "GroupBox5");
    reLogView = Named(new LogView(GroupBox5), "reLogView");
    lbStatus = Named(new QLabel(QStringLiteral("Прогресс:"), GroupBox5), "lbStatus");
    lbStatus->hide();
    pbStatus = Named(new QProgressBar(GroupBox5), "pbStatus");
    pbStatus->setTextVisible(false);
    pbStatus->hide();
    lbLastVerdict = Named(new QLabel(GroupBox5), "lbLastVerdict");
    lbLastVerdict->hide();

    btnSaveLog = Named(new QPushButton(QStringLiteral("Сохранить"), this), "btnSaveLog");
    btnClearLog = Named(new QPushButton(QStringLiteral("Очистить"), this), "btnClearLog");
    lbMainVersion = Named(new QLabel(this), "lbMainVersion");
    lbMainVersion->setAlignment(Qt::AlignCenter);
    lbMainVersion->setEnabled(false);
    btnExcelPov = Named(new QPushButton(QStringLiteral("Поверить"), this), "btnExcelPov");
    btnExit = Named(new QPushButton(QStringLiteral("Выход"), this), "btnExit");

    pmService = Named(new QMenu(this), "pmService");
    B1 = Named(pmService->addAction(QStringLiteral("Инициализация и время...")), "B1");
    N1 = Named(pmService->addSeparator(), "N1");
    N2 = Named(pmService->addAction(QStringLiteral("Панель управления ПЛК...")), "N2");
}

void TformMain::CreateTimers()
{
    tmSender = Named(new QTimer(this), "tmSender");
    tmSender->setInterval(1);
    // A coarse timer lets a 1 ms period slip by up to 5 %; the sender counts ticks, so keep them regular.
    tmSender->setTimerType(Qt::PreciseTimer);
    PLCTargerTimeout = Named(new QTimer(this), "PLCTargerTimeout");
    // A coarse timer may fire up to 5 % early; the operator is promised three seconds.
    PLCTargerTimeout->setTimerType(Qt::PreciseTimer);
    PLCTargerTimeout->setInterval(platform::TimeScale::Real(kLinkCheckLimitMs));
}

void TformMain::ConnectEvents()
{
    using platform::ClientSocket;
    connect(Cli, &ClientSocket::Connecting, this,
            [this] { platform::AppEvents::Guard([&] { linkEvents_->CliConnecting(); }); });
    connect(Cli, &ClientSocket::Connected, this,
            [this] { platform::AppEvents::Guard([&] { linkEvents_->CliConnect(); }); });
    // A closed or lost link leaves nothing queued or awaited for the next one.
    connect(Cli, &ClientSocket::Disconnected, this, [this] {
        platform::AppEvents::Guard([&] {
            queues_.Reset(LinkId::Target);
            linkEvents_->CliDisconnect();
        });
    });
    connect(Cli, &ClientSocket::Error, this,
            [this](int code) { platform::AppEvents::Guard([&] { linkEvents_->CliError(code); }); });
    connect(Cli, &ClientSocket::DataPending, this,
            [this] { platform::AppEvents::Guard([&] { targetLink_->CliRead(); }); });
    connect(CliService, &ClientSocket::Connecting, this,
            [this] { platform::AppEvents::Guard([&] { linkEvents_->CliServiceConnecting(); }); });
    connect(CliService, &ClientSocket::Connected, this,
            [this] { platform::AppEvents::Guard([&] { linkEvents_->CliServiceConnect(); }); });
    connect(CliService, &ClientSocket::Disconnected, this, [this] {
        platform::AppEvents::Guard([&] {
            queues_.Reset(LinkId::Service);
            linkEvents_->CliServiceDisconnect();
        });
    });
    connect(CliService, &ClientSocket::Error, this,
            [this](int code) { platform::AppEvents::Guard([&] { linkEvents_->CliServiceError(code); }); });
    connect(CliService, &ClientSocket::DataPending, this,
            [this] { platform::AppEvents::Guard([&] { serviceLink_->CliServiceRead(); }); });

    connect(&queues_, &SendQueues::CountersChanged, this, platform::Guarded(this, &TformMain::UpdateCounter));
    connect(&queues_, &SendQueues::PacketQueued, this,
            [this] { platform::AppEvents::Guard([&] { UpdateSenderTimer(); }); });
    connect(tmSender, &QTimer::timeout, this, platform::Guarded(this, &TformMain::tmSenderTimer));
    connect(PLCTargerTimeout, &QTimer::timeout, this, platform::Guarded(this, &TformMain::PLCTargerTimeoutTimer));

    connect(btnExit, &QPushButton::clicked, this, platform::Guarded(this, &TformMain::btnExitClick));
    connect(btnSaveLog, &QPushButton::clicked, this, platform::Guarded(this, &TformMain::btnSaveLogClick));
    connect(btnClearLog, &QPushButton::clicked, this, platform::Guarded(this, &TformMain::btnClearLogClick));
    startTestConnection_ =
        connect(btnStartTest, &QPushButton::clicked, this, platform::Guarded(this, &TformMain::btnStartTestClick));
    excelPovConnection_ =
        connect(btnExcelPov, &QPushButton::clicked, this, platform::Guarded(this, &TformMain::btnExcelPovClick));
    connect(B1, &QAction::triggered, this, platform::Guarded(this, &TformMain::B1Click));
    connect(N2, &QAction::triggered, this, platform::Guarded(this, &TformMain::N2Click));
    connect(shCalibPLC, &ShapeIndicator::ContextPopup, this,
            platform::Guarded(this, &TformMain::shCalibPLCContextPopup));

    edPLCIP_Target->installEventFilter(this);
    edPLCIP_Service->installEventFilter(this);
    focusConnection_ = connect(qApp, &QApplication::focusChanged, this,
                               [this] { platform::AppEvents::Guard([this] { UpdateAddressColours(); }); });
}

void TformMain::AttachDialogs(TformInitPLC* initPlc, TformCtrlPanel* ctrlPanel)
{
    formInitPLC_ = initPlc;
    formCtrlPanel_ = ctrlPanel;
    targetLink_->SetInitDialog(initPlc);
    targetLink_->SetControlPanel(ctrlPanel);
    linkEvents_->SetDialogs(initPlc, ctrlPanel);
    // Under a modal dialog the event log is out of sight: what it is told shows
    // on the dialog's status line too.
    if (initPlc)
        connect(reLogView, &LogView::LineAdded, initPlc, [initPlc](const QString& line, const QColor& colour) {
            if (initPlc->isVisible() && !line.trimmed().isEmpty())
                initPlc->ShowStatus(line, colour);
        });
    if (ctrlPanel)
        connect(reLogView, &LogView::LineAdded, ctrlPanel, [ctrlPanel](const QString& line, const QColor& colour) {
            if (ctrlPanel->isVisible() && !line.trimmed().isEmpty())
                ctrlPanel->ShowStatus(line, colour);
        });
    if (restricted_) {
        if (formInitPLC_)
            formInitPLC_->ApplyRestrictedMode();
        if (formCtrlPanel_)
            formCtrlPanel_->ApplyRestrictedMode();
    }
}

void TformMain::Relayout()
{
    const int dw = qMax(0, width() - kClientWidth);
    // Below the design height (a low screen) only the log is shorter.
    const int dh = qMax(kLowestClientHeight, height()) - kClientHeight;
    GroupBox4->setGeometry(kGroupBox4.adjusted(0, 0, dw, 0));
    GroupBox5->setGeometry(kGroupBox5.adjusted(0, 0, dw, dh));
    lbStatus->setGeometry(kStatusLabel.translated(0, dh));
    pbStatus->setGeometry(kProgressBar.translated(0, dh).adjusted(0, 0, dw, 0));
    // The strip between the bottom of the log view (without the progress bar) and the group box's frame.
    lbLastVerdict->setGeometry(kLastVerdict.translated(0, dh).adjusted(0, 0, dw, 0));
    // With the progress bar shown the log ends 30 px above its label; without, 8 px
    // above the (hidden) bar, its design-time size.
    const int logHeight = progressVisible_ ? lbStatus->y() - 30 : pbStatus->y() - 8;
    reLogView->setGeometry(kLogView.x(), kLogView.y(), kLogView.width() + dw, logHeight);
    const int y = kBottomRowY + dh;
    btnSaveLog->setGeometry(8, y, 100, 30);
    btnClearLog->setGeometry(114, y, 100, 30);
    lbMainVersion->setGeometry(220, y, 220 + dw, 30);
    btnExcelPov->setGeometry(446 + dw, y, 100, 30);
    btnExit->setGeometry(554 + dw, y, 100, 30);
}

void TformMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Relayout();
}

// The progress bar and the last verdict share the same strip, so showing one hides the other. A
// verdict comes back with the bar's removal only if it has text. Relayout follows because the
// log's height depends on progressVisible_.
void TformMain::SetProgressVisible(bool visible)
{
    progressVisible_ = visible;
    lbStatus->setVisible(visible);
    pbStatus->setVisible(visible);
    lbLastVerdict->setVisible(!visible && !lbLastVerdict->text().isEmpty());
    Relayout();
}

void TformMain::ShowLastVerdict(const QString& text, const QColor& colour, const QString& details)
{
    lbLastVerdict->setToolTip(details);
    QPalette palette = lbLastVerdict->palette();
    palette.setColor(QPalette::WindowText, colour);
    lbLastVerdict->setPalette(palette);
    lbLastVerdict->setText(text);
    lbLastVerdict->setVisible(!progressVisible_ && !text.isEmpty());
}

void TformMain::StepProgress()
{
    pbStatus->setValue(pbStatus->value() + 1);
    // repaint() draws at once, so the bar moves even when the caller does not return to the event
    // loop between steps. QProgressBar ignores a value beyond its maximum, so surplus steps leave
    // a full bar full.
    pbStatus->repaint();
}

void TformMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // On a screen too low for the window (a large scale factor) the log gives up
    // height so that the address fields and the bottom buttons stay in reach.
    if (const QScreen* screen = this->screen()) {
        const int frame = frameGeometry().height() - geometry().height();
        const int room = screen->availableGeometry().height() - std::max(frame, kTitleBarRoom);
        if (room < height()) {
            const int h = std::max(room, kLowestClientHeight);
            setMinimumHeight(h);
            resize(width(), h);
        }
    }
    screen_fit::KeepOnScreen(this, true);
    platform::AppEvents::Guard([this] { FormShow(); });
}

// Fills the window from settings.ini and the ports found now, then decides on restricted mode.
// Restricted mode comes last because it hides controls that the port branch may just have shown.
void TformMain::FormShow()
{
    edPLCIP_Target->setText(Settings->ReadString(kSection, QStringLiteral("Target"), QStringLiteral("127.0.0.1")));
    edPLCIP_Service->setText(Settings->ReadString(kSection, QStringLiteral("Service"), QStringLiteral("127.0.0.1")));

    cbCommSelect->clear();
    cbCommSelect->addItems(platform::SerialPorts::Names(platform::SerialPorts::Enumerate()));
    if (cbCommSelect->count() > 0)
        cbCommSelect->setCurrentIndex(0);
    // Without a port there is no calibrator to select, so both start buttons are hidden rather
    // than disabled; SetControlsEnabled cannot bring them back.
    if (cbCommSelect->count() == 0) {
        btnStartTest->hide();
        btnExcelPov->hide();
    } else {
        // An index is saved, not a port name, so it is checked against the present list. With two
        // ports, a saved 1 selects the second, a saved 3 leaves the first selected, and a negative
        // value selects nothing.
        const int comm = Settings->ReadInteger(kSection, QStringLiteral("Comm"), 0);
        if (comm < cbCommSelect->count())
            cbCommSelect->setCurrentIndex(comm < 0 ? -1 : comm);
        btnStartTest->show();
    }

    // Seeds the fallback that FormClose saves when a field holds a bad address. A loaded text that
    // is itself invalid gets no entry.
    for (QLineEdit* edit : {edPLCIP_Target, edPLCIP_Service})
        if (IpAddressTextValid(edit->text()))
            lastValidAddress_[edit] = edit->text();

    const QString office = Settings->ReadString(QStringLiteral("VELTRA"), QStringLiteral("Office"), QString());
    // A problem with a system-wide file becomes the reason directly and RestrictedReason is not
    // called. In the other cases the located path and the office string decide. An empty reason
    // means full mode.
    const auto source = platform::AccessDigest::Locate(programFolder_);
    // An untrusted system-wide file keeps the bench restricted whatever it holds.
    restrictedReason_ = source.system && !source.problem.isEmpty()
                            ? QStringLiteral("ограниченный режим: %1").arg(source.problem)
                            : platform::AccessDigest::RestrictedReason(source.path, office);
    if (!restrictedReason_.isEmpty()) {
        // The window hides controls without a word; the reason goes where an
        // operator or a service engineer looks for it.
        lbMainVersion->setToolTip(restrictedReason_);
        std::fprintf(stderr, "trimbench: %s\n", restrictedReason_.toUtf8().constData());
        ApplyRestrictedMode();
    }
}

// One way for the life of the window: nothing here sets restricted_ back to false. It works with
// or without dialogs attached, since AttachDialogs repeats the step for dialogs that come later.
void TformMain::ApplyRestrictedMode()
{
    restricted_ = true;
    gbKalPLCPanel->setTitle(QStringLiteral(" IP-адрес ПЛК "));
    gbServicePLCPanel->hide();
    gbCalibratorPanel->hide();
    GroupBox4->hide();
    // Hiding the group is not enough on its own: SetControlsEnabled may still enable the button
    // afterwards. With the connection cut, a click from code does not reach the handler either.
    disconnect(startTestConnection_);
    btnExcelPov->hide();
    disconnect(excelPovConnection_);
    if (formInitPLC_)
        formInitPLC_->ApplyRestrictedMode();
    if (formCtrlPanel_)
        formCtrlPanel_->ApplyRestrictedMode();
}

// Locks the window for a run or a link check and unlocks it afterwards. The exit button and
// cbPause are left out on purpose of use: exit is how a run is stopped. Only unlocking sets the
// exit caption, and the verification button also needs the spreadsheet.
void TformMain::SetControlsEnabled(bool enabled)
{
    btnSaveLog->setEnabled(enabled);
    btnClearLog->setEnabled(enabled);
    btnStartTest->setEnabled(enabled);
    gbCalibratorPanel->setEnabled(enabled);
    gbKalPLCPanel->setEnabled(enabled);
    gbServicePLCPanel->setEnabled(enabled);
    btnExcelPov->setEnabled(enabled && spreadsheetAvailable_);
    cbAutoCal->setEnabled(enabled);
    if (enabled)
        btnExit->setText(QStringLiteral("Выход"));
}

void TformMain::EndSession()
{
    ++state_.SessionEnds;
    SetControlsEnabled(true);
    state_.StepElapsed = 0;
    state_.TestStep = 0;
    shConnIndicator->SetBrushColor(ShapeColor::Red);
    shServicePLC->SetBrushColor(ShapeColor::Red);
    shCalibPLC->SetBrushColor(ShapeColor::Red);
    if (state_.TargetLinkChecked)
        Cli->Close();
    Cli->SetActive(false);
    if (state_.ServiceLinkChecked)
        CliService->Close();
    CliService->SetActive(false);
    // Also a link closed before it connected.
    queues_.Reset(LinkId::Target);
    queues_.Reset(LinkId::Service);
    emit SessionEnded();
    shCalibrator->SetBrushColor(ShapeColor::Red);
    // The locked button lost the focus to the next control in the chain; the
    // next run is one key away on the button that started this one.
    if (runButton_ && runButton_->isVisible() && runButton_->isEnabled())
        runButton_->setFocus(Qt::OtherFocusReason);
}

RunInputs TformMain::CurrentRunInputs() const
{
    return {edPLCIP_Target->text(), edPLCIP_Service->text(), cbCommSelect->currentText()};
}

void TformMain::SetTargetAddress(const QString& address)
{
    edPLCIP_Target->setText(address);
}

void TformMain::SetServiceAddress(const QString& address)
{
    edPLCIP_Service->setText(address);
}

bool TformMain::SelectPort(const QString& name)
{
    const int index = cbCommSelect->findText(name);
    if (index < 0)
        return false;
    cbCommSelect->setCurrentIndex(index);
    return true;
}

bool TformMain::CanStart(RunKind kind) const
{
    const QPushButton* button = kind == RunKind::Test ? btnStartTest : btnExcelPov;
    return !restricted_ && !button->isHidden() && button->isEnabled() && cbCommSelect->currentIndex() >= 0;
}

void TformMain::SetRunOptions(bool autoAdjust, bool interactive)
{
    cbAutoCal->setChecked(autoAdjust);
    cbPause->setChecked(interactive);
}

void TformMain::PressStart(RunKind kind)
{
    if (kind == RunKind::Test)
        btnStartTestClick();
    else
        btnExcelPovClick();
}

bool TformMain::AutoAdjust() const
{
    return cbAutoCal->isChecked();
}

bool TformMain::Interactive() const
{
    return cbPause->isChecked();
}

void TformMain::SetStopCaption()
{
    btnExit->setText(QStringLiteral("[!] СТОП"));
}

void TformMain::ShowProgress(int maximum)
{
    pbStatus->setMaximum(maximum);
    pbStatus->setValue(0);
    SetProgressVisible(true);
}

void TformMain::HideProgress()
{
    pbStatus->setValue(0);
    SetProgressVisible(false);
}

void TformMain::SetConnIndicator(const QColor& colour)
{
    shConnIndicator->SetBrushColor(colour);
}

void TformMain::SetCalibratorIndicator(const QColor& colour)
{
    shCalibrator->SetBrushColor(colour);
}

void TformMain::SetDeviceReasons(const QString& target, const QString& service, const QString& calibrator)
{
    const QString own = QStringLiteral("Инициализация ПЛК");
    shCalibPLC->setToolTip(target.isEmpty() ? own : own + u'\n' + target);
    shServicePLC->setToolTip(service);
    shCalibrator->setToolTip(calibrator);
}

void TformMain::OpenLinks(const RunInputs& inputs)
{
    Cli->SetHost(inputs.targetAddress);
    Cli->SetActive(true);
    CliService->SetHost(inputs.serviceAddress);
    CliService->SetActive(true);
}

LinkEndpoint TformMain::Endpoint(LinkId link) const
{
    const platform::ClientSocket& socket = link == LinkId::Target ? *Cli : *CliService;
    return {socket.Host(), socket.Port(), socket.LastError()};
}

int TformMain::LogLineCount() const
{
    return reLogView->LineCount();
}

QStringList TformMain::LogLinesFrom(int first) const
{
    const QStringList lines = reLogView->Lines();
    return first <= 0 ? lines : lines.mid(first);
}

// Unlike IpAddressTextValid this opens a message box on failure, so it suits the moment an
// operator leaves a field but not silent checks such as those on loading and saving.
bool TformMain::IsValidIpAddress(const QString& text)
{
    if (IpAddressTextValid(text))
        return true;
    platform::Prompts::Current().Message(QStringLiteral("Неверный формат IP-адреса: \"%1\"!").arg(text));
    return false;
}

// Turns focus events of the two address fields into enter and exit calls. It ends in the base
// class filter and does not swallow the event, so the field still handles its own focus.
bool TformMain::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && (edit == edPLCIP_Target || edit == edPLCIP_Service) &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Entering and leaving mean moving between controls; the window gaining
        // or losing the focus (a message box, a menu) is neither.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // The edit that has the focus when the window first comes up is entered all the same.
        if (event->type() == QEvent::FocusIn && reason == Qt::ActiveWindowFocusReason && !startFocusShown_) {
            // Set once, so a later switch back to the window does not count as entering the field
            // again.
            startFocusShown_ = true;
            edPLCIP_TargetEnter(edit);
        } else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (event->type() == QEvent::FocusIn)
                platform::AppEvents::Guard([this, edit] { edPLCIP_TargetEnter(edit); });
            else
                // Checked once the focus has settled, so that the message box and
                // the focus taken back do not cut into the focus change under way.
                QMetaObject::invokeMethod(
                    this, [this, edit] { platform::AppEvents::Guard([this, edit] { edPLCIP_TargetExit(edit); }); },
                    Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TformMain::edPLCIP_TargetEnter(QLineEdit* edit)
{
    // Focus taken back after a wrong address keeps the red.
    if (refocusing_)
        return;
    if (IpAddressTextValid(edit->text()))
        lastValidAddress_[edit] = edit->text();
    wrongAddress_.remove(edit);
    UpdateAddressColours();
}

void TformMain::edPLCIP_TargetExit(QLineEdit* edit)
{
    if (closed_)
        return;
    if (IsValidIpAddress(edit->text())) {
        lastValidAddress_[edit] = edit->text();
        wrongAddress_.remove(edit);
        UpdateAddressColours();
        return;
    }
    wrongAddress_.insert(edit);
    refocusing_ = true;
    edit->setFocus(Qt::OtherFocusReason);
    refocusing_ = false;
    UpdateAddressColours();
}

void TformMain::UpdateAddressColours()
{
    // Drawn from where the focus is, not from the focus events: a message box
    // or a dialog in between swallows some of them, and then two fields looked
    // entered at once. The window's focus widget stays while another window is
    // active, so the field keeps its colour under a message box.
    for (QLineEdit* edit : {edPLCIP_Target, edPLCIP_Service}) {
        const bool wrong = wrongAddress_.contains(edit);
        const bool entered = focusWidget() == edit;
        QPalette p;
        if (wrong || entered)
            p.setColor(QPalette::Base, wrong ? ShapeColor::Red : kAqua);
        if (edit->palette().color(QPalette::Base) != p.color(QPalette::Base))
            edit->setPalette(p);
    }
}

void TformMain::shCalibPLCContextPopup(const QPoint& globalPos)
{
    pmService->popup(globalPos);
}

bool TformMain::OpenTargetForDialog()
{
    if (Cli->Active()) {
        platform::Prompts::Current().Message(QStringLiteral("ПЛК в данный момент испольуется!"));
        return false;
    }
    // The link is closed, so whatever an earlier link checked no longer holds.
    state_.TargetLinkChecked = false;
    Cli->SetHost(edPLCIP_Target->text());
    Cli->SetActive(true);
    shCalibPLC->hide();
    PLCTargerTimeoutTag = 0;
    PLCTargerTimeout->start(platform::TimeScale::Real(kLinkCheckLimitMs));
    SetControlsEnabled(false);
    // Socket events, the sender and the reply dispatcher run inside this wait;
    // the time-out timer makes sure it wakes up.
    while (!state_.TargetLinkChecked) {
        if (PLCTargerTimeoutTag == 255 || closed_) {
            Cli->Close();
            Cli->SetActive(false);
            // A connect that never got through leaves no disconnect to paint the
            // indicator: idle is red.
            shCalibPLC->SetBrushColor(ShapeColor::Red);
            shCalibPLC->show();
            if (!closed_)
                platform::Prompts::Current().Message(
                    QStringLiteral("Не вышло, не удалось за 3 сек. проверить адекватность связи с ПЛК!"));
            SetControlsEnabled(true);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    SetControlsEnabled(true);
    return true;
}

void TformMain::B1Click()
{
    if (!OpenTargetForDialog())
        return;
    if (formInitPLC_)
        formInitPLC_->exec();
    // exec() returns only when the dialog is closed, so the circle stays hidden for as long as the
    // dialog is open.
    shCalibPLC->show();
}

void TformMain::N2Click()
{
    if (!OpenTargetForDialog())
        return;
    shCalibPLC->show();
    // The identity can be relied on here because OpenTargetForDialog returns true only after the
    // link check. A CPU2 has no panel, so the link just opened is closed again and the panel's
    // poll count set to zero.
    if (state_.TargetIdentity.IsCpu2) {
        platform::Prompts::Current().Message(QStringLiteral("ТРОМ2 CPU не имеет контрольной панели!"));
        Cli->Close();
        Cli->SetActive(false);
        if (formCtrlPanel_)
            formCtrlPanel_->SetPollTicks(0);
        return;
    }
    if (formCtrlPanel_)
        formCtrlPanel_->exec();
}

// During a run this button stops the run and does not close the window; closing takes another
// click once nothing runs. The test is asked about first, then the verification.
void TformMain::btnExitClick()
{
    auto& prompts = platform::Prompts::Current();
    // A run whose step waits (a pause, a calibrator call) still counts as running.
    if (state_.TesterRunning()) {
        // The run may have ended by itself while the question was open.
        if (prompts.WarningYesNo(QStringLiteral("Остановить процесс тестирования!?")) && state_.TesterRunning()) {
            reLogView->AppendLogLine(QStringLiteral("[!] Тест остановлен оператором."), LogColor::Purple, true);
            // Nothing is torn down here: the test reads the request itself, so a step in progress
            // is not cut off in the middle of this click.
            state_.StopRequest = TestSequence::kLastStep;
        }
        return;
    }
    if (state_.VerifierRunning()) {
        if (prompts.WarningYesNo(QStringLiteral("Остановить процесс поверки!?")) && state_.VerifierRunning()) {
            reLogView->AppendLogLine(QStringLiteral("[!] Поверка остановлена оператором."), LogColor::Purple, true);
            // Verification has no separate request field; its step is moved straight to the
            // completion step.
            state_.VerificationStep = VerificationSequence::kCompletionStep;
        }
        return;
    }
    close();
}

void TformMain::btnStartTestClick()
{
    runButton_ = btnStartTest;
    emit StartTestRequested();
}

void TformMain::btnExcelPovClick()
{
    runButton_ = btnExcelPov;
    emit StartVerificationRequested();
}

void TformMain::btnClearLogClick()
{
    if (platform::Prompts::Current().WarningYesNo(QStringLiteral("Очистить Лог?")))
        reLogView->WriteBanner();
}

void TformMain::btnSaveLogClick()
{
    const QString proposed = QStringLiteral("log_%1_%2.txt")
                                 .arg(state_.LastFactoryNumber)
                                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm")));
    const QString file = platform::Prompts::Current().SaveFileName(QStringLiteral("Текстовые файлы|*.txt"),
                                                                   QStringLiteral("txt"), proposed, {});
    if (file.isEmpty())
        return;
    reLogView->SaveToFileInBackground(file, [this, file](const QString& error) {
        platform::AppEvents::Guard([&] {
            if (!error.isEmpty())
                platform::AppEvents::Report(error);
            else
                emit LogSaved(file);
        });
    });
}

// Installed as the AppEvents handler by the constructor. The message is added to the log at once,
// while update() only schedules the drawing for the next pass of the event loop.
void TformMain::AppEventsException(const QString& message)
{
    reLogView->AppendLogLine(QStringLiteral("[!] ОШИБКА! Системная информация: ") + message, LogColor::Red, true);
    // Painted now; running the event queue from inside an error report could
    // re-enter the very handler that failed.
    reLogView->viewport()->update();
}

// Called by LinkEvents through its third hook. Packets may be queued while this is off; they stay
// there, and switching it on starts the timer if any are waiting.
void TformMain::SetSenderEnabled(bool enabled)
{
    senderEnabled_ = enabled;
    UpdateSenderTimer();
}

void TformMain::UpdateSenderTimer()
{
    // A tick with both queues empty changes nothing, so the 1 ms timer only
    // runs while there is something to send: an idle bench costs no CPU.
    const bool run = senderEnabled_ && queues_.HasQueued();
    // A running timer is left alone: start() would begin its period anew, and a burst of queued
    // packets would keep pushing the next tick back.
    if (run && !tmSender->isActive())
        tmSender->start();
    else if (!run && tmSender->isActive())
        tmSender->stop();
}

void TformMain::tmSenderTimer()
{
    if (tmSender->interval() != 1)
        tmSender->setInterval(1);
    queues_.Tick();
    // The tick may have emptied the queues, in which case the timer stops here until the next
    // PacketQueued.
    UpdateSenderTimer();
}

// Only raises the flag; the wait loop in OpenTargetForDialog, woken by this very event, does the
// closing and the message.
void TformMain::PLCTargerTimeoutTimer()
{
    PLCTargerTimeoutTag = 255;
    PLCTargerTimeout->stop();
}

// A link other than Target updates the service labels, so a third link would need its own branch.
void TformMain::UpdateCounter(LinkId link)
{
    const QString sent = QString::number(queues_.BytesSent(link));
    const QString read = QString::number(queues_.BytesRead(link));
    if (link == LinkId::Target) {
        lbTestPLCSended->setText(sent);
        lbTestPLCReaded->setText(read);
    } else {
        lbServicePLCSended->setText(sent);
        lbServicePLCReaded->setText(read);
    }
}

void TformMain::closeEvent(QCloseEvent* event)
{
    // Always granted, also during a run.
    platform::AppEvents::Guard([this] { FormClose(); });
    event->accept();
}

void TformMain::FormClose()
{
    if (closed_)
        return;
    closed_ = true;
    // An address that failed its check is not saved: the last valid one stays.
    const std::pair<QLineEdit*, QString> addresses[] = {{edPLCIP_Target, QStringLiteral("Target")},
                                                        {edPLCIP_Service, QStringLiteral("Service")}};
    for (const auto& [edit, key] : addresses) {
        if (IpAddressTextValid(edit->text()))
            Settings->WriteString(kSection, key, edit->text());
        else if (lastValidAddress_.contains(edit))
            Settings->WriteString(kSection, key, lastValidAddress_.value(edit));
    }
    // With no ports at all (the adapter unplugged) the saved port is kept for
    // the next start.
    if (cbCommSelect->count() > 0)
        Settings->WriteInteger(kSection, QStringLiteral("Comm"), cbCommSelect->currentIndex());
    QString error;
    if (!Settings->UpdateFile(&error)) {
        // The log goes with the window, so the reason also goes to standard error.
        std::fprintf(stderr, "trimbench: %s\n", error.toUtf8().constData());
        platform::AppEvents::Report(error);
    }
    Cli->Close();
    Settings.reset();
    emit Closing();
}
