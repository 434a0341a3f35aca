#include "ctrlpanel/form_ctrl_panel.h"

#include "app/main_context.h"

#include <stdexcept>

TformCtrlPanel::TformCtrlPanel(MainContext& context, QWidget* parent) : QDialog(parent), context_(context) {}

void TformCtrlPanel::ApplyRestrictedMode() {}

void TformCtrlPanel::AppendPanelLog(const QString&) {}

void TformCtrlPanel::ShowIoStatus(const IoStatus&) {}

void TformCtrlPanel::ShowPlcTime(const QTime&) {}

void TformCtrlPanel::ShowCalibrationTable() {}

QString TformCtrlPanel::AiModeText(int index) const
{
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

void TformCtrlPanel::EnableRecorderTimer() {}
