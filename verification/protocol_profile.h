#pragma once
// The station's verification profile: what the protocol's header needs that
// the PLC cannot tell (the registration number, the procedure, the verifier,
// the reference instruments and the permitted conditions), kept in the program
// folder as "verification-profile.ini". With a profile every placeholder of
// the template is filled; without one the workbook stays exactly as before.

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

inline constexpr char kProfileFileName[] = "verification-profile.ini";

struct ReferenceInstrument {
    QString kind; // "калибратор", ...
    QString type;
    QString serial;
    QDate validUntil; // the last day its calibration holds
};

// A permitted range of one condition, both ends included.
struct ConditionLimits {
    double low = 0;
    double high = 0;
};

// Ambient temperature (°C), relative humidity (%), pressure (kPa), supply voltage (V).
enum Condition { kTemperature, kHumidity, kPressure, kSupplyVoltage, kConditionCount };

struct ProtocolProfile {
    QString registrationNumber;
    QString procedureTitle;
    QString softwareName;
    QString verifierName;
    QString verifierCode;
    QString owner; // optional: the same owner for every PLC
    QString ownerTaxNumber;
    std::array<ReferenceInstrument, 4> instruments; // calibrator, multimeter, thermohygrometer, insulation tester
    std::array<ConditionLimits, kConditionCount> limits;

    // <programFolder>/verification-profile.ini; nullopt without the file, and
    // with the reason in *error (Russian, for the event log) when it is malformed.
    static std::optional<ProtocolProfile> Load(const QString& programFolder, QString* error);
    QJsonObject ToJson() const;
};

// What was measured for one verification; "t=21.5,rh=45,p=100.2,u=220".
struct MeasuredConditions {
    std::array<double, kConditionCount> values{};
    static std::optional<MeasuredConditions> Parse(const QString& text, QString* error);
    QJsonObject ToJson() const;
};

// What one verification adds to the profile.
struct ProtocolInputs {
    std::optional<MeasuredConditions> conditions;
    QString owner;          // empty: the profile's
    QString ownerTaxNumber; // empty: the profile's
    QDate manufactured;     // invalid: not given
};

struct StartCheck {
    QStringList refusals; // each a red line; any refuses the start
    QStringList notes;    // lines worth seeing, in the way of nothing
};
// Conditions outside their limits, conditions not given, a calibration that
// has expired on the day of the run refuse; one that expires within 30 days is a note.
StartCheck CheckStart(const ProtocolProfile& profile, const ProtocolInputs& inputs, const QDate& today);

struct ProtocolCell {
    int row;
    int column;
    QString text;
};
// The template's placeholders filled for this verification ("<number>/п/<code>" in row 6).
std::vector<ProtocolCell> ProtocolCells(const ProtocolProfile& profile, const ProtocolInputs& inputs,
                                        const QString& protocolNumber, const QString& firmware);

// The station's next protocol number, taken for good: it is written (synced)
// to <programFolder>/protocol-number before it is returned, so a run that is
// killed afterwards never frees it. 0 with the reason when it cannot be kept.
int TakeProtocolNumber(const QString& programFolder, QString* error);
