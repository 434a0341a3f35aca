#include "initplc/form_init_plc.h"

#include "app/main_context.h"

TformInitPLC::TformInitPLC(MainContext& context, QWidget* parent) : QDialog(parent), context_(context) {}

void TformInitPLC::ApplyRestrictedMode() {}

void TformInitPLC::ShowPlcDateTime(const QDate&, const QTime&) {}

void TformInitPLC::ShowIdentity(uint32_t, const std::array<uint8_t, 6>&) {}

void TformInitPLC::OnIdentityWritten() {}
