// The shared library exports the C interface and nothing else.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Plain C names, compared with the symbol table as they stand; a function exported with C++
// linkage would appear under a mangled name and not match. Adding or removing an exported function
// means changing one of the two lists and the total checked in the test.
const char* const kElectrical[] = {
    "CreateLargen7CLX",
    "ReleaseLargen7CLX",
    "CLXOpenPort",
    "CLXOpenPortNo",
    "CLXClosePort",
    "CLXCheckConnection",
    "CLXGetComPortNo",
    "CLXSetComPortNo",
    "CLXGetIsPortOpen",
    "CLXEnumComPorts1",
    "CLXEnumComPorts2",
    "CLXMeasureCurrent",
    "CLXMeasureVoltage",
    "CLXMeasureResistance",
    "CLXGetCurrentMeasureMinValue",
    "CLXGetCurrentMeasureMaxValue",
    "CLXGetVoltageMeasureMinValue",
    "CLXGetVoltageMeasureMaxValue",
    "CLXGetResistanceMeasureMinValue",
    "CLXGetResistanceMeasureMaxValue",
    "CLXGetCurrentMeasureDecimalCount",
    "CLXGetVoltageMeasureDecimalCount",
    "CLXGetResistanceMeasureDecimalCount",
    "CLXGetCurrentBestSubrange",
    "CLXGetVoltageBestSubrange",
    "CLXGetResistanceBestSubrange",
    "CLXIsCurrentMeasureOverload",
    "CLXIsVoltageMeasureOverload",
    "CLXIsResistanceMeasureOverload",
    "CLXGetCurrentGenerationMinValue",
    "CLXGetCurrentGenerationMaxValue",
    "CLXGetCurrentGenerationDecimalCount",
    "CLXConfigureCurrentGeneration",
    "CLXAdjustCurrentGeneration",
    "CLXGenerateCurrent",
    "CLXIsCurrentGenerationComplete",
    "CLXGetVoltageGenerationMinValue",
    "CLXGetVoltageGenerationMaxValue",
    "CLXGetVoltageGenerationDecimalCount",
    "CLXConfigureVoltageGeneration",
    "CLXAdjustVoltageGeneration",
    "CLXGenerateVoltage",
    "CLXIsVoltageGenerationComplete",
    "CLXGetResistanceGenerationMinValue",
    "CLXGetResistanceGenerationMaxValue",
    "CLXGetResistanceGenerationDecimalCount",
    "CLXConfigureResistanceGeneration",
    "CLXAdjustResistanceGeneration",
    "CLXGenerateResistance",
    "CLXIsResistanceGenerationComplete",
};

// Kept apart from kElectrical for reading only: the test merges both into one set, so neither the
// order nor the list a name stands in matters.
const char* const kTemperature[] = {
    "CLXGetExternalThermistorType",
    "CLXSetExternalThermistorType",
    "CLXGetThermistorNominalValue",
    "CLXGetThermistorMeasureMinValue",
    "CLXGetThermistorMeasureMaxValue",
    "CLXIsThermistorMeasureOverload",
    "CLXConfigureThermistorMeasure",
    "CLXMeasureThermistor",
    "CLXGetThermocoupleMeasureMinValueT",
    "CLXGetThermocoupleMeasureMaxValueT",
    "CLXGetThermocoupleMeasureMinValueV",
    "CLXGetThermocoupleMeasureMaxValueV",
    "CLXIsThermocoupleMeasureOverloadT",
    "CLXIsThermocoupleMeasureOverloadV",
    "CLXConfigureThermocoupleMeasure",
    "CLXMeasureThermocoupleT",
    "CLXMeasureThermocoupleV",
    "CLXGetThermistorGenerationMinValue",
    "CLXGetThermistorGenerationMaxValue",
    "CLXGetThermistorGenerationDecimalCount",
    "CLXConfigureThermistorGeneration",
    "CLXAdjustThermistorGeneration",
    "CLXGenerateThermistor",
    "CLXIsThermistorGenerationComplete",
    "CLXGetThermocoupleGenerationMinValue",
    "CLXGetThermocoupleGenerationMaxValue",
    "CLXGetThermocoupleGenerationDecimalCount",
    "CLXConfigureThermocoupleGeneration",
    "CLXAdjustThermocoupleGeneration",
    "CLXGenerateThermocouple",
    "CLXIsThermocoupleGenerationComplete",
};

// Compares the library's dynamic symbol table with the two lists in both directions, so a missing
// function fails just as an additional one does.
TEST(ExportedSymbols, ExactlyTheCInterface)
{
    // The -D option reads the dynamic symbols, which are what other programs can link to, and
    // --defined-only leaves out those the library merely imports.
    const std::string command = std::string("nm -D --defined-only ") + CLX_SHARED_LIB;
    FILE* pipe = ::popen(command.c_str(), "r");
    // popen starts a shell, so a non-null pipe does not yet mean that nm ran; its exit status is
    // checked at pclose.
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream in(line);
        std::string address, type, name;
        // A defined symbol is printed as address, type letter and name; lines without three fields
        // are skipped. The letter is stored with the name, so a weak symbol or exported data
        // cannot pass for an ordinary global function, which nm marks with T.
        if (in >> address >> type >> name)
            exported.insert(name + " " + type);
    }
    // Has to succeed before the comparison: otherwise a failed nm would look like a library with
    // no exports.
    ASSERT_EQ(::pclose(pipe), 0);
    std::set<std::string> expected;
    for (const char* name : kElectrical)
        expected.insert(std::string(name) + " T");
    for (const char* name : kTemperature)
        expected.insert(std::string(name) + " T");
    // The lists hold 50 and 31 names. A duplicate would collapse in the set and bring the size
    // below 81.
    EXPECT_EQ(expected.size(), 81u); // no name listed twice
    EXPECT_EQ(exported, expected);
}

} // namespace
