#pragma once
// Before a verification with a station profile: the measured conditions (each
// with its permitted limits beside it), and the PLC's owner and date of
// manufacture when they are not the profile's.

#include "verification/protocol_profile.h"

#include <QDialog>
#include <array>

class QLabel;
class QPushButton;
class QLineEdit;

class ConditionsDialog : public QDialog {
public:
    ConditionsDialog(const ProtocolProfile& profile, const ProtocolInputs& last, QWidget* parent = nullptr);

    // What was typed; valid once the dialog was accepted.
    const ProtocolInputs& Inputs() const { return inputs_; }

    // The button that starts the verification (for tests and the window's default).
    QPushButton* StartButton() const { return start_; }
    std::array<QLineEdit*, kConditionCount> conditions{};
    QLineEdit* owner = nullptr;
    QLineEdit* taxNumber = nullptr;
    QLineEdit* manufactured = nullptr;
    QLabel* error = nullptr;

private:
    void TryAccept();

    ProtocolInputs inputs_;
    QPushButton* start_ = nullptr;
};
