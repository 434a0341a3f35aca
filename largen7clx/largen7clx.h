/*
 * Largen7CLX: the reference calibrator's C interface.
 *
 * Usable from C99 and from C++. Every function is plain C; int is 32 bits; real numbers are doubles;
 * booleans are int 0 or 1; outputs are pointers the caller supplies.
 *
 * Results: every function that returns int gives a CLXResult, except CLXEnumComPorts1 and
 * CLXEnumComPorts2 (1 done, 0 failed; see there). Each function checks, in this order, the handle
 * (clxBadHandle), its output pointers (clxInvalidArgument for a null one), its arguments
 * (clxInvalidArgument), and only then talks to the instrument. When the result is not clxOk the
 * outputs are left as they were. No exception leaves the library.
 *
 * Handles: a handle is valid from CreateLargen7CLX until ReleaseLargen7CLX. The library keeps a
 * registry of live handles and never issues the same handle twice, so a released, made-up, null or
 * all-ones handle gives clxBadHandle without the library touching memory it does not own.
 *
 * Threads: a handle must not be used by two threads at once; distinct handles on distinct ports are
 * independent. Functions that talk to the instrument block until their exchanges end: at most one
 * reply time-out (2 to 6 s) per reply byte. The getters of ranges, decimal counts, best subranges,
 * overloads and completion need no port.
 *
 * Ports: port n is the entry COMn of the serial device map (the folder $SERIALCOMM_DIR, else
 * /dev/serialcomm; entries named COM followed by decimal digits, symbolic links to tty devices).
 * Without that folder, /dev/ttyS<k> is COM(k+1) for k below 32; /dev/ttyUSB<k> is COM(33+k) and
 * /dev/ttyACM<k> COM(65+k) for k below 32, and above that the two take turns in blocks of 32:
 * COM(33 + 64*(k/32) + k%32) for ttyUSB<k>, 32 more for ttyACM<k>, k below 96 (up to COM224).
 *
 * Configuration state: the instrument is set up by a configure function (or by a measurement, which
 * configures and reads in one call); generate, adjust and the measure-in-place functions need the
 * matching configuration (else clxNotConfigured). Any failed exchange leaves the instrument
 * unconfigured: configure again.
 */
#ifndef LARGEN7CLX_LARGEN7CLX_H
#define LARGEN7CLX_LARGEN7CLX_H

#include <stdint.h>

#if defined(LARGEN7CLX_BUILDING)
#define CLX_API __attribute__((visibility("default")))
#else
#define CLX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle to one calibrator connection. */
typedef struct CLXInstance* CLXHandle;

/* What CreateLargen7CLX returns when it cannot create a handle (the all-ones pointer, never null). */
#define CLX_INVALID_HANDLE ((CLXHandle)(intptr_t)-1)

typedef enum CLXResult {
    clxOk = 0,              /* done; outputs written */
    clxBadHandle = 1,       /* the handle is not valid; nothing was done */
    clxExchangeFailed = 3,  /* an exchange with the instrument failed; the instrument is unconfigured */
    clxNotConfigured = 5,   /* the function needs a configuration the instrument does not have now */
    clxInvalidArgument = 6, /* a null output, or an argument outside its range or enumeration */
    clxPortError = 10       /* opening or configuring the serial port failed */
} CLXResult;

/* ---- Handle ---- */

/* A new handle: port 1, closed, unconfigured. CLX_INVALID_HANDLE when it cannot be created. */
CLX_API CLXHandle CreateLargen7CLX(void);
/* Closes the port and destroys the handle. An invalid handle is ignored. */
CLX_API void ReleaseLargen7CLX(CLXHandle handle);

/* ---- Port ---- */

/* Opens the stored port number at 9600 baud, 8N1, no flow control: clxOk or clxPortError. */
CLX_API int CLXOpenPort(CLXHandle handle);
/* Stores portNumber, then as CLXOpenPort. */
CLX_API int CLXOpenPortNo(CLXHandle handle, int portNumber);
/* Closes the port (also when it is not open): clxOk. */
CLX_API int CLXClosePort(CLXHandle handle);
/* Discards pending input and output, waits 10 ms and makes one exchange that changes nothing in the
 * instrument's set-up: clxOk when it answers (configuration kept), clxExchangeFailed when not. */
CLX_API int CLXCheckConnection(CLXHandle handle);
/* The stored port number (1 after creation). */
CLX_API int CLXGetComPortNo(CLXHandle handle, int* portNumber);
/* Stores the port number without checking it and without reopening the port. */
CLX_API int CLXSetComPortNo(CLXHandle handle, int portNumber);
/* *isOpen 1 when the port is open, else 0. */
CLX_API int CLXGetIsPortOpen(CLXHandle handle, int* isOpen);
/* Port lists. Each stores the low 8 bits of every port number found into ports[0..length-1] and
 * their number into *count; the buffer is zero-filled first; ports beyond length are dropped.
 * Result 1 when the list was read, 0 when it failed: a null ports or count, a length below 1, or a
 * list that cannot be read (then *count is 0 if ports and length were usable). An invalid handle
 * also gives 1, with nothing written, so test the handle with another function first.
 * CLXEnumComPorts1: every serial device of the system under the automatic numbering above.
 * CLXEnumComPorts2: the serial device map, by port number (the list Trimbench shows). */
CLX_API int CLXEnumComPorts1(CLXHandle handle, unsigned char* ports, int length, int* count);
CLX_API int CLXEnumComPorts2(CLXHandle handle, unsigned char* ports, int length, int* count);

/* ---- Measurement of current (mA), voltage (V) and resistance (Ohm) ----
 * Subranges: current 0 (0..22 mA); voltage 0 (-0.01..0.1 V), 1 (0..1 V), 2 (0..11 V);
 * resistance 0 (0..400 Ohm), 1 (0..2000 Ohm). Another subrange: clxInvalidArgument.
 * Measure: sets the input up when setup is non-zero or it was set up for something else, then
 * reads; *overload 1 when the reading exceeds 1.1 x the subrange's maximum (or is not a number). */
CLX_API int CLXMeasureCurrent(CLXHandle handle, int setup, int subrange, double* mA, int* overload);
CLX_API int CLXMeasureVoltage(CLXHandle handle, int setup, int subrange, double* volts, int* overload);
CLX_API int CLXMeasureResistance(CLXHandle handle, int setup, int subrange, double* ohms, int* overload);
CLX_API int CLXGetCurrentMeasureMinValue(CLXHandle handle, int subrange, double* mA);
CLX_API int CLXGetCurrentMeasureMaxValue(CLXHandle handle, int subrange, double* mA);
CLX_API int CLXGetVoltageMeasureMinValue(CLXHandle handle, int subrange, double* volts);
CLX_API int CLXGetVoltageMeasureMaxValue(CLXHandle handle, int subrange, double* volts);
CLX_API int CLXGetResistanceMeasureMinValue(CLXHandle handle, int subrange, double* ohms);
CLX_API int CLXGetResistanceMeasureMaxValue(CLXHandle handle, int subrange, double* ohms);
CLX_API int CLXGetCurrentMeasureDecimalCount(CLXHandle handle, int subrange, int* decimals);
CLX_API int CLXGetVoltageMeasureDecimalCount(CLXHandle handle, int subrange, int* decimals);
CLX_API int CLXGetResistanceMeasureDecimalCount(CLXHandle handle, int subrange, int* decimals);
/* The subrange to use next for a reading, with hysteresis: voltage up from 0 at |v| >= 0.105, from 1
 * at >= 1.05; down from 1 at <= 0.095, from 2 at <= 0.95; resistance up at >= 420, down at <= 380.
 * Current has only subrange 0. A subrange the quantity does not have is clxInvalidArgument, as for
 * every other subrange argument. */
CLX_API int CLXGetCurrentBestSubrange(CLXHandle handle, double mA, int subrange, int* best);
CLX_API int CLXGetVoltageBestSubrange(CLXHandle handle, double volts, int subrange, int* best);
CLX_API int CLXGetResistanceBestSubrange(CLXHandle handle, double ohms, int subrange, int* best);
/* *overload 1 when value exceeds 1.1 x the subrange's maximum, or is not a number. */
CLX_API int CLXIsCurrentMeasureOverload(CLXHandle handle, double mA, int subrange, int* overload);
CLX_API int CLXIsVoltageMeasureOverload(CLXHandle handle, double volts, int subrange, int* overload);
CLX_API int CLXIsResistanceMeasureOverload(CLXHandle handle, double ohms, int subrange, int* overload);

/* ---- Generation of current (mA), voltage (V) and resistance (Ohm) ----
 * Use: configure once; then read back with Generate and test with IsGenerationComplete until the
 * output has settled; Adjust moves the set-point within the configured function.
 * Accepted set-points: current 0..22 mA, voltage -0.011..5.5 V, resistance 0..2200 Ohm.
 * Reported limits (Min/Max): current 0 and 20, voltage -0.01 and 5, resistance 0 and 2000.
 * Ranges by |set-point| and their tolerances: current <= 5 mA 0.00001, else 0.00005; voltage
 * <= 0.1 V 0.0000004, <= 1 V 0.000003, else 0.000005; resistance <= 400 Ohm 0.0005, else 0.005.
 * DecimalCount: current 5 or 4, voltage 6 or 5, resistance 3 or 2 by that range; a NaN argument is
 * clxInvalidArgument. Generate's *flag is 0 for current and voltage; for resistance 1 when the
 * read-back is below -0.2 Ohm or above 2200 Ohm (or not a number). Adjust and Generate need the
 * function configured (clxNotConfigured, tested before the value). */
CLX_API int CLXGetCurrentGenerationMinValue(CLXHandle handle, double* mA);
CLX_API int CLXGetCurrentGenerationMaxValue(CLXHandle handle, double* mA);
CLX_API int CLXGetCurrentGenerationDecimalCount(CLXHandle handle, double mA, int* decimals);
/* source: sent to the instrument unchanged (its low 8 bits); Trimbench sends 0. */
CLX_API int CLXConfigureCurrentGeneration(CLXHandle handle, int source, double mA);
CLX_API int CLXAdjustCurrentGeneration(CLXHandle handle, double mA);
CLX_API int CLXGenerateCurrent(CLXHandle handle, double* mA, int* flag);
CLX_API int CLXIsCurrentGenerationComplete(CLXHandle handle, double setPoint, double actual, int* complete);
CLX_API int CLXGetVoltageGenerationMinValue(CLXHandle handle, double* volts);
CLX_API int CLXGetVoltageGenerationMaxValue(CLXHandle handle, double* volts);
CLX_API int CLXGetVoltageGenerationDecimalCount(CLXHandle handle, double volts, int* decimals);
CLX_API int CLXConfigureVoltageGeneration(CLXHandle handle, double volts);
CLX_API int CLXAdjustVoltageGeneration(CLXHandle handle, double volts);
CLX_API int CLXGenerateVoltage(CLXHandle handle, double* volts, int* flag);
CLX_API int CLXIsVoltageGenerationComplete(CLXHandle handle, double setPoint, double actual, int* complete);
CLX_API int CLXGetResistanceGenerationMinValue(CLXHandle handle, double* ohms);
CLX_API int CLXGetResistanceGenerationMaxValue(CLXHandle handle, double* ohms);
CLX_API int CLXGetResistanceGenerationDecimalCount(CLXHandle handle, double ohms, int* decimals);
CLX_API int CLXConfigureResistanceGeneration(CLXHandle handle, double ohms);
CLX_API int CLXAdjustResistanceGeneration(CLXHandle handle, double ohms);
CLX_API int CLXGenerateResistance(CLXHandle handle, double* ohms, int* flag);
/* *complete is 0 whenever setPoint lies outside 0..2200 Ohm. */
CLX_API int CLXIsResistanceGenerationComplete(CLXHandle handle, double setPoint, double actual, int* complete);

/* ---- Temperature: thermocouples and resistance thermometers ----
 * Units: degC, V (EMF), Ohm. The null-output, argument and state rules above apply; queries that
 * talk to no instrument give clxInvalidArgument for a type, nominal or temperature they cannot
 * answer for, and NaN is never within a range (an overload query reports it as an overload).
 *
 * Thermocouple types (0..11): 0 R, 1 S, 2 B, 3 J, 4 T, 5 E, 6 K, 7 N, 8 A-1, 9 A-2, 10 A-3, 11 L.
 * Expected EMF: the reference function E(t) (ITS-90 for R..N, GOST R 8.585-2001 for A-1..L).
 * Resistance-thermometer types (0..6): 0 Pt 0.00391, 1 Pt 0.00385 (IEC 60751), 2 Cu 0.00428, 3 Cu
 * 0.00426, 4 Ni 0.00617, 5 and 6 the instrument's own characteristics. Nominals (0..6): R0 = 10,
 * 50, 100, 200, 500, 1000, 53 Ohm.
 *
 * Cold junction (coldJunctionMode): 1 automatic compensation by the instrument (the temperature
 * argument is not examined); 0 a fixed cold-junction temperature, which must lie within the
 * temperature range of the thermocouple type numbered by the external thermistor type (1, type S,
 * -50..1768.1 degC, after creation). An external thermistor type outside 0..11 names no range: a
 * fixed cold junction is then refused with clxInvalidArgument, and so are the thermocouple
 * completion and decimal-count queries, until a valid type is set.
 *
 * Types 5 and 6 have no characteristic in the library: they can be measured (range -273.15 to 800
 * degC), but every resistance-thermometer simulation function refuses them with clxInvalidArgument
 * (configure, generation range, decimal count, completion), because the library could neither
 * compute the adjust resistance nor tell when the output is complete. */

/* The external thermistor type: a thermocouple type number for the cold-junction check (1 after
 * creation). Set stores any value without checking it (see above for values outside 0..11). */
CLX_API int CLXGetExternalThermistorType(CLXHandle handle, int* type);
CLX_API int CLXSetExternalThermistorType(CLXHandle handle, int type);
/* R0 of a nominal index 0..6 in Ohm. */
CLX_API int CLXGetThermistorNominalValue(CLXHandle handle, int nominal, double* ohms);

/* Resistance-thermometer measurement. Min/Max: the measuring range of a type 0..6 (types 5 and 6:
 * -273.15 and 800). Overload: *overload 1 when celsius lies outside that range. */
CLX_API int CLXGetThermistorMeasureMinValue(CLXHandle handle, int type, double* celsius);
CLX_API int CLXGetThermistorMeasureMaxValue(CLXHandle handle, int type, double* celsius);
CLX_API int CLXIsThermistorMeasureOverload(CLXHandle handle, int type, double celsius, int* overload);
/* Sets the input up for a resistance thermometer: type and nominal 0..6, wireMode 0 or 1 (passed to
 * the instrument as its wire-mode bytes 2 and 3). clxOk, clxInvalidArgument (nothing sent) or
 * clxExchangeFailed. */
CLX_API int CLXConfigureThermistorMeasure(CLXHandle handle, int type, int nominal, int wireMode);
/* The instrument's resistance-thermometer reading as it sends it; needs
 * CLXConfigureThermistorMeasure (else clxNotConfigured). */
CLX_API int CLXMeasureThermistor(CLXHandle handle, double* value);

/* Thermocouple measurement. Min/MaxT: the temperature range of a type 0..11; Min/MaxV: its EMF
 * range in V. Overload: 1 outside the respective range. */
CLX_API int CLXGetThermocoupleMeasureMinValueT(CLXHandle handle, int type, double* celsius);
CLX_API int CLXGetThermocoupleMeasureMaxValueT(CLXHandle handle, int type, double* celsius);
CLX_API int CLXGetThermocoupleMeasureMinValueV(CLXHandle handle, int type, double* volts);
CLX_API int CLXGetThermocoupleMeasureMaxValueV(CLXHandle handle, int type, double* volts);
CLX_API int CLXIsThermocoupleMeasureOverloadT(CLXHandle handle, int type, double celsius, int* overload);
CLX_API int CLXIsThermocoupleMeasureOverloadV(CLXHandle handle, int type, double volts, int* overload);
/* Sets the input up for a thermocouple: type 0..11, coldJunctionMode 0 (fixed temperature, checked
 * as above) or 1 (automatic). clxOk, clxInvalidArgument (nothing sent) or clxExchangeFailed. */
CLX_API int CLXConfigureThermocoupleMeasure(CLXHandle handle, int type, int coldJunctionMode,
                                            double coldJunctionCelsius);
/* Readings; need CLXConfigureThermocoupleMeasure (else clxNotConfigured). T gives the temperature,
 * V the EMF; *second is the instrument's second value of the reading, passed on unscaled. Both
 * outputs are required. */
CLX_API int CLXMeasureThermocoupleT(CLXHandle handle, double* celsius, double* second);
CLX_API int CLXMeasureThermocoupleV(CLXHandle handle, double* volts, double* second);

/* Resistance-thermometer simulation (types 0..4, nominals 0..6, celsius within the type's range).
 * Min/Max: the type's range. DecimalCount: 3 when the expected resistance W(t) x R0 is at most 400
 * Ohm, else 2. Complete: *complete 1 when actualOhms is within 0.0005 Ohm (|actualOhms| up to 400
 * Ohm) or 0.005 Ohm (above) of W(t) x R0; a NaN actualOhms is never complete. */
CLX_API int CLXGetThermistorGenerationMinValue(CLXHandle handle, int type, double* celsius);
CLX_API int CLXGetThermistorGenerationMaxValue(CLXHandle handle, int type, double* celsius);
CLX_API int CLXGetThermistorGenerationDecimalCount(CLXHandle handle, int type, int nominal, double celsius,
                                                   int* decimals);
/* Simulates the resistance thermometer at celsius (the instrument converts); remembers type and
 * nominal for the adjust. clxOk, clxInvalidArgument (nothing sent) or clxExchangeFailed. */
CLX_API int CLXConfigureThermistorGeneration(CLXHandle handle, int type, int nominal, double celsius);
/* Moves the simulation to celsius by sending the resistance W(t) x R0 of the remembered type and
 * nominal (computed here, sent in kOhm as a float). Needs CLXConfigureThermistorGeneration (else
 * clxNotConfigured, tested first); celsius is not held to the range, but must be finite and give a
 * resistance a float can carry (else clxInvalidArgument). */
CLX_API int CLXAdjustThermistorGeneration(CLXHandle handle, double celsius);
/* Reads back the generated resistance in Ohm; *flag 1 when it is below -0.2 Ohm or above 2200 Ohm
 * (or not a number). Needs the simulation configured (else clxNotConfigured). */
CLX_API int CLXGenerateThermistor(CLXHandle handle, double* ohms, int* flag);
CLX_API int CLXIsThermistorGenerationComplete(CLXHandle handle, int type, int nominal, double celsius,
                                              double actualOhms, int* complete);

/* Thermocouple simulation (type 0..11, celsius within the type's temperature range). Min/Max: that
 * range. The expected EMF is E(celsius) - E(coldJunctionCelsius) of the type; DecimalCount gives 6
 * when its magnitude is at most 0.1 V, else 5; Complete gives 1 when actualVolts is within
 * 0.0000004 V (|actualVolts| up to 0.1 V), 0.000003 V (up to 1 V) or 0.000005 V (above) of it. Both
 * apply the cold-junction check whatever the mode of the configuration. */
CLX_API int CLXGetThermocoupleGenerationMinValue(CLXHandle handle, int type, double* celsius);
CLX_API int CLXGetThermocoupleGenerationMaxValue(CLXHandle handle, int type, double* celsius);
CLX_API int CLXGetThermocoupleGenerationDecimalCount(CLXHandle handle, int type, double celsius,
                                                     double coldJunctionCelsius, int* decimals);
/* Simulates the thermocouple at celsius with the cold junction as for measurement. clxOk,
 * clxInvalidArgument (nothing sent) or clxExchangeFailed. */
CLX_API int CLXConfigureThermocoupleGeneration(CLXHandle handle, int type, double celsius, int coldJunctionMode,
                                               double coldJunctionCelsius);
/* Passes value to the instrument's thermocouple adjust as a float. Needs
 * CLXConfigureThermocoupleGeneration (else clxNotConfigured, tested first); a value that is not
 * finite or does not fit a float: clxInvalidArgument. */
CLX_API int CLXAdjustThermocoupleGeneration(CLXHandle handle, double value);
/* Reads back the generated EMF in V and the instrument's second value (unscaled). Needs the
 * simulation configured (else clxNotConfigured). Both outputs are required. */
CLX_API int CLXGenerateThermocouple(CLXHandle handle, double* volts, double* second);
CLX_API int CLXIsThermocoupleGenerationComplete(CLXHandle handle, int type, double celsius, double coldJunctionCelsius,
                                                double actualVolts, int* complete);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LARGEN7CLX_LARGEN7CLX_H */
