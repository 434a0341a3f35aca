/*
 * Runs IpAddressTextValid over a table of accepted and refused texts.
 */
#include "app/ip_address.h"

#include <gtest/gtest.h>

namespace {

TEST(IpAddress, Table)
{
    // Leading zeros are accepted however many there are, as the value decides: 0000000001 counts
    // as 1, while 256 is refused. The part of twenty nines must be refused too, not wrap round to
    // a small number.
    const std::pair<const char*, bool> cases[] = {
        {"192.168.20.91", true},
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"010.001.000.255", true},
        {"0000000001.2.3.4", true},
        {"192.168.1", false},
        {"1.2.3.4.5", false},
        {"1.2.3.256", false},
        {"1.2.3.-1", false},
        {"1.2.3.x", false},
        {"1..2.3", false},
        {"1.2.3.", false},
        {".1.2.3", false},
        {"", false},
        {" 1.2.3.4", false},
        {"1.2.3.4 ", false},
        {"+1.2.3.4", false},
        {"1.2.3.99999999999999999999", false},
        {"١.٢.٣.٤", false}, // digits of another script are not decimal digits here
    };
    for (auto [text, valid] : cases)
        EXPECT_EQ(IpAddressTextValid(QString::fromUtf8(text)), valid) << text;
}

} // namespace
