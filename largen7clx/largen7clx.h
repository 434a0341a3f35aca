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
 * registry of live handles, so a released, made-up, null or all-ones handle gives clxBadHandle
 * without the library touching memory it does not own.
 *
 * Threads: a handle must not be used by two threads at once; distinct handles on distinct ports are
 * independent. Functions that talk to the instrument block until their exchanges end: at most one
 * reply time-out (2 to 6 s) per reply byte. The getters of ranges, decimal counts, best subranges,
 * overloads and completion need no port.
 *
 * Ports: port n is the entry COMn of the serial device map (the folder $SERIALCOMM_DIR, else
 * /dev/serialcomm; entries named COM followed by decimal digits, symbolic links to tty devices).
 * Without that folder, /dev/ttyS<k> is COM(k+1), /dev/ttyUSB<k> COM(33+k), /dev/ttyACM<k> COM(65+k).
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

/* ---- Temperature (thermocouples and resistance thermometers) ----
 * Reserved, to follow with the temperature tables: CLXGetExternalThermistorType,
 * CLXSetExternalThermistorType, CLXGetThermistorNominalValue, CLXGetThermistorMeasureMinValue,
 * CLXGetThermistorMeasureMaxValue, CLXIsThermistorMeasureOverload, CLXConfigureThermistorMeasure,
 * CLXMeasureThermistor, CLXGetThermocoupleMeasureMinValueT, CLXGetThermocoupleMeasureMaxValueT,
 * CLXGetThermocoupleMeasureMinValueV, CLXGetThermocoupleMeasureMaxValueV,
 * CLXIsThermocoupleMeasureOverloadT, CLXIsThermocoupleMeasureOverloadV,
 * CLXConfigureThermocoupleMeasure, CLXMeasureThermocoupleT, CLXMeasureThermocoupleV,
 * CLXGetThermistorGenerationMinValue, CLXGetThermistorGenerationMaxValue,
 * CLXGetThermistorGenerationDecimalCount, CLXConfigureThermistorGeneration,
 * CLXAdjustThermistorGeneration, CLXGenerateThermistor, CLXIsThermistorGenerationComplete,
 * CLXGetThermocoupleGenerationMinValue, CLXGetThermocoupleGenerationMaxValue,
 * CLXGetThermocoupleGenerationDecimalCount, CLXConfigureThermocoupleGeneration,
 * CLXAdjustThermocoupleGeneration, CLXGenerateThermocouple, CLXIsThermocoupleGenerationComplete. */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LARGEN7CLX_LARGEN7CLX_H */
