#pragma once
// What every end-to-end case shares: a rig started for the running case, the
// texts of the run's landmarks, and the checks that a run ended by itself.

#include "rig.h"

#include <QHash>
#include <gtest/gtest.h>

namespace e2e {

inline const QString kWaiting = QStringLiteral(" Ожидание подключения всех устройств...");
inline const QString kNotConnected = QStringLiteral(" Один или несколько узлов тестирования не подключен(ы)!");
inline const QString kCodesys = QStringLiteral(" РАБОТАЕТ пользовательская программа CODESYS, тест не возможен!");
inline const QString kTestStart = QStringLiteral("Начало тестирования ТРОМ, заводской номер: ");
inline const QString kTestEnd = QStringLiteral("Тестирование окончено...");
inline const QString kTestFailed = QStringLiteral("Тестирование не удалось -> :(");
inline const QString kTargetClosed = QStringLiteral("Отключен тестируемый/регулируемый ПЛК...");
inline const QString kServiceClosed = QStringLiteral("Отключен сервисный ПЛК...");
inline const QString kVerifyStart = QStringLiteral("Начало ПОВЕРКИ ТРОМ, заводской номер: ");
inline const QString kVerifyEnd = QStringLiteral("Поверка завершена!");
inline const QString kVerifyFailed = QStringLiteral("Поверка не удалась -> :(");

// A spread of start addresses, so that cases run in parallel rarely try the same one first.
inline unsigned CaseHint()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return static_cast<unsigned>(
        qHash(QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name())));
}

// Starts the rig's simulator for the running case or fails the case.
#define E2E_START_SIM(rig, ...)                                                                                        \
    do {                                                                                                               \
        QString simError_;                                                                                             \
        ASSERT_TRUE((rig).StartSim(QStringList{__VA_ARGS__}, ::e2e::CaseHint(), &simError_))                           \
            << simError_.toStdString();                                                                                \
    } while (0)

// The program ended by itself, with no crash and no sanitizer report.
inline ::testing::AssertionResult EndedCleanly(const RunResult& r)
{
    if (r.timedOut || r.crashed || r.stoppedByTest || r.SanitizerReport() || r.exitCode < 0 || r.exitCode > 3)
        return ::testing::AssertionFailure() << r.Transcript().toStdString();
    return ::testing::AssertionSuccess();
}

inline std::string Dump(const RunResult& r)
{
    return r.Transcript().toStdString();
}

} // namespace e2e
