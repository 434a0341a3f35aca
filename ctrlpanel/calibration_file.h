#pragma once
// The ".tromcal" calibration file: an XML document with the panel's
// adjustment values and the identity of the PLC they came from.

#include "ctrlpanel/calibration_view.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <array>
#include <stdexcept>

class ECalibrationFileError : public std::runtime_error {
public:
    explicit ECalibrationFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct CalibrationFileValues {
    QString Firmware;
    QString FactoryNumber;
    std::array<double, 8> Current{};
    std::array<double, 8> Voltage{};
    double Ao1Shift = 0;
    double Ao2Shift = 0;
};

namespace calibration_file {

constexpr int kVersion = TRIMBENCH_VERSION;
// A real file is about a kilobyte; anything far larger is not one of ours.
constexpr qint64 kMaxFileSize = 1 << 20;

// The document for the panel's texts (read with the system's separator).
// A text that does not convert throws EConvertError and nothing is produced.
QByteArray Write(const QString& firmware, const QString& factoryNumber, const CalibrationTexts& texts,
                 const QLocale& locale = QLocale::system());

struct ReadResult {
    bool RootMatches = false; // false: the document is XML but not a calibration file
    CalibrationFileValues Values;
};

// Parses and checks the whole document before anything is shown. Throws
// ECalibrationFileError for a document that is not well-formed, declares a DTD
// or entities, or lacks an element or attribute, and EConvertError for a number
// that does not convert. No entity is expanded and nothing else is read.
ReadResult Read(const QByteArray& document);

// The question asked before an import replaces the panel's values.
QString ImportQuestion(const CalibrationFileValues& file, const QString& panelFactoryNumber);

// Values as the panel shows them after an import: the grids in "0.00000", the
// shifts in the shortest general form; both with the system's separator.
CalibrationTexts ImportedTexts(const CalibrationFileValues& values, const QLocale& locale = QLocale::system());

} // namespace calibration_file
