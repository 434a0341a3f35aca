#pragma once
// Start-up: the main window first, then the initialisation dialog, then the
// control panel; the dialogs stay hidden until the popup shows them.

#include <QString>
#include <memory>

class TformMain;
class TformInitPLC;
class TformCtrlPanel;

struct AppWindows {
    std::unique_ptr<TformMain> formMain;
    TformInitPLC* formInitPLC = nullptr;     // owned by formMain
    TformCtrlPanel* formCtrlPanel = nullptr; // owned by formMain
};

AppWindows CreateAppWindows(const QString& programFolder);
