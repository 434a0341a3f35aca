#pragma once
// The verification run's four workbook operations on the workbook file itself.

#include "verification/verification_sequence.h"
#include "verification/workbook.h"

class WorkbookFile : public WorkbookPort {
public:
    explicit WorkbookFile(const QString& programFolder) : workbook_(programFolder) {}

    void PrepareStart() override { workbook_.PrepareStart(); }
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

    VerificationWorkbook& Workbook() { return workbook_; }

private:
    VerificationWorkbook workbook_;
};
