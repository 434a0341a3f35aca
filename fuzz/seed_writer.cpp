// Writes the seed files that the program itself produces (a calibration file as
// the panel exports it, settings.ini as the main window saves it) into the
// folder given, so the seed corpora hold real files.
#include "ctrlpanel/calibration_file.h"
#include "platform/ini_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Truncates an existing file, so a rerun leaves no tail of older, longer content. A short write
// counts as a failure just like a failed open; both are only reported on stderr, and the caller
// goes on to the next file.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Exactly one argument is taken, the output folder; a wrong call ends with code 2 before
    // anything is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The C locale is fixed, while the default one follows the settings of the machine the tool
    // runs on.
    const QLocale c = QLocale::c();

    CalibrationTexts neutral;
    neutral.Current.fill(QStringLiteral("1.00000"));
    neutral.Voltage.fill(QStringLiteral("1.00000"));
    neutral.Ao1Shift = neutral.Ao2Shift = QStringLiteral("0");
    Write(out.filePath(QStringLiteral("neutral.tromcal")),
          calibration_file::Write(QStringLiteral("1.2.3.4"), QStringLiteral("100123"), neutral, c));

    CalibrationTexts adjusted = neutral;
    for (int i = 0; i < 8; ++i) {
        // The eight channels get different texts, so a mix-up of channels would show in the file.
        adjusted.Current[size_t(i)] = QStringLiteral("1.0%1123").arg(i);
        // The text grows with the number: channel 0 gets 0.990, channel 1 gets 0.997 and channel 7
        // gets 0.9949.
        adjusted.Voltage[size_t(i)] = QStringLiteral("0.99%1").arg(i * 7);
    }
    adjusted.Ao1Shift = QStringLiteral("-0.0125");
    // One shift is negative and the other uses exponent notation, two forms the neutral file
    // lacks.
    adjusted.Ao2Shift = QStringLiteral("1E-7");
    Write(out.filePath(QStringLiteral("adjusted.tromcal")),
          calibration_file::Write(QStringLiteral("2.0.11.7"), QStringLiteral("4294967295"), adjusted, c));

    const QString ini = out.filePath(QStringLiteral("settings.ini"));
    // Removed before IniFile is given the path, so keys from an earlier run cannot remain in the
    // seed.
    QFile::remove(ini);
    platform::IniFile settings(ini);
    settings.WriteString(QStringLiteral("CONNECTIONS"), QStringLiteral("Target"), QStringLiteral("192.168.0.10"));
    settings.WriteString(QStringLiteral("CONNECTIONS"), QStringLiteral("Service"), QStringLiteral("192.168.0.11"));
    settings.WriteString(QStringLiteral("CONNECTIONS"), QStringLiteral("Comm"), QStringLiteral("COM3"));
    // A value with Cyrillic letters, a comma and a blank, where the other three are plain ASCII.
    settings.WriteString(QStringLiteral("VELTRA"), QStringLiteral("Office"), QStringLiteral("Завод, цех 2"));
    settings.UpdateFile();
    return 0;
}
