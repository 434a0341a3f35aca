#pragma once
// The verification run's four workbook operations on the workbook file itself.

#include "verification/print_copy.h"
#include "verification/verification_sequence.h"
#include "verification/workbook.h"

#include <QObject>

class WorkbookFile : public QObject, public WorkbookPort {
    Q_OBJECT
public:
    explicit WorkbookFile(const QString& programFolder) : workbook_(programFolder) {}

    void PrepareStart() override
    {
        workbook_.PrepareStart();
        emit AboutToStart(workbook_);
    }
    StartResult StartWorkbook(uint32_t factoryNumber) override
    {
        // The factory number is a u32 on the wire, kept signed by the sequence.
        switch (workbook_.MakeWorkbook(factoryNumber)) {
        case VerificationWorkbook::StartResult::Started: return StartResult::Ok;
        case VerificationWorkbook::StartResult::SpreadsheetUnavailable: return StartResult::NoServer;
        default: return StartResult::CreateFailed;
        }
    }
    void WriteAoResult(int output, int pointIndex, double mean) override
    {
        workbook_.WriteAoResult(output, pointIndex, mean);
    }
    void WriteAiReading(int row, double value) override { workbook_.WriteAiReading(row, value); }
    bool CloseWorkbook() override { return workbook_.CloseWorkbook(); }
    QString FallbackPath() const override { return workbook_.FallbackPath(); }
    void SaveUnsaved() override { workbook_.SaveIfChanged(); }
    void WaitForWriter() override { workbook_.WaitForWriter(); }
    bool WriterBusy() const override { return workbook_.WriterBusy(); }
    QString WorkbookPath() const override { return workbook_.WorkbookPath(); }
    bool OpenForOperator() override { return workbook_.OpenInDesktop(); }
    QString MakePrintCopy() override
    {
        printCopyPath_.clear();
        return printCopy_ ? MakePdfCopy(workbook_.WorkbookPath(), &printCopyPath_) : QString();
    }
    QString PrintCopyPath() const override { return printCopyPath_; }
    // Whether the next completed verification gets a PDF copy (a station with a profile).
    void SetPrintCopy(bool on) { printCopy_ = on; }

    // The reference points into this object and must not be used after it is destroyed.
    VerificationWorkbook& Workbook() { return workbook_; }

signals:
    // Just before each start, once the PLC's identity is known: the header cells go in here. Connect it
    // directly: the workbook is made from them right after.
    void AboutToStart(VerificationWorkbook& workbook);

private:
    VerificationWorkbook workbook_;
    bool printCopy_ = false;
    QString printCopyPath_;
};
