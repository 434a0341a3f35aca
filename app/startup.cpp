/*
 * Builds the main window first, since the run controller and both dialogs are constructed from it,
 * and returns them as one set that can be moved but not copied.
 */
#include "app/startup.h"

#include "app/main_window.h"
#include "app/run_controller.h"
#include "ctrlpanel/form_ctrl_panel.h"
#include "initplc/form_init_plc.h"
#include "verification/workbook_port.h"

// Defaulted here rather than in the header, where the owned types are only declared and unique_ptr
// could not delete them.
AppWindows::AppWindows() = default;
AppWindows::AppWindows(AppWindows&&) noexcept = default;
// The runs go before the window they live on, also when another set replaces this one.
AppWindows& AppWindows::operator=(AppWindows&& other) noexcept
{
    if (this != &other) {
        runs.reset();
        formMain = std::move(other.formMain);
        formInitPLC = other.formInitPLC;
        formCtrlPanel = other.formCtrlPanel;
        runs = std::move(other.runs);
    }
    return *this;
}
// Members are destroyed in reverse order of declaration, so runs, declared last, goes first.
AppWindows::~AppWindows() = default;

AppWindows CreateAppWindows(const QString& programFolder)
{
    AppWindows w;
    w.formMain = std::make_unique<TformMain>(programFolder);
    w.runs = std::make_unique<RunController>(*w.formMain, Largen7Api::Library(),
                                             std::make_unique<WorkbookFile>(w.formMain->Home()));
    w.formInitPLC = new TformInitPLC(w.formMain->Context(), w.formMain.get());
    w.formCtrlPanel = new TformCtrlPanel(w.formMain->Context(), w.formMain.get());
    w.formMain->AttachDialogs(w.formInitPLC, w.formCtrlPanel);
    return w;
}
