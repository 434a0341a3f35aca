#include "app/startup.h"

#include "app/main_window.h"
#include "ctrlpanel/form_ctrl_panel.h"
#include "initplc/form_init_plc.h"

AppWindows CreateAppWindows(const QString& programFolder)
{
    AppWindows w;
    w.formMain = std::make_unique<TformMain>(programFolder);
    w.formInitPLC = new TformInitPLC(w.formMain->Context(), w.formMain.get());
    w.formCtrlPanel = new TformCtrlPanel(w.formMain->Context(), w.formMain.get());
    w.formMain->AttachDialogs(w.formInitPLC, w.formCtrlPanel);
    return w;
}
