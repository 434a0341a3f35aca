#pragma once
// Texts the control panel shows and the rules of the files it writes.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <array>

namespace panel_texts {

// Items of every range box, in the order of the range index on the wire.
inline const std::array<QString, 4> kAiRangeCaptions = {
    QStringLiteral("-5 . . 5 В"),
    QStringLiteral("0 . . 5 В"),
    QStringLiteral("0 . . 20 мА"),
    QStringLiteral("4 . . 20 мА"),
};

// Modes above 1 are the current ranges; anything else reads in volts.
QString AiUnit(int mode);
// A reading label: "0.00000" with the system's separator, then the unit.
QString AiReadingText(double value, int mode, const QLocale& locale = QLocale::system());

// The general number format of the calibration files: "." and at most 15
// significant digits, no trailing zeros, exponents written as 1E-5.
QString FileNumber(double value);
// The same with the system's decimal separator, for the shift edits.
QString GeneralNumberText(double value, const QLocale& locale = QLocale::system());

// Appends ext (".csv") unless the file name already ends in it, in any case.
// The extension is everything from the last "." of the file name.
QString WithExtension(const QString& path, const QString& ext);

// The name a save dialog proposes, like the saved log's: prefix_<factory number>_<yyyy-MM-dd_HH-mm>.ext;
// the number is 0 while the panel shows none ("Н.П.").
QString ProposedFileName(const QString& prefix, const QString& factoryNumberText, const QString& ext,
                         const QDateTime& now);

} // namespace panel_texts
