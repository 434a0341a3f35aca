#pragma once
// The verification workbook: a copy of the protocol template carried by the
// program (resource "REPORT_BASE"), made in the folder "Поверки" of the program
// folder and filled cell by cell as the verification takes its readings. The
// template's formulas give the verdicts; this class only writes values.
//
// There is no spreadsheet application to drive, so the file itself is edited.
// It is saved after every completed point (each AO point, every fourth AI
// reading), so a program that is killed loses at most the point being measured
// and the save still being written. The window's thread only builds the
// package; a writer thread writes, syncs and renames it.

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "verification/protocol_profile.h"

class QObject;
class WorkbookPackage;
class WorkbookWriter;

class VerificationWorkbook {
public:
    enum class StartResult {
        Started,
        SpreadsheetUnavailable, // the template cannot be used: no file or folder is made
        FileNotCreated,         // the workbook file cannot be written where it belongs
    };
    // The texts the run logs for the two failures.
    static constexpr const char* kSpreadsheetUnavailableText = "Не удалось связаться с сервером Excel.";
    static constexpr const char* kFileNotCreatedText = "Не удалось создать файл Excel.";
    static QString FailureText(StartResult result);

    // Cell map of the template (rows and columns from 1; column 3 is C).
    static constexpr int kFactoryNumberRow = 10;
    static constexpr int kFactoryNumberColumn = 3;
    static constexpr int kDateRow = 710;
    static constexpr int kDateColumn = 7;
    // The date as the printed protocol shows it, in place of the placeholder "__.__.____".
    static constexpr int kVisibleDateRow = 711;
    static constexpr int kVisibleDateColumn = 7;
    static constexpr int kAoColumn = 5;
    static constexpr int kAiColumn = 6;
    // First row of the AI blocks: 4..20 mA, 0..20 mA, 0..5 V, -5..5 V; each is 160 rows.
    static constexpr int kAiBlockFirstRow[4] = {42, 205, 370, 533};
    static constexpr int kAiBlockRows = 160;
    // p is the already advanced point index of the run, 2 to 6.
    static constexpr int AoRow(int output, int pointIndex) { return output * 5 + pointIndex + 691; }
    // range 0..3 in the order above, channel 1..8, point 1..5, reading 1..4.
    static constexpr int AiRow(int range, int channel, int point, int reading)
    {
        return kAiBlockFirstRow[range] + 20 * (channel - 1) + 4 * (point - 1) + (reading - 1);
    }

    // The template carried by the program; empty when the resource is missing.
    static QByteArray ReportBase();
    // The start-up probe: true when a workbook can be made from the carried template.
    static bool CanStart();

    // programFolder: where settings.ini lives; the workbooks go to its sub-folder "Поверки".
    explicit VerificationWorkbook(QString programFolder);
    // With a template of the caller's own instead of the carried one.
    VerificationWorkbook(QString programFolder, QByteArray templateBytes);
    ~VerificationWorkbook();
    VerificationWorkbook(const VerificationWorkbook&) = delete;
    VerificationWorkbook& operator=(const VerificationWorkbook&) = delete;

    QString WorkbookFolder() const;
    // "TROM-100 №<number> <short date>.xlsx"; empty when the date, written with the
    // locale's short format, holds a character that cannot stand in a file name.
    static QString WorkbookFileName(uint32_t factoryNumber, const QDate& date, const QLocale& locale);

    // The lock file LibreOffice keeps beside a document it has open.
    static QString LockFileOf(const QString& path);

    // Makes a fresh copy of the template at WorkbookPath (replacing an earlier one
    // of the same name, unless a spreadsheet program has it open: FileNotCreated)
    // holding the factory number in C10, the date in G710 and G711, a footer that
    // names the protocol on every page, and the document's title, creator and times.
    StartResult StartWorkbook(uint32_t testedFactoryNumber, const QDate& today = QDate::currentDate(),
                              const QLocale& locale = QLocale::system());
    // The same start in two halves, so that building and writing the file
    // (several milliseconds) can leave the window's thread: PrepareStart there,
    // which finishes and reports an earlier workbook's saves, then MakeWorkbook
    // on any one thread while nothing else touches this workbook.
    void PrepareStart();
    StartResult MakeWorkbook(uint32_t testedFactoryNumber, const QDate& today = QDate::currentDate(),
                             const QLocale& locale = QLocale::system());
    // The header cells the next start fills in (a station profile's); none leaves the template's texts.
    void SetProtocolCells(std::vector<ProtocolCell> cells) { protocolCells_ = std::move(cells); }

    // The workbook of the last start; kept after it is closed. Empty when the last
    // start could not name a file.
    const QString& WorkbookPath() const { return workbookPath_; }
    // Why the last start failed or the last save did not reach the disk (for the log).
    const QString& LastError() const { return lastError_; }
    bool IsOpen() const { return package_ != nullptr; }

    // The mean current of AO output (1, 2) at the advanced point index (2..6), into E.
    // Saves. Returns false when the saves are known to be failing.
    bool WriteAoResult(int output, int pointIndex, double mean);
    // One AI reading into F of row (inside an AI block); the fourth reading of a
    // point saves. Returns false when the saves are known to be failing.
    bool WriteAiReading(int row, double value);
    // Saves what is not saved yet, waits for the writer and lets the workbook go.
    // Returns whether the file on disk holds every value written; when it does
    // not, the readings are written to a copy elsewhere (FallbackPath).
    bool CloseWorkbook();
    // Where the last failed close kept the readings; empty when it saved or no copy could be written.
    const QString& FallbackPath() const { return fallbackPath_; }

    // Shows the saved workbook in the desktop's application for .xlsx files.
    bool OpenInDesktop() const;

    // Hands the package to the writer; used by the points and by CloseWorkbook.
    // Returns false when the saves are known to be failing.
    bool Save();
    // Hands over what was written since the last save, if anything.
    void SaveIfChanged();
    // Blocks until every save handed over is written or failed; safe from any thread.
    void WaitForWriter();
    // Whether saves handed over are still being written.
    bool WriterBusy() const;
    // WaitForWriter, then the failures are reported. Returns whether the file on
    // disk holds every value handed over.
    bool WaitForSaves();

private:
    void RequireOpen() const;
    // On the window's thread: reports the saves that failed, once per failing stretch.
    void TakeWriterResults();

    QString programFolder_;
    QByteArray template_;
    std::vector<ProtocolCell> protocolCells_;
    std::unique_ptr<WorkbookPackage> package_;
    QString workbookPath_;
    QString lastError_;
    QString fallbackPath_;
    bool saveFailing_ = false;
    bool changed_ = false;
    // The writer's results reach the window's thread through this object's queue.
    std::unique_ptr<QObject> resultsContext_;
    std::unique_ptr<WorkbookWriter> writer_;
};
