#pragma once
// The measurement recorder: for each analogue input k it switches DO k on,
// waits the settling time, takes N readings from what the panel shows, and
// switches DO k off again; the lines are saved as a CSV file.

#include "plclink/reply_sinks.h"

#include <QString>
#include <QStringList>

// RecorderState holds what the reply dispatcher needs; the rest is ours.
// Counters are plain ints: with 8-bit ones a count of 253..255 could never
// reach its N + 2 empty lines or its last reading.
struct RecorderData : RecorderState {
    bool BufferValid = false;
    int Channel = 1;      // 1..8; 9 = all done
    int SamplesTaken = 0; // 0 = output not on yet; n > 0 = next reading is number n
    bool OffPending = false;
    int TotalSamples = 0;
    int FirstDataLine = 0;
    QStringList Buffer;
};

// What the recorder needs of the panel.
class RecorderHost {
public:
    virtual ~RecorderHost() = default;
    // Texts of the panel's controls.
    virtual QString ReadingText(int channel) const = 0; // lbAI1..lbAI8
    virtual QString RangeText(int channel) const = 0;   // cbAI1Mode..cbAI8Mode
    virtual QString IntervalText() const = 0;           // cbRecInterval
    virtual QString CountText() const = 0;              // edTargerCnt
    virtual QString SettlingText() const = 0;           // edChTime
    virtual bool IdentityReceived() const = 0;
    virtual QString FactoryNumberText() const = 0; // lbFactoryNumber
    virtual QString FirmwareText() const = 0;      // lbFirmVersion
    // tmRecorder, nominal ms.
    virtual void SetRecorderInterval(int ms) = 0;
    virtual void SetRecorderTimer(bool enabled) = 0;
    // btnLogStart's caption and the groups gbDO, gbAI and gbCalibrationTable.
    virtual void ShowRecording(bool recording) = 0;
    virtual void SetGroupsEnabled(bool enabled) = 0;
    virtual void ShowRecordCount(const QString& text) = 0; // lbRecCount
    virtual void PressAllOff() = 0;                        // btnDOAllOff
    virtual void SendSetDo(int index, int state) = 0;
};

class MeasurementRecorder {
public:
    explicit MeasurementRecorder(RecorderHost& host) : host_(host) {}

    RecorderData& State() { return state_; }
    const RecorderData& State() const { return state_; }

    // btnLogStart.
    void StartOrAbortRecording();
    // btnLogStop.
    void SaveRecording();
    // tmRecorder.
    void RecorderTick();

    static QString Title(); // first line of the file, with the date and time of now

private:
    void Start();
    void Abort();
    void WriteHeader();

    RecorderHost& host_;
    RecorderData state_;
};
