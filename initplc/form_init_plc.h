#pragma once
// The PLC initialisation dialog: identity, MAC, adjustment reset and clock.

#include "plclink/reply_sinks.h"

#include <QDateTime>
#include <QDialog>
#include <array>
#include <functional>

class QAction;
class DigitsValidator;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
struct LinkContext;

class TformInitPLC : public QDialog, public InitDialogSink {
    Q_OBJECT
public:
    TformInitPLC(LinkContext& context, QWidget* parent = nullptr);

    // Restricted mode: identity fields read-only, no reset box, no "[!] Инициализировать".
    void ApplyRestrictedMode();

    // Whether a text can be pasted as a MAC address.
    static bool IsMacText(const QString& text);

    // The PC clock that btnTimeSync reads; tests put a fixed one here.
    using ClockSource = std::function<QDateTime()>;
    void SetClockSource(ClockSource source) { clock_ = std::move(source); }

    // InitDialogSink
    bool IsShowing() const override { return isVisible(); }
    void ShowPlcDateTime(const QDate& date, const QTime& time) override;
    void ShowIdentity(uint32_t factoryNumber, const std::array<uint8_t, 6>& mac) override;
    void OnIdentityWritten() override;
    void CloseDialog() override { close(); }

    // Closing by Button2, Esc or the close box all end here.
    void done(int result) override;

    // The status line under the buttons: what the main event log, hidden under
    // this dialog, has just been told (a line as the log shows it, in its colour).
    void ShowStatus(const QString& line, const QColor& colour);
    QLabel* lbStatus = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildClockGroup();
    void BuildIdentityGroup();
    void BuildFirmwareGroup();
    void BuildMacMenu();
    void ConnectControls();

    void tmPLCDateReciverTimer();
    void btnTimeSyncClick();
    void Button1Click();
    void pmHexInputPopup(const QPoint& pos);
    void HEX1Click();
    void N2Click();
    void EditEnter(QLineEdit* edit);
    void EditExit(QLineEdit* edit);

    LinkContext& context_;
    ClockSource clock_;
    bool restricted_ = false;

    QGroupBox* GroupBox1;
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox3;
    QLabel* lbDateTimeView;
    QPushButton* btnTimeSync;
    std::array<QLineEdit*, 6> edMAC{};
    QLineEdit* edFactoryNumber;
    DigitsValidator* factoryValidator_ = nullptr;
    QCheckBox* cbCalibrationReset;
    QLabel* lbPLCFirmwareInfo;
    QPushButton* Button1;
    QPushButton* Button2;
    QTimer* tmPLCDateReciver;
    QMenu* pmHexInput;
    QAction* HEX1;
    QAction* N2;
};
