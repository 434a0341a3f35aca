#pragma once
// The verification run: five points on each analogue output and five points
// in four ranges on each analogue input, four readings each, written into the
// verification workbook, whose formulas give the verdicts. Stepped by
// tmPoveritel; replies move its waiting steps on.

#include "run/run_sequence.h"

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <vector>

class RunCalibrator;
class RunHost;
class SendQueues;

// The four workbook operations the run needs.
class WorkbookPort {
public:
    enum class StartResult { Ok, NoServer, CreateFailed };
    virtual ~WorkbookPort() = default;
    // The start runs on a worker thread, after PrepareStart on the window's thread.
    virtual void PrepareStart() {}
    virtual StartResult StartWorkbook(uint32_t factoryNumber) = 0;
    // output 1 or 2, the already advanced point index 2..6.
    virtual void WriteAoResult(int output, int pointIndex, double mean) = 0;
    virtual void WriteAiReading(int row, double value) = 0;
    // Saves and closes; false when the file could not be saved where it belongs.
    virtual bool CloseWorkbook() = 0;
    // After a failed close: the copy that holds the readings instead; empty if none.
    virtual QString FallbackPath() const = 0;
    // Hands the values not saved yet to the writer (window's thread).
    virtual void SaveUnsaved() {}
    // Blocks until every save handed over is written or failed; runs on a worker thread.
    virtual void WaitForWriter() {}
    // Whether saves handed over are still being written.
    virtual bool WriterBusy() const { return false; }
    virtual QString WorkbookPath() const = 0;
    // Shows the saved workbook to the operator; false when no program could open it.
    virtual bool OpenForOperator() = 0;
    // After a completed verification's last save, on a worker thread: a copy for
    // print where the station makes one. Returns why none was made (empty: made, or none wanted).
    virtual QString MakePrintCopy() { return {}; }
    virtual QString PrintCopyPath() const { return {}; }
};

class VerificationSequence : public RunSequence {
public:
    // The last step with an action; the steps above it only wait.
    static constexpr int kLastActionStep = 43;
    // The last reading and the operator's stop both jump here.
    static constexpr int kCompletionStep = 999;
    static constexpr int kDoneStep = 1000;
    static constexpr int kProgressMaximum = 650;
    static constexpr int kFirstAiRow = 42;

    VerificationSequence(SessionState& state, SendQueues& queues, EventLog& log, records::RunObserver& report,
                         RunHost& host, RunCalibrator& calibrator, WorkbookPort& workbook, QTimer& tmPoveritel);

    void Arm();
    // The window closes during the run: what was taken is saved and the run ends.
    void EndForClose();

    bool WorkbookOpened() const { return workbookOpened_; }
    int WorkbookRow() const { return workbookRow_; }
    // Unattended runs print the path instead of opening the workbook.
    void SetOpenAtCompletion(bool open) { openAtCompletion_ = open; }
    // True once the last run reached its completion (not a refusal or failure).
    bool Completed() const { return completed_; }
    // The operator's stop (step 999 set from outside) as opposed to the last reading.
    bool Stopped() const { return completed_ && !lastReadingTaken_; }

private:
    struct Range {
        uint8_t mode;
        bool voltage;
        double points[5];
        const char* lines[5];
        int rowGap;      // workbook rows left free after the range
        int readingStep; // the steps a reading goes back to, a point goes back to, the range ends in
        int pointStep;
        int endStep;
    };
    static const Range kRanges[4];

    bool BeforeStep() override;
    int LastActionStep() const override { return kLastActionStep; }
    bool RunAction(int step) override;

    using Step = ActionStep<VerificationSequence>;
    static const Step kSteps[];
    // The steps' actions.
    void StartChecks();
    void Step2();
    void WorkbookStarted(WorkbookPort::StartResult r);
    void AoOutput();
    void AoPoint();
    void AoPointSet();
    void AoMeasure();
    void FirstCurrentRange();
    void SecondCurrentRange();
    void FirstVoltageRange();
    void BipolarRangePoint();
    template <int Range> void PointStepIn() { PointStep(Range); }
    void ReadingRequest();
    template <int Range> void RecordIn() { Record(Range); }

    void RangeHeading(const char* text);
    void PointStep(int range);
    void PointGenerated(int range);
    void Record(int range);
    void Completion();
    void CompletionSaved(bool saved);
    void Conclude();
    void Fail() override;
    // Waits for the workbook's writer without freezing the window, closes the
    // workbook and goes on with whether it was saved (true without a workbook).
    void SaveAndClose(std::function<void(bool saved)> then);
    // Closes the workbook; a failed save is logged with where the readings are.
    bool CloseAndReport();
    // then at once, or once the save of the point before is on disk.
    void AfterSavedPoint(SequenceWait::Then then);

    // A step that waited queues nothing more once this holds.
    bool Interrupted() const;

    SendQueues& queues_;
    RunHost& host_;
    RunCalibrator& calibrator_;
    WorkbookPort& workbook_;

    uint8_t aoPointIndex_ = 1;
    uint8_t aiChannel_ = 1;
    uint8_t aiPoint_ = 1;
    uint8_t aiReadingIndex_ = 1;
    int32_t workbookRow_ = kFirstAiRow;
    bool workbookOpened_ = false;
    bool openAtCompletion_ = true;
    bool completed_ = false;
    bool lastReadingTaken_ = false;
    std::vector<double> aiReadings_; // of the input point under way, for the run's record
};
