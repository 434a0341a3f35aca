/* A C99 client of the calibrator library, end to end: create, choose the port, open, check the
 * instrument, generate a voltage until it has settled, measure a current and a type K thermocouple,
 * close, release.
 * Usage: c_client PORT VOLTS. Prints what it did; exit 0 only when every step succeeded. */
#define _POSIX_C_SOURCE 200809L /* nanosleep under strict C99 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "largen7clx/largen7clx.h"

static int fail(const char* step, int result)
{
    printf("FAILED %s: %d\n", step, result);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int port = atoi(argv[1]);
    const double volts = atof(argv[2]);
    CLXHandle h = CreateLargen7CLX();
    if (h == NULL || h == CLX_INVALID_HANDLE)
        return fail("create", -1);
    int r = CLXSetComPortNo(h, port);
    if (r != clxOk)
        return fail("set port", r);
    if ((r = CLXOpenPort(h)) != clxOk)
        return fail("open", r);
    int open = 0;
    if ((r = CLXGetIsPortOpen(h, &open)) != clxOk || open != 1)
        return fail("is open", r);
    if ((r = CLXCheckConnection(h)) != clxOk)
        return fail("check connection", r);
    if ((r = CLXConfigureVoltageGeneration(h, volts)) != clxOk)
        return fail("configure voltage", r);

    /* Read back until the output is within tolerance, for at most 11 s. */
    const time_t start = time(NULL);
    int rounds = 0, complete = 0;
    double actual = 0.0;
    while (!complete && time(NULL) - start <= 11) {
        int flag = -1;
        if ((r = CLXGenerateVoltage(h, &actual, &flag)) != clxOk)
            return fail("generate voltage", r);
        ++rounds;
        if ((r = CLXIsVoltageGenerationComplete(h, volts, actual, &complete)) != clxOk)
            return fail("complete", r);
        if (!complete) {
            struct timespec pause = {0, 20 * 1000 * 1000};
            nanosleep(&pause, NULL);
        }
    }
    if (!complete)
        return fail("settle", 0);
    int decimals = 0;
    if ((r = CLXGetVoltageGenerationDecimalCount(h, volts, &decimals)) != clxOk)
        return fail("decimals", r);
    printf("voltage %.*f after %d read-backs\n", decimals, actual, rounds);

    double mA = 0.0;
    int overload = -1;
    if ((r = CLXMeasureCurrent(h, 1, 0, &mA, &overload)) != clxOk)
        return fail("measure current", r);
    printf("current %.5f overload %d\n", mA, overload);

    /* Type K (6) with the instrument's automatic cold-junction compensation (mode 1). */
    double celsius = 0.0, coldJunction = 0.0;
    if ((r = CLXConfigureThermocoupleMeasure(h, 6, 1, 0.0)) != clxOk)
        return fail("configure thermocouple", r);
    if ((r = CLXMeasureThermocoupleT(h, &celsius, &coldJunction)) != clxOk)
        return fail("measure thermocouple", r);
    int tcOverload = -1;
    if ((r = CLXIsThermocoupleMeasureOverloadT(h, 6, celsius, &tcOverload)) != clxOk)
        return fail("thermocouple overload", r);
    printf("thermocouple %.2f cold junction %.2f overload %d\n", celsius, coldJunction, tcOverload);

    if ((r = CLXClosePort(h)) != clxOk)
        return fail("close", r);
    ReleaseLargen7CLX(h);
    /* The released handle is refused from now on. */
    if ((r = CLXGetIsPortOpen(h, &open)) != clxBadHandle)
        return fail("released handle", r);
    printf("done\n");
    return 0;
}
