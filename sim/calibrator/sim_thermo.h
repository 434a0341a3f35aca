#pragma once
// The simulated instrument's temperature physics: what a thermocouple or a resistance thermometer
// gives at a temperature, and the temperature the instrument reads back from a signal. Types are
// numbered as the instrument numbers them (thermocouples 0..11, resistance thermometers 0..6).

namespace sim::thermo {

constexpr int kThermocoupleTypes = 12;
constexpr int kThermistorTypes = 7;

// E(t) of the type's reference function in mV; NaN for a type outside 0..11. Outside the type's
// range the end segments are extended.
double EmfMillivolts(int type, double celsius);
// The temperature whose E(t) is `millivolts`, within the type's range (an EMF beyond its ends
// gives the end); NaN for a type outside 0..11 or a NaN input.
double TemperatureFromEmf(int type, double millivolts);
// The type's temperature range.
double ThermocoupleMinC(int type);
double ThermocoupleMaxC(int type);

// R(t)/R0 of a resistance thermometer. Types 5 and 6 are the instrument's own characteristics;
// the simulator gives them the platinum 0.00385 curve.
double ThermistorRatio(int type, double celsius);
// R0 in ohm of a nominal index 0..6 (100 for anything else).
double NominalOhm(int index);

} // namespace sim::thermo
