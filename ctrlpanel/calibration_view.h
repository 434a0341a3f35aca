#pragma once
// The adjustment table as the panel shows it: one text per value, in the
// pattern "0.00000". What the operator sees is what gets sent back.

#include "plclink/session_state.h"

#include <QLocale>
#include <QString>
#include <array>

struct CalibrationTexts {
    std::array<QString, 8> Current; // value cells of vlCurrent, rows 1..8
    std::array<QString, 8> Voltage; // value cells of vlVoltage, rows 1..8
    QString Ao1Shift;               // edAO1Shift
    QString Ao2Shift;               // edAO2Shift
};

CalibrationTexts FormatCalibrationTable(const CalibrationTable& table, const QLocale& locale = QLocale::system());

// Converts row by row (current, then voltage of the same row), then the two
// shifts. A text that does not convert throws EConvertError; values stored
// before it stay in the table.
void TakeCalibrationTexts(const CalibrationTexts& texts, CalibrationTable& table,
                          const QLocale& locale = QLocale::system());
