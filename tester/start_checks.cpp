/*
 * Gives the first reason a run may not start, or an empty text; links are tested before the
 * CODESYS flag, so a missing node hides it.
 */
#include "tester/start_checks.h"

#include "calibrator/run_calibrator.h"
#include "plclink/session_state.h"

QString StartRefusal(const SessionState& state, const RunCalibrator& calibrator)
{
    if (!state.TargetLinkChecked || !state.ServiceLinkChecked || !calibrator.IsConnected())
        return QStringLiteral("Один или несколько узлов тестирования не подключен(ы)!");
    if (state.TargetIdentity.CodesysRunning)
        return QStringLiteral("РАБОТАЕТ пользовательская программа CODESYS, тест не возможен!");
    return {};
}
