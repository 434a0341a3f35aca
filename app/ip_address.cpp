/*
 * Checks a dotted IPv4 address by splitting it and reading each part digit by digit.
 */
#include "app/ip_address.h"

#include <QStringList>

bool IpAddressTextValid(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty())
            return false;
        int value = 0;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
            // Tested after each digit, so value peaks at 2559 however long the part.
            if (value > 255)
                return false;
        }
    }
    return true;
}
