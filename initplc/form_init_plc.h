#pragma once
// The PLC initialisation dialog: identity, MAC, adjustment reset and clock.

#include "plclink/reply_ports.h"

#include <QDialog>

struct MainContext;

class TformInitPLC : public QDialog, public InitDialogPort {
    Q_OBJECT
public:
    TformInitPLC(MainContext& context, QWidget* parent = nullptr);

    // Restricted mode: identity fields read-only, no reset box, no "[!] Инициализировать".
    void ApplyRestrictedMode();

    // InitDialogPort
    bool IsShowing() const override { return isVisible(); }
    void ShowPlcDateTime(const QDate& date, const QTime& time) override;
    void ShowIdentity(uint32_t factoryNumber, const std::array<uint8_t, 6>& mac) override;
    void OnIdentityWritten() override;
    void CloseDialog() override { close(); }

private:
    MainContext& context_;
};
