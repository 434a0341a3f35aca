/*
 * Converts the adjustment table to panel texts and back; because the texts carry fewer digits,
 * taking them back rounds the stored values.
 */
#include "ctrlpanel/calibration_view.h"

#include "platform/convert.h"
#include "platform/formats.h"

CalibrationTexts FormatCalibrationTable(const CalibrationTable& table, const QLocale& locale)
{
    CalibrationTexts t;
    for (int r = 0; r < 8; ++r) {
        t.Current[r] = platform::FormatFloat(table.CurrentCoef[r], locale);
        t.Voltage[r] = platform::FormatFloat(table.VoltageCoef[r], locale);
    }
    t.Ao1Shift = platform::FormatFloat(table.Ao1Shift, locale);
    t.Ao2Shift = platform::FormatFloat(table.Ao2Shift, locale);
    return t;
}

void TakeCalibrationTexts(const CalibrationTexts& texts, CalibrationTable& table, const QLocale& locale)
{
    for (int r = 0; r < 8; ++r) {
        // Each value is assigned as it converts: a bad voltage text in row 3 leaves current rows 1
        // to 3 already replaced.
        table.CurrentCoef[r] = platform::StrToFloat32(texts.Current[r], locale);
        table.VoltageCoef[r] = platform::StrToFloat32(texts.Voltage[r], locale);
    }
    table.Ao1Shift = platform::StrToFloat32(texts.Ao1Shift, locale);
    table.Ao2Shift = platform::StrToFloat32(texts.Ao2Shift, locale);
}
