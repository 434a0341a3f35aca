#pragma once
// Start-up: the main window first, then the initialisation dialog, then the
// control panel; the dialogs stay hidden until the popup shows them.

#include <QString>
#include <memory>

class TformMain;
class TformInitPLC;
class TformCtrlPanel;
class RunController;

struct AppWindows {
    AppWindows();
    AppWindows(AppWindows&&) noexcept;
    AppWindows& operator=(AppWindows&&) noexcept;
    ~AppWindows();
    std::unique_ptr<TformMain> formMain;
    TformInitPLC* formInitPLC = nullptr;     // owned by formMain
    TformCtrlPanel* formCtrlPanel = nullptr; // owned by formMain
    // The runs of the main window with its calibrator device; goes before the window.
    std::unique_ptr<RunController> runs;
};

AppWindows CreateAppWindows(const QString& programFolder);
